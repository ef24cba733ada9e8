#include "store/readfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "store/replace.h"
#include "support/harness.h"

namespace kivo {
namespace {

using test::TempDir;
using test::writeFile;

namespace fs = std::filesystem;

// Each kind of path, read as the data file is (links followed, any kind) and
// as a file of a kept folder is (no link, regular files only).
TEST(ReadWholeFile, EachKindOfPathAsEachCallerAsks) {
    TempDir dir;
    writeFile(dir.file("cal.ics"), "BEGIN:VCALENDAR\r\n");
    writeFile(dir.file("empty"), "");
    fs::create_symlink(dir.file("cal.ics"), dir.file("link.ics"));
    fs::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const ReadOptions followed{.followLink = true, .regularOnly = false};
    const ReadOptions kept{.followLink = false, .regularOnly = true};
    struct Row {
        const char* name;
        ReadOptions options;
        int error;
        ReadStep step;
        std::string content;
    } rows[] = {
        {"cal.ics", kept, 0, ReadStep::None, "BEGIN:VCALENDAR\r\n"},
        {"empty", kept, 0, ReadStep::None, ""},
        {"link.ics", followed, 0, ReadStep::None, "BEGIN:VCALENDAR\r\n"},
        {"link.ics", kept, ELOOP, ReadStep::Kind, ""},
        {"folder", followed, EISDIR, ReadStep::Kind, ""},
        // Refused before anything waits on a writer that never comes.
        {"fifo", kept, EINVAL, ReadStep::Kind, ""},
        {"none.ics", kept, ENOENT, ReadStep::Open, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.options.followLink ? " followed" : " kept"));
        std::string content = "what an earlier reading left";
        const ReadResult result = readWholeFile(dir.file(row.name), content, row.options);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(result.step, row.step);
        EXPECT_EQ(bool(result), row.error == 0);
        EXPECT_EQ(content, row.content);
    }
}

TEST(ReadWholeFile, AFileAboveTheLimitIsRefusedAndOneAtItRead) {
    TempDir dir;
    writeFile(dir.file("ten"), "0123456789");
    std::string content;
    EXPECT_TRUE(readWholeFile(dir.file("ten"), content, ReadOptions{.limit = 10}));
    EXPECT_EQ(content, "0123456789");
    const ReadResult over = readWholeFile(dir.file("ten"), content, ReadOptions{.limit = 9});
    EXPECT_EQ(over.error, EFBIG);
    EXPECT_EQ(over.step, ReadStep::Size);
    EXPECT_EQ(content, "");  // its size said so: nothing read
}

// A pipe has no size to say it: it is read to one byte past the limit.
TEST(ReadWhole, AnInputOfNoSizeIsReadToOneBytePastTheLimit) {
    for (const auto& [input, limit, error, content] :
         {std::tuple<std::string, size_t, int, std::string>{"short", 10, 0, "short"},
          {"0123456789abc", 10, EFBIG, "0123456789a"},
          {"", 10, 0, ""}}) {
        SCOPED_TRACE(input);
        const OpenFile in(test::inputFile(input));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(ends[1]);
        const OpenFile reading(ends[0]);
        std::string read;
        const ReadResult result = readWhole(reading.fd, read, limit);
        EXPECT_EQ(result.error, error);
        EXPECT_EQ(read, content);
        // The same from a file standing in for standard input.
        EXPECT_EQ(readWhole(in.fd, read, limit).error, error);
        EXPECT_EQ(read, error ? input.substr(0, limit + 1) : input);
    }
}

TEST(ReadWholeFile, ARelativePathIsReadInTheOpenFolder) {
    TempDir dir;
    fs::create_directory(dir.file("calendar"));
    writeFile(dir.file("calendar/a.ics"), "in the folder");
    const OpenFile folder(open(dir.file("calendar").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string content;
    EXPECT_TRUE(readWholeFile("a.ics", content, ReadOptions{.followLink = false, .folder = folder.fd}));
    EXPECT_EQ(content, "in the folder");
}

}  // namespace
}  // namespace kivo
