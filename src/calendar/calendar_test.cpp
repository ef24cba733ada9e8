/*
 * Checks the calendar arithmetic against two independent sources: the standard library's calendar,
 * walked day by day, and tables of fixed examples. chronoDayNumber works out the expected number
 * without calling the code under test, and small converters turn the library's dates into 16-bit
 * parts. The day walks use ASSERT, so the first mismatch ends the test instead of repeating over a
 * long run of days, while most table checks use EXPECT under a trace that names the row. The tests
 * share no state and can run in any order.
 */
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kivo {
namespace {

using namespace std::chrono;

// The day number of 1 January 1970, where the standard clock's days start.
constexpr uint32_t EpochDayNumber = 719528;

// Shifts the library's count, which is 0 on 1 January 1970, onto this calendar's numbering. Dates
// before 1970 have negative counts: 1 January of year 1 is -719162, and adding 719528 gives 366.
uint32_t chronoDayNumber(const year_month_day& date) {
    return static_cast<uint32_t>(sys_days{date}.time_since_epoch().count() + EpochDayNumber);
}

// The library's month and day convert to unsigned and its year to int, and only explicitly, hence
// the two-step conversions here and below. Years up to 2500 fit in 16 bits.
uint16_t monthOf(const year_month_day& d) { return static_cast<uint16_t>(unsigned{d.month()}); }
uint16_t dayOf(const year_month_day& d) { return static_cast<uint16_t>(unsigned{d.day()}); }
uint16_t yearOf(const year_month_day& d) { return static_cast<uint16_t>(int{d.year()}); }

std::string show(const year_month_day& d) {
    return std::to_string(monthOf(d)) + "/" + std::to_string(dayOf(d)) + "/" + std::to_string(yearOf(d));
}

TEST(DayNumberOf, AgreesWithStandardCalendarForYearsOneTo2500) {
    // The loop steps a serial day count, so the library does the rollover of months and leap years
    // and the expected dates owe nothing to nextDay.
    for (sys_days day = sys_days{year{1} / January / 1}; day <= sys_days{year{2500} / December / 31};
         day += days{1}) {
        const year_month_day date{day};
        const uint32_t number = dayNumberOf(monthOf(date), dayOf(date), yearOf(date));
        ASSERT_EQ(number, chronoDayNumber(date)) << show(date);
        // c_encoding counts from 0 for Sunday to 6 for Saturday; weekdayOf counts from 1 to 7,
        // hence the 1 added.
        ASSERT_EQ(weekdayOf(number), weekday{day}.c_encoding() + 1) << show(date);
    }
}

// Every day of the years 1..2500, judged by the standard library's calendar:
// the date of its number, the month's length, and the day after it.
TEST(GregorianDates, AgreeWithStandardCalendarForYearsOneTo2500) {
    for (sys_days day = sys_days{year{1} / January / 1}; day <= sys_days{year{2500} / December / 31};
         day += days{1}) {
        const year_month_day date{day};
        // The number comes from the library, not from dayNumberOf, which dateOfDayNumber itself
        // uses; a mistake there cannot cancel itself out.
        const uint32_t number = chronoDayNumber(date);
        const CalDate got = dateOfDayNumber(number);
        ASSERT_EQ(got.month, monthOf(date)) << show(date);
        ASSERT_EQ(got.day, dayOf(date)) << show(date);
        ASSERT_EQ(got.year, yearOf(date)) << show(date);
        ASSERT_EQ(got.dayNumber, number) << show(date);
        ASSERT_EQ(got.weekday, weekday{day}.c_encoding() + 1) << show(date);
        // The qualified name is needed: inside its own initializer, a plain last would mean the
        // variable being declared.
        const year_month_day_last last{date.year() / date.month() / std::chrono::last};
        ASSERT_EQ(gregorianMonthLength(monthOf(date), yearOf(date)), unsigned{last.day()}) << show(date);
        // The day number is passed as 0 to show that gregorianDayAfter works from month, day and
        // year alone.
        const CalDate after = gregorianDayAfter(CalDate{got.month, got.day, got.year, 0, 0});
        // The day after 31 December 2500 lies past the supported range, so the result must be
        // empty rather than the next number.
        if (yearOf(date) == 2500 && monthOf(date) == 12 && dayOf(date) == 31) {
            EXPECT_EQ(after.dayNumber, 0u);
        } else {
            ASSERT_EQ(after.dayNumber, number + 1) << show(date);
            ASSERT_EQ(after.weekday, weekdayOf(number + 1)) << show(date);
        }
    }
}

TEST(GregorianDates, RefuseWhatIsNoDate) {
    struct Row {
        uint16_t month, day, year;
    };
    // 29 February of a century year not divisible by 400, days past a month's
    // end, months and years outside the range.
    for (const Row& r : {Row{2, 29, 2100}, Row{2, 29, 1900}, Row{4, 31, 2024}, Row{13, 1, 2024}, Row{0, 1, 2024},
                         Row{1, 0, 2024}, Row{1, 1, 0}, Row{1, 1, 2501}}) {
        SCOPED_TRACE(std::to_string(r.month) + "/" + std::to_string(r.day) + "/" + std::to_string(r.year));
        const CalDate date = gregorianDate(r.month, r.day, r.year);
        EXPECT_EQ(date.dayNumber, 0u);
        EXPECT_EQ(date.weekday, 0);
        // The day after a date that does not exist is refused too, instead of being counted on
        // into the next month.
        EXPECT_EQ(gregorianDayAfter(CalDate{r.month, r.day, r.year, 0, 0}).dayNumber, 0u);
    }
    // 2000 is divisible by 400, so its 29 February stands. The two checks below try the numbers
    // just outside the range: 365 is one before the first day, and dayNumberOf still computes a
    // number for 2501.
    EXPECT_EQ(gregorianDate(2, 29, 2000).dayNumber, dayNumberOf(2, 29, 2000));
    EXPECT_EQ(dateOfDayNumber(365).dayNumber, 0u);
    EXPECT_EQ(dateOfDayNumber(dayNumberOf(1, 1, 2501)).dayNumber, 0u);
    // The window's own rule stays the four-year one outside the window.
    EXPECT_EQ(daysInMonth(2, 2100), 29);
    EXPECT_EQ(gregorianMonthLength(2, 2100), 28);
}

TEST(DayNumberOf, WorkedExamples) {
    struct Row {
        uint16_t month, day, year;
        uint32_t dayNumber;
        uint8_t weekday;
    };
    // For 3/15/1988: 365 * 1988 + 59 + 497 - 19 + 4 + 15 = 726176, and (726176 + 6) % 7 + 1 = 3, a
    // Tuesday. For 2/29/2000 the sum is 730545, less 1 because the date falls before March in a
    // leap year.
    const Row rows[] = {
        {1, 1, 1, 366, 2},          {1, 1, 1981, 723546, 5},    {1, 1, 1988, 726102, 6},
        {3, 15, 1988, 726176, 3},   {2, 29, 2000, 730544, 3},   {12, 31, 2080, 760070, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.month) + "/" + std::to_string(r.day) + "/" + std::to_string(r.year));
        EXPECT_EQ(dayNumberOf(r.month, r.day, r.year), r.dayNumber);
        EXPECT_EQ(weekdayOf(r.dayNumber), r.weekday);
    }
    // The header spells this constant out as a number, so moving FirstValidYear without changing
    // it fails here.
    EXPECT_EQ(EndOfOccurrences, dayNumberOf(1, 1, FirstValidYear));
    // A day past the month's end counts on into the next month.
    EXPECT_EQ(dayNumberOf(2, 29, 1989), dayNumberOf(3, 1, 1989));
    // April has 90 days before it and May 120, so 90 + 31 and 120 + 1 both make 121.
    EXPECT_EQ(dayNumberOf(4, 31, 2080), dayNumberOf(5, 1, 2080));
}

// Every day of the window: accepted with its number and weekday, reached from
// the day before by nextDay, and within its month's length.
TEST(CompleteDate, AcceptsEveryDayOfTheValidYears) {
    // 31 December 1980 lies outside the window, which nextDay accepts because it does not
    // validate; the first step must land on the first valid day.
    CalDate previous{12, 31, FirstValidYear - 1, 0, 0};
    for (sys_days day = sys_days{year{FirstValidYear} / January / 1};
         day <= sys_days{year{LastValidYear} / December / 31}; day += days{1}) {
        const year_month_day date{day};
        CalDate d{monthOf(date), dayOf(date), yearOf(date), 0, 0};
        completeDate(d);
        ASSERT_EQ(d.dayNumber, chronoDayNumber(date)) << show(date);
        ASSERT_EQ(d.weekday, weekday{day}.c_encoding() + 1) << show(date);

        CalDate stepped = previous;
        // A fixed weekday is planted so that a nextDay that recomputed it would be noticed on
        // every day but Saturdays.
        stepped.weekday = 7;
        ASSERT_EQ(nextDay(stepped), d.dayNumber) << show(date);
        ASSERT_EQ(stepped.month, d.month) << show(date);
        ASSERT_EQ(stepped.day, d.day) << show(date);
        ASSERT_EQ(stepped.year, d.year) << show(date);
        ASSERT_EQ(stepped.weekday, 7) << "nextDay leaves the weekday: " << show(date);
        // The next step starts from the completed date, not from the stepped one, so each step is
        // judged by itself.
        previous = d;
    }
}

// The only century year in the window is 2000, a leap year under both rules, so the four-year rule
// holds for all 1200 months.
TEST(DaysInMonth, MatchesStandardCalendarOverTheValidYears) {
    for (int y = FirstValidYear; y <= LastValidYear; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            const year_month_day_last last{year{y} / month{m} / std::chrono::last};
            ASSERT_EQ(daysInMonth(static_cast<uint16_t>(m), static_cast<uint16_t>(y)), unsigned{last.day()})
                << m << "/" << y;
        }
    }
    // The four-year rule, which agrees with the full rule only from 1901 to 2099.
    EXPECT_EQ(daysInMonth(2, 1900), 29);
}

TEST(CompleteDate, RefusesDatesOutsideTheWindowAndKeepsTheWeekday) {
    const CalDate rows[] = {
        {2, 29, 1989, 0, 0}, {2, 30, 2000, 0, 0}, {4, 31, 2080, 0, 0}, {12, 31, 1980, 0, 0},
        {1, 1, 2081, 0, 0},  {0, 1, 1988, 0, 0},  {13, 1, 1988, 0, 0}, {1, 0, 1988, 0, 0},
        {1, 32, 1988, 0, 0}, {1, 1, 0, 0, 0},     {1, 1, 3880, 0, 0},
    };
    for (const CalDate& row : rows) {
        SCOPED_TRACE(std::to_string(row.month) + "/" + std::to_string(row.day) + "/" + std::to_string(row.year));
        CalDate d = row;
        // Both fields start out nonzero: the number must be reset and the weekday must survive,
        // and zeros would hide a failure of either.
        d.dayNumber = 12345;
        d.weekday = 4;
        completeDate(d);
        EXPECT_EQ(d.dayNumber, 0u);
        EXPECT_EQ(d.weekday, 4);
        EXPECT_EQ(d.month, row.month);
        EXPECT_EQ(d.day, row.day);
        EXPECT_EQ(d.year, row.year);
    }
}

TEST(DateOf, GivesAValidDateItsNumberAndWeekdayAndAnInvalidOneNone) {
    const CalDate sunday = dateOf(11, 27, 1988);
    EXPECT_EQ(sunday.dayNumber, dayNumberOf(11, 27, 1988));
    EXPECT_EQ(sunday.weekday, 1);
    EXPECT_EQ(sunday.month, 11);
    EXPECT_EQ(sunday.day, 27);
    EXPECT_EQ(sunday.year, 1988);
    // dateOf starts with weekday 0 and completeDate keeps the weekday of a refused date, so here
    // it stays 0.
    for (const CalDate& invalid : {dateOf(2, 29, 1989), dateOf(1, 1, 2081), dateOf(13, 1, 1988)}) {
        EXPECT_EQ(invalid.dayNumber, 0u);
        EXPECT_EQ(invalid.weekday, 0);
    }
}

TEST(NextDay, StepsPastTheWindowWithoutValidation) {
    CalDate d{12, 31, LastValidYear, 0, 0};
    EXPECT_EQ(nextDay(d), dayNumberOf(1, 1, 2081));
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.year, 2081);
}

TEST(FullYear, ReadsTwoAndFourDigitYears) {
    struct Row {
        int16_t written, full;
    };
    // The rows sit on both sides of each switch: 80 and 81, then 1980 and 1981. 181 and 1980
    // become 2081 and 3880, years that completeDate refuses.
    const Row rows[] = {
        {0, 2000},     {10, 2010},    {11, 2011},    {80, 2080},    {81, 1981},    {88, 1988},
        {99, 1999},    {100, 2000},   {110, 2010},   {180, 2080},   {181, 2081},   {1975, 3875},
        {1980, 3880},  {1981, 1981},  {2010, 2010},  {2080, 2080},  {2081, 2081},  {2500, 2500},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.written);
        EXPECT_EQ(fullYear(r.written), r.full);
    }
}

// The years the data file held before the window grew (1981..2010, written
// 81..99, 100 and 1..10, or in full) still read the same.
TEST(FullYear, ReadsYearsOfTheOldWindowAsBefore) {
    for (int16_t y = 0; y <= 10; ++y) EXPECT_EQ(fullYear(y), 2000 + y);
    for (int16_t y = 81; y <= 110; ++y) EXPECT_EQ(fullYear(y), 1900 + y);
    for (int16_t y = 1981; y <= 2010; ++y) EXPECT_EQ(fullYear(y), y);
}

// The written form must stay within 1..100: 2001 gives the smallest value and 2000 the largest,
// since 2000 is written as 100 and not as 0.
TEST(ShortYear, EveryValidYearSurvivesAWriteAndARead) {
    for (int y = FirstValidYear; y <= LastValidYear; ++y) {
        const int16_t written = shortYear(static_cast<int16_t>(y));
        EXPECT_EQ(fullYear(written), y) << "written as " << written;
        EXPECT_GE(written, 1) << y;
        EXPECT_LE(written, 100) << y;
    }
    EXPECT_EQ(shortYear(1981), 81);
    EXPECT_EQ(shortYear(1999), 99);
    EXPECT_EQ(shortYear(2000), 100);
    EXPECT_EQ(shortYear(2001), 1);
    EXPECT_EQ(shortYear(2080), 80);
}

TEST(CalendarTables, DaysBeforeMonthSumsTheLengths) {
    uint16_t before = 0;
    for (uint16_t m = 1; m <= 12; ++m) {
        // Each entry is compared before the month's own length is added. December's length
        // therefore enters only the final total of 365.
        EXPECT_EQ(daysBeforeMonth[m], before) << m;
        before = static_cast<uint16_t>(before + monthLengths[m]);
    }
    EXPECT_EQ(before, 365);
}

}  // namespace
}  // namespace kivo
