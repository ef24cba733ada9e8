// Events written as iCalendar by libical: each event is built as libical's own
// component and written by it, which escapes and folds the text (lines of at
// most 75 octets, never inside a UTF-8 sequence) and ends every line with
// CR LF. A calendar is its BEGIN and END lines as libical writes them for an
// empty one, with the events' texts between them, so that a calendar of any
// size is written one event at a time. A timed event's times name their zone
// (TZID), whose VTIMEZONE, libical's built-in one, leads the calendar. A
// calendar kivo-ics wrote is known again by its PRODID, read from the text.
#include <libical/ical.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ics/component.h"
#include "ics/writer.h"
#include "language/language.h"

namespace kivo::ics {
namespace {

icaltimetype dateValue(const CalDate& date) {
    icaltimetype value = icaltime_null_date();
    value.year = date.year;
    value.month = date.month;
    value.day = date.day;
    return value;
}

// libical's built-in zone of a TZID knownZone gave; none for floating times.
icaltimezone* zoneOf(const std::string& tzid) {
    return tzid.empty() ? nullptr : icaltimezone_get_builtin_timezone(tzid.c_str());
}

// A time of day on a date, minute 1440 being the next day's midnight, in the
// zone (floating without one).
icaltimetype timeValue(const CalDate& date, int minute, const std::string& tzid) {
    const CalDate day = minute >= 1440 ? gregorianDayAfter(date) : date;
    icaltimetype value = icaltime_null_time();
    value.year = day.year;
    value.month = day.month;
    value.day = day.day;
    value.hour = minute % 1440 / 60;
    value.minute = minute % 60;
    value.zone = zoneOf(tzid);
    return value;
}

// A date-time property given its zone's name, which libical leaves to the
// caller; a time in UTC says so itself.
icalproperty* zoned(icalproperty* property, const icaltimetype& value, const std::string& tzid) {
    if (value.zone && !icaltime_is_utc(value))
        icalproperty_add_parameter(property, icalparameter_new_tzid(tzid.c_str()));
    return property;
}

// Whether the zone's clock shows the same time at another moment as well as
// at this one (given in UTC): in the hour a change back from daylight saving
// time repeats. Readers differ on which of the two such a time names.
bool shownTwice(icaltimezone* zone, const icaltimetype& moment) {
    icaltimezone* utc = icaltimezone_get_utc_timezone();
    const auto offsetAt = [&](time_t seconds) {
        icaltimetype at = icaltime_from_timet_with_zone(seconds, 0, utc);
        int daylight = 0;
        return icaltimezone_get_utc_offset_of_utc_time(zone, &at, &daylight);
    };
    const time_t seconds = icaltime_as_timet_with_zone(moment, utc);
    const int offset = offsetAt(seconds);
    // A zone changes its offset at most once a day: the other offset near
    // the moment is the one a day before or after.
    for (const time_t near : {seconds - 86400, seconds + 86400}) {
        const int other = offsetAt(near);
        if (other != offset && offsetAt(seconds + offset - other) == other) return true;
    }
    return false;
}

// A timed event's DTEND; none where its length must be written as a
// DURATION instead. Every occurrence of a series lasts as long as its first
// one, counted in real time: a first one on the day of a change of daylight
// saving time would shorten or lengthen all. So a series' end is its start
// and the length in minutes that the text gives (on that day alone the wall
// clock then ends an hour off); where that end is a time the clock shows
// twice, no DTEND can say which, and the series has its length alone. A
// single event ends at the text's end.
std::optional<icaltimetype> endValue(const EventPlan& plan, const icaltimetype& start) {
    if ((plan.rule.empty() && plan.moreDates.empty()) || !start.zone || icaltime_is_utc(start))
        return timeValue(plan.start, plan.endMinute, plan.zone);
    icaltimetype end = icaltime_convert_to_zone(start, icaltimezone_get_utc_timezone());
    icaltime_adjust(&end, 0, 0, plan.endMinute - plan.startMinute, 0);
    if (shownTwice(zoneOf(plan.zone), end)) return std::nullopt;
    return icaltime_convert_to_zone(end, zoneOf(plan.zone));
}

// The occurrence on a date: the date itself, or the event's time on it.
icaltimetype occurrenceValue(const EventPlan& plan, const CalDate& date) {
    return plan.startMinute < 0 ? dateValue(date) : timeValue(date, plan.startMinute, plan.zone);
}

// The zone's VTIMEZONE, under the zone's own name, with the transitions from
// local midnight of 1 January of fromYear on: libical's own holds the zone's
// whole history, back to the 19th century, which every client would read
// and keep for nothing. None for UTC and floating times.
std::string timezoneText(const std::string& tzid, int fromYear) {
    icaltimezone* zone = zoneOf(tzid);
    icalcomponent* builtin = zone ? icaltimezone_get_component(zone) : nullptr;
    if (!builtin) return "";
    Component made(icalcomponent_new_clone(builtin));
    icaltimetype from = timeValue(CalDate{1, 1, static_cast<uint16_t>(fromYear), 0, 0}, 0, tzid);
    icaltimezone_truncate_vtimezone(made.get(), icaltime_convert_to_zone(from, icaltimezone_get_utc_timezone()),
                                    icaltime_null_time(), 0);
    if (icalproperty* name = icalcomponent_get_first_property(made.get(), ICAL_TZID_PROPERTY))
        icalproperty_set_tzid(name, tzid.c_str());
    char* text = icalcomponent_as_ical_string_r(made.get());
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

// DTSTAMP must be a time in UTC; midnight of the first occurrence keeps it a
// part of the content, the same on every day.
icaltimetype stampOf(const CalDate& date) {
    icaltimetype value = timeValue(date, 0, "");
    value.zone = icaltimezone_get_utc_timezone();
    return value;
}

// The text libical writes for a component, which is then freed.
std::string textOf(const Component& component) {
    char* made = icalcomponent_as_ical_string_r(component.get());
    std::string text = made ? made : "";
    icalmemory_free_buffer(made);
    return text;
}

// An alarm this many days, or minutes, before the start.
icalcomponent* alarmOf(const EventPlan& plan, int32_t days, int32_t minutes) {
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(alarm, icalproperty_new_description(plan.summary.c_str()));
    icaltriggertype trigger;
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    trigger.duration.is_neg = days > 0 || minutes > 0 ? 1 : 0;
    trigger.duration.days = static_cast<unsigned>(days);
    trigger.duration.minutes = static_cast<unsigned>(minutes);
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    return alarm;
}

Component eventOf(const EventPlan& plan) {
    Component event(icalcomponent_new_vevent());
    icalcomponent* made = event.get();
    icalcomponent_add_property(made, icalproperty_new_uid(plan.uid.c_str()));
    icalcomponent_add_property(made, icalproperty_new_dtstamp(stampOf(plan.start)));
    if (plan.startMinute < 0) {
        icalcomponent_add_property(made, icalproperty_new_dtstart(dateValue(plan.start)));
        // A span ends the day after its last; its days all lie in the valid years.
        const CalDate end = plan.days > 1 ? dateOfDayNumber(plan.start.dayNumber + static_cast<uint32_t>(plan.days))
                                          : gregorianDayAfter(plan.start);
        icalcomponent_add_property(made, icalproperty_new_dtend(dateValue(end)));
    } else {
        const icaltimetype start = timeValue(plan.start, plan.startMinute, plan.zone);
        const std::optional<icaltimetype> end = endValue(plan, start);
        icalcomponent_add_property(made, zoned(icalproperty_new_dtstart(start), start, plan.zone));
        if (end)
            icalcomponent_add_property(made, zoned(icalproperty_new_dtend(*end), *end, plan.zone));
        else
            icalcomponent_add_property(made, icalproperty_new_duration(icaldurationtype_from_int(
                                                 (plan.endMinute - plan.startMinute) * 60)));
    }
    if (!plan.rule.empty())
        icalcomponent_add_property(made, icalproperty_new_rrule(icalrecurrencetype_from_string(plan.rule.c_str())));
    for (const CalDate& date : plan.moreDates) {
        icaldatetimeperiodtype value;
        value.time = occurrenceValue(plan, date);
        value.period = icalperiodtype_null_period();
        icalcomponent_add_property(made, zoned(icalproperty_new_rdate(value), value.time, plan.zone));
    }
    for (const CalDate& date : plan.exceptDates) {
        const icaltimetype value = occurrenceValue(plan, date);
        icalcomponent_add_property(made, zoned(icalproperty_new_exdate(value), value, plan.zone));
    }
    icalcomponent_add_property(made, icalproperty_new_summary(plan.summary.c_str()));
    // A reminder does not make its day busy; an appointment makes its hours
    // busy, as a timed event is by default.
    if (plan.startMinute < 0) icalcomponent_add_property(made, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
    if (!plan.kivoDate.empty()) {
        icalproperty* kivoDate = icalproperty_new_x(plan.kivoDate.c_str());
        icalproperty_set_x_name(kivoDate, KivoDateProperty);
        icalcomponent_add_property(made, kivoDate);
    }
    if (plan.alarmDays >= 0) icalcomponent_add_component(made, alarmOf(plan, plan.alarmDays, 0));
    if (plan.alarmMinutes >= 0) icalcomponent_add_component(made, alarmOf(plan, 0, plan.alarmMinutes));
    return event;
}

// The lines of a calendar before its events and after them.
struct Frame {
    std::string begin;
    std::string end;
};
Frame calendarFrame() {
    Component calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(ProductId));
    const std::string text = textOf(calendar);
    const size_t end = text.rfind("END:");
    return {text.substr(0, end), end == std::string::npos ? std::string() : text.substr(end)};
}

// One content line of a calendar's text, unfolded: the line break (LF, or CR
// LF) and the blank or tab after it go. at moves past the line; false at the
// end of the text.
bool nextContentLine(std::string_view text, size_t& at, std::string& line) {
    line.clear();
    if (at >= text.size()) return false;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const size_t stop = end > at && text[end - 1] == '\r' ? end - 1 : end;
        line.append(text.substr(at, stop - at));
        at = end + 1;
        if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) break;
        ++at;
    }
    return true;
}

// A content line's name (before its parameters) and its value (after the
// first colon that no parameter value quotes).
struct ContentLine {
    std::string_view name;
    std::string_view value;
};
ContentLine partsOf(std::string_view line) {
    const size_t nameEnd = std::min(line.find_first_of(":;"), line.size());
    bool quoted = false;
    for (size_t at = nameEnd; at < line.size(); ++at) {
        if (line[at] == '"') quoted = !quoted;
        if (line[at] == ':' && !quoted) return {line.substr(0, nameEnd), line.substr(at + 1)};
    }
    return {line.substr(0, nameEnd), {}};
}

// Names of components and properties are read in any case.
bool sameName(std::string_view name, std::string_view word) {
    return name.size() == word.size() && equalsFolded(name.data(), word.data(), word.size());
}

}  // namespace

bool isOwnCalendar(std::string_view text) {
    size_t at = 0;
    bool inCalendar = false;
    for (std::string line; nextContentLine(text, at, line);) {
        if (line.empty()) continue;
        const ContentLine part = partsOf(line);
        if (!inCalendar) {
            if (!sameName(part.name, "BEGIN") || !sameName(part.value, "VCALENDAR")) return false;
            inCalendar = true;
        } else if (sameName(part.name, "BEGIN") || sameName(part.name, "END")) {
            return false;  // the calendar's own properties are over
        } else if (sameName(part.name, "PRODID")) {
            return part.value == ProductId;
        }
    }
    return false;
}

std::string knownZone(const std::string& name) {
    return !name.empty() && icaltimezone_get_builtin_timezone(name.c_str()) ? name : std::string();
}

LocalClock clockOfZone(const std::string& tzid) {
    icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid.c_str());
    if (!zone) return {};
    return [zone](int64_t seconds, WallClock& wall) {
        const icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, zone);
        wall = {time.year, time.month, time.day, time.hour, time.minute};
        return true;
    };
}

std::string untilValue(const CalDate& date, int minute, const std::string& zone) {
    icaltimetype value = timeValue(date, minute, zone);
    if (value.zone) value = icaltime_convert_to_zone(value, icaltimezone_get_utc_timezone());
    // Half a day past the last start, and so half a day before any later
    // one: a client that turns a UTC time into the zone at the wrong offset
    // (the start's, across a change of daylight saving time) still ends the
    // rule between the same two occurrences.
    icaltime_adjust(&value, 0, 12, 0, 0);
    char* made = icaltime_as_ical_string_r(value);
    std::string text = made ? made : "";
    icalmemory_free_buffer(made);
    return text;
}

namespace {

// The VTIMEZONE a calendar of events needs: every timed event of one is in
// the user's zone, and the transitions start with the year of the earliest.
struct ZoneNeed {
    std::string zone;
    int fromYear = 0;
    void note(const EventPlan& plan) {
        if (plan.startMinute < 0 || plan.zone.empty()) return;
        zone = plan.zone;
        if (fromYear == 0 || plan.start.year < fromYear) fromYear = plan.start.year;
    }
    std::string text() const { return zone.empty() ? "" : timezoneText(zone, fromYear); }
};

}  // namespace

std::string calendarText(const std::vector<EventPlan>& events) {
    const Frame frame = calendarFrame();
    ZoneNeed need;
    std::string body;
    for (const EventPlan& plan : events) {
        need.note(plan);
        body += textOf(eventOf(plan));
    }
    return frame.begin + need.text() + body + frame.end;
}

std::string calendarText(EventStream& events) {
    const Frame frame = calendarFrame();
    ZoneNeed need;
    std::string body;
    for (EventPlan plan; events.next(plan);) {
        need.note(plan);
        body += textOf(eventOf(plan));
    }
    return frame.begin + need.text() + body + frame.end;
}

}  // namespace kivo::ics
