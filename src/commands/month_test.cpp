/*
 * Checks the month calendar as plain rows, the form it takes on an output that is not a terminal.
 * Some tests call showCalendar directly through drawCalendar and compare the text of the box;
 * others make a whole run with the /L option in a temporary directory and look at its status, its
 * two outputs and the data file. The expected boxes are kept in UTF-8 and turned into ASCII by
 * inAscii, so both forms are held to one layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/app.h"
#include "calendar/calendar.h"
#include "commands/commands.h"
#include "support/harness.h"

namespace kivo {
namespace {

struct Drawn {
    // What showCalendar returned: false when it refused the month or year.
    bool shown = false;
    std::string out;
};

// Draws the calendar of month/year (a full year) with today 11/28/1988 on a
// standard output that is a file, as a pipe or a redirection gives it.
Drawn drawCalendar(uint16_t month, uint16_t year, bool utf8) {
    // Attributes stay at their default, so neither today nor the reset string adds escape codes to
    // the rows.
    CalendarSettings settings;
    settings.month = month;
    settings.year = year;
    settings.today = dayNumberOf(11, 28, 1988);
    settings.utf8Box = utf8;
    Drawn drawn;
    const test::Captured step = test::capture([&] { drawn.shown = showCalendar(settings, CalendarPlace::After); });
    EXPECT_EQ(step.err, "");
    drawn.out = step.out;
    return drawn;
}

// The box as the UTF-8 form writes it.
const std::string February1987 =
    "┌──────────────────────╖\n"
    "│    February, 1987    ║\n"
    "│ Su Mo Tu We Th Fr Sa ║\n"
    "│  1  2  3  4  5  6  7 ║\n"
    "│  8  9 10 11 12 13 14 ║\n"
    "│ 15 16 17 18 19 20 21 ║\n"
    "│ 22 23 24 25 26 27 28 ║\n"
    "╘══════════════════════╝\n";
// 1 October 1988 was a Saturday, so six empty cells come first: 6 + 31 = 37 cells, which need six
// weeks. The title has 13 characters and starts at (24 - 13) / 2 = 5 from the left edge, with the
// odd blank on its right.
const std::string October1988 =
    "┌──────────────────────╖\n"
    "│    October, 1988     ║\n"
    "│ Su Mo Tu We Th Fr Sa ║\n"
    "│                    1 ║\n"
    "│  2  3  4  5  6  7  8 ║\n"
    "│  9 10 11 12 13 14 15 ║\n"
    "│ 16 17 18 19 20 21 22 ║\n"
    "│ 23 24 25 26 27 28 29 ║\n"
    "│ 30 31                ║\n"
    "╘══════════════════════╝\n";
// Begins on a Tuesday after two empty cells. After the 30th come three empty cells of three places
// and the blank before the edge, ten blanks in all.
const std::string November1988 =
    "┌──────────────────────╖\n"
    "│    November, 1988    ║\n"
    "│ Su Mo Tu We Th Fr Sa ║\n"
    "│        1  2  3  4  5 ║\n"
    "│  6  7  8  9 10 11 12 ║\n"
    "│ 13 14 15 16 17 18 19 ║\n"
    "│ 20 21 22 23 24 25 26 ║\n"
    "│ 27 28 29 30          ║\n"
    "╘══════════════════════╝\n";

// The same box in ASCII, as a locale of another character set gets it.
std::string inAscii(std::string text) {
    const std::pair<const char*, const char*> pieces[] = {
        {"┌", "+"}, {"─", "-"}, {"╖", "+"}, {"│", "|"}, {"║", "|"}, {"╘", "+"}, {"═", "-"}, {"╝", "+"},
    };
    // Searches from the start after each replacement. It ends because no ASCII piece contains a
    // character that is being looked for.
    for (const auto& [utf8, ascii] : pieces)
        for (size_t at; (at = text.find(utf8)) != std::string::npos;) text.replace(at, std::string(utf8).size(), ascii);
    return text;
}

TEST(MonthCalendar, PlainRowsOnNonTerminal) {
    struct Row {
        uint16_t month, year;
        const std::string& box;
    };
    const Row rows[] = {
        {2, 1987, February1987},  // begins on a Sunday: four weeks
        {10, 1988, October1988},  // begins on a Saturday, 31 days: six weeks
        {11, 1988, November1988}, // holds today, which a plain row does not mark
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.month);
        Drawn utf8 = drawCalendar(row.month, row.year, true);
        EXPECT_EQ(utf8.out, row.box);
        EXPECT_TRUE(utf8.shown);
        Drawn c = drawCalendar(row.month, row.year, false);
        EXPECT_EQ(c.out, inAscii(row.box));
        EXPECT_TRUE(c.shown);
    }
    // 24 characters and the line break. In ASCII a character is one byte, so the length can be
    // counted this way.
    EXPECT_EQ(drawCalendar(2, 1987, false).out.substr(0, 25), "+----------------------+\n");
}

TEST(MonthCalendar, TitleIsCentredBetweenTheEdges) {
    // Title start, counted from the left edge at 0.
    const size_t starts[13] = {0, 5, 5, 6, 6, 7, 7, 7, 6, 4, 5, 5, 5};
    for (uint16_t month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        // The ASCII form again, so that a position in the string is also a column of the box.
        std::string out = drawCalendar(month, 1988, false).out;
        // The second row, which starts after the first line break.
        std::string title = out.substr(out.find('\n') + 1, 25);
        std::string expected = std::string(monthNames[month]) + ", 1988";
        // Stops here on a short row, because the substr(23) below would throw on a string of fewer
        // than 23 characters.
        ASSERT_EQ(title.size(), 25u);
        // The start is (24 - length) / 2: May, 1988 has 9 characters and starts at 7, September,
        // 1988 has 15 and starts at 4.
        EXPECT_EQ(title.find(expected), starts[month]);
        EXPECT_EQ(title.front(), '|');
        EXPECT_EQ(title.substr(23), "|\n");
    }
}

TEST(MonthCalendar, RefusesMonthOrYearOutsideTheValidOnes) {
    // 1980 and 2081 lie just outside the valid years, and 65535 is the largest value the type
    // holds. A refusal must come before the month is used as an index into the names, and must
    // write nothing.
    const std::pair<uint16_t, uint16_t> rows[] = {{13, 1988}, {0, 1988}, {1, 1980}, {1, 2081}, {65535, 1988}};
    for (const auto& [month, year] : rows) {
        SCOPED_TRACE(std::to_string(month) + "/" + std::to_string(year));
        Drawn drawn = drawCalendar(month, year, true);
        EXPECT_FALSE(drawn.shown);
        EXPECT_EQ(drawn.out, "");
    }
}

// The year as /L gives it is completed by the run, which reports a refused
// month or year, goes on, and ends with status 1.
TEST(MonthCalendar, YearIsCompletedAndWindowChecked) {
    struct Row {
        uint16_t month, year;
        const char* title;  // "" when refused
    };
    // Short years are completed: 0, 11 and 80 fall in the 2000s, 88 in the 1900s. 1981 and 2080
    // are the first and last years accepted; 181 is taken as it stands and refused.
    const Row rows[] = {
        {1, 0, "January, 2000"},   {12, 11, "December, 2011"}, {2, 80, "February, 2080"},
        {2, 88, "February, 1988"}, {3, 1981, "March, 1981"},   {12, 2080, "December, 2080"},
        {13, 88, ""},              {0, 88, ""},                {1, 181, ""},
        {1, 1980, ""},             {1, 2081, ""},              {65535, 88, ""},
    };
    test::TempDir dir;
    // An empty data file leaves nothing to list, so the output holds only the calendar, or nothing
    // when it is refused.
    test::writeFile(dir.file("kivo.dat"), "");
    for (const Row& row : rows) {
        const std::string calendar = std::to_string(row.month) + "/" + std::to_string(row.year);
        SCOPED_TRACE(calendar);
        Invocation invocation;
        invocation.args = {"/L(" + calendar + ")"};
        invocation.month = 11;
        invocation.day = 28;
        invocation.year = 1988;
        invocation.utf8 = true;
        test::RunResult drawn = test::runInProcess(dir.path(), invocation);
        EXPECT_EQ(drawn.status, *row.title ? 0 : 1);
        if (*row.title) {
            EXPECT_NE(drawn.out.find(row.title), std::string::npos) << drawn.out;
            EXPECT_EQ(drawn.err, "");
        } else {
            EXPECT_EQ(drawn.out, "");
            EXPECT_EQ(drawn.err, "kivo: invalid month/year for calendar\n");
        }
    }
}

TEST(MonthCalendar, LeapFebruaryHasItsTwentyNinth) {
    // 28 February 1988 was a Sunday, so the 29th shares its row. In 1989 the month ends on a
    // Tuesday, and the rest of the row is blank.
    EXPECT_NE(drawCalendar(2, 1988, true).out.find("│ 28 29                ║\n"), std::string::npos);
    EXPECT_NE(drawCalendar(2, 1989, true).out.find("│ 26 27 28             ║\n"), std::string::npos);
}

TEST(MonthCalendar, RefusedMonthLetsTheRunGoOnToItsRewrite) {
    test::TempDir dir;
    test::writeFile(dir.file("kivo.dat"), "(11/28/88)                  Mon */*/*     Staff meeting\n");
    Invocation invocation;
    // The arguments after the option together make one new reminder, so a single run has a refused
    // calendar, a listing and a record to write.
    invocation.args = {"/L(13/88)", "12/25", "Christmas", "party"};
    invocation.month = 11;
    invocation.day = 27;
    invocation.year = 1988;
    test::RunResult r = test::runInProcess(dir.path(), invocation);
    // The refusal is remembered in the status although the rest of the run succeeds.
    EXPECT_EQ(r.status, 1);
    // Christmas is 28 days off, too far ahead to be listed, yet it must appear in the file below.
    EXPECT_EQ(r.out, "Mon 11/28/88 Staff meeting\n");
    EXPECT_EQ(r.err, test::Banner + "kivo: invalid month/year for calendar\n");
    EXPECT_EQ(test::readFile(dir.file("kivo.dat")),
              "(11/28/88)                  Mon */*/*     Staff meeting\n"
              "(12/25/88)                      12/25/88  Christmas party\n");
}

}  // namespace
}  // namespace kivo
