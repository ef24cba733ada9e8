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
// (UID, SUMMARY, the alarm's DESCRIPTION, the dates of the start) are one
// property each, given each event's value in turn. Building and freeing a
// whole component tree per event cost most of an export's time.
//
// Most of those values need neither escaping nor folding: digits of a date, a
// UID, a short plain text. For them libical's text of the property made once
// with a stand-in value serves as a pattern, the stand-in replaced by the
// value; each pattern is checked against libical's own text of a second value
// when it is made, and a value the pattern cannot take goes to libical.
#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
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

// The next day in the Gregorian calendar, for any year.
CalDate dayAfter(const CalDate& date) {
    CalDate next = date;
    if (date.day < gregorianLength(date.month, date.year)) {
        ++next.day;
    } else if (date.month < 12) {
        ++next.month;
        next.day = 1;
    } else {
        ++next.year;
        next.month = 1;
        next.day = 1;
    }
    return next;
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

// A property's text as libical writes it for one value, split around that
// value; it holds when the value occurs in the text exactly once.
class Pattern {
public:
    Pattern() = default;
    Pattern(const std::string& text, const std::string& value) {
        const size_t at = text.find(value);
        if (value.empty() || at == std::string::npos || text.find(value, at + 1) != std::string::npos) return;
        before_ = text.substr(0, at);
        after_ = text.substr(at + value.size());
        holds_ = true;
    }
    bool holds() const { return holds_; }
    void append(std::string& out, const char* value, size_t size) const {
        out += before_;
        out.append(value, size);
        out += after_;
    }
    std::string with(const std::string& value) const {
        std::string text;
        append(text, value.data(), value.size());
        return text;
    }

private:
    std::string before_;
    std::string after_;
    bool holds_ = false;
};

// The eight digits YYYYMMDD of a date.
void dateDigits(char* digits, const CalDate& date) {
    unsigned parts[] = {date.year / 100u % 100u, date.year % 100u, date.month, date.day};
    for (unsigned part : parts) {
        *digits++ = static_cast<char>('0' + part / 10);
        *digits++ = static_cast<char>('0' + part % 10);
    }
}

// A property whose text holds one date as its digits (DTSTART, DTEND,
// DTSTAMP at midnight), written for any date by libical's pattern.
class DatePattern {
public:
    using Make = icalproperty* (*)(const CalDate&);
    explicit DatePattern(Make make) : make_(make) {
        const CalDate probe{1, 1, 2000, 0, 0};
        const CalDate check{11, 30, 2031, 0, 0};
        pattern_ = Pattern(textOf(make(probe)), digitsOf(probe));
        if (pattern_.holds() && pattern_.with(digitsOf(check)) != textOf(make(check))) pattern_ = Pattern();
    }
    void append(std::string& out, const CalDate& date) const {
        if (!pattern_.holds()) {
            out += textOf(make_(date));
            return;
        }
        char digits[8];
        dateDigits(digits, date);
        pattern_.append(out, digits, sizeof digits);
    }

private:
    static std::string digitsOf(const CalDate& date) {
        char digits[8];
        dateDigits(digits, date);
        return std::string(digits, sizeof digits);
    }
    Make make_;
    Pattern pattern_;
};

// A text property (UID, SUMMARY, DESCRIPTION): a value of plain bytes that
// fits on one line is written by libical's pattern, any other by libical.
// What is plain and how long a line may grow are both learnt from libical.
class TextPattern {
public:
    using Set = void (*)(icalproperty*, const char*);
    TextPattern(icalproperty* property, Set set) : property_(property), set_(set) {
        // Printable ASCII but the bytes libical escapes, and every byte of a
        // UTF-8 character beyond ASCII; controls and DEL never.
        constexpr std::string_view escaped = "\\;,\"";
        for (unsigned byte = 0x20; byte < 0x100; ++byte)
            plain_[byte] = byte >= 0x80 || (byte < 0x7F && escaped.find(static_cast<char>(byte)) == escaped.npos);
        const std::string probe = "plain";
        pattern_ = Pattern(libicalText(probe), probe);
        if (!pattern_.holds()) return;
        // The longest value libical writes on one line (it folds by octets).
        size_t fits = 0;
        for (size_t low = 1, high = 256; low <= high;) {
            const size_t size = (low + high) / 2;
            if (writtenPlainly(std::string(size, 'x'))) {
                fits = size;
                low = size + 1;
            } else {
                high = size - 1;
            }
        }
        longest_ = fits;
        // Every plain byte, a few at a time, and UTF-8 beyond ASCII.
        std::string bytes;
        for (unsigned byte = 0x20; byte < 0x7F; ++byte)
            if (plain_[byte]) bytes += static_cast<char>(byte);
        bytes += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x85";
        for (size_t at = 0; at < bytes.size() && longest_ > 0;) {
            // Never between the bytes of one character.
            size_t end = std::min(bytes.size(), at + 24);
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) ++end;
            if (!writtenPlainly(bytes.substr(at, end - at))) longest_ = 0;
            at = end;
        }
    }

    void append(std::string& out, const std::string& value) {
        if (value.size() <= longest_ &&
            std::all_of(value.begin(), value.end(), [&](char c) { return plain_[static_cast<unsigned char>(c)]; })) {
            pattern_.append(out, value.data(), value.size());
            return;
        }
        out += libicalText(value);
    }

private:
    std::string libicalText(const std::string& value) {
        set_(property_.get(), value.c_str());
        std::string text;
        appendBuffer(text, icalproperty_as_ical_string_r(property_.get()));
        return text;
    }
    bool writtenPlainly(const std::string& value) { return libicalText(value) == pattern_.with(value); }

    Property property_;
    Set set_;
    Pattern pattern_;
    std::array<bool, 256> plain_{};
    size_t longest_ = 0;  // 0 while the pattern does not hold
};

class Writer {
public:
    Writer()
        : calendar_(frameOf(calendarComponent())),
          event_(frameOf(icalcomponent_new_vevent())),
          alarm_(frameOf(icalcomponent_new_valarm())),
          uid_(icalproperty_new_uid(""), icalproperty_set_uid),
          summary_(icalproperty_new_summary(""), icalproperty_set_summary),
          description_(icalproperty_new_description(""), icalproperty_set_description),
          stamp_([](const CalDate& date) { return icalproperty_new_dtstamp(stampOf(date)); }),
          start_([](const CalDate& date) { return icalproperty_new_dtstart(dateValue(date)); }),
          end_([](const CalDate& date) { return icalproperty_new_dtend(dateValue(date)); }),
          // A reminder does not make its day busy.
          transparent_(textOf(icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT))),
          display_(textOf(icalproperty_new_action(ICAL_ACTION_DISPLAY))) {}

    const Frame& calendar() const { return calendar_; }

    void event(std::string& out, const EventPlan& plan) {
        out += event_.begin;
        uid_.append(out, plan.uid);
        stamp_.append(out, plan.start);
        start_.append(out, plan.start);
        end_.append(out, dayAfter(plan.start));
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
        summary_.append(out, plan.summary);
        out += transparent_;
        if (plan.alarmDays >= 0) {
            out += alarm_.begin;
            out += display_;
            description_.append(out, plan.summary);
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
    TextPattern uid_;
    TextPattern summary_;
    TextPattern description_;
    DatePattern stamp_;
    DatePattern start_;
    DatePattern end_;
    std::string transparent_;
    std::string display_;
    Made<std::string> rules_;
    Made<uint32_t> moreDates_;
    Made<uint32_t> exceptDates_;
    Made<int32_t> triggers_;
};

}  // namespace

std::string calendarText(const std::vector<EventPlan>& events) {
    Writer writer;
    // Room for events of the usual size, so that the text is seldom moved.
    size_t room = writer.calendar().begin.size() + writer.calendar().end.size();
    for (const EventPlan& plan : events) room += 256 + 2 * plan.summary.size() + 64 * plan.moreDates.size();
    std::string text;
    text.reserve(room);
    text = writer.calendar().begin;
    for (const EventPlan& plan : events) writer.event(text, plan);
    text += writer.calendar().end;
    return text;
}

bool writeCalendar(EventStream& events, const TextSink& sink) {
    constexpr size_t PieceSize = size_t{1} << 20;
    Writer writer;
    std::string piece;
    piece.reserve(PieceSize + 64 * 1024);
    piece = writer.calendar().begin;
    for (EventPlan plan; events.next(plan);) {
        writer.event(piece, plan);
        if (piece.size() >= PieceSize) {
            if (!sink(piece)) return false;
            piece.clear();
        }
    }
    piece += writer.calendar().end;
    return sink(piece);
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
