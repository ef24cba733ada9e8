// Test support: steps and whole runs in-process, runs of the real executable,
// and fresh temporary directories.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"

namespace kivo::test {

// KIVO_REQUIRE_CHECKERS set (and not 0), as .ci/run sets it: an outside
// program that judges a run (tmux, an iCalendar checker) and is not installed
// fails the test that needs it, so that a machine short of one cannot pass for
// checked.
inline bool checkersRequired() {
    const char* value = std::getenv("KIVO_REQUIRE_CHECKERS");
    return value && *value && std::string(value) != "0";
}

// Skips the test for want of an outside program, or fails it where checkers
// are required.
#define KIVO_SKIP_WITHOUT_CHECKER(why)                                      \
    do {                                                                    \
        if (::kivo::test::checkersRequired()) GTEST_FAIL() << (why);        \
        GTEST_SKIP() << (why);                                              \
    } while (0)

// The project's version, as the build gives it.
inline const std::string Version = KIVO_VERSION;
// What every run that writes the banner begins its standard error with.
inline const std::string Banner = "KIVO " + Version + " reminders and calendar\n";
// The usage text after the banner.
inline const std::string UsageText =
    "usage: KIVO /# /D /F /L /P /U /V /Y# EVERY dow date text\n"
    "  /#          alter lookahead days\n"
    "  /D          delete a reminder\n"
    "  /F          forget a reminder\n"
    "  /L[(m/y)]   display a calendar\n"
    "  /P          pause after reminders\n"
    "  /U          force a file update\n"
    "  /V          display version\n"
    "  /Y#         specify a year for display\n"
    "  EVERY       forces date to float\n"
    "  dow         specifies a day of the week\n"
    "  date        specifies a date\n"
    "  text        specifies reminder text\n";

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// A descriptor open for reading at the start of a file holding input, whole
// before anyone reads it, so that no writer can block.
int inputFile(const std::string& input);

// The arguments of a command line as the shell would split it on blanks.
std::vector<std::string> words(const std::string& commandLine);

// What one step in this process wrote, and how it ended.
struct Captured {
    int status = -1;  // the status of the RunEnded that ended the step; -1 when it went through
    std::string out;
    std::string err;
    size_t inputRead = 0;  // bytes of the input the step read
};
// Runs step with the console's standard output and error going to temporary
// files and its standard input reading input (then its end); the console's
// own streams are back when it returns.
Captured capture(const std::function<void()>& step, const std::string& input = "");

// One whole run in this process, in directory dir, with the given standard
// input; status is the run's exit status.
RunResult runInProcess(const std::string& dir, const Invocation& invocation, const std::string& input = "");

// What a run of the real executable gets.
struct Command {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // over PATH, HOME, LANG=C and TZ=UTC
    std::string date = "1988-11-27";         // the day faketime gives the run
    std::string input;                       // standard input (then its end)
    std::string dir;                         // working directory
    long fileSizeLimit = -1;                 // bytes a file may grow to; -1 = no limit
    bool honourPermissions = false;          // even for root: no override of file modes
};

// The account that runs stand in for when the tests run as root and a run
// must meet file permissions.
constexpr uid_t UnprivilegedUser = 65534;
constexpr gid_t UnprivilegedGroup = 65534;

inline bool runningAsRoot() { return geteuid() == 0; }

// libfaketime itself, preloaded into every run; throws when it is not installed.
const std::string& fakeTimeLibrary();

// The variables of every run: a fixed search path, locale and time zone, the
// clock at noon of date (YYYY-MM-DD), and the tests' sanitizer options.
std::map<std::string, std::string> runEnvironment(const std::string& date);

// In a run's standard streams: the run's controlling terminal.
constexpr int TerminalStream = -2;
// In a run's standard streams: closed, as a shell's >&- leaves it.
constexpr int ClosedStream = -3;

// Everything about one start of the executable. The runner turns it into
// argument and variable arrays, paths and limits before it forks; between
// fork and exec the child makes only system calls that are safe in the child
// of a threaded process.
struct RunSetup {
    std::string program;                      // the absolute path of another program; "" = kivo
    std::vector<std::string> args;            // after the program's name
    std::map<std::string, std::string> env;   // the whole environment
    std::string input;                        // standard input, then its end, when in is -1
    std::string dir;                          // working directory; "" keeps the tests' own
    // RLIMIT_FSIZE in bytes, SIGXFSZ ignored (libfaketime's start meets the
    // limit too, before the program can ignore it); -1 = none.
    long fileSizeLimit = -1;
    bool fileSizeSignalKept = false;          // SIGXFSZ left as a shell's ulimit leaves it, for a run without libfaketime
    long addressSpaceLimit = -1;              // RLIMIT_AS in bytes, for the program with its preload; -1 = none
    long stackLimit = -1;                     // RLIMIT_STACK in bytes (a quarter bounds the arguments); -1 = as is
    bool honourPermissions = false;           // as root: without the capabilities that override file modes
    bool unprivileged = false;                // as root: as UnprivilegedUser
    std::vector<gid_t> groups;                // as UnprivilegedUser: its supplementary groups
    std::string terminal;                     // when set: a new session with this terminal as its own
    // Descriptors that become standard input, output and error, or
    // TerminalStream or ClosedStream; -1: a file holding input, and pipes that
    // are collected.
    int in = -1;
    int out = -1;
    int err = -1;
    int gate = -1;                            // the child waits for end of file here before it starts
    int gateWriter = -1;                      // the gate's other end, which the child must not hold
};

// The setup of a run of command, its streams collected.
RunSetup setupOf(const Command& command);

// The executable as UnprivilegedUser can start it: the build's own when that
// user can reach it, else a copy in a directory of its own, made once and
// removed when the tests end. Throws when not even the copy can be run.
const std::string& unprivilegedProgram();

// The files in /dev/shm that libfaketime made for process pid, or for any
// process that has ended.
void removeFaketimeFilesOf(pid_t pid);
void removeStaleFaketimeFiles();

// How a run ended and what it wrote.
struct Outcome : RunResult {
    bool hung = false;  // still running at the deadline; killed
    int signal = 0;     // the signal that ended it, 0 when it exited
};

std::string describe(const Outcome& outcome);

// Reads a run's standard output and standard error as they come, so that a
// run never blocks on a full pipe while the test does something else. A
// descriptor of -1 is not read.
struct Collector {
    std::string out, err;
    std::thread reader;

    Collector(int outFd, int errFd);
    ~Collector();
};

// A started run; finish() collects it. Dropped unfinished, it is killed.
struct Running {
    pid_t pid = -1;
    std::unique_ptr<Collector> output;

    Running() = default;
    Running(Running&& other) noexcept;
    Running& operator=(Running&& other) noexcept;
    ~Running();
    // Whether the process has ended (it stays to be collected).
    bool ended() const;
};

// Starts the executable as setup says; it runs until finish() collects it or
// the object goes.
Running startRun(const RunSetup& setup);

// Waits for the runs to end and collects their outputs; a run still going
// after the limit is killed and marked hung.
std::vector<Outcome> finishAll(std::vector<Running>& runs, std::chrono::milliseconds limit = std::chrono::seconds(60));
Outcome finish(Running& running, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs the kivo executable under faketime and collects what it wrote; a run
// still going after a minute is killed (status 128 + SIGKILL).
RunResult runKivoBinary(const Command& command);

}  // namespace kivo::test
