// Runs of the real executable for the fault and bad-input tests, beyond what
// runKivoBinary offers: bounded in time, started together behind a gate,
// killed at a chosen moment, and run as an unprivileged user when the tests
// run as root (so that file permissions apply to them). Header-only.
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

// The account the runs use instead of root.
constexpr uid_t UnprivilegedUser = 65534;
constexpr gid_t UnprivilegedGroup = 65534;

inline bool runningAsRoot() { return geteuid() == 0; }

// KIVO_LONG_TESTS set (and not 0) switches the long versions on.
inline bool longTests() {
    const char* value = std::getenv("KIVO_LONG_TESTS");
    return value && *value && std::string(value) != "0";
}

// libfaketime itself: the faketime wrapper forks, so a signal sent to it would
// not reach the program.
inline std::string fakeTimeLibrary() {
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                  "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                                  "/usr/lib/faketime/libfaketime.so.1", "/usr/lib64/faketime/libfaketime.so.1"})
        if (access(candidate, R_OK) == 0) return candidate;
    std::error_code ignored;
    for (auto& entry : std::filesystem::directory_iterator("/usr/lib", ignored)) {
        auto candidate = entry.path() / "faketime" / "libfaketime.so.1";
        if (access(candidate.c_str(), R_OK) == 0) return candidate.string();
    }
    throw std::runtime_error("libfaketime.so.1 not found (Debian package faketime)");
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
    int gate = -1;                           // the child waits for end of file here before it starts
    int gateWriter = -1;                     // the gate's other end, which the child must not hold
};

struct Outcome : RunResult {
    bool hung = false;  // still running at the deadline; killed
    int signal = 0;     // the signal that ended it, 0 when it exited
};

inline std::string describe(const Outcome& outcome) {
    std::string text = "status " + std::to_string(outcome.status);
    if (outcome.hung) text += " (hung, killed)";
    if (outcome.signal) text += " (signal " + std::to_string(outcome.signal) + ")";
    std::string err = outcome.err.substr(0, 400);
    return text + ", stderr: " + err;
}

// Reads a run's standard output and standard error as they come, so that a
// run never blocks on a full pipe while the test does something else.
struct Collector {
    std::string out, err;
    std::thread reader;

    Collector(int outFd, int errFd)
        : reader([this, outFd, errFd] {
              pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
              int open = 2;
              char buffer[65536];
              while (open > 0) {
                  if (poll(fds, 2, -1) < 0) continue;
                  for (int k = 0; k < 2; ++k) {
                      if (fds[k].fd < 0 || !fds[k].revents) continue;
                      ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
                      if (got > 0) {
                          (k == 0 ? out : err).append(buffer, static_cast<size_t>(got));
                      } else {
                          close(fds[k].fd);
                          fds[k].fd = -1;
                          --open;
                      }
                  }
              }
          }) {}
    ~Collector() {
        if (reader.joinable()) reader.join();
    }
};

// A started run; finish() collects it. Dropped unfinished, it is killed.
struct Running {
    pid_t pid = -1;
    std::unique_ptr<Collector> output;

    Running() = default;
    Running(Running&& other) noexcept : pid(std::exchange(other.pid, -1)), output(std::move(other.output)) {}
    Running& operator=(Running&& other) noexcept {
        std::swap(pid, other.pid);
        std::swap(output, other.output);
        return *this;
    }
    ~Running() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            removeFaketimeFilesOf(pid);
        }
    }
};

namespace detail {

inline std::vector<std::string> environment(const Launch& launch) {
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C", "TZ=UTC",
                                 "LD_PRELOAD=" + fakeTimeLibrary(), "FAKETIME=@" + launch.date + " 12:00:00",
                                 "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    env.push_back("HOME=" + (launch.dir.empty() ? std::string("/") : launch.dir));
    // A sanitizer build must accept libfaketime loaded before its runtime.
    std::string asan = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
    env.push_back("ASAN_OPTIONS=" + asan);
    if (const char* given = std::getenv("UBSAN_OPTIONS")) env.push_back(std::string("UBSAN_OPTIONS=") + given);
    for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);
    return env;
}

}  // namespace detail

// Starts the program; it runs until finish() collects it or the object goes.
inline Running start(const Launch& launch) {
    removeStaleFaketimeFiles();
    std::vector<std::string> args{KIVO_BINARY};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = detail::environment(launch);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    int in = inputFile(launch.input);
    bool drop = launch.unprivileged && runningAsRoot();
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (in > 2) close(in);
        if (launch.fileSizeLimit >= 0) {
            struct rlimit limit{static_cast<rlim_t>(launch.fileSizeLimit), static_cast<rlim_t>(launch.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
        }
        if (drop && (setgroups(0, nullptr) != 0 || setgid(UnprivilegedGroup) != 0 || setuid(UnprivilegedUser) != 0))
            _exit(125);
        if (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0) _exit(126);
        if (launch.gate >= 0) {
            if (launch.gateWriter >= 0) close(launch.gateWriter);
            char byte;
            while (read(launch.gate, &byte, 1) > 0) {
            }
        }
        for (auto [resource, bytes] : {std::pair{RLIMIT_STACK, launch.stackLimit},
                                       std::pair{RLIMIT_AS, launch.addressSpaceLimit}}) {
            struct rlimit limit;
            if (bytes < 0 || getrlimit(resource, &limit) != 0) continue;
            limit.rlim_cur = static_cast<rlim_t>(bytes);
            if (setrlimit(resource, &limit) != 0) _exit(124);
        }
        execve(KIVO_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    close(in);
    close(outPipe[1]);
    close(errPipe[1]);
    Running running;
    running.pid = child;
    running.output = std::make_unique<Collector>(outPipe[0], errPipe[0]);
    return running;
}

// Waits for the runs to end and collects their outputs; a run still going
// after the limit is killed and marked hung.
inline std::vector<Outcome> finishAll(std::vector<Running>& runs,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::vector<Outcome> outcomes(runs.size());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t i = 0; i < runs.size(); ++i) {
        int status = 0;
        for (;;) {
            if (waitpid(runs[i].pid, &status, WNOHANG) == runs[i].pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(runs[i].pid, SIGKILL);
                outcomes[i].hung = true;
                waitpid(runs[i].pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        removeFaketimeFilesOf(runs[i].pid);
        runs[i].pid = -1;
        if (WIFEXITED(status)) {
            outcomes[i].status = WEXITSTATUS(status);
        } else {
            outcomes[i].signal = WTERMSIG(status);
            outcomes[i].status = 128 + outcomes[i].signal;
        }
        runs[i].output->reader.join();  // the pipes reach their end with the process
        outcomes[i].out = std::move(runs[i].output->out);
        outcomes[i].err = std::move(runs[i].output->err);
    }
    return outcomes;
}

inline Outcome finish(Running& running, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::vector<Running> one;
    one.push_back(std::move(running));
    return finishAll(one, limit).front();
}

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
    for (Launch& launch : launches) {
        launch.gate = gate[0];
        launch.gateWriter = gate[1];
        runs.push_back(start(launch));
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
