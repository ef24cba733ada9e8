#include "calendar/calendar.h"

namespace kivo {

const std::array<const char*, 8> weekdayNames{"none", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<const char*, 13> monthNames{"", "January", "February", "March", "April", "May", "June",
                                             "July", "August", "September", "October", "November", "December"};
const std::array<uint16_t, 13> monthLengths{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const std::array<uint16_t, 13> daysBeforeMonth{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

namespace {

// Two-digit years up to this one belong to the century of 2000.
constexpr int LastShortYear = LastValidYear - 2000;

// The Gregorian dates the day numbers are exact for: 1 January of year 1
// through the end of LastGregorianYear.
constexpr uint32_t FirstGregorianDay = 366;
constexpr uint16_t LastGregorianYear = 2500;

bool isMonth(uint16_t month) { return month >= 1 && month <= 12; }

// The full Gregorian rule; daysInMonth keeps the four-year rule, which agrees
// with it on every valid year.
bool isGregorianLeap(uint16_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool isValidDate(const CalDate& date) {
    return isMonth(date.month) && date.year >= FirstValidYear && date.year <= LastValidYear && date.day >= 1 &&
           date.day <= daysInMonth(date.month, date.year);
}

}  // namespace

uint32_t dayNumberOf(uint16_t month, uint16_t day, uint16_t year) {
    if (!isMonth(month)) return 0;
    // Leap days of the years 1..year; the current year's own leap day is taken
    // back below for dates before it.
    uint32_t number = 365u * year + daysBeforeMonth[month] + year / 4u - year / 100u + year / 400u + day;
    if (month <= 2 && isGregorianLeap(year)) --number;
    return number;
}

uint8_t weekdayOf(uint32_t dayNumber) { return static_cast<uint8_t>((dayNumber + 6u) % 7u + 1u); }

uint16_t daysInMonth(uint16_t month, uint16_t year) {
    if (month == 2 && year % 4 == 0) return 29;
    return gregorianMonthLength(month, year);
}

uint16_t gregorianMonthLength(uint16_t month, uint16_t year) {
    if (!isMonth(month)) return 0;
    return month == 2 && isGregorianLeap(year) ? 29 : monthLengths[month];
}

CalDate gregorianDate(uint16_t month, uint16_t day, uint16_t year) {
    if (year < 1 || year > LastGregorianYear || day < 1 || day > gregorianMonthLength(month, year)) return {};
    const uint32_t number = dayNumberOf(month, day, year);
    return CalDate{month, day, year, number, weekdayOf(number)};
}

CalDate dateOfDayNumber(uint32_t dayNumber) {
    if (dayNumber < FirstGregorianDay || dayNumber > dayNumberOf(12, 31, LastGregorianYear)) return {};
    // 146,097 days in 400 years: the estimate is at most a year off.
    auto year = static_cast<uint16_t>(uint64_t{dayNumber - FirstGregorianDay} * 400 / 146097 + 1);
    while (year > 1 && dayNumberOf(1, 1, year) > dayNumber) --year;
    while (year < LastGregorianYear && dayNumberOf(1, 1, static_cast<uint16_t>(year + 1)) <= dayNumber) ++year;
    // No month is longer than 31 days, so this month is never past the date's.
    auto month = static_cast<uint16_t>((dayNumber - dayNumberOf(1, 1, year)) / 31 + 1);
    while (month < 12 && dayNumberOf(static_cast<uint16_t>(month + 1), 1, year) <= dayNumber) ++month;
    return gregorianDate(month, static_cast<uint16_t>(dayNumber - dayNumberOf(month, 1, year) + 1), year);
}

CalDate gregorianDayAfter(const CalDate& date) {
    if (!gregorianDate(date.month, date.day, date.year).dayNumber) return {};
    return dateOfDayNumber(dayNumberOf(date.month, date.day, date.year) + 1);
}

void completeDate(CalDate& date) {
    if (!isValidDate(date)) {
        date.dayNumber = 0;
        return;
    }
    date.dayNumber = dayNumberOf(date.month, date.day, date.year);
    date.weekday = weekdayOf(date.dayNumber);
}

CalDate dateOf(uint16_t month, uint16_t day, uint16_t year) {
    CalDate date{month, day, year, 0, 0};
    completeDate(date);
    return date;
}

uint32_t nextDay(CalDate& date) {
    ++date.day;
    if (date.day > daysInMonth(date.month, date.year)) {
        date.day = 1;
        if (++date.month > 12) {
            date.month = 1;
            ++date.year;
        }
    }
    date.dayNumber = dayNumberOf(date.month, date.day, date.year);
    return date.dayNumber;
}

int16_t fullYear(int16_t year) {
    if (year <= LastShortYear) return static_cast<int16_t>(year + 2000);
    if (year >= FirstValidYear) return year;
    return static_cast<int16_t>(year + 1900);
}

int16_t shortYear(int16_t year) { return static_cast<int16_t>(year <= 2000 ? year - 1900 : year - 2000); }

}  // namespace kivo
