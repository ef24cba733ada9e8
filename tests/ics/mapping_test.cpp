// The event each kind of reminder becomes, as libical writes it; what the
// event holds beside its dates; and that it depends on the reminder alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "ics_support.h"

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
    return calendarText(planEvents(remindersOf(lines, today), alarm));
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
    // Forgotten through a date: the event starts after it.
    {"/~3/18/24 EVERY Mon staff", "20240325", "FREQ=WEEKLY;UNTIL=20801231;BYDAY=MO", "", ""},
    {"/~2/10/24 */30 pay", "20240130", "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=30", "20240229 20250228 ...",
     "20240130"},
    // The display year starts a yearly date, so that the years can be counted.
    {"/Y1950 3/15/* Mother's birthday", "19500315", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=15;BYMONTH=3", "", ""},
    {"/Y1900 2/29/* born on a leap day", "19000228", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=-1;BYMONTH=2", "", ""},
    {"/Y2300 3/15/* too late to show", "19810315", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=15;BYMONTH=3", "", ""},
    {"/~3/16/24 /Y1950 3/15/* forgotten", "20250315", "FREQ=YEARLY;UNTIL=20801231;BYMONTHDAY=15;BYMONTH=3", "", ""},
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
                                         "Thu */31/* last Thursday", "Fri 2/29/* leap Friday", "12/25/2030 once"};
    const std::string first = exportOf(lines);
    for (const CalDate& later : {day(1, 1, 1981), day(2, 29, 2028), day(6, 30, 2069)}) {
        SCOPED_TRACE(dateText(later));
        std::vector<std::string> rewritten;
        for (const Reminder& reminder : remindersOf(lines, later)) rewritten.push_back(dataFileLine(reminder, later));
        EXPECT_NE(rewritten[0].substr(0, 10), "(03/18/24)");
        EXPECT_EQ(exportOf(rewritten, {}, later), first);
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
        {"EVERY Mon staff", {true, 10, false}, "-P10D"},
        {"/3 EVERY Mon staff", {true, 10, false}, "-P3D"},
        // A lookahead line of the data file is a floor for every reminder.
        {"/3 EVERY Mon staff", {false, 14, true}, "-P14D"},
        {"/30 EVERY Mon staff", {false, 14, true}, "-P30D"},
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

}  // namespace
}  // namespace kivo::ics::test
