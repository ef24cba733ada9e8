// kivo-ics: the kinds of a date given in part and the recurrence rules they
// become, both ways: a floating date as the RRULE whose occurrences are
// kivo's dates, and the RRULE of another calendar as the date given in part
// it says, or why it says none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "occurrence/occurrence.h"

namespace kivo::ics {

// How often a rule repeats; None for a kind that does not float (one date),
// Other for a rule more often than daily (or one of no frequency).
enum class Frequency : uint8_t { None, Daily, Weekly, Monthly, Yearly, Other };

// The RRULE value of a date given in part of this kind (KindMonth | ...) and
// the recurrence beside it (a weekday list in place of its weekday, an nth
// weekday, an interval from its whole date); empty for a date that does not
// float.
std::string ruleOf(unsigned kind, const CalDate& spec, const Recurrence& recurrence = {});
// The rule with its UNTIL moved back to last where it lies later (a series
// that ends).
std::string ruleEndingBy(const std::string& rule, const CalDate& last);
// True when the rule of the kind is on the day itself, skipping the months
// without that day, and the pulled-back dates are listed beside it (RDATE).
bool listsPulledBack(unsigned kind, const CalDate& spec);
// The last day a reminder of the kind can have: the end of the year given,
// else of the valid years.
CalDate lastDayOf(unsigned kind, const CalDate& spec);
// 31 December of the last valid year: every rule ends there at the latest.
CalDate endOfValidYears();

// A date of a rule as written: year, month and day, unchecked.
struct RuleDate {
    int year = 0;
    int month = 0;
    int day = 0;
};
// A BYDAY value: the weekday 1 (Sunday) .. 7 and its place in the month or
// year (0: every such weekday, 2: the second, -1: the last).
struct RuleDay {
    uint8_t weekday = 0;
    int position = 0;
};
// The parts of an RRULE that say which date given in part it is, as the
// import reads them from the calendar's rule and its start.
struct RuleParts {
    Frequency frequency = Frequency::Other;
    int interval = 1;
    int count = 0;               // COUNT; 0 for none
    std::vector<RuleDay> days;   // BYDAY
    std::vector<int> monthDays;  // BYMONTHDAY, -1 the last
    std::vector<int> months;     // BYMONTH
    bool otherParts = false;     // BYSETPOS, BYYEARDAY, BYWEEKNO, or several times a day
    bool hasUntil = false;       // UNTIL is given
    bool untilReadable = true;   // ... and is a real date (and time of day)
    RuleDate until;              // its date as written
    RuleDate start;              // DTSTART as written, a real date
    uint8_t startWeekday = 0;    // its weekday, 1 (Sunday) .. 7
};
// The reason for a rule that cannot be read: libical could not, or its UNTIL
// is no real date, or its BYMONTH no month.
inline constexpr const char* RuleUnreadable = "its RRULE cannot be read";
// The reminder a rule says: its date as given (month, day and weekday, and
// its year, or month, when UNTIL ends the year, or the month the rule starts
// in), the recurrence beside it (a weekday list, an nth weekday, an interval
// from the start's whole date), and whether the rule ends otherwise (an
// UNTIL bounding no year or month, a COUNT): the series then ends on its last
// occurrence (/E), which the caller finds.
struct RuleReading {
    CalDate spec;
    Recurrence recurrence;
    bool endsByRule = false;
};
// Empty on success, else why kivo cannot say the rule.
std::string specOfRule(const RuleParts& rule, RuleReading& reading);

}  // namespace kivo::ics
