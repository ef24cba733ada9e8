// Commands: what a run shows or changes, each given the store and the run's
// settings it reads.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "store/store.h"

namespace kivo {

// What the listing reads of the run.
struct ListingSettings {
    Window window;
    bool noUpdate = false;
    bool pauseAfter = false;
    bool times = false;  // TIMES: a day's reminders with a time of day last, by their start
    Look look;           // today's and tomorrow's lines highlighted while it has attributes
};
// Lists the reminders due within their lookahead (with times, a day's
// untimed ones first in list order, then its timed ones by start time, equal
// times in list order), clears passed
// forgotten-through dates, and pauses after the listing on /P; true when the
// data file must be rewritten (a reminder dropped or a date cleared).
bool listDue(ReminderList& reminders, const ListingSettings& settings);
// The rows of screen the listing (and the pause's prompt) will take on the
// look's screen.
size_t listingRows(const ReminderList& reminders, const ListingSettings& settings);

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
    // CAL: or ZIVUZE gave the place: screen rows as they stand. Otherwise the
    // row counts from the run's first row of output, so that the box never
    // covers what stood on the screen before the run.
    bool placed = false;
    uint32_t today = 0;    // its day is highlighted on a screen with attributes
    bool utf8Box = false;  // the box in UTF-8 lines; else in ASCII (+ - |)
    Look look;
};
// Where the box goes: beside the run's output (its rows counted from the
// run's first row), at its screen place, or as plain rows after or before the
// listing.
enum class CalendarPlace { BesideRun, AtPlace, After, Before };
// The place for the box, given the rows of screen the run has written before
// the listing and the rows the listing will take. In place where the screen
// has room for it (or does not say its size) and takes cursor positioning;
// else plain rows, which come before the listing where box and listing would
// not fit the screen together but the listing alone does, so that today's
// lines stay in view.
CalendarPlace placeCalendar(const CalendarSettings& settings, size_t rowsBefore, size_t listingRows);
// Draws the month calendar at its place, today highlighted while the look has
// attributes; false, drawing nothing, for a month or year outside the valid
// ones.
bool showCalendar(const CalendarSettings& settings, CalendarPlace place);

}  // namespace kivo
