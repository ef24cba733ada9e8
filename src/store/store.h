// Reminder store: the two sorted lists, the status of a reminder against
// today, line rendering, and reading and rewriting the data file. Every file
// is written through the one safe writer of store/replace.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"
#include "store/replace.h"

namespace kivo {

constexpr int StatusExpired = 1;
constexpr int StatusForgotten = 2;
constexpr int StatusDue = 4;

// A singly linked list between a head and a tail sentinel, ascending by
// next.dayNumber. The list owns its records; they never move and are never
// removed.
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

// The data file's lines that add no reminder but that every rewrite writes
// back as they were read: comment lines ("#" as the first character other
// than blanks) and lines of switches alone. A comment belongs to the next
// line written back, and goes where it goes. Each text is whole lines, each
// ending in a line feed.
struct KeptLines {
    // The lines of switches alone in file order, each behind its comments.
    std::string settings;
    // The comments above a reminder, for the reminders that have any.
    std::unordered_map<const Reminder*, std::string> commentsAbove;
    // The comments behind the last line that is written back.
    std::string trailing;
};

// The reminders of a further data file, read for the listing alone: nothing
// in it is ever written, expires or is deleted or forgotten.
struct ReadOnlyCalendar {
    std::string path;  // as the run names it in its messages
    ReminderList reminders;
    std::vector<uint32_t> lines;  // the file line of each of reminders.records, in its order
};

// The reminders of one run, its delete and forget requests, and the data
// file's lines kept beside the reminders; then the read-only calendars, in
// the order they were named.
struct Store {
    ReminderList reminders;
    ReminderList requests;
    KeptLines kept;
    std::deque<ReadOnlyCalendar> readOnly;
    // The data file's line of each of reminders.records read from it, in its
    // order; a record added later (from the command line) has none.
    std::vector<uint32_t> lines;
};
// The line of each record that has one: records[i] on lines[i].
std::unordered_map<const Reminder*, uint32_t> lineOfEach(const std::deque<Reminder>& records,
                                                         const std::vector<uint32_t>& lines);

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

// Where a new record goes among the records of its own day: first (a reminder
// just entered), or last (the data file's lines, which so keep their order).
enum class SameDay : uint8_t { First, Last };
// Takes the record into the list at its place; returns the stored record.
Reminder& insertSorted(ReminderList& list, Reminder&& record, SameDay place = SameDay::First);
// Takes a parsed record into the store: a request into the requests (first of
// its day), else into the reminders.
inline Reminder& insertRecord(Store& store, LineKind kind, Reminder&& record, SameDay place) {
    if (kind == LineKind::NewRequest) return insertSorted(store.requests, std::move(record), SameDay::First);
    return insertSorted(store.reminders, std::move(record), place);
}

// How far ahead the run lists: its lookahead (forced by a line of switches
// only, so that it also overrides a shorter lookahead of a reminder's own).
struct Window {
    uint32_t today = 0;  // today's day number
    uint16_t days = 10;
    bool forced = false;
};
// 0, StatusExpired, StatusForgotten or StatusDue of a reminder in the window.
int classify(const Reminder& reminder, const Window& window);
// The days ahead of today within which the reminder is due: its own
// lookahead, or the run's, which a forced one raises above the reminder's.
uint16_t lookaheadOf(const Reminder& reminder, const Window& window);
// True when the rewrite leaves the reminder out: deleted, or expired unless
// NOUPDATE keeps it. Inline: the listing and the writer ask it of every reminder.
inline bool droppedByRewrite(const Reminder& reminder, uint32_t today, bool noUpdate) {
    return reminder.next.dayNumber == 0 || (!noUpdate && reminder.next.dayNumber < today);
}

// Appends value in decimal, right-aligned in width places with fill.
void appendNumber(std::string& line, unsigned value, int width, char fill);
// The reminder as one line without line end: the data-file form when fileForm,
// else the short form shown to the user. today decides whether a
// forgotten-through date still stands.
std::string renderReminder(const Reminder& reminder, bool fileForm, uint32_t today);
// True when a and b are written to the data file as the same line, the state
// kept in front of it aside (the next date, a forgotten-through date): the
// same date as given, switches and text, compared exactly. Their own
// lookaheads must agree too, since the user gives those.
bool writtenAlike(const Reminder& a, const Reminder& b, uint32_t today);
// The same line appended to out, for writers that gather many lines.
void appendRendered(std::string& out, const Reminder& reminder, bool fileForm, uint32_t today);

// Something the store could not do, in the words the user reads.
struct StoreFailure {
    std::string message;
};
// What the lines of the data file asked of the run, and the line that stopped
// the reading (a failure, /V or an unknown switch; kind Empty when none did),
// with its line number.
struct FileRead {
    LineSettings settings;
    ParsedLine stop;
    uint32_t stopLine = 0;
};
// How long lockDataFile waits for another run that holds the lock.
enum class LockPatience : uint8_t { AboutASecond, AsLongAsItTakes };
// Opens the data file at path into lock and takes its exclusive lock; false
// (lock holding nothing) when another run still held it after AboutASecond.
// Throws StoreFailure when the file cannot be opened. On a file system
// without locks the file is opened and lock.held stays false.
bool lockDataFile(const std::string& path, DataLock& lock, LockPatience patience);
// Opens the data file at path for reading into lock without taking the lock
// (held stays false), for a run that changes nothing: every writer replaces
// the file by rename, so a read sees it whole. False, lock holding nothing,
// when it is no regular file that can be opened.
bool openDataFileUnlocked(const std::string& path, DataLock& lock);
// Parses every line of the data file opened in lock against today into the
// store; throws StoreFailure when it cannot be read.
FileRead readDataFile(const std::string& path, const CalDate& today, Store& store, const DataLock& lock);
// Reads the further data file at path against today, without a lock, into a
// new read-only calendar at the end of store.readOnly, and returns what the
// user is to be told, one warning each: a file that cannot be opened or is
// the data file itself (the one open in lock) adds no calendar; a line that
// cannot be read is skipped, and a line of switches alone or a request
// ignored, each named with the file and the line.
std::vector<std::string> readReadOnlyFile(const std::string& path, const CalDate& today, Store& store,
                                          const DataLock& lock);
// Rewrites the data file from the store through a Replacement, which keeps
// its mode, owner and group: the lines of switches alone, then the
// reminders, each behind its comments, then the trailing comments. With
// backup, the file replaced is first kept by keepBackup. On a failure the old
// file stays whole and the result says why.
ReplaceResult writeDataFile(const std::string& path, const Store& store, uint32_t today, bool noUpdate,
                            const DataLock& lock, bool backup = false);
// The line of each reminder in the data file as writeDataFile writes it from
// the store (the lines of switches alone and the comments counted).
std::unordered_map<const Reminder*, uint32_t> rewrittenLines(const Store& store, uint32_t today, bool noUpdate);
// Keeps the file at path (a link's target) as its name with "~" beside it,
// replacing an earlier backup: a hard link where the file system allows, else
// a copy through a Replacement with the file's mode, owner and group. Nothing
// to keep when no file is there; a failure has step Backup. lockHeld: the
// data file's lock keeps every other writer away.
ReplaceResult keepBackup(const std::string& path, bool lockHeld);
// Whether KIVODIR's folder (StartSettings::kivoDir, "" when the data path is
// not its folder's) names something other than a folder, or nothing at all;
// a folder that cannot be looked at (a name too long, no search permission)
// is left to the data file's own test.
bool namesNoFolder(const std::string& folder);

}  // namespace kivo
