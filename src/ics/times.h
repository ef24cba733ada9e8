// kivo-ics: the times of other calendars' events where the user is: real
// dates and times, day counts of any year, a time's wall clock here, a rule's
// first date from today and how its dates lie here, a timed event's end here.
#pragma once

#include <cstdint>
#include <vector>
#include <string>

#include "calendar/calendar.h"
#include "ics/component.h"
#include "ics/ics.h"

namespace kivo::ics {

// A date as YYYY-MM-DD, for the messages.
std::string isoDate(int year, int month, int day);
std::string isoDate(const icaltimetype& time);
std::string isoDate(const CalDate& date);

// True when the time from outside is a real date (and time of day): libical
// passes months and days through as written (20, 76; 30 February).
bool isRealTime(const icaltimetype& time);
// Day numbers of the Gregorian calendar in any year 1 to 9999, kivo's count
// within its years; and the date of one as a wall clock at midnight.
int64_t dayCount(int year, int month, int day);
WallClock wallOfDayCount(int64_t count);
// A date of the wall clock (or of a day count) as kivo holds it; none (day
// number 0) outside its years.
CalDate dateOfWall(const WallClock& wall);
CalDate dateOfDayCount(int64_t count);
// An iCalendar time where the user is: one in UTC or in a zone through the
// user's clock (UTC's without one); a floating time and a date as written.
// False when the zone is named but unknown, or the clock cannot say.
bool wallClockOf(const icaltimetype& time, bool zoneNamed, const LocalClock& clock, WallClock& wall);

// The time of a date-time property, its zone found among the calendar's (or
// libical's own, or the system's of that name where the calendar's agrees on
// this time: a calendar may hold only the transitions around its event's
// start, as khal writes them); zoneNamed says whether it names one (TZID).
icaltimetype timeOf(icalproperty* property, icalcomponent* event, bool& zoneNamed);
// Begins the walk of a rule at the given day, at its start's time of day,
// rather than step through every occurrence before it; a rule the iterator
// cannot start later (one with COUNT) is walked from its start.
void beginWalkAt(icalrecur_iterator* walk, const icalrecurrencetype& rule, const icaltimetype& start, int year,
                 int month, int day);
// The wall clock here seconds after start (a floating time moves on as
// written); false when the clock cannot say.
bool wallAfter(const icaltimetype& start, int64_t seconds, const LocalClock& clock, WallClock& end);

// The first date from today of a rule, in its start's own zone: none (day
// number 0) when the rule has none left, beyond set when its next one lies
// after kivo's years.
struct FirstDate {
    CalDate date;
    bool beyond = false;
};
FirstDate firstOccurrenceFrom(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today);

// The dates of a rule as written, from day from on, through the last valid
// year: beyond set when it has more after that, complete false when there
// are more than a walk of kivo's years takes.
struct RuleDates {
    std::vector<CalDate> dates;
    bool beyond = false;
    bool complete = true;
};
RuleDates datesOfRule(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& from);

// How the user's dates of a zoned rule lie against its dates as written:
// days later for every occurrence of the year from today on, at one
// time of day here; steadyDays false when daylight saving time (or a change
// of the zones) moves the dates, steady false when it moves the time of day.
struct Shift {
    int days = 0;
    int minuteOfDay = -1;  // -1: not known
    bool steadyDays = true;
    bool steady = true;  // the time of day too
};
Shift shiftOf(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today,
              const LocalClock& clock);

// The end here of a timed event that starts at wall (the user's wall clock of
// start) and lasts seconds, in minutes after that day's midnight: up to 1440,
// the midnight after; -1 when it ends on a later day, or cannot be placed.
int endMinuteOf(const icaltimetype& start, const WallClock& wall, int64_t seconds, const LocalClock& clock);

}  // namespace kivo::ics
