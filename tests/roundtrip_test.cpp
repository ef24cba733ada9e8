// The data-file form of a reminder reads back as the same reminder, for every
// kind of date in every year of a list that spans the valid years.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo {
namespace {

constexpr uint16_t Years[] = {1981, 1999, 2000, 2001, 2026, 2080};
constexpr uint16_t Lookahead = 14;
constexpr uint16_t DisplayYear = 1950;
// Switches, keywords and a date inside the text belong to the text.
const std::string Text = "Party at 5 pm /x -y EVERY Mon 12/25";

std::string twoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

struct Read {
    std::string failure;  // the message of a line that is no reminder
    std::vector<Reminder> reminders;
    std::vector<int> statuses;
    std::vector<std::string> fileLines;
};

// One data-file line parsed on today, with the reminder it made, its status and
// its file form.
Read readLine(const std::string& line, const CalDate& today) {
    Read read;
    ParsedLine parsed = parseLine(line.c_str(), dataFileLine(1), today);
    if (parsed.kind != LineKind::NewReminder) {
        read.failure = "kind " + std::to_string(static_cast<int>(parsed.kind)) + ": " + parsed.message +
                       " near column " + std::to_string(parsed.column);
        return read;
    }
    const Reminder& reminder = parsed.record;
    read.reminders.push_back(reminder);
    read.statuses.push_back(classify(reminder, Window{today.dayNumber}));
    read.fileLines.push_back(renderReminder(reminder, true, today.dayNumber));
    return read;
}

void expectSameDate(const CalDate& back, const CalDate& original, const char* field) {
    SCOPED_TRACE(field);
    EXPECT_EQ(back.month, original.month);
    EXPECT_EQ(back.day, original.day);
    EXPECT_EQ(back.year, original.year);
    EXPECT_EQ(back.dayNumber, original.dayNumber);
}

// A kind of date: which of month, day, year and weekday it gives, and
// whether it floats. Parts not given are written "*" in a floating date word;
// a date that does not float can leave out only the year, or month and year.
struct Kind {
    bool month, day, year, weekday, floating;
};

// The date word of a kind for the date m/d/y, or empty when the kind has no
// date word; false when the kind cannot be written.
bool dateWord(const Kind& kind, uint16_t m, uint16_t d, uint16_t y, std::string& word) {
    std::string month = kind.month ? std::to_string(m) : "*";
    std::string day = kind.day ? std::to_string(d) : "*";
    std::string year = kind.year ? twoDigits(shortYear(y)) : "*";
    bool anyPart = kind.month || kind.day || kind.year;
    if (kind.floating) {
        word = anyPart ? month + "/" + day + "/" + year : "";
        return anyPart || kind.weekday;
    }
    if (kind.month && kind.day) word = month + "/" + day + (kind.year ? "/" + year : "");
    else if (kind.day && !kind.month && !kind.year) word = day;
    else if (!anyPart && kind.weekday) word = "";
    else return false;
    return true;
}

std::string reminderLine(const Kind& kind, const std::string& date, const std::string& weekday, bool until,
                          bool lookahead, bool displayYear, uint16_t year) {
    std::string line;
    if (until) line += "/~12/31/" + twoDigits(shortYear(year)) + " ";
    if (lookahead) line += "/" + std::to_string(Lookahead) + " ";
    if (kind.floating) line += "EVERY ";
    if (kind.weekday) line += weekday + " ";
    if (!date.empty()) line += date + " ";
    if (displayYear) line += "/Y" + std::to_string(DisplayYear) + " ";
    return line + Text;
}

TEST(FileForm, EveryKindOfReminderReadsBackUnchanged) {
    for (uint16_t year : Years) {
        // Today lies in the year, before the reminders' date, so that they are
        // due ahead and a forgotten-through date at the year's end still holds.
        CalDate today = dateOf(3, 10, year);
        for (int parts = 0; parts < 32; ++parts) {
            Kind kind{(parts & 1) != 0, (parts & 2) != 0, (parts & 4) != 0, (parts & 8) != 0, (parts & 16) != 0};
            std::string date;
            if (!dateWord(kind, 7, 15, year, date)) continue;
            // A weekday beside a day of the month must be the weekday of the
            // date the day gives, so take it from the reminder without one.
            std::string weekday = "Wed";
            if (kind.weekday && kind.day) {
                Kind plain = kind;
                plain.weekday = false;
                Read without = readLine(reminderLine(plain, date, "", false, false, false, year), today);
                ASSERT_EQ(without.reminders.size(), 1u) << without.failure;
                weekday = weekdayNames[without.reminders[0].next.weekday];
            }
            for (int extras = 0; extras < 8; ++extras) {
                bool until = extras & 1, lookahead = extras & 2, displayYear = extras & 4;
                std::string line = reminderLine(kind, date, weekday, until, lookahead, displayYear, year);
                SCOPED_TRACE(line + "  (today " + std::to_string(today.month) + "/" + std::to_string(today.day) +
                             "/" + std::to_string(year) + ")");
                Read first = readLine(line, today);
                ASSERT_EQ(first.reminders.size(), 1u) << first.failure;
                const Reminder& original = first.reminders[0];
                ASSERT_EQ(original.lookahead, lookahead ? Lookahead : NoLookahead);
                ASSERT_EQ(original.displayYear, displayYear ? DisplayYear : 0);
                ASSERT_EQ(original.until.dayNumber, until ? dateOf(12, 31, year).dayNumber : 0);
                ASSERT_EQ(original.text, Text);

                SCOPED_TRACE("file form: " + first.fileLines[0]);
                Read back = readLine(first.fileLines[0], today);
                ASSERT_EQ(back.reminders.size(), 1u) << back.failure;
                const Reminder& again = back.reminders[0];
                expectSameDate(again.spec, original.spec, "spec");
                EXPECT_EQ(again.spec.weekday, original.spec.weekday);
                // The forgotten-through date is written only while it holds: not
                // for a reminder that has already expired (a year alone, in that year).
                expectSameDate(again.until, first.statuses[0] == StatusForgotten ? original.until : CalDate{}, "until");
                expectSameDate(again.next, original.next, "next");
                EXPECT_EQ(again.lookahead, original.lookahead);
                EXPECT_EQ(again.displayYear, original.displayYear);
                EXPECT_EQ(again.text, original.text);
                EXPECT_EQ(back.fileLines[0], first.fileLines[0]);
            }
        }
    }
}

// A reminder with an /E date, a weekday list, an nth weekday or an interval, entered on
// the command line, is written and read back ten times as the same line and
// the same reminder.
TEST(FileForm, LaterFormsStayTheSameOverTenRewrites) {
    struct Row {
        const char* commandLine;
        CalDate today;
    };
    const Row rows[] = {
        {"1/19 /E1/21 Hamburg trip", dateOf(1, 5, 2027)},
        {"1/19/27 /E1/21/27 Hamburg trip", dateOf(1, 20, 2027)},
        {"/F /~1/20/27 /3 12/30/99 /E1/2/00 /Y1950 -- Mon at the millennium", dateOf(12, 31, 1999)},
        {"EVERY Mon /E3/29/27 evening course", dateOf(1, 5, 2027)},
        {"/7 EVERY */15 /E12/15/80 rent", dateOf(1, 5, 2027)},
        {"EVERY last Fri team drinks", dateOf(1, 5, 2027)},
        {"/F /~1/30/27 /30 EVERY 5th Sat /Y1950 -- Mon,Tue x", dateOf(1, 5, 2027)},
        {"/100 EVERY 3rd Wed 2/*/00 x", dateOf(12, 31, 1999)},
        {"EVERY Fri-Mon /E3/29/27 -- Sat-Sun x", dateOf(1, 5, 2027)},
        {"EVERY Mon,Thu 13 x", dateOf(1, 5, 2027)},
        {"2w 12/29/26 bins", dateOf(1, 5, 2027)},
        {"/F /~1/5/27 /30 EVERY 2w Tue /E6/1/27 /Y1950 -- Mon,Wed x", dateOf(1, 5, 2027)},
        {"/100 999d 2000-02-29 x", dateOf(12, 31, 1999)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine);
        const std::string typed = std::string(" ") + row.commandLine;
        const ParsedLine entered = parseLine(typed.c_str(), CommandLineSource, row.today);
        ASSERT_EQ(entered.kind, LineKind::NewReminder) << entered.message;
        const Reminder& original = entered.record;
        const std::string written = renderReminder(original, true, row.today.dayNumber);
        std::string line = written;
        for (int rewrite = 1; rewrite <= 10; ++rewrite) {
            SCOPED_TRACE(line);
            Read back = readLine(line, row.today);
            ASSERT_EQ(back.reminders.size(), 1u) << back.failure;
            const Reminder& again = back.reminders[0];
            expectSameDate(again.spec, original.spec, "spec");
            expectSameDate(again.next, original.next, "next");
            expectSameDate(again.until, original.until, "until");
            expectSameDate(again.end, original.end, "end");
            const Recurrence& was = original.recurrence;
            const Recurrence& is = again.recurrence;
            EXPECT_TRUE(was.weekdays == is.weekdays && was.ordinal == is.ordinal && was.unit == is.unit &&
                        was.count == is.count);
            EXPECT_EQ(again.lookahead, original.lookahead);
            EXPECT_EQ(again.displayYear, original.displayYear);
            EXPECT_EQ(again.text, original.text);
            EXPECT_EQ(back.fileLines[0], written);
            line = back.fileLines[0];
        }
    }
}

}  // namespace
}  // namespace kivo
