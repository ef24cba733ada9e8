// A folder's file replaced or removed only while it holds what was read: a
// file another program wrote after the read stays, and nothing is left
// beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ics/files.h"
#include "ics/record.h"
#include "support/harness.h"

namespace kivo::ics {
namespace {

using kivo::test::readFile;
using kivo::test::writeFile;

// Each row stages a race without a second program: the content in before never reaches the disk
// and counts only through its hash, while now is what the guarded call finds. Where the two differ
// the end is Changed, and after equals now, since the other program's state must survive.
TEST(GuardedWrites, ChangeOnlyWhatIsStillAsRead) {
    const std::string read = "as read\n";
    struct Row {
        const char* what;
        std::optional<std::string> before;  // the file when it was read; nullopt: none
        std::optional<std::string> now;     // the file when it is changed
        bool remove;
        GuardedEnd end;
        std::optional<std::string> after;   // the file after; nullopt: none
    } rows[] = {
        {"replaced as read", read, read, false, GuardedEnd::Done, "new\n"},
        {"replaced after another wrote it", read, "theirs\n", false, GuardedEnd::Changed, "theirs\n"},
        {"replaced after another removed it", read, std::nullopt, false, GuardedEnd::Changed, std::nullopt},
        {"made where there was none", std::nullopt, std::nullopt, false, GuardedEnd::Done, "new\n"},
        {"made where another made one meanwhile", std::nullopt, "theirs\n", false, GuardedEnd::Changed, "theirs\n"},
        {"removed as read", read, read, true, GuardedEnd::Done, std::nullopt},
        {"removed after another wrote it", read, "theirs\n", true, GuardedEnd::Changed, "theirs\n"},
        {"removed after another removed it", read, std::nullopt, true, GuardedEnd::Changed, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh folder for each row, so that the count of entries below sees only what this row
        // left.
        kivo::test::TempDir dir;
        const std::string path = dir.file("event.ics");
        if (row.now) writeFile(path, *row.now);
        // A row that removes needs a before, because removeIfAsRead takes a plain hash and the
        // call below dereferences this one; nullopt tells replaceIfAsRead that the name was free.
        const std::optional<uint64_t> hash =
            row.before ? std::optional<uint64_t>(contentHash(*row.before)) : std::nullopt;
        const Guarded done = row.remove ? removeIfAsRead(path, *hash) : replaceIfAsRead(path, "new\n", hash);
        EXPECT_EQ(done.end, row.end);
        EXPECT_EQ(std::filesystem::exists(path), row.after.has_value());
        if (row.after) {
            EXPECT_EQ(readFile(path), *row.after);
        }
        // The iterator also gives names that start with a dot, so a leftover
        // .event.ics.kivo-ics-aside would make this 2 instead of 1, or 1 instead of 0.
        const auto files = std::distance(std::filesystem::directory_iterator(dir.path()), {});
        EXPECT_EQ(files, row.after ? 1 : 0) << "something left beside the file";
    }
}

TEST(GuardedWrites, AReplacedFileKeepsItsMode) {
    kivo::test::TempDir dir;
    const std::string path = dir.file("event.ics");
    writeFile(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(replaceIfAsRead(path, "new\n", contentHash("old\n")).end, GuardedEnd::Done);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // st_mode also carries the file type: a regular file reads 0100640, and the mask leaves 0640.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), "new\n");
}

}  // namespace
}  // namespace kivo::ics
