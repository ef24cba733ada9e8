#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"
#include "support/harness.h"

namespace kivo {
namespace {

using test::Banner;
using test::capture;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A reminder fixed to one date, as the parser leaves it.
Reminder datedReminder(const CalDate& date, const std::string& text) {
    Reminder r;
    r.spec = CalDate{date.month, date.day, date.year, 0, 0};
    r.next = date;
    r.text = text;
    return r;
}

// A data file in a fresh directory, read into a fresh store with today Sunday
// 27 November 1988 and written back from it; what went wrong is reported as a
// run reports it, and what a run would write to standard error is collected.
struct DataFile : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("kivo.dat");
    const CalDate today = dateOf(11, 27, 1988);
    bool noUpdate = false;
    std::unique_ptr<Store> store = std::make_unique<Store>();
    std::unique_ptr<DataLock> lock = std::make_unique<DataLock>();
    std::string err;

    // A fresh store; the lock of the earlier one is released.
    void restart() {
        lock = std::make_unique<DataLock>();
        store = std::make_unique<Store>();
    }

    std::string errText() const { return err; }
    void clearErr() { err.clear(); }

    // Reads the data file into the store: -1 when every line was taken, else
    // the status of the run that the failure or the stopping line ended.
    int read() {
        RunState state;  // keeps the banner's state for the message
        const test::Captured step = capture([&] {
            FileRead read;
            try {
                // As a run takes the lock: saying once why it waits.
                if (!lockDataFile(path, *lock, LockPatience::AboutASecond)) {
                    warn("waiting for " + path + ", in use by another kivo run");
                    lockDataFile(path, *lock, LockPatience::AsLongAsItTakes);
                }
                read = readDataFile(path, today, *store, *lock);
            } catch (const StoreFailure& failure) {
                fail(failure.message);
            }
            if (read.stop.kind != LineKind::Empty) failAt(state, read.stop, dataFileLine(read.stopLine));
        });
        err += step.err;
        return step.status;
    }

    // Rewrites the data file from the store's reminders; a failure when the
    // old file stays.
    ReplaceResult rewrite() { return writeDataFile(path, *store, today.dayNumber, noUpdate, *lock); }
    // The same, with a failure reported as a run words it.
    void write() {
        const ReplaceResult written = rewrite();
        if (!written)
            err += capture([&] { warn("unable to update data file " + path + ": " + std::strerror(written.error)); }).err;
    }

    // The number of lines the reader counts in content, which ends in a line
    // end (or is empty) and holds no Ctrl-Z: the count shows in the number it
    // gives the line that follows.
    uint32_t linesCounted(const std::string& content) const {
        TempDir other;
        writeFile(other.file("kivo.dat"), content + "/V\n");
        Store counted;
        DataLock otherLock;
        lockDataFile(other.file("kivo.dat"), otherLock, LockPatience::AsLongAsItTakes);
        const FileRead read = readDataFile(other.file("kivo.dat"), today, counted, otherLock);
        EXPECT_EQ(read.stop.kind, LineKind::Version);
        return read.stopLine - 1;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        const ReminderList& list = store->reminders;
        for (const Reminder* r = list.head.link; r != &list.tail; r = r->link) result.push_back(r->text);
        return result;
    }

    Reminder& add(Reminder&& reminder) { return insertSorted(store->reminders, std::move(reminder)); }

    // Names in a directory, to show that no temporary file stays behind.
    static std::set<std::string> namesIn(const std::string& directory) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(DataFile, ReaderSplitsLinesAsTextFileDoes) {
    // Today is Sunday: Mon, Tue, Wed follow in this order.
    struct Row {
        const char* name;
        std::string content;
        std::vector<std::string> texts;
        uint32_t lines;
    };
    const Row rows[] = {
        {"CR LF", "Mon a\r\nTue b\r\n", {"a", "b"}, 2},
        {"LF alone", "Mon a\nTue b\n", {"a", "b"}, 2},
        {"last line without line end", "Mon a\nTue b", {"a", "b"}, 2},
        {"CR in mid-line drops the rest", "Mon a\rTue b\nWed c\n", {"a", "c"}, 2},
        {"lone CR at the end", "Mon a\r", {"a"}, 1},
        {"Ctrl-Z at a line start ends the data", "Mon a\r\n\x1aTue b\r\n", {"a"}, 1},
        {"Ctrl-Z in mid-line ends the data", "Mon a\nTue b\x1a\nWed c\n", {"a", "b"}, 2},
        {"empty lines count", "\n\r\nMon a\n\n", {"a"}, 4},
        {"empty file", "", {}, 0},
        {"NUL ends what the parser sees", std::string("Mon a\0Tue x\nTue b\n", 18), {"a", "b"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        writeFile(path, row.content);
        EXPECT_EQ(read(), -1) << errText();
        EXPECT_EQ(texts(), row.texts);
        // Behind a last line without line end, or behind Ctrl-Z, no line follows.
        if (row.content.empty() || (row.content.back() == '\n' && row.content.find('\x1a') == std::string::npos)) {
            EXPECT_EQ(linesCounted(row.content), row.lines);
        }
    }
}

TEST_F(DataFile, ReaderTakesLongLinesWhole) {
    struct Row {
        const char* name;
        size_t textLength;
    };
    // The reader takes the file in blocks of a megabyte.
    const Row rows[] = {{"300 characters", 300}, {"longer than a read block", 3u << 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        const std::string text(row.textLength, 'x');
        const std::string content = "Mon " + text + "\r\nTue b\r\n";
        writeFile(path, content);
        EXPECT_EQ(read(), -1) << errText().substr(0, 200);
        EXPECT_EQ(texts(), (std::vector<std::string>{text, "b"}));
        EXPECT_EQ(linesCounted(content), 2u);
    }
}

TEST_F(DataFile, ReaderJoinsLinesAcrossReadBlocks) {
    // About three megabytes of lines of varying length, so that many lines
    // straddle the end of a block.
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; i < 60000; ++i) {
        const std::string text = "n" + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'y');
        content += "Mon " + text + (i % 2 ? "\n" : "\r\n");
        expected.push_back(text);
    }
    writeFile(path, content);
    EXPECT_EQ(read(), -1) << errText();
    // Reminders of one day keep their file order.
    EXPECT_EQ(texts(), expected);
    EXPECT_EQ(linesCounted(content), 60000u);
}

TEST_F(DataFile, ErrorNamesItsLineCountingEmptyAndCommentLines) {
    struct Row {
        const char* name;
        size_t fillerLines;
        const char* filler;  // each filler line, before its line end
        const char* message;
    };
    const Row rows[] = {
        {"a few empty lines", 3, "", "kivo: no reminder text specified (in file, line 5)\n"},
        {"past 16 bits", 70000, "", "kivo: no reminder text specified (in file, line 70002)\n"},
        {"comment lines", 3, " # note", "kivo: no reminder text specified (in file, line 5)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        std::string content;
        for (size_t i = 0; i < row.fillerLines; ++i) content += row.filler + std::string(i % 2 ? "\n" : "\r\n");
        writeFile(path, content + "Mon a\nMon\nTue b\n");
        clearErr();
        EXPECT_EQ(read(), 1);
        EXPECT_EQ(errText(), Banner + row.message);
    }
}

TEST_F(DataFile, MissingFileEndsRun) {
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(errText(), "kivo: can't open data file " + path + ": No such file or directory\n");
}

TEST_F(DataFile, ReaderHoldsLockUntilItIsReleased) {
    writeFile(path, "Mon a\n");
    ASSERT_EQ(read(), -1);
    int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    lock.reset();
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

// True once a lock request on the file with this inode waits in the kernel.
// A reader tries the lock for about a second before it waits there.
bool lockAwaited(ino_t inode) {
    const std::string mark = ":" + std::to_string(inode) + " ";
    for (int tries = 0; tries < 3000; ++tries) {
        const std::string locks = readFile("/proc/locks");
        for (size_t at = locks.find("->"); at != std::string::npos; at = locks.find("->", at + 2)) {
            const size_t end = locks.find('\n', at);
            if (locks.substr(at, end - at).find(mark) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(DataFile, ReaderWaitingForLockReadsFileRenamedOverLockedOne) {
    // Another run holds the lock, then renames its rewrite over the file.
    writeFile(path, "Mon old\n");
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    struct stat locked;
    fstat(holder, &locked);
    int status = 0;
    std::thread reader([&] { status = read(); });
    const bool waited = lockAwaited(locked.st_ino);
    writeFile(path + ".new", "Mon new\n");
    std::filesystem::rename(path + ".new", path);
    close(holder);
    reader.join();
    if (!waited) GTEST_SKIP() << "cannot see the waiting lock in /proc/locks";
    EXPECT_EQ(status, -1);
    EXPECT_EQ(texts(), std::vector<std::string>{"new"});
    // Said once, though the lock was taken on two files.
    EXPECT_EQ(errText(), "kivo: waiting for " + path + ", in use by another kivo run\n");
}

TEST_F(DataFile, WriterKeepsLiveRemindersInListOrder) {
    struct Row {
        const char* name;
        bool noUpdate;
        std::string expected;
    };
    const std::string party = "(12/25/88)                      12/25/88  party\n";
    const std::string tomorrow = "(11/28/88)                      11/28/88  tomorrow\n";
    const std::string passed = "(11/26/88)                      11/26/88  passed\n";
    const Row rows[] = {
        {"expired dropped", false, tomorrow + party},
        {"expired kept with NOUPDATE", true, passed + tomorrow + party},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        noUpdate = row.noUpdate;
        add(datedReminder(dateOf(12, 25, 1988), "party"));
        add(datedReminder(dateOf(11, 26, 1988), "passed"));
        Reminder& deleted = add(datedReminder(dateOf(12, 1, 1988), "deleted"));
        add(datedReminder(dateOf(11, 28, 1988), "tomorrow"));
        deleted.next.dayNumber = 0;
        writeFile(path, "old\n");
        write();
        EXPECT_EQ(readFile(path), row.expected);
        EXPECT_EQ(errText(), "");
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kivo.dat"});
    }
}

TEST_F(DataFile, RewriteKeepsCommentsWithTheirLinesAndSwitchLinesFirst) {
    // Today is Sunday 27 November 1988.
    const std::string staff = "(11/28/88)                  Mon */*/*     Staff meeting\n";
    const std::string party = "(12/25/88)                      12/25/88  party\n";
    const std::string passed = "(11/26/88)                      11/26/88  passed\n";
    const std::string hashText = "(12/25/88)                      12/25/88  # is text here\n";
    struct Row {
        const char* name;
        std::string content;
        std::string rewritten;
    };
    const Row rows[] = {
        {"above the first line", "# mine\n" + staff + party, "# mine\n" + staff + party},
        {"between two lines", staff + "# the party\n" + party, staff + "# the party\n" + party},
        {"below the last line they stay at the end", staff + party + "# end\n", staff + party + "# end\n"},
        {"a run of them, blanks before the mark", " \t# one\n\t#two\n#\n" + staff,
         " \t# one\n\t#two\n#\n" + staff},
        {"they move with their line when the lines are ordered", "# party\n" + party + "# staff\n" + staff,
         "# staff\n" + staff + "# party\n" + party},
        {"they go with an expired reminder", "# old\n" + passed + "# staff\n" + staff, "# staff\n" + staff},
        {"they pass over a blank line and a request to the next line", "# for staff\n\n# more\n/D gone\n" + staff,
         "# for staff\n# more\n" + staff},
        {"behind a last request they stay at the end", staff + "# not this\n/D gone\n", staff + "# not this\n"},
        {"alone in the file", "# nothing yet\n", "# nothing yet\n"},
        {"read with CR LF, written with LF", "# dos\r\n" + party.substr(0, party.size() - 1) + "\r\n",
         "# dos\n" + party},
        {"a mark inside a reminder's text is text", hashText, hashText},
        {"switch lines come first, as written, with their comments",
         staff + "# look ahead\n  /3\t/p\n" + party + "/L(12/88)\n",
         "# look ahead\n  /3\t/p\n/L(12/88)\n" + staff + party},
        {"a switch line alone", "/20\n", "/20\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        writeFile(path, row.content);
        ASSERT_EQ(read(), -1) << errText();
        write();
        EXPECT_EQ(readFile(path), row.rewritten);
        // The rewritten file is read and written back as it is.
        restart();
        ASSERT_EQ(read(), -1) << errText();
        write();
        EXPECT_EQ(readFile(path), row.rewritten);
        EXPECT_EQ(errText(), "");
    }
}

TEST_F(DataFile, RewriteKeepsPermissionBits) {
    const mode_t oldMask = umask(022);
    for (mode_t mode : {0600, 0640, 0664, 0606}) {
        SCOPED_TRACE(std::to_string(mode));
        writeFile(path, "old\n");
        chmod(path.c_str(), mode);
        add(datedReminder(dateOf(12, 25, 1988), "party"));
        write();
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_NE(readFile(path), "old\n");
    }
    umask(oldMask);
    EXPECT_EQ(errText(), "");
}

TEST_F(DataFile, RewriteThroughSymlinkReplacesTargetAndKeepsLink) {
    std::filesystem::create_directory(dir.file("real"));
    const std::string target = dir.file("real/reminders.txt");
    writeFile(target, "old\n");
    std::filesystem::create_symlink("real/reminders.txt", path);
    add(datedReminder(dateOf(12, 25, 1988), "party"));
    write();
    EXPECT_EQ(errText(), "");
    ASSERT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(std::filesystem::read_symlink(path), "real/reminders.txt");
    EXPECT_EQ(readFile(target), "(12/25/88)                      12/25/88  party\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"kivo.dat", "real"}));
    EXPECT_EQ(namesIn(dir.file("real")), std::set<std::string>{"reminders.txt"});
}

// Makes root obey file permissions for as long as it lives, so that a
// read-only directory stops it as it stops everyone else.
struct WithoutOverride {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool restore = false;
    bool active = true;

    WithoutOverride() {
        if (geteuid() != 0) return;
        active = false;
        if (syscall(SYS_capget, &header, saved) != 0) return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        if (syscall(SYS_capset, &header, reduced) != 0) return;
        restore = active = true;
    }
    ~WithoutOverride() {
        if (restore) syscall(SYS_capset, &header, saved);
    }
};

TEST_F(DataFile, RewriteKeepsOldFileWhenDirectoryIsReadOnly) {
    const std::string old = "(11/28/88)                  Mon */*/*     Staff meeting\r\n";
    writeFile(path, old);
    add(datedReminder(dateOf(12, 25, 1988), "party"));
    chmod(dir.path().c_str(), 0555);
    {
        WithoutOverride obeyPermissions;
        if (!obeyPermissions.active) GTEST_SKIP() << "cannot give up the permission override";
        write();
    }
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(errText(), "kivo: unable to update data file " + path + ": Permission denied\n");
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kivo.dat"});
}

TEST_F(DataFile, RewriteKeepsOldFileWhenDiskIsFull) {
    // A file-size limit fails writes past its first bytes as a full disk would;
    // the content spans several write blocks.
    const std::string old = "(11/28/88)                  Mon */*/*     Staff meeting\n";
    writeFile(path, old);
    for (int i = 0; i < 40000; ++i) add(datedReminder(dateOf(12, 25, 1988), std::string(60, 'p')));
    struct Row {
        const char* name;
        rlim_t limit;
    };
    const Row rows[] = {{"in the first block", 64}, {"in a later block", 3u << 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        struct rlimit before;
        getrlimit(RLIMIT_FSIZE, &before);
        struct rlimit reduced = before;
        reduced.rlim_cur = row.limit;
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &reduced);
        // Nothing else is written while the limit holds.
        const ReplaceResult written = rewrite();
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(written.error, EFBIG);
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kivo.dat"});
    }
}

TEST_F(DataFile, RewriteRemovesTemporariesOfKilledRunsOnly) {
    writeFile(path, "");
    // What runs killed in the middle of a rewrite left, and what the user keeps.
    for (const char* name : {".kivo.dat.new-a1B2c3", ".kivo.dat.new-ZZZZZZ"}) writeFile(dir.file(name), "half");
    for (const char* name : {"kivo.dat.bak", ".kivo.dat.new-short", "other.dat", ".other.dat.new-a1B2c3"})
        writeFile(dir.file(name), "mine");
    ASSERT_EQ(read(), -1) << errText();
    add(datedReminder(dateOf(12, 25, 1988), "party"));
    write();
    EXPECT_EQ(errText(), "");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"kivo.dat", "kivo.dat.bak", ".kivo.dat.new-short",
                                                           "other.dat", ".other.dat.new-a1B2c3"}));
}

TEST_F(DataFile, RewrittenFileReadsBackTheSame) {
    Reminder staff;
    staff.spec.weekday = 2;
    staff.next = dateOf(11, 28, 1988);
    staff.until = dateOf(11, 28, 1988);
    staff.lookahead = 3;
    staff.text = "Staff meeting";
    add(std::move(staff));
    Reminder birthday;
    birthday.spec = CalDate{3, 15, 0, 0, 0};
    birthday.next = dateOf(3, 15, 1989);
    birthday.displayYear = 1950;
    birthday.text = "Mom's birthday";
    add(std::move(birthday));
    add(datedReminder(dateOf(12, 25, 1988), "Christmas party"));
    add(datedReminder(dateOf(1, 1, 2000), "new year 2000"));
    add(datedReminder(dateOf(2, 29, 2080), "last leap day"));
    add(datedReminder(dateOf(6, 1, 2001), std::string(300, 'z')));
    write();
    const std::string written = readFile(path);
    restart();
    ASSERT_EQ(read(), -1) << errText();
    EXPECT_EQ(linesCounted(written), 6u);
    write();
    EXPECT_EQ(readFile(path), written);
    EXPECT_EQ(errText(), "");
}

}  // namespace
}  // namespace kivo
