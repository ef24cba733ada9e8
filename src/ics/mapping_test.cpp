// The event each kind of reminder becomes, as libical writes it; what the
// event holds beside its dates; that it depends on the reminder alone; and
// that the event gives its reminder's line back while it is unchanged.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ics/component.h"
#include "ics/event.h"
#include "ics/mapping.h"
#include "ics/source.h"
#include "ics/text.h"
#include "ics/writer.h"
#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

// Friday 15 March 2024; only dates that do not float depend on it.
const CalDate Today = day(3, 15, 2024);

std::vector<Reminder> remindersOf(const std::vector<std::string>& lines, const CalDate& today = Today) {
    std::vector<Reminder> reminders;
    for (const std::string& line : lines) {
        std::string error;
        std::optional<Reminder> reminder = parseDataLine(line, today, error);
        EXPECT_TRUE(reminder) << line << ": " << error;
        if (reminder) reminders.push_back(*reminder);
    }
    return reminders;
}

std::string exportOf(const std::vector<std::string>& lines, const AlarmSetting& alarm = {},
                     const CalDate& today = Today) {
    const std::vector<Reminder> reminders = remindersOf(lines, today);
    std::vector<EventPlan> plans;
    EventStream events(reminders, alarm);
    for (EventPlan plan; events.next(plan);) plans.push_back(std::move(plan));
    return calendarText(plans);
}

std::vector<std::string> eventOf(const std::string& line, const AlarmSetting& alarm = {}) {
    const std::vector<std::vector<std::string>> events = eventsOf(exportOf({line}, alarm));
    return events.size() == 1 ? events[0] : std::vector<std::string>{};
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : " ") + value;
    return text;
}

struct KindRow {
    const char* line;    // a data-file line
    const char* start;   // DTSTART
    const char* rule;    // RRULE, as libical orders its parts
    const char* listed;  // RDATE: the first few, "..." when there are more
    const char* except;  // EXDATE
};

// The values as a row writes them: as many as it names, then "..." when
// there are more.
std::string asListed(const std::vector<std::string>& values, const std::string& listed) {
    size_t named = 0;
    for (size_t pos = 0; (pos = listed.find_first_of("0123456789", pos)) != std::string::npos; pos += 8) ++named;
    named = std::min(named, values.size());
    std::vector<std::string> first(values.begin(), values.begin() + static_cast<long>(named));
    return joined(first) + (values.size() > named ? " ..." : "");
}

const KindRow kindRows[] = {
    // A date that floats, kind by kind; open rules end with the valid years.
    {"*/*/* every day", "19810101", "FREQ=DAILY;UNTIL=20801231", "", ""},
    {"3/* all of March", "19810301", "FREQ=DAILY;UNTIL=20801231;BYMONTH=3", "", ""},
    {"*/13 rent", "19810113", "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=13", "", ""},
    {"*/31 the month's last day", "19810131", "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=-1", "", ""},
    // The 29th and 30th pulled back: the rule on the day, February listed.
    {"*/30 pay", "19810130", "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=30", "19810228 19820228 ...", ""},
    {"*/29 pay", "19810129", "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=29", "19810228 19820228 19830228 19850228 ...",
     ""},
    {"12/25/* Christmas", "19811225", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=25;BYMONTH=12", "", ""},
    {"2/29/* leap day", "19810228", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=-1;BYMONTH=2", "", ""},
    {"4/31/* April's end", "19810430", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=-1;BYMONTH=4", "", ""},
    {"*/*/2030 a year alone: its 1 January", "20300101", "", "", ""},
    {"6/2030 June", "20300601", "FREQ=DAILY;UNTIL=20300630", "", ""},
    {"*/31/2025 month ends", "20250131", "FREQ=MONTHLY;UNTIL=20251231;BYMONTHDAY=-1", "", ""},
    {"*/30/2025 pay", "20250130", "FREQ=MONTHLY;UNTIL=20251231;BYMONTHDAY=30", "20250228", ""},
    {"12/25/2030 once", "20301225", "", "", ""},
    {"EVERY Mon staff", "19810105", "FREQ=WEEKLY;UNTIL=20801231;BYDAY=MO", "", ""},
    {"Mon 3/* March Mondays", "19810302", "FREQ=YEARLY;UNTIL=20801231;BYDAY=MO;BYMONTH=3", "", ""},
    {"Fri */13/* beware", "19810213", "FREQ=MONTHLY;UNTIL=20801231;BYDAY=FR;BYMONTHDAY=13", "", ""},
    {"Fri */31/* last day a Friday", "19810731", "FREQ=MONTHLY;UNTIL=20801231;BYDAY=FR;BYMONTHDAY=31",
     "19820430 19830930 19841130 ...", ""},
    // The first occurrence pulled back: the rule starts at its last date
    // before the valid years, which is excluded.
    {"Thu */31/* last day a Thursday", "19800731", "FREQ=MONTHLY;UNTIL=20801231;BYDAY=TH;BYMONTHDAY=31",
     "19810430 19820930 19830630 ...", "19800731"},
    {"Fri 5/13/* Friday 13 May", "19830513", "FREQ=YEARLY;UNTIL=20801231;BYDAY=FR;BYMONTHDAY=13;BYMONTH=5", "", ""},
    // February's last day on a weekday: the 28th of a leap year is excluded.
    {"Fri 2/29/* February ends on a Friday", "19860228",
     "FREQ=YEARLY;UNTIL=20801231;BYDAY=FR;BYMONTHDAY=28,29;BYMONTH=2", "", "19920228 20200228 20480228 20760228"},
    {"Sat 4/31/* April ends on a Saturday", "19830430",
     "FREQ=YEARLY;UNTIL=20801231;BYDAY=SA;BYMONTHDAY=30;BYMONTH=4", "", ""},
    {"Mon */*/2025 Mondays of 2025", "20250106", "FREQ=WEEKLY;UNTIL=20251231;BYDAY=MO", "", ""},
    {"Mon 6/2025 Mondays of June", "20250602", "FREQ=WEEKLY;UNTIL=20250630;BYDAY=MO", "", ""},
    {"Fri */13/2026 Fridays 13", "20260213", "FREQ=MONTHLY;UNTIL=20261231;BYDAY=FR;BYMONTHDAY=13", "", ""},
    // In a year given, no rule date before a pulled-back first one: all listed.
    {"Fri */30/2025 paydays", "20250228", "FREQ=DAILY;COUNT=1", "20250530", ""},
    // Dates that do not float are fixed when first read: one date.
    {"Sat 13 once", "20240413", "", "", ""},
    {"Mon next week's", "20240318", "", "", ""},
    {"TODAY now", "20240315", "", "", ""},
    {"EVERY 5/13/2024 a whole date", "20240513", "", "", ""},
    // Forgotten through a date: the rule keeps its start, and the occurrence
    // the date silences (the last one on or before it) is excepted.
    {"/~3/18/24 EVERY Mon staff", "19810105", "FREQ=WEEKLY;UNTIL=20801231;BYDAY=MO", "", "20240318"},
    {"/~2/10/24 */30 pay", "19810130", "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=30", "19810228 19820228 ...",
     "20240130"},
    // Written by hand over several occurrences: only the last one goes.
    {"/~3/24/24 EVERY Mon staff", "19810105", "FREQ=WEEKLY;UNTIL=20801231;BYDAY=MO", "", "20240318"},
    // A listed date silenced is no longer listed.
    {"/~2/28/25 */30/2025 pay", "20250130", "FREQ=MONTHLY;UNTIL=20251231;BYMONTHDAY=30", "", ""},
    // The first occurrence is a pulled-back one, kept as a listed date.
    {"/~4/30/81 Thu */31/* last day a Thursday", "19800731", "FREQ=MONTHLY;UNTIL=20801231;BYDAY=TH;BYMONTHDAY=31",
     "19820930 19830630 ...", "19800731"},
    // A date forgotten before its first occurrence: nothing to take out.
    {"/~3/1/24 */*/2030 a year alone", "20300101", "", "", ""},
    // The display year starts a yearly date, so that the years can be counted.
    {"/Y1950 3/15/* Mother's birthday", "19500315", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=15;BYMONTH=3", "", ""},
    {"/Y1900 2/29/* born on a leap day", "19000228", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=-1;BYMONTH=2", "", ""},
    {"/Y2300 3/15/* too late to show", "19810315", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=15;BYMONTH=3", "", ""},
    {"/~3/16/24 /Y1950 3/15/* forgotten", "19500315", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=15;BYMONTH=3", "",
     "20240315"},
    // Weekday lists, the nth weekday, intervals from their first date.
    {"EVERY Mon,Wed,Fri gym", "19810102", "FREQ=WEEKLY;UNTIL=20801231;BYDAY=MO,WE,FR", "", ""},
    {"EVERY Sat-Mon */31 month ends at the weekend", "19810131",
     "FREQ=MONTHLY;UNTIL=20801231;BYDAY=MO,SA,SU;BYMONTHDAY=31", "19810228 19811130 ...", ""},
    {"EVERY last Fri drinks", "19810130", "FREQ=MONTHLY;UNTIL=20801231;BYDAY=-1FR", "", ""},
    {"EVERY 4th Thu 11/* Thanksgiving", "19811126", "FREQ=YEARLY;UNTIL=20801231;BYDAY=4TH;BYMONTH=11", "", ""},
    {"EVERY 5th Sun */*/2025 fifth Sundays", "20250330", "FREQ=MONTHLY;UNTIL=20251231;BYDAY=5SU", "", ""},
    {"EVERY 2nd Sat 3/*/2025 once", "20250308", "FREQ=YEARLY;UNTIL=20250331;BYDAY=2SA;BYMONTH=3", "", ""},
    {"2w 1/12/24 bins", "20240112", "FREQ=WEEKLY;UNTIL=20801231;INTERVAL=2", "", ""},
    {"10d 3/1/24 filter", "20240301", "FREQ=DAILY;UNTIL=20801231;INTERVAL=10", "", ""},
    {"1m 1/31/24 rent", "20240131", "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=-1", "", ""},
    {"3m 11/30/23 quarter", "20231130", "FREQ=MONTHLY;UNTIL=20801231;INTERVAL=3;BYMONTHDAY=30", "20240229 20250228 ...",
     ""},
    {"2y 2/29/24 leap", "20240229", "FREQ=YEARLY;UNTIL=20801231;INTERVAL=2;BYMONTHDAY=-1;BYMONTH=2", "", ""},
    {"/~3/18/24 2w 3/8/24 bins", "20240308", "FREQ=WEEKLY;UNTIL=20801231;INTERVAL=2", "", "20240308"},
    // A series that ends: its rule ends on the /E date.
    {"/E3/29/27 EVERY Mon course", "19810105", "FREQ=WEEKLY;UNTIL=20270329;BYDAY=MO", "", ""},
    {"/E8/1/24 */30 pay", "19810130", "FREQ=MONTHLY;UNTIL=20240801;BYMONTHDAY=30", "19810228 19820228 ...", ""},
    {"/E6/1/24 2w 3/8/24 bins", "20240308", "FREQ=WEEKLY;UNTIL=20240601;INTERVAL=2", "", ""},
    // A span has no rule: its days are the event's (DTEND, the span test).
    {"3/19/24 /E3/21/24 trip", "20240319", "", "", ""},
};

TEST(Mapping, EachKindBecomesItsForm) {
    for (const KindRow& row : kindRows) {
        SCOPED_TRACE(row.line);
        const std::vector<std::string> event = eventOf(row.line);
        ASSERT_FALSE(event.empty());
        EXPECT_EQ(valueOf(event, "DTSTART"), row.start);
        EXPECT_EQ(valueOf(event, "RRULE"), row.rule);
        EXPECT_EQ(asListed(valuesOf(event, "RDATE"), row.listed), row.listed);
        EXPECT_EQ(joined(valuesOf(event, "EXDATE")), row.except);
    }
}

// A span is one event over its days, or with a time of day one timed event
// on each; forgotten through a day of it, it goes on from the day after.
TEST(Mapping, ASpanLastsItsDays) {
    struct Row {
        const char* line;
        const char* start;
        const char* end;
        const char* rule;
    } rows[] = {
        {"3/19/24 /E3/21/24 trip", "20240319", "20240322", ""},
        {"3/19/24 /E3/19/24 one day", "20240319", "20240320", ""},
        {"/~3/19/24 3/18/24 /E3/21/24 trip", "20240320", "20240322", ""},
        {"3/19/24 /E3/21/24 9:00-17:00 fair", "20240319T090000", "20240319T170000", "FREQ=DAILY;COUNT=3"},
    };
    const AlarmSetting times{false, 10, false, true, ""};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::vector<std::string> event = eventOf(row.line, times);
        ASSERT_FALSE(event.empty());
        EXPECT_EQ(valueOf(event, "DTSTART"), row.start);
        EXPECT_EQ(valueOf(event, "DTEND"), row.end);
        EXPECT_EQ(valueOf(event, "RRULE"), row.rule);
    }
    EXPECT_TRUE(eventOf("/~3/21/24 3/18/24 /E3/21/24 trip").empty());
}

TEST(Mapping, ListedDatesAreThoseOfTheWholeRange) {
    // Every February's end for the 30th; the common years' for the 29th.
    EXPECT_EQ(valuesOf(eventOf("*/30 pay"), "RDATE").size(), 100u);
    EXPECT_EQ(valuesOf(eventOf("*/29 pay"), "RDATE").size(), 75u);
    const std::vector<std::string> listed = valuesOf(eventOf("*/30 pay"), "RDATE");
    EXPECT_EQ(listed.back(), "20800229");
}

TEST(Mapping, NoEventWithoutOccurrenceLeft) {
    for (const char* line : {"/~12/25/24 12/25/24 forgotten through its day", "/~12/31/80 EVERY Mon to the end",
                             "/~12/31/25 */13/2025 forgotten through its year", "/~1/1/30 */*/2030 a year alone"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(eventsOf(exportOf({line})).empty());
    }
}

TEST(Mapping, EventCarriesTextAsAllDayTransparentEvent) {
    const std::vector<std::string> event = eventOf("12/25/* Christmas");
    EXPECT_EQ(valueOf(event, "SUMMARY"), "Christmas");
    EXPECT_EQ(valueOf(event, "DTEND"), "19811226");
    EXPECT_EQ(valueOf(event, "DTSTAMP"), "19811225T000000Z");
    EXPECT_EQ(valueOf(event, "TRANSP"), "TRANSPARENT");
    // All-day dates say so.
    const std::vector<std::string> lines = unfoldedLines(exportOf({"12/25/* Christmas"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DTSTART;VALUE=DATE:19811225"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DTEND;VALUE=DATE:19811226"), lines.end());
}

TEST(Mapping, SameReminderSameBytesOnEveryDay) {
    // kivo rewrites a line with its next date in front; the event is made
    // from what follows it, so the export stays byte for byte.
    const std::vector<std::string> lines{"/3 EVERY Mon staff", "/Y1950 3/15/* Mother's birthday", "*/30 pay",
                                         "Thu */31/* last Thursday", "Fri 2/29/* leap Friday", "12/25/2030 once",
                                         "/~6/30/79 /2 */30 pay, forgotten"};
    const std::string first = exportOf(lines);
    for (const CalDate& later : {day(1, 1, 1981), day(2, 29, 2028), day(6, 30, 2069)}) {
        SCOPED_TRACE(dateText(later));
        std::vector<std::string> rewritten;
        for (const Reminder& reminder : remindersOf(lines, later)) rewritten.push_back(dataFileLine(reminder, later));
        EXPECT_NE(rewritten[0].substr(0, 10), "(03/18/24)");
        EXPECT_EQ(exportOf(rewritten, {}, later), first);
    }
}

// With TIMES a text that opens with a time of day and says more is a timed
// event in the user's zone (floating where the zone is unknown); the end one
// hour on, midnight at the latest, when the text gives none; the rule's UNTIL
// a time in UTC half a day after the last start. Without TIMES, or without
// such a time, the event is all-day as before.
TEST(Mapping, WithTimesATimeOfDayOpeningTheTextIsTheEventsTime) {
    const AlarmSetting berlin{false, 10, false, true, "Europe/Berlin"};
    const AlarmSetting floating{true, 10, false, true, ""};
    struct Row {
        const char* line;
        AlarmSetting alarm;
        const char* start;  // unfolded DTSTART line; the DTEND line; RRULE; SUMMARY
        const char* end;
        const char* rule;
        const char* summary;
    } rows[] = {
        {"3/30/2027 9:30-10:15 Dentist", berlin, "DTSTART;TZID=Europe/Berlin:20270330T093000",
         "DTEND;TZID=Europe/Berlin:20270330T101500", "", "Dentist"},
        {"EVERY Mon 19:30 Choir", berlin, "DTSTART;TZID=Europe/Berlin:19810105T193000",
         "DTEND;TZID=Europe/Berlin:19810105T203000", "FREQ=WEEKLY;UNTIL=20810101T063000Z;BYDAY=MO", "Choir"},
        {"*/15 23:30 late", floating, "DTSTART:19810115T233000", "DTEND:19810116T000000",
         "FREQ=MONTHLY;UNTIL=20810101T113000;BYMONTHDAY=15", "late"},
        {"3/30/2027 7:05 x", {false, 10, false, true, "UTC"}, "DTSTART:20270330T070500Z", "DTEND:20270330T080500Z",
         "", "x"},
        // Not a time: the whole text, all-day.
        {"3/30/2027 9:30 ", berlin, "DTSTART;VALUE=DATE:20270330", "DTEND;VALUE=DATE:20270331", "", "9:30 "},
        {"3/30/2027 24:00 late", berlin, "DTSTART;VALUE=DATE:20270330", "DTEND;VALUE=DATE:20270331", "", "24:00 late"},
        {"3/30/2027 9:30 Dentist", {}, "DTSTART;VALUE=DATE:20270330", "DTEND;VALUE=DATE:20270331", "", "9:30 Dentist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string text = exportOf({row.line}, row.alarm);
        const std::vector<std::string> lines = unfoldedLines(text);
        const auto has = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(has(row.start));
        EXPECT_TRUE(has(row.end));
        if (*row.rule) {
            EXPECT_TRUE(has(std::string("RRULE:") + row.rule));
        }
        EXPECT_TRUE(has(std::string("SUMMARY:") + row.summary));
        const bool zoned = std::string(row.start).find("TZID") != std::string::npos;
        EXPECT_EQ(has("BEGIN:VTIMEZONE") && has("TZID:Europe/Berlin"), zoned);
        const bool timed = std::string(row.start).find("VALUE=DATE") == std::string::npos;
        EXPECT_EQ(has("TRANSP:TRANSPARENT"), !timed);
        // --alarms adds one a quarter of an hour before a timed start.
        EXPECT_EQ(has("TRIGGER:-PT15M"), timed && row.alarm.alarms);
        // The same bytes on every day.
        for (const CalDate& later : {day(1, 1, 1981), day(6, 30, 2069)}) {
            std::vector<std::string> rewritten;
            for (const Reminder& reminder : remindersOf({row.line}, later))
                rewritten.push_back(dataFileLine(reminder, later));
            EXPECT_EQ(exportOf(rewritten, row.alarm, later), text) << dateText(later);
        }
    }
}

// Every occurrence of a series lasts as long in real time as its first. A
// first one that ends in the hour the change back from daylight saving time
// repeats has no DTEND that says which passing of that hour it means (readers
// take the later one, and every occurrence would last an hour more): such a
// series has its length as a DURATION, and reads back as its line. Any other
// end stays a DTEND.
TEST(Mapping, ATimedSeriesEndingInTheRepeatedHourHasItsLength) {
    const AlarmSetting newYork{false, 10, false, true, "America/New_York"};
    const struct {
        const char* line;
        const char* end;  // the unfolded line of its end
    } rows[] = {
        {"1w 11/1/2026 0:58 walk", "DURATION:PT1H"},
        {"1w 11/1/2026 0:30-2:00 walk", "DURATION:PT1H30M"},  // ends in the hour's second passing
        {"1w 11/1/2026 0:10-0:50 walk", "DTEND;TZID=America/New_York:20261101T005000"},
        {"1w 11/8/2026 0:58 walk", "DTEND;TZID=America/New_York:20261108T015800"},
        {"1w 3/8/2026 0:30-4:00 walk", "DTEND;TZID=America/New_York:20260308T050000"},  // across the gap
        {"11/1/2026 0:58 once", "DTEND;TZID=America/New_York:20261101T015800"},  // the wall clock as written
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string text = exportOf({row.line}, newYork);
        const std::vector<std::vector<std::string>> events = eventsOf(text);
        ASSERT_EQ(events.size(), 1u);
        const std::vector<std::string>& event = events[0];
        EXPECT_NE(std::find(event.begin(), event.end(), row.end), event.end()) << joined(event);
        const auto ends = std::count_if(event.begin(), event.end(), [](const std::string& line) {
            return line.rfind("DTEND", 0) == 0 || line.rfind("DURATION", 0) == 0;
        });
        EXPECT_EQ(ends, 1);
        const TextEvents read = eventsOfText(text, EventReading{Today, {}, newYork, false});
        ASSERT_EQ(read.candidates.size(), 1u);
        EXPECT_EQ(read.candidates[0].ownLine, dataFileLine(remindersOf({row.line})[0], Today));
    }
}

TEST(Mapping, EventCarriesTheDateAsGivenAndItsSwitches) {
    struct Row {
        const char* line;
        const char* kivoDate;
    } rows[] = {
        {"12/25/* Christmas", "12/25/*"},
        {"/Y1985 12/28/* born", "/Y1985 12/28/*"},
        {"/~3/18/24 /3 EVERY Mon staff", "/~3/18/2024 /3 Mon */*/*"},
        {"/0 /Y0001 Fri */31 last Friday", "/0 /Y1 Fri */31/*"},
        {"6/2030 June", "6/*/2030"},
        {"*/29 pay", "*/29/*"},
        {"Sat 13 once", "4/13/2024"},  // fixed when first read
        {"/E3/29/27 EVERY Mon course", "/E3/29/2027 Mon */*/*"},
        {"3/19/24 /E3/21/24 trip", "/E3/21/2024 3/19/2024"},
        {"EVERY Mon-Fri standup", "Mon-Fri */*/*"},
        {"EVERY last Fri drinks", "last Fri */*/*"},
        {"EVERY 2nd Tue 3/*/2025 club", "2nd Tue 3/*/2025"},
        {"EVERY 2w Tue bins", "2w 3/19/2024"},
        {"last Fri once", "3/29/2024"},  // fixed when first read
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(valueOf(eventOf(row.line), "X-KIVO-DATE"), row.kivoDate);
    }
}

TEST(Mapping, UidsNameTheReminderAndStayApart) {
    const std::vector<std::string> lines{"EVERY Mon staff", "/3 EVERY Mon staff", "EVERY Mon staff",
                                         "EVERY Tue staff", "EVERY Mon Staff"};
    const std::vector<std::string> uids = uniqueUids(remindersOf(lines));
    EXPECT_EQ(uids[0].size(), std::string("kivo-").size() + 16);
    EXPECT_EQ(uids[0].rfind("kivo-", 0), 0u);
    // A copy with switches comes after those without: the first keeps the
    // UID it had alone.
    EXPECT_EQ(uids[0], uniqueUids(remindersOf({"EVERY Mon staff"}))[0]);
    EXPECT_EQ(uids[2], uids[0] + "-2");
    EXPECT_EQ(uids[1], uids[0] + "-3");
    for (size_t i = 0; i < uids.size(); ++i)
        for (size_t j = i + 1; j < uids.size(); ++j) EXPECT_NE(uids[i], uids[j]) << lines[i] << " / " << lines[j];
    // The order of the file does not decide which reminder gets which UID.
    const std::vector<std::string> reversed(lines.rbegin(), lines.rend());
    const std::vector<std::string> uidsReversed = uniqueUids(remindersOf(reversed));
    EXPECT_EQ(uidsReversed[3], uids[1]);  // the one with its own lookahead
    EXPECT_EQ(uidsReversed[0], uids[4]);
}

TEST(Mapping, TextBecomesUtf8WithoutControls) {
    struct Row {
        const char* text;
        const char* summary;
    } rows[] = {
        {"M\xc3\xbcller", "M\xc3\xbcller"},             // UTF-8 stays
        {"\x81" "ber \xe1", "\xc3\xbc" "ber \xc3\x9f"},  // else code page 437
        {"a\x01" "b\x7f", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},  // controls become U+FFFD
        {"tab\there", "tab\there"},
        {"\xc0\x80 overlong", "\xe2\x94\x94\xc3\x87 overlong"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(summaryText(row.text), row.summary);
    }
}

TEST(Mapping, SummaryEscapedAndFoldedWithinUtf8) {
    std::string text = "Zahnarzt, M\xc3\xbcller; a\\b";
    for (int i = 0; i < 60; ++i) text += "\xc3\xa4";
    const std::string calendar = exportOf({"12/25/* " + text});
    EXPECT_EQ(valueOf(eventsOf(calendar)[0], "SUMMARY").substr(0, 25), "Zahnarzt\\, M\xc3\xbcller\\; a\\\\b");
    size_t pos = 0;
    while (pos < calendar.size()) {
        const size_t end = calendar.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        const std::string line = calendar.substr(pos, end - pos);
        EXPECT_LE(line.size(), 75u) << line;
        // A folded line goes on after one blank, never inside a character.
        if (!line.empty() && line[0] == ' ' && line.size() > 1) {
            EXPECT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << line;
        }
        pos = end + 2;
    }
}

TEST(Mapping, LookaheadBecomesAlarm) {
    struct Row {
        const char* line;
        AlarmSetting alarm;
        const char* trigger;  // "" for no alarm
    } rows[] = {
        {"/3 EVERY Mon staff", {}, "-P3D"},
        {"/0 EVERY Mon staff", {}, "PT0S"},
        {"EVERY Mon staff", {}, ""},
        {"EVERY Mon staff", {true, 10, false, false, ""}, "-P10D"},
        {"/3 EVERY Mon staff", {true, 10, false, false, ""}, "-P3D"},
        // A lookahead line of the data file is a floor for every reminder.
        {"/3 EVERY Mon staff", {false, 14, true, false, ""}, "-P14D"},
        {"/30 EVERY Mon staff", {false, 14, true, false, ""}, "-P30D"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::vector<std::string> event = eventOf(row.line, row.alarm);
        EXPECT_EQ(valueOf(event, "TRIGGER"), row.trigger);
        if (*row.trigger) {
            EXPECT_EQ(valueOf(event, "ACTION"), "DISPLAY");
            EXPECT_EQ(valueOf(event, "DESCRIPTION"), "staff");
        }
    }
}

// An event as an import reads it back from the exported calendar with
// libical: its X-KIVO-DATE, its dates and alarms and its SUMMARY.
struct ReadBack {
    std::string kivoDate;
    EventDates dates;
    std::string summary;
};

CalDate dayOfTime(const icaltimetype& time) {
    return CalDate{static_cast<uint16_t>(time.month), static_cast<uint16_t>(time.day),
                   static_cast<uint16_t>(time.year), 0, 0};
}

ReadBack readBack(const std::string& calendarText) {
    ReadBack back;
    const Component calendar(icalparser_parse_string(calendarText.c_str()));
    icalcomponent* event = calendar ? icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT) : nullptr;
    if (!event) return back;
    const icaltimetype start = icalcomponent_get_dtstart(event);
    back.dates.start = dayOfTime(start);
    if (!start.is_date) {
        const icaltimetype end = icalcomponent_get_dtend(event);
        back.dates.startMinute = start.hour * 60 + start.minute;
        back.dates.endMinute = end.hour * 60 + end.minute + (end.day != start.day ? 1440 : 0);
        icalproperty* property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
        const char* tzid = icalproperty_get_parameter_as_string(property, "TZID");
        back.dates.zone = tzid ? tzid : "";
    } else {
        const icaltimetype end = icalcomponent_get_dtend(event);
        const CalDate first = dayOfTime(start), last = dayOfTime(end);
        back.dates.days = static_cast<int32_t>(dayNumberOf(last.month, last.day, last.year) -
                                               dayNumberOf(first.month, first.day, first.year));
    }
    back.summary = icalcomponent_get_summary(event);
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        switch (icalproperty_isa(p)) {
            case ICAL_RRULE_PROPERTY: {
                struct icalrecurrencetype rule = icalproperty_get_rrule(p);
                char* text = icalrecurrencetype_as_string_r(&rule);
                back.dates.rule = text;
                icalmemory_free_buffer(text);
                break;
            }
            case ICAL_RDATE_PROPERTY: back.dates.moreDates.push_back(dayOfTime(icalproperty_get_rdate(p).time)); break;
            case ICAL_EXDATE_PROPERTY: back.dates.exceptDates.push_back(dayOfTime(icalproperty_get_exdate(p))); break;
            case ICAL_X_PROPERTY:
                if (std::string(icalproperty_get_x_name(p)) == KivoDateProperty) back.kivoDate = icalproperty_get_x(p);
                break;
            default: break;
        }
    }
    for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
        const icaltriggertype trigger =
            icalproperty_get_trigger(icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY));
        back.dates.alarms.push_back(-icaldurationtype_as_int(trigger.duration));
    }
    return back;
}

// Dates of every kind as given (1 month, 2 day, 4 year, 8 weekday): kivo
// fixes one that does not float to a whole date when it reads it.
struct GivenDate {
    const char* date;
    unsigned kind;
};
const GivenDate givenDates[] = {
    {"*/*/*", 0},        {"3/*", 1},          {"*/13", 2},         {"*/30", 2},          {"*/29", 2},
    {"*/31", 2},         {"12/25/*", 3},      {"2/29/*", 3},       {"4/31/*", 3},        {"*/*/2030", 4},
    {"6/2030", 5},       {"*/13/2030", 6},    {"*/30/2025", 6},    {"*/31/2025", 6},     {"12/25/2030", 7},
    {"TODAY", 7},        {"EVERY Mon", 8},    {"Mon", 8},          {"Mon 3/*", 9},       {"Fri */13", 10},
    {"Fri */31", 10},    {"Thu */31/*", 10},  {"Sat 13", 10},      {"Fri 5/13/*", 11},   {"Fri 2/29/*", 11},
    {"Sat 4/31/*", 11},  {"Mon */*/2025", 12}, {"Mon 6/2030", 13}, {"Fri */13/2026", 14}, {"Fri */30/2025", 14},
    {"Sat 4/13/2024", 15}, {"EVERY Sat 4/13/2024", 15},
    // The recurrence words, and /E: a span, a series that ends.
    {"EVERY Mon,Wed,Fri", 8}, {"Sat-Mon */31", 10}, {"EVERY last Fri", 8}, {"EVERY 4th Thu 11/*", 9},
    {"5th Sun */*/2030", 12}, {"2w 3/8/2024", 7}, {"1m 1/30/2024", 7}, {"2y 2/29/2024", 7},
    {"EVERY Mon /E4/29/2024", 8}, {"3/19/2024 /E3/21/2024", 7}, {"2m 1/31/2024 /E6/30/2024", 7},
};

TEST(OwnEvent, EveryKindComesBackAsItsLine) {
    const char* switches[] = {"", "/3 ", "/0 ", "/Y1950 ", "/Y1 ", "/~3/18/24 ", "/~2/29/24 ", "/~12/31/30 ",
                              "/~3/18/24 /7 /Y1985 "};
    std::set<unsigned> kinds;
    for (const char* given : switches) {
        for (const GivenDate& date : givenDates) {
            const std::string line = std::string(given) + date.date + " Zahnarzt, M\xc3\xbcller; a\\b";
            SCOPED_TRACE(line);
            const std::vector<Reminder> reminders = remindersOf({line});
            ASSERT_EQ(reminders.size(), 1u);
            const Reminder& reminder = reminders[0];
            const std::string exported = exportOf({line});
            if (eventsOf(exported).empty()) continue;  // forgotten through its last date
            kinds.insert(date.kind);
            const ReadBack back = readBack(exported);
            EXPECT_EQ(back.kivoDate, kivoDateOf(reminder));
            // The line as the data file holds it, read on the day of the
            // import (kivo drops a forgotten-through date that has passed).
            const std::string held = dataFileLine(reminder, Today);
            for (const CalDate& later : {Today, day(6, 30, 2069)}) {
                const std::optional<std::string> got = lineOfOwnEvent(back.kivoDate, back.dates, back.summary, later);
                ASSERT_TRUE(got);
                EXPECT_EQ(*got, dataFileLine(remindersOf({held}, later)[0], later));
            }
        }
    }
    EXPECT_EQ(kinds.size(), 16u);
}

// A timed event of kivo's own comes back with its time as written, as the
// export had it (TIMES and the zone; the UID is the same); without them it
// does not come back at all, so that no time is lost.
TEST(OwnEvent, ATimedEventComesBackWithItsTime) {
    const AlarmSetting berlin{false, 10, false, true, "Europe/Berlin"};
    const struct {
        const char* line;
        const char* back;  // the reminder's text come back
    } rows[] = {
        {"EVERY Mon 9:30 Choir", "9:30 Choir"},
        {"3/30/2027 09:30-10:15 Dentist", "09:30-10:15 Dentist"},
        {"*/15 23:30 late", "23:30 late"},
        {"/~3/20/2024 /2 */20 7:00-7:45 run", "7:00-7:45 run"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const ReadBack back = readBack(exportOf({row.line}, berlin));
        ASSERT_GE(back.dates.startMinute, 0);
        const std::optional<std::string> line = lineOfOwnEvent(back.kivoDate, back.dates, back.summary, Today, berlin);
        ASSERT_TRUE(line);
        const std::vector<Reminder> again = remindersOf({*line});
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].text, row.back);
        EXPECT_EQ(exportOf({*line}, berlin), exportOf({row.line}, berlin));
        EXPECT_EQ(lineOfOwnEvent(back.kivoDate, back.dates, back.summary, Today), std::nullopt);
        AlarmSetting elsewhere = berlin;
        elsewhere.zone = "America/New_York";
        EXPECT_EQ(lineOfOwnEvent(back.kivoDate, back.dates, back.summary, Today, elsewhere), std::nullopt);
        // A time changed elsewhere is not the line's any more.
        ReadBack moved = back;
        moved.dates.endMinute += 5;
        EXPECT_EQ(lineOfOwnEvent(moved.kivoDate, moved.dates, moved.summary, Today, berlin), std::nullopt);
    }
}

TEST(OwnEvent, AnEventChangedElsewhereIsNoLongerTheLine) {
    const std::string line = "/~3/18/24 /3 */30 pay";
    const ReadBack back = readBack(exportOf({line}));
    ASSERT_TRUE(lineOfOwnEvent(back.kivoDate, back.dates, back.summary, Today));
    // A new text is a line of its own, which the event is.
    EXPECT_EQ(lineOfOwnEvent(back.kivoDate, back.dates, "pay day", Today),
              dataFileLine(remindersOf({"/~3/18/24 /3 */30 pay day"})[0], Today));

    struct Row {
        const char* why;
        std::function<void(ReadBack&)> change;
    };
    const Row rows[] = {
        {"start moved", [](ReadBack& b) { b.dates.start.day = 31; }},
        {"rule changed", [](ReadBack& b) { b.dates.rule = "FREQ=MONTHLY;BYMONTHDAY=30"; }},
        {"an occurrence deleted", [](ReadBack& b) { b.dates.exceptDates.push_back(CalDate{4, 30, 2024, 0, 0}); }},
        {"the forgotten one back", [](ReadBack& b) { b.dates.moreDates.push_back(CalDate{2, 29, 2024, 0, 0}); }},
        {"a listed date dropped", [](ReadBack& b) { b.dates.moreDates.pop_back(); }},
        {"a listed date moved", [](ReadBack& b) { b.dates.moreDates[3].day = 27; }},
        {"no value", [](ReadBack& b) { b.kivoDate.clear(); }},
        {"a value with text", [](ReadBack& b) { b.kivoDate += " more"; }},
        {"a value of another date", [](ReadBack& b) { b.kivoDate = "/~3/18/24 /3 */29"; }},
        {"a request", [](ReadBack& b) { b.kivoDate = "/D */30"; }},
        {"a line break", [](ReadBack& b) { b.kivoDate += "\n/D */30"; }},
        {"text that kivo reads as a switch", [](ReadBack& b) { b.summary = "/Y1990 pay"; }},
        {"a control character", [](ReadBack& b) { b.summary = "pay\x01"; }},
        {"no text", [](ReadBack& b) { b.summary.clear(); }},
        {"the alarm moved", [](ReadBack& b) { b.dates.alarms = {2 * 86400}; }},
        {"the alarm removed", [](ReadBack& b) { b.dates.alarms.clear(); }},
        {"an alarm added", [](ReadBack& b) { b.dates.alarms.push_back(900); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        ReadBack changed = back;
        row.change(changed);
        EXPECT_EQ(lineOfOwnEvent(changed.kivoDate, changed.dates, changed.summary, Today), std::nullopt);
    }
    // A span made longer or shorter, or a series that ends moved, is not the line.
    for (const char* given : {"3/19/24 /E3/21/24 trip", "/E3/29/27 EVERY Mon,Wed course"}) {
        SCOPED_TRACE(given);
        const ReadBack own = readBack(exportOf({given}));
        ASSERT_TRUE(lineOfOwnEvent(own.kivoDate, own.dates, own.summary, Today));
        ReadBack changed = own;
        if (changed.dates.rule.empty())
            changed.dates.days = 2;
        else
            changed.dates.rule.replace(changed.dates.rule.find("UNTIL=") + 6, 8, "20270322");
        EXPECT_EQ(lineOfOwnEvent(changed.kivoDate, changed.dates, changed.summary, Today), std::nullopt);
    }
    // The order in which a client writes the parts and the lists does not count.
    ReadBack reordered = back;
    std::reverse(reordered.dates.moreDates.begin(), reordered.dates.moreDates.end());
    reordered.dates.rule = "BYMONTHDAY=30;UNTIL=20801231;FREQ=MONTHLY";
    EXPECT_TRUE(lineOfOwnEvent(reordered.kivoDate, reordered.dates, reordered.summary, Today));
}

}  // namespace
}  // namespace kivo::ics::test
