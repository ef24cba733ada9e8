// kivo-ics import where a case cannot be a folder of tests/ics/cases: an
// input too large to keep as a file, a file the user may not read, and a
// standard input that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "store/replace.h"
#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

// libical frees a tree recursively; 300,000 nested events overflow the
// stack there. What it built goes before the data file is touched, so such
// a failure (or a refusal of the input) leaves the file as it was.
TEST(ImportFailure, LibicalFailingAfterTheParseNeverComesAfterTheRewrite) {
    constexpr int Depth = 300000;
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Deep//EN\r\nBEGIN:VEVENT\r\n"
                       "UID:top\r\nDTSTART;VALUE=DATE:20240402\r\nSUMMARY:Top\r\n";
    // 26 is the length of "BEGIN:VEVENT" and "END:VEVENT" together, each with its CR LF (14 + 12).
    // For 300,001 levels that makes about 7.8 MB, reserved at once instead of grown step by step.
    text.reserve(text.size() + (Depth + 1) * 26);
    for (int level = 0; level < Depth; ++level) text += "BEGIN:VEVENT\r\n";
    // Runs once more than the loop above: the outermost event was opened in the first part of the
    // text and has to be closed as well.
    for (int level = 0; level <= Depth; ++level) text += "END:VEVENT\r\n";
    text += "END:VCALENDAR\r\n";
    TempDir dir;
    const std::string present = "(12/24/24)                      12/24/24  Present\n";
    writeFile(dir.file("kivo.dat"), present);
    const RunResult run = runIcsBinary({"import", "-"}, "2024-03-15", {{"KIVODIR", dir.path()}}, "/", text);
    // Any status but 0 will do, whether the process was killed or the import refused the input.
    // The checks below matter more: no line may be reported as added, and the file must be as it
    // was.
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(dir.file("kivo.dat")), present);
}

// A file of the vdir the user may not read is named and left alone, and the
// others go on. Root reads every file, so there the test has nothing to show.
TEST(ImportVdir, AFileTheUserMayNotReadIsNamedAndLeftAlone) {
    if (kivo::test::runningAsRoot()) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::string vdir = dir.file("calendar");
    std::filesystem::create_directory(vdir);
    const std::string dentist = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:a\r\n"
                                "DTSTART;VALUE=DATE:20240402\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    writeFile(vdir + "/locked.ics", dentist);
    std::filesystem::permissions(vdir + "/locked.ics", std::filesystem::perms::none);
    writeFile(vdir + "/plain.ics", dentist);
    writeFile(dir.file("kivo.dat"), "");
    const RunResult run =
        runIcsBinary({"import", "--vdir", vdir}, "2024-03-15", {{"KIVODIR", dir.path()}}, dir.path());
    EXPECT_EQ(run.err, "kivo-ics: can't read " + vdir + "/locked.ics: Permission denied; left alone\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readFile(dir.file("kivo.dat")), "(04/02/24)                      04/02/24  Dentist\n");
    EXPECT_FALSE(std::filesystem::exists(vdir + "/plain.ics"));
    std::filesystem::permissions(vdir + "/locked.ics", std::filesystem::perms::owner_read);
    EXPECT_EQ(readFile(vdir + "/locked.ics"), dentist);
}

// A standard input that cannot be read (here a folder) is named, and nothing
// is imported from what came before the failure.
TEST(ImportInput, AStandardInputThatCannotBeReadIsNamed) {
    TempDir dir;
    writeFile(dir.file("kivo.dat"), "");
    kivo::test::Launch launch;
    launch.args = {"import", "-"};
    launch.date = "2024-03-15";
    launch.env = {{"KIVODIR", dir.path()}};
    launch.dir = dir.path();
    kivo::test::RunSetup setup = kivo::test::setupOf(launch);
    setup.program = KIVO_ICS_BINARY;
    const kivo::OpenFile folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    setup.in = folder.fd;
    kivo::test::Running running = kivo::test::startRun(setup);
    const kivo::test::Outcome run = kivo::test::finish(running);
    EXPECT_EQ(run.err, "kivo-ics: can't read standard input: Is a directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFile(dir.file("kivo.dat")), "");
}

}  // namespace
}  // namespace kivo::ics::test
