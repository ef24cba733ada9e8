// Reminder store: the reminder record, the two sorted lists, the status of a
// reminder against today, line rendering, and reading and rewriting the data file.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "calendar/calendar.h"

namespace kivo {

constexpr uint16_t NoLookahead = 0xFFFF;  // the default lookahead applies
constexpr uint8_t FlagDelete = 1;
constexpr uint8_t FlagForget = 2;

constexpr int StatusExpired = 1;
constexpr int StatusForgotten = 2;
constexpr int StatusDue = 4;

// One reminder, or one delete/forget request.
struct Reminder {
    CalDate spec;   // as specified; dayNumber always 0
    CalDate until;  // forgotten-through date; dayNumber 0 = not forgotten
    CalDate next;   // resolved next occurrence; dayNumber 0 = deleted
    uint16_t lookahead = NoLookahead;
    uint16_t displayYear = 0;  // 0 = none
    uint8_t flags = 0;         // FlagDelete, FlagForget
    std::string text;
    Reminder* link = nullptr;
};

// A singly linked list between a head and a tail sentinel, ascending by
// next.dayNumber; among records of the same day number, insertSorted decides
// where a new one goes. The list owns its records; they never move and are
// never removed.
struct ReminderList {
    Reminder head;
    Reminder tail;
    std::deque<Reminder> records;
    // Last record of each day-number group, so that insertion is logarithmic.
    std::map<uint32_t, Reminder*> lastOfDay;

    ReminderList() { head.link = &tail; }
    ReminderList(const ReminderList&) = delete;
    ReminderList& operator=(const ReminderList&) = delete;
    bool empty() const { return head.link == &tail; }
};

// An exclusive advisory lock on the data file, held from reading it until the
// end of the run; released when destroyed.
struct DataLock {
    int fd = -1;
    bool held = false;  // false on a file system without locks
    DataLock() = default;
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;
    ~DataLock();
};

// Where a new record goes among the records of its own day number: First for
// the reminder just typed and for requests, Last for data-file lines, so that
// a day's lines keep their file order from rewrite to rewrite.
enum class SameDay { First, Last };

// Takes the record into the list at its place; returns the stored record.
Reminder& insertSorted(ReminderList& list, Reminder&& record, SameDay place = SameDay::First);
// 0, StatusExpired, StatusForgotten or StatusDue, against the run's today and
// lookahead settings.
int classify(const Reminder& reminder);
// The reminder as one line without line end: the data-file form when fileForm,
// else the short form shown to the user.
std::string renderReminder(const Reminder& reminder, bool fileForm);
// The same line appended to out, for writers that gather many lines.
void appendRendered(std::string& out, const Reminder& reminder, bool fileForm);

// Locks the data file at run().dataPath and parses its every line; ends the run
// when it cannot be opened.
void readDataFile();
// Rewrites the data file from reminderList beside itself and renames it over the
// old one; on any failure reports it, leaves the old file whole and sets
// failureReported, so that the run goes on but ends with status 1.
void writeDataFile();

}  // namespace kivo
