// Runs of the real executable for the fault and bad-input tests, beyond what
// runKivoBinary offers: bounded in time, started together behind a gate,
// killed at a chosen moment, and run as an unprivileged user when the tests
// run as root (so that file permissions apply to them). Header-only; the
// runner itself is in harness.cpp.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace kivo::test {

// KIVO_LONG_TESTS set (and not 0) switches the long versions on.
inline bool longTests() {
    const char* value = std::getenv("KIVO_LONG_TESTS");
    return value && *value && std::string(value) != "0";
}

struct Launch {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // on top of PATH, HOME, LANG=C, TZ=UTC
    std::string date = "1988-11-27";         // the day the clock shows
    std::string input;                       // standard input, then its end
    std::string dir;                         // working directory
    long fileSizeLimit = -1;                 // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1 = none
    long addressSpaceLimit = -1;             // RLIMIT_AS in bytes, for the program with its preload; -1 = none
    long stackLimit = -1;                    // RLIMIT_STACK in bytes (a quarter bounds the arguments); -1 = as is
    bool unprivileged = false;               // as root: run as UnprivilegedUser
    std::vector<gid_t> groups;               // as UnprivilegedUser: its supplementary groups
    int gate = -1;                           // the child waits for end of file here before it starts
    int gateWriter = -1;                     // the gate's other end, which the child must not hold
};

// The setup of a launch, its streams collected; HOME is its directory.
inline RunSetup setupOf(const Launch& launch) {
    RunSetup setup;
    setup.args = launch.args;
    setup.env = runEnvironment(launch.date);
    setup.env["HOME"] = launch.dir.empty() ? std::string("/") : launch.dir;
    for (const auto& [name, value] : launch.env) setup.env[name] = value;
    setup.input = launch.input;
    setup.dir = launch.dir;
    setup.fileSizeLimit = launch.fileSizeLimit;
    setup.addressSpaceLimit = launch.addressSpaceLimit;
    setup.stackLimit = launch.stackLimit;
    setup.unprivileged = launch.unprivileged;
    setup.groups = launch.groups;
    setup.gate = launch.gate;
    setup.gateWriter = launch.gateWriter;
    return setup;
}

// Starts the program; it runs until finish() collects it or the object goes.
inline Running start(const Launch& launch) { return startRun(setupOf(launch)); }

// One whole run, bounded in time.
inline Outcome runBounded(const Launch& launch, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    Running running = start(launch);
    return finish(running, limit);
}

// Many runs held at a gate and released together.
inline std::vector<Outcome> runTogether(std::vector<Launch> launches,
                                        std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    int gate[2];
    if (pipe2(gate, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    std::vector<Running> runs;
    try {
        for (Launch& launch : launches) {
            launch.gate = gate[0];
            launch.gateWriter = gate[1];
            runs.push_back(start(launch));
        }
    } catch (...) {
        close(gate[0]);
        close(gate[1]);
        throw;
    }
    close(gate[0]);
    close(gate[1]);  // every child now sees end of file and goes on
    return finishAll(runs, limit);
}

// Gives the tree to UnprivilegedUser when the tests run as root, so that the
// unprivileged runs meet the permissions the test sets.
inline void handOver(const std::string& path) {
    if (!runningAsRoot()) return;
    std::error_code ignored;
    lchown(path.c_str(), UnprivilegedUser, UnprivilegedGroup);
    for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored))
        lchown(entry.path().c_str(), UnprivilegedUser, UnprivilegedGroup);
}

}  // namespace kivo::test
