// Events written as iCalendar by libical: each event is built as libical's own
// component and written by it, which escapes and folds the text (lines of at
// most 75 octets, never inside a UTF-8 sequence) and ends every line with
// CR LF. A calendar is its BEGIN and END lines as libical writes them for an
// empty one, with the events' texts between them, so that a calendar of any
// size is written one event at a time.
#include <libical/ical.h>

#include <string>

#include "ics/ics.h"

namespace kivo::ics {
namespace {

icaltimetype dateValue(const CalDate& date) {
    icaltimetype value = icaltime_null_date();
    value.year = date.year;
    value.month = date.month;
    value.day = date.day;
    return value;
}

// DTSTAMP must be a time in UTC; midnight of the first occurrence keeps it a
// part of the content, the same on every day.
icaltimetype stampOf(const CalDate& date) {
    icaltimetype value = icaltime_null_time();
    value.year = date.year;
    value.month = date.month;
    value.day = date.day;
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

icalcomponent* alarmOf(const EventPlan& plan) {
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(alarm, icalproperty_new_description(plan.summary.c_str()));
    icaltriggertype trigger;
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    trigger.duration.is_neg = plan.alarmDays > 0 ? 1 : 0;
    trigger.duration.days = static_cast<unsigned>(plan.alarmDays);
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    return alarm;
}

Component eventOf(const EventPlan& plan) {
    Component event(icalcomponent_new_vevent());
    icalcomponent* made = event.get();
    icalcomponent_add_property(made, icalproperty_new_uid(plan.uid.c_str()));
    icalcomponent_add_property(made, icalproperty_new_dtstamp(stampOf(plan.start)));
    icalcomponent_add_property(made, icalproperty_new_dtstart(dateValue(plan.start)));
    icalcomponent_add_property(made, icalproperty_new_dtend(dateValue(gregorianDayAfter(plan.start))));
    if (!plan.rule.empty())
        icalcomponent_add_property(made, icalproperty_new_rrule(icalrecurrencetype_from_string(plan.rule.c_str())));
    for (const CalDate& date : plan.moreDates) {
        icaldatetimeperiodtype value;
        value.time = dateValue(date);
        value.period = icalperiodtype_null_period();
        icalcomponent_add_property(made, icalproperty_new_rdate(value));
    }
    for (const CalDate& date : plan.exceptDates)
        icalcomponent_add_property(made, icalproperty_new_exdate(dateValue(date)));
    icalcomponent_add_property(made, icalproperty_new_summary(plan.summary.c_str()));
    // A reminder does not make its day busy.
    icalcomponent_add_property(made, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
    if (!plan.kivoDate.empty()) {
        icalproperty* kivoDate = icalproperty_new_x(plan.kivoDate.c_str());
        icalproperty_set_x_name(kivoDate, KivoDateProperty);
        icalcomponent_add_property(made, kivoDate);
    }
    if (plan.alarmDays >= 0) icalcomponent_add_component(made, alarmOf(plan));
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

}  // namespace

std::string calendarText(const std::vector<EventPlan>& events) {
    const Frame frame = calendarFrame();
    std::string text = frame.begin;
    for (const EventPlan& plan : events) text += textOf(eventOf(plan));
    return text + frame.end;
}

std::string calendarOf(const EventPlan& event) { return calendarText({event}); }

bool writeCalendar(EventStream& events, const TextSink& sink) {
    // Pieces of about a megabyte: few writes, and never the whole calendar.
    constexpr size_t PieceSize = size_t{1} << 20;
    const Frame frame = calendarFrame();
    std::string piece = frame.begin;
    for (EventPlan plan; events.next(plan);) {
        piece += textOf(eventOf(plan));
        if (piece.size() >= PieceSize) {
            if (!sink(piece)) return false;
            piece.clear();
        }
    }
    return sink(piece + frame.end);
}

}  // namespace kivo::ics
