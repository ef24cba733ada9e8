// Events of other calendars taken in as reminders: only an event that a line
// of kivo's language says exactly, and only after the core has read that line
// back as the very reminder meant. Everything else is left out with its
// reason; nothing already in the data file is touched. From a vdir only what
// the reminder's own export gives back whole is taken over; the rest stays in
// the calendar.
#include <dirent.h>
#include <libical/ical.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ics/files.h"
#include "ics/import.h"
#include "ics/mapping.h"
#include "ics/reading.h"
#include "ics/source.h"
#include "ics/text.h"
#include "ics/writer.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo::ics {
namespace {

// One input: a file named on the command line, standard input, or a file of
// the vdir.
struct Input {
    std::string name;      // as the user names it in messages
    std::string path;      // the vdir file to take over; empty for other inputs
    bool ours = false;     // a vdir file that kivo-ics wrote
    bool partial = false;  // it ends inside a component: never taken over
};

// What became of one event.
enum class Fate : uint8_t { Added, Present, Skipped };

// One event as kivo would hold it, or the reason it cannot.
struct Candidate {
    std::string summary;
    std::string date;      // DTSTART as YYYY-MM-DD, for the messages
    std::string uid;
    std::string reason;    // empty: record is the reminder meant
    std::string notWhole;  // why the reminder's export would not give the event back; empty: it would
    std::string ownLine;   // an event kivo-ics exported, unchanged: the exact line it came from
    bool cancelled = false;
    Reminder record;
    CalDate firstDate;     // the event's first date from today on; the /~ form when kivo's comes earlier
    size_t input = 0;      // index of its input
    Fate fate = Fate::Skipped;
    bool reachedExceptions = false;  // refused, if at all, no sooner than for its exceptions
};

bool isOurs(icalcomponent* calendar) {
    icalproperty* product = icalcomponent_get_first_property(calendar, ICAL_PRODID_PROPERTY);
    const char* value = product ? icalproperty_get_prodid(product) : nullptr;
    return value && std::strcmp(value, ProductId) == 0;
}

// True when a calendar says it is vCalendar 1.0, whose rules and encodings
// libical does not read.
bool isVersionOne(icalcomponent* calendar) {
    icalproperty* version = icalcomponent_get_first_property(calendar, ICAL_VERSION_PROPERTY);
    const char* value = version ? icalproperty_get_version(version) : nullptr;
    return value && std::strcmp(value, "1.0") == 0;
}

std::string isoDate(int year, int month, int day) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}
std::string isoDate(const icaltimetype& time) { return isoDate(time.year, time.month, time.day); }
std::string isoDate(const CalDate& date) { return isoDate(date.year, date.month, date.day); }

// True when the time from outside is a real date (and time of day): libical
// passes months and days through as written (20, 76; 30 February).
bool isRealTime(const icaltimetype& time) {
    if (time.year < 1 || time.year > 9999 || time.month < 1 || time.month > 12 || time.day < 1 ||
        time.day > gregorianMonthLength(static_cast<uint16_t>(time.month), static_cast<uint16_t>(time.year)))
        return false;
    return time.is_date ||
           (time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
            time.second <= 60);
}

// Day numbers of the Gregorian calendar in any year 1 to 9999, kivo's count
// within its years.
constexpr int64_t EpochDayNumber = 719528;  // 1 January 1970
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

// A date of the wall clock as kivo holds it; none (day number 0) outside its
// years.
CalDate dateOfWall(const WallClock& wall) {
    if (wall.year < FirstValidYear || wall.year > LastValidYear) return {};
    return dateOf(static_cast<uint16_t>(wall.month), static_cast<uint16_t>(wall.day),
                  static_cast<uint16_t>(wall.year));
}
CalDate dateOfDayCount(int64_t count) { return dateOfWall(wallOfDayCount(count)); }

// The date of an iCalendar time as written, in its own zone.
CalDate dateOfTime(const icaltimetype& time) {
    if (!isRealTime(time)) return {};
    return dateOfWall({time.year, time.month, time.day, 0, 0});
}

// An iCalendar time where the user is: one in UTC or in a zone through the
// user's clock; a floating time and a date as written. False when the zone
// is named but unknown, or the clock cannot say.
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

// The values of one BY part, up to its end mark.
std::vector<short> partValues(const short* values, size_t size) {
    std::vector<short> result;
    for (size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) result.push_back(values[i]);
    return result;
}

// The lookahead an alarm says, in days, given the event's length in seconds:
// one that goes off whole days (also in hours or minutes) before the start,
// or at it, also counted from the end (RELATED=END). NoLookahead when it says
// none kivo can hold.
uint16_t lookaheadOfAlarm(icalcomponent* alarm, int64_t eventSeconds) {
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!trigger) return NoLookahead;
    const icaltriggertype value = icalproperty_get_trigger(trigger);
    if (!icaltime_is_null_time(value.time)) return NoLookahead;  // at a given moment
    int64_t seconds = icaldurationtype_as_int(value.duration);
    icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
    if (related && icalparameter_get_related(related) == ICAL_RELATED_END) seconds += eventSeconds;
    constexpr int64_t Day = 86400;
    if (seconds > 0 || seconds % Day != 0 || -seconds / Day >= NoLookahead) return NoLookahead;
    return static_cast<uint16_t>(-seconds / Day);
}

// A lookahead from the event's alarms: the first one that says one. notWhole
// says why the alarms are not the lookahead alone (several, one of another
// kind, one at some hours), so that the reminder's export would lose them.
uint16_t lookaheadOf(icalcomponent* event, int64_t eventSeconds, std::string& notWhole) {
    uint16_t found = NoLookahead;
    int count = 0;
    for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
        ++count;
        const uint16_t days = lookaheadOfAlarm(alarm, eventSeconds);
        icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
        const icalproperty_action kind = action ? icalproperty_get_action(action) : ICAL_ACTION_NONE;
        if (days == NoLookahead || (kind != ICAL_ACTION_DISPLAY && kind != ICAL_ACTION_AUDIO))
            notWhole = "it has an alarm other than whole days before it, which a reminder's lookahead cannot say";
        if (found == NoLookahead) found = days;
    }
    if (count > 1) notWhole = "it has several alarms, and a reminder has one lookahead";
    return found;
}

// What the first date from today of a rule depends on, as bytes: every part
// of the rule and the start with its zone. Events share few rules (a weekly
// reminder exported starts on the first such weekday of 1981), and each walk
// of libical's iterator costs some microseconds. A zone is named by its TZID
// within its calendar (zoneScope): the events are parsed one at a time, so a
// zone's place in memory says nothing of which zone it is.
std::string ruleKey(const icalrecurrencetype& rule, const icaltimetype& start, const std::string& zoneScope) {
    std::string key;
    auto put = [&key](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    auto putTime = [&](const icaltimetype& time) {
        for (const int part : {time.year, time.month, time.day, time.hour, time.minute, time.second, time.is_date,
                               time.is_daylight})
            put(part);
        const char* tzid = time.zone ? icaltimezone_get_tzid(const_cast<icaltimezone*>(time.zone)) : nullptr;
        if (time.zone) key += zoneScope + '\0' + (tzid ? tzid : "") + '\0';
        key += '\1';
    };
    auto putPart = [&put](const short* values, size_t size) {
        for (size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) put(values[i]);
        put(static_cast<short>(ICAL_RECURRENCE_ARRAY_MAX));
    };
    put(rule.freq);
    putTime(rule.until);
    put(rule.count);
    put(rule.interval);
    put(rule.week_start);
    putPart(rule.by_second, ICAL_BY_SECOND_SIZE);
    putPart(rule.by_minute, ICAL_BY_MINUTE_SIZE);
    putPart(rule.by_hour, ICAL_BY_HOUR_SIZE);
    putPart(rule.by_day, ICAL_BY_DAY_SIZE);
    putPart(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    putPart(rule.by_year_day, ICAL_BY_YEARDAY_SIZE);
    putPart(rule.by_week_no, ICAL_BY_WEEKNO_SIZE);
    putPart(rule.by_month, ICAL_BY_MONTH_SIZE);
    putPart(rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
    key += rule.rscale ? rule.rscale : "";
    key += '\0';
    put(rule.skip);
    putTime(start);
    return key;
}

// The first date from today of a rule, in its start's own zone: none (day
// number 0) when the rule has none left, beyond set when its next one lies
// after kivo's years.
struct FirstDate {
    CalDate date;
    bool beyond = false;
};

FirstDate firstOccurrenceFrom(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today) {
    FirstDate found;
    icalrecur_iterator* walk = icalrecur_iterator_new(rule, start);
    if (!walk) return found;
    // An open rule starts in 1981: begin the walk at today rather than step
    // through every occurrence before it. A rule the iterator cannot start
    // later (one with COUNT) is walked from its start.
    if (rule.count == 0 && dateOfTime(start).dayNumber < today.dayNumber) {
        icaltimetype from = start;
        from.year = today.year;
        from.month = today.month;
        from.day = today.day;
        icalrecur_iterator_set_start(walk, from);
    }
    for (int step = 0; step < 200000; ++step) {
        const icaltimetype next = icalrecur_iterator_next(walk);
        if (icaltime_is_null_time(next)) break;
        if (next.year > LastValidYear) {
            found.beyond = true;
            break;
        }
        const CalDate date = dateOfTime(next);
        if (date.dayNumber >= today.dayNumber) {
            found.date = date;
            break;
        }
    }
    icalrecur_iterator_free(walk);
    return found;
}

// The first dates from today found so far, by ruleKey, and the calendar
// whose events are being read (its input and its number there).
struct FirstDates {
    std::unordered_map<std::string, FirstDate> known;
    std::string zoneScope;
};

FirstDate firstOccurrenceFrom(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today,
                              FirstDates& found) {
    std::string key = ruleKey(rule, start, found.zoneScope);
    key.append(reinterpret_cast<const char*>(&today.dayNumber), sizeof today.dayNumber);
    const auto known = found.known.find(key);
    if (known != found.known.end()) return known->second;
    const FirstDate date = firstOccurrenceFrom(rule, start, today);
    found.known.emplace(std::move(key), date);
    return date;
}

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
              const LocalClock& clock) {
    Shift shift;
    icalrecur_iterator* walk = icalrecur_iterator_new(rule, start);
    if (!walk) return shift;
    const int64_t from = static_cast<int64_t>(today.dayNumber) - 1;
    if (rule.count == 0 && dayCount(start.year, start.month, start.day) < from) {
        const WallClock day = wallOfDayCount(from);
        icaltimetype begin = start;
        begin.year = day.year;
        begin.month = day.month;
        begin.day = day.day;
        icalrecur_iterator_set_start(walk, begin);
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
        const int days = static_cast<int>(dayCount(wall.year, wall.month, wall.day) - written);
        const int minute = wall.hour * 60 + wall.minute;
        if (shift.minuteOfDay < 0) {
            shift.days = days;
            shift.minuteOfDay = minute;
        } else if (days != shift.days) {
            shift.steadyDays = shift.steady = false;
            break;
        } else if (minute != shift.minuteOfDay) {
            shift.steady = false;
        }
    }
    icalrecur_iterator_free(walk);
    return shift;
}

// The date as given of a rule kivo can say, with the reason when it cannot.
// start is the rule's start as written, a real date. spec's year (and month)
// bound the rule when UNTIL ends a year (or a month the rule starts in).
std::string specOfRule(const icalrecurrencetype& rule, const icaltimetype& start, CalDate& spec) {
    if (rule.interval > 1) return "it repeats at an interval above 1 (INTERVAL), which kivo cannot say";
    if (rule.count > 0) return "its rule ends after a count (COUNT), which kivo cannot bound";
    const std::vector<short> days = partValues(rule.by_day, ICAL_BY_DAY_SIZE);
    const std::vector<short> monthDays = partValues(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    const std::vector<short> months = partValues(rule.by_month, ICAL_BY_MONTH_SIZE);
    if (!partValues(rule.by_set_pos, ICAL_BY_SETPOS_SIZE).empty() ||
        !partValues(rule.by_year_day, ICAL_BY_YEARDAY_SIZE).empty() ||
        !partValues(rule.by_week_no, ICAL_BY_WEEKNO_SIZE).empty() ||
        partValues(rule.by_hour, ICAL_BY_HOUR_SIZE).size() > 1 ||
        partValues(rule.by_minute, ICAL_BY_MINUTE_SIZE).size() > 1 ||
        partValues(rule.by_second, ICAL_BY_SECOND_SIZE).size() > 1)
        return "its rule has parts kivo cannot say (BYSETPOS, BYYEARDAY, BYWEEKNO or several times a day)";
    if (days.size() > 1) return "it repeats on several weekdays, which kivo cannot say in one reminder";
    if (monthDays.size() > 1) return "it repeats on several days of the month, which kivo cannot say in one reminder";
    if (months.size() > 1) return "it repeats in several months, which kivo cannot say in one reminder";
    if (!months.empty() && (months[0] < 1 || months[0] > 12)) return "its rule cannot be read";
    if (!days.empty() && icalrecurrencetype_day_position(days[0]) != 0)
        return "it repeats on an nth weekday of the month, which kivo cannot say";
    const auto weekday = static_cast<uint8_t>(days.empty() ? 0 : icalrecurrencetype_day_day_of_week(days[0]));
    const short monthDay = monthDays.empty() ? 0 : monthDays[0];
    const auto month = static_cast<uint16_t>(months.empty() ? 0 : months[0]);
    spec = CalDate{};
    switch (rule.freq) {
        case ICAL_DAILY_RECURRENCE:
            if (weekday || monthDay) return "its daily rule is limited to some days, which kivo cannot say";
            spec.month = month;  // 0: every day; else every day of that month
            break;
        case ICAL_WEEKLY_RECURRENCE:
            if (monthDay || month) return "its weekly rule is limited to some days or months, which kivo cannot say";
            spec.weekday = weekday ? weekday : static_cast<uint8_t>(icaltime_day_of_week(start));
            break;
        case ICAL_MONTHLY_RECURRENCE: {
            if (month) return "its monthly rule is limited to some months, which kivo cannot say";
            if (weekday && !monthDay) return "it repeats on a weekday of every month, which kivo cannot say";
            const int day = monthDay ? monthDay : start.day;
            // kivo pulls a day past a month's end back to its last day;
            // such a rule skips the short months instead.
            if (day == -1 && !weekday)
                spec.day = 31;
            else if (day >= 1 && day <= 28)
                spec.day = static_cast<uint16_t>(day);
            else
                return "it repeats on a day some months lack, which kivo would move to the month's last day";
            spec.weekday = weekday;
            break;
        }
        case ICAL_YEARLY_RECURRENCE: {
            const int theMonth = month ? month : start.month;
            if (weekday && !monthDay) {  // every such weekday of that month
                if (!month) return "it repeats on a weekday of every year, which kivo cannot say";
                spec.month = month;
                spec.weekday = weekday;
                break;
            }
            const int day = monthDay ? monthDay : start.day;
            const int longest = theMonth == 2 ? 29 : monthLengths[theMonth];
            if (day == -1 && !weekday)
                spec.day = static_cast<uint16_t>(longest);
            else if (day >= 1 && day <= monthLengths[theMonth])
                spec.day = static_cast<uint16_t>(day);
            else
                return "it repeats on a day some years lack, which kivo would move to the month's last day";
            spec.month = static_cast<uint16_t>(theMonth);
            spec.weekday = weekday;
            break;
        }
        default:
            return "it repeats more often than daily, which kivo cannot say";
    }
    if (icaltime_is_null_time(rule.until)) return "";
    const icaltimetype& until = rule.until;
    if (!isRealTime(until)) return "its rule cannot be read";
    const int untilValue = until.year * 10000 + until.month * 100 + until.day;
    const bool monthsEnd =
        until.day == gregorianMonthLength(static_cast<uint16_t>(until.month), static_cast<uint16_t>(until.year));
    const bool daysOfAMonth = rule.freq == ICAL_DAILY_RECURRENCE || rule.freq == ICAL_WEEKLY_RECURRENCE;
    if (untilValue >= LastValidYear * 10000 + 1231) return "";  // kivo's own end: the last valid year
    if (monthsEnd && daysOfAMonth && !spec.month && start.year == until.year && start.month == until.month &&
        until.year >= FirstValidYear) {
        // Every day, or every such weekday, of one month: M/*/YY, Wkd M/*/YY.
        spec.month = static_cast<uint16_t>(until.month);
        spec.year = static_cast<uint16_t>(until.year);
        return "";
    }
    if (until.month == 12 && until.day == 31 && until.year >= FirstValidYear &&
        (rule.freq == ICAL_WEEKLY_RECURRENCE || rule.freq == ICAL_MONTHLY_RECURRENCE)) {
        spec.year = static_cast<uint16_t>(until.year);
        return "";
    }
    return "its rule ends on " + isoDate(until) + " (UNTIL), which kivo cannot bound";
}

// Why an event's text cannot stand in a line, or empty.
std::string textProblem(const std::string& text) {
    if (text.empty()) return "it has no text (SUMMARY)";
    if (text.find_first_of("\r\n") != std::string::npos) return "its text holds a line break, which ends a line of kivo's";
    return "";
}

// Why a line read back differs from the reminder meant. A text that would
// read as a switch or a weekday stands after "--" in the line, so only a
// leading blank is the text's own fault.
std::string readBackProblem(const std::string& text) {
    if (!text.empty() && (text[0] == ' ' || text[0] == '\t'))
        return "its text begins with a blank, which kivo would not keep";
    return "kivo would read its line back as another reminder";
}

// What a component holds that decides what it becomes, found in one walk
// over its properties: of each kind the first, as libical's getters of a
// component find it.
struct EventFacts {
    icalcomponent* event = nullptr;
    icalcomponent_kind kind = ICAL_VEVENT_COMPONENT;
    icalproperty* summary = nullptr;
    icalproperty* uid = nullptr;
    icalproperty* start = nullptr;
    icalproperty* end = nullptr;
    icalproperty* duration = nullptr;
    icalproperty* due = nullptr;
    icalproperty* status = nullptr;
    icalproperty* rule = nullptr;
    icalproperty* changesOne = nullptr;  // RECURRENCE-ID
    icalproperty* kivoDate = nullptr;    // X-KIVO-DATE: an event kivo-ics exported
    bool severalRules = false;
    bool exceptions = false;  // an EXDATE or RDATE from yesterday on, or an EXRULE
    bool exceptionUnreadable = false;
    std::string unreadable;  // the property libical could not read (its X-LIC-ERROR), "" for none
    std::string substance;   // why a reminder would not keep all of it, "" when it would
    int sequence = 0;
    icaltimetype stamp = icaltime_null_time();
};

// The property an X-LIC-ERROR names ("... in RRULE property. ..."), "" when
// it names none.
std::string namedProperty(const char* error) {
    const std::string text = error ? error : "";
    const size_t in = text.find(" in ");
    const size_t end = in == std::string::npos ? in : text.find(" property", in + 4);
    return end == std::string::npos ? "" : text.substr(in + 4, end - in - 4);
}

// The first X-LIC-ERROR of a component or of one inside it (an alarm).
const char* firstError(icalcomponent* component) {
    if (icalproperty* error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY))
        return icalproperty_get_xlicerror(error);
    for (icalcomponent* inner = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); inner;
         inner = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        if (const char* error = firstError(inner)) return error;
    return nullptr;
}

// Why the reminder would not keep a property of substance, or "".
std::string substanceOf(icalproperty* property) {
    const icalproperty_kind kind = icalproperty_isa(property);
    if (kind == ICAL_ORGANIZER_PROPERTY || kind == ICAL_ATTENDEE_PROPERTY)
        return "it is an invitation (ORGANIZER, ATTENDEE), which a reminder cannot answer";
    switch (kind) {
        case ICAL_LOCATION_PROPERTY:
        case ICAL_DESCRIPTION_PROPERTY:
        case ICAL_URL_PROPERTY:
        case ICAL_ATTACH_PROPERTY:
        case ICAL_CATEGORIES_PROPERTY:
        case ICAL_COMMENT_PROPERTY:
        case ICAL_CONTACT_PROPERTY:
        case ICAL_RESOURCES_PROPERTY:
        case ICAL_GEO_PROPERTY:
        case ICAL_RELATEDTO_PROPERTY: {
            const char* value = icalproperty_get_value_as_string(property);
            if (!value || !*value) return "";
            return std::string("it has a ") + icalproperty_kind_to_string(kind) + ", which a reminder does not keep";
        }
        default:
            return "";
    }
}

// True when an exception (EXDATE, RDATE) lies before yesterday as written,
// and so before today in every zone.
bool exceptionIsPast(icalproperty* property, const CalDate& today) {
    icaltimetype time = icaltime_null_time();
    if (icalproperty_isa(property) == ICAL_EXDATE_PROPERTY) {
        time = icalproperty_get_exdate(property);
    } else {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
        time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
    }
    return isRealTime(time) && dayCount(time.year, time.month, time.day) + 1 < today.dayNumber;
}

EventFacts factsOf(icalcomponent* event, const CalDate& today) {
    EventFacts facts;
    facts.event = event;
    facts.kind = icalcomponent_isa(event);
    auto first = [](icalproperty*& slot, icalproperty* property) {
        if (!slot) slot = property;
    };
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        switch (icalproperty_isa(property)) {
            case ICAL_SUMMARY_PROPERTY: first(facts.summary, property); break;
            case ICAL_UID_PROPERTY: first(facts.uid, property); break;
            case ICAL_DTSTART_PROPERTY: first(facts.start, property); break;
            case ICAL_DTEND_PROPERTY: first(facts.end, property); break;
            case ICAL_DURATION_PROPERTY: first(facts.duration, property); break;
            case ICAL_DUE_PROPERTY: first(facts.due, property); break;
            case ICAL_STATUS_PROPERTY: first(facts.status, property); break;
            case ICAL_SEQUENCE_PROPERTY: facts.sequence = icalproperty_get_sequence(property); break;
            case ICAL_DTSTAMP_PROPERTY: {
                // Compared only when it is a real time: libical's comparison
                // indexes its month table by the month.
                const icaltimetype stamp = icalproperty_get_dtstamp(property);
                if (isRealTime(stamp)) facts.stamp = stamp;
                break;
            }
            case ICAL_RRULE_PROPERTY:
                if (facts.rule) facts.severalRules = true;
                first(facts.rule, property);
                break;
            case ICAL_RECURRENCEID_PROPERTY: first(facts.changesOne, property); break;
            case ICAL_EXDATE_PROPERTY:
            case ICAL_RDATE_PROPERTY:
                // One that lies before today changes no date kivo gives from today on.
                if (!exceptionIsPast(property, today)) facts.exceptions = true;
                break;
            case ICAL_EXRULE_PROPERTY: facts.exceptions = true; break;
            case ICAL_X_PROPERTY:
                if (!facts.kivoDate && std::strcmp(icalproperty_get_x_name(property), KivoDateProperty) == 0)
                    facts.kivoDate = property;
                break;
            default:
                if (facts.substance.empty()) facts.substance = substanceOf(property);
                break;
        }
    }
    if (const char* error = firstError(event)) {
        facts.unreadable = namedProperty(error);
        if (facts.unreadable.empty()) facts.unreadable = "RRULE";
    }
    return facts;
}

// The time of a date-time property, its zone found among the calendar's (or
// libical's own); zoneNamed says whether it names one (TZID).
icaltimetype timeOf(icalproperty* property, icalcomponent* event, bool& zoneNamed) {
    zoneNamed = property && icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    return property ? icalproperty_get_datetime_with_component(property, event) : icaltime_null_time();
}

std::string clockText(int minuteOfDay) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", minuteOfDay / 60 % 24, minuteOfDay % 60);
    return text;
}

// What a component other than an event is, for the line that names it.
std::string notAnEvent(icalcomponent_kind kind) {
    if (kind == ICAL_VTODO_COMPONENT) return "it is a task (VTODO), not an event";
    return "it is a journal entry (VJOURNAL), not an event";
}

constexpr const char* RuleUnreadable = "its rule cannot be read";

// How long the event lasts, into seconds: whole days for an event of dates,
// seconds for a timed one (0 without an end). Empty, or why no reminder of
// one day can stand for it.
std::string lengthOf(const EventFacts& facts, const icaltimetype& start, int64_t& seconds) {
    seconds = start.is_date ? 86400 : 0;
    if (facts.end) {
        bool named = false;
        const icaltimetype end = timeOf(facts.end, facts.event, named);
        if (!isRealTime(end)) return "its end (" + isoDate(end) + ") is not a date";
        seconds = start.is_date
                      ? (dayCount(end.year, end.month, end.day) - dayCount(start.year, start.month, start.day)) * 86400
                      : icaltime_as_timet_with_zone(end, end.zone) - icaltime_as_timet_with_zone(start, start.zone);
    } else if (facts.duration) {
        seconds = icaldurationtype_as_int(icalproperty_get_duration(facts.duration));
    }
    if (seconds < 0) return "it ends before it starts";
    if (start.is_date && seconds > 86400) {
        const int64_t first = dayCount(start.year, start.month, start.day);
        const WallClock last = wallOfDayCount(first + (seconds - 1) / 86400);
        return "it lasts " + std::to_string((seconds + 86399) / 86400) + " days, to " +
               isoDate(last.year, last.month, last.day) + ", and a reminder is one day";
    }
    if (!start.is_date && seconds >= 86400)
        return "it lasts a day or more from a time of day, and a reminder is one day";
    if (start.is_date) seconds = 86400;  // DTEND on the start day itself
    return "";
}

// A timed event's text: its time here first, "14:30-15:30 " (24-hour), or
// "14:30 " for one without a length; zone, when given, after the times.
std::string timedText(int minuteOfDay, int64_t seconds, const std::string& zone, const std::string& text) {
    const int minutes = static_cast<int>(seconds / 60);
    std::string times = clockText(minuteOfDay);
    if (minutes > 0) times += "-" + clockText(minuteOfDay + minutes);
    return times + (zone.empty() ? "" : " " + zone) + " " + text;
}

// The end here of a timed event that starts at wall (the user's wall clock of
// start), in minutes after that day's midnight: up to 1440, the midnight
// after; -1 when it ends on a later day, or cannot be placed.
int endMinuteOf(const icaltimetype& start, const WallClock& wall, int64_t seconds, const LocalClock& clock) {
    WallClock end;
    if (!start.zone && !icaltime_is_utc(start)) {
        icaltimetype moved = start;  // floating: its wall clock moves on as written
        icaltime_adjust(&moved, 0, 0, 0, static_cast<int>(seconds));
        end = {moved.year, moved.month, moved.day, moved.hour, moved.minute};
    } else {
        const int64_t from = icaltime_as_timet_with_zone(start, icaltime_is_utc(start) ? nullptr : start.zone);
        const icaltimetype at = icaltime_from_timet_with_zone(static_cast<time_t>(from + seconds), 0,
                                                              icaltimezone_get_utc_timezone());
        if (!wallClockOf(at, true, clock, end)) return -1;
    }
    const int64_t days = dayCount(end.year, end.month, end.day) - dayCount(wall.year, wall.month, wall.day);
    const int minute = end.hour * 60 + end.minute;
    if (days == 0) return minute;
    return days == 1 && minute == 0 ? 1440 : -1;
}

// With TIMES, a timed event's text as kivo's time of day says it, its time
// here first: "14:30-15:30 Haircut", and "23:30 Late" for one that ends at
// midnight an hour or less after it starts, as the export's default length
// ends it. Into notWhole why the reminder's export would not give the event
// back, or "". Empty, or why no timed reminder can stand for it.
std::string timedReminderText(int minuteOfDay, int length, std::string& text, std::string& notWhole) {
    const int end = minuteOfDay + length;
    if (length <= 0) {
        notWhole = "it has no end, and kivo's export gives it " + std::to_string(DefaultMinutes) + " minutes";
        text = clockText(minuteOfDay) + " " + text;
    } else if (end > 1440) {
        return "it starts on one day and ends on another here, and a timed reminder is one day";
    } else if (end == 1440 && minuteOfDay + DefaultMinutes >= 1440) {
        text = clockText(minuteOfDay) + " " + text;
    } else if (end == 1440) {
        notWhole = "it ends at midnight, and a reminder's time ends by 23:59";
        text = clockText(minuteOfDay) + "-23:59 " + text;
    } else {
        text = clockText(minuteOfDay) + "-" + clockText(end) + " " + text;
    }
    return "";
}

// The rule's reminder into the candidate: its date as given and its first
// date here from today on. start is the rule's start as written, a real
// time; wall its wall clock here. Empty, or the reason there is none.
std::string ruleReminder(const EventFacts& facts, const icaltimetype& start, const WallClock& wall,
                         int64_t seconds, const CalDate& today, const LocalClock& clock, FirstDates& firstDates,
                         int endMinute, bool times, Candidate& candidate) {
    if (facts.severalRules) return "it has several rules (RRULE), which kivo cannot say in one reminder";
    Reminder& record = candidate.record;
    const icalrecurrencetype rule = icalproperty_get_rrule(facts.rule);
    const std::string ruleFault = specOfRule(rule, start, record.spec);
    if (!ruleFault.empty()) return ruleFault;
    // A zoned time may fall on another day here, and at another hour.
    Shift shift;
    if (!start.is_date && (start.zone || icaltime_is_utc(start))) {
        shift = shiftOf(rule, start, today, clock);
        if (!shift.steadyDays) return "its date here changes with daylight saving time, which kivo cannot say";
        if (shift.days != 0) {
            if (record.spec.month || record.spec.day || record.spec.year)
                return std::string("its dates here are a day ") + (shift.days < 0 ? "earlier" : "later") +
                       " than its rule's, which kivo cannot say in this rule";
            if (record.spec.weekday)
                record.spec.weekday = static_cast<uint8_t>((record.spec.weekday - 1 + shift.days + 7) % 7 + 1);
        }
    }
    if (!start.is_date && times) {
        if (!shift.steady) return "its time of day here changes with daylight saving time, which kivo cannot say";
        const int minute = shift.minuteOfDay >= 0 ? shift.minuteOfDay : wall.hour * 60 + wall.minute;
        const int length = seconds > 0 ? endMinute - (wall.hour * 60 + wall.minute) : 0;
        const std::string fault = timedReminderText(minute, length, record.text, candidate.notWhole);
        if (!fault.empty()) return fault;
    } else if (!start.is_date) {
        const std::string text = record.text;
        if (!shift.steady) {
            // Its time of day here moves with daylight saving time: the time
            // as written, with its zone.
            const char* tzid = icalproperty_get_parameter_as_string(facts.start, "TZID");
            record.text = timedText(start.hour * 60 + start.minute, seconds, tzid ? tzid : "UTC", text);
        } else {
            const int minute = shift.minuteOfDay >= 0 ? shift.minuteOfDay : wall.hour * 60 + wall.minute;
            record.text = timedText(minute, seconds, "", text);
        }
    }
    const CalDate from = dateOfDayCount(static_cast<int64_t>(today.dayNumber) - shift.days);
    const FirstDate first = firstOccurrenceFrom(rule, start, from.dayNumber ? from : today, firstDates);
    candidate.firstDate = dateOfDayCount(static_cast<int64_t>(first.date.dayNumber) + shift.days);
    if (first.beyond || (first.date.dayNumber != 0 && candidate.firstDate.dayNumber == 0))
        return "its next date lies after 2080, beyond the years kivo knows";
    if (first.date.dayNumber == 0) return "it has passed";
    record.next = candidate.firstDate;
    return "";
}

// A date property's value as a whole date; false for a time of day or a
// date that is none.
bool wholeDate(const icaltimetype& time, CalDate& date) {
    if (!time.is_date || !isRealTime(time)) return false;
    date = CalDate{static_cast<uint16_t>(time.month), static_cast<uint16_t>(time.day),
                   static_cast<uint16_t>(time.year), 0, 0};
    return true;
}

// The zone a time is written in, as EventDates names it: its TZID, "UTC" for
// a time in UTC, "" for a floating one.
std::string zoneNameOf(icalproperty* property, const icaltimetype& time) {
    const char* tzid = icalproperty_get_parameter_as_string(property, "TZID");
    if (tzid) return tzid;
    return icaltime_is_utc(time) ? "UTC" : "";
}

// An occurrence's date as EventDates holds it: a whole date for an all-day
// event; for a timed one a time at its start's minute of day, in its zone.
bool occurrenceDate(icalproperty* property, const icaltimetype& time, const EventDates& dates, CalDate& date) {
    if (dates.startMinute < 0) return wholeDate(time, date);
    if (time.is_date || !isRealTime(time) || time.second != 0 || time.hour * 60 + time.minute != dates.startMinute ||
        zoneNameOf(property, time) != dates.zone)
        return false;
    date = CalDate{static_cast<uint16_t>(time.month), static_cast<uint16_t>(time.day),
                   static_cast<uint16_t>(time.year), 0, 0};
    return true;
}

// A timed event's start, end and zone into dates, as the export writes them:
// DTSTART and DTEND in one zone, whole minutes; a series' end its start and
// its length in real time, a single event's end its wall clock. False when
// the event is not written so.
bool timesOf(const EventFacts& facts, const icaltimetype& start, EventDates& dates) {
    if (!facts.end || start.second != 0) return false;
    const icaltimetype end = icalproperty_get_dtend(facts.end);
    dates.zone = zoneNameOf(facts.start, start);
    if (end.is_date || !isRealTime(end) || end.second != 0 || zoneNameOf(facts.end, end) != dates.zone) return false;
    dates.start = CalDate{static_cast<uint16_t>(start.month), static_cast<uint16_t>(start.day),
                          static_cast<uint16_t>(start.year), 0, 0};
    dates.startMinute = start.hour * 60 + start.minute;
    const bool series = facts.rule || icalcomponent_get_first_property(facts.event, ICAL_RDATE_PROPERTY);
    if (series) {
        bool named = false;
        const icaltimetype zonedStart = timeOf(facts.start, facts.event, named);
        const icaltimetype zonedEnd = timeOf(facts.end, facts.event, named);
        if (!dates.zone.empty() && !zonedStart.zone) return false;  // a zone libical does not know
        const int64_t seconds = icaltime_as_timet_with_zone(zonedEnd, zonedEnd.zone) -
                                icaltime_as_timet_with_zone(zonedStart, zonedStart.zone);
        dates.endMinute = static_cast<int32_t>(dates.startMinute + seconds / 60);
    } else {
        const int64_t days = dayCount(end.year, end.month, end.day) - dayCount(start.year, start.month, start.day);
        dates.endMinute = static_cast<int32_t>(days * 1440 + end.hour * 60 + end.minute);
    }
    return true;
}

// The dates of an event as EventDates: whole dates, or a timed event's times;
// false when they are neither.
bool datesOf(const EventFacts& facts, EventDates& dates) {
    if (!facts.start) return false;
    const icaltimetype start = icalproperty_get_dtstart(facts.start);
    if (!wholeDate(start, dates.start) && (start.is_date || !isRealTime(start) || !timesOf(facts, start, dates)))
        return false;
    if (facts.rule) {
        icalrecurrencetype value = icalproperty_get_rrule(facts.rule);
        char* rule = icalrecurrencetype_as_string_r(&value);
        dates.rule = rule ? rule : "";
        icalmemory_free_buffer(rule);
    }
    for (icalproperty* property = icalcomponent_get_first_property(facts.event, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(facts.event, ICAL_ANY_PROPERTY)) {
        CalDate date;
        const icalproperty_kind kind = icalproperty_isa(property);
        if (kind == ICAL_RDATE_PROPERTY) {
            if (!occurrenceDate(property, icalproperty_get_rdate(property).time, dates, date)) return false;
            dates.moreDates.push_back(date);
        } else if (kind == ICAL_EXDATE_PROPERTY) {
            if (!occurrenceDate(property, icalproperty_get_exdate(property), dates, date)) return false;
            dates.exceptDates.push_back(date);
        }
    }
    return true;
}

// The exact line of an event kivo-ics exported, while its dates, times and
// text are still what that line exports to with these times (TIMES and the
// zone); empty when another program changed them.
std::string ownEventLine(const EventFacts& facts, const std::string& text, const CalDate& today,
                         const AlarmSetting& times) {
    EventDates dates;
    if (!facts.kivoDate || facts.severalRules || !datesOf(facts, dates)) return "";
    const char* value = icalproperty_get_x(facts.kivoDate);
    return lineOfOwnEvent(value ? value : "", dates, text, today, times).value_or("");
}

constexpr const char* ExceptionsReason =
    "it has an exception list (EXDATE, RDATE or changed occurrences), which kivo cannot say";

// With TIMES the export makes a timed event of a reminder whose text opens
// with a time and says more, and an all-day one of any other: the reminder
// of an event of the other shape is not kept whole.
void checkTimedShape(Candidate& candidate, bool timedEvent) {
    const std::string& text = candidate.record.text;
    const std::optional<TimeOfDay> time = timeOfDay(text);
    const bool timedReminder = time && time->length < text.size();
    if (timedReminder == timedEvent || !candidate.notWhole.empty()) return;
    candidate.notWhole = timedEvent ? "its SUMMARY is empty, and the export of a time with no text is all-day"
                                    : "its SUMMARY opens with a time of day, which the export makes its time";
}

// The event as a candidate reminder, or with the reason it is none. A timed
// event's reminder carries its time at the start of the text.
Candidate candidateOf(const EventFacts& facts, const CalDate& today, const LocalClock& clock,
                      const AlarmSetting& timeSetting, const std::unordered_set<std::string>& changedUids,
                      FirstDates& firstDates) {
    const bool times = timeSetting.times;
    Candidate candidate;
    const char* rawSummary = facts.summary ? icalproperty_get_summary(facts.summary) : nullptr;
    const char* charset = facts.summary ? icalproperty_get_parameter_as_string(facts.summary, "CHARSET") : nullptr;
    std::string text;
    const std::string textFault = importedText(rawSummary ? rawSummary : "", charset ? charset : "", text);
    // The SUMMARY in messages, made printable as the export makes a text.
    candidate.summary = summaryText(textFault.empty() ? text : std::string(rawSummary ? rawSummary : ""));
    const char* uid = facts.uid ? icalproperty_get_uid(facts.uid) : nullptr;
    candidate.uid = uid ? uid : "";
    bool zoneNamed = false;
    const icaltimetype start = timeOf(facts.start ? facts.start : facts.due, facts.event, zoneNamed);
    candidate.date = icaltime_is_null_time(start) ? "no date" : isoDate(start);
    candidate.cancelled = facts.status && icalproperty_get_status(facts.status) == ICAL_STATUS_CANCELLED;
    Reminder& record = candidate.record;
    record.text = text;
    auto refuse = [&candidate](const std::string& why) {
        candidate.reason = why;
        return std::move(candidate);
    };
    if (facts.kind != ICAL_VEVENT_COMPONENT) return refuse(notAnEvent(facts.kind));
    if (!facts.unreadable.empty()) {
        const std::string& name = facts.unreadable;
        const bool rule = name == "RRULE" || name == "EXRULE" || name == "RDATE" || name == "EXDATE";
        return refuse(rule ? std::string(RuleUnreadable) : "its " + name + " cannot be read");
    }
    if (icaltime_is_null_time(start)) return refuse("it has no start (DTSTART)");
    if (!isRealTime(start)) return refuse("its start (" + candidate.date + ") is not a date");
    if (facts.changesOne) return refuse("it changes one occurrence of another event (RECURRENCE-ID)");
    candidate.reachedExceptions = true;
    // An unchanged event of kivo-ics's own, exceptions and all, is its line;
    // one with a changed occurrence beside it is refused once all are known.
    if (textFault.empty()) candidate.ownLine = ownEventLine(facts, text, today, timeSetting);
    if (!candidate.ownLine.empty()) {
        candidate.notWhole = facts.substance;
        return candidate;
    }
    if (facts.exceptions || changedUids.count(candidate.uid)) return refuse(ExceptionsReason);
    if (!textFault.empty()) return refuse(textFault);
    const std::string lineFault = textProblem(text);
    if (!lineFault.empty()) return refuse(lineFault);
    WallClock wall;
    if (!wallClockOf(start, zoneNamed, clock, wall)) {
        const char* tzid = icalproperty_get_parameter_as_string(facts.start, "TZID");
        if (zoneNamed && !start.zone)
            return refuse("its time zone (TZID=" + std::string(tzid ? tzid : "") + ") is not known");
        return refuse("its time cannot be placed in the time zone here");
    }
    int64_t seconds = 0;
    const std::string lengthFault = lengthOf(facts, start, seconds);
    if (!lengthFault.empty()) return refuse(lengthFault);
    record.lookahead = lookaheadOf(facts.event, seconds, candidate.notWhole);
    if (!facts.substance.empty()) candidate.notWhole = facts.substance;
    // With TIMES a time of day comes in as the reminder's own; without, it
    // is text, which the export does not give back.
    int endMinute = -1;
    if (!start.is_date && times) {
        endMinute = seconds > 0 ? endMinuteOf(start, wall, seconds, clock) : wall.hour * 60 + wall.minute;
        if (endMinute < 0)
            return refuse("it starts on one day and ends on another here, and a timed reminder is one day");
    } else if (!start.is_date) {
        candidate.notWhole = "it has a time of day";
    }

    if (facts.rule) {
        const std::string ruleFault =
            ruleReminder(facts, start, wall, seconds, today, clock, firstDates, endMinute, times, candidate);
        if (!ruleFault.empty()) return refuse(ruleFault);
        if (times) checkTimedShape(candidate, !start.is_date);
        return candidate;
    }
    if (!start.is_date && times) {
        const int minute = wall.hour * 60 + wall.minute;
        const std::string fault =
            timedReminderText(minute, seconds > 0 ? endMinute - minute : 0, record.text, candidate.notWhole);
        if (!fault.empty()) return refuse(fault);
    } else if (!start.is_date) {
        record.text = timedText(wall.hour * 60 + wall.minute, seconds, "", text);
    }
    const CalDate startDate = dateOfWall(wall);
    if (startDate.dayNumber == 0) return refuse("its date lies outside the years kivo knows (1981 to 2080)");
    if (startDate.dayNumber < today.dayNumber) return refuse("it has passed");
    record.spec = CalDate{startDate.month, startDate.day, startDate.year, 0, 0};
    record.next = startDate;
    candidate.firstDate = startDate;
    if (times) checkTimedShape(candidate, !start.is_date);
    return candidate;
}

// True when a changed occurrence lies wholly before today (its original date
// and its new one, before yesterday as written): it changes no date kivo
// gives from today on.
bool isPastChange(const EventFacts& facts, const CalDate& today) {
    bool named = false;
    const icaltimetype original = timeOf(facts.changesOne, facts.event, named);
    const icaltimetype start = timeOf(facts.start, facts.event, named);
    auto past = [&today](const icaltimetype& time) {
        return isRealTime(time) && dayCount(time.year, time.month, time.day) + 1 < today.dayNumber;
    };
    return past(original) && (icaltime_is_null_time(start) || past(start));
}

// Orders the versions of one event: the higher SEQUENCE, then the later DTSTAMP.
bool isLaterVersion(const EventFacts& a, const EventFacts& b) {
    if (a.sequence != b.sequence) return a.sequence > b.sequence;
    return icaltime_compare(a.stamp, b.stamp) > 0;
}

// What decides which version of an event is the event, kept once the event
// is freed: its SEQUENCE and its DTSTAMP (in UTC, where libical compares it).
EventFacts versionOf(const EventFacts& facts) {
    EventFacts version;
    version.sequence = facts.sequence;
    version.stamp = icaltime_is_null_time(facts.stamp)
                        ? facts.stamp
                        : icaltime_convert_to_zone(facts.stamp, icaltimezone_get_utc_timezone());
    return version;
}

// The events (and tasks) of an input's calendars, each a candidate made while
// libical holds it (they come one at a time, each freed after). Of the
// versions of one UID the latest is the event; a changed occurrence that lies
// before today is passed over; an event with a changed occurrence beside it
// is refused once all are known. The input's ours is set from its first
// calendar, whose events, in a vdir, are not gathered; versionOne: a calendar
// is vCalendar 1.0.
InputShape gatherEvents(const std::string& text, Input& input, size_t index, const CalDate& today,
                        const LocalClock& clock, const AlarmSetting& times, FirstDates& firstDates,
                        std::vector<Candidate>& into, bool& versionOne) {
    const size_t first = into.size();
    std::unordered_set<std::string> changedUids;  // events with a changed occurrence beside them
    struct Latest {
        size_t at;  // its candidate
        EventFacts version;
    };
    std::unordered_map<std::string, Latest> latest;  // UID -> its latest version among events
    const std::unordered_set<std::string> noneYet;
    bool firstCalendar = true;
    const InputShape shape = eachComponent(text, [&](icalcomponent* calendar, icalcomponent* event, size_t number) {
        if (firstCalendar) input.ours = isOurs(calendar);
        firstCalendar = false;
        if (isVersionOne(calendar)) versionOne = true;
        if (versionOne || (input.ours && !input.path.empty())) return;
        const icalcomponent_kind kind = icalcomponent_isa(event);
        if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT && kind != ICAL_VJOURNAL_COMPONENT) return;
        const EventFacts facts = factsOf(event, today);
        const char* uid = facts.uid ? icalproperty_get_uid(facts.uid) : nullptr;
        const bool changesOne = facts.changesOne && kind == ICAL_VEVENT_COMPONENT;
        if (changesOne) {
            if (isPastChange(facts, today)) return;
            if (uid) changedUids.insert(uid);
        }
        firstDates.zoneScope = std::to_string(index) + ":" + std::to_string(number);
        Candidate candidate = candidateOf(facts, today, clock, times, noneYet, firstDates);
        candidate.input = index;
        if (uid && kind == ICAL_VEVENT_COMPONENT && !changesOne) {
            const auto known = latest.find(uid);
            if (known != latest.end()) {
                if (isLaterVersion(facts, known->second.version)) {
                    into[known->second.at] = std::move(candidate);
                    known->second.version = versionOf(facts);
                }
                return;
            }
            latest.emplace(uid, Latest{into.size(), versionOf(facts)});
        }
        into.push_back(std::move(candidate));
    });
    if (versionOne || (input.ours && !input.path.empty())) into.resize(first);
    for (size_t at = first; at < into.size(); ++at)
        if (into[at].reachedExceptions && changedUids.count(into[at].uid)) {
            into[at].reason = ExceptionsReason;
            into[at].ownLine.clear();
        }
    return shape;
}

bool sameDate(const CalDate& a, const CalDate& b) {
    return a.month == b.month && a.day == b.day && a.year == b.year && a.weekday == b.weekday;
}

// The candidate's data-file line, once the core reads it back as the
// reminder meant: the same date as given, first date, text and lookahead,
// and nothing else. A rule that starts later than kivo's next date of the
// same reminder is forgotten through the day before its start (/~), as the
// export writes such a reminder. Empty on success (line and read set), else
// the reason.
std::string settleLine(Candidate& candidate, const CalDate& today, std::string& line, Reminder& read) {
    Reminder& meant = candidate.record;
    line = dataFileLine(meant, today);
    ParsedLine parsed = parseLine(line.c_str(), kivo::dataFileLine(1), today);
    const Reminder& got = parsed.record;
    const bool same = parsed.kind == LineKind::NewReminder && sameDate(got.spec, meant.spec) &&
                      got.text == meant.text && got.lookahead == meant.lookahead && got.displayYear == 0 &&
                      got.until.dayNumber == 0 && got.flags == 0;
    if (!same) return readBackProblem(meant.text);
    const uint32_t first = candidate.firstDate.dayNumber;
    if (got.next.dayNumber > first)
        return "its first date from today on (" + isoDate(candidate.firstDate) + ") is not the one kivo would give (" +
               isoDate(got.next) + ")";
    if (got.next.dayNumber < first) {
        // Silent through the day before its first date; from that date on,
        // kivo's next date must be the event's.
        meant.until = dateOfDayCount(static_cast<int64_t>(first) - 1);
        meant.next = got.next;
        line = dataFileLine(meant, today);
        ParsedLine forgotten = parseLine(line.c_str(), kivo::dataFileLine(1), today);
        ParsedLine onTheDay = parseLine(line.c_str(), kivo::dataFileLine(1), candidate.firstDate);
        if (forgotten.kind != LineKind::NewReminder || forgotten.record.until.dayNumber != meant.until.dayNumber ||
            onTheDay.kind != LineKind::NewReminder || onTheDay.record.next.dayNumber != first)
            return "its first date from today on (" + isoDate(candidate.firstDate) +
                   ") is not the one kivo would give (" + isoDate(got.next) + ")";
        parsed = std::move(forgotten);
    }
    read = std::move(parsed.record);
    read.link = nullptr;
    return "";
}

// The candidate's line and its reminder as read back, or the reason it has
// none: an unchanged event of kivo-ics's own gives back its exact line.
std::string lineOf(Candidate& candidate, const CalDate& today, std::string& line, Reminder& read) {
    if (!candidate.ownLine.empty()) {
        line = candidate.ownLine;
        std::string error;
        std::optional<Reminder> reminder = parseDataLine(line, today, error);
        if (!reminder) return "kivo would read its line back as another reminder";
        read = std::move(*reminder);
        return "";
    }
    if (!candidate.reason.empty()) return candidate.reason;
    return settleLine(candidate, today, line, read);
}

// The inputs read, their events gathered as candidates: false when one named
// on the command line cannot be read (the reason said); a vdir file that
// cannot be is named with its reason and left alone (leftAlone set), the
// others go on. An input that ends inside a component gives its whole ones.
bool readInputs(const std::string& standardInput, const ImportRequest& request, const CalDate& today,
                const LocalClock& clock, const AlarmSetting& times, std::vector<Input>& inputs,
                std::vector<Candidate>& candidates,
                std::string& err, bool& leftAlone) {
    std::vector<std::pair<std::string, std::string>> named;  // name, vdir path
    if (!request.vdir.empty()) {
        DIR* listing = opendir(request.vdir.c_str());
        if (!listing) {
            say(err, "can't read the vdir " + request.vdir + ": " + std::strerror(errno));
            return false;
        }
        std::vector<std::string> files;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ics") == 0 && name[0] != '.')
                files.push_back(name);
        }
        closedir(listing);
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            const std::string path = pathIn(request.vdir, file);
            named.emplace_back(path, path);
        }
    }
    for (const std::string& file : request.files) named.emplace_back(file, "");
    const std::string ownHeader = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:" + std::string(ProductId) + "\r\n";
    FirstDates firstDates;
    for (const auto& [name, path] : named) {
        const bool inVdir = !path.empty();
        // A vdir file that cannot be read is left alone; any other input
        // stops the import.
        auto refuse = [&](const std::string& why) {
            if (!inVdir) {
                say(err, why);
                return false;
            }
            say(err, why + "; left alone");
            leftAlone = true;
            return true;
        };
        std::string text;
        struct stat status {};
        // A vdir's entry as it is (a link is not followed); a FILE as named.
        const bool found = name != "-" && (inVdir ? lstat(name.c_str(), &status) : stat(name.c_str(), &status)) == 0;
        if (name == "-" && !inVdir) {
            text = standardInput;
        } else if (found && S_ISDIR(status.st_mode) && !inVdir) {
            say(err, name + " is a folder; kivo-ics import --vdir " + name + " reads the calendar files in it");
            return false;
        } else if (found && inVdir && !S_ISREG(status.st_mode)) {
            if (!refuse(name + " is not a regular file")) return false;
            continue;
        } else if (const std::string error = readInputFile(name, text); !error.empty()) {
            if (!refuse(error)) return false;
            continue;
        }
        // A vdir file that kivo-ics wrote, as it wrote it, is the export of a
        // reminder kivo holds: not parsed, and left out as the parsed one is.
        if (inVdir && text.compare(0, ownHeader.size(), ownHeader) == 0) continue;
        const std::string shown = name == "-" && !inVdir ? std::string("standard input") : name;
        // libical reads a text up to its first NUL byte: what follows it would
        // be lost without a word.
        if (text.size() <= InputLimit && text.find('\0') != std::string::npos) {
            if (!refuse(shown + " holds a NUL byte, which iCalendar text cannot hold")) return false;
            continue;
        }
        Input& input = inputs.emplace_back(Input{name, path, false, false});
        bool versionOne = false;
        const InputShape shape = gatherEvents(text, input, inputs.size() - 1, today, clock, times, firstDates,
                                              candidates, versionOne);
        std::string refusal = shape.refusal;
        if (refusal.empty() && versionOne) refusal = "is vCalendar 1.0, which kivo-ics does not read; save it as iCalendar 2.0";
        if (!refusal.empty()) {
            inputs.pop_back();
            if (!refuse(shown + " " + refusal)) return false;
            continue;
        }
        if (shape.unclosed) {
            say(err, shown + " ends inside a component, which is left out");
            input.partial = true;
            leftAlone = true;
        }
    }
    return true;
}

}  // namespace

Outcome runImport(const Invocation& invocation, const ImportRequest& request, const std::string& standardInput) {
    Outcome outcome;
    outcome.status = 1;
    const CalDate& today = invocation.today;
    std::vector<Input> inputs;
    std::vector<Candidate> candidates;
    bool leftAlone = false;
    // TIMES decides how timed events are read, so the setting comes first.
    const DataFileSetting setting = locateDataFile(invocation.kivoDir, invocation.kivo);
    if (!setting.error.empty()) {
        say(outcome.err, setting.error);
        return outcome;
    }
    // libical's parse of each event is freed as soon as it was looked at:
    // nothing of libical's is alive once the data file is touched, so that no
    // failure can come after the rewrite.
    AlarmSetting times;
    times.times = setting.times;
    times.zone = knownZone(invocation.zoneName);
    if (!readInputs(standardInput, request, today, invocation.localClock, times, inputs, candidates, outcome.err,
                    leftAlone))
        return outcome;
    Store store;
    DataLock lock;
    try {
        lockDataFile(setting.path, lock, LockPatience::AsLongAsItTakes);
        const FileRead read = readDataFile(setting.path, today, store, lock);
        if (read.stop.kind != LineKind::Empty) {
            say(outcome.err, "line " + std::to_string(read.stopLine) +
                                 " of the data file is not one kivo accepts; nothing imported");
            return outcome;
        }
    } catch (const StoreFailure& failure) {
        say(outcome.err, failure.message);
        return outcome;
    }
    if (!store.requests.empty()) {
        say(outcome.err, "the data file holds delete or forget requests; run kivo first, nothing imported");
        return outcome;
    }

    // What is present: the lines of the data file and the UIDs kivo-ics gives
    // its reminders.
    std::vector<Reminder> present(store.reminders.records.begin(), store.reminders.records.end());
    for (Reminder& reminder : present) reminder.link = nullptr;
    const std::vector<std::string> uidList = uniqueUids(present);
    const std::unordered_set<std::string> ownUids(uidList.begin(), uidList.end());
    std::unordered_set<std::string> lines;
    lines.reserve(present.size() + candidates.size());
    for (const Reminder& reminder : present) lines.insert(dataFileLine(reminder, today));

    // Each event's line, read back, or why it has none.
    std::vector<std::string> eventLines(candidates.size());
    std::vector<Reminder> records(candidates.size());
    for (size_t at = 0; at < candidates.size(); ++at) {
        Candidate& candidate = candidates[at];
        std::string& line = eventLines[at];
        std::string reason = lineOf(candidate, today, line, records[at]);
        if (candidate.cancelled) {
            reason = reason.empty() && lines.count(line)
                         ? "it is cancelled, and kivo holds the reminder an import made of it: delete that in kivo"
                         : "it is cancelled";
        } else if (ownUids.count(candidate.uid)) {
            // An event kivo-ics exported for a reminder present, whatever its
            // shape; once another program has changed it, only when it still
            // gives the same line: a change made elsewhere is not taken for one.
            if (inputs[candidate.input].ours || (reason.empty() && lines.count(line))) {
                candidate.fate = Fate::Present;
                continue;
            }
            reason = "it is the event of a reminder kivo holds, changed in another program; change the reminder "
                     "in kivo";
        } else if (reason.empty() && lines.count(line)) {
            candidate.fate = Fate::Present;
            continue;
        }
        candidate.reason = reason;
    }

    // A vdir file is taken over only when kivo holds every event of it whole
    // afterwards: the reminder's own export then gives back the same event.
    // Otherwise the file stays in the calendar and none of its events is
    // added, so that the next export doubles none.
    std::vector<char> takenOver(inputs.size(), 0);
    for (size_t at = 0; at < inputs.size(); ++at) takenOver[at] = !inputs[at].path.empty() && !inputs[at].ours && !inputs[at].partial;
    for (const Candidate& candidate : candidates)
        if (!candidate.reason.empty() || !candidate.notWhole.empty()) takenOver[candidate.input] = 0;
    std::vector<char> anyEvent(inputs.size(), 0);
    for (const Candidate& candidate : candidates) anyEvent[candidate.input] = 1;
    for (size_t at = 0; at < inputs.size(); ++at) takenOver[at] = takenOver[at] && anyEvent[at];

    int added = 0;
    bool skipped = false;
    for (size_t at = 0; at < candidates.size(); ++at) {
        Candidate& candidate = candidates[at];
        if (candidate.fate == Fate::Present) continue;
        const bool fromVdir = !inputs[candidate.input].path.empty();
        if (candidate.reason.empty() && (!fromVdir || takenOver[candidate.input])) {
            std::string& line = eventLines[at];
            if (lines.count(line)) {  // twice in the inputs
                candidate.fate = Fate::Present;
                continue;
            }
            outcome.out += line;
            outcome.out += '\n';
            lines.insert(std::move(line));
            insertSorted(store.reminders, std::move(records[at]), SameDay::First);
            candidate.fate = Fate::Added;
            ++added;
            continue;
        }
        skipped = true;
        const std::string about = "\"" + candidate.summary + "\" (" + candidate.date + "): ";
        if (!fromVdir) {
            say(outcome.err, "skipped " + about + candidate.reason);
            continue;
        }
        const std::string& why = !candidate.reason.empty()    ? candidate.reason
                                 : !candidate.notWhole.empty() ? candidate.notWhole
                                                               : std::string("another event of its file stays there");
        say(outcome.err, "kept in the calendar " + about + why);
    }

    if (request.dryRun) {
        for (size_t at = 0; at < inputs.size(); ++at)
            if (takenOver[at]) outcome.out += "would remove " + inputs[at].path + " (kivo would hold its events)\n";
        outcome.status = skipped || leftAlone ? 2 : 0;
        return outcome;
    }
    // kivo's rewrite, keeping every reminder as it stands (an expired one too).
    if (added > 0) {
        const ReplaceResult written = writeDataFile(setting.path, store, today.dayNumber, true, lock, setting.backup);
        if (!written) {
            say(outcome.err, "can't rewrite the data file " + setting.path + ": " + std::strerror(written.error) +
                                 "; nothing imported");
            outcome.out.clear();
            return outcome;
        }
    }
    // The take-over: a synced-down file whose every event kivo now holds goes,
    // so that the server drops it and the next export's file stands in for it.
    for (size_t at = 0; at < inputs.size(); ++at) {
        if (!takenOver[at]) continue;
        if (unlink(inputs[at].path.c_str()) != 0 && errno != ENOENT) {
            say(outcome.err, "can't remove " + inputs[at].path + ", whose event kivo now holds: " +
                                 std::strerror(errno));
            leftAlone = true;
        }
    }
    if (!request.vdir.empty()) syncDirectory(request.vdir);
    outcome.status = skipped || leftAlone ? 2 : 0;
    return outcome;
}

std::vector<FolderEvent> readFolderEvents(const std::string& text, const CalDate& today, const LocalClock& clock,
                                          const AlarmSetting& times, std::string& error) {
    // libical reads a text up to its first NUL byte: what follows it would be
    // lost without a word.
    if (text.size() <= InputLimit && text.find('\0') != std::string::npos) {
        error = "holds a NUL byte, which iCalendar text cannot hold";
        return {};
    }
    Input input{"", "", false, false};
    std::vector<Candidate> candidates;
    FirstDates firstDates;
    bool versionOne = false;
    const InputShape shape = gatherEvents(text, input, 0, today, clock, times, firstDates, candidates, versionOne);
    error = shape.refusal;
    if (error.empty() && versionOne) error = "is vCalendar 1.0, which kivo-ics does not read; save it as iCalendar 2.0";
    // A file cut short inside a component is never taken for a whole event.
    if (error.empty() && shape.unclosed) error = "ends inside a component";
    if (!error.empty()) return {};
    std::vector<FolderEvent> events;
    for (Candidate& candidate : candidates) {
        FolderEvent event;
        event.uid = candidate.uid;
        event.about = "\"" + candidate.summary + "\" (" + candidate.date + ")";
        event.cancelled = candidate.cancelled;
        std::string line;
        event.reason = lineOf(candidate, today, line, event.reminder);
        if (event.reason.empty()) {
            event.line = std::move(line);
            event.reason = candidate.notWhole;
        }
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace kivo::ics
