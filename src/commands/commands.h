// Commands: what a run shows or changes, each given the store and the run's
// settings it reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace kivo {

// What the listing reads of the run.
struct ListingSettings {
    Window window;
    bool noUpdate = false;
    bool pauseAfter = false;
    bool times = false;  // TIMES: a day's reminders with a time of day last, by their start
};
// Lists the reminders due within their lookahead (with times, a day's
// untimed ones first in list order, then its timed ones by start time, equal
// times in list order), clears passed
// forgotten-through dates, and pauses after the listing on /P; true when the
// data file must be rewritten (a reminder dropped or a date cleared).
bool listDue(ReminderList& reminders, const ListingSettings& settings);

// A request that cannot be carried out, in the words the user reads.
struct RequestFailure {
    std::string message;
};
// Carries out every delete and forget request; throws RequestFailure on a
// request that matches no reminder or several.
void applyRequests(Store& store, uint32_t today);
// Number of reminders the request matches, each shown in the short form; the
// last one found is left in match (untouched when there is none).
int findMatches(const Reminder& request, ReminderList& reminders, uint32_t today, Reminder*& match);

// The month calendar: which month, where on the screen, and how to draw it.
struct CalendarSettings {
    uint16_t month = 0;
    uint16_t year = 0;  // full
    uint16_t column = 56;
    uint16_t row = 2;
    uint32_t today = 0;    // its day is highlighted on a screen with attributes
    bool utf8Box = false;  // the box in UTF-8 instead of code page 437
    bool cursorControl = false;  // the terminal takes cursor positioning (its type is known)
    // The first and last day numbers of the spans whose days are marked.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
};
// The days of the reminders that are spans, as the calendar marks them; a
// deleted one has none.
std::vector<std::pair<uint32_t, uint32_t>> spanDays(const ReminderList& reminders);
// Draws the month calendar: at its place on a screen that takes cursor
// positioning and has room for it, else (a pipe, a file, a dumb or small
// screen) as plain rows after the listing, today highlighted while attributes
// are on, each day of a span with "*" before its number; false, drawing nothing, for a month or year outside the valid ones.
bool showCalendar(const CalendarSettings& settings);

}  // namespace kivo
