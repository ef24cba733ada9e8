// The runner of the executable: what a run receives from the tests beside its
// arguments and variables. A run that waits for the data file's lock, which
// the test holds, shows it in /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/process.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Where each descriptor of process pid leads.
std::set<std::string> descriptorsOf(pid_t pid) {
    std::set<std::string> targets;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        targets.insert(entry.path().filename().string() + " " + fs::read_symlink(entry.path(), ignored).string());
    return targets;
}

// A field of /proc/<pid>/status, such as the mask of ignored signals.
std::string statusField(pid_t pid, const std::string& name) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    return status.substr(from, status.find('\n', from) - from);
}

struct Runner : ::testing::Test {
    TempDir dir;
    std::string dataFile = dir.file("kivo.dat");
    int lock = -1;

    void SetUp() override {
        writeFile(dataFile, "");
        handOver(dir.path());
        lock = open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
    }
    void TearDown() override {
        if (lock >= 0) close(lock);
    }

    // Starts a listing that stops at the lock; false when it never got there.
    // Until its exec the child holds a copy of the test's own descriptor of
    // the data file; only kivo itself counts.
    bool startWaiting(const Launch& launch, Running& running) {
        running = start(launch);
        const std::string held = " " + fs::canonical(dataFile).string();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && !running.ended()) {
            if (readFile("/proc/" + std::to_string(running.pid) + "/comm") == "kivo\n")
                for (const std::string& target : descriptorsOf(running.pid))
                    if (target.size() > held.size() &&
                        target.compare(target.size() - held.size(), held.size(), held) == 0)
                        return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    Outcome release(Running& running) {
        close(lock);
        lock = -1;
        return finish(running);
    }
};

TEST_F(Runner, RunHoldsOnlyItsStandardStreams) {
    // Open beside the run: a descriptor without close-on-exec, and the pipes
    // of another run that is still going.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    Launch launch;
    launch.dir = dir.path();
    for (bool unprivileged : {false, true}) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as the tests");
        launch.unprivileged = unprivileged;
        Running other, run;
        ASSERT_TRUE(startWaiting(launch, other));
        ASSERT_TRUE(startWaiting(launch, run));
        std::set<std::string> unexpected;
        for (const std::string& target : descriptorsOf(run.pid)) {
            const std::string number = target.substr(0, target.find(' '));
            const std::string path = target.substr(target.find(' ') + 1);
            if (number == "0" || number == "1" || number == "2") continue;
            if (path == fs::canonical(dataFile).string() || path.rfind("/dev/shm/faketime_", 0) == 0) continue;
            unexpected.insert(target);
        }
        EXPECT_EQ(unexpected, std::set<std::string>{});
        Outcome o = release(run);
        EXPECT_EQ(o.status, 0) << describe(o);
        Outcome p = finish(other);
        EXPECT_EQ(p.status, 0) << describe(p);
        lock = open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
    }
    close(stray);
}

TEST_F(Runner, RunStartsWithNoSignalIgnoredOrBlocked) {
    // Tests may ignore SIGPIPE and block signals in the thread that starts a run.
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    struct Row {
        const char* name;
        long fileSizeLimit;
        std::string ignored;  // the mask of /proc/<pid>/status
    };
    // kivo ignores SIGXFSZ itself, so that a write past a file-size limit
    // fails instead of killing: the one bit either way.
    const Row rows[] = {
        {"no limit: the runner ignores nothing", -1, "0000000001000000"},
        {"file-size limit: the runner ignores SIGXFSZ for libfaketime's start", 1000, "0000000001000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Launch launch;
        launch.dir = dir.path();
        launch.fileSizeLimit = row.fileSizeLimit;
        Running run;
        ASSERT_TRUE(startWaiting(launch, run));
        EXPECT_EQ(statusField(run.pid, "SigIgn"), row.ignored);
        EXPECT_EQ(statusField(run.pid, "SigBlk"), "0000000000000000");
        Outcome o = release(run);
        EXPECT_EQ(o.status, 0) << describe(o);
        lock = open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace kivo::test
