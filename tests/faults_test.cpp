// Faults around the data file: a rewrite that fails at any byte, a run killed
// at any moment, many runs at once, and data paths that are read-only, linked,
// dangling, a directory or unreadable. Whatever happens, no reminder is lost.
//
// KIVO_LONG_TESTS=1 switches the long versions on (tests/long/faults.sh).
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/datafiles.h"
#include "support/harness.h"
#include "support/process.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

const std::string StaffLine = fileLine("11/28/88", "Mon", "*/*/*", "Staff meeting");
const std::string ChristmasLine = oneTimeLine("12/25/88", "Christmas party");
const std::string StaffListed = "Mon 11/28/88 Staff meeting\n";
// A failed rewrite's message, its reason to follow.
const std::string UpdateFailed = "kivo: unable to update data file kivo.dat: ";
const std::string TooLarge = "File too large\n";
const std::string Denied = "Permission denied\n";
const std::string WaitedForLock = "kivo: waiting for kivo.dat, in use by another kivo run\n";

// Names in dir other than the data file itself: temporaries a run left.
std::vector<std::string> strayFiles(const std::string& dir, const std::string& dataName = "kivo.dat") {
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto& entry : fs::directory_iterator(dir, ignored))
        if (entry.path().filename() != dataName) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
}

size_t envCount(const char* name, size_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::stoul(value) : fallback;
}

// A line for the long runs' results, picked up by tests/long/faults.sh.
template <typename... Args>
void report(const char* format, Args... args) {
    std::printf("kivo-long: ");
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

struct FaultRun : ::testing::Test {
    TempDir dir;
    std::string dataFile = dir.file("kivo.dat");

    Launch launch(const std::string& commandLine, const std::string& input = "") const {
        Launch l;
        l.args = words(commandLine);
        l.dir = dir.path();
        l.input = input;
        return l;
    }
};

// What a complete, undisturbed run of commandLine makes of content.
struct Reference {
    Outcome outcome;
    std::string content;
};

Reference referenceRun(const std::string& content, const std::string& commandLine) {
    TempDir scratch;
    writeFile(scratch.file("kivo.dat"), content);
    Launch l;
    l.args = words(commandLine);
    l.dir = scratch.path();
    Reference reference;
    reference.outcome = runBounded(l, std::chrono::minutes(10));
    reference.content = readFile(scratch.file("kivo.dat"));
    return reference;
}

TEST_F(FaultRun, FailedWriteAtEveryByteKeepsOldFile) {
    const std::string old = sampleReminders(36);
    const std::string command = "12/25 Christmas party";
    Reference done = referenceRun(old, command);
    ASSERT_EQ(done.outcome.status, 0) << describe(done.outcome);
    ASSERT_EQ(done.outcome.err, Banner);
    ASSERT_NE(done.content.find(ChristmasLine), std::string::npos);
    const long size = static_cast<long>(done.content.size());

    // Every byte count in the long version; the ends and a spread in between otherwise.
    std::set<long> limits;
    if (longTests()) {
        for (long limit = 0; limit <= size + 2; ++limit) limits.insert(limit);
    } else {
        for (long limit : {0L, 1L, 2L, size / 2, size - 2, size - 1, size, size + 1}) limits.insert(limit);
        for (long limit = 3; limit < size; limit += size / 24) limits.insert(limit);
    }
    size_t failures = 0;
    for (long limit : limits) {
        SCOPED_TRACE("file-size limit " + std::to_string(limit) + " of " + std::to_string(size));
        writeFile(dataFile, old);
        chmod(dataFile.c_str(), 0644);
        Launch l = launch(command);
        l.fileSizeLimit = limit;
        Outcome r = runBounded(l);
        EXPECT_EQ(r.status, limit < size ? 1 : 0) << describe(r);
        EXPECT_EQ(r.out, done.outcome.out);
        EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(modeOf(dataFile), 0644u);
        if (limit < size) {
            ++failures;
            EXPECT_EQ(r.err, Banner + UpdateFailed + TooLarge);
            EXPECT_TRUE(readFile(dataFile) == old) << "the old data file was changed";
        } else {
            EXPECT_EQ(r.err, Banner);
            EXPECT_TRUE(readFile(dataFile) == done.content) << "the rewrite did not complete";
        }
        if (HasFailure()) break;  // one broken byte count tells the story
    }
    if (longTests()) report("file-size limit: %zu byte counts from 0 to %ld, %zu failed writes, old file kept in each",
                            limits.size(), size + 2, failures);
}

TEST_F(FaultRun, OutOfMemoryIsReportedNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized build reserves more address space than these limits allow";
#endif
    constexpr long MiB = 1L << 20;
    // Reading the 40 MiB line takes its buffer and the reminder's copy (about
    // 100 MiB); rewriting it takes the copy and the new file's lines (about
    // 160 MiB). With the 5 MiB command line on its stack, the program and
    // libfaketime start in about 9 MiB; the copy of the arguments takes 5 MiB
    // more, joining them into one line and parsing it over 10 MiB more again.
    const std::string huge = oneTimeLine("12/25/88", std::string(40 * MiB, 'x'));
    std::string longCommand = "12/26";
    for (int i = 0; i < 80; ++i) longCommand += " " + std::string(64 * 1024, 'y');  // 5 MiB in 81 arguments
    const std::string outOfMemory = "kivo: out of memory\n";
    struct Row {
        const char* name;
        std::string content;
        std::string commandLine;
        long addressSpace;
        std::string out, err;
    };
    const Row rows[] = {
        {"reading a 40 MiB data-file line", StaffLine + huge, "12/26 party", 64 * MiB, "", outOfMemory},
        {"rewriting it, after the banner and the listing", StaffLine + huge, "12/26 party", 128 * MiB,
         StaffListed, Banner + outOfMemory},
        {"taking the arguments of a 5 MiB command line", StaffLine, longCommand, 11 * MiB, "", outOfMemory},
        {"joining and parsing that command line", StaffLine, longCommand, 20 * MiB, "", outOfMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(dataFile, row.content);
        Launch l = launch("");
        l.args = words(row.commandLine);
        l.addressSpaceLimit = row.addressSpace;
        l.stackLimit = 64 * MiB;  // room for the long command line's arguments
        Outcome r = runBounded(l);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(readFile(dataFile) == row.content) << "the data file was changed";
        EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
    }
}

// Storage exhausted from the n-th allocation on, for every n up to the first
// run that needs no more: the runtime's reserve for exceptions is the first,
// and without it no exception can say so. Without libfaketime, which
// allocates too; the command line is good on every date.
TEST_F(FaultRun, EveryAllocationFailingFromAnyOnIsReported) {
#ifndef KIVO_FAILING_ALLOC
    GTEST_SKIP() << "the failing allocator is not built for a sanitized run";
#else
    const std::string outOfMemory = "kivo: out of memory\n";
    // Without a backup, with one kept as a second name, and with one copied
    // (a file system without hard links): the backup step's storage too.
    enum class Backup { None, Linked, Copied };
    for (Backup backup : {Backup::None, Backup::Linked, Backup::Copied}) {
        SCOPED_TRACE("backup " + std::to_string(static_cast<int>(backup)));
        auto run = [this, backup](long failFrom) {
            RunSetup setup = setupOf(launch("12/25 Christmas party"));
            setup.env.erase("FAKETIME");
            setup.env.erase("FAKETIME_DONT_FAKE_MONOTONIC");
            setup.env["LD_PRELOAD"] = KIVO_FAILING_ALLOC;
            setup.env["KIVO_FAIL_ALLOCATION"] = std::to_string(failFrom);
            if (backup != Backup::None) setup.env["KIVO"] = "BACKUP";
            if (backup == Backup::Copied) {
                setup.program = KIVO_NOLINKS;
                setup.args.insert(setup.args.begin(), KIVO_BINARY);
            }
            Running running = startRun(setup);
            return finish(running);
        };
        long failFrom = 1;
        for (; failFrom < 5000; ++failFrom) {
            SCOPED_TRACE("allocations fail from the " + std::to_string(failFrom) + ". on");
            writeFile(dataFile, StaffLine);
            fs::remove(dataFile + "~");
            const Outcome r = run(failFrom);
            if (r.status == 0 && r.err == Banner) break;  // the run needed fewer
            EXPECT_EQ(r.status, 1) << describe(r);
            EXPECT_TRUE(r.err == outOfMemory || r.err == Banner + outOfMemory) << r.err;
            EXPECT_EQ(readFile(dataFile), StaffLine);
            // A backup kept just before the storage ran out is the file as it is.
            if (fileExists(dataFile + "~")) {
                EXPECT_EQ(readFile(dataFile + "~"), StaffLine);
                fs::remove(dataFile + "~");
            }
            EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
            if (HasFailure()) break;
        }
        EXPECT_GT(failFrom, 10) << "the run made almost no allocation: is the preload working?";
    }
#endif
}

// Polls dir until a name other than the data file shows up or the run ends.
bool waitForTemporary(const std::string& dir, const Running& running, std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
        if (!strayFiles(dir).empty()) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return false;
        std::this_thread::yield();
    }
    return false;
}

TEST_F(FaultRun, KillAtAnyMomentLeavesOldOrNewFile) {
    const size_t reminders = longTests() ? 1000000 : 20000;
    const size_t rounds = envCount("KIVO_KILL_ROUNDS", longTests() ? 100 : 8);
    const std::string old = sampleReminders(reminders);
    const std::string command = "12/25 Christmas party";

    // One undisturbed run, timed: from start, and from the moment its temporary appears.
    writeFile(dataFile, old);
    auto began = std::chrono::steady_clock::now();
    Running probe = start(launch(command));
    bool sawTemporary = waitForTemporary(dir.path(), probe, began + std::chrono::minutes(10));
    auto tempSeen = std::chrono::steady_clock::now();
    Outcome probed = finish(probe, std::chrono::minutes(10));
    auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(probed.status, 0) << describe(probed);
    ASSERT_EQ(probed.err, Banner);
    const std::string fresh = readFile(dataFile);
    ASSERT_NE(fresh, old);
    ASSERT_NE(fresh.find(ChristmasLine), std::string::npos);
    using micros = std::chrono::microseconds;
    const long whole = std::max<long>(1, std::chrono::duration_cast<micros>(ended - began).count());
    const long writing =
        sawTemporary ? std::max<long>(1, std::chrono::duration_cast<micros>(ended - tempSeen).count()) : whole;
    for (const std::string& name : strayFiles(dir.path())) fs::remove(dir.file(name));

    std::mt19937 random(20261222);
    size_t keptOld = 0, becameNew = 0, mixed = 0, finished = 0, leftTemporaries = 0, cleanedByLaterRun = 0;
    std::vector<std::string> stale;
    for (size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeFile(dataFile, old);
        chmod(dataFile.c_str(), 0644);
        Running running = start(launch(command));
        // A third of the kills anywhere in the run, a third while the rewrite
        // is under way, a third around its rename at the end.
        long delay;
        if (round % 3 == 0) {
            delay = std::uniform_int_distribution<long>(0, whole)(random);
        } else {
            waitForTemporary(dir.path(), running, std::chrono::steady_clock::now() + std::chrono::minutes(10));
            delay = round % 3 == 1 ? std::uniform_int_distribution<long>(0, writing)(random)
                                   : std::uniform_int_distribution<long>(writing * 8 / 10, writing * 11 / 10)(random);
        }
        std::this_thread::sleep_for(micros(delay));
        ::kill(running.pid, SIGKILL);
        Outcome r = finish(running, std::chrono::minutes(10));
        ASSERT_FALSE(r.hung);
        const std::string after = readFile(dataFile);
        if (r.signal == 0) {
            ++finished;
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_TRUE(after == fresh) << "a run that ended normally left something other than its rewrite";
        } else {
            EXPECT_EQ(r.signal, SIGKILL) << describe(r);
        }
        bool isOld = after == old, isNew = after == fresh;
        EXPECT_TRUE(isOld || isNew) << "the data file is neither the old nor the new content (" << after.size()
                                    << " bytes; old " << old.size() << ", new " << fresh.size() << ")";
        keptOld += isOld;
        becameNew += isNew;
        mixed += !isOld && !isNew;
        EXPECT_EQ(modeOf(dataFile), 0644u);

        // Temporaries from the round before have now faced one complete or killed run.
        std::vector<std::string> now = strayFiles(dir.path());
        for (const std::string& name : stale) {
            if (std::find(now.begin(), now.end(), name) == now.end())
                ++cleanedByLaterRun;
            else
                fs::remove(dir.file(name));
        }
        std::vector<std::string> fresher;
        for (const std::string& name : now)
            if (std::find(stale.begin(), stale.end(), name) == stale.end()) fresher.push_back(name);
        leftTemporaries += fresher.size();
        stale = fresher;
        if (HasFailure()) break;
    }

    // A later run with the stale temporaries of the last kill beside the file completes as usual.
    writeFile(dataFile, old);
    Outcome later = runBounded(launch(command), std::chrono::minutes(10));
    EXPECT_EQ(later.status, 0) << describe(later);
    EXPECT_EQ(later.err, Banner) << "left over: " << joined(stale);
    EXPECT_TRUE(readFile(dataFile) == fresh) << "a run after a killed one did not complete its rewrite";
    for (const std::string& name : strayFiles(dir.path()))
        EXPECT_NE(std::find(stale.begin(), stale.end(), name), stale.end()) << "a complete run left " << name;

    if (!longTests()) return;
    report("kill: %zu reminders (%zu bytes), a run takes %ld ms, its rewrite %ld ms", reminders, old.size(),
           whole / 1000, writing / 1000);
    report("kill: %zu rounds: %zu left the old file, %zu the new one (%zu of them ended before the kill), %zu neither",
           rounds, keptOld, becameNew, finished, mixed);
    report("kill: %zu stale temporaries left behind by killed runs, %zu removed by the next run", leftTemporaries,
           cleanedByLaterRun);
}

// A signal that arrives while the rewrite syncs its temporary waits until
// the rewrite is complete: the run then ends by it, the new file in place and
// nothing left beside it.
TEST_F(FaultRun, SignalDuringTheSyncLeavesNoTemporary) {
#ifndef KIVO_SLOW_FSYNC
    GTEST_SKIP() << "the slow fsync preload is not built for a sanitized run";
#else
    TempDir control;
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGUSR1}) {
        SCOPED_TRACE(strsignal(signal));
        writeFile(dataFile, StaffLine);
        const std::string mark = control.file("in-fsync"), release = control.file("release");
        fs::remove(mark);
        fs::remove(release);
        RunSetup setup = setupOf(launch("12/25 Christmas party"));
        setup.env["LD_PRELOAD"] += std::string(":") + KIVO_SLOW_FSYNC;
        setup.env["KIVO_FSYNC_MARK"] = mark;
        setup.env["KIVO_FSYNC_RELEASE"] = release;
        Running running = startRun(setup);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fileExists(mark) && !running.ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fileExists(mark)) << "the run never reached its sync";
        ::kill(running.pid, signal);
        writeFile(release, "");
        const Outcome r = finish(running);
        EXPECT_EQ(r.signal, signal) << describe(r);
        EXPECT_EQ(readFile(dataFile), StaffLine + ChristmasLine);
        EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
    }
#endif
}

// A run killed while rewriting leaves its temporary; the next run that holds
// the lock removes it, a listing too, and the backup's as well. Other names
// stay.
TEST_F(FaultRun, AnyRunHoldingTheLockRemovesStaleTemporaries) {
    for (const char* command : {"", "12/25 Christmas party"}) {
        SCOPED_TRACE(command);
        writeFile(dataFile, StaffLine);
        for (const char* name : {".kivo.dat.new-a1B2c3", ".kivo.dat~.new-Zz9yX8", ".kivo.dat.new-toolong7", "notes"})
            writeFile(dir.file(name), "left over");
        const Outcome r = runBounded(launch(command));
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(strayFiles(dir.path()), (std::vector<std::string>{".kivo.dat.new-toolong7", "notes"}));
        for (const std::string& name : strayFiles(dir.path())) fs::remove(dir.file(name));
    }
}

// The pause of /P may be cut short by a signal: the reminder given with it
// was saved before the pause began, and the output up to the pause is as it
// always was.
TEST_F(FaultRun, PauseInterruptedKeepsTheAddedReminder) {
    const std::string prompt = "\nStrike any key to continue...";
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        writeFile(dataFile, StaffLine);
        int input[2], output[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        RunSetup setup = setupOf(launch("/P 12/25 Christmas party"));
        setup.in = input[0];
        setup.out = output[1];
        Running running = startRun(setup);
        close(input[0]);
        close(output[1]);
        // Standard output up to the pause's prompt, read as it comes.
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.find(prompt) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd ready{output[0], POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(output[0], buffer, sizeof buffer);
            if (got <= 0) break;
            out.append(buffer, static_cast<size_t>(got));
        }
        EXPECT_EQ(out, StaffListed + prompt);
        ::kill(running.pid, signal);
        const Outcome r = finish(running);
        close(input[1]);
        close(output[0]);
        EXPECT_EQ(r.signal, signal) << describe(r);
        EXPECT_EQ(r.err, Banner);
        EXPECT_EQ(readFile(dataFile), StaffLine + ChristmasLine);
        EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
    }
}

// `kivo | head -1`: a reader that has gone is no failure to speak of. The run
// goes on to save what it changed, says nothing more, and ends by SIGPIPE as
// any writer whose reader left.
TEST_F(FaultRun, ReaderGoneEndsTheRunQuietlyBySigpipe) {
    struct Row {
        const char* commandLine;
        std::string err;
        std::string content;  // the data file afterwards
    };
    const Row rows[] = {
        {"", "", StaffLine},
        {"12/25 Christmas party", Banner, StaffLine + ChristmasLine},
        {"--help", "", StaffLine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine);
        writeFile(dataFile, StaffLine);
        int gone[2];
        ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
        close(gone[0]);
        RunSetup setup = setupOf(launch(row.commandLine));
        setup.out = gone[1];
        Running running = startRun(setup);
        close(gone[1]);
        const Outcome r = finish(running);
        EXPECT_EQ(r.signal, SIGPIPE) << describe(r);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(readFile(dataFile), row.content);
        EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
    }
}

// True while process pid waits in the kernel for a file lock.
bool waitsForLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    const std::string holder = " " + std::to_string(pid) + " ";
    std::string line;
    while (std::getline(locks, line))
        if (line.find("-> FLOCK") != std::string::npos && line.find(holder) != std::string::npos) return true;
    return false;
}

TEST_F(FaultRun, RunWaitingForTheLockSaysWhyOnceAndGoesOn) {
    writeFile(dataFile, StaffLine);
    // This test holds the lock as another run at its pause would.
    int holder = open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    Running waiting = start(launch("12/25 Christmas party"));
    // The run says why it waits just before it waits in the kernel.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool waited = false;
    while (!(waited = waitsForLock(waiting.pid)) && std::chrono::steady_clock::now() < until) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(waiting.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(holder);
    Outcome r = finish(waiting);
    EXPECT_TRUE(waited) << "the run never waited for the lock";
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, StaffListed);
    EXPECT_EQ(r.err, WaitedForLock + Banner);
    EXPECT_EQ(readFile(dataFile), StaffLine + ChristmasLine);
}

TEST_F(FaultRun, RunsAtOnceKeepEveryChange) {
    const size_t rounds = longTests() ? 20 : 1;
    const char* letters = "ABCDE";
    for (size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string content = StaffLine;
        for (int i = 0; i < 5; ++i) {
            content += oneTimeLine("01/0" + std::to_string(5 + i) + "/89", std::string("gone-") + letters[i]);
            content += oneTimeLine("01/1" + std::to_string(5 + i) + "/89", std::string("quiet-") + letters[i]);
        }
        writeFile(dataFile, content);

        std::vector<Launch> launches;
        for (int i = 1; i <= 20; ++i) {
            std::string day = (i < 10 ? "0" : "") + std::to_string(i);
            launches.push_back(launch("12/" + day + "/88 new-" + day));
        }
        for (int i = 0; i < 5; ++i) launches.push_back(launch(std::string("/D gone-") + letters[i]));
        for (int i = 0; i < 5; ++i) launches.push_back(launch(std::string("/F quiet-") + letters[i]));
        std::vector<Outcome> outcomes = runTogether(launches);

        for (size_t k = 0; k < outcomes.size(); ++k) {
            SCOPED_TRACE(joined(launches[k].args));
            EXPECT_EQ(outcomes[k].status, 0) << describe(outcomes[k]);
            // A run that waited long for the others says so first.
            const std::string& err = outcomes[k].err;
            EXPECT_TRUE(err == Banner || err == WaitedForLock + Banner) << err;
        }
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(outcomes[20 + i].out, "1/" + std::to_string(5 + i) + "/89 gone-" + letters[i] + " [deleted]\n");
            EXPECT_EQ(outcomes[25 + i].out,
                      "1/1" + std::to_string(5 + i) + "/89 quiet-" + letters[i] + " [forgotten]\n");
        }

        // Each change once, nothing else lost: the lines, in date order.
        std::string expected = StaffLine;
        for (int i = 1; i <= 20; ++i) {
            std::string day = (i < 10 ? "0" : "") + std::to_string(i);
            expected += oneTimeLine("12/" + day + "/88", "new-" + day);
        }
        for (int i = 0; i < 5; ++i) {
            std::string date = "01/1" + std::to_string(5 + i) + "/89";
            expected += oneTimeLine(date, std::string("quiet-") + letters[i], date);
        }
        EXPECT_EQ(readFile(dataFile), expected);
        EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
        if (HasFailure()) break;
    }
    if (longTests()) report("at once: %zu rounds of 30 runs (20 adds, 5 deletes, 5 forgets), every change kept", rounds);
}

// A data path that is not a plain, writable file: each case's setup, its run,
// and what it must leave.
struct PathCase {
    const char* name;
    std::function<void(const TempDir&)> setup;       // before the tree is handed to the run's user
    std::function<void(const TempDir&)> lockDown;    // after: permissions that the run must meet
    bool needsOtherOwner;                            // the data file belongs to someone else (root only)
    std::string commandLine;
    std::string input;
    std::map<std::string, std::string> env;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> changed;                // paths the run may change; the rest stays
    std::function<void(const TempDir&)> check;       // what the changed paths must hold
};

TEST(FaultPaths, EachGivesItsOutcomeAndLeavesTheRest) {
    const std::string& B = Banner;
    const std::string prompt = "kivo: kivo.dat not found--create it (Y/N)? ";
    const std::string cantCreate = "kivo: unable to open data file kivo.dat, can't continue\n";
    const std::string add = "12/25 Christmas party";
    auto plain = [](const std::string& content, unsigned mode) {
        return [content, mode](const TempDir& d) {
            writeFile(d.file("kivo.dat"), content);
            chmod(d.file("kivo.dat").c_str(), mode);
        };
    };
    auto nothing = [](const TempDir&) {};
    auto holds = [](const std::string& path, const std::string& content, unsigned mode) {
        return [path, content, mode](const TempDir& d) {
            EXPECT_EQ(readAnyway(d.file(path)), content) << path;
            EXPECT_EQ(modeOf(d.file(path)), mode) << path;
        };
    };
    auto linkTo = [](const std::string& target, const std::string& at = "kivo.dat") {
        return [target, at](const TempDir& d) {
            EXPECT_TRUE(fs::is_symlink(d.file(at))) << at << " is no longer a link";
            if (fs::is_symlink(d.file(at))) {
                EXPECT_EQ(fs::read_symlink(d.file(at)).string(), target);
            }
        };
    };
    // The rewrite renames a new file over the old one rather than writing into it.
    std::map<std::string, ino_t> inodes;  // of every path, just before each run
    auto renamedOver = [&inodes](const std::string& path) {
        return [&inodes, path](const TempDir& d) {
            struct stat status;
            ASSERT_EQ(lstat(d.file(path).c_str(), &status), 0) << path;
            EXPECT_NE(status.st_ino, inodes[path]) << path << " was written in place";
        };
    };
    auto both = [](std::function<void(const TempDir&)> a, std::function<void(const TempDir&)> b) {
        return [a, b](const TempDir& d) {
            a(d);
            b(d);
        };
    };

    const PathCase cases[] = {
        {"read-only directory", plain(StaffLine, 0644), [](const TempDir& d) { chmod(d.path().c_str(), 0555); },
         false, add, "", {}, 1, StaffListed, B + UpdateFailed + Denied, {}, nothing},
        {"read-only data file is made writable", plain(StaffLine, 0444), nothing, false, add, "", {}, 0,
         StaffListed, B, {"kivo.dat"}, both(holds("kivo.dat", StaffLine + ChristmasLine, 0644), renamedOver("kivo.dat"))},
        // Only a rewrite that succeeds changes the mode.
        {"read-only data file stays so through a listing", plain(StaffLine, 0444), nothing, false, "", "", {}, 0,
         StaffListed, "", {}, nothing},
        {"read-only data file in a read-only directory stays so", plain(StaffLine, 0444),
         [](const TempDir& d) { chmod(d.path().c_str(), 0555); }, false, add, "", {}, 1, StaffListed,
         B + UpdateFailed + Denied, {}, nothing},
        {"a read-only file of another owner is listed", plain(StaffLine, 0444), nothing, true, "", "", {}, 0,
         StaffListed, "", {}, nothing},
        {"a read-only file of another owner is not rewritten for an add", plain(StaffLine, 0444), nothing, true, add,
         "", {}, 1, StaffListed, B + UpdateFailed + Denied, {}, nothing},
        {"a read-only file of another owner is not rewritten for an expired reminder",
         plain(oneTimeLine("11/20/88", "Gone") + StaffLine, 0444), nothing, true, "", "", {}, 1, StaffListed,
         "kivo: unable to update data file kivo.dat: Permission denied\n", {}, nothing},
        {"permission bits survive the rewrite", plain(StaffLine, 0640), nothing, false, add, "", {}, 0,
         StaffListed, B, {"kivo.dat"}, both(holds("kivo.dat", StaffLine + ChristmasLine, 0640), renamedOver("kivo.dat"))},
        {"permission bits beyond the umask survive the rewrite", plain(StaffLine, 0666), nothing, false, add, "",
         {}, 0, StaffListed, B, {"kivo.dat"}, holds("kivo.dat", StaffLine + ChristmasLine, 0666)},
        {"link beside its target",
         [](const TempDir& d) {
             writeFile(d.file("target.dat"), StaffLine);
             chmod(d.file("target.dat").c_str(), 0640);
             fs::create_symlink("target.dat", d.file("kivo.dat"));
         },
         nothing, false, add, "", {}, 0, StaffListed, B, {"target.dat"},
         both(both(linkTo("target.dat"), holds("target.dat", StaffLine + ChristmasLine, 0640)),
              renamedOver("target.dat"))},
        {"link through another link",
         [](const TempDir& d) {
             writeFile(d.file("target.dat"), StaffLine);
             chmod(d.file("target.dat").c_str(), 0600);
             fs::create_symlink("target.dat", d.file("hop.dat"));
             fs::create_symlink("hop.dat", d.file("kivo.dat"));
         },
         nothing, false, add, "", {}, 0, StaffListed, B, {"target.dat"},
         both(both(linkTo("target.dat", "hop.dat"), linkTo("hop.dat")),
              holds("target.dat", StaffLine + ChristmasLine, 0600))},
        {"relative link named by FILE: into another directory",
         [](const TempDir& d) {
             fs::create_directory(d.file("links"));
             fs::create_directory(d.file("store"));
             writeFile(d.file("store/real.dat"), StaffLine);
             chmod(d.file("store/real.dat").c_str(), 0644);
             fs::create_symlink("../store/real.dat", d.file("links/mine.dat"));
         },
         nothing, false, add, "", {{"KIVO", "FILE:links/mine.dat"}}, 0, StaffListed, B, {"store/real.dat"},
         both(both(linkTo("../store/real.dat", "links/mine.dat"),
                   holds("store/real.dat", StaffLine + ChristmasLine, 0644)),
              renamedOver("store/real.dat"))},
        {"dangling link, answer Y, creates the target",
         [](const TempDir& d) { fs::create_symlink("made.dat", d.file("kivo.dat")); }, nothing, false, add, "y",
         {}, 0, "", B + prompt + "Y\n", {"made.dat"},
         both(linkTo("made.dat"), [](const TempDir& d) { EXPECT_EQ(readFile(d.file("made.dat")), ChristmasLine); })},
        {"dangling link, answer N", [](const TempDir& d) { fs::create_symlink("made.dat", d.file("kivo.dat")); },
         nothing, false, add, "n", {}, 1, "", B + prompt + "N\n", {}, nothing},
        {"dangling link into a missing directory",
         [](const TempDir& d) { fs::create_symlink("nowhere/made.dat", d.file("kivo.dat")); }, nothing, false, add,
         "y", {}, 1, "", B + prompt + "Y\n" + cantCreate, {}, nothing},
        {"directory as the data path is not offered for creation",
         [](const TempDir& d) {
             fs::create_directory(d.file("kivo.dat"));
             writeFile(d.file("kivo.dat/inside"), StaffLine);
         },
         nothing, false, add, "y", {}, 1, "", cantCreate, {}, nothing},
        {"unreadable data file", plain(StaffLine, 0200), nothing, false, add, "", {}, 1, "",
         "kivo: can't open data file kivo.dat: " + Denied, {}, nothing},
        {"unreadable read-only data file keeps its mode", plain(StaffLine, 0000), nothing, false, add, "", {}, 1, "",
         "kivo: can't open data file kivo.dat: " + Denied, {}, nothing},
        // Only a file that is not there is offered for creation.
        {"data file in a folder the user may not search",
         [](const TempDir& d) {
             fs::create_directory(d.file("locked"));
             writeFile(d.file("locked/kivo.dat"), StaffLine);
         },
         [](const TempDir& d) { chmod(d.file("locked").c_str(), 0600); }, false, add, "y",
         {{"KIVO", "FILE:locked/kivo.dat"}}, 1, "", "kivo: can't open data file locked/kivo.dat: " + Denied, {},
         [](const TempDir& d) {
             chmod(d.file("locked").c_str(), 0755);
             EXPECT_EQ(readFile(d.file("locked/kivo.dat")), StaffLine);
         }},
        {"data file behind a loop of links",
         [](const TempDir& d) {
             fs::create_symlink("loop.dat", d.file("kivo.dat"));
             fs::create_symlink("kivo.dat", d.file("loop.dat"));
         },
         nothing, false, add, "y", {}, 1, "",
         "kivo: can't open data file kivo.dat: Too many levels of symbolic links\n", {}, nothing},
    };

    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOtherOwner && !runningAsRoot()) continue;  // only root can give a file to another owner
        TempDir d;
        c.setup(d);
        handOver(d.path());
        if (c.needsOtherOwner) lchown(d.file("kivo.dat").c_str(), 0, 0);
        c.lockDown(d);
        const Tree before = snapshot(d.path());
        inodes.clear();
        for (const auto& [path, kind] : before) {
            struct stat status;
            if (lstat(d.file(path).c_str(), &status) == 0) inodes[path] = status.st_ino;
        }

        Launch l;
        l.args = words(c.commandLine);
        l.dir = d.path();
        l.input = c.input;
        l.env = c.env;
        l.unprivileged = true;
        Outcome r = runBounded(l);
        chmod(d.path().c_str(), 0755);

        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        Tree after = snapshot(d.path());
        after["."] = before.at(".");  // the test itself restored the directory's bits
        EXPECT_EQ(without(after, c.changed), without(before, c.changed)) << "the run changed something else";
        c.check(d);
    }
}

// Another account and a group that the tests' users share or do not.
constexpr uid_t OtherUser = UnprivilegedUser - 1;
constexpr gid_t SharedGroup = 4711;

// A group as kivo names it: by its name, else its number.
std::string groupName(gid_t group) {
    const struct group* entry = getgrgid(group);
    return entry ? entry->gr_name : std::to_string(group);
}

struct stat statusOf(const std::string& path) {
    struct stat status{};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// After a run as root (sudo, root's cron) or by another member of a shared
// group, the owner must still be able to use the file.
TEST(FaultOwners, RewriteKeepsOwnerAndGroupOrTheOldFile) {
    if (!runningAsRoot()) GTEST_SKIP() << "only root can give files to other users and run as them";
    struct Row {
        const char* name;
        bool asRoot;                // else as UnprivilegedUser
        std::vector<gid_t> groups;  // UnprivilegedUser's supplementary groups
        uid_t owner;
        gid_t group;
        unsigned mode;
        int status;
        std::string err;
        uid_t ownerAfter;
        gid_t groupAfter;
        unsigned modeAfter = 0;  // 0: the mode stays
    };
    const Row rows[] = {
        {"root's run leaves another user's file theirs", true, {}, UnprivilegedUser, UnprivilegedGroup, 0640, 0,
         Banner, UnprivilegedUser, UnprivilegedGroup},
        {"a member of the file's group keeps its group", false, {SharedGroup}, OtherUser, SharedGroup, 0664, 0, Banner,
         UnprivilegedUser, SharedGroup},
        {"a run that cannot keep the group keeps the old file", false, {}, OtherUser, SharedGroup, 0666, 1,
         Banner + UpdateFailed + "Operation not permitted\n", OtherUser, SharedGroup},
        // After `cp -p`, `tar x` or root's chown, the owner lacks the group: the
        // file takes the owner's, and no one gains access through it.
        {"the owner outside the file's group updates it in a group of its own", false, {}, UnprivilegedUser,
         SharedGroup, 0664, 0,
         Banner + "kivo: kivo.dat is now in group " + groupName(UnprivilegedGroup) +
             ", without group access: its group 4711 is not one of yours\n",
         UnprivilegedUser, UnprivilegedGroup, 0604},
        {"the owner of a read-only file outside its group", false, {}, UnprivilegedUser, SharedGroup, 0440, 0,
         Banner + "kivo: kivo.dat is now in group " + groupName(UnprivilegedGroup) +
             ", without group access: its group 4711 is not one of yours\n",
         UnprivilegedUser, UnprivilegedGroup, 0600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir d;
        const std::string file = d.file("kivo.dat");
        writeFile(file, StaffLine);
        handOver(d.path());
        ASSERT_EQ(chown(file.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
        Launch l;
        l.args = words("12/25 Christmas party");
        l.dir = d.path();
        l.unprivileged = !row.asRoot;
        l.groups = row.groups;
        const Outcome r = runBounded(l);
        EXPECT_EQ(r.status, row.status) << describe(r);
        EXPECT_EQ(r.out, StaffListed);
        EXPECT_EQ(r.err, row.err);
        const struct stat after = statusOf(file);
        EXPECT_EQ(after.st_uid, row.ownerAfter);
        EXPECT_EQ(after.st_gid, row.groupAfter);
        EXPECT_EQ(after.st_mode & 07777, row.modeAfter ? row.modeAfter : row.mode);
        EXPECT_EQ(readFile(file), row.status == 0 ? StaffLine + ChristmasLine : StaffLine);
        EXPECT_EQ(strayFiles(d.path()), std::vector<std::string>{});
    }
}

// A path that is there and is no regular file is refused at once: no offer
// to create it, and nothing renamed over it (a device node gone would be gone
// for every program).
TEST(FaultPaths, NoRegularFileIsOfferedForCreationOrReplaced) {
    struct Row {
        const char* name;
        std::function<bool(const TempDir&)> make;  // makes "node"; false where it cannot be made
        std::string kivo;                          // the KIVO variable
        std::string refused;                       // the path the message names
    };
    auto device = [](const TempDir& d) { return mknod(d.file("node").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; };
    const Row rows[] = {
        {"character device", device, "FILE:node", "node"},
        {"link to a character device",
         [device](const TempDir& d) { return device(d) && symlink("node", d.file("kivo.dat").c_str()) == 0; }, "",
         "kivo.dat"},
        {"FIFO", [](const TempDir& d) { return mkfifo(d.file("node").c_str(), 0666) == 0; }, "FILE:node", "node"},
        {"socket",
         [](const TempDir& d) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = d.file("node");
             if (path.size() >= sizeof address.sun_path) return false;
             std::strcpy(address.sun_path, path.c_str());
             const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             close(fd);
             return bound;
         },
         "FILE:node", "node"},
        {"folder", [](const TempDir& d) { return mkdir(d.file("node").c_str(), 0777) == 0; }, "FILE:node", "node"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir d;
        if (!row.make(d)) continue;  // a device node needs root
        const Tree before = snapshot(d.path());
        const ino_t node = statusOf(d.file("node")).st_ino;
        Launch l;
        l.args = words("/U 12/25 Christmas party");
        l.dir = d.path();
        l.input = "y";
        if (!row.kivo.empty()) l.env["KIVO"] = row.kivo;
        const Outcome r = runBounded(l);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kivo: unable to open data file " + row.refused + ", can't continue\n");
        EXPECT_EQ(statusOf(d.file("node")).st_ino, node);
        EXPECT_EQ(snapshot(d.path()), before);
    }
}

// A shell's `ulimit -f` leaves SIGXFSZ at its default, which would kill the
// run halfway: the write must fail instead, and the run say why. Without
// libfaketime, whose own start meets the limit: nothing checked here depends
// on the date.
TEST_F(FaultRun, FileSizeLimitOfAShellFailsTheRewriteNotTheRun) {
    writeFile(dataFile, StaffLine);
    RunSetup setup = setupOf(launch("/U"));
    for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC"}) setup.env.erase(name);
    setup.fileSizeLimit = 0;
    setup.fileSizeSignalKept = true;
    Running running = startRun(setup);
    const Outcome r = finish(running);
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, Banner + UpdateFailed + TooLarge);
    EXPECT_EQ(readFile(dataFile), StaffLine);
    EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
}

// Output that is lost fails the run, with one message while standard error
// takes it; what the run changed is saved all the same, and a closed
// descriptor is never taken by a file the run opens. libfaketime takes a
// closed descriptor for itself before the program starts, so those runs go
// without it, on a date that cannot matter: 12/25 is always to come.
TEST_F(FaultRun, FailedOutputEndsWithStatusOneAndSaysWhy) {
    const std::string full = "kivo: error writing standard output: No space left on device\n";
    const std::string closed = "kivo: error writing standard output: Bad file descriptor\n";
    const int devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devFull, 0);
    const std::string christmas = "  Christmas party\n";  // the end of the added line, in any year
    struct Row {
        const char* name;
        std::string commandLine;
        int out, err;  // descriptors, ClosedStream, or -1 collected
        std::string errText;
        std::string added;  // the end of the data file's last line afterwards, "" = unchanged
    };
    const Row rows[] = {
        {"listing to a full device", "", devFull, -1, full, ""},
        {"--help to a full device", "--help", devFull, -1, full, ""},
        {"--version to a closed descriptor", "--version", ClosedStream, -1, closed, ""},
        {"an add with its listing to a full device is saved", "12/25 Christmas party", devFull, -1, Banner + full,
         christmas},
        {"the banner to a full device", "/V", -1, devFull, "", ""},
        {"an add with both closed is saved whole", "12/25 Christmas party", ClosedStream, ClosedStream, "", christmas},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(dataFile, StaffLine);
        RunSetup setup = setupOf(launch(row.commandLine));
        if (row.out == ClosedStream || row.err == ClosedStream)
            for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC"}) setup.env.erase(name);
        setup.out = row.out;
        setup.err = row.err;
        Running running = startRun(setup);
        const Outcome r = finish(running);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, row.errText);
        const std::string content = readFile(dataFile);
        if (row.added.empty()) {
            EXPECT_EQ(content, StaffLine);
        } else {
            EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2) << content;
            EXPECT_TRUE(content.ends_with(row.added)) << content;
        }
        EXPECT_EQ(strayFiles(dir.path()), std::vector<std::string>{});
    }
    close(devFull);
}

}  // namespace
}  // namespace kivo::test
