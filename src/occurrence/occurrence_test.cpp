/*
 * Checks resolveNext and occurrencesWithin against answers reached without them: dates written out
 * in tables, and one table built by a day-by-day walk through the standard calendar. A table row's
 * today goes through daysOf and todayOf to become a CalDate, the row's numbers form the spec, and
 * show turns the result into text to compare with the row. Results that are real dates are then
 * converted again with std::chrono, so that a weekday, and in most tests a day number, that
 * disagrees with the month, day and year also fails. The tests share constants and helpers but no
 * changing state, so they can run in any order.
 */
#include "occurrence/occurrence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

using namespace std::chrono;

// The order matters: Sunday is 1 through Saturday 7, as Recurrence counts weekdays, and None is 0,
// which kindOf reads as no weekday given. The standard calendar's c_encoding counts Sunday as 0,
// hence the + 1 wherever a result's weekday is compared with it.
enum : uint8_t { None, Sun, Mon, Tue, Wed, Thu, Fri, Sat };

// The day number of 1 January 1970, where the standard clock's days start.
constexpr uint32_t EpochDayNumber = 719528;

// The parameters hide the chrono types of the same names, so those are written out in full. The
// conversion does not refuse a day beyond the month's end but runs on into the next month:
// 2/30/1988 would become 1 March 1988. A table's today must therefore be a real date.
sys_days daysOf(uint16_t month, uint16_t day, uint16_t year) {
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
}

// The clock counts 1 January 1970 as day 0, so that date gives 719528 and the day after it 719529.
// Expected day numbers come from here and never from the calendar code under test.
uint32_t chronoDayNumber(sys_days day) { return static_cast<uint32_t>(day.time_since_epoch().count() + EpochDayNumber); }

// today as the run holds it, numbered by the standard calendar.
CalDate todayOf(sys_days day) {
    // Splits the day count back into its parts, so the month, day and year always agree with the
    // day number beside them. The weekday stays 0, as resolveNext does not read one from today.
    const year_month_day date{day};
    return CalDate{static_cast<uint16_t>(unsigned{date.month()}), static_cast<uint16_t>(unsigned{date.day()}),
                   static_cast<uint16_t>(int{date.year()}), chronoDayNumber(day), 0};
}

// The marks are tested first, because with them the other fields need not hold a date. A date that
// cannot occur again has no word of its own: the tables expect it as 1/1/1981, which is also a
// genuine answer for a today of that very day. NoSuchWeekdayMark is not known here either and
// would print as a date, so a test that can meet it has to look for it before calling this.
std::string show(const CalDate& d) {
    if (d.dayNumber == 0) return "invalid";
    if (d.dayNumber == MismatchMark) return "mismatch";
    return std::to_string(d.month) + "/" + std::to_string(d.day) + "/" + std::to_string(d.year);
}

struct Date {
    uint16_t month, day, year;
};

// Only the numbers reach resolveNext; written is never parsed and serves to name the row in a
// failure. The two must be kept in step by hand. Zero in weekday, month, day or year means that
// part was not given or was written as a star. Note that weekday comes before month here, while in
// CalDate it comes last.
struct Row {
    Date today;
    const char* written;  // the date as the user writes it
    uint8_t weekday;      // and as the parser hands it over
    uint16_t month, day, year;
    bool floating;
    const char* expected;  // month/day/year, "invalid" or "mismatch"
};

// Today is Tuesday 15 March 1988 unless a row says otherwise.
constexpr Date March15{3, 15, 1988};

// The floating column can change the answer for the same numbers. From 15 March 1988, a one-time
// Fri 13 takes the next 13th, 13 April, finds a Wednesday and is a mismatch, while EVERY Fri 13
// passes over April and settles on 13 May. For a weekday alone, one-time Tue skips today and gives
// 22 March, but EVERY Tue is met on 15 March itself.
const Row resolutionRows[] = {
    // One kind after another.
    {March15, "*/*", None, 0, 0, 0, true, "3/15/1988"},
    {March15, "12/25", None, 12, 25, 0, false, "12/25/1988"},
    {March15, "3/10", None, 3, 10, 0, false, "3/10/1989"},
    {March15, "3/15", None, 3, 15, 0, false, "3/15/1988"},
    {March15, "EVERY 6/15", None, 6, 15, 0, true, "6/15/1988"},
    {March15, "2/29/*", None, 2, 29, 0, true, "2/28/1989"},
    {March15, "20", None, 0, 20, 0, false, "3/20/1988"},
    {March15, "10", None, 0, 10, 0, false, "4/10/1988"},
    {March15, "*/31", None, 0, 31, 0, true, "3/31/1988"},
    {March15, "3/*", None, 3, 0, 0, true, "3/15/1988"},
    {March15, "6/*", None, 6, 0, 0, true, "6/1/1988"},
    {March15, "1/*", None, 1, 0, 0, true, "1/1/1989"},
    {March15, "*/*/89", None, 0, 0, 1989, true, "3/15/1989"},
    {March15, "*/*/88", None, 0, 0, 1988, true, "1/1/1988"},
    {March15, "3/88", None, 3, 0, 1988, true, "3/15/1988"},
    {March15, "6/88", None, 6, 0, 1988, true, "6/1/1988"},
    {March15, "2/88", None, 2, 0, 1988, true, "2/1/1988"},
    {March15, "*/20/88", None, 0, 20, 1988, true, "3/20/1988"},
    {March15, "*/10/88", None, 0, 10, 1988, true, "4/10/1988"},
    {March15, "*/10/89", None, 0, 10, 1989, true, "1/10/1989"},
    {March15, "3/10/88", None, 3, 10, 1988, false, "3/10/1988"},
    {March15, "2/30/88", None, 2, 30, 1988, false, "invalid"},
    {March15, "Tue", Tue, 0, 0, 0, false, "3/22/1988"},
    {March15, "EVERY Tue", Tue, 0, 0, 0, true, "3/15/1988"},
    {March15, "Mon", Mon, 0, 0, 0, false, "3/21/1988"},
    {March15, "Mon 3/*", Mon, 3, 0, 0, true, "3/21/1988"},
    {March15, "Mon 5/*", Mon, 5, 0, 0, true, "5/2/1988"},
    {March15, "Mon 1/*", Mon, 1, 0, 0, true, "1/2/1989"},
    {March15, "Wed 13", Wed, 0, 13, 0, false, "4/13/1988"},
    {March15, "Fri 13", Fri, 0, 13, 0, false, "mismatch"},
    {March15, "Fri 5/13", Fri, 5, 13, 0, false, "5/13/1988"},
    {March15, "Mon 5/13", Mon, 5, 13, 0, false, "mismatch"},
    {March15, "Mon */*/88", Mon, 0, 0, 1988, true, "3/21/1988"},
    {March15, "Mon */*/89", Mon, 0, 0, 1989, true, "1/2/1989"},
    {March15, "Mon 6/88", Mon, 6, 0, 1988, true, "6/6/1988"},
    {March15, "Wed */13/88", Wed, 0, 13, 1988, true, "4/13/1988"},
    {March15, "Fri 5/13/88", Fri, 5, 13, 1988, false, "5/13/1988"},
    {March15, "Thu 5/13/88", Thu, 5, 13, 1988, false, "mismatch"},
    {March15, "13/5", None, 13, 5, 0, false, "invalid"},
    {March15, "Fri 13/5/88", Fri, 13, 5, 1988, true, "invalid"},
    {March15, "Mon 13/*", Mon, 13, 0, 0, true, "invalid"},
    // A lone day above 31 is no day of any month, floating or not.
    {March15, "EVERY 45", None, 0, 45, 0, true, "invalid"},
    {March15, "45", None, 0, 45, 0, false, "invalid"},
    {March15, "*/31", None, 0, 31, 0, true, "3/31/1988"},

    // Searches that run out of the month or year they are given.
    {{3, 30, 1988}, "Mon 3/*", Mon, 3, 0, 0, true, "3/6/1989"},
    {{3, 30, 1988}, "Mon 3/88", Mon, 3, 0, 1988, true, "1/1/1981"},
    {{3, 30, 1988}, "Thu 3/88", Thu, 3, 0, 1988, true, "3/31/1988"},
    {{3, 30, 1988}, "*/31", None, 0, 31, 0, true, "3/31/1988"},
    {{12, 28, 1988}, "Mon */*/88", Mon, 0, 0, 1988, true, "1/1/1981"},
    {{12, 28, 1988}, "EVERY Mon", Mon, 0, 0, 0, true, "1/2/1989"},
    // A past year or month is not searched from today: expired, no mismatch.
    {{1, 5, 1989}, "Mon */*/88", Mon, 0, 0, 1988, true, "1/5/1988"},
    {{1, 5, 1989}, "Mon 3/88", Mon, 3, 0, 1988, true, "3/7/1988"},

    // Days pulled back to the month's length.
    {{1, 31, 1988}, "30", None, 0, 30, 0, false, "2/29/1988"},
    {{1, 31, 1988}, "*/30/88", None, 0, 30, 1988, true, "2/29/1988"},
    {{1, 31, 1988}, "2/29", None, 2, 29, 0, false, "2/29/1988"},
    {{4, 30, 1988}, "*/31", None, 0, 31, 0, true, "4/30/1988"},
    {{4, 30, 1988}, "30", None, 0, 30, 0, false, "4/30/1988"},
    {{2, 29, 1988}, "*/*/87", None, 0, 0, 1987, true, "2/28/1987"},
    {{2, 29, 1988}, "EVERY Mon", Mon, 0, 0, 0, true, "2/29/1988"},
    {{2, 29, 1988}, "Mon", Mon, 0, 0, 0, false, "3/7/1988"},

    // A year alone: today's month and day before it, 1 January from then on.
    {{1, 1, 1989}, "*/*/89", None, 0, 0, 1989, true, "1/1/1989"},
    {{1, 2, 1989}, "*/*/89", None, 0, 0, 1989, true, "1/1/1989"},
    {{12, 20, 1988}, "*/10/88", None, 0, 10, 1988, true, "12/10/1988"},
    {{12, 20, 1988}, "10", None, 0, 10, 0, false, "1/10/1989"},

    // The last days of the window: results in 2081 are refused.
    {{12, 31, 2080}, "12/25", None, 12, 25, 0, false, "invalid"},
    {{12, 31, 2080}, "EVERY Mon", Mon, 0, 0, 0, true, "invalid"},
    {{12, 31, 2080}, "*/31", None, 0, 31, 0, true, "12/31/2080"},
    {{12, 31, 2080}, "12/31/80", None, 12, 31, 2080, false, "12/31/2080"},
    // 12/10/2081 is a Wednesday; the weekday is tested before validation.
    {{12, 20, 2080}, "Mon 12/10", Mon, 12, 10, 0, false, "mismatch"},
    {{12, 20, 2080}, "Mon 10", Mon, 0, 10, 0, false, "invalid"},
    {{1, 1, 1981}, "EVERY Thu", Thu, 0, 0, 0, true, "1/1/1981"},
    // A system date before the window: every result in its year is refused.
    {{12, 31, 1980}, "*/31", None, 0, 31, 0, true, "invalid"},
    {{12, 1, 1980}, "EVERY Fri 13", Fri, 0, 13, 0, true, "invalid"},

    // 29 February against a common year is pulled back, never left invalid.
    {{2, 29, 1988}, "*/*/89", None, 0, 0, 1989, true, "2/28/1989"},
    {{2, 29, 1988}, "Mon */*/87", Mon, 0, 0, 1987, true, "2/28/1987"},

    // A floating day with a weekday moves on to the first date having both.
    {March15, "EVERY Fri 13", Fri, 0, 13, 0, true, "5/13/1988"},
    {March15, "EVERY Wed 13", Wed, 0, 13, 0, true, "4/13/1988"},
    {March15, "EVERY Tue 15", Tue, 0, 15, 0, true, "3/15/1988"},
    {March15, "EVERY Sun 31", Sun, 0, 31, 0, true, "7/31/1988"},
    {March15, "Fri 5/13/*", Fri, 5, 13, 0, true, "5/13/1988"},
    {March15, "Mon 5/13/*", Mon, 5, 13, 0, true, "5/13/1991"},
    {March15, "EVERY Mon 2/29", Mon, 2, 29, 0, true, "2/28/1994"},
    {March15, "Fri */13/88", Fri, 0, 13, 1988, true, "5/13/1988"},
    {{10, 15, 1988}, "Sun */13/88", Sun, 0, 13, 1988, true, "11/13/1988"},
    {{10, 15, 1988}, "Fri */13/88", Fri, 0, 13, 1988, true, "1/1/1981"},
    {{1, 5, 1989}, "Fri */13/88", Fri, 0, 13, 1988, true, "5/13/1988"},
    {March15, "Fri */13/2090", Fri, 0, 13, 2090, true, "invalid"},
    {{11, 20, 2080}, "EVERY Fri 13", Fri, 0, 13, 0, true, "12/13/2080"},
    {{11, 20, 2080}, "EVERY Mon 13", Mon, 0, 13, 0, true, "invalid"},
    {{5, 14, 2075}, "Mon 5/13/*", Mon, 5, 13, 0, true, "5/13/2080"},
    {{5, 14, 2080}, "Mon 5/13/*", Mon, 5, 13, 0, true, "invalid"},
    // What does not float, and a full date, keep the day and test the weekday.
    {{1, 5, 1989}, "Fri */13/88 (one-time)", Fri, 0, 13, 1988, false, "mismatch"},
    {March15, "EVERY Thu 5/13/88", Thu, 5, 13, 1988, true, "mismatch"},
};

TEST(ResolveNext, ResolvesEveryKindAgainstToday) {
    for (const Row& r : resolutionRows) {
        // Adds the row's text and its today to any failure below, without which a failed
        // comparison in the loop would not tell which row it came from.
        SCOPED_TRACE(std::string(r.written) + " on " + std::to_string(r.today.month) + "/" +
                     std::to_string(r.today.day) + "/" + std::to_string(r.today.year));
        const CalDate today = todayOf(daysOf(r.today.month, r.today.day, r.today.year));
        const CalDate spec{r.month, r.day, r.year, 0, r.weekday};
        // Starts from values no result can have, so a field that resolveNext leaves unfilled shows
        // up as a wrong date, day number or weekday instead of passing by chance on a zero.
        CalDate next{99, 99, 9999, 99, 99};
        resolveNext(spec, next, r.floating, today);
        EXPECT_EQ(show(next), r.expected);
        // Day numbers 0 and 1 are the invalid and mismatch results, whose month, day and year may
        // not form a date to convert. Anything above is checked in full, the 1/1/1981 results
        // included.
        if (next.dayNumber > MismatchMark) {
            const sys_days day = daysOf(next.month, next.day, next.year);
            // The text comparison above sees only month, day and year. This catches a result whose
            // parts are right but whose day number belongs to another day, and the next check does
            // the same for the weekday.
            EXPECT_EQ(next.dayNumber, chronoDayNumber(day));
            EXPECT_EQ(next.weekday, weekday{day}.c_encoding() + 1);
        }
    }
}

// Sunday gives 2 and Saturday 128, the top bit of the byte, so all seven fit and bit 0 stays
// unused. Monday, Wednesday and Friday together make 4 + 16 + 64 = 84.
constexpr uint8_t bit(uint8_t weekday) { return static_cast<uint8_t>(1u << weekday); }

// What a weekday list or an nth weekday adds; today is Tuesday 5 January 2027
// unless a row says otherwise.
TEST(ResolveNext, ListsAndNthWeekdays) {
    constexpr Date Jan5{1, 5, 2027};
    // There is no day column, since an ordinal goes with a weekday and no day of the month; the
    // spec built below passes 0 for it. Lists with a day have their own test.
    struct RecurrenceRow {
        Date today;
        const char* written;
        uint8_t weekday;
        uint16_t month, year;
        Recurrence recurrence;
        bool floating;
        const char* expected;  // month/day/year, "invalid", "mismatch" or "none such"
    };
    const uint8_t monWedFri = bit(Mon) | bit(Wed) | bit(Fri);
    // For a list row, weekday holds the lowest of the listed weekdays. An ordinal skips months
    // without such a weekday: January and February 2027 have four Mondays each, so the 5th Monday
    // after 5 January is 29 March. If month and year are both given there is nothing to move on
    // to, so the result is that month's date even when past (13 March seen from 20 March) or the
    // mark for none such. With a year alone, running out of months gives 1/1/1981.
    const RecurrenceRow rows[] = {
        {Jan5, "EVERY last Fri", Fri, 0, 0, {.ordinal = OrdinalLast}, true, "1/29/2027"},
        {{1, 29, 2027}, "EVERY last Fri, on it", Fri, 0, 0, {.ordinal = OrdinalLast}, true, "1/29/2027"},
        {{1, 29, 2027}, "last Fri, on it", Fri, 0, 0, {.ordinal = OrdinalLast}, false, "2/26/2027"},
        {{1, 30, 2027}, "EVERY last Fri", Fri, 0, 0, {.ordinal = OrdinalLast}, true, "2/26/2027"},
        {Jan5, "EVERY 1st Tue, on it", Tue, 0, 0, {.ordinal = 1}, true, "1/5/2027"},
        {Jan5, "EVERY 2nd Tue", Tue, 0, 0, {.ordinal = 2}, true, "1/12/2027"},
        // A fifth one only in the months that have it.
        {Jan5, "EVERY 5th Mon", Mon, 0, 0, {.ordinal = 5}, true, "3/29/2027"},
        {Jan5, "EVERY 5th Sun", Sun, 0, 0, {.ordinal = 5}, true, "1/31/2027"},
        {Jan5, "EVERY 4th Thu 11/*", Thu, 11, 0, {.ordinal = 4}, true, "11/25/2027"},
        {{11, 26, 2027}, "EVERY 4th Thu 11/*", Thu, 11, 0, {.ordinal = 4}, true, "11/23/2028"},
        {Jan5, "EVERY last Mon 5/*", Mon, 5, 0, {.ordinal = OrdinalLast}, true, "5/31/2027"},
        {Jan5, "EVERY 5th Fri 2/*", Fri, 2, 0, {.ordinal = 5}, true, "2/29/2036"},
        // Within one year, then no more; within one month, or none such.
        {{12, 1, 2027}, "last Fri */*/27", Fri, 0, 2027, {.ordinal = OrdinalLast}, true, "12/31/2027"},
        {{12, 31, 2027}, "last Thu */*/27", Thu, 0, 2027, {.ordinal = OrdinalLast}, true, "1/1/1981"},
        {Jan5, "2nd Sat */*/26", Sat, 0, 2026, {.ordinal = 2}, true, "1/1/1981"},
        {Jan5, "2nd Sat 3/*/27", Sat, 3, 2027, {.ordinal = 2}, true, "3/13/2027"},
        {{3, 20, 2027}, "2nd Sat 3/*/27", Sat, 3, 2027, {.ordinal = 2}, true, "3/13/2027"},
        {Jan5, "5th Fri 2/*/27", Fri, 2, 2027, {.ordinal = 5}, true, "none such"},
        {Jan5, "5th Fri 2/*/28", Fri, 2, 2028, {.ordinal = 5}, true, "none such"},
        {Jan5, "5th Tue 2/*/28", Tue, 2, 2028, {.ordinal = 5}, true, "2/29/2028"},
        {{12, 31, 2080}, "EVERY last Fri", Fri, 0, 0, {.ordinal = OrdinalLast}, true, "invalid"},
        {Jan5, "EVERY last Fri */*/2090", Fri, 0, 2090, {.ordinal = OrdinalLast}, true, "invalid"},
        {Jan5, "last Mon */*/1772", Mon, 0, 1772, {.ordinal = OrdinalLast}, true, "invalid"},
        // A list: the first date of any of its weekdays.
        {Jan5, "EVERY Mon,Wed,Fri", Mon, 0, 0, {.weekdays = monWedFri}, true, "1/6/2027"},
        {{1, 6, 2027}, "EVERY Mon,Wed,Fri, on a Wed", Mon, 0, 0, {.weekdays = monWedFri}, true, "1/6/2027"},
        {{1, 6, 2027}, "Mon,Wed,Fri, on a Wed", Mon, 0, 0, {.weekdays = monWedFri}, false, "1/8/2027"},
        {{1, 9, 2027}, "EVERY Sun,Sat", Sun, 0, 0, {.weekdays = bit(Sun) | bit(Sat)}, true, "1/9/2027"},
        {{3, 31, 2027}, "EVERY Mon,Tue 3/*", Mon, 3, 0, {.weekdays = bit(Mon) | bit(Tue)}, true, "3/6/2028"},
        {{3, 30, 2027}, "EVERY Mon,Tue 3/*", Mon, 3, 0, {.weekdays = bit(Mon) | bit(Tue)}, true, "3/30/2027"},
        {{12, 30, 2027}, "Sat,Sun */*/27", Sun, 0, 2027, {.weekdays = bit(Sun) | bit(Sat)}, true, "1/1/1981"},
        {{12, 30, 2027}, "Thu,Fri */*/27", Thu, 0, 2027, {.weekdays = bit(Thu) | bit(Fri)}, true, "12/30/2027"},
    };
    for (const RecurrenceRow& r : rows) {
        SCOPED_TRACE(std::string(r.written) + " on " + std::to_string(r.today.month) + "/" +
                     std::to_string(r.today.day) + "/" + std::to_string(r.today.year));
        const CalDate today = todayOf(daysOf(r.today.month, r.today.day, r.today.year));
        const CalDate spec{r.month, 0, r.year, 0, r.weekday};
        CalDate next{99, 99, 9999, 99, 99};
        resolveNext(spec, r.recurrence, next, r.floating, today);
        // The mark is day number 2, which show would take for a date, so it is replaced by its
        // words before show is called.
        EXPECT_EQ(next.dayNumber == NoSuchWeekdayMark ? "none such" : show(next), r.expected);
        // The limit is one higher than in the plain test, because 2 is a mark here as well and has
        // no date behind it to convert.
        if (next.dayNumber > NoSuchWeekdayMark) {
            const sys_days day = daysOf(next.month, next.day, next.year);
            EXPECT_EQ(next.dayNumber, chronoDayNumber(day));
            EXPECT_EQ(next.weekday, weekday{day}.c_encoding() + 1);
        }
    }
}

// An interval from its first date: the first of its dates on or after today.
TEST(ResolveNext, IntervalsFromTheirFirstDate) {
    struct IntervalRow {
        Date today;
        Date first;
        Recurrence recurrence;
        const char* expected;
    };
    // Steps are counted from the first date, not from the last one found. A monthly interval from
    // 31 January gives 28 February, then 31 March and not 28 March, and a yearly one from 29
    // February 2028 is on the 29th again in 2032. In the row of 999 days, 17 steps from 1 January
    // 1981 are 16983 days and land on 2 July 2027, the first step past 5 January.
    const IntervalRow rows[] = {
        {{1, 5, 2027}, {1, 12, 2027}, {.unit = 'w', .count = 2}, "1/12/2027"},  // not yet begun
        {{1, 12, 2027}, {1, 12, 2027}, {.unit = 'w', .count = 2}, "1/12/2027"},
        {{1, 13, 2027}, {1, 12, 2027}, {.unit = 'w', .count = 2}, "1/26/2027"},
        {{1, 26, 2027}, {1, 12, 2027}, {.unit = 'w', .count = 2}, "1/26/2027"},
        {{1, 5, 2027}, {1, 1, 1981}, {.unit = 'd', .count = 999}, "7/2/2027"},
        {{2, 1, 2027}, {1, 31, 2027}, {.unit = 'm', .count = 1}, "2/28/2027"},
        {{3, 1, 2027}, {1, 31, 2027}, {.unit = 'm', .count = 1}, "3/31/2027"},  // back to the 31st
        {{2, 1, 2028}, {1, 31, 2027}, {.unit = 'm', .count = 1}, "2/29/2028"},
        {{2, 1, 2027}, {1, 31, 2027}, {.unit = 'm', .count = 3}, "4/30/2027"},
        {{5, 1, 2027}, {1, 31, 2027}, {.unit = 'm', .count = 3}, "7/31/2027"},
        {{1, 16, 2027}, {1, 15, 2027}, {.unit = 'm', .count = 12}, "1/15/2028"},
        {{3, 1, 2028}, {2, 29, 2028}, {.unit = 'y', .count = 1}, "2/28/2029"},
        {{3, 1, 2031}, {2, 29, 2028}, {.unit = 'y', .count = 1}, "2/29/2032"},
        {{3, 1, 2028}, {2, 29, 2028}, {.unit = 'y', .count = 3}, "2/28/2031"},
        // Past the valid years there is no date.
        {{12, 20, 2080}, {12, 1, 2080}, {.unit = 'w', .count = 3}, "12/22/2080"},
        {{12, 23, 2080}, {12, 1, 2080}, {.unit = 'w', .count = 3}, "invalid"},
        {{12, 2, 2080}, {12, 1, 2080}, {.unit = 'y', .count = 1}, "invalid"},
        {{12, 2, 2080}, {12, 1, 2080}, {.unit = 'm', .count = 999}, "invalid"},
    };
    for (const IntervalRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.recurrence.count) + r.recurrence.unit + " from " + std::to_string(r.first.month) +
                     "/" + std::to_string(r.first.day) + "/" + std::to_string(r.first.year) + " on " +
                     std::to_string(r.today.month) + "/" + std::to_string(r.today.day));
        const CalDate today = todayOf(daysOf(r.today.month, r.today.day, r.today.year));
        CalDate next;
        // The first date is given whole, with neither weekday nor day number, so the weekday
        // checked below has to be worked out from the date found.
        resolveNext(CalDate{r.first.month, r.first.day, r.first.year, 0, 0}, r.recurrence, next, false, today);
        EXPECT_EQ(show(next), r.expected);
        if (next.dayNumber > NoSuchWeekdayMark) {
            EXPECT_EQ(next.weekday, weekday{daysOf(next.month, next.day, next.year)}.c_encoding() + 1);
        }
    }
}

// A list with a day of the month: the day comes from the date, and any of the
// weekdays confirms it.
TEST(ResolveNext, ListConfirmsDayWithAnyOfItsWeekdays) {
    const CalDate today = todayOf(daysOf(1, 5, 2027));
    // The spec's own weekday is Wednesday, and 13 January 2027 is one. When the list holds only
    // Monday and Friday the answer must still be a mismatch, which shows that a list takes the
    // place of the spec's weekday and is not added to it.
    const CalDate spec{0, 13, 0, 0, Wed};
    CalDate next;
    resolveNext(spec, Recurrence{.weekdays = bit(Wed) | bit(Fri)}, next, false, today);
    EXPECT_EQ(show(next), "1/13/2027");
    resolveNext(spec, Recurrence{.weekdays = bit(Mon) | bit(Fri)}, next, false, today);
    EXPECT_EQ(show(next), "mismatch");
    // Floating, the same spec moves on instead of failing. From January to July 2027 no 13th falls
    // on a Monday or a Friday; 13 August is a Friday.
    resolveNext(spec, Recurrence{.weekdays = bit(Mon) | bit(Fri)}, next, true, today);
    EXPECT_EQ(show(next), "8/13/2027");
}

// For each day of the valid years, the first date on or after it in the given
// month (0: any) whose day is the given one pulled back to the month's length
// and which falls on the given weekday (0: any); 0 when the window ends first.
// Indexed by days since 1 January of the first valid year.
std::vector<uint32_t> firstMatches(unsigned month, unsigned day, unsigned weekdayWanted) {
    const sys_days first = daysOf(1, 1, FirstValidYear);
    const sys_days last = daysOf(12, 31, LastValidYear);
    std::vector<uint32_t> matches(static_cast<size_t>((last - first).count() + 1));
    // Stays 0 until the walk meets the last match of the window. Days after that match therefore
    // keep 0, the same number resolveNext leaves when the next date would lie past the valid
    // years.
    uint32_t found = 0;
    // Walking backward lets one pass answer for every day: found always holds the nearest match at
    // or after d, so no day needs a search of its own.
    for (sys_days d = last; d >= first; d -= days{1}) {
        const year_month_day date{d};
        // The length is looked up for each date so that leap years count. The local last hides the
        // chrono one, which is why that is named in full.
        const unsigned length = unsigned{year_month_day_last{date.year() / date.month() / std::chrono::last}.day()};
        // A day beyond the month's end matches its last day: 31 is compared as 28 in February 1989
        // and as 29 in February 1988. A zero month or weekday lets any pass.
        const bool fits = (month == 0 || unsigned{date.month()} == month) &&
                          unsigned{date.day()} == std::min(day, length) &&
                          (weekdayWanted == 0 || weekday{d}.c_encoding() + 1 == weekdayWanted);
        if (fits) found = chronoDayNumber(d);
        // Stored after found is updated, so a day that fits is its own answer, as a floating date
        // may be met today.
        matches[static_cast<size_t>((d - first).count())] = found;
    }
    return matches;
}

// Every today of the window against a search made day by day: a day of the
// month (with a month) resolves to the first date having it, and when it
// floats with a weekday, to the first date having both.
TEST(ResolveNext, DayWithWeekdayFindsFirstDateHavingBothOnEveryDay) {
    struct Spec {
        uint16_t month;
        std::vector<uint16_t> days;
    };
    // Days 1, 2 and 13 exist in every month, while 28 to 31 reach the pulling back at month ends.
    // February alone brings out leap years, and December the step into the next year.
    const Spec specs[] = {{0, {1, 2, 13, 28, 29, 30, 31}}, {2, {1, 13, 28, 29, 30, 31}}, {12, {1, 13, 31}}};
    const sys_days first = daysOf(1, 1, FirstValidYear);
    const sys_days last = daysOf(12, 31, LastValidYear);
    for (const Spec& s : specs) {
        for (uint16_t day : s.days) {
            for (uint8_t w = None; w <= Sat; ++w) {
                SCOPED_TRACE("month " + std::to_string(s.month) + ", day " + std::to_string(day) + ", weekday " +
                             std::to_string(w));
                // Built once for each month, day and weekday, 16 pairs by 8 weekday values, and
                // then only looked up, which keeps trying every today affordable.
                const std::vector<uint32_t> expected = firstMatches(s.month, day, w);
                const CalDate spec{s.month, day, 0, 0, w};
                for (sys_days d = first; d <= last; d += days{1}) {
                    const CalDate today = todayOf(d);
                    CalDate next;
                    resolveNext(spec, next, true, today);
                    // Stops the whole test at the first wrong day. A broken rule would tend to
                    // fail on long runs of days, and reporting each would bury the first. The
                    // index is days since the window's start, as firstMatches lays it out.
                    ASSERT_EQ(next.dayNumber, expected[static_cast<size_t>((d - first).count())])
                        << "today " << show(today) << ", got " << show(next);
                }
            }
        }
    }
}

// The days a kept date falls on within a window, both ends included.
TEST(OccurrencesWithin, ListsEveryDateOfTheWindow) {
    // Rows may leave out the last two fields for no end and no recurrence. As end comes first, a
    // row with a recurrence but no end has to write std::nullopt in its place.
    struct Row {
        const char* written;
        CalDate spec;
        Date first, last;
        std::vector<std::string> expected;
        std::optional<Date> end = std::nullopt;  // the /E date
        Recurrence recurrence = {};
    };
    // Each limit is tried by itself. The span from 19 to 21 January, asked from the 20th, still
    // lists the 20th and 21st although it began earlier. The series ending 29 March includes that
    // Monday, and the one ending 1 March drops 9 March, the next 2nd Tuesday, though the window
    // runs to June. Mondays at the end of 2080 stop at 30 December, since the following one is no
    // valid date.
    const Row rows[] = {
        {"EVERY Wed", {0, 0, 0, 0, Wed}, {1, 1, 2027}, {1, 20, 2027}, {"1/6/2027", "1/13/2027", "1/20/2027"}},
        {"EVERY Wed, from a Wednesday", {0, 0, 0, 0, Wed}, {1, 6, 2027}, {1, 6, 2027}, {"1/6/2027"}},
        {"*/31 over short months", {0, 31, 0, 0, None}, {1, 15, 2027}, {4, 15, 2027},
         {"1/31/2027", "2/28/2027", "3/31/2027"}},
        {"every day of 12/88", {12, 0, 1988, 0, None}, {11, 29, 1988}, {12, 2, 1988},
         {"12/1/1988", "12/2/1988"}},
        {"12/25/* over two years", {12, 25, 0, 0, None}, {12, 1, 1988}, {12, 31, 1989},
         {"12/25/1988", "12/25/1989"}},
        {"EVERY Fri 13", {0, 13, 0, 0, Fri}, {1, 1, 1988}, {12, 31, 1988}, {"5/13/1988"}},
        {"a fixed date", {3, 4, 1989, 0, None}, {1, 1, 1989}, {12, 31, 1989}, {"3/4/1989"}},
        {"a fixed date before the window", {3, 4, 1989, 0, None}, {3, 5, 1989}, {12, 31, 1989}, {}},
        {"EVERY Mon at the window's end", {0, 0, 0, 0, Mon}, {12, 20, 2080}, {12, 31, 2080},
         {"12/23/2080", "12/30/2080"}},
        {"a mismatch", {0, 13, 1988, 0, Mon}, {5, 1, 1988}, {5, 31, 1988}, {}},
        {"a span, from its second day", {1, 19, 2027, 0, None}, {1, 20, 2027}, {2, 28, 2027},
         {"1/20/2027", "1/21/2027"}, Date{1, 21, 2027}},
        {"a span beyond the window", {1, 19, 2027, 0, None}, {1, 1, 2027}, {1, 20, 2027},
         {"1/19/2027", "1/20/2027"}, Date{1, 21, 2027}},
        {"a series that ends", {0, 0, 0, 0, Mon}, {3, 1, 2027}, {4, 30, 2027},
         {"3/1/2027", "3/8/2027", "3/15/2027", "3/22/2027", "3/29/2027"}, Date{3, 29, 2027}},
        {"EVERY Mon,Fri", {0, 0, 0, 0, Mon}, {1, 1, 2027}, {1, 11, 2027},
         {"1/1/2027", "1/4/2027", "1/8/2027", "1/11/2027"}, std::nullopt, Recurrence{1 << Mon | 1 << Fri, 0, 0, 0}},
        {"EVERY last Fri", {0, 0, 0, 0, Fri}, {1, 1, 2027}, {3, 31, 2027},
         {"1/29/2027", "2/26/2027", "3/26/2027"}, std::nullopt, Recurrence{0, OrdinalLast, 0, 0}},
        {"EVERY 2nd Tue, a series that ends", {0, 0, 0, 0, Tue}, {1, 1, 2027}, {6, 30, 2027},
         {"1/12/2027", "2/9/2027"}, Date{3, 1, 2027}, Recurrence{0, 2, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.written);
        const uint32_t first = chronoDayNumber(daysOf(r.first.month, r.first.day, r.first.year));
        const uint32_t last = chronoDayNumber(daysOf(r.last.month, r.last.day, r.last.year));
        std::vector<std::string> found;
        // 0 tells occurrencesWithin that there is no end; it cannot clash with a real end, as no
        // date used here has that number.
        const uint32_t end = r.end ? chronoDayNumber(daysOf(r.end->month, r.end->day, r.end->year)) : 0;
        for (const CalDate& date : occurrencesWithin(r.spec, r.recurrence, end, first, last)) {
            found.push_back(show(date));
            const sys_days day = daysOf(date.month, date.day, date.year);
            EXPECT_EQ(date.dayNumber, chronoDayNumber(day));
            EXPECT_EQ(date.weekday, weekday{day}.c_encoding() + 1);
        }
        // Comparing whole lists in order catches a missing, extra, repeated or misplaced date
        // alike, and an empty expected list proves that nothing was found.
        EXPECT_EQ(found, r.expected);
    }
}

}  // namespace
}  // namespace kivo
