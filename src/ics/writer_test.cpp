// The calendar text kivo-ics writes is the text libical writes for the same
// events built as one component tree: every date, every text (plain, to be
// escaped, long enough to fold, UTF-8 across a fold), every part of an event.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <random>
#include <string>
#include <vector>

#include "ics/component.h"
#include "ics/mapping.h"
#include "ics/writer.h"

namespace kivo::ics::test {
namespace {

// The tests compare kivo-ics's calendar text byte for byte with a reference and check which
// calendars isOwnCalendar accepts. libicalCalendar builds the reference as one tree under a single
// VCALENDAR, whereas calendarText joins separately written events inside a frame. The helpers
// date, plan and texts supply all-day events; the reference writes dates only, so plans leave
// startMinute as constructed. The second test starts from calendarText's output or a hand-written
// calendar and edits the string before asking whose it is.
icaltimetype dateValue(const CalDate& date) {
    icaltimetype value = icaltime_null_date();
    value.year = date.year;
    value.month = date.month;
    value.day = date.day;
    return value;
}

// The calendar as libical writes a tree holding every event whole.
std::string libicalCalendar(const std::vector<EventPlan>& events) {
    const Component calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(ProductId));
    for (const EventPlan& plan : events) {
        icalcomponent* event = icalcomponent_new_vevent();
        // libical writes properties in the order they are added, so this sequence has to follow
        // eventOf's: UID, DTSTAMP, DTSTART, DTEND, then the optional ones. Reordering either side
        // alone fails the comparison.
        icalcomponent_add_property(event, icalproperty_new_uid(plan.uid.c_str()));
        // The null time leaves hour, minute and second at zero, so the stamp is midnight UTC of
        // the first day: a start on 1 January 1981 gives 19810101T000000Z, as stampOf does.
        icaltimetype stamp = icaltime_null_time();
        stamp.year = plan.start.year;
        stamp.month = plan.start.month;
        stamp.day = plan.start.day;
        stamp.zone = icaltimezone_get_utc_timezone();
        icalcomponent_add_property(event, icalproperty_new_dtstamp(stamp));
        icalcomponent_add_property(event, icalproperty_new_dtstart(dateValue(plan.start)));
        // DTEND is exclusive, hence the next day. libical's own arithmetic finds it here, which
        // checks gregorianDayAfter at the ends of months: 28 February 2023 and 29 February 2024
        // both lead to 1 March.
        icaltimetype end = dateValue(plan.start);
        icaltime_adjust(&end, 1, 0, 0, 0);
        icalcomponent_add_property(event, icalproperty_new_dtend(end));
        if (!plan.rule.empty())
            icalcomponent_add_property(event,
                                       icalproperty_new_rrule(icalrecurrencetype_from_string(plan.rule.c_str())));
        for (const CalDate& date : plan.moreDates) {
            icaldatetimeperiodtype value;
            value.time = dateValue(date);
            value.period = icalperiodtype_null_period();
            icalcomponent_add_property(event, icalproperty_new_rdate(value));
        }
        for (const CalDate& date : plan.exceptDates)
            icalcomponent_add_property(event, icalproperty_new_exdate(dateValue(date)));
        icalcomponent_add_property(event, icalproperty_new_summary(plan.summary.c_str()));
        icalcomponent_add_property(event, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
        if (!plan.kivoDate.empty()) {
            icalproperty* kivoDate = icalproperty_new_x(plan.kivoDate.c_str());
            // The name is spelled out instead of taken from KivoDateProperty, so a change to that
            // constant shows up as a difference.
            icalproperty_set_x_name(kivoDate, "X-KIVO-DATE");
            icalcomponent_add_property(event, kivoDate);
        }
        // Negative means no alarm, while 0 is an alarm at the start itself. Only a positive count
        // sets is_neg: 3 becomes a trigger of -P3D, and zero carries no sign.
        if (plan.alarmDays >= 0) {
            icalcomponent* alarm = icalcomponent_new_valarm();
            icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
            icalcomponent_add_property(alarm, icalproperty_new_description(plan.summary.c_str()));
            icaltriggertype trigger;
            trigger.time = icaltime_null_time();
            trigger.duration = icaldurationtype_null_duration();
            trigger.duration.is_neg = plan.alarmDays > 0 ? 1 : 0;
            trigger.duration.days = static_cast<unsigned>(plan.alarmDays);
            icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
            icalcomponent_add_component(event, alarm);
        }
        // The parent owns what is added to it, so events and alarms are released with the calendar
        // and must not be freed separately.
        icalcomponent_add_component(calendar.get(), event);
    }
    // The _r variant hands its buffer to the caller, so the text is copied before the buffer is
    // freed.
    char* text = icalcomponent_as_ical_string_r(calendar.get());
    std::string calendarText(text);
    icalmemory_free_buffer(text);
    return calendarText;
}

// Month comes first: date(2, 29, 2024) is 29 February 2024. The last two fields stay 0; dateValue
// does not read them.
CalDate date(uint16_t month, uint16_t day, uint16_t year) { return CalDate{month, day, year, 0, 0}; }

EventPlan plan(const std::string& uid, const CalDate& start, const std::string& summary, int32_t alarmDays = -1,
               const std::string& kivoDate = "") {
    EventPlan event;
    event.uid = uid;
    event.kivoDate = kivoDate;
    event.start = start;
    event.summary = summary;
    event.alarmDays = alarmDays;
    return event;
}

// Texts of every length around the longest one-line value, of every
// printable byte, of the bytes libical escapes, and of UTF-8 characters
// that a fold must not split.
std::vector<std::string> texts() {
    std::vector<std::string> all{"", "a", "Pay rent", "Zahnarzt, M\xc3\xbcller; a\\b", "say \"hi\"", "tab\there",
                                 "line\nbreak", "colon: fine", "ends in a backslash\\", "del\x7f"};
    // "SUMMARY:" takes 8 octets, so a value of 67 reaches the 75-octet limit; the alarm's
    // "DESCRIPTION:" takes 12, so there 63 does. The range covers both.
    for (size_t size = 55; size <= 80; ++size) {
        all.push_back(std::string(size, 'x'));
        // The byte count stays at size. At 68 the two bytes of the last character are octets 75
        // and 76 of the SUMMARY line, on either side of the limit.
        all.push_back(std::string(size - 2, 'y') + "\xc3\xa4");
        all.push_back(std::string(size - 3, 'z') + "\xe2\x82\xac");
        // The comma is written as a backslash and a comma, so the line is one octet longer than
        // the text suggests.
        all.push_back(std::string(size - 1, 'w') + ",");
    }
    std::string printable;
    for (int byte = 0x20; byte < 0x7F; ++byte) printable += static_cast<char>(byte);
    for (size_t at = 0; at < printable.size(); at += 10) all.push_back(printable.substr(at, 10));
    all.push_back(printable);
    std::string umlauts;
    // These are 100 octets with no ASCII between them, so a fold has to fall between two-byte
    // characters.
    for (int i = 0; i < 50; ++i) umlauts += "\xc3\xb6";
    all.push_back(umlauts);
    all.push_back("\xf0\x9f\x8e\x82 birthday \xf0\x9f\x8e\x82");
    return all;
}

TEST(Writer, WritesWhatLibicalWritesForTheWholeTree) {
    std::vector<EventPlan> events;
    // Dates: the ends of months and years, 29 February, years with fewer
    // than four digits (a display year), the last valid day.
    const CalDate starts[] = {date(1, 1, 1981), date(12, 31, 1999), date(2, 28, 2023), date(2, 29, 2024),
                              date(2, 28, 2100), date(12, 31, 2080), date(6, 30, 2030), date(3, 15, 1),
                              date(7, 4, 999), date(1, 31, 1950)};
    const std::vector<std::string> summaries = texts();
    size_t n = 0;
    for (const std::string& summary : summaries) {
        const CalDate& start = starts[n % std::size(starts)];
        const char* kivoDates[] = {"", "/Y1985 12/28/*", "/~3/18/2024 /3 Mon */*/*", "Fri */31/2025"};
        // The index picks each part by its own cycle. For example, n = 45 gives
        // kivo-dddddddddddddddd-12 on 31 December 2080 with an alarm five days before and the
        // second kivoDate.
        events.push_back(plan("kivo-" + std::string(16, "0123456789abcdef"[n % 16]) + (n % 5 ? "" : "-12"), start,
                              summary, n % 3 == 0 ? static_cast<int32_t>(n % 40) : -1, kivoDates[n % 4]));
        ++n;
    }
    // Rules, listed and excepted dates, and a UID too long for one line.
    EventPlan ruled = plan("kivo-00000000000000aa", date(1, 30, 1981), "pay", 0);
    // A rule on the 30th skips February, so the listed dates add days the rule never produces, and
    // the excepted date is the start itself.
    ruled.rule = "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=30";
    ruled.moreDates = {date(2, 28, 1981), date(2, 28, 1982)};
    ruled.exceptDates = {date(1, 30, 1981)};
    events.push_back(ruled);
    events.push_back(plan(std::string(90, 'u'), date(5, 5, 2025), "long UID"));
    // Random texts of plain and special bytes.
    std::mt19937 random(2026);
    const std::string alphabet = std::string("abcXYZ019 .:-!?'()") + ",;\\\"\t" + "\xc3\xa9\xe2\x82\xac";
    for (int i = 0; i < 300; ++i) {
        std::string text;
        const int size = std::uniform_int_distribution<int>(0, 120)(random);
        while (static_cast<int>(text.size()) < size) {
            const size_t pick = std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random);
            // A single byte picked from a multibyte character would not be valid UTF-8, so the
            // whole character is appended: the alphabet's last three bytes stand for the
            // three-byte one, the two before them for the two-byte one. A text may thus pass size
            // by up to two bytes.
            if (static_cast<unsigned char>(alphabet[pick]) >= 0x80)
                text += pick < alphabet.size() - 3 ? "\xc3\xa9" : "\xe2\x82\xac";
            else
                text += alphabet[pick];
        }
        events.push_back(plan("kivo-" + std::to_string(1000000000000000 + i), starts[i % std::size(starts)], text, i % 7));
    }
    const std::string ours = calendarText(events);
    const std::string theirs = libicalCalendar(events);
    // Different sizes end the test here. The next check compares as a bool, so a failure does not
    // print both calendars.
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    // The same, one event at a time, as a vdir's files are written.
    for (const EventPlan& event : events) {
        SCOPED_TRACE(event.summary);
        EXPECT_EQ(calendarText({event}), libicalCalendar({event}));
    }
}

// A calendar kivo-ics wrote is known as its own, also once a client has
// written it again; a calendar of another program is not, whatever its events
// hold.
TEST(Writer, KnowsItsOwnCalendarsByTheirProduct) {
    // Only the first occurrence is replaced, and a text without it comes back unchanged, so a row
    // tests its case only if the searched string is present.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const auto lf = [](std::string text) {
        std::erase(text, '\r');
        return text;
    };
    const std::string own = calendarText({plan("kivo-00000000000000aa", date(4, 2, 2024), "Dentist")});
    const std::string product = std::string("PRODID:") + ProductId;
    const std::string event = "BEGIN:VEVENT\r\nUID:p1\r\nDTSTART;VALUE=DATE:20240402\r\nSUMMARY:x\r\nEND:VEVENT\r\n";
    const std::string phone = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\n" + event + "END:VCALENDAR\r\n";
    // In the accepted rows, unfolding drops the line break and one blank or tab, so "ki" and
    // "vo-ics" join again, and the colon inside the quoted parameter does not start the value.
    struct Row {
        const char* what;
        std::string text;
        bool own;
    } rows[] = {
        {"as written", own, true},
        {"with LF line ends", lf(own), true},
        {"folded anew", replaced(own, product, "PRODID:-//KIVO//ki\r\n vo-ics//EN"), true},
        {"folded with a tab, LF line ends", lf(replaced(own, product, "PRODID:-//KIVO//\r\n\tkivo-ics//EN")), true},
        {"names in lower case, a parameter",
         "begin:vcalendar\r\nprodid;x-note=\"a:b\":" + std::string(ProductId) + "\r\n" + event + "END:VCALENDAR\r\n",
         true},
        {"another program's product", replaced(own, ProductId, "-//Phone//EN"), false},
        {"ours with more behind it", replaced(own, ProductId, std::string(ProductId) + " 2"), false},
        {"ours in an event's text",
         replaced(phone, "SUMMARY:x", "SUMMARY:x\r\n " + product + "\r\nDESCRIPTION:\\n" + product), false},
        {"ours in an event, none of its own", replaced(replaced(phone, "PRODID:-//Phone//EN\r\n", ""), "SUMMARY:x", product),
         false},
        {"ours in a second calendar", phone + own, false},
        {"text before the calendar", "hello\r\n" + own, false},
        {"no calendar around it", product + "\r\n" + event, false},
        {"empty", "", false},
    };
    // The rejected rows fail at different points: the first non-empty line is not BEGIN:VCALENDAR,
    // the first PRODID has another value, or an event begins before any PRODID. A later PRODID of
    // kivo-ics is then never reached.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(isOwnCalendar(row.text), row.own);
    }
}

}  // namespace
}  // namespace kivo::ics::test
