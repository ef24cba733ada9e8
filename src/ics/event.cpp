// The events of other calendars as reminders: only an event that a line of
// kivo's language says exactly, and only after the core has read that line
// back as the very reminder meant; every other event with its reason. Dates
// and times are the user's, through the clock the run is given.
#include "ics/event.h"

#include <libical/ical.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ics/reading.h"
#include "ics/rules.h"
#include "ics/source.h"
#include "ics/text.h"
#include "ics/times.h"
#include "ics/writer.h"
#include "language/language.h"
#include "occurrence/occurrence.h"

namespace kivo::ics {
namespace {

// True when a calendar says it is vCalendar 1.0, whose rules and encodings
// libical does not read.
bool isVersionOne(icalcomponent* calendar) {
    icalproperty* version = icalcomponent_get_first_property(calendar, ICAL_VERSION_PROPERTY);
    const char* value = version ? icalproperty_get_version(version) : nullptr;
    return value && std::strcmp(value, "1.0") == 0;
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

// The values of one BY part, up to its end mark.
std::vector<int> partValues(const short* values, size_t size) {
    std::vector<int> result;
    for (size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) result.push_back(values[i]);
    return result;
}

Frequency frequencyOf(icalrecurrencetype_frequency frequency) {
    switch (frequency) {
        case ICAL_DAILY_RECURRENCE: return Frequency::Daily;
        case ICAL_WEEKLY_RECURRENCE: return Frequency::Weekly;
        case ICAL_MONTHLY_RECURRENCE: return Frequency::Monthly;
        case ICAL_YEARLY_RECURRENCE: return Frequency::Yearly;
        default: return Frequency::Other;
    }
}

// The parts of libical's rule that say a date given in part; start is the
// rule's start as written, a real date.
RuleParts partsOf(const icalrecurrencetype& rule, const icaltimetype& start) {
    RuleParts parts;
    parts.frequency = frequencyOf(rule.freq);
    parts.interval = rule.interval;
    parts.count = rule.count;
    for (const int day : partValues(rule.by_day, ICAL_BY_DAY_SIZE))
        parts.days.push_back({static_cast<uint8_t>(icalrecurrencetype_day_day_of_week(static_cast<short>(day))),
                              icalrecurrencetype_day_position(static_cast<short>(day))});
    parts.monthDays = partValues(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    parts.months = partValues(rule.by_month, ICAL_BY_MONTH_SIZE);
    parts.otherParts = !partValues(rule.by_set_pos, ICAL_BY_SETPOS_SIZE).empty() ||
                       !partValues(rule.by_year_day, ICAL_BY_YEARDAY_SIZE).empty() ||
                       !partValues(rule.by_week_no, ICAL_BY_WEEKNO_SIZE).empty() ||
                       partValues(rule.by_hour, ICAL_BY_HOUR_SIZE).size() > 1 ||
                       partValues(rule.by_minute, ICAL_BY_MINUTE_SIZE).size() > 1 ||
                       partValues(rule.by_second, ICAL_BY_SECOND_SIZE).size() > 1;
    parts.hasUntil = !icaltime_is_null_time(rule.until);
    parts.untilReadable = isRealTime(rule.until);
    parts.until = {rule.until.year, rule.until.month, rule.until.day};
    parts.start = {start.year, start.month, start.day};
    parts.startWeekday = static_cast<uint8_t>(icaltime_day_of_week(start));
    return parts;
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
    icalproperty* transp = nullptr;
    icalproperty* busyStatus = nullptr;  // X-MICROSOFT-CDO-BUSYSTATUS, a desktop program's TRANSP
    icalproperty* rule = nullptr;
    icalproperty* changesOne = nullptr;  // RECURRENCE-ID
    icalproperty* kivoDate = nullptr;    // X-KIVO-DATE: an event kivo-ics exported
    bool severalRules = false;
    bool allDayMark = false;  // X-MICROSOFT-CDO-ALLDAYEVENT:TRUE
    bool exceptions = false;  // an EXDATE or RDATE from yesterday on, or an EXRULE
    std::vector<CalDate> laterExcepted;  // the EXDATEs among them, their dates as written
    bool otherExceptions = false;        // an RDATE or EXRULE among them
    std::string unreadable;  // the property libical could not read (its X-LIC-ERROR), "" for none
    std::string substance;   // why a reminder would not keep all of it, "" when it would
    int sequence = 0;
    icaltimetype stamp = icaltime_null_time();
};

// What a reminder gives back of an event: the properties kivo's export writes
// and those that say nothing beyond it. A file is taken over only when each
// property of its events is one of these, with the value named where one is
// (nullptr: any value); any other keeps the file in the calendar under its
// name. Dates, rule, alarms and text are compared with the reminder's own
// export elsewhere, and TRANSP with the event's shape (placeHere).
struct GivenBack {
    const char* name;
    const char* value;
};
constexpr GivenBack EventGivenBack[] = {
    {"UID", nullptr}, {"DTSTAMP", nullptr}, {"CREATED", nullptr}, {"LAST-MODIFIED", nullptr},
    {"SEQUENCE", nullptr}, {"DTSTART", nullptr}, {"DTEND", nullptr}, {"DURATION", nullptr},
    {"RRULE", nullptr}, {"RDATE", nullptr}, {"EXDATE", nullptr}, {"SUMMARY", nullptr},
    {"TRANSP", nullptr}, {"X-KIVO-DATE", nullptr},
    // The values that mean what a property's absence means.
    {"CLASS", "PUBLIC"}, {"STATUS", "CONFIRMED"}, {"PRIORITY", "0"},
    // Clients' own marks, which carry nothing of the event: counters, the
    // time an alarm was last seen, and an all-day mark the dates say anyway.
    {"X-MOZ-GENERATION", nullptr}, {"X-MOZ-LASTACK", nullptr}, {"X-MOZ-RECEIVED-SEQUENCE", nullptr},
    {"X-MOZ-RECEIVED-DTSTAMP", nullptr}, {"X-MOZ-SEND-INVITATIONS", nullptr},
    {"X-MOZ-SEND-INVITATIONS-UNDISCLOSED", nullptr}, {"X-MICROSOFT-CDO-ALLDAYEVENT", nullptr},
    {"X-MICROSOFT-DISALLOW-COUNTER", nullptr}, {"X-APPLE-TRAVEL-ADVISORY-BEHAVIOR", nullptr},
    {"X-APPLE-CREATOR-IDENTITY", nullptr}, {"X-APPLE-CREATOR-TEAM-IDENTITY", nullptr},
};
constexpr GivenBack AlarmGivenBack[] = {
    {"ACTION", "DISPLAY"}, {"TRIGGER", nullptr}, {"DESCRIPTION", nullptr}, {"UID", nullptr},
    {"ACKNOWLEDGED", nullptr}, {"X-WR-ALARMUID", nullptr}, {"X-MOZ-LASTACK", nullptr},
    {"X-APPLE-DEFAULT-ALARM", nullptr}, {"X-EVOLUTION-ALARM-UID", nullptr},
};

// A desktop program's busy status, given back where it says what the TRANSP
// of the export says (transpProblem).
constexpr const char* BusyStatusProperty = "X-MICROSOFT-CDO-BUSYSTATUS";

// The properties libical's X-LIC-ERROR may name that decide an event's dates,
// text or lookahead: an error in one of these refuses the event.
constexpr const char* ReadProperties[] = {"DTSTART", "DTEND", "DURATION", "RRULE", "EXRULE",
                                          "RDATE",   "EXDATE", "SUMMARY", "TRIGGER"};

// "a CLASS", "an X-FOO": a property's name with its article.
std::string namedWithArticle(const std::string& name) {
    const bool vowel = !name.empty() && std::strchr("AEIOX", name[0]);
    return (vowel ? "an " : "a ") + name;
}

// Why a property would not be given back by the reminder, by table, or "".
// A property with an empty value is as none.
std::string notGivenBack(icalproperty* property, const GivenBack* table, size_t size, const char* where) {
    char* named = icalproperty_get_property_name_r(property);
    const std::string name = named ? named : "";
    icalmemory_free_buffer(named);
    if (name == "X-LIC-ERROR") return "";  // said by errorProblem
    const char* value = icalproperty_get_value_as_string(property);
    if (!value || !*value) return "";
    for (size_t i = 0; i < size; ++i)
        if (name == table[i].name && (!table[i].value || std::strcmp(value, table[i].value) == 0)) return "";
    return std::string(where) + namedWithArticle(name) + ", which a reminder does not keep";
}

// Why the reminder would not keep an event's property, or "".
std::string substanceOf(icalproperty* property) {
    const icalproperty_kind kind = icalproperty_isa(property);
    if (kind == ICAL_ORGANIZER_PROPERTY || kind == ICAL_ATTENDEE_PROPERTY)
        return "it is an invitation (ORGANIZER, ATTENDEE), which a reminder cannot answer";
    char* named = icalproperty_get_property_name_r(property);
    const bool busyStatus = named && std::strcmp(named, BusyStatusProperty) == 0;
    icalmemory_free_buffer(named);
    if (busyStatus) return "";
    return notGivenBack(property, EventGivenBack, std::size(EventGivenBack), "it has ");
}

// Why the reminder would not keep a property of the event's alarms, or "".
std::string alarmSubstance(icalcomponent* event) {
    for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT))
        for (icalproperty* property = icalcomponent_get_first_property(alarm, ICAL_ANY_PROPERTY); property;
             property = icalcomponent_get_next_property(alarm, ICAL_ANY_PROPERTY)) {
            std::string why = notGivenBack(property, AlarmGivenBack, std::size(AlarmGivenBack), "its alarm has ");
            if (!why.empty()) return why;
        }
    return "";
}

// What an X-LIC-ERROR of libical says: the property it names ("... in RRULE
// property", "... for property DTEND: ...", "No value for SUMMARY property"),
// "" when it names none; empty set when the value was empty.
std::string namedProperty(const std::string& error, bool& empty) {
    empty = error.rfind("No value for ", 0) == 0;
    if (empty) {
        const size_t end = error.find(" property", 13);
        return end == std::string::npos ? "" : error.substr(13, end - 13);
    }
    const size_t forProperty = error.find(" for property ");
    if (forProperty != std::string::npos) {
        const size_t from = forProperty + 14;
        return error.substr(from, error.find_first_of(": ", from) - from);
    }
    const size_t in = error.find(" in ");
    const size_t end = in == std::string::npos ? in : error.find(" property", in + 4);
    return end == std::string::npos ? "" : error.substr(in + 4, end - in - 4);
}

// The errors libical left in an event and its alarms: the first on a
// property kivo reads into unreadable; into substance the first on any
// other, whose value the reminder would lose. An empty value is as none.
void noteErrors(icalcomponent* component, std::string& unreadable, std::string& substance) {
    for (icalproperty* error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); error;
         error = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
        const char* text = icalproperty_get_xlicerror(error);
        bool empty = false;
        const std::string name = namedProperty(text ? text : "", empty);
        if (empty) continue;
        const bool read = std::any_of(std::begin(ReadProperties), std::end(ReadProperties),
                                      [&name](const char* known) { return name == known; });
        if (read && unreadable.empty()) unreadable = name;
        if (!read && substance.empty())
            substance = name.empty() ? "it has a line libical cannot read, which a reminder does not keep"
                                     : "it has " + namedWithArticle(name) + " libical cannot read";
    }
    for (icalcomponent* inner = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); inner;
         inner = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        noteErrors(inner, unreadable, substance);
}

// True when a time lies before yesterday as written, and so before today in
// every zone.
bool isPast(const icaltimetype& time, const CalDate& today) {
    return isRealTime(time) && dayCount(time.year, time.month, time.day) + 1 < today.dayNumber;
}

// True when an exception (EXDATE, RDATE) is past.
bool exceptionIsPast(icalproperty* property, const CalDate& today) {
    icaltimetype time = icaltime_null_time();
    if (icalproperty_isa(property) == ICAL_EXDATE_PROPERTY) {
        time = icalproperty_get_exdate(property);
    } else {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
        time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
    }
    return isPast(time, today);
}

// Takes one property of the event into its facts.
void noteProperty(EventFacts& facts, icalproperty* property, const CalDate& today) {
    auto first = [](icalproperty*& slot, icalproperty* found) {
        if (!slot) slot = found;
    };
    if (facts.substance.empty()) facts.substance = substanceOf(property);
    switch (icalproperty_isa(property)) {
        case ICAL_SUMMARY_PROPERTY: first(facts.summary, property); break;
        case ICAL_UID_PROPERTY: first(facts.uid, property); break;
        case ICAL_DTSTART_PROPERTY: first(facts.start, property); break;
        case ICAL_DTEND_PROPERTY: first(facts.end, property); break;
        case ICAL_DURATION_PROPERTY: first(facts.duration, property); break;
        case ICAL_DUE_PROPERTY: first(facts.due, property); break;
        case ICAL_STATUS_PROPERTY: first(facts.status, property); break;
        case ICAL_TRANSP_PROPERTY: first(facts.transp, property); break;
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
            if (exceptionIsPast(property, today)) break;
            facts.exceptions = true;
            if (icalproperty_isa(property) == ICAL_RDATE_PROPERTY) {
                facts.otherExceptions = true;
            } else {
                const icaltimetype date = icalproperty_get_exdate(property);
                facts.laterExcepted.push_back(CalDate{static_cast<uint16_t>(date.month), static_cast<uint16_t>(date.day),
                                                      static_cast<uint16_t>(date.year), 0, 0});
            }
            break;
        case ICAL_EXRULE_PROPERTY:
            facts.exceptions = true;
            facts.otherExceptions = true;
            break;
        case ICAL_X_PROPERTY: {
            const char* name = icalproperty_get_x_name(property);
            if (!facts.kivoDate && std::strcmp(name, KivoDateProperty) == 0) facts.kivoDate = property;
            if (std::strcmp(name, BusyStatusProperty) == 0) facts.busyStatus = property;
            if (std::strcmp(name, "X-MICROSOFT-CDO-ALLDAYEVENT") == 0) {
                const char* value = icalproperty_get_x(property);
                facts.allDayMark = value && strcasecmp(value, "TRUE") == 0;
            }
            break;
        }
        default: break;
    }
}

EventFacts factsOf(icalcomponent* event, const CalDate& today) {
    EventFacts facts;
    facts.event = event;
    facts.kind = icalcomponent_isa(event);
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY))
        noteProperty(facts, property, today);
    std::string errorSubstance;
    noteErrors(event, facts.unreadable, errorSubstance);
    if (facts.substance.empty()) facts.substance = alarmSubstance(event);
    if (facts.substance.empty()) facts.substance = errorSubstance;
    return facts;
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
    // An all-day event of several days is a span; a series of them kivo
    // cannot say.
    if (start.is_date && seconds > 86400 && facts.rule) {
        const int64_t first = dayCount(start.year, start.month, start.day);
        const WallClock last = wallOfDayCount(first + (seconds - 1) / 86400);
        return "it lasts " + std::to_string((seconds + 86399) / 86400) + " days, to " +
               isoDate(last.year, last.month, last.day) + ", and a reminder is one day";
    }
    if (!start.is_date && seconds >= 86400)
        return "it lasts a day or more from a time of day, and a reminder is one day";
    if (start.is_date && seconds < 86400) seconds = 86400;  // DTEND on the start day itself
    return "";
}

// A timed event's text: its time first, "14:30-15:30 " (24-hour), or
// "14:30 " for one without a length; a zone, when given, before the times,
// so that kivo's time of day never reads them as times here.
std::string timedText(int minuteOfDay, int64_t seconds, const std::string& zone, const std::string& text) {
    const int minutes = static_cast<int>(seconds / 60);
    std::string times = clockText(minuteOfDay);
    if (minutes > 0) times += "-" + clockText(minuteOfDay + minutes);
    return (zone.empty() ? "" : zone + " ") + times + " " + text;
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

// Where an event lies for the user: its start as written, its wall clock
// here, its length in seconds (as lengthOf) and, for a timed event read
// with TIMES, its end here in minutes after that day's midnight.
struct Placed {
    icaltimetype start = icaltime_null_time();
    bool zoneNamed = false;
    WallClock wall;
    int64_t seconds = 0;
    int endMinute = -1;
};

int minuteOf(const WallClock& wall) { return wall.hour * 60 + wall.minute; }

// A zoned time may fall on another day here, and at another hour: the shift
// of the rule's dates into shift, a weekday moved with it. Empty, or why
// kivo cannot say the rule here.
std::string shiftHere(const icalrecurrencetype& rule, const Placed& at, const EventReading& reading,
                      Reminder& record, Shift& shift) {
    if (at.start.is_date || (!at.start.zone && !icaltime_is_utc(at.start))) return "";
    shift = shiftOf(rule, at.start, reading.today, reading.clock);
    // A time of day here that moves with daylight saving time stays in its
    // own zone, and so on its own dates there: the zone's weekday, never a
    // day that is the user's at some times of the year alone.
    if (!shift.steady) {
        shift.days = 0;
        return "";
    }
    if (!shift.steadyDays) return "its date here changes with daylight saving time, which kivo cannot say";
    if (shift.days == 0) return "";
    // The last Friday a day later is no weekday's nth of the month.
    if (record.spec.month || record.spec.day || record.spec.year || record.recurrence.ordinal)
        return std::string("its dates here are a day ") + (shift.days < 0 ? "earlier" : "later") +
               " than its rule's, which kivo cannot say in this rule";
    const auto moved = [&shift](unsigned weekday) { return (weekday - 1 + shift.days + 7) % 7 + 1; };
    if (record.spec.weekday) record.spec.weekday = static_cast<uint8_t>(moved(record.spec.weekday));
    // A weekday list moves whole, and its first weekday with it.
    if (const uint8_t list = record.recurrence.weekdays) {
        uint8_t movedList = 0;
        for (unsigned weekday = 1; weekday <= 7; ++weekday)
            if (list & (1u << weekday)) movedList = static_cast<uint8_t>(movedList | (1u << moved(weekday)));
        record.recurrence.weekdays = movedList;
        uint8_t first = 1;
        while (!(movedList & (1u << first))) ++first;
        record.spec.weekday = first;
    }
    return "";
}

// A timed rule's time in the reminder's text: with TIMES its time here as
// kivo's time of day; without, as text. A time of day here that moves with
// daylight saving time stays the time in its own zone, the zone first
// ("America/New_York 21:00-22:00 Call"), so that no export reads it as a
// time here. Empty, or why kivo cannot say it.
std::string ruleTimeText(const EventFacts& facts, const Placed& at, const Shift& shift, bool times,
                         Candidate& candidate) {
    if (at.start.is_date) return "";
    Reminder& record = candidate.record;
    if (!shift.steady) {
        const char* tzid = icalproperty_get_parameter_as_string(facts.start, "TZID");
        record.text = timedText(at.start.hour * 60 + at.start.minute, at.seconds, tzid ? tzid : "UTC", record.text);
        if (times && candidate.notWhole.empty())
            candidate.notWhole = "its time of day here changes with daylight saving time, which kivo's time of day "
                                 "cannot say";
        return "";
    }
    const int minute = shift.minuteOfDay >= 0 ? shift.minuteOfDay : minuteOf(at.wall);
    if (times) {
        const int length = at.seconds > 0 ? at.endMinute - minuteOf(at.wall) : 0;
        return timedReminderText(minute, length, record.text, candidate.notWhole);
    }
    record.text = timedText(minute, at.seconds, "", record.text);
    return "";
}

constexpr const char* ExceptionsReason =
    "it has an exception list (EXDATE, RDATE or changed occurrences), which kivo cannot say";

// The rule's first date here from today on, the reminder's next date.
// Empty, or why there is none kivo can give.
std::string firstDateHere(const EventFacts& facts, const icalrecurrencetype& rule, const Placed& at,
                          const Shift& shift, const CalDate& today, Candidate& candidate) {
    const CalDate from = dateOfDayCount(static_cast<int64_t>(today.dayNumber) - shift.days);
    FirstDate first = firstOccurrenceFrom(rule, at.start, from.dayNumber ? from : today);
    if (!facts.laterExcepted.empty()) {
        // The one occurrence deleted must be the next: kivo's /F, forgotten
        // through it; the reminder's next date is the one after.
        const CalDate& deleted = facts.laterExcepted.front();
        if (first.date.dayNumber == 0 || first.date.year != deleted.year || first.date.month != deleted.month ||
            first.date.day != deleted.day)
            return ExceptionsReason;
        candidate.forgottenThrough = dateOfDayCount(static_cast<int64_t>(first.date.dayNumber) + shift.days);
        first = firstOccurrenceFrom(rule, at.start, dateOfDayCount(static_cast<int64_t>(first.date.dayNumber) + 1));
    }
    candidate.firstDate = dateOfDayCount(static_cast<int64_t>(first.date.dayNumber) + shift.days);
    if (first.beyond || (first.date.dayNumber != 0 && candidate.firstDate.dayNumber == 0))
        return "its next date lies after 2080, beyond the years kivo knows";
    if (first.date.dayNumber == 0) return "it has passed";
    candidate.record.next = candidate.firstDate;
    return "";
}

// A rule that ends otherwise than with a year or month (a COUNT, an UNTIL
// on another day) ends the series on its last date here (/E). Empty, or
// why kivo cannot end it there.
std::string endHere(const icalrecurrencetype& rule, const Placed& at, const Shift& shift, Reminder& record) {
    const RuleDates dates = datesOfRule(rule, at.start, dateOfDayNumber(EndOfOccurrences));
    if (!dates.complete) return "its rule has more dates than kivo's years hold";
    if (dates.beyond || dates.dates.empty()) return "";  // past 2080, where every rule of kivo's ends
    record.end = dateOfDayCount(static_cast<int64_t>(dates.dates.back().dayNumber) + shift.days);
    if (record.end.dayNumber == 0) return "its last date lies outside the years kivo knows (1981 to 2080)";
    return "";
}

// The dates of a rule of the recurrence words, or that ends, from its first
// date here on are those kivo gives the reminder: the rule is read part by
// part, and this compares what it means. Empty, or the first date that
// differs.
std::string sameDatesHere(const icalrecurrencetype& rule, const Placed& at, const Shift& shift,
                          const Candidate& candidate) {
    const Reminder& record = candidate.record;
    if (record.recurrence.empty() && record.end.dayNumber == 0) return "";
    const uint32_t first = candidate.firstDate.dayNumber;
    const RuleDates dates =
        datesOfRule(rule, at.start, dateOfDayCount(static_cast<int64_t>(first) - shift.days));
    if (!dates.complete) return "its rule has more dates than kivo's years hold";
    const uint32_t last = gregorianDate(12, 31, LastValidYear).dayNumber;
    const std::vector<CalDate> kivos = occurrencesWithin(record.spec, record.recurrence, record.end.dayNumber, first, last);
    for (size_t i = 0; i < std::max(kivos.size(), dates.dates.size()); ++i) {
        const uint32_t theirs = i < dates.dates.size() ? dates.dates[i].dayNumber + shift.days : 0;
        const uint32_t ours = i < kivos.size() ? kivos[i].dayNumber : 0;
        if (theirs == ours) continue;
        const CalDate at = dateOfDayNumber(ours && (!theirs || ours < theirs) ? ours : theirs);
        return "its dates differ from kivo's reading of its rule from " + isoDate(at);
    }
    return "";
}

// The rule's reminder into the candidate: its date as given, its time and
// its first date here from today on. Empty, or the reason there is none.
std::string ruleReminder(const EventFacts& facts, const Placed& at, const EventReading& reading,
                         Candidate& candidate) {
    if (facts.severalRules) return "it has several rules (RRULE), which kivo cannot say in one reminder";
    const icalrecurrencetype rule = icalproperty_get_rrule(facts.rule);
    RuleReading read;
    std::string fault = specOfRule(partsOf(rule, at.start), read);
    Reminder& record = candidate.record;
    record.spec = read.spec;
    record.recurrence = read.recurrence;
    Shift shift;
    if (fault.empty()) fault = shiftHere(rule, at, reading, record, shift);
    if (fault.empty() && read.endsByRule) fault = endHere(rule, at, shift, record);
    if (fault.empty()) fault = ruleTimeText(facts, at, shift, reading.setting.times, candidate);
    if (fault.empty()) fault = firstDateHere(facts, rule, at, shift, reading.today, candidate);
    if (fault.empty()) fault = sameDatesHere(rule, at, shift, candidate);
    return fault;
}

// A single date's reminder into the candidate: its time of day, and its date
// here, from today on. Empty, or the reason there is none.
std::string dateReminder(const Placed& at, const EventReading& reading, Candidate& candidate) {
    Reminder& record = candidate.record;
    const int minute = minuteOf(at.wall);
    if (!at.start.is_date && reading.setting.times) {
        const std::string fault = timedReminderText(minute, at.seconds > 0 ? at.endMinute - minute : 0, record.text,
                                                    candidate.notWhole);
        if (!fault.empty()) return fault;
    } else if (!at.start.is_date) {
        record.text = timedText(minute, at.seconds, "", record.text);
    }
    const CalDate startDate = dateOfWall(at.wall);
    if (startDate.dayNumber == 0) return "its date lies outside the years kivo knows (1981 to 2080)";
    record.spec = CalDate{startDate.month, startDate.day, startDate.year, 0, 0};
    record.next = startDate;
    candidate.firstDate = startDate;
    // An all-day event of several days: a span to its last day (/E), under
    // way from today on when it has begun.
    if (at.start.is_date && at.seconds > 86400) {
        record.end = dateOfDayCount(static_cast<int64_t>(startDate.dayNumber) + (at.seconds - 1) / 86400);
        if (record.end.dayNumber == 0) return "its last day lies outside the years kivo knows (1981 to 2080)";
        if (record.end.dayNumber < reading.today.dayNumber) return "it has passed";
        if (startDate.dayNumber < reading.today.dayNumber) candidate.firstDate = record.next = reading.today;
        return "";
    }
    if (startDate.dayNumber < reading.today.dayNumber) return "it has passed";
    return "";
}

// The date of a time as written, as EventDates holds it: month, day and
// year alone.
CalDate writtenDate(const icaltimetype& time) {
    return CalDate{static_cast<uint16_t>(time.month), static_cast<uint16_t>(time.day),
                   static_cast<uint16_t>(time.year), 0, 0};
}

// A date property's value as a whole date; false for a time of day or a
// date that is none.
bool wholeDate(const icaltimetype& time, CalDate& date) {
    if (!time.is_date || !isRealTime(time)) return false;
    date = writtenDate(time);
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
    date = writtenDate(time);
    return true;
}

// A timed event's start, end and zone into dates, as the export writes them:
// DTSTART and DTEND in one zone, whole minutes; a series' end its start and
// its length in real time, a single event's end its wall clock; or the end
// as a DURATION of whole minutes. False when the event is not written so.
bool timesOf(const EventFacts& facts, const icaltimetype& start, EventDates& dates) {
    if (start.second != 0) return false;
    dates.zone = zoneNameOf(facts.start, start);
    if (!facts.end && facts.duration) {
        // A client that writes the end as a length (DURATION) says the same
        // of the series' real length; of a single event's wall clock, on all
        // days but one of a change of daylight saving time.
        const int64_t seconds = icaldurationtype_as_int(icalproperty_get_duration(facts.duration));
        if (seconds <= 0 || seconds % 60 != 0) return false;
        dates.start = writtenDate(start);
        dates.startMinute = start.hour * 60 + start.minute;
        dates.endMinute = static_cast<int32_t>(dates.startMinute + seconds / 60);
        return true;
    }
    if (!facts.end) return false;
    const icaltimetype end = icalproperty_get_dtend(facts.end);
    if (end.is_date || !isRealTime(end) || end.second != 0 || zoneNameOf(facts.end, end) != dates.zone) return false;
    dates.start = writtenDate(start);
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

// The days an all-day event lasts, from its DTEND or DURATION: one when it
// gives none, or an end on its start day.
int32_t daysOf(const EventFacts& facts, const icaltimetype& start) {
    int64_t days = 1;
    if (facts.end) {
        const icaltimetype end = icalproperty_get_dtend(facts.end);
        if (isRealTime(end)) days = dayCount(end.year, end.month, end.day) - dayCount(start.year, start.month, start.day);
    } else if (facts.duration) {
        days = icaldurationtype_as_int(icalproperty_get_duration(facts.duration)) / 86400;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(days, 1, 1 << 20));
}

// An alarm as EventDates holds it: the seconds before the start.
int64_t alarmBefore(icalcomponent* alarm) {
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!trigger || icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER)) return OtherAlarm;
    const icaltriggertype value = icalproperty_get_trigger(trigger);
    if (!icaltime_is_null_time(value.time)) return OtherAlarm;
    return -static_cast<int64_t>(icaldurationtype_as_int(value.duration));
}

// The dates of an event as EventDates: whole dates, or a timed event's times;
// false when they are neither.
bool datesOf(const EventFacts& facts, EventDates& dates) {
    if (!facts.start) return false;
    const icaltimetype start = icalproperty_get_dtstart(facts.start);
    if (!wholeDate(start, dates.start) && (start.is_date || !isRealTime(start) || !timesOf(facts, start, dates)))
        return false;
    if (start.is_date) dates.days = daysOf(facts, start);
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
    for (icalcomponent* alarm = icalcomponent_get_first_component(facts.event, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(facts.event, ICAL_VALARM_COMPONENT))
        dates.alarms.push_back(alarmBefore(alarm));
    return true;
}

// The exact line of an event kivo-ics exported, while its dates, times,
// alarms and text are still what that line exports to; empty when another
// program changed them.
std::string ownEventLine(const EventFacts& facts, const std::string& text, const EventReading& reading,
                         uint32_t& start) {
    EventDates dates;
    if ((!facts.kivoDate && reading.recordedDate.empty()) || facts.severalRules || !datesOf(facts, dates)) return "";
    const auto lineFor = [&](const std::string& kivoDate) {
        std::optional<std::string> line =
            lineOfOwnEvent(kivoDate, dates, text, reading.today, reading.setting, &start);
        if (!line && reading.eitherAlarms) {
            AlarmSetting other = reading.setting;
            other.alarms = !other.alarms;
            line = lineOfOwnEvent(kivoDate, dates, text, reading.today, other, &start);
        }
        return line.value_or("");
    };
    const char* value = facts.kivoDate ? icalproperty_get_x(facts.kivoDate) : nullptr;
    std::string line = value ? lineFor(value) : "";
    if (line.empty() && !reading.recordedDate.empty()) line = lineFor(reading.recordedDate);
    return line;
}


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

// What names the event in the messages, its text and its start, into the
// candidate and at; the text's fault (why it cannot stand in a line) or "".
std::string describe(const EventFacts& facts, Candidate& candidate, Placed& at) {
    const char* rawSummary = facts.summary ? icalproperty_get_summary(facts.summary) : nullptr;
    const char* charset = facts.summary ? icalproperty_get_parameter_as_string(facts.summary, "CHARSET") : nullptr;
    std::string text;
    const std::string textFault = importedText(rawSummary ? rawSummary : "", charset ? charset : "", text);
    // The SUMMARY in messages, one printable line.
    candidate.summary = messageText(textFault.empty() ? text : std::string(rawSummary ? rawSummary : ""));
    const char* uid = facts.uid ? icalproperty_get_uid(facts.uid) : nullptr;
    candidate.uid = uid ? uid : "";
    // A task is named by its due date; an event's start is its DTSTART alone.
    icalproperty* const start = facts.start || facts.kind == ICAL_VEVENT_COMPONENT ? facts.start : facts.due;
    at.start = timeOf(start, facts.event, at.zoneNamed);
    candidate.date = icaltime_is_null_time(at.start) ? "no date" : isoDate(at.start);
    candidate.cancelled = facts.status && icalproperty_get_status(facts.status) == ICAL_STATUS_CANCELLED;
    candidate.record.text = text;
    return textFault;
}

// Why the component is no event with a date, or "".
std::string shapeProblem(const EventFacts& facts, const Candidate& candidate, const icaltimetype& start) {
    if (facts.kind != ICAL_VEVENT_COMPONENT) return notAnEvent(facts.kind);
    if (!facts.unreadable.empty()) return "its " + facts.unreadable + " cannot be read";
    if (icaltime_is_null_time(start)) return "it has no start (DTSTART)";
    if (!isRealTime(start)) return "its start (" + candidate.date + ") is not a date";
    if (facts.changesOne) return "it changes one occurrence of another event (RECURRENCE-ID)";
    return "";
}

// The export makes an all-day event free and a timed one busy: a TRANSP (or a
// desktop program's busy status) of the other kind is not given back. ""
// when it is.
std::string transpProblem(const EventFacts& facts, bool allDay) {
    if (facts.transp &&
        icalproperty_get_transp(facts.transp) != (allDay ? ICAL_TRANSP_TRANSPARENT : ICAL_TRANSP_OPAQUE))
        return "it has a TRANSP, which a reminder does not keep";
    const char* busy = facts.busyStatus ? icalproperty_get_x(facts.busyStatus) : nullptr;
    if (busy && *busy && strcasecmp(busy, allDay ? "FREE" : "BUSY") != 0)
        return std::string("it has an ") + BusyStatusProperty + ", which a reminder does not keep";
    return "";
}

// The end of a timed event as written, from DTEND or DURATION; null when it
// gives none.
icaltimetype endAsWritten(const EventFacts& facts, const icaltimetype& start) {
    bool named = false;
    if (facts.end) return timeOf(facts.end, facts.event, named);
    if (facts.duration) return icaltime_add(start, icalproperty_get_duration(facts.duration));
    return icaltime_null_time();
}

bool isMidnight(const WallClock& wall) { return wall.hour == 0 && wall.minute == 0; }

// A timed event that is one whole day, made the date it is into at: from
// midnight to the next midnight as written when its times are floating or a
// desktop program marks it all-day (X-MICROSOFT-CDO-ALLDAYEVENT), or, for a
// single event, from midnight to midnight here once converted. A rule's
// converted times are left as times: its midnights here need not stay
// midnights through the year.
void takeAsOneDay(const EventFacts& facts, const EventReading& reading, Placed& at) {
    const icaltimetype& start = at.start;
    if (start.is_date || start.second != 0) return;
    const icaltimetype end = endAsWritten(facts, start);
    if (!isRealTime(end) || end.is_date || end.second != 0) return;
    const bool floating = !start.zone && !icaltime_is_utc(start);
    const WallClock writtenStart{start.year, start.month, start.day, start.hour, start.minute};
    const WallClock writtenEnd{end.year, end.month, end.day, end.hour, end.minute};
    const auto nextDay = [](const WallClock& from, const WallClock& to) {
        return isMidnight(from) && isMidnight(to) &&
               dayCount(to.year, to.month, to.day) == dayCount(from.year, from.month, from.day) + 1;
    };
    WallClock day;
    if ((floating || facts.allDayMark) && nextDay(writtenStart, writtenEnd)) {
        day = writtenStart;
    } else {
        WallClock endHere;
        const bool named = facts.end && icalproperty_get_first_parameter(facts.end, ICAL_TZID_PARAMETER);
        if (facts.rule || !wallClockOf(end, named || at.zoneNamed, reading.clock, endHere) ||
            !nextDay(at.wall, endHere))
            return;
        day = at.wall;
    }
    icaltimetype date = icaltime_null_date();
    date.year = day.year;
    date.month = day.month;
    date.day = day.day;
    at.start = date;
    at.zoneNamed = false;
    at.wall = {day.year, day.month, day.day, 0, 0};
}

// The event placed here into at: its wall clock, its length and, with
// TIMES, a timed event's end; the lookahead its alarms say, and why its
// export would not be the event, into the candidate. Empty, or why no
// reminder of one day here can stand for it.
std::string placeHere(const EventFacts& facts, const EventReading& reading, Placed& at, Candidate& candidate) {
    const icaltimetype& start = at.start;
    if (!wallClockOf(start, at.zoneNamed, reading.clock, at.wall)) {
        const char* tzid = icalproperty_get_parameter_as_string(facts.start, "TZID");
        if (at.zoneNamed && !start.zone)
            return "its time zone (TZID=" + std::string(tzid ? tzid : "") + ") is not known";
        return "its time cannot be placed in the time zone here";
    }
    takeAsOneDay(facts, reading, at);
    const std::string lengthFault = lengthOf(facts, start, at.seconds);
    if (!lengthFault.empty()) return lengthFault;
    candidate.record.lookahead = lookaheadOf(facts.event, at.seconds, candidate.notWhole);
    if (!facts.substance.empty()) candidate.notWhole = facts.substance;
    if (candidate.notWhole.empty()) candidate.notWhole = transpProblem(facts, start.is_date);
    // With TIMES a time of day comes in as the reminder's own; without, it
    // is text, which the export does not give back.
    if (!start.is_date && reading.setting.times) {
        at.endMinute = at.seconds > 0 ? endMinuteOf(start, at.wall, at.seconds, reading.clock) : minuteOf(at.wall);
        if (at.endMinute < 0) return "it starts on one day and ends on another here, and a timed reminder is one day";
    } else if (!start.is_date) {
        candidate.notWhole = "it has a time of day";
    }
    return "";
}

// The event as a candidate reminder, or with the reason it is none. A timed
// event's reminder carries its time at the start of the text.
Candidate candidateOf(const EventFacts& facts, const EventReading& reading) {
    Candidate candidate;
    Placed at;
    const std::string textFault = describe(facts, candidate, at);
    auto refuse = [&candidate](const std::string& why) {
        candidate.reason = why;
        return std::move(candidate);
    };
    std::string fault = shapeProblem(facts, candidate, at.start);
    if (!fault.empty()) return refuse(fault);
    candidate.reachedExceptions = true;
    // An unchanged event of kivo-ics's own, exceptions and all, is its line;
    // one with a changed occurrence beside it is refused once all are known.
    if (textFault.empty()) candidate.ownLine = ownEventLine(facts, candidate.record.text, reading, candidate.ownStart);
    if (!candidate.ownLine.empty()) {
        candidate.notWhole = facts.substance.empty() ? transpProblem(facts, at.start.is_date) : facts.substance;
        return candidate;
    }
    // One occurrence deleted, a rule's next one, is what kivo's /F does
    // (ruleReminder checks that it is the next); any other list kivo
    // cannot say.
    const bool nextDeleted = facts.rule && !facts.otherExceptions && facts.laterExcepted.size() == 1;
    if (facts.exceptions && !nextDeleted) return refuse(ExceptionsReason);
    if (!textFault.empty()) return refuse(textFault);
    fault = textProblem(candidate.record.text);
    if (fault.empty()) fault = placeHere(facts, reading, at, candidate);
    if (fault.empty())
        fault = facts.rule ? ruleReminder(facts, at, reading, candidate) : dateReminder(at, reading, candidate);
    if (!fault.empty()) return refuse(fault);
    if (reading.setting.times) checkTimedShape(candidate, !at.start.is_date);
    return candidate;
}

// True when a changed occurrence lies wholly before today (its original date
// and its new one, before yesterday as written): it changes no date kivo
// gives from today on.
bool isPastChange(const EventFacts& facts, const CalDate& today) {
    bool named = false;
    const icaltimetype original = timeOf(facts.changesOne, facts.event, named);
    const icaltimetype start = timeOf(facts.start, facts.event, named);
    return isPast(original, today) && (icaltime_is_null_time(start) || isPast(start, today));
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

// The events (and tasks) of a text's calendars as they come, each a
// candidate made while libical holds it (each is freed after): of the
// versions of one UID the latest, and the UIDs that have a changed
// occurrence beside them.
struct Gathering {
    const EventReading& reading;
    TextEvents events;
    bool versionOne = false;  // a calendar is vCalendar 1.0
    struct Latest {
        size_t at;  // its candidate
        EventFacts version;
    };
    std::unordered_map<std::string, Latest> latest;  // UID -> its latest version among events
    std::unordered_set<std::string> changedUids;

    explicit Gathering(const EventReading& given) : reading(given) {}

    void visit(icalcomponent* calendar, icalcomponent* event) {
        if (isVersionOne(calendar)) versionOne = true;
        if (versionOne) return;
        const icalcomponent_kind kind = icalcomponent_isa(event);
        if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT && kind != ICAL_VJOURNAL_COMPONENT) return;
        const EventFacts facts = factsOf(event, reading.today);
        const char* uid = facts.uid ? icalproperty_get_uid(facts.uid) : nullptr;
        const bool changesOne = facts.changesOne && kind == ICAL_VEVENT_COMPONENT;
        if (changesOne) {
            if (isPastChange(facts, reading.today)) return;
            if (uid) changedUids.insert(uid);
        }
        Candidate candidate = candidateOf(facts, reading);
        if (uid && kind == ICAL_VEVENT_COMPONENT && !changesOne)
            keepLatest(std::move(candidate), facts, uid);
        else
            events.candidates.push_back(std::move(candidate));
    }

    // The candidate of one version of an event, in place of an earlier one
    // when it is later, else after the others.
    void keepLatest(Candidate candidate, const EventFacts& facts, const std::string& uid) {
        std::vector<Candidate>& into = events.candidates;
        const auto known = latest.find(uid);
        if (known == latest.end()) {
            latest.emplace(uid, Latest{into.size(), versionOf(facts)});
            into.push_back(std::move(candidate));
        } else if (isLaterVersion(facts, known->second.version)) {
            into[known->second.at] = std::move(candidate);
            known->second.version = versionOf(facts);
        }
    }

    // Once all are known: an event with a changed occurrence beside it is refused.
    void refuseChanged() {
        for (Candidate& candidate : events.candidates)
            if (candidate.reachedExceptions && changedUids.count(candidate.uid)) {
                candidate.reason = ExceptionsReason;
                candidate.ownLine.clear();
            }
    }
};

// The same recurrence words and /E date.
bool sameRecurrence(const Reminder& a, const Reminder& b) {
    const Recurrence& x = a.recurrence;
    const Recurrence& y = b.recurrence;
    return x.weekdays == y.weekdays && x.ordinal == y.ordinal && x.unit == y.unit && x.count == y.count &&
           a.end.dayNumber == b.end.dayNumber;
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
                      got.until.dayNumber == 0 && got.flags == 0 && sameRecurrence(got, meant);
    if (!same) return readBackProblem(meant.text);
    const uint32_t first = candidate.firstDate.dayNumber;
    const auto otherFirstDate = [&] {
        return "its first date from today on (" + isoDate(candidate.firstDate) + ") is not the one kivo would give (" +
               isoDate(got.next) + ")";
    };
    if (got.next.dayNumber > first) return otherFirstDate();
    if (got.next.dayNumber < first) {
        // Silent through the day before its first date (through the
        // occurrence deleted, as /F writes it); from that date on, kivo's
        // next date must be the event's.
        meant.until = candidate.forgottenThrough.dayNumber ? candidate.forgottenThrough
                                                           : dateOfDayCount(static_cast<int64_t>(first) - 1);
        meant.next = got.next;
        line = dataFileLine(meant, today);
        ParsedLine forgotten = parseLine(line.c_str(), kivo::dataFileLine(1), today);
        ParsedLine onTheDay = parseLine(line.c_str(), kivo::dataFileLine(1), candidate.firstDate);
        if (forgotten.kind != LineKind::NewReminder || forgotten.record.until.dayNumber != meant.until.dayNumber ||
            onTheDay.kind != LineKind::NewReminder || onTheDay.record.next.dayNumber != first)
            return otherFirstDate();
        parsed = std::move(forgotten);
    }
    read = detached(std::move(parsed.record));
    return "";
}

}  // namespace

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

TextEvents eventsOfText(const std::string& text, const EventReading& reading) {
    Gathering gathering(reading);
    // libical reads a text up to its first NUL byte: what follows it would
    // be lost without a word. A text too large is refused for its size.
    if (text.size() <= InputLimit && text.find('\0') != std::string::npos) {
        gathering.events.refusal = "holds a NUL byte, which iCalendar text cannot hold";
        return std::move(gathering.events);
    }
    gathering.events.ours = isOwnCalendar(text);
    const InputShape shape = eachComponent(
        text, [&](icalcomponent* calendar, icalcomponent* event, size_t) { gathering.visit(calendar, event); });
    TextEvents& events = gathering.events;
    events.refusal = shape.refusal;
    events.unclosed = shape.unclosed;
    if (events.refusal.empty() && gathering.versionOne)
        events.refusal = "is vCalendar 1.0, which kivo-ics does not read; save it as iCalendar 2.0";
    if (gathering.versionOne || !events.refusal.empty()) events.candidates.clear();
    gathering.refuseChanged();
    return std::move(events);
}

}  // namespace kivo::ics
