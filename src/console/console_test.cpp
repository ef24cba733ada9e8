#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "console/console.h"
#include "support/harness.h"

namespace kivo {
namespace {

using test::contentOf;

// Standard output is a file and standard input a file holding a complete
// cursor report, as a redirection or a pipe gives them.
struct NoTerminal : ::testing::Test {
    std::FILE* out = std::tmpfile();
    std::FILE* in = std::tmpfile();
    void SetUp() override {
        resetRun();
        std::fputs("\x1b[12;40R", in);
        std::fflush(in);
        std::rewind(in);
        setStreams(out, nullptr, fileno(in));
    }
    void TearDown() override {
        setStreams(nullptr, nullptr, STDIN_FILENO);
        std::fclose(in);
        resetRun();
    }
    std::string written() {
        std::string text = contentOf(out);
        out = std::tmpfile();
        setStreams(out, nullptr, fileno(in));
        return text;
    }
    off_t inputRead() { return lseek(fileno(in), 0, SEEK_CUR); }
};

TEST_F(NoTerminal, AnsiCheckFailsAtOnceWithoutQuery) {
    EXPECT_EQ(detectAnsi(), 0);
    EXPECT_EQ(written(), "") << "no query and no erasing";
    EXPECT_EQ(inputRead(), 0) << "nothing is read where no terminal answers";
}

TEST_F(NoTerminal, CursorAddressingOnlyWithAttributes) {
    gotoXY(56, 2);
    CursorMark mark = markCursor();
    returnToMark(mark);
    EXPECT_EQ(written(), "") << "a file gets no escape character";
    EXPECT_FALSE(mark.known);

    run().options.attributesOn = 1;
    gotoXY(56, 2);
    EXPECT_EQ(written(), "\x1b[3;57H");
    gotoXY(0, 0);
    EXPECT_EQ(written(), "\x1b[1;1H");
}

TEST_F(NoTerminal, GetCursorWithoutAttributesAsksNothing) {
    int16_t column = 5, row = 5;
    getCursor(column, row);
    EXPECT_EQ(column, -1);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(inputRead(), 0);
}

}  // namespace
}  // namespace kivo
