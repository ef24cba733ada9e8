// Runs of the real executable, each in a fresh directory on a fixed date.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/datafiles.h"
#include "support/harness.h"

namespace kivo::test {
namespace {

// Drives the program from the outside and checks what a user meets: exit status, the listing on
// standard output, messages on standard error and the exact bytes of the data file. The fixture
// gives each test its own directory and a short way to run a command line on a chosen day; tests
// that need environment variables or limits fill a Command themselves. Within one test the runs
// share the data file, so later steps often build on what earlier ones wrote. The two lines here
// are spelled out by hand, which pins the column layout: the date field is padded to ten
// characters, so texts start in the same column.
const std::string StaffLine = "(11/28/88)                  Mon */*/*     Staff meeting\n";
const std::string ChristmasLine = "(12/25/88)                      12/25/88  Christmas party\n";

struct CliRun : ::testing::Test {
    // Has to stay above dataFile, whose initialiser asks it for the path; members are set up in
    // the order they are declared.
    TempDir dir;
    std::string dataFile = dir.file("kivo.dat");

    // Splits the line into words and runs it in the fixture's directory, by default on Sunday 27
    // November 1988. It builds its Command locally and changes no member, which lets
    // ConcurrentRunsKeepEveryReminder call it from several threads.
    RunResult kivo(const std::string& commandLine, const std::string& date = "1988-11-27",
                   const std::string& input = "") {
        Command command;
        command.args = words(commandLine);
        command.date = date;
        command.input = input;
        command.dir = dir.path();
        return runKivoBinary(command);
    }
};

// The typed "12/25" is stored with its year filled in, once as the state in front and once as the
// date. Christmas is 28 days away and so missing from the listing, although it was just added.
TEST_F(CliRun, AddsReminderBesideWeeklyOne) {
    writeFile(dataFile, StaffLine);
    RunResult r = kivo("12/25 Christmas party");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Banner);
    EXPECT_EQ(r.out, "Mon 11/28/88 Staff meeting\n");
    EXPECT_EQ(readFile(dataFile), StaffLine + ChristmasLine);
}

// A reminder typed again as the file holds it (the state in front aside,
// the text compared exactly) adds nothing and says so; the run goes on as a
// listing and ends with 0.
TEST_F(CliRun, AddOfAReminderAlreadyHeldAddsNothing) {
    const std::string forgottenStaff = "(11/28/88) /~11/28/88       Mon */*/*     Staff meeting\n";
    const std::string listed = "Mon 11/28/88 Staff meeting\n";
    struct Row {
        const char* commandLine;
        std::string file;
        std::string err;
        std::string after;  // the data file afterwards
    };
    // In the second row the "/~" mark counts as part of the state, so the forgotten reminder still
    // matches the typed one. The rows that do add expect the new line in front of ChristmasLine,
    // because a typed reminder goes first among those of its day. The banner comes with an
    // addition and is absent when nothing is added.
    const Row rows[] = {
        {"12/25 Christmas party", StaffLine + ChristmasLine,
         "kivo: already in kivo.dat, nothing added: Sun 12/25/88 Christmas party\n", StaffLine + ChristmasLine},
        {"EVERY Mon Staff meeting", forgottenStaff,
         "kivo: already in kivo.dat, nothing added: Mon 11/28/88 Staff meeting\n", forgottenStaff},
        // Anything the user gives differently is a reminder of its own.
        {"12/25 christmas party", StaffLine + ChristmasLine, Banner,
         StaffLine + "(12/25/88)                      12/25/88  christmas party\n" + ChristmasLine},
        {"/14 12/25 Christmas party", StaffLine + ChristmasLine, Banner,
         StaffLine + "(12/25/88)            /14       12/25/88  Christmas party\n" + ChristmasLine},
        {"12/25/* Christmas party", StaffLine + ChristmasLine, Banner,
         StaffLine + "(12/25/88)                      12/25/*   Christmas party\n" + ChristmasLine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine);
        // Written again for each row, since a row that adds a reminder would leave it for the
        // next.
        writeFile(dataFile, row.file);
        RunResult r = kivo(row.commandLine);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(readFile(dataFile), row.after);
    }
}

TEST_F(CliRun, ListsDueAndDropsExpired) {
    writeFile(dataFile,
              "(03/15/88)                      */15/*    Pay rent\r\n"
              "(03/01/88)                      03/01/88  Call Ann\r\n");
    RunResult r = kivo("3/20 Dentist", "1988-03-14");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Banner);
    // The listing pads a one-digit month with a blank where the file writes a zero: " 3/15/88"
    // against "03/15/88".
    EXPECT_EQ(r.out, "Tue  3/15/88 Pay rent\nSun  3/20/88 Dentist\n");
    EXPECT_EQ(readFile(dataFile),
              "(03/15/88)                      */15/*    Pay rent\n"
              "(03/20/88)                      03/20/88  Dentist\n");
}

TEST_F(CliRun, ListingAloneLeavesFileUntouched) {
    writeFile(dataFile, StaffLine + ChristmasLine);
    // With nothing to add and nothing expired there is no reason to write, so neither the file nor
    // the banner is touched.
    RunResult r = kivo(" \t ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Mon 11/28/88 Staff meeting\n");
    EXPECT_EQ(readFile(dataFile), StaffLine + ChristmasLine);
}

TEST_F(CliRun, EndsWithStatusAndMessage) {
    writeFile(dataFile, StaffLine);
    struct Row {
        const char* commandLine;
        int status;
        std::string err;
    };
    // No row may print a listing, though the staff meeting is due, and none may change the file,
    // which is why it is written just once before the loop. A date at the very start of the
    // command line is reported at column 2, not 1. A date typed with its year is not moved on to
    // the next year when it has passed.
    const Row rows[] = {
        {"/V", 0, Banner},
        {"/X", 1, Banner + "kivo: unknown switch /X (in command line)\n" + UsageText},
        {"12/25x party", 1, Banner + "kivo: bad date specified (in command line near column 2)\n"},
        {"/Y0 3/15 x", 1, Banner + "kivo: invalid /Y year (in command line near column 2)\n"},
        {"11/20/88 too late", 1, Banner + "kivo: date has already passed (in command line)\n"},
        {"/D nothing", 1, Banner + "kivo: reminder not found\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine);
        RunResult r = kivo(row.commandLine);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dataFile), StaffLine);
    }
}

TEST_F(CliRun, ErrorInDataFileNamesItsLine) {
    const std::string content = StaffLine + "\n(12/25/88 broken\n";
    writeFile(dataFile, content);
    RunResult r = kivo("12/25 Christmas party");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Banner + "kivo: invalid data (in file, line 3 near column 1)\n");
    EXPECT_EQ(readFile(dataFile), content);
}

TEST_F(CliRun, CreationPromptTakesYesOrNo) {
    struct Row {
        const char* input;
        int status;
        const char* echoed;
        bool created;
    };
    // Keys other than y and n are passed over: "q7Y" is answered at its third character and "xn"
    // at its second. Either case is taken, and the echo is the capital letter.
    const Row rows[] = {
        {"y", 0, "Y", true},
        {"q7Y", 0, "Y", true},
        {"xn", 1, "N", false},
        {"", 1, "N", false},  // the end of input answers N
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        // A row that answered yes leaves an empty file behind, and with it the next run would not
        // ask.
        std::remove(dataFile.c_str());
        RunResult r = kivo("", "1988-11-27", row.input);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, Banner + "kivo: kivo.dat not found--create it (Y/N)? " + row.echoed + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fileExists(dataFile), row.created);
        if (row.created) {
            EXPECT_EQ(readFile(dataFile), "");
        }
    }
}

TEST_F(CliRun, DataFileFollowsKivoDirAndFileField) {
    TempDir other;
    writeFile(other.file("kivo.dat"), StaffLine);
    writeFile(other.file("mine.dat"), ChristmasLine);
    Command command;
    command.dir = dir.path();
    command.env = {{"KIVODIR", other.path()}};
    EXPECT_EQ(runKivoBinary(command).out, "Mon 11/28/88 Staff meeting\n");
    // KIVODIR stays set, so this run also shows that a full path in FILE wins over it. Without
    // LOOK:30 the Christmas line would not be listed, and the output could not tell which file was
    // read.
    command.env["KIVO"] = "LOOK:30 FILE:" + other.file("mine.dat");
    EXPECT_EQ(runKivoBinary(command).out, "Sun 12/25/88 Christmas party\n");
}

TEST_F(CliRun, TimesOrderTheListingButNotTheFile) {
    // The order of the file differs from the order of the times. "19:30" also sorts before "7:00"
    // as text, so the listing below comes out right only if the hours are compared as numbers.
    const std::string monday = oneTimeLine("11/28/88", "19:30 Choir") + StaffLine + oneTimeLine("11/28/88", "7:00 Drive");
    writeFile(dataFile, monday);
    Command command;
    command.dir = dir.path();
    command.env = {{"KIVO", "LOOK:3 TIMES"}};
    command.args = words("11/28 9:30-10:15 Dentist");
    RunResult added = runKivoBinary(command);
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.err, Banner);
    // Reminders without a time come first in their day, then the timed ones by the time they
    // start.
    EXPECT_EQ(added.out,
              "Mon 11/28/88 Staff meeting\nMon 11/28/88 7:00 Drive\nMon 11/28/88 9:30-10:15 Dentist\n"
              "Mon 11/28/88 19:30 Choir\n");
    // The file holds the texts as typed, in the order it keeps without TIMES.
    const std::string withDentist = oneTimeLine("11/28/88", "9:30-10:15 Dentist") + monday;
    EXPECT_EQ(readFile(dataFile), withDentist);

    // Without TIMES the same file is listed as it stands, with the added line first, which shows
    // that the sorting did not reach the file.
    RunResult plain = kivo("");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out,
              "Mon 11/28/88 9:30-10:15 Dentist\nMon 11/28/88 19:30 Choir\nMon 11/28/88 Staff meeting\n"
              "Mon 11/28/88 7:00 Drive\n");
    EXPECT_EQ(readFile(dataFile), withDentist);
}

// A look at another day lists what a plain run on that day lists, from the
// same file, and leaves the file as it was; with /L the calendar of its month.
TEST_F(CliRun, AnotherDayListsAsThatDaysRun) {
    // The reminders react differently as the day moves: one has already passed, one comes each
    // month, one each year, and one runs on each day of December 1988 and then ends.
    const std::string content = StaffLine + ChristmasLine + fileLine("12/01/88", "", "*/1/*", "Pay rent") +
                                fileLine("11/30/88", "Wed", "*/*/*", "Choir", "11/30/88") +
                                fileLine("01/19/89", "", "01/19/*", "Tax", "", 30) +
                                oneTimeLine("11/20/88", "Passed") + fileLine("12/24/88", "", "12/*/88", "Advent");
    struct Row {
        const char* day;   // as typed on 27 November 1988
        const char* date;  // the day it names
    };
    // A day typed without its full date means the next one: "19" is past for November and gives 19
    // December, "1/19" falls in 1989. A month and year alone stand for the first of the month. The
    // past day 11/20/88 is allowed here, while adding a reminder on it is refused.
    const Row rows[] = {
        {"11/27", "1988-11-27"},  {"TODAY", "1988-11-27"}, {"TOMORROW", "1988-11-28"}, {"19", "1988-12-19"},    {"Wed", "1988-11-30"},
        {"11/20/88", "1988-11-20"}, {"12/88", "1988-12-01"}, {"1/19", "1989-01-19"}, {"12/24/2030", "2030-12-24"},
    };
    TempDir other;
    const std::string plainFile = other.file("kivo.dat");
    // Three prefixes with nine days make 27 comparisons. The prefix goes to both runs, so a wider
    // range or a calendar must agree as well.
    for (const char* extra : {"", "/14 ", "/L "}) {
        for (const Row& row : rows) {
            const std::string typed = extra + std::string(row.day);
            SCOPED_TRACE(typed);
            writeFile(dataFile, content);
            const RunResult looked = kivo(typed);
            // The run on the other day gets a directory of its own and a fresh copy each time. It
            // is a normal run and may drop what has passed by then, which for a day in 2030 is far
            // more than on 27 November.
            writeFile(plainFile, content);
            Command plain;
            plain.args = words(extra);
            plain.date = row.date;
            plain.dir = other.path();
            const RunResult onTheDay = runKivoBinary(plain);
            EXPECT_EQ(looked.status, 0);
            EXPECT_EQ(looked.err, "");
            EXPECT_EQ(looked.out, onTheDay.out);
            // Two empty listings would be equal too, so this makes sure that there was something
            // to compare.
            EXPECT_NE(looked.out, "");
            EXPECT_EQ(readFile(dataFile), content);
        }
    }
}

// A further data file named by ALSO is listed with the file's name and
// never written; what cannot be read there is said, and the run goes on.
TEST_F(CliRun, AlsoFilesAreListedMarkedAndNeverWritten) {
    TempDir home;
    const std::string phone = home.file("phone.dat");
    const std::string phoneContent = "# made by a sync\n" + oneTimeLine("11/29/88", "9:00 Haircut") +
                                     fileLine("11/28/88", "Mon", "*/*/*", "Swim", "11/21/88") +
                                     oneTimeLine("11/20/88", "Passed long ago") + "12/25x broken\n" +
                                     "/L /14\n" + "/D Haircut\n" + fileLine("11/30/88", "", "11/30/*", "Staff party");
    writeFile(phone, phoneContent);
    writeFile(dataFile, StaffLine);
    const std::string warnings = "kivo: ALSO file " + phone +
                                 ": bad date specified (in file, line 5 near column 1), line skipped\n"
                                 "kivo: ALSO file " + phone + ": switches ignored (in file, line 6)\n"
                                 "kivo: ALSO file " + phone + ": delete or forget request ignored (in file, line 7)\n";
    Command command;
    command.dir = dir.path();
    // The bare name after ALSO is looked up in the KIVODIR directory, not in the one the program
    // runs in. The data file is named by its full path and lies elsewhere.
    command.env = {{"KIVODIR", home.path()}, {"KIVO", "ALSO:phone.dat FILE:" + dataFile}};
    auto run = [&](const std::string& typed) {
        command.args = words(typed);
        return runKivoBinary(command);
    };

    const RunResult listed = run("");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, warnings);
    EXPECT_EQ(listed.out,
              "Mon 11/28/88 Staff meeting\nMon 11/28/88 Swim [phone]\nTue 11/29/88 9:00 Haircut [phone]\n"
              "Wed 11/30/88 Staff party [phone]\n");
    // A rewrite of the data file leaves the other file as it was.
    EXPECT_EQ(run("12/25 Christmas party").status, 0);
    EXPECT_EQ(readFile(dataFile), StaffLine + ChristmasLine);
    EXPECT_EQ(readFile(phone), phoneContent);

    struct Row {
        const char* typed;
        int status;
        std::string err;  // after the warnings
        std::string data;
    };
    // The rows build on each other. The first two fail and leave both reminders; "/D party" then
    // removes Christmas and leaves the staff line, and "/D staff" empties the file. Both words
    // also occur in "Staff party" in the other file, which has to stay. Matching ignores case, as
    // "haircut" finds "Haircut".
    const Row rows[] = {
        {"/D haircut", 1, Banner + "kivo: reminder is in a read-only file (" + phone + ", line 2)\n",
         StaffLine + ChristmasLine},
        {"/F 11/28 swim", 1, Banner + "kivo: reminder is in a read-only file (" + phone + ", line 3)\n",
         StaffLine + ChristmasLine},
        // The data file's own lines win the match.
        {"/D party", 0, Banner, StaffLine},
        {"/D staff", 0, Banner, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        const RunResult r = run(row.typed);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, warnings + row.err);
        EXPECT_EQ(readFile(dataFile), row.data);
        EXPECT_EQ(readFile(phone), phoneContent);
    }

    // Three entries that cannot be used, each with its own reason, reported in the order they are
    // given. The run still ends with 0, and the listing is empty because the last row above
    // emptied the data file.
    command.env["KIVO"] = "ALSO:nothing.dat ALSO:" + dataFile + " ALSO:" + dir.path() + " FILE:" + dataFile;
    const RunResult missing = run("");
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.err, "kivo: ALSO file " + home.file("nothing.dat") + " skipped: No such file or directory\n"
                           "kivo: ALSO file " + dataFile + " skipped: it is the data file\n"
                           "kivo: ALSO file " + dir.path() + " skipped: not a regular file\n");
    EXPECT_EQ(missing.out, "");
}

TEST_F(CliRun, LongReminderSurvivesManyRuns) {
    const std::string text(300, 'x');
    writeFile(dataFile, "");
    ASSERT_EQ(kivo("EVERY Mon " + text).status, 0);
    // The first rewrite is the reference: ten more must reproduce it byte for byte, so padding
    // that grows or a text cut at some length would show.
    const std::string written = readFile(dataFile);
    EXPECT_EQ(written, "(11/28/88)                  Mon */*/*     " + text + "\n");
    for (int i = 0; i < 10; ++i) {
        RunResult r = kivo("/U");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Mon 11/28/88 " + text + "\n");
    }
    EXPECT_EQ(readFile(dataFile), written);
}

TEST_F(CliRun, SameDayRemindersKeepTheirOrderOverRewrites) {
    // Three reminders share the Monday and mix weekly with one-time ones. Neither the kind nor the
    // text gives this order, so it holds only if the program keeps lines of equal date as it read
    // them.
    const std::string monday = StaffLine + oneTimeLine("11/28/88", "Gym") + fileLine("11/28/88", "Mon", "*/*/*", "Call Ann");
    const std::string first = oneTimeLine("12/01/88", "Rent") + oneTimeLine("12/01/88", "Water bill");
    const std::string christmas = ChristmasLine + oneTimeLine("12/25/88", "Buy tree") + oneTimeLine("12/25/88", "Cards");
    const std::string listed = "Mon 11/28/88 Staff meeting\nMon 11/28/88 Gym\nMon 11/28/88 Call Ann\n"
                               "Thu 12/01/88 Rent\nThu 12/01/88 Water bill\n";
    writeFile(dataFile, monday + first + christmas);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("rewrite " + std::to_string(i + 1));
        RunResult r = kivo("/U");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, listed);
        // Checked after each rewrite and not just at the end, since an order that flips on every
        // run would be right again after ten.
        EXPECT_EQ(readFile(dataFile), monday + first + christmas);
    }
    // A reminder typed on the command line goes first among its day's, and
    // later rewrites leave it there.
    RunResult added = kivo("11/28 Dentist");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Mon 11/28/88 Dentist\n" + listed);
    const std::string withDentist = oneTimeLine("11/28/88", "Dentist") + monday + first + christmas;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("rewrite " + std::to_string(i + 1) + " after the addition");
        RunResult r = kivo("/U");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Mon 11/28/88 Dentist\n" + listed);
        EXPECT_EQ(readFile(dataFile), withDentist);
    }
}

TEST_F(CliRun, HelpAndVersionAnswerBeforeSettingsAndFile) {
    struct Row {
        const char* arg;
        bool wholeOut;  // out is exactly expected, else begins with it
        std::string expected;
    };
    const Row rows[] = {
        {"--version", true, "kivo " + Version + "\n"},
        {"--help", false, UsageText + "\ndates"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        Command command;
        command.args = {row.arg};
        command.dir = dir.path();
        // Settings that would end any other run, and no data file: neither is looked at.
        command.env = {{"KIVO", "BOGUS"}, {"KIVODIR", dir.file("missing")}, {"ZIVUZE", "x"}};
        RunResult r = runKivoBinary(command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (row.wholeOut)
            EXPECT_EQ(r.out, row.expected);
        else
            EXPECT_EQ(r.out.substr(0, row.expected.size()), row.expected);
        // Also shows that no data file was created on the way.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST_F(CliRun, NearMissesOfHelpAndVersionAreReadAsBefore) {
    writeFile(dataFile, StaffLine);
    // The word is named before the usage text.
    auto usage = [](const std::string& word) {
        return Banner + "kivo: unknown switch " + word + " (in command line)\n" + UsageText;
    };
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // The options count only as the sole word and in lower case. With another word beside them
    // they are read as switches and refused by name, even behind an empty word. Behind "x" the
    // reminder text has already begun, so the missing date is the error.
    const Row rows[] = {
        {{"-h"}, usage("-h")},
        {{"/?"}, usage("/?")},
        {{"--x"}, usage("--x")},
        {{"--hlep"}, usage("--hlep")},
        {{"-help"}, usage("-help")},
        {{"--HELP"}, usage("--HELP")},
        {{"--help", "x"}, usage("--help")},
        {{"--version", "x"}, usage("--version")},
        {{"", "--help"}, usage("--help")},
        {{"x", "--help"}, Banner + "kivo: no date found for reminder (in command line)\n"},
    };
    for (const Row& row : rows) {
        std::string shown;
        // The brackets make an empty argument visible in the trace.
        for (const std::string& arg : row.args) shown += "[" + arg + "]";
        SCOPED_TRACE(shown);
        Command command;
        command.args = row.args;
        command.dir = dir.path();
        RunResult r = runKivoBinary(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dataFile), StaffLine);
    }
}

TEST_F(CliRun, FailedRewriteKeepsOldFile) {
    writeFile(dataFile, StaffLine);
    // Takes away the right to create files in the directory, while the data file itself stays
    // writable. The expected failure therefore depends on the rewrite needing a new name beside
    // the old file.
    chmod(dir.path().c_str(), 0555);
    Command command;
    command.args = words("12/25 Christmas party");
    command.dir = dir.path();
    // Root is not held back by permission bits, so under root the rewrite would succeed and the
    // test would prove nothing.
    command.honourPermissions = true;
    RunResult r = runKivoBinary(command);
    // Given back before the checks, so that the directory can be cleared away whatever they find.
    chmod(dir.path().c_str(), 0755);
    // The run goes on to its end, but `kivo 12/25 party && echo saved` must not say saved.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Mon 11/28/88 Staff meeting\n");
    EXPECT_EQ(r.err, Banner + "kivo: unable to update data file kivo.dat: Permission denied\n");
    EXPECT_EQ(readFile(dataFile), StaffLine);
}

TEST_F(CliRun, RewriteKeepsOldFileWhenDiskIsFull) {
    // A file-size limit makes every write past the first bytes fail, as a full disk would.
    writeFile(dataFile, StaffLine);
    Command command;
    command.args = words("12/25 Christmas party");
    command.dir = dir.path();
    // Less than the length of the staff line alone, so the new content cannot be written in full.
    // Crossing such a limit also raises SIGXFSZ, which by default ends a process; status 1 with a
    // message shows that the run met an ordinary write error instead.
    command.fileSizeLimit = 20;
    RunResult r = runKivoBinary(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Banner + "kivo: unable to update data file kivo.dat: File too large\n");
    EXPECT_EQ(readFile(dataFile), StaffLine);
}

// A word after "--" is text even where it would read as a switch; without
// it, `kivo 4/14 -dentist` would read as a delete (/D) of the reminder of
// 4/14, and is refused with a hint, the file untouched.
TEST_F(CliRun, DoubleDashMakesTheRestText) {
    const std::string staff = "(04/10/89)                  Mon */*/*     Staff meeting\n";
    const std::string dentist = "(04/14/89)                      04/14/89  dentist\n";
    writeFile(dataFile, staff + dentist);
    RunResult trap = kivo("4/14 -dentist", "1989-04-10");
    EXPECT_EQ(trap.status, 1);
    EXPECT_EQ(trap.err, Banner + "kivo: -dentist reads as the switch -d followed by 'entist'; "
                                 "write -- before a text that begins with - or /\n");
    EXPECT_EQ(readFile(dataFile), staff + dentist);
    writeFile(dataFile, staff);
    RunResult added = kivo("4/14 -- -dentist /D 4/15", "1989-04-10");
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.err, Banner);
    // The "--" is stored with the text. Without it the line would be read back as a switch, so it
    // has to survive the rewrite, while the listing leaves it out.
    EXPECT_EQ(readFile(dataFile), staff + "(04/14/89)                      04/14/89  -- -dentist /D 4/15\n");
    // Read back as the same text, not as a delete.
    RunResult listed = kivo("", "1989-04-10");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, "Mon  4/10/89 Staff meeting\nFri  4/14/89 -dentist /D 4/15\n");
}

TEST_F(CliRun, RefusedCalendarMonthEndsWithOneAfterTheRewrite) {
    writeFile(dataFile, StaffLine);
    // There is no month 13, but that is noticed only when the calendar is due, after the reminder
    // has been saved. The status is 1 although the data file was updated, and the plain listing is
    // printed.
    RunResult r = kivo("/L(13/88) 12/25 Christmas party");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Mon 11/28/88 Staff meeting\n");
    EXPECT_EQ(r.err, Banner + "kivo: invalid month/year for calendar\n");
    EXPECT_EQ(readFile(dataFile), StaffLine + ChristmasLine);
}

TEST_F(CliRun, ConcurrentRunsKeepEveryReminder) {
    writeFile(dataFile, "");
    std::vector<std::future<RunResult>> runs;
    // The async policy is needed: with the default one the library may put the calls off until
    // get() and run them one after another. Each run reads, adds and writes the whole file, so
    // runs that overlap without waiting for each other would wipe out reminders.
    for (int i = 0; i < 10; ++i)
        runs.push_back(std::async(std::launch::async, [this, i] { return kivo("12/25 party " + std::to_string(i)); }));
    // Waits for the ten runs to end before the file is read. The order of the lines is left open,
    // as it depends on which run came first.
    for (auto& run : runs) EXPECT_EQ(run.get().status, 0);
    const std::string content = readFile(dataFile);
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(content.find("12/25/88  party " + std::to_string(i) + "\n"), std::string::npos) << i;
}

}  // namespace
}  // namespace kivo::test
