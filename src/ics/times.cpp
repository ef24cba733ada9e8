// The times of other calendars' events placed where the user is, through the
// clock the run is given, and libical's walk of a rule from today.
#include "ics/times.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kivo::ics {
namespace {

constexpr int64_t EpochDayNumber = 719528;  // 1 January 1970

// The system's zone of the name a calendar's own VTIMEZONE defines, where the
// two agree at time: a calendar may hold only the transitions around its
// event's start (khal writes them so), and past them its zone keeps one
// offset for good, which would make a weekly time move with daylight saving
// time. nullptr when the system knows no zone of the name or they disagree.
icaltimezone* systemZoneFor(const icaltimetype& time) {
    if (!time.zone || !isRealTime(time)) return nullptr;
    const char* tzid = icaltimezone_get_tzid(const_cast<icaltimezone*>(time.zone));
    icaltimezone* system = tzid ? icaltimezone_get_builtin_timezone(tzid) : nullptr;
    if (!system || system == time.zone) return nullptr;
    icaltimetype local = time;
    int daylight = 0;
    const int given = icaltimezone_get_utc_offset(const_cast<icaltimezone*>(time.zone), &local, &daylight);
    const int known = icaltimezone_get_utc_offset(system, &local, &daylight);
    return given == known ? system : nullptr;
}

// Takes one occurrence, written on day written and here at wall, into the
// shift; false once the shift is known not to be steady in its days.
bool noteShift(Shift& shift, const WallClock& wall, int64_t written) {
    const int days = static_cast<int>(dayCount(wall.year, wall.month, wall.day) - written);
    const int minute = wall.hour * 60 + wall.minute;
    if (shift.minuteOfDay < 0) {
        shift.days = days;
        shift.minuteOfDay = minute;
    } else if (days != shift.days) {
        shift.steadyDays = shift.steady = false;
        return false;
    } else if (minute != shift.minuteOfDay) {
        shift.steady = false;
    }
    return true;
}

// The date of an iCalendar time as written, in its own zone; none (day
// number 0) outside kivo's years.
CalDate dateOfTime(const icaltimetype& time) {
    if (!isRealTime(time)) return {};
    return dateOfWall({time.year, time.month, time.day, 0, 0});
}

}  // namespace

std::string isoDate(int year, int month, int day) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}
std::string isoDate(const icaltimetype& time) { return isoDate(time.year, time.month, time.day); }
std::string isoDate(const CalDate& date) { return isoDate(date.year, date.month, date.day); }

bool isRealTime(const icaltimetype& time) {
    if (time.year < 1 || time.year > 9999 || time.month < 1 || time.month > 12 || time.day < 1 ||
        time.day > gregorianMonthLength(static_cast<uint16_t>(time.month), static_cast<uint16_t>(time.year)))
        return false;
    return time.is_date ||
           (time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
            time.second <= 60);
}

int64_t dayCount(int year, int month, int day) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day}.time_since_epoch().count() + EpochDayNumber;
}
WallClock wallOfDayCount(int64_t count) {
    using namespace std::chrono;
    const year_month_day date{sys_days{days{count - EpochDayNumber}}};
    return {int{date.year()}, static_cast<int>(unsigned{date.month()}), static_cast<int>(unsigned{date.day()}), 0,
            0};
}

CalDate dateOfWall(const WallClock& wall) {
    if (wall.year < FirstValidYear || wall.year > LastValidYear) return {};
    return dateOf(static_cast<uint16_t>(wall.month), static_cast<uint16_t>(wall.day),
                  static_cast<uint16_t>(wall.year));
}
CalDate dateOfDayCount(int64_t count) { return dateOfWall(wallOfDayCount(count)); }

// Begins the walk of a rule at the given day, at its start's time of day. An
// open rule starts in 1981: the walk begins at today rather than step through
// every occurrence before it. A rule the iterator cannot start later (one with
// COUNT) is walked from its start.
void beginWalkAt(icalrecur_iterator* walk, const icalrecurrencetype& rule, const icaltimetype& start, int year,
                 int month, int day) {
    if (rule.count != 0) return;
    icaltimetype from = start;
    from.year = year;
    from.month = month;
    from.day = day;
    icalrecur_iterator_set_start(walk, from);
}

icaltimetype timeOf(icalproperty* property, icalcomponent* event, bool& zoneNamed) {
    zoneNamed = property && icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!property) return icaltime_null_time();
    icaltimetype time = icalproperty_get_datetime_with_component(property, event);
    if (icaltimezone* system = systemZoneFor(time)) time.zone = system;
    return time;
}

bool wallClockOf(const icaltimetype& time, bool zoneNamed, const LocalClock& clock, WallClock& wall) {
    if (!isRealTime(time)) return false;
    wall = {time.year, time.month, time.day, time.is_date ? 0 : time.hour, time.is_date ? 0 : time.minute};
    if (time.is_date) return true;
    const bool utc = icaltime_is_utc(time);
    if (!utc && !time.zone) return !zoneNamed;  // floating: the wall clock as written
    const auto seconds = static_cast<int64_t>(icaltime_as_timet_with_zone(time, utc ? nullptr : time.zone));
    if (clock) return clock(seconds, wall);
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm inUtc{};
    if (!gmtime_r(&moment, &inUtc)) return false;
    wall = {inUtc.tm_year + 1900, inUtc.tm_mon + 1, inUtc.tm_mday, inUtc.tm_hour, inUtc.tm_min};
    return true;
}

namespace {

// Walks a rule's dates as written from day from on, through the last valid
// year, for at most steps dates, handing each to visit until it says stop
// (false). Beyond set when a date lies after those years; false when the
// walk could not begin or took every step.
template <typename Visit>
bool walkRule(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& from, int steps,
              bool& beyond, Visit visit) {
    icalrecur_iterator* walk = icalrecur_iterator_new(rule, start);
    if (!walk) return false;
    if (dateOfTime(start).dayNumber < from.dayNumber) beginWalkAt(walk, rule, start, from.year, from.month, from.day);
    int step = 0;
    for (; step < steps; ++step) {
        const icaltimetype next = icalrecur_iterator_next(walk);
        if (icaltime_is_null_time(next)) break;
        if (next.year > LastValidYear) {
            beyond = true;
            break;
        }
        const CalDate date = dateOfTime(next);
        if (date.dayNumber >= from.dayNumber && !visit(date)) break;
    }
    icalrecur_iterator_free(walk);
    return step < steps;
}

}  // namespace

FirstDate firstOccurrenceFrom(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today) {
    FirstDate found;
    // A rule that starts after kivo's years has every date there, also one
    // at the end of libical's (9999-12-31), after which it finds none.
    if (start.year > LastValidYear) {
        found.beyond = true;
        return found;
    }
    walkRule(rule, start, today, 200000, found.beyond, [&found](const CalDate& date) {
        found.date = date;
        return false;
    });
    return found;
}

RuleDates datesOfRule(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& from) {
    RuleDates found;
    // Every day of kivo's years, and more for a rule from before them.
    constexpr int Steps = 100 * 366 + 1000;
    found.complete = walkRule(rule, start, from, Steps, found.beyond, [&found](const CalDate& date) {
        found.dates.push_back(date);
        return true;
    });
    return found;
}

Shift shiftOf(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today,
              const LocalClock& clock) {
    Shift shift;
    icalrecur_iterator* walk = icalrecur_iterator_new(rule, start);
    if (!walk) return shift;
    const int64_t from = static_cast<int64_t>(today.dayNumber) - 1;
    if (dayCount(start.year, start.month, start.day) < from) {
        const WallClock day = wallOfDayCount(from);
        beginWalkAt(walk, rule, start, day.year, day.month, day.day);
    }
    // A year and a little holds every change of daylight saving time.
    for (int step = 0; step < 400; ++step) {
        icaltimetype next = icalrecur_iterator_next(walk);
        if (icaltime_is_null_time(next) || !isRealTime(next)) break;
        const int64_t written = dayCount(next.year, next.month, next.day);
        if (written > from + 370) break;
        if (written < from) continue;
        next.zone = start.zone;
        WallClock wall;
        if (!wallClockOf(next, true, clock, wall)) {
            shift.steadyDays = shift.steady = false;
            break;
        }
        if (!noteShift(shift, wall, written)) break;
    }
    icalrecur_iterator_free(walk);
    return shift;
}

bool wallAfter(const icaltimetype& start, int64_t seconds, const LocalClock& clock, WallClock& end) {
    if (!start.zone && !icaltime_is_utc(start)) {
        icaltimetype moved = start;  // floating: its wall clock moves on as written
        icaltime_adjust(&moved, 0, 0, 0, static_cast<int>(seconds));
        end = {moved.year, moved.month, moved.day, moved.hour, moved.minute};
        return true;
    }
    const int64_t from = icaltime_as_timet_with_zone(start, icaltime_is_utc(start) ? nullptr : start.zone);
    const icaltimetype at = icaltime_from_timet_with_zone(static_cast<time_t>(from + seconds), 0,
                                                          icaltimezone_get_utc_timezone());
    return wallClockOf(at, true, clock, end);
}

int endMinuteOf(const icaltimetype& start, const WallClock& wall, int64_t seconds, const LocalClock& clock) {
    WallClock end;
    if (!wallAfter(start, seconds, clock, end)) return -1;
    const int64_t days = dayCount(end.year, end.month, end.day) - dayCount(wall.year, wall.month, wall.day);
    const int minute = end.hour * 60 + end.minute;
    if (days == 0) return minute;
    return days == 1 && minute == 0 ? 1440 : -1;
}

}  // namespace kivo::ics
