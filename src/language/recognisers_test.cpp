/*
 * Checks the recognisers that pick numbers, weekday names, dates and weekday lists out of the
 * start of a text. Most tests walk a table of rows, each pairing a text with the expected value
 * and the offset where reading stopped, and name the row in a SCOPED_TRACE so that a failure shows
 * its input. Outputs are usually preset to odd values, so a reader that forgets to write one, or
 * writes one it should leave, is caught. The last test feeds the list writer's output back to the
 * reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "language/language.h"

namespace kivo {
namespace {

// Where a returned position lies, as an offset into text; -1 for none.
long offsetIn(const std::string& text, const char* pos) { return pos ? pos - text.c_str() : -1; }

TEST(SkipBlanks, SkipsSpacesAndTabsOnly) {
    struct Row {
        std::string text;
        long offset;
    };
    // Line breaks and a vertical tab are no blanks: the scan stops in front of them, so "  \v"
    // gives 2.
    const Row rows[] = {
        {"", 0}, {"x", 0}, {" \t x", 3}, {"\t\t", 2}, {"\n x", 0}, {"\r", 0}, {"  \v", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(offsetIn(r.text, skipBlanks(r.text.c_str())), r.offset);
    }
}

TEST(IsDigit, OnlyZeroToNine) {
    // The counter is an int because a signed char could never reach 128 and the loop would not
    // end. Bytes above 127 are covered as negative values.
    for (int c = -128; c < 128; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(isDigit(static_cast<char>(c)), c >= '0' && c <= '9' ? 1 : 0);
    }
}

TEST(ReadNumber, ReadsDigitsWrappingAtSixteenBits) {
    struct Row {
        std::string text;
        uint16_t value;
        long offset;
    };
    // Values are kept modulo 65536: 65541 reads as 5. Without a digit at the very start the result
    // is 0 and the position stays put, not null; signs and leading blanks are not accepted.
    const Row rows[] = {
        {"0", 0, 1},          {"12/25", 12, 2},     {"65535", 65535, 5}, {"65536", 0, 5},
        {"65541x", 5, 5},     {"party", 0, 0},      {"", 0, 0},          {"-5", 0, 0},
        {" 5", 0, 0},         {"0007 ", 7, 4},      {"1234567", 1234567 % 65536, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        uint16_t value = 999;
        EXPECT_EQ(offsetIn(r.text, readNumber(r.text.c_str(), value)), r.offset);
        EXPECT_EQ(value, r.value);
    }
}

TEST(ScanNumber, ReadsLikeFormattedInput) {
    struct Row {
        std::string text;
        uint16_t value;  // unchanged (999) when none is read
        long offset;     // -1: no number
    };
    // Unlike readNumber, this reader skips line breaks too, takes one sign directly before the
    // digits, and returns null when there is no number. Results wrap from the full value: -1 gives
    // 65535 and 70000 gives 70000 - 65536 = 4464.
    const Row rows[] = {
        {"12/25", 12, 2},
        {"  \t 88)", 88, 6},
        {"\n\r\f\v7", 7, 5},
        {"+7", 7, 2},
        {"-1", 65535, 2},
        {" -3/", 65533, 3},
        {"70000", 4464, 5},
        {"99999999999", 59391, 11},
        {"", 999, -1},
        {"   ", 999, -1},
        {"x1", 999, -1},
        {"-", 999, -1},
        {"- 5", 999, -1},
        {"+-5", 999, -1},
        {"/12", 999, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        uint16_t value = 999;
        EXPECT_EQ(offsetIn(r.text, scanNumber(r.text.c_str(), value)), r.offset);
        EXPECT_EQ(value, r.value);
    }
}

TEST(MatchWeekday, ThreeLetterNamesInAnyCase) {
    struct Row {
        std::string text;
        int weekday;
    };
    // Weekdays count from Sunday = 1 to Saturday = 7, and 0 means no match. The name must be
    // followed by a space, a tab or the end of the text, so "Sun," and "Mon\n" fail.
    const Row rows[] = {
        {"Sun", 1},     {"Mon", 2},      {"mon x", 2}, {"TUE", 3},     {"wEd\tx", 4},  {"Thu ", 5},
        {"Fri", 6},     {"SAT\tx", 7},   {"Monday", 0}, {"Sun,", 0},   {"Thurs", 0},   {"Mo", 0},
        {"M", 0},       {"", 0},         {"Mon/", 0},  {"Mon\n", 0},   {"Non", 0},     {"12/25", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(matchWeekday(r.text.c_str()), r.weekday);
    }
}

TEST(LooksLikeDate, WordsThatAreNotDates) {
    // A lone number counts as a day only with a space behind it, so "15" and "5\tx" are plain
    // text. A following word that begins with am or pm in any case also rules it out, which takes
    // "3 Amigos" along.
    const std::string rows[] = {
        "5 pm dentist", "5 PM dentist", "5  Pm", "5 \tam", "3 Amigos", "10 amend", "15", "123 Main",
        "15th", "5\tx", "x12/25", "/12", "*x", "*\t", "*5/1", "-5 x", "", " 5 x",
    };
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(looksLikeDate(text.c_str()), 0);
    }
}

// Every year below goes through fullYear: 0..80 mean 2000..2080 and 81..99
// mean 1981..1999, so that a two-digit year names one valid year.
TEST(ParseDate, DateWordsAsTheyAreRead) {
    struct Row {
        std::string text;
        uint16_t month, day, year, wildcard;
        long offset;  // where the scan goes on; -1: malformed
    };
    const Row rows[] = {
        {"12/25", 12, 25, 0, 0, 5},
        {"12/25/88", 12, 25, 1988, 0, 8},
        {"12/25/1988 x", 12, 25, 1988, 0, 10},
        {"12/25/* x", 12, 25, 0, 1, 7},
        {"*/15 x", 0, 15, 0, 1, 4},
        {"*/*/* Mon", 0, 0, 0, 1, 5},
        {"6/*/89", 6, 0, 1989, 1, 6},
        {"6/31", 6, 31, 0, 0, 4},
        // A second number above 31 is a year (month/year form, which floats).
        {"6/32", 6, 0, 2032, 1, 4},
        {"6/90", 6, 0, 1990, 1, 4},
        {"6/1990", 6, 0, 1990, 1, 6},
        {"6/45", 6, 0, 2045, 1, 4},
        {"13/45", 13, 0, 2045, 1, 5},
        {"6/90/91", 6, 0, 1990, 1, 4},
        {"1/1/0", 1, 1, 2000, 0, 5},
        {"1/1/00", 1, 1, 2000, 0, 6},
        {"1/1/5", 1, 1, 2005, 0, 5},
        {"1/1/11", 1, 1, 2011, 0, 6},
        {"1/1/80", 1, 1, 2080, 0, 6},
        {"1/1/81", 1, 1, 1981, 0, 6},
        {"1/1/99", 1, 1, 1999, 0, 6},
        {"1/1/100", 1, 1, 2000, 0, 7},
        {"1/1/2080", 1, 1, 2080, 0, 8},
        {"12/25/88x", 12, 25, 1988, 0, 8},
        {"12/25/88/1", 12, 25, 1988, 0, 8},
        {"1/2 pm", 1, 2, 0, 0, 3},
        {"15 party", 0, 15, 0, 0, 2},
        {"15 party w/ Ann", 0, 15, 0, 0, 2},
        {"10 apples", 0, 10, 0, 0, 2},
        {"15 ", 0, 15, 0, 0, 2},
        {"* lunch", 0, 0, 0, 0, 0},
        {"*", 0, 0, 0, 0, 0},
        {"*/", 0, 0, 0, 0, -1},
        {"12/25x", 0, 0, 0, 0, -1},
        {"12/25\tx", 12, 25, 0, 0, 5},
        {"12/ ", 0, 0, 0, 0, -1},
        {"12/25/ ", 0, 0, 0, 0, -1},
        {"12//25", 0, 0, 0, 0, -1},
        {"12/25/x", 0, 0, 0, 0, -1},
        {"123/", 0, 0, 0, 0, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Malformed rows must look like dates too: looksLikeDate only picks the candidates, and
        // parseDate then refuses "12/25x" with null.
        EXPECT_EQ(looksLikeDate(r.text.c_str()), 1);
        CalDate date;
        // parseDate must leave the day number and weekday alone, so both get marks that are
        // checked afterwards.
        date.dayNumber = 77;
        date.weekday = 3;
        uint16_t wildcard = 9;
        const char* after = parseDate(r.text.c_str(), date, wildcard);
        EXPECT_EQ(offsetIn(r.text, after), r.offset);
        if (!after) continue;
        EXPECT_EQ(date.month, r.month);
        EXPECT_EQ(date.day, r.day);
        EXPECT_EQ(date.year, r.year);
        EXPECT_EQ(wildcard, r.wildcard);
        EXPECT_EQ(date.dayNumber, 77u);
        EXPECT_EQ(date.weekday, 3);
    }
}

// parseDate starts from nothing given: a previous date's parts do not leak.
TEST(ParseDate, ClearsPartsNotGiven) {
    CalDate date;
    date.month = 12;
    date.day = 25;
    date.year = 1988;
    uint16_t wildcard = 1;
    const std::string text = "15 x";
    ASSERT_NE(parseDate(text.c_str(), date, wildcard), nullptr);
    EXPECT_EQ(date.month, 0);
    EXPECT_EQ(date.day, 15);
    EXPECT_EQ(date.year, 0);
    EXPECT_EQ(wildcard, 0);
}

TEST(ReadWeekdayList, NamesAndRangesSeparatedByCommas) {
    struct Row {
        const char* text;
        uint8_t weekdays;  // 0: not a list
        size_t length = 0;
    };
    // Weekday n sits in bit n, leaving bit 0 unused: Mon,Wed,Fri is 4 + 16 + 64 = 84.
    constexpr auto bit = [](int weekday) { return static_cast<uint8_t>(1u << weekday); };
    const Row rows[] = {
        {"Mon,Wed,Fri x", static_cast<uint8_t>(bit(2) | bit(4) | bit(6)), 11},
        {"mon-FRI", static_cast<uint8_t>(bit(2) | bit(3) | bit(4) | bit(5) | bit(6)), 7},
        {"Fri-Mon\tx", static_cast<uint8_t>(bit(6) | bit(7) | bit(1) | bit(2)), 7},  // across the week's end
        {"Sun,Tue-Thu", static_cast<uint8_t>(bit(1) | bit(3) | bit(4) | bit(5)), 11},
        {"Mon,Mon", bit(2), 7},
        {"Mon-Mon", 0}, {"Mon,", 0}, {"Mon-", 0}, {"Mon,Wex", 0}, {"Mon,Wednesday", 0}, {"Mon-Fri-Sat", 0},
        {"Mon,Wed,", 0}, {"Mon;Wed", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // 99 has bit 0 set, which no weekday uses, so a result left unwritten cannot pass for a
        // list.
        uint8_t weekdays = 99;
        const char* after = readWeekdayList(r.text, weekdays);
        if (r.weekdays == 0) {
            EXPECT_EQ(after, nullptr);
            continue;
        }
        // Stops the test here, since the length below is a pointer difference that needs a real
        // position.
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(static_cast<size_t>(after - r.text), r.length);
        EXPECT_EQ(weekdays, r.weekdays);
    }
}

// Every list of two or more weekdays is written as one the reader takes back
// whole, runs of three or more as ranges.
TEST(AppendWeekdayList, EveryListReadsBack) {
    // Steps of two keep bit 0 clear, so the loop meets each set of the seven weekdays once. The
    // counter is wider than the mask because a uint8_t would wrap from 254 to 0 and never finish.
    for (unsigned weekdays = 0; weekdays < 256; weekdays += 2) {
        if (__builtin_popcount(weekdays) < 2) continue;
        std::string text;
        appendWeekdayList(text, static_cast<uint8_t>(weekdays));
        SCOPED_TRACE(text);
        uint8_t back = 0;
        EXPECT_TRUE(looksLikeWeekdayList(text.c_str()));
        EXPECT_EQ(readWeekdayList(text.c_str(), back), text.c_str() + text.size());
        EXPECT_EQ(back, weekdays);
    }
    std::string text;
    // Reading back alone would also accept the five names joined by commas; this pins the range
    // form. 0x7c is 4 + 8 + 16 + 32 + 64, bits 2 to 6.
    appendWeekdayList(text, 0x7c);  // Mon .. Fri
    EXPECT_EQ(text, "Mon-Fri");
}

}  // namespace
}  // namespace kivo
