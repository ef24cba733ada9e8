#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Rows a line takes: a line end, or the right edge with more to come.
TEST(DisplayRows, LineEndsAndWrapsCountEscapesDoNot) {
    struct Row {
        const char* name;
        std::string line;
        int columns;
        size_t rows;
    };
    const Row rows[] = {
        {"empty", "", 80, 1},
        {"short", "Sun 11/27/88 Pay the rent", 80, 1},
        {"exactly the width", std::string(80, 'x'), 80, 1},
        {"one past it", std::string(81, 'x'), 80, 2},
        {"three screens' worth", std::string(160, 'x') + "y", 80, 3},
        {"highlighted", "\x1b[1;33m" + std::string(80, 'x') + "\x1b[0m", 80, 1},
        {"UTF-8 characters take one place each", std::string(60, 'a') + "\u00e9\u00e9\u00e9", 62, 2},
        {"a tab to the next stop", "\t\t\t\tx", 33, 1},
        {"tabs stop at the right edge", "\t\t\t\t\t\tx", 33, 1},
        {"a step back before the edge", std::string(80, 'x') + "\by", 80, 1},
        {"steps back and tabs, width not known", "\b\b\tx\b\by", 0, 1},
        {"width not known", std::string(300, 'x'), 0, 1},
        {"a line end inside", "ab\ncd", 80, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(displayRows(row.line, row.columns), row.rows);
    }
}

// The box's rows at their place, and beside the run's output with room made
// below it first; the cursor goes back each time. Standard output is a file
// here, so nothing has been counted and the run's first row is the cursor's.
TEST_F(NoTerminal, RowsArePlacedAndTheCursorGoesBack) {
    const std::vector<std::string> box{"top", "bottom"};
    EXPECT_EQ(capture([&] { drawAt(box, 56, 2); }).out, "\x1b" "7" "\x1b[3;57Htop\x1b[4;57Hbottom\x1b" "8");
    EXPECT_EQ(capture([&] { drawBesideRun(box, 56, 2); }).out,
              "\n\n\n\x1b[3A\x1b[1G\x1b" "7"
              "\x1b" "8\x1b[2B\x1b[57Gtop"
              "\x1b" "8\x1b[3B\x1b[57Gbottom\x1b" "8");
    EXPECT_EQ(rowsWritten(), 0u);
}

TEST_F(NoTerminal, LookCarriesTheSequencesOnlyWithAttributes) {
    Look plain;
    capture([&] { plain = runLook(true); });
    EXPECT_FALSE(plain.attributes);
    EXPECT_EQ(plain.highlight, "");
    EXPECT_FALSE(plain.cursorControl) << "a file takes no positioning";
    useAttributes("0", "1;33", "0;35");
    Look look;
    capture([&] { look = runLook(true); });
    EXPECT_TRUE(look.attributes);
    EXPECT_EQ(look.normal, "\x1b[0m");
    EXPECT_EQ(look.highlight, "\x1b[1;33m");
}

}  // namespace
}  // namespace kivo
