// What another program gets from the core library alone. This executable links
// the core and nothing of kivo's own run: a data-file line is parsed and its
// next date resolved, and a whole data file read, with no run around them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo {
namespace {

// Uses the parser and the store directly, with no process started. One test parses single
// data-file lines and compares the next date worked out for each; the other reads a whole file
// under its lock, then walks the store's list and renders what is due. Both pass today in as an
// argument, so the results do not depend on the clock.
TEST(CoreLibrary, ParsesDataFileLineAndResolvesItsNextDate) {
    struct Row {
        const char* line;
        CalDate next;
        const char* text;
    };
    // Sunday 27 November 1988.
    const CalDate today = dateOf(11, 27, 1988);
    // Each stored date lies before today, so the parser has to move it on: the 15th of November
    // becomes 15 December, and the yearly Christmas of 1987 becomes that of 1988.
    const Row rows[] = {
        {"(11/15/88) EVERY 15 rent", dateOf(12, 15, 1988), "rent"},
        {"(11/21/88)                  Mon */*/*     Staff meeting", dateOf(11, 28, 1988), "Staff meeting"},
        {"(12/25/87)                      12/25/*   Christmas", dateOf(12, 25, 1988), "Christmas"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const ParsedLine parsed = parseLine(row.line, dataFileLine(1), today);
        ASSERT_EQ(parsed.kind, LineKind::NewReminder) << parsed.message;
        EXPECT_EQ(parsed.record.next.month, row.next.month);
        EXPECT_EQ(parsed.record.next.day, row.next.day);
        EXPECT_EQ(parsed.record.next.year, row.next.year);
        EXPECT_EQ(parsed.record.next.dayNumber, row.next.dayNumber);
        EXPECT_EQ(parsed.record.next.weekday, row.next.weekday);
        EXPECT_EQ(parsed.record.text, row.text);
    }
}

TEST(CoreLibrary, ReadsDataFileIntoStoreInDateOrder) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char directory[] = "/tmp/kivo-core-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/kivo.dat";
    {
        std::FILE* file = std::fopen(path.c_str(), "we");
        ASSERT_NE(file, nullptr);
        std::fputs("(12/25/88)                      12/25/88  Christmas party\n"
                   "(11/15/88) EVERY 15 rent\n"
                   "(11/21/88)                  Mon */*/*     Staff meeting\n",
                   file);
        std::fclose(file);
    }
    const CalDate today = dateOf(11, 27, 1988);
    Store store;
    std::vector<std::string> due;
    {
        // The lock is taken before the read and handed to it; the block ends its life before the
        // file is removed.
        DataLock lock;
        ASSERT_TRUE(lockDataFile(path, lock, LockPatience::AboutASecond));
        const FileRead read = readDataFile(path, today, store, lock);
        EXPECT_EQ(read.stop.kind, LineKind::Empty);
        // Twenty days from 27 November reach 17 December: the rent on the 15th is inside,
        // Christmas is not.
        const Window window{today.dayNumber, 20, false};
        // head and tail are end markers, so the walk starts behind one and stops at the other.
        for (const Reminder* r = store.reminders.head.link; r != &store.reminders.tail; r = r->link)
            if (classify(*r, window) == StatusDue) due.push_back(renderReminder(*r, false, today.dayNumber));
    }
    // The file has the rent before the meeting, so this order comes from the store. EVERY 15 is
    // rendered as a date pattern.
    EXPECT_EQ(due, (std::vector<std::string>{"Mon */*/* Staff meeting", "*/15/* rent"}));
    std::remove(path.c_str());
    rmdir(directory);
}

}  // namespace
}  // namespace kivo
