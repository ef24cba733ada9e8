// Events written as iCalendar by libical, which escapes and folds the text
// (lines of at most 75 octets, never inside a UTF-8 sequence) and ends every
// line with CR LF.
#include <libical/ical.h>

#include <memory>
#include <string>

#include "ics/ics.h"

namespace kivo::ics {
namespace {

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

icaltimetype dateValue(const CalDate& date) {
    icaltimetype value = icaltime_null_date();
    value.year = date.year;
    value.month = date.month;
    value.day = date.day;
    return value;
}

icaltimetype dayAfter(const CalDate& date) {
    icaltimetype value = dateValue(date);
    icaltime_adjust(&value, 1, 0, 0, 0);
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

icalcomponent* eventOf(const EventPlan& plan) {
    icalcomponent* event = icalcomponent_new_vevent();
    icalcomponent_add_property(event, icalproperty_new_uid(plan.uid.c_str()));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(stampOf(plan.start)));
    icalcomponent_add_property(event, icalproperty_new_dtstart(dateValue(plan.start)));
    icalcomponent_add_property(event, icalproperty_new_dtend(dayAfter(plan.start)));
    if (!plan.rule.empty())
        icalcomponent_add_property(event, icalproperty_new_rrule(icalrecurrencetype_from_string(plan.rule.c_str())));
    for (const CalDate& date : plan.moreDates) {
        icaldatetimeperiodtype value;
        value.time = dateValue(date);
        value.period = icalperiodtype_null_period();
        icalcomponent_add_property(event, icalproperty_new_rdate(value));
    }
    for (const CalDate& date : plan.exceptDates)
        icalcomponent_add_property(event, icalproperty_new_exdate(dateValue(date)));
    icalcomponent_add_property(event, icalproperty_new_summary(plan.summary.c_str()));
    // A reminder does not make its day busy.
    icalcomponent_add_property(event, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
    if (plan.alarmDays >= 0) icalcomponent_add_component(event, alarmOf(plan));
    return event;
}

}  // namespace

std::string calendarText(const std::vector<EventPlan>& events) {
    Component calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(ProductId));
    for (const EventPlan& plan : events) icalcomponent_add_component(calendar.get(), eventOf(plan));
    char* text = icalcomponent_as_ical_string_r(calendar.get());
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

}  // namespace kivo::ics
