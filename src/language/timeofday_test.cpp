/*
 * Runs timeOfDay over a table of reminder texts and compares the start, end and length it returns
 * with each row's values. Rows before the "not a time" mark must yield a time; those after it must
 * yield none. The row's text labels failures.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "language/language.h"

namespace kivo {
namespace {

TEST(TimeOfDay, OnlyAWholeTimeOpeningTheTextCounts) {
    // Lies outside 0..1439, so midnight, which is 0, still counts as a real start.
    constexpr int None = -1;
    struct Row {
        std::string text;
        int start;   // minutes after midnight; None: the text has no time
        int end;     // None: no end given
        // Counts the time and one blank behind it: 5 for "9:30 Dentist"; a second blank is left in
        // the text.
        size_t length;
    };
    const Row rows[] = {
        {"9:30 Dentist", 570, None, 5},
        {"09:30 Dentist", 570, None, 6},
        {"9:30-10:15 Dentist", 570, 615, 11},
        {"09:30-9:45\tDentist", 570, 585, 11},
        {"0:00 midnight", 0, None, 5},
        {"00:00-23:59 all day long", 0, 1439, 12},
        {"23:59 last minute", 1439, None, 6},
        {"3:16 John", 196, None, 5},
        {"12:00  two blanks", 720, None, 6},
        // not a time
        {"24:00 midnight", None, None, 0},
        {"9:60 x", None, None, 0},
        {"25:00 x", None, None, 0},
        {"9:5 x", None, None, 0},
        {"9:305 x", None, None, 0},
        {"123:45 x", None, None, 0},
        {":30 x", None, None, 0},
        {"9.30 x", None, None, 0},
        {"9:30", None, None, 0},
        {"9:30x", None, None, 0},
        {"9:30-10:15", None, None, 0},
        {"9:30- x", None, None, 0},
        {"9:30-x", None, None, 0},
        {"9:30-9:00 end before start", None, None, 0},
        {"9:30-9:30 end at start", None, None, 0},
        {"22:00-1:00 past midnight", None, None, 0},
        {"9:30-24:00 x", None, None, 0},
        {"9:30-10:15-11:00 x", None, None, 0},
        {" 9:30 a blank first", None, None, 0},
        {"Choir 19:30", None, None, 0},
        {"", None, None, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::optional<TimeOfDay> time = timeOfDay(r.text);
        ASSERT_EQ(time.has_value(), r.start != None);
        // Rows without a time stop here, so their end and length are not compared.
        if (!time) continue;
        EXPECT_EQ(time->start, r.start);
        EXPECT_EQ(time->end.has_value(), r.end != None);
        // A failed EXPECT does not stop the row, so the end is read only when present.
        if (time->end) {
            EXPECT_EQ(*time->end, r.end);
        }
        EXPECT_EQ(time->length, r.length);
    }
}

}  // namespace
}  // namespace kivo
