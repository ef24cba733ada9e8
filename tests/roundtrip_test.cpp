// The data-file form of a reminder reads back as the same reminder, for every
// kind of date in every year of a list that spans the valid years.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "console/console.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo {
namespace {

constexpr uint16_t Years[] = {1981, 1999, 2000, 2001, 2026, 2080};
constexpr uint16_t Lookahead = 14;
constexpr uint16_t DisplayYear = 1950;
// Switches, keywords and a date inside the text belong to the text.
const std::string Text = "Party at 5 pm /x -y EVERY Mon 12/25";

CalDate dayOf(uint16_t month, uint16_t day, uint16_t year) {
    CalDate date{month, day, year};
    completeDate(date);
    return date;
}

std::string twoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

struct Read {
    std::string failure;  // the run's message when the line ended the run
    std::vector<Reminder> reminders;
    std::vector<int> statuses;
    std::vector<std::string> fileLines;
};

// One data-file line parsed in a fresh run on today, with each reminder it made
// rendered in file form while that run is current.
Read readLine(const std::string& line, const CalDate& today) {
    std::FILE* err = std::tmpfile();
    setStreams(nullptr, err, -1);
    resetRun();
    run().today = today;
    run().parseSource = line.c_str();
    Read read;
    try {
        parseSpec(line.c_str());
        const ReminderList& list = run().reminderList;
        for (const Reminder* r = list.head.link; r != &list.tail; r = r->link) {
            read.reminders.push_back(*r);
            read.statuses.push_back(classify(*r));
            read.fileLines.push_back(renderReminder(*r, true));
        }
    } catch (const RunEnded& ended) {
        std::rewind(err);
        char message[512] = {};
        size_t got = std::fread(message, 1, sizeof message - 1, err);
        read.failure = "status " + std::to_string(ended.status) + ": " + std::string(message, got);
    }
    std::fclose(err);
    setStreams(nullptr, nullptr, 0);
    resetRun();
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
        CalDate today = dayOf(3, 10, year);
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
                ASSERT_EQ(original.until.dayNumber, until ? dayOf(12, 31, year).dayNumber : 0);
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

}  // namespace
}  // namespace kivo
