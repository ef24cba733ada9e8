/*
 * Checks the console's cursor calls when neither standard stream is a terminal. Each test runs
 * calls under capture with a complete cursor report as input, then looks at the bytes written, and
 * the first and last also at how much input was read. Attributes are the switch between silence
 * and cursor sequences, and they outlive a capture.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "support/harness.h"

namespace kivo {
namespace {

using test::capture;
using test::Captured;

// Standard output is a file and standard input a file holding a complete
// cursor report, as a redirection or a pipe gives them.
const std::string CursorReport = "\x1b[12;40R";

struct NoTerminal : ::testing::Test {
    // Attributes belong to the console, not to the fixture, so a test that switches them on must
    // not pass them to the next.
    void TearDown() override { dropAttributes(); }
};

TEST_F(NoTerminal, AnsiCheckFailsAtOnceWithoutQuery) {
    // Starts at neither of detectAnsi's answers, so that the 0 must come from the call.
    int result = -1;
    const Captured step = capture([&] { result = detectAnsi(); }, CursorReport);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(step.out, "") << "no query and no erasing";
    EXPECT_EQ(step.inputRead, 0u) << "nothing is read where no terminal answers";
}

TEST_F(NoTerminal, CursorAddressingOnlyWithAttributes) {
    CursorMark mark;
    const Captured plain = capture(
        [&] {
            gotoXY(56, 2);
            mark = markCursor();
            returnToMark(mark);
        },
        CursorReport);
    EXPECT_EQ(plain.out, "") << "a file gets no escape character";
    EXPECT_FALSE(mark.known);

    useAttributes("0", "1;33", "0");
    // The sequence is 1-based and names the row first: row 2 becomes 3, column 56 becomes 57.
    EXPECT_EQ(capture([] { gotoXY(56, 2); }, CursorReport).out, "\x1b[3;57H");
    EXPECT_EQ(capture([] { gotoXY(0, 0); }, CursorReport).out, "\x1b[1;1H");
}

TEST_F(NoTerminal, GetCursorWithoutAttributesAsksNothing) {
    int16_t column = 5, row = 5;
    const Captured step = capture([&] { getCursor(column, row); }, CursorReport);
    EXPECT_EQ(column, -1);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(step.out, "");
    EXPECT_EQ(step.inputRead, 0u);
}

}  // namespace
}  // namespace kivo
