// The vdir's folder: made as mkdir -p makes it, private, and never written
// through a symbolic link or anything else that is not a regular file there,
// whether it is named like the record or like an event file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

const CalDate Today = day(3, 15, 2024);
const std::string StaffLine = "(03/18/24)                  Mon */*/*     Staff meeting\n";
const std::string RentLine = "(04/01/24)                      */01/*    Pay rent\n";
const std::string Outside = "the user's own file\n";

struct Folder : ::testing::Test {
    TempDir dir;
    std::string dataFile = dir.file("kivo.dat");
    std::string vdir = dir.file("calendar");
    std::string outside = dir.file("outside.txt");

    void SetUp() override {
        writeFile(dataFile, StaffLine + RentLine);
        writeFile(outside, Outside);
    }
    Outcome exportVdir(const std::string& folder) { return ics({"export", "--vdir", folder}); }
    Outcome ics(std::vector<std::string> args) {
        return runIcs(Invocation{std::move(args), std::nullopt, dir.path(), Today, {}, ""});
    }
    std::vector<std::string> eventFiles() const {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(vdir))
            if (entry.path().extension() == ".ics") paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    static mode_t modeOf(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status.st_mode;
    }
};

TEST_F(Folder, MissingFoldersAreMadeAsMkdirPDoesAndKeptPrivate) {
    std::filesystem::create_directory(dir.file("share"));
    chmod(dir.file("share").c_str(), 0755);
    const std::string deep = dir.file("share/kivo/calendar");
    const Outcome run = exportVdir(deep + "/");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(modeOf(dir.file("share")) & 07777, 0755u);  // there before: as it was
    EXPECT_EQ(modeOf(dir.file("share/kivo")) & 07777, 0700u);
    EXPECT_EQ(modeOf(deep) & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(deep + "/.kivo-ics-record"));
    // A file where a folder is to be is reported, and nothing is made under it.
    writeFile(dir.file("plain"), "");
    const Outcome blocked = exportVdir(dir.file("plain/calendar"));
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "kivo-ics: can't make the folder " + dir.file("plain/calendar") + ": Not a directory\n");
}

TEST_F(Folder, ARecordThatIsNoRegularFileIsReplacedNeverWrittenThrough) {
    std::filesystem::create_directory(vdir);
    const std::string record = vdir + "/.kivo-ics-record";
    struct Row {
        const char* what;
        void (*make)(const std::string& record, const std::string& outside);
    } rows[] = {
        {"a link to a file outside",
         [](const std::string& at, const std::string& to) { ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0); }},
        {"a link to nothing",
         [](const std::string& at, const std::string& to) {
             ASSERT_EQ(symlink((to + ".new").c_str(), at.c_str()), 0);
         }},
        {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(record);
        row.make(record, outside);
        for (int run = 0; run < 2; ++run) {
            const Outcome done = exportVdir(vdir);
            EXPECT_EQ(done.status, 0);
            EXPECT_EQ(done.err, "");
        }
        EXPECT_TRUE(S_ISREG(modeOf(record)));
        EXPECT_GT(readFile(record).size(), 64u);  // a record of its own again
        EXPECT_EQ(readFile(outside), Outside);
        EXPECT_FALSE(std::filesystem::exists(outside + ".new"));
        EXPECT_EQ(eventFiles().size(), 2u);
    }
}

TEST_F(Folder, AnEventFileThatIsALinkIsLeftAsItIs) {
    ASSERT_EQ(exportVdir(vdir).status, 0);
    const std::vector<std::string> files = eventFiles();
    ASSERT_EQ(files.size(), 2u);
    // One file of ours made a link to the user's own file, the other a link
    // to a file outside holding the same bytes; then that reminder goes.
    std::string staffFile, rentFile;
    for (const std::string& path : files)
        (readFile(path).find("SUMMARY:Staff meeting") != std::string::npos ? staffFile : rentFile) = path;
    const std::string copy = dir.file("copy.ics");
    writeFile(copy, readFile(rentFile));
    // Each link is renamed over the file, as sync tools replace files.
    for (const auto& [file, target] : {std::pair{staffFile, outside}, std::pair{rentFile, copy}}) {
        ASSERT_EQ(symlink(target.c_str(), (file + ".link").c_str()), 0);
        ASSERT_EQ(rename((file + ".link").c_str(), file.c_str()), 0);
    }
    const std::string copied = readFile(copy);
    writeFile(dataFile, StaffLine);
    const std::string why = ": a symbolic link, which is never followed out of the folder; left as it is\n";
    for (int run = 0; run < 2; ++run) {
        const Outcome done = exportVdir(vdir);
        EXPECT_EQ(done.status, 0);
        const auto [first, second] = std::minmax(staffFile, rentFile);  // in the folder's order
        EXPECT_EQ(done.err, "kivo-ics: " + first + why + "kivo-ics: " + second + why);
    }
    EXPECT_EQ(readFile(outside), Outside);
    EXPECT_EQ(readFile(copy), copied);
    EXPECT_TRUE(S_ISLNK(modeOf(staffFile)));
    EXPECT_TRUE(S_ISLNK(modeOf(rentFile)));
}

// The event files are written, but without the record the next run cannot
// tell who changed what: a failed write, as any other.
TEST_F(Folder, ARecordThatCannotBeWrittenFailsTheRun) {
    std::filesystem::create_directories(vdir + "/.kivo-ics-record");
    for (const char* way : {"export", "sync"}) {
        SCOPED_TRACE(way);
        const Outcome run = ics({way, "--vdir", vdir});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kivo-ics: can't write " + vdir + "/.kivo-ics-record: Is a directory\n");
        EXPECT_EQ(eventFiles().size(), 2u);
    }
}

}  // namespace
}  // namespace kivo::ics::test
