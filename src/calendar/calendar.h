// Calendar arithmetic: serial day numbers, weekdays, month lengths, date
// validation, two-digit years and the name tables. Pure; knows nothing else.
#pragma once

#include <array>
#include <cstdint>

namespace kivo {

// A date: month 1..12, day 1..31, full year; 0 in a part = not given.
// dayNumber 0 = none or invalid; weekday 1 = Sunday .. 7 = Saturday, 0 = none.
struct CalDate {
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t year = 0;
    uint32_t dayNumber = 0;
    uint8_t weekday = 0;
};

// The window of valid years, both ends included.
constexpr uint16_t FirstValidYear = 1981;
constexpr uint16_t LastValidYear = 2080;
// 1 January 1981: the first valid date, which stands for "no further occurrence".
constexpr uint32_t EndOfOccurrences = 723546;

// "none", "Sun" .. "Sat", indexed by weekday 0..7.
extern const std::array<const char*, 8> weekdayNames;
// "January" .. "December" at 1..12; entry 0 is empty.
extern const std::array<const char*, 13> monthNames;
// Days of each month of a common year at 1..12; entry 0 is 0.
extern const std::array<uint16_t, 13> monthLengths;
// Days of a common year before the first of each month, at 1..12.
extern const std::array<uint16_t, 13> daysBeforeMonth;

// Serial day number (proleptic Gregorian ordinal + 365, so 1 January of year 1
// is 366), exact for the years 1..2500; 0 for a month outside 1..12. A day past
// the month's end counts on into the next month.
uint32_t dayNumberOf(uint16_t month, uint16_t day, uint16_t year);
// Weekday 1..7 of a day number.
uint8_t weekdayOf(uint32_t dayNumber);
// Length of a month 1..12 (February has 29 in every year divisible by 4); 0 for
// a month outside 1..12. The window's rule: it agrees with the Gregorian
// calendar on every valid year.
uint16_t daysInMonth(uint16_t month, uint16_t year);
// Length of a month 1..12 in the Gregorian calendar of any year (29 February
// in years divisible by 4 but not by 100, and in those divisible by 400); 0 for
// a month outside 1..12.
uint16_t gregorianMonthLength(uint16_t month, uint16_t year);
// The Gregorian date month/day/year of any year 1..2500 with its day number and
// weekday; dayNumber 0 and weekday 0 when the parts form no such date.
CalDate gregorianDate(uint16_t month, uint16_t day, uint16_t year);
// The Gregorian date of a day number of the years 1..2500 (366 .. 913,503),
// with its weekday; all zero for a number outside them.
CalDate dateOfDayNumber(uint32_t dayNumber);
// The Gregorian day after the date month/day/year (its day number is not
// read), with its day number and weekday; all zero when the date is none of
// gregorianDate or is 31 December 2500.
CalDate gregorianDayAfter(const CalDate& date);
// Sets dayNumber and weekday of a valid date (month 1..12, a year of the window,
// day within the month); dayNumber 0 (weekday kept) otherwise.
void completeDate(CalDate& date);
// The date month/day/year with its day number and weekday when it is valid (as
// completeDate); dayNumber 0 and weekday 0 otherwise.
CalDate dateOf(uint16_t month, uint16_t day, uint16_t year);
// Steps to the following day without validation (31 December 2080 gives
// 1 January 2081); returns the new day number. The weekday is left as it was.
uint32_t nextDay(CalDate& date);
// A year as written, made full: 80 or less -> +2000, 1981 or more unchanged,
// 81..1980 -> +1900 (so 81..99 -> 1981..1999, 100..180 -> 2000..2080, and
// 181..1980 land after the window and are refused by completeDate).
int16_t fullYear(int16_t year);
// A full year as written: 1981..2000 -> 81..100, 2001..2080 -> 1..80 (callers
// print at least two digits). fullYear gives every valid year back.
int16_t shortYear(int16_t year);

}  // namespace kivo
