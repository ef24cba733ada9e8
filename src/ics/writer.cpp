// Events written as iCalendar by libical, which escapes and folds the text
// (lines of at most 75 octets, never inside a UTF-8 sequence) and ends every
// line with CR LF.
//
// A component is written as its BEGIN line, its properties in the order they
// were added, its inner components and its END line, and each property's text
// depends on that property alone. So the calendar is written in one pass,
// property by property: libical makes the text of every property, a text
// that many events share (a date, a rule, the constant lines) is made once and
// copied for the others, and the properties that differ from event to event
// (UID, SUMMARY, the alarm's DESCRIPTION) are one property each, given each
// event's value in turn. Building and freeing a whole component
// tree per event cost most of an export's time.
#include <libical/ical.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "ics/ics.h"

namespace kivo::ics {
namespace {

struct PropertyFree {
    void operator()(icalproperty* property) const { icalproperty_free(property); }
};
using Property = std::unique_ptr<icalproperty, PropertyFree>;

// Appends libical's text of a buffer it made, and frees the buffer.
void appendBuffer(std::string& out, char* text) {
    if (text) out += text;
    icalmemory_free_buffer(text);
}

// The text of a property made for it alone, which is freed.
std::string textOf(icalproperty* made) {
    const Property property(made);
    std::string text;
    appendBuffer(text, icalproperty_as_ical_string_r(property.get()));
    return text;
}

// The BEGIN and END lines of a component, with what comes between them in a
// component of that kind holding only the properties given.
struct Frame {
    std::string begin;
    std::string end;
};
Frame frameOf(icalcomponent* made) {
    const Component component(made);
    std::string text;
    appendBuffer(text, icalcomponent_as_ical_string_r(component.get()));
    const size_t end = text.rfind("END:");
    return {text.substr(0, end), end == std::string::npos ? std::string() : text.substr(end)};
}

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

uint32_t dateKey(const CalDate& date) { return uint32_t{date.year} * 10000 + uint32_t{date.month} * 100 + date.day; }

// Texts made once for a key and copied after.
template <typename Key>
class Made {
public:
    template <typename Make>
    const std::string& get(const Key& key, Make make) {
        auto found = texts_.find(key);
        if (found == texts_.end()) found = texts_.emplace(key, make()).first;
        return found->second;
    }

private:
    std::unordered_map<Key, std::string> texts_;
};

class Writer {
public:
    Writer()
        : calendar_(frameOf(calendarComponent())),
          event_(frameOf(icalcomponent_new_vevent())),
          alarm_(frameOf(icalcomponent_new_valarm())),
          uid_(icalproperty_new_uid("")),
          summary_(icalproperty_new_summary("")),
          description_(icalproperty_new_description("")),
          // A reminder does not make its day busy.
          transparent_(textOf(icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT))),
          display_(textOf(icalproperty_new_action(ICAL_ACTION_DISPLAY))) {}

    const Frame& calendar() const { return calendar_; }

    void event(std::string& out, const EventPlan& plan) {
        out += event_.begin;
        icalproperty_set_uid(uid_.get(), plan.uid.c_str());
        appendBuffer(out, icalproperty_as_ical_string_r(uid_.get()));
        out += starts_.get(dateKey(plan.start), [&] {
            return textOf(icalproperty_new_dtstamp(stampOf(plan.start))) +
                   textOf(icalproperty_new_dtstart(dateValue(plan.start))) +
                   textOf(icalproperty_new_dtend(dayAfter(plan.start)));
        });
        if (!plan.rule.empty()) out += rules_.get(plan.rule, [&] {
            return textOf(icalproperty_new_rrule(icalrecurrencetype_from_string(plan.rule.c_str())));
        });
        for (const CalDate& date : plan.moreDates) out += moreDates_.get(dateKey(date), [&] {
            icaldatetimeperiodtype value;
            value.time = dateValue(date);
            value.period = icalperiodtype_null_period();
            return textOf(icalproperty_new_rdate(value));
        });
        for (const CalDate& date : plan.exceptDates) out += exceptDates_.get(dateKey(date), [&] {
            return textOf(icalproperty_new_exdate(dateValue(date)));
        });
        icalproperty_set_summary(summary_.get(), plan.summary.c_str());
        appendBuffer(out, icalproperty_as_ical_string_r(summary_.get()));
        out += transparent_;
        if (plan.alarmDays >= 0) {
            out += alarm_.begin;
            out += display_;
            icalproperty_set_description(description_.get(), plan.summary.c_str());
            appendBuffer(out, icalproperty_as_ical_string_r(description_.get()));
            out += triggers_.get(plan.alarmDays, [&] {
                icaltriggertype trigger;
                trigger.time = icaltime_null_time();
                trigger.duration = icaldurationtype_null_duration();
                trigger.duration.is_neg = plan.alarmDays > 0 ? 1 : 0;
                trigger.duration.days = static_cast<unsigned>(plan.alarmDays);
                return textOf(icalproperty_new_trigger(trigger));
            });
            out += alarm_.end;
        }
        out += event_.end;
    }

private:
    static icalcomponent* calendarComponent() {
        icalcomponent* calendar = icalcomponent_new_vcalendar();
        icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
        icalcomponent_add_property(calendar, icalproperty_new_prodid(ProductId));
        return calendar;
    }

    Frame calendar_;
    Frame event_;
    Frame alarm_;
    Property uid_;
    Property summary_;
    Property description_;
    std::string transparent_;
    std::string display_;
    Made<uint32_t> starts_;  // DTSTAMP, DTSTART and DTEND of a start
    Made<std::string> rules_;
    Made<uint32_t> moreDates_;
    Made<uint32_t> exceptDates_;
    Made<int32_t> triggers_;
};

}  // namespace

std::string calendarText(const std::vector<EventPlan>& events) {
    Writer writer;
    std::string text = writer.calendar().begin;
    for (const EventPlan& plan : events) writer.event(text, plan);
    text += writer.calendar().end;
    return text;
}

struct CalendarWriter::Parts {
    Writer writer;
};

CalendarWriter::CalendarWriter() : parts_(std::make_unique<Parts>()) {}
CalendarWriter::~CalendarWriter() = default;

std::string CalendarWriter::calendarOf(const EventPlan& event) {
    Writer& writer = parts_->writer;
    std::string text = writer.calendar().begin;
    writer.event(text, event);
    text += writer.calendar().end;
    return text;
}

}  // namespace kivo::ics
