// Whole runs over a data file edited by hand: comment lines and lines of
// switches alone across rewrites, the backup of the file a rewrite replaces,
// and where the file is looked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/datafiles.h"
#include "support/harness.h"

namespace kivo::test {
namespace {

// Each test fills a temporary folder with a kivo.dat, runs the program on a chosen day of 1988 and
// compares exit status, output and the files left behind. Most runs go through runInProcess with
// an Invocation made by on(); runs that must meet a refused hard link or an empty KIVODIR start
// the real executable instead. Input and expected contents are built from the same line constants,
// each ending in a newline, so they can be joined directly. Where a test makes several runs in one
// folder, each run reads what the one before left, so their order matters.
const std::string StaffLine = fileLine("11/28/88", "Mon", "*/*/*", "Staff meeting");
const std::string PartyLine = oneTimeLine("12/25/88", "Christmas party");
const std::string AnnLine = oneTimeLine("11/30/88", "Call Ann");

// The year is fixed because the line constants carry dates of 1988. A run on 11/27 falls the day
// before the staff meeting and before Ann's call on 11/30, so neither has expired yet.
Invocation on(uint16_t month, uint16_t day, const std::string& commandLine = "") {
    Invocation invocation;
    invocation.args = words(commandLine);
    invocation.month = month;
    invocation.day = day;
    invocation.year = 1988;
    return invocation;
}

// Newlines are dropped, so callers add "\n" back before comparing with a line constant. A blank
// line gives an empty string, and an empty text gives no lines at all.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(HandEdited, CommentsStayWithTheirRemindersOverTenRewritesAsTheOrderTurns) {
    // A weekly reminder for each day, each under its own comment, given in
    // an order no rewrite keeps; a lookahead line that lists the party four
    // weeks ahead; a last comment.
    static constexpr const char* Days[] = {"Sat", "Tue", "Sun", "Thu", "Mon", "Fri", "Wed"};
    // The party on 12/25 is 28 days after the first run on 11/27, so it is listed only because the
    // /30 of this line reaches that far.
    std::string content = "# four weeks ahead\n/30\n";
    for (const char* day : Days)
        content += std::string("  # every ") + day + "\n" + fileLine("11/28/88", day, "*/*/*", std::string("on ") + day);
    // The last comment has no reminder below it to travel with, so it has to stay at the end
    // whatever the order above becomes.
    content += "# the party\n" + PartyLine + "# the end\n";
    TempDir dir;
    writeFile(dir.file("kivo.dat"), content);

    std::set<std::string> firstComments;
    for (uint16_t run = 0; run < 10; ++run) {
        // The day counts on past the end of November: run 3 gives 30 and stays 11/30, run 4 gives
        // 31 and becomes 12/1, run 9 gives 36 and becomes 12/6.
        const uint16_t day = static_cast<uint16_t>(27 + run);
        const Invocation invocation = day <= 30 ? on(11, day, "/U") : on(12, static_cast<uint16_t>(day - 30), "/U");
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const RunResult r = runInProcess(dir.path(), invocation);
        ASSERT_EQ(r.status, 0) << r.err;
        // The lookahead line still acts after every rewrite.
        EXPECT_NE(r.out.find("Christmas party"), std::string::npos) << r.out;

        const std::vector<std::string> lines = linesOf(readFile(dir.file("kivo.dat")));
        // Two lines at the top, eight pairs of comment and reminder, and the last comment make 19.
        // This is an ASSERT because the fixed indexes below need those lines to exist.
        ASSERT_EQ(lines.size(), 2u + 2u * 8u + 1u) << readFile(dir.file("kivo.dat"));
        EXPECT_EQ(lines[0], "# four weeks ahead");
        EXPECT_EQ(lines[1], "/30");
        EXPECT_EQ(lines.back(), "# the end");
        std::set<std::string> days;
        // Walks the pairs at 2, 4 and so on to 16. The bound on at + 1 stops before index 18, the
        // last comment, which has no partner.
        for (size_t at = 2; at + 1 < lines.size(); at += 2) {
            const std::string& comment = lines[at];
            const std::string& reminder = lines[at + 1];
            if (comment == "# the party") {
                EXPECT_EQ(reminder + "\n", PartyLine);
                continue;
            }
            // The prefix is ten characters with its two leading blanks, so this also checks that a
            // rewrite keeps a comment's indentation. What follows it is the name of the day.
            ASSERT_EQ(comment.substr(0, 10), "  # every ") << comment;
            const std::string name = comment.substr(10);
            // "on " and a three-letter day make six characters, as in "on Sat"; comparing them
            // ties the reminder to the comment directly above it.
            EXPECT_EQ(reminder.substr(reminder.size() - 6), "on " + name);
            days.insert(name);
        }
        // The set swallows repeats, so a comment written twice in place of another day's would
        // leave fewer than seven names.
        EXPECT_EQ(days.size(), 7u);
        // Index 2 is the comment of whichever reminder now comes first. Ten runs add at most seven
        // different weekday comments; the party's comment coming first would add an eighth and
        // fail the count below.
        firstComments.insert(lines[2]);
    }
    // Each day of the week came first once: the lines did change order.
    EXPECT_EQ(firstComments.size(), 7u);
}

TEST(HandEdited, CommentsGoWithTheReminderDeletedOrExpired) {
    TempDir dir;
    writeFile(dir.file("kivo.dat"),
              "# the weekly one\n" + StaffLine + "# ring her\n" + AnnLine + "#party\n" + PartyLine);
    // The lower-case "staff" has to find "Staff meeting", and the comment above that line must
    // leave with it while the next reminder's comment stays.
    RunResult deleted = runInProcess(dir.path(), on(11, 27, "/D staff"));
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(readFile(dir.file("kivo.dat")), "# ring her\n" + AnnLine + "#party\n" + PartyLine);
    // 12/1 is the first day after Ann's 11/30. No request is given, so the expiry alone must cause
    // the rewrite that drops her line and comment.
    RunResult expired = runInProcess(dir.path(), on(12, 1));
    ASSERT_EQ(expired.status, 0) << expired.err;
    EXPECT_EQ(readFile(dir.file("kivo.dat")), "#party\n" + PartyLine);
}

// The lines of a file that are not comments.
std::string withoutComments(const std::string& text) {
    // Blank lines are kept, since only a line whose first character after blanks and tabs is #
    // counts as a comment. Each kept line gets a newline, so the result equals the plain file only
    // if that file ends its last line too.
    std::string kept;
    for (const std::string& line : linesOf(text))
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] != '#')
            kept += line + "\n";
    return kept;
}

// Random files of reminders, requests, blank lines and a line of switches
// that changes nothing, each run once as it is and once with comment lines
// strewn between its lines: the two runs say the same, and the second file
// without its comments is the first.
TEST(HandEdited, CommentsChangeNothingElseInRandomFiles) {
    // Old news is already past on 11/27, so runs over it can expire a reminder, and "/D news"
    // among the requests aims at the same line.
    const std::vector<std::string> lines = {
        StaffLine, PartyLine, AnnLine, oneTimeLine("11/20/88", "Old news"), "EVERY fri party\n", "*/15/* rent\n",
        "/7 EVERY 12/24 shopping\n", "/~12/01/88 EVERY Mon forgotten\n", "\n", "/65535\n"};
    // These cover an indented mark, a mark with nothing after it, and a comment that would read as
    // a reminder if its text were parsed.
    const std::vector<std::string> comments = {"# a note\n", "  #\tindented\n", "#\n", "# Mon 12/25 party\n"};
    // Requests that may match no reminder, or several.
    const std::vector<std::string> commandLines = {"/U", "", "12/26 boxing day", "/D christmas", "/F staff",
                                                   "/D news"};
    // The fixed seed repeats the same cases on each run with the same standard library, so a
    // failure can be reproduced. The lambda holds the generator by reference, so each draw moves
    // the shared sequence on.
    std::mt19937 random(18);
    auto any = [&random](const std::vector<std::string>& choices) {
        return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
    };
    for (int n = 0; n < 200; ++n) {
        std::string plain, commented;
        // The count is drawn once, from 0 to 8. With 0 the plain file is empty while the other may
        // hold nothing but comments.
        for (size_t i = std::uniform_int_distribution<size_t>(0, 8)(random); i > 0; --i) {
            while (random() % 3 == 0) commented += any(comments);
            // Drawn once and added to both texts; two separate draws would make the files differ
            // in more than comments.
            const std::string line = any(lines);
            plain += line;
            commented += line;
        }
        while (random() % 3 == 0) commented += any(comments);
        const std::string commandLine = any(commandLines);
        SCOPED_TRACE(commandLine + " over:\n" + commented);
        TempDir first, second;
        writeFile(first.file("kivo.dat"), plain);
        writeFile(second.file("kivo.dat"), commented);
        const RunResult a = runInProcess(first.path(), on(11, 27, commandLine));
        const RunResult b = runInProcess(second.path(), on(11, 27, commandLine));
        // Compared with the other run and not with 0, because a request that matches nothing or
        // too much may fail, and must then fail the same way.
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
        EXPECT_EQ(withoutComments(readFile(second.file("kivo.dat"))), readFile(first.file("kivo.dat")));
        // Stops at the first failing case, whose request and file the trace shows, rather than
        // reporting up to 200.
        if (HasFailure()) break;
    }
}

TEST(HandEdited, CommandLineReadsTheMarkAsBefore) {
    TempDir dir;
    // An empty file is enough to keep the program from asking whether to create one.
    writeFile(dir.file("kivo.dat"), "");
    // On the command line # is ordinary text: alone it is a reminder without a date and is
    // refused, and after a date it is stored as part of the text.
    RunResult comment = runInProcess(dir.path(), on(11, 27, "# a note"));
    EXPECT_EQ(comment.status, 1);
    EXPECT_EQ(comment.err, Banner + "kivo: no date found for reminder (in command line)\n");
    RunResult text = runInProcess(dir.path(), on(11, 27, "12/25 # party"));
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(readFile(dir.file("kivo.dat")), oneTimeLine("12/25/88", "# party"));
}

TEST(KivoDir, EmptyIsUnsetAndOneThatIsNoFolderIsRefusedBeforeAnyPrompt) {
    TempDir dir;
    writeFile(dir.file("kivo.dat"), StaffLine);
    writeFile(dir.file("plain"), "");
    std::filesystem::create_directory(dir.file("empty"));
    // The target is relative and resolves from the link's own folder, so "linked" leads to the
    // sibling folder "empty".
    std::filesystem::create_directory_symlink("empty", dir.file("linked"));
    const std::string staffListed = "Mon 11/28/88 Staff meeting\n";
    struct Row {
        const char* name;
        std::string kivoDir;
        std::string kivo;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    // The refused folders get "y" as input: should a prompt appear after all, it would be accepted
    // and the output would no longer match. The link row answers "n", so its folder stays empty.
    // The last row has both variables wrong, to fix which error is reported.
    const Row rows[] = {
        {"set but empty: the working directory", "", "", "", 0, staffListed, ""},
        {"a plain file", dir.file("plain"), "", "y", 1, "",
         "kivo: KIVODIR is not a folder: " + dir.file("plain") + "\n"},
        {"a plain file with a slash", "plain/", "", "y", 1, "", "kivo: KIVODIR is not a folder: plain/\n"},
        {"nothing there", "missing", "", "y", 1, "", "kivo: KIVODIR is not a folder: missing\n"},
        {"below a plain file", "plain/sub", "", "y", 1, "", "kivo: KIVODIR is not a folder: plain/sub\n"},
        {"a link to a folder: the prompt for its file", "linked", "", "n", 1, "",
         Banner + "kivo: linked/kivo.dat not found--create it (Y/N)? N\n"},
        {"not a folder, but FILE: names the file", "plain", "FILE:kivo.dat", "", 0, staffListed, ""},
        {"an error of KIVO comes first", "plain", "BOGUS", "", 1, "",
         "kivo: field in KIVO variable not FILE, ATTRIB, CAL, or LOOK\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Invocation invocation = on(11, 27);
        // Assigned even when the row has "", which makes it set but empty. An empty kivo is
        // skipped instead, leaving that variable as on() made it.
        invocation.kivoDir = row.kivoDir;
        if (!row.kivo.empty()) invocation.kivo = row.kivo;
        const RunResult r = runInProcess(dir.path(), invocation, row.input);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
    // All rows share one folder, so these last checks cover the whole table: nothing was written
    // into the plain file or created through the link.
    EXPECT_EQ(readFile(dir.file("plain")), "");
    EXPECT_FALSE(fileExists(dir.file("empty/kivo.dat")));
}

// Joining an empty folder name and the file name with a slash would give /kivo.dat; the prompt has
// to name plain kivo.dat in the working directory.
TEST(KivoDir, EmptyNeverOffersTheRootOfTheFileSystem) {
    TempDir dir;
    Command command;
    command.dir = dir.path();
    command.env = {{"KIVODIR", ""}};
    command.input = "n";
    const RunResult r = runKivoBinary(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Banner + "kivo: kivo.dat not found--create it (Y/N)? N\n");
}

// A run of the real executable with BACKUP in the KIVO variable, on a file
// system with hard links or, with refuseLinks, as on one without them.
RunResult backupRun(const std::string& dir, const std::string& commandLine, bool refuseLinks) {
    // No date is set here, yet the tests expect 12/25 to be stored as 12/25/88, so they rely on
    // the harness's default date.
    Command command;
    command.dir = dir;
    command.args = words(commandLine);
    command.env = {{"KIVO", "BACKUP"}};
    RunSetup setup = setupOf(command);
    if (refuseLinks) {
        // The helper becomes the program and the real executable its first argument, ahead of the
        // words of the command line.
        setup.program = KIVO_NOLINKS;
        setup.args.insert(setup.args.begin(), KIVO_BINARY);
    }
    Running running = startRun(setup);
    const Outcome outcome = finish(running);
    return RunResult{outcome.status, outcome.out, outcome.err};
}

struct stat statusOf(const std::string& path) {
    // lstat does not follow a link, so a symbolic link at the path shows as a link and fails the
    // S_ISREG checks. If the call fails, the failure is recorded and a zeroed struct is returned.
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

std::set<std::string> namesIn(const std::string& directory) {
    // Lists files, folders and links of this one level, so a temporary file left by a rewrite
    // would show up in the comparisons.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

struct LinkRow {
    const char* name;
    bool refuseLinks;
};
constexpr LinkRow LinkRows[] = {{"a hard link", false}, {"a copy where hard links are refused", true}};

TEST(Backup, KeepsTheReplacedFileOneGenerationDeepWithItsModeAndOwner) {
    for (const LinkRow& row : LinkRows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string data = dir.file("kivo.dat");
        const std::string backup = dir.file("kivo.dat~");
        writeFile(data, StaffLine);
        chmod(data.c_str(), 0640);
        // Owned by another user, where the tests may give it one.
        if (runningAsRoot()) {
            ASSERT_EQ(chown(data.c_str(), UnprivilegedUser, UnprivilegedGroup), 0);
        }
        // An earlier backup of another mode, which the new one replaces.
        writeFile(backup, "earlier\n");
        // The mode differs from the data file's 0640, so a backup written into the earlier file,
        // keeping its 0600, would be noticed.
        chmod(backup.c_str(), 0600);
        // Taken before the run, because afterwards the path names the rewritten file.
        const struct stat old = statusOf(data);

        const RunResult first = backupRun(dir.path(), "12/25 Christmas party", row.refuseLinks);
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(readFile(data), StaffLine + PartyLine);
        EXPECT_EQ(readFile(backup), StaffLine);
        const struct stat kept = statusOf(backup);
        // A hard link shares the inode of the replaced file, while a copy has one of its own. This
        // shows that each row really took its intended way.
        EXPECT_EQ(kept.st_ino == old.st_ino, !row.refuseLinks);
        EXPECT_TRUE(S_ISREG(kept.st_mode));
        EXPECT_EQ(kept.st_mode & 07777, 0640u);
        EXPECT_EQ(kept.st_uid, old.st_uid);
        EXPECT_EQ(kept.st_gid, old.st_gid);

        const RunResult second = backupRun(dir.path(), "12/31 New year's eve", row.refuseLinks);
        ASSERT_EQ(second.status, 0) << second.err;
        // The backup now holds what the first run wrote, so the version with the staff meeting
        // alone is gone.
        EXPECT_EQ(readFile(backup), StaffLine + PartyLine);
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"kivo.dat", "kivo.dat~"}));
    }
}

TEST(Backup, ThroughASymbolicLinkKeepsTheFileItNamesAndFollowsNoLinkAtTheBackupsName) {
    for (const LinkRow& row : LinkRows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::filesystem::create_directory(dir.file("real"));
        writeFile(dir.file("real/reminders.txt"), StaffLine);
        std::filesystem::create_symlink("real/reminders.txt", dir.file("kivo.dat"));
        // A link where the backup goes is replaced, and what it names stays.
        writeFile(dir.file("mine"), "mine\n");
        // This target resolves from real/, so it names the file "mine" one level up; a backup
        // written through the link would overwrite it.
        std::filesystem::create_symlink("../mine", dir.file("real/reminders.txt~"));

        const RunResult r = backupRun(dir.path(), "12/25 Christmas party", row.refuseLinks);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::filesystem::read_symlink(dir.file("kivo.dat")), "real/reminders.txt");
        EXPECT_EQ(readFile(dir.file("real/reminders.txt")), StaffLine + PartyLine);
        EXPECT_TRUE(S_ISREG(statusOf(dir.file("real/reminders.txt~")).st_mode));
        EXPECT_EQ(readFile(dir.file("real/reminders.txt~")), StaffLine);
        EXPECT_EQ(readFile(dir.file("mine")), "mine\n");
        // The backup belongs beside the file the link names, so no kivo.dat~ may appear next to
        // the link itself.
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"kivo.dat", "mine", "real"}));
        EXPECT_EQ(namesIn(dir.file("real")), (std::set<std::string>{"reminders.txt", "reminders.txt~"}));
    }
}

TEST(Backup, OneThatCannotBeKeptStopsTheRewriteAndLeavesTheFile) {
    TempDir dir;
    writeFile(dir.file("kivo.dat"), StaffLine);
    // A folder at the backup's name cannot be replaced by a file, which makes keeping the backup
    // fail.
    std::filesystem::create_directory(dir.file("kivo.dat~"));
    Invocation invocation = on(11, 27, "12/25 Christmas party");
    invocation.kivo = "BACKUP";
    const RunResult r = runInProcess(dir.path(), invocation);
    EXPECT_EQ(r.status, 1);
    // The listing still comes out although the update fails, and the new reminder reaches neither
    // the data file nor a leftover file.
    EXPECT_EQ(r.out, "Mon 11/28/88 Staff meeting\n");
    EXPECT_EQ(r.err, Banner + "kivo: unable to update data file kivo.dat: can't keep its backup: Is a directory\n");
    EXPECT_EQ(readFile(dir.file("kivo.dat")), StaffLine);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"kivo.dat", "kivo.dat~"}));
}

TEST(Backup, NoneWithoutTheField) {
    TempDir dir;
    writeFile(dir.file("kivo.dat"), StaffLine);
    const RunResult r = runInProcess(dir.path(), on(11, 27, "12/25 Christmas party"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Adding a reminder changes the file just as in the tests above, but without BACKUP in KIVO no
    // second name may remain.
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kivo.dat"});
}

}  // namespace
}  // namespace kivo::test
