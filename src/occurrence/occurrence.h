// Occurrence resolution: a date given in part becomes its next date.
#pragma once

#include <cstdint>
#include <vector>

#include "calendar/calendar.h"

namespace kivo {

// What a date as given holds, one bit each; together they form its kind 0..15.
constexpr unsigned KindMonth = 1;
constexpr unsigned KindDay = 2;
constexpr unsigned KindYear = 4;
constexpr unsigned KindWeekday = 8;
inline unsigned kindOf(const CalDate& spec) {
    return (spec.month ? KindMonth : 0) | (spec.day ? KindDay : 0) | (spec.year ? KindYear : 0) |
           (spec.weekday ? KindWeekday : 0);
}

// Day number left in next when the named weekday contradicts the date.
constexpr uint32_t MismatchMark = 1;

// What a date given in part says beyond its parts: two or more weekdays in
// place of one, the nth or last weekday of a month, or an interval that
// recurs from a first date. All zero for the plain language, whose dates
// resolve as they always did and pay nothing for the rest.
struct Recurrence {
    uint8_t weekdays = 0;  // a list: bit (1 << w) for each weekday w 1..7, two or more; 0 = spec's weekday alone
    uint8_t ordinal = 0;   // 1..5: the nth such weekday of a month; OrdinalLast; 0 = none
    char unit = 0;         // an interval's unit, 'd', 'w', 'm' or 'y'; 0 = none
    uint16_t count = 0;    // an interval's count of units, 1..999
    bool empty() const { return weekdays == 0 && ordinal == 0 && unit == 0; }
};
constexpr uint8_t OrdinalLast = 6;

// Day number left in next when the nth weekday asked for is missing from the
// one month the date names (a 5th Friday in a February of four).
constexpr uint32_t NoSuchWeekdayMark = 2;

// Fills every field of next by resolving the given date spec against today
// (month, day, year and dayNumber of today are read). next.dayNumber is 0 when the result is not a
// valid date, MismatchMark when a weekday was named and the date does not fall
// on it, otherwise the day number of the occurrence (which may lie before today;
// EndOfOccurrences for a date that cannot occur again). floating
// (the date recurs) lets a weekday alone be met today, and moves a
// day of the month given with a weekday, short of a full date, on to the first
// such day that falls on that weekday.
void resolveNext(const CalDate& spec, CalDate& next, bool floating, const CalDate& today);
// The same with what recurrence adds. A list: the first date any of its
// weekdays gives. An ordinal (the date given has a weekday and no day): the nth or last
// such weekday of the months the date given allows, on or after today (after today
// for a one-time weekday alone, as that starts tomorrow); past the months of
// a given year, EndOfOccurrences; NoSuchWeekdayMark for a single month
// without it. An interval (the date given whole, its first occurrence): the
// first of its dates on or after today, a monthly or yearly one's day pulled
// back to the month's length.
void resolveNext(const CalDate& spec, const Recurrence& recurrence, CalDate& next, bool floating,
                 const CalDate& today);

// The occurrences of a reminder's date as it keeps it (a reminder that does
// not float holds the whole date it was fixed to; one that floats, what was
// written), with its recurrence, and of its /E day number end (0 = none)
// from day number first through day number last, both included: every date
// on which a run of that day would list the reminder as due that day,
// ascending, each with its weekday. A whole date with an end and no
// recurrence is a span, due on each day from the date through end; a
// recurring date's occurrences stop at end. Empty when none lies there.
//
// This is the one place that says which days a reminder falls on beyond its
// next one (the listing of every occurrence asks it): each form of recurrence
// the language keeps answers here, and a new form extends this function (and
// what it is given) with its own rule, so that every occurrence it has lies
// in the result and no other date does. On the forms without a rule of their
// own the answer is the chain of next dates: resolveNext (with the
// recurrence) from first, then from the day after each date found; a form
// whose resolveNext gives its first date on or after any day needs nothing
// more here.
std::vector<CalDate> occurrencesWithin(const CalDate& spec, const Recurrence& recurrence, uint32_t end, uint32_t first,
                                       uint32_t last);

}  // namespace kivo
