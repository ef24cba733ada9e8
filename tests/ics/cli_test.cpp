// The commands of kivo-ics: what each writes, where it finds the data file,
// and how it keeps a vdir.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

// A Friday. In-process runs take this date unless a test passes another, and runs of the
// executable give the same day as "2024-03-15", so output of the two kinds can be compared. The
// arguments go month, day, year.
const CalDate Today = day(3, 15, 2024);

// Both lines carry the next date that holds on Today in front: Monday 18 March for the weekly
// meeting, 1 April for the rent due on the first of the month. SameExportAfterKivoRewroteTheFile
// relies on these dates going stale later.
const std::string StaffLine = "(03/18/24)                  Mon */*/*     Staff meeting\n";
const std::string RentLine = "(04/01/24)                      */01/*    Pay rent\n";

// Every test gets its own folder, so data files, vdirs and output files of one test never meet
// those of another.
struct IcsRun : ::testing::Test {
    TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are constructed in the
    // order of their declaration.
    std::string dataFile = dir.file("kivo.dat");

    // Runs the command inside the test process, with the test's folder as the place to look for
    // the data file. The kivo argument stands for the KIVO variable, and nullopt means it is not
    // set, which differs from an empty value.
    Outcome ics(std::vector<std::string> args, const CalDate& today = Today,
                std::optional<std::string> kivo = std::nullopt) {
        // The last member is the time zone. Left empty, it gives timed events no zone, as the
        // "TIMES" step with an empty zone in VdirFilesFollowTimesAndTheZone shows.
        return runIcs(Invocation{std::move(args), std::move(kivo), dir.path(), today, {}, ""});
    }
    // Only names the folder. No test creates it beforehand, so the first export with --vdir has
    // to.
    std::string vdir() const { return dir.file("calendar"); }
    // The calendar files of the vdir.
    std::set<std::string> vdirFiles() const {
        // A set, so the names come out sorted, which the set_intersection in
        // VdirHoldsOneFilePerReminderWrittenOnlyWhenChanged requires.
        std::set<std::string> names;
        // Throws if the vdir does not exist yet, so an export must have run first. The extension
        // is what follows the last dot: a leftover such as ".x.ics.new-Ab12Cd" has the extension
        // ".new-Ab12Cd" and is not counted.
        for (const auto& entry : std::filesystem::directory_iterator(vdir()))
            if (entry.path().extension() == ".ics") names.insert(entry.path().filename());
        return names;
    }
    // Replaces a file as sync tools do: a new file renamed over it.
    static void replaceAsSyncToolsDo(const std::string& path, const std::string& content) {
        // Writing beside the target and renaming gives the path a new inode, which overwriting in
        // place would not. A check that looks at the file's identity therefore sees the change as
        // it would after a real sync.
        writeFile(path + ".tmp", content);
        // ASSERT_EQ returns from this helper alone, so the calling test goes on after a failure
        // here. It also needs the function to return void.
        ASSERT_EQ(rename((path + ".tmp").c_str(), path.c_str()), 0);
    }
};

TEST_F(IcsRun, ExportWritesOneCalendarToStandardOutput) {
    writeFile(dataFile, StaffLine + RentLine);
    const Outcome run = ics({"export"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with"
    // without searching the rest of the output.
    EXPECT_EQ(run.out.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//KIVO//kivo-ics//EN\r\n", 0), 0u);
    const auto events = eventsOf(run.out);
    ASSERT_EQ(events.size(), 2u);
    // Compared as a set because the order of the events is not part of what this test promises.
    std::set<std::string> summaries{valueOf(events[0], "SUMMARY"), valueOf(events[1], "SUMMARY")};
    EXPECT_EQ(summaries, (std::set<std::string>{"Staff meeting", "Pay rent"}));
}

TEST_F(IcsRun, AnEmptyDataFileIsAnEmptyCalendar) {
    // An empty file is valid input and gives a calendar with no events. A missing file is an
    // error, which DataFileProblemsAreReportedAndNothingIsWritten covers.
    writeFile(dataFile, "");
    const Outcome run = ics({"export"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//KIVO//kivo-ics//EN\r\nEND:VCALENDAR\r\n");
}

// AGENDA and ALSO are the listing's: the export takes the data file alone.
TEST_F(IcsRun, ExportLeavesTheListingsFilesOut) {
    writeFile(dataFile, StaffLine);
    // The KIVO value below names this file twice, by relative and by absolute path. If either were
    // followed, its two reminders would raise the count above one.
    writeFile(dir.file("phone.dat"), RentLine + "(03/20/24)                      03/20/24  Haircut\n");
    const Outcome run = ics({"export"}, Today, "AGENDA ALSO:phone.dat ALSO:" + dir.file("phone.dat"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto events = eventsOf(run.out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(valueOf(events[0], "SUMMARY"), "Staff meeting");
}

TEST_F(IcsRun, HelpVersionAndUsageErrors) {
    // The err texts are beginnings as well, because the usage text follows the message on standard
    // error.
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;  // its beginning
        std::string err;
    } rows[] = {
        {{"--version"}, 0, "kivo-ics 2.16\n", ""},
        {{"--help"}, 0, "usage: kivo-ics export [--alarms] [-o FILE | --vdir DIR]\n", ""},
        {{}, 1, "", "kivo-ics: no command given\n"},
        {{"frob"}, 1, "", "kivo-ics: unknown command frob\n"},
        {{"export", "--color"}, 1, "", "kivo-ics: unknown option --color\n"},
        {{"export", "-o"}, 1, "", "kivo-ics: -o needs a value\n"},
        {{"export", "--vdir="}, 1, "", "kivo-ics: --vdir needs a value\n"},
        {{"export", "-o", "a.ics", "--vdir", "d"}, 1, "", "kivo-ics: -o and --vdir cannot be given together\n"},
    };
    // A valid data file is present, so a failure in a row can come only from its arguments.
    writeFile(dataFile, StaffLine);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : ""));
        const Outcome run = ics(row.args);
        EXPECT_EQ(run.status, row.status);
        // Compares as many characters as the row gives. An empty expected text therefore matches
        // whatever was written, which is why the failing rows check below that standard output is
        // really empty.
        EXPECT_EQ(run.out.substr(0, row.out.size()), row.out);
        EXPECT_EQ(run.err.substr(0, row.err.size()), row.err);
        if (row.status != 0) {
            EXPECT_NE(run.err.find("usage: kivo-ics"), std::string::npos);
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST_F(IcsRun, DataFileProblemsAreReportedAndNothingIsWritten) {
    // The rows with a bad second line start with a good one, so the reported line number shows
    // that lines are counted and not just the first one blamed. The rows with a bad KIVO value
    // have valid content, so that the variable alone is at fault.
    struct Row {
        const char* content;  // nullptr: no data file
        const char* kivo;     // the KIVO variable, nullptr for none
        std::string err;
    } rows[] = {
        {nullptr, nullptr, "kivo-ics: can't open data file " + dir.file("kivo.dat") + ": No such file or directory\n"},
        {"12/25/* x\n12/25x y\n", nullptr, "kivo-ics: bad date specified (in file, line 2 near column 1)\n"},
        {"12/25/* x\n/X y\n", nullptr, "kivo-ics: line 2 of the data file is not one kivo accepts\n"},
        {"Fri 13 once\n", nullptr, "kivo-ics: day-of-week/day-of-month mismatch (in file, line 1)\n"},
        {"12/25/* x\n", "FILE:", "kivo-ics: invalid FILE in KIVO variable\n"},
        {"12/25/* x\n", "COLOR:1", "kivo-ics: field in KIVO variable not FILE, ATTRIB, CAL, or LOOK\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.err);
        // Clears what the previous row wrote. Removing a file that is not there is no error, so
        // the first row, which wants no data file, needs no special case.
        std::filesystem::remove(dataFile);
        if (row.content) writeFile(dataFile, row.content);
        const Outcome run = ics({"export", "-o", dir.file("out.ics")}, Today,
                                row.kivo ? std::optional<std::string>(row.kivo) : std::nullopt);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
        // The output file must not even be created: the data has to be read and accepted before
        // the target is touched.
        EXPECT_FALSE(kivo::test::fileExists(dir.file("out.ics")));
    }
}

TEST_F(IcsRun, FindsTheDataFileAsKivoDoes) {
    // The two data files hold different reminders, so the SUMMARY in the result tells which of
    // them was read.
    std::filesystem::create_directory(dir.file("elsewhere"));
    writeFile(dir.file("elsewhere/mine.dat"), RentLine);
    writeFile(dataFile, StaffLine);
    // FILE: names the file itself; KIVODIR is not combined with it.
    const Outcome named = ics({"export"}, Today, "LOOK:3 FILE:" + dir.file("elsewhere/mine.dat"));
    // These are ASSERTs because the next line indexes the first event, which would be out of range
    // if the export had failed or come out empty.
    ASSERT_EQ(named.status, 0) << named.err;
    ASSERT_EQ(eventsOf(named.out).size(), 1u);
    EXPECT_EQ(valueOf(eventsOf(named.out)[0], "SUMMARY"), "Pay rent");
    // LOOK: is the default lookahead that --alarms uses.
    const Outcome alarms = ics({"export", "--alarms"}, Today, "LOOK:3 FILE:" + dir.file("elsewhere/mine.dat"));
    // The rent reminder has no lookahead of its own, so the 3 of LOOK:3 applies and the alarm is
    // set three days before the event.
    EXPECT_EQ(valueOf(eventsOf(alarms.out)[0], "TRIGGER"), "-P3D");
}

TEST_F(IcsRun, OutputFileIsReplacedWholeAndKeepsItsLink) {
    writeFile(dataFile, StaffLine);
    writeFile(dir.file("target.ics"), "old content");
    // A mode that a newly created file would not normally get, so finding 0640 afterwards shows
    // that the mode was carried over to the new content.
    chmod(dir.file("target.ics").c_str(), 0640);
    // The link's target is relative and so is resolved from the link's folder, not from the
    // working directory of the test.
    symlink("target.ics", dir.file("link.ics").c_str());
    const Outcome run = ics({"export", "--output=" + dir.file("link.ics")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The same export to standard output serves as the expected content, so this holds whatever
    // the calendar's exact text is.
    EXPECT_EQ(readFile(dir.file("target.ics")), ics({"export"}).out);
    struct stat target;
    // lstat looks at the link itself, where stat would follow it. If the export had renamed its
    // new file over the link, a regular file would be found here.
    ASSERT_EQ(lstat(dir.file("link.ics").c_str(), &target), 0);
    EXPECT_TRUE(S_ISLNK(target.st_mode));
    ASSERT_EQ(stat(dir.file("target.ics").c_str(), &target), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

TEST_F(IcsRun, OutputFileHoldingTheSameCalendarIsLeftAsItIs) {
    writeFile(dataFile, StaffLine);
    const std::string target = dir.file("calendar.ics");
    ASSERT_EQ(ics({"export", "-o", target}).status, 0);
    struct stat first, again;
    ASSERT_EQ(stat(target.c_str(), &first), 0);
    ASSERT_EQ(ics({"export", "-o", target}).status, 0);
    ASSERT_EQ(stat(target.c_str(), &again), 0);
    // An unchanged inode shows that no new file was renamed over the target, and the unchanged
    // modification time that it was not rewritten in place either.
    EXPECT_EQ(again.st_ino, first.st_ino);
    EXPECT_EQ(again.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(again.st_mtim.tv_sec, first.st_mtim.tv_sec);
    // A calendar that differs only in its last byte, or by its length, is
    // replaced.
    std::string old = readFile(target);
    // The new last byte replaces the line feed that ends the calendar, so the length stays the
    // same and only a comparison up to the very end finds the difference.
    old.back() = '?';
    // The same length with another last byte, a longer file, and an empty one: a check that
    // compared only lengths, or only the shorter of the two texts, would miss one of them.
    for (const std::string& content : {old, old + "more", std::string()}) {
        writeFile(target, content);
        ASSERT_EQ(ics({"export", "-o", target}).status, 0);
        EXPECT_EQ(readFile(target), ics({"export"}).out);
    }
    writeFile(dataFile, StaffLine + RentLine);
    ASSERT_EQ(ics({"export", "-o", target}).status, 0);
    EXPECT_EQ(readFile(target), ics({"export"}).out);
    EXPECT_EQ(eventsOf(readFile(target)).size(), 2u);
}

TEST_F(IcsRun, OutputFileKeptWholeWhenTheDiskIsFull) {
    std::string lines;
    // The number makes every reminder distinct, and there are enough of them to take the calendar
    // well past the limit set below.
    for (int i = 0; i < 4000; ++i) lines += "EVERY Mon meeting number " + std::to_string(i) + "\n";
    writeFile(dataFile, lines);
    const std::string target = dir.file("calendar.ics");
    writeFile(target, "the old calendar");
    // Runs the executable as a process of its own, since a file size limit holds for a whole
    // process and would hit the test program too.
    kivo::test::Launch launch;
    launch.args = {"export", "-o", target};
    launch.date = "2024-03-15";
    launch.env = {{"KIVODIR", dir.path()}};
    launch.dir = dir.path();
    kivo::test::RunSetup setup = kivo::test::setupOf(launch);
    // setupOf prepares the run from the launch, and the program is then set to kivo-ics. It must
    // be set after setupOf and before startRun.
    setup.program = KIVO_ICS_BINARY;
    // The limit takes the place of a full disk: the write fails partway with EFBIG, whose text is
    // "File too large". The target itself must not have been opened for writing by then, or its
    // old content would be lost.
    setup.fileSizeLimit = 256 * 1024;  // the calendar is about a megabyte
    kivo::test::Running running = kivo::test::startRun(setup);
    const RunResult run = kivo::test::finish(running);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kivo-ics: can't write " + target + ": File too large\n");
    EXPECT_EQ(readFile(target), "the old calendar");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

TEST_F(IcsRun, OutputFileThatCannotBeWrittenIsReported) {
    writeFile(dataFile, StaffLine);
    const Outcome run = ics({"export", "-o", dir.file("no/such/folder.ics")});
    EXPECT_EQ(run.status, 1);
    // Only the beginning is compared, because the reason the system gives follows the colon.
    EXPECT_EQ(run.err.rfind("kivo-ics: can't write " + dir.file("no/such/folder.ics") + ": ", 0), 0u) << run.err;
}

TEST_F(IcsRun, SameExportAfterKivoRewroteTheFile) {
    // The birthday line has no date in front yet, so the rewrite below changes a line that lacked
    // one as well as the two that have one.
    writeFile(dataFile, StaffLine + RentLine + "/7 /Y1950 3/20/* Mother's birthday\n");
    const std::string before = ics({"export"}).out;
    // kivo itself rewrites the file months later: new dates in front.
    kivo::Invocation rewrite;
    rewrite.args = {"/U"};
    rewrite.month = 8;
    rewrite.day = 1;
    rewrite.year = 2024;
    const RunResult rewritten = kivo::test::runInProcess(dir.path(), rewrite);
    ASSERT_EQ(rewritten.status, 0) << rewritten.err;
    // 5 August is the first Monday after 1 August 2024. Finding it proves that the file was
    // rewritten; without this check, the comparison below could pass on a file that never changed.
    ASSERT_NE(readFile(dataFile).find("(08/05/24)"), std::string::npos) << readFile(dataFile);
    // Both the dates in the file and the day of the export differ now, yet the output must match
    // byte for byte. So neither may leave a trace in it, not in a UID, a start date or a time
    // stamp.
    EXPECT_EQ(ics({"export"}, day(8, 1, 2024)).out, before);
}

TEST_F(IcsRun, VdirHoldsOneFilePerReminderWrittenOnlyWhenChanged) {
    writeFile(dataFile, StaffLine + RentLine);
    const Outcome first = ics({"export", "--vdir", vdir()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");
    const std::set<std::string> names = vdirFiles();
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string content = readFile(vdir() + "/" + name);
        const auto events = eventsOf(content);
        ASSERT_EQ(events.size(), 1u);
        // The file name is the UID with ".ics" added, which lets a file be matched with its event
        // by name alone.
        EXPECT_EQ(valueOf(events[0], "UID") + ".ics", name);
        // Being found at offset 30, the length of the two lines before it (17 + 13), means that
        // PRODID comes directly after VERSION.
        EXPECT_EQ(content.find("PRODID:-//KIVO//kivo-ics//EN\r\n"), std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n").size());
    }
    // A second run on a later day changes nothing: the same files stay.
    std::map<std::string, ino_t> inodes;
    // Replacing a file by rename would give its name another inode, so the numbers taken here
    // reveal a rewrite even if the content is equal.
    for (const std::string& name : names) {
        struct stat file;
        stat((vdir() + "/" + name).c_str(), &file);
        inodes[name] = file.st_ino;
    }
    // On 2 May the dates in front of both reminders have passed, so files that depended on the day
    // of the export would differ now.
    ASSERT_EQ(ics({"export", "--vdir", vdir()}, day(5, 2, 2024)).status, 0);
    for (const std::string& name : names) {
        struct stat file;
        stat((vdir() + "/" + name).c_str(), &file);
        EXPECT_EQ(file.st_ino, inodes[name]) << name << " was written again";
    }
    // A reminder whose text changed is a new file; the old one goes.
    writeFile(dataFile, StaffLine + "(04/01/24)                      */01/*    Pay the rent\n");
    ASSERT_EQ(ics({"export", "--vdir", vdir()}).status, 0);
    const std::set<std::string> after = vdirFiles();
    ASSERT_EQ(after.size(), 2u);
    std::vector<std::string> kept;
    // Works on sorted ranges, which both sets are. One common name, the staff meeting's, with two
    // files in total means that the old rent file went and one with a new name came.
    std::set_intersection(names.begin(), names.end(), after.begin(), after.end(), std::back_inserter(kept));
    EXPECT_EQ(kept.size(), 1u);
}

TEST_F(IcsRun, VdirLeavesOtherProgramsFilesAlone) {
    writeFile(dataFile, StaffLine + RentLine);
    ASSERT_EQ(ics({"export", "--vdir", vdir()}).status, 0);
    std::string staffFile, rentFile;
    // File names are derived from UIDs, so the two files are told apart by their SUMMARY. The
    // conditional yields a reference to one of the two strings, which is then assigned.
    for (const std::string& name : vdirFiles()) {
        const std::string path = vdir() + "/" + name;
        (readFile(path).find("SUMMARY:Staff meeting") != std::string::npos ? staffFile : rentFile) = path;
    }
    // A file synced down from a server, and metadata of the sync tool.
    const std::string foreign = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nEND:VCALENDAR\r\n";
    writeFile(vdir() + "/phone-event.ics", foreign);
    writeFile(vdir() + "/displayname", "Reminders");
    // One of ours changed on the server, and one of ours the sync brought back
    // in another program's form after its reminder is gone.
    const std::string changed = readFile(staffFile);
    std::string edited = changed;
    // 28 is the length of the PRODID text being replaced, so the rest of the file stays as the
    // export wrote it.
    edited.replace(edited.find("PRODID:-//KIVO//kivo-ics//EN"), 28, "PRODID:-//Phone//EN");
    replaceAsSyncToolsDo(staffFile, edited);
    writeFile(vdir() + "/kivo-0000000000000000.ics", foreign);
    writeFile(vdir() + "/kivo-Notes.ics", foreign);
    writeFile(dataFile, StaffLine);  // the rent reminder is deleted
    const Outcome run = ics({"export", "--vdir", vdir()});
    // A file left alone for this reason is worth a message but is not a failure: the status stays
    // 0.
    EXPECT_EQ(run.status, 0);
    // Files named like kivo's that the record does not know are another
    // program's, left alone without a word.
    EXPECT_EQ(run.err, "kivo-ics: " + staffFile + " (Mon */*/*     Staff meeting): changed by another program; left "
                       "as it is\n");
    // The staff reminder still exists in the data file, and even so the other program's edit is
    // not overwritten.
    EXPECT_EQ(readFile(staffFile), edited);
    EXPECT_EQ(readFile(vdir() + "/phone-event.ics"), foreign);
    EXPECT_EQ(readFile(vdir() + "/kivo-0000000000000000.ics"), foreign);
    EXPECT_EQ(readFile(vdir() + "/kivo-Notes.ics"), foreign);
    EXPECT_EQ(readFile(vdir() + "/displayname"), "Reminders");
    EXPECT_FALSE(kivo::test::fileExists(rentFile));  // ours: removed with its reminder
}

// A vdir file follows the times of its event: TIMES turned on or off and
// another zone rewrite it, also while the record vouches for the files.
TEST_F(IcsRun, VdirFilesFollowTimesAndTheZone) {
    writeFile(dataFile, "3/30/2024 9:30-10:15 Dentist\n");
    // Exports to the same vdir and returns the text of its one file. It uses EXPECT, since ASSERT
    // cannot be used in a function that returns a value. The count of one shows that a change of
    // times or zone replaces the file and does not add a second.
    const auto run = [&](std::optional<std::string> kivo, const std::string& zone) {
        const Outcome outcome =
            runIcs(Invocation{{"export", "--vdir", vdir()}, std::move(kivo), dir.path(), Today, {}, zone});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(vdirFiles().size(), 1u);
        return readFile(vdir() + "/" + *vdirFiles().begin());
    };
    // The steps run in this order on one vdir, so each starts from the files and the record of the
    // step before. A repeated step checks that a run with nothing to change leaves the right text
    // too. Moving from Berlin to New York keeps 09:30 and changes only the zone's name.
    const struct {
        std::optional<std::string> kivo;
        const char* zone;
        const char* start;
    } steps[] = {
        {std::nullopt, "Europe/Berlin", "DTSTART;VALUE=DATE:20240330"},
        {std::nullopt, "Europe/Berlin", "DTSTART;VALUE=DATE:20240330"},
        {"TIMES", "Europe/Berlin", "DTSTART;TZID=Europe/Berlin:20240330T093000"},
        {"TIMES", "Europe/Berlin", "DTSTART;TZID=Europe/Berlin:20240330T093000"},
        {"TIMES", "America/New_York", "DTSTART;TZID=America/New_York:20240330T093000"},
        {"TIMES", "", "DTSTART:20240330T093000"},
        {std::nullopt, "", "DTSTART;VALUE=DATE:20240330"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.kivo ? "TIMES " : "") + step.zone);
        EXPECT_NE(run(step.kivo, step.zone).find(step.start), std::string::npos);
    }
}

TEST_F(IcsRun, VdirExportsAtOnceWaitForEachOther) {
    std::string lines;
    // Distinct texts, so that 300 reminders must end up as 300 files.
    for (int i = 0; i < 300; ++i) lines += "EVERY Mon meeting number " + std::to_string(i) + "\n";
    writeFile(dataFile, lines);
    // Prepared whole before any starts, then started together.
    std::vector<kivo::test::RunSetup> setups;
    for (int i = 0; i < 6; ++i) {
        kivo::test::Launch launch;
        launch.args = {"export", "--vdir", vdir()};
        launch.date = "2024-03-15";
        launch.env = {{"KIVODIR", dir.path()}};
        launch.dir = dir.path();
        setups.push_back(kivo::test::setupOf(launch));
        setups.back().program = KIVO_ICS_BINARY;
    }
    std::vector<kivo::test::Running> runs;
    // All six are started before the first is waited for; calling finish inside this loop would
    // run them one after another and test nothing.
    for (const kivo::test::RunSetup& setup : setups) runs.push_back(kivo::test::startRun(setup));
    for (kivo::test::Running& running : runs) {
        const RunResult run = kivo::test::finish(running);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
    // Exactly one file per reminder, whichever export wrote it.
    EXPECT_EQ(vdirFiles().size(), 300u);
    for (const auto& entry : std::filesystem::directory_iterator(vdir()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
    // One more export finds nothing to complain of, so the record the six left agrees with the
    // files: a mismatch would be reported as a change by another program.
    EXPECT_EQ(ics({"export", "--vdir", vdir()}).err, "");
}

TEST_F(IcsRun, VdirTemporaryFilesOfAStoppedExportAreRemoved) {
    writeFile(dataFile, StaffLine);
    ASSERT_EQ(ics({"export", "--vdir", vdir()}).status, 0);
    // Takes off the four characters of ".ics", which leaves the UID.
    const std::string uid = vdirFiles().begin()->substr(0, vdirFiles().begin()->size() - 4);
    // The form of a leftover temporary: a dot, the UID, ".ics.new-" and six characters. The names
    // below each miss one part of it: a UID of kivo's, the full six characters, the leading dot,
    // and again a real UID behind the "kivo-" prefix.
    const std::string left = vdir() + "/." + uid + ".ics.new-Ab12Cd";
    // Files of others that look alike stay, a temporary of another program's
    // "kivo-Notes.ics" too.
    const std::vector<std::string> others{vdir() + "/.notes.ics.new-Ab12Cd", vdir() + "/." + uid + ".ics.new-Ab12",
                                          vdir() + "/" + uid + ".ics.new-Ab12Cd", vdir() + "/.kivo-Notes.ics.new-Ab12Cd"};
    writeFile(left, "half a calendar");
    for (const std::string& other : others) writeFile(other, "theirs");
    // The reminder has not changed, so no calendar file needs writing; the leftover has to go all
    // the same.
    EXPECT_EQ(ics({"export", "--vdir", vdir()}).err, "");
    EXPECT_FALSE(kivo::test::fileExists(left));
    for (const std::string& other : others) EXPECT_EQ(readFile(other), "theirs") << other;
}

TEST_F(IcsRun, ExecutableFindsTheDataFileThroughKivodir) {
    writeFile(dataFile, StaffLine + RentLine);
    const std::string expected = ics({"export"}).out;
    // Started in "/", so that the data file can be found only through KIVODIR.
    const RunResult run = runIcsBinary({"export"}, "2024-03-15", {{"KIVODIR", dir.path()}}, "/");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
    // Without KIVODIR: kivo.dat in the working directory.
    const RunResult here = runIcsBinary({"export"}, "2024-03-15", {}, dir.path());
    EXPECT_EQ(here.out, expected);
    const RunResult missing = runIcsBinary({"export"}, "2024-03-15", {{"KIVODIR", dir.file("none")}}, "/");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "kivo-ics: KIVODIR is not a folder: " + dir.file("none") + "\n");
    EXPECT_EQ(missing.out, "");
}

// `kivo-ics export | head`: a reader that has gone ends the program by
// SIGPIPE, as any writer whose reader left, with nothing said.
TEST_F(IcsRun, ExportToAReaderThatLeftEndsQuietlyBySigpipe) {
    writeFile(dataFile, StaffLine + RentLine);
    int gone[2];
    // Close-on-exec keeps stray copies of the pipe's ends out of the started program. An inherited
    // read end would count as a reader, and the write would then not fail.
    ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
    // Closed before the program starts, so its first write already finds no reader and the outcome
    // does not depend on timing.
    close(gone[0]);
    kivo::test::Launch launch;
    launch.args = {"export"};
    launch.date = "2024-03-15";
    launch.dir = dir.path();
    kivo::test::RunSetup setup = kivo::test::setupOf(launch);
    setup.program = KIVO_ICS_BINARY;
    setup.out = gone[1];
    kivo::test::Running running = kivo::test::startRun(setup);
    // The test's own copy of the write end, which has to stay open until startRun has handed it to
    // the program.
    close(gone[1]);
    const kivo::test::Outcome run = kivo::test::finish(running);
    EXPECT_EQ(run.signal, SIGPIPE) << kivo::test::describe(run);
    EXPECT_EQ(run.err, "");
}

// With TIMES the entry names the user's zone from TZ as the tz database
// names it; a zone libical does not know gives floating times, and UTC gives
// times in UTC. Without TIMES the export is as before, whatever the zone.
TEST_F(IcsRun, ExecutableNamesTheUsersZoneForTimedEvents) {
    writeFile(dataFile, "3/30/2024 9:30-10:15 Dentist\n");
    // The export without TIMES, which the runs below must reproduce exactly under each TZ value.
    const std::string allDay = ics({"export"}).out;
    // A leading colon and the path of the zoneinfo folder are both stripped down to the zone's
    // name. The CET rule string describes offsets but names no zone, so its time has neither a
    // TZID nor the Z of UTC.
    struct Row {
        const char* tz;
        const char* start;  // the DTSTART line
    } rows[] = {
        {"Europe/Berlin", "DTSTART;TZID=Europe/Berlin:20240330T093000\r\n"},
        {":America/New_York", "DTSTART;TZID=America/New_York:20240330T093000\r\n"},
        {"/usr/share/zoneinfo/Europe/Berlin", "DTSTART;TZID=Europe/Berlin:20240330T093000\r\n"},
        {"UTC", "DTSTART:20240330T093000Z\r\n"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "DTSTART:20240330T093000\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tz);
        const RunResult timed =
            runIcsBinary({"export"}, "2024-03-15", {{"KIVODIR", dir.path()}, {"KIVO", "TIMES"}, {"TZ", row.tz}}, "/");
        EXPECT_EQ(timed.status, 0) << timed.err;
        EXPECT_NE(timed.out.find(row.start), std::string::npos) << timed.out;
        // A TZID must refer to a VTIMEZONE in the same calendar, so the definition is expected
        // exactly when the start line has a TZID.
        const bool zoned = std::string(row.start).find("TZID") != std::string::npos;
        EXPECT_EQ(timed.out.find("BEGIN:VTIMEZONE") != std::string::npos, zoned);
        const RunResult plain = runIcsBinary({"export"}, "2024-03-15", {{"KIVODIR", dir.path()}, {"TZ", row.tz}}, "/");
        EXPECT_EQ(plain.out, allDay);
    }
}

}  // namespace
}  // namespace kivo::ics::test
