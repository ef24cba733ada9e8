// The kinds of a date given in part and their rules, each frequency's two
// directions side by side: what a kind becomes (the export) above what a rule
// of that frequency gives back (the import). Every rule ends with the valid
// years, or with the year or month given; a day of the month that kivo pulls
// back to a shorter month's last day is the rule's last day (BYMONTHDAY=-1)
// or, beside a weekday, listed (listsPulledBack). The inverse takes back
// exactly the rules the export writes, and rules equal to them in every
// occurrence (a rule without BYMONTHDAY on its start's day, say).
//
//   kind              date          rule
//   0                 */*/*         DAILY
//   M                 3/*           DAILY;BYMONTH=3
//   M Y               6/2030        DAILY;UNTIL=<end of June 2030>
//   W                 Mon           WEEKLY;BYDAY=MO
//   Y W               Mon */*/2025  WEEKLY;BYDAY=MO;UNTIL=<end of 2025>
//   M Y W             Mon 6/2030    WEEKLY;BYDAY=MO;UNTIL=<end of June 2030>
//   D                 */13          MONTHLY;BYMONTHDAY=13
//   D Y               */13/2030     MONTHLY;BYMONTHDAY=13;UNTIL=<end of 2030>
//   D W, D Y W        Fri */13 ..   MONTHLY;BYMONTHDAY=13;BYDAY=FR ..
//   M D               12/25/*       YEARLY;BYMONTH=12;BYMONTHDAY=25
//   M W               Mon 3/*       YEARLY;BYMONTH=3;BYDAY=MO
//   M D W             Fri 5/13/*    YEARLY;BYMONTH=5;BYMONTHDAY=13;BYDAY=FR
//   Y, M D Y, M D Y W               none: one date
//
// With the recurrence beside the date:
//   a weekday list    Mon,Wed,Fri   the rule of its weekday, BYDAY=MO,WE,FR
//   W, Y W + nth      last Fri      MONTHLY;BYDAY=-1FR (UNTIL the year's end)
//   M W, M Y W + nth  4th Thu 11/*  YEARLY;BYMONTH=11;BYDAY=4TH (UNTIL the month's end)
//   an interval       2w 1/12/2027  WEEKLY;INTERVAL=2 from that date; DAILY,
//                                   MONTHLY, YEARLY for d, m, y
// A monthly interval from the 31st is on each such month's last day
// (BYMONTHDAY=-1), a yearly one from 29 February on February's; one from
// the 29th or 30th skips the months without it, and kivo's pulled-back
// dates there are listed beside the rule (the plan's).
#include "ics/rules.h"

#include <algorithm>
#include <array>
#include <string>

#include "occurrence/occurrence.h"

namespace kivo::ics {
namespace {

// The frequency of each kind's rule, by kind.
constexpr std::array<Frequency, 16> frequencyOfKind{
    Frequency::Daily,   Frequency::Daily,   Frequency::Monthly, Frequency::Yearly,
    Frequency::None,    Frequency::Daily,   Frequency::Monthly, Frequency::None,
    Frequency::Weekly,  Frequency::Yearly,  Frequency::Monthly, Frequency::Yearly,
    Frequency::Weekly,  Frequency::Weekly,  Frequency::Monthly, Frequency::None,
};

// BYDAY names of the weekdays 1 (Sunday) .. 7.
constexpr std::array<const char*, 8> weekdayCodes{"", "SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The fewest days the month ever has.
uint16_t shortestLength(uint16_t month) { return monthLengths[month]; }

std::string number(unsigned value) { return std::to_string(value); }


// ---- The end of a rule.

// A date as an iCalendar DATE value.
std::string dateValue(const CalDate& date) {
    std::string text(8, '0');
    const unsigned parts[] = {date.year / 100u % 100u, date.year % 100u, date.month, date.day};
    for (size_t i = 0; i < 4; ++i) {
        text[2 * i] = static_cast<char>('0' + parts[i] / 10);
        text[2 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    }
    return text;
}

std::string until(const CalDate& last) { return ";UNTIL=" + dateValue(last); }

CalDate endOfYear(uint16_t year) { return gregorianDate(12, 31, year); }
CalDate endOfMonth(uint16_t month, uint16_t year) {
    return gregorianDate(month, gregorianMonthLength(month, year), year);
}

// The year (or the month of a year) that UNTIL bounds, into spec: the end of
// the valid years bounds nothing; the end of the month the rule starts in
// bounds every day, or every such weekday, of that month (M/*/YY, Wkd
// M/*/YY); the end of a year bounds a weekly or monthly rule. Empty, or why
// kivo cannot bound the rule so.
std::string boundOf(const RuleParts& rule, CalDate& spec) {
    if (!rule.hasUntil) return "";
    const RuleDate& until = rule.until;
    if (!rule.untilReadable) return RuleUnreadable;
    const int untilValue = until.year * 10000 + until.month * 100 + until.day;
    const bool monthsEnd =
        until.day == gregorianMonthLength(static_cast<uint16_t>(until.month), static_cast<uint16_t>(until.year));
    const bool daysOfAMonth = rule.frequency == Frequency::Daily || rule.frequency == Frequency::Weekly;
    if (untilValue >= LastValidYear * 10000 + 1231) return "";
    if (monthsEnd && daysOfAMonth && !spec.month && rule.start.year == until.year &&
        rule.start.month == until.month && until.year >= FirstValidYear) {
        spec.month = static_cast<uint16_t>(until.month);
        spec.year = static_cast<uint16_t>(until.year);
        return "";
    }
    if (until.month == 12 && until.day == 31 && until.year >= FirstValidYear &&
        (rule.frequency == Frequency::Weekly || rule.frequency == Frequency::Monthly)) {
        spec.year = static_cast<uint16_t>(until.year);
        return "";
    }
    return "ends";  // on its last occurrence, an /E date
}

// The BYDAY value of the date's weekday, or of each weekday of its list.
std::string dayCodes(const CalDate& spec, const Recurrence& recurrence) {
    if (!recurrence.weekdays) return weekdayCodes[spec.weekday];
    std::string codes;
    for (uint8_t weekday = 1; weekday <= 7; ++weekday)
        if (recurrence.weekdays & (1u << weekday)) codes += (codes.empty() ? "" : ",") + std::string(weekdayCodes[weekday]);
    return codes;
}

// ---- DAILY: every day, every day of a month, every day of one month.

std::string dailyRule(unsigned kind, const CalDate& spec) {
    if (kind == KindMonth) return "FREQ=DAILY;BYMONTH=" + number(spec.month) + until(endOfValidYears());
    if (kind == (KindMonth | KindYear)) return "FREQ=DAILY" + until(endOfMonth(spec.month, spec.year));
    return "FREQ=DAILY" + until(endOfValidYears());
}

// A daily rule on some weekdays alone is a weekly one on them.
std::string dailySpec(uint8_t weekday, int dayOfMonth, uint16_t month, CalDate& spec) {
    if (dayOfMonth || (weekday && month)) return "its daily rule is limited to some days, which kivo cannot say";
    spec.month = month;  // 0: every day; else every day of that month
    spec.weekday = weekday;
    return "";
}

// ---- WEEKLY: a weekday, in a year given, in one month.

std::string weeklyRule(unsigned kind, const CalDate& spec, const std::string& codes) {
    const std::string weekday = ";BYDAY=" + codes;
    if (kind == (KindMonth | KindYear | KindWeekday))
        return "FREQ=WEEKLY" + weekday + until(endOfMonth(spec.month, spec.year));
    return "FREQ=WEEKLY" + weekday + until(lastDayOf(kind, spec));
}

std::string weeklySpec(const RuleParts& rule, uint8_t weekday, int dayOfMonth, uint16_t month, CalDate& spec) {
    if (dayOfMonth || month) return "its weekly rule is limited to some days or months, which kivo cannot say";
    spec.weekday = weekday ? weekday : rule.startWeekday;
    return "";
}

// ---- MONTHLY: a day of every month, on a weekday, in a year given.

// The day of the month of a monthly rule: the last day for the 31st unless
// the pulled-back dates are listed.
std::string monthDay(unsigned kind, const CalDate& spec) {
    const bool last = spec.day == 31 && !listsPulledBack(kind, spec);
    return "BYMONTHDAY=" + (last ? std::string("-1") : number(spec.day));
}

std::string monthlyRule(unsigned kind, const CalDate& spec, const std::string& codes) {
    const std::string weekday = kind & KindWeekday ? ";BYDAY=" + codes : "";
    return "FREQ=MONTHLY;" + monthDay(kind, spec) + weekday + until(lastDayOf(kind, spec));
}

// A rule on a day past the 28th skips the months without it, where kivo
// pulls the day back to their last day: only the last day itself (-1) is
// kivo's */31, and only without a weekday (which the export lists instead).
std::string monthlySpec(const RuleParts& rule, uint8_t weekday, int dayOfMonth, uint16_t month, CalDate& spec) {
    if (month) return "its monthly rule is limited to some months, which kivo cannot say";
    if (weekday && !dayOfMonth) return "it repeats on a weekday of every month, which kivo cannot say";
    const int day = dayOfMonth ? dayOfMonth : rule.start.day;
    if (day == -1 && !weekday)
        spec.day = 31;
    else if (day >= 1 && day <= 28)
        spec.day = static_cast<uint16_t>(day);
    else
        return "it repeats on a day some months lack, which kivo would move to the month's last day";
    spec.weekday = weekday;
    return "";
}

// ---- YEARLY: a day of one month, every such weekday of it, the day on a weekday.

// A day of one month every year, pulled back: the month's last day where the
// month is ever shorter than the day (29 February, 31 April).
std::string yearDay(const CalDate& spec) {
    const bool last = spec.day > shortestLength(spec.month);
    return "BYMONTH=" + number(spec.month) + ";BYMONTHDAY=" + (last ? std::string("-1") : number(spec.day));
}

// The same with a weekday. A 30-day month's last day is its 30th; February's
// last day is its 28th or 29th, and the 28th of a leap year, which the rule
// also holds, is excluded (the plan's leap-year exclusions).
std::string yearDayOnWeekday(const CalDate& spec) {
    std::string day = number(spec.day);
    if (spec.day > shortestLength(spec.month)) day = spec.month == 2 ? "28,29" : number(shortestLength(spec.month));
    return "BYMONTH=" + number(spec.month) + ";BYMONTHDAY=" + day;
}

std::string yearlyRule(unsigned kind, const CalDate& spec, const std::string& codes) {
    const std::string weekday = ";BYDAY=" + codes;
    if (kind == (KindMonth | KindDay)) return "FREQ=YEARLY;" + yearDay(spec) + until(endOfValidYears());
    if (kind == (KindMonth | KindWeekday))
        return "FREQ=YEARLY;BYMONTH=" + number(spec.month) + weekday + until(endOfValidYears());
    return "FREQ=YEARLY;" + yearDayOnWeekday(spec) + weekday + until(endOfValidYears());
}

// The last day of a month is kivo's own only without a weekday: February's
// is its 29th, which kivo pulls back to the 28th where a year lacks it.
std::string yearlySpec(const RuleParts& rule, uint8_t weekday, int dayOfMonth, uint16_t month, CalDate& spec) {
    const int theMonth = month ? month : rule.start.month;
    if (weekday && !dayOfMonth) {  // every such weekday of that month
        if (!month) return "it repeats on a weekday of every year, which kivo cannot say";
        spec.month = month;
        spec.weekday = weekday;
        return "";
    }
    const int day = dayOfMonth ? dayOfMonth : rule.start.day;
    const int longest = theMonth == 2 ? 29 : monthLengths[theMonth];
    if (day == -1 && !weekday)
        spec.day = static_cast<uint16_t>(longest);
    else if (day >= 1 && day <= monthLengths[theMonth])
        spec.day = static_cast<uint16_t>(day);
    else
        return "it repeats on a day some years lack, which kivo would move to the month's last day";
    spec.month = static_cast<uint16_t>(theMonth);
    spec.weekday = weekday;
    return "";
}

// ---- The nth or last weekday of every month, of a year's months, of one month.

std::string nthWeekdayRule(unsigned kind, const CalDate& spec, const Recurrence& recurrence) {
    const std::string position = recurrence.ordinal == OrdinalLast ? "-1" : number(recurrence.ordinal);
    const std::string weekday = ";BYDAY=" + position + weekdayCodes[spec.weekday];
    if (!spec.month) return "FREQ=MONTHLY" + weekday + until(lastDayOf(kind, spec));
    const CalDate last = spec.year ? endOfMonth(spec.month, spec.year) : endOfValidYears();
    return "FREQ=YEARLY;BYMONTH=" + number(spec.month) + weekday + until(last);
}

// ---- Every so many days, weeks, months or years from a whole date.

std::string intervalRule(const CalDate& spec, const Recurrence& recurrence) {
    const char* frequency = recurrence.unit == 'd'   ? "DAILY"
                            : recurrence.unit == 'w' ? "WEEKLY"
                            : recurrence.unit == 'm' ? "MONTHLY"
                                                     : "YEARLY";
    std::string rule = std::string("FREQ=") + frequency;
    if (recurrence.count > 1) rule += ";INTERVAL=" + number(recurrence.count);
    // The day itself, where a calendar program might otherwise move it.
    if (recurrence.unit == 'm' && spec.day > 28) rule += ";BYMONTHDAY=" + (spec.day == 31 ? std::string("-1") : number(spec.day));
    if (recurrence.unit == 'y' && spec.month == 2 && spec.day == 29) rule += ";BYMONTH=2;BYMONTHDAY=-1";
    return rule + until(endOfValidYears());
}

// ---- An interval: every so many days, weeks, months or years from the start.

// The interval's unit when the rule's parts say no more than its start does
// (the start's weekday, day of the month, month); empty, or why not.
std::string intervalSpec(const RuleParts& rule, RuleReading& reading) {
    const RuleDate& start = rule.start;
    const bool ownWeekday = rule.days.empty() || (rule.days.size() == 1 && rule.days[0].position == 0 &&
                                                  rule.days[0].weekday == rule.startWeekday);
    const int dayOfMonth = rule.monthDays.empty() ? 0 : rule.monthDays[0];
    const int month = rule.months.empty() ? 0 : rule.months[0];
    const int length = gregorianMonthLength(static_cast<uint16_t>(start.month), static_cast<uint16_t>(start.year));
    // The last day of the month from the 31st (or from 29 February, of
    // February) is kivo's own: a day pulled back to the month's end.
    const bool monthsEnd = dayOfMonth == -1 && start.day == length && (start.day == 31 || start.month == 2);
    const bool ownDay = dayOfMonth == 0 || dayOfMonth == start.day || monthsEnd;
    char unit = 0;
    switch (rule.frequency) {
        case Frequency::Daily:
            if (rule.days.empty() && !dayOfMonth && !month) unit = 'd';
            break;
        case Frequency::Weekly:
            if (ownWeekday && !dayOfMonth && !month) unit = 'w';
            break;
        case Frequency::Monthly:
            if (rule.days.empty() && ownDay && !month) unit = 'm';
            if (unit && start.day > 28 && !monthsEnd)
                return "it repeats on a day some months lack, which kivo would move to the month's last day";
            break;
        case Frequency::Yearly:
            if (rule.days.empty() && ownDay && (!month || month == start.month)) unit = 'y';
            if (unit && start.month == 2 && start.day == 29 && !monthsEnd)
                return "it repeats on a day some years lack, which kivo would move to the month's last day";
            break;
        default: return "it repeats more often than daily, which kivo cannot say";
    }
    if (!unit) return "it repeats at an interval (INTERVAL) on days other than its start's, which kivo cannot say";
    if (rule.interval > 999) return "it repeats at an interval above 999, which kivo cannot say";
    if (start.year < FirstValidYear || start.year > LastValidYear)
        return "its start lies outside the years kivo knows (1981 to 2080)";
    reading.spec = CalDate{static_cast<uint16_t>(start.month), static_cast<uint16_t>(start.day),
                           static_cast<uint16_t>(start.year), 0, 0};
    reading.recurrence.unit = unit;
    reading.recurrence.count = static_cast<uint16_t>(rule.interval);
    if (rule.hasUntil && !rule.untilReadable) return RuleUnreadable;
    // An UNTIL at the end of kivo's years ends nothing kivo would not end.
    const RuleDate& until = rule.until;
    reading.endsByRule =
        rule.count > 0 || (rule.hasUntil && until.year * 10000 + until.month * 100 + until.day < LastValidYear * 10000 + 1231);
    return "";
}

// ---- The nth or last weekday of every month, or of one month every year.

std::string nthWeekdaySpec(const RuleParts& rule, RuleReading& reading) {
    const RuleDay& day = rule.days[0];
    if (!rule.monthDays.empty()) return "it repeats on an nth weekday on some days, which kivo cannot say";
    const bool everyMonth = rule.frequency == Frequency::Monthly && rule.months.empty();
    const bool oneMonth = rule.frequency == Frequency::Yearly && rule.months.size() == 1;
    if (!everyMonth && !oneMonth) return "it repeats on an nth weekday of the year, which kivo cannot say";
    // kivo says the 1st to the 5th and the last.
    if (day.position < -1 || day.position > 5)
        return "it repeats on an nth weekday of the month, which kivo cannot say";
    reading.spec.weekday = day.weekday;
    reading.spec.month = static_cast<uint16_t>(oneMonth ? rule.months[0] : 0);
    reading.recurrence.ordinal = static_cast<uint8_t>(day.position == -1 ? OrdinalLast : day.position);
    return "";
}

// A rule that ends after a COUNT, or on an UNTIL that bounds no year or
// month (boundOf's "ends"), ends on its last occurrence.
std::string bounded(const std::string& fault, const RuleParts& rule, RuleReading& reading) {
    if (fault == "ends" || (fault.empty() && rule.count > 0)) {
        reading.endsByRule = true;
        return "";
    }
    return fault;
}

// ---- What no kind says.

// Why the rule has a part no kind's rule has, or "".
std::string partsProblem(const RuleParts& rule) {
    if (rule.otherParts)
        return "its rule has parts kivo cannot say (BYSETPOS, BYYEARDAY, BYWEEKNO or several times a day)";
    if (std::any_of(rule.days.begin(), rule.days.end(), [](const RuleDay& day) { return day.position != 0; }) &&
        rule.days.size() > 1)
        return "it repeats on several nth weekdays, which kivo cannot say in one reminder";
    if (rule.monthDays.size() > 1)
        return "it repeats on several days of the month, which kivo cannot say in one reminder";
    if (rule.months.size() > 1) return "it repeats in several months, which kivo cannot say in one reminder";
    if (!rule.months.empty() && (rule.months[0] < 1 || rule.months[0] > 12)) return RuleUnreadable;
    return "";
}

}  // namespace

std::string ruleEndingBy(const std::string& rule, const CalDate& last) {
    const size_t at = rule.find("UNTIL=");
    if (at == std::string::npos) return rule;
    const std::string value = dateValue(last);
    std::string ended = rule;
    if (ended.compare(at + 6, 8, value) > 0) ended.replace(at + 6, 8, value);
    return ended;
}

CalDate endOfValidYears() { return gregorianDate(12, 31, LastValidYear); }

CalDate lastDayOf(unsigned kind, const CalDate& spec) {
    return kind & KindYear ? endOfYear(spec.year) : endOfValidYears();
}

// A day of the month is pulled back to a shorter month's last day. A rule says
// so with BYMONTHDAY=-1 only where nothing else limits that day ("the last day
// of every month", "the last day of February"): beside a weekday, and as a
// choice among days (BYSETPOS), some calendar programs get a negative day
// wrong. So a day of every month beyond the 28th takes a rule on the day
// itself, which skips the months without it, and the pulled-back dates are
// listed beside the rule.
bool listsPulledBack(unsigned kind, const CalDate& spec) {
    switch (kind) {
        case KindDay:
        case KindDay | KindYear: return spec.day == 29 || spec.day == 30;
        case KindDay | KindWeekday:
        case KindDay | KindYear | KindWeekday: return spec.day > 28;
        default: return false;
    }
}

std::string ruleOf(unsigned kind, const CalDate& spec, const Recurrence& recurrence) {
    if (recurrence.unit) return intervalRule(spec, recurrence);
    if (recurrence.ordinal) return nthWeekdayRule(kind, spec, recurrence);
    const std::string codes = kind & KindWeekday ? dayCodes(spec, recurrence) : "";
    switch (frequencyOfKind[kind & 15]) {
        case Frequency::Daily: return dailyRule(kind, spec);
        case Frequency::Weekly: return weeklyRule(kind, spec, codes);
        case Frequency::Monthly: return monthlyRule(kind, spec, codes);
        case Frequency::Yearly: return yearlyRule(kind, spec, codes);
        default: return {};  // a year alone, or a whole date: one date
    }
}

std::string specOfRule(const RuleParts& rule, RuleReading& reading) {
    reading = RuleReading{};
    const std::string problem = partsProblem(rule);
    if (!problem.empty()) return problem;
    if (rule.interval > 1) return intervalSpec(rule, reading);
    CalDate& spec = reading.spec;
    std::string fault;
    if (!rule.days.empty() && rule.days[0].position != 0) {
        fault = nthWeekdaySpec(rule, reading);
        if (fault.empty()) fault = boundOf(rule, spec);
        return bounded(fault, rule, reading);
    }
    // Several weekdays: a list where the rule of one weekday stands.
    uint8_t weekdays = 0;
    for (const RuleDay& day : rule.days) weekdays = static_cast<uint8_t>(weekdays | (1u << day.weekday));
    uint8_t weekday = 0;
    while (weekdays && !(weekdays & (1u << weekday))) ++weekday;
    if (weekdays != (1u << weekday)) reading.recurrence.weekdays = weekdays;
    const int dayOfMonth = rule.monthDays.empty() ? 0 : rule.monthDays[0];
    const auto month = static_cast<uint16_t>(rule.months.empty() ? 0 : rule.months[0]);
    switch (rule.frequency) {
        case Frequency::Daily: fault = dailySpec(weekday, dayOfMonth, month, spec); break;
        case Frequency::Weekly: fault = weeklySpec(rule, weekday, dayOfMonth, month, spec); break;
        case Frequency::Monthly: fault = monthlySpec(rule, weekday, dayOfMonth, month, spec); break;
        case Frequency::Yearly: fault = yearlySpec(rule, weekday, dayOfMonth, month, spec); break;
        default: return "it repeats more often than daily, which kivo cannot say";
    }
    if (fault.empty()) fault = boundOf(rule, spec);
    return bounded(fault, rule, reading);
}

}  // namespace kivo::ics
