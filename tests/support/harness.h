// Test support: steps and whole runs in-process, runs of the real executable,
// and fresh temporary directories.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace kivo::test {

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

// The files in /dev/shm that libfaketime made for process pid, or for any
// process that has ended.
void removeFaketimeFilesOf(pid_t pid);
void removeStaleFaketimeFiles();

// In a child whose standard streams are set: becomes kivo under faketime with
// the command's arguments, variables, directory and limits.
[[noreturn]] void execKivo(const Command& command);

// Runs the kivo executable under faketime and collects what it wrote.
RunResult runKivoBinary(const Command& command);

}  // namespace kivo::test
