// Program driver and configuration: the process-wide records of one run, the
// run itself, start-up settings, and every way a run reports and ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "store/store.h"

namespace kivo {

// Flags are 0 or 1.
struct RunOptions {
    uint16_t lookaheadDays = 10;
    uint16_t updateFile = 0;
    uint16_t bannerShown = 0;
    uint16_t lookaheadForced = 0;
    uint16_t attributesOn = 0;
    uint16_t noUpdate = 0;
    uint32_t fileLine = 0;  // data-file lines read so far; counts without wrap
    uint16_t pauseAfter = 0;
    // A failure was reported and the run went on (the rewrite, the calendar):
    // the run still ends with status 1.
    uint16_t failureReported = 0;
};

// Everything one run holds; made afresh for every run.
struct RunState {
    RunOptions options;
    CalDate today;  // month, day, year and dayNumber of the run's date
    std::string commandLine;
    // Start of the line being parsed: commandLine.c_str() exactly while the
    // command line is parsed.
    const char* parseSource = nullptr;
    uint16_t calColumn = 56;
    uint16_t calRow = 2;
    uint16_t calendarWanted = 0;
    uint16_t calMonth = 0;
    uint16_t calYear = 0;
    std::string dataPath;
    std::string attrNormal = "\x1b[";
    std::string attrHighlight = "\x1b[";
    std::string attrExit = "\x1b[";
    bool utf8Box = false;  // the locale's character set is UTF-8
    ReminderList requestList;
    ReminderList reminderList;
    DataLock dataLock;  // held from reading the data file to the end of the run
};

// The current run's records.
RunState& run();
// Starts a fresh set of records for a new run.
void resetRun();

// Thrown to end a run; only the program's entry turns it into an exit status.
struct RunEnded {
    int status;
};
[[noreturn]] void endRun(int status);

// Writes "kivo: <message>" and a newline to standard error; ends the run with 1.
[[noreturn]] void fail(std::string_view message);
// The banner, then the message with the place in the line being parsed
// (column of pos when pos is not null); ends the run with 1.
[[noreturn]] void failAt(std::string_view message, const char* pos);
// Writes the banner to standard error unless this run has already written it.
void showBanner();
// The banner and the usage text; ends the run with 1.
[[noreturn]] void showUsage();
// Writes "kivo: out of memory" and a newline to standard error without taking
// anything from the heap; the caller ends the run with 1.
void reportOutOfMemory();
// The usage text and the forms of a date, on standard output; ends the run with 0.
[[noreturn]] void showHelp();
// "kivo" and the version, on standard output; ends the run with 0.
[[noreturn]] void showVersion();

// What the outside world gives one run.
struct Invocation {
    std::vector<std::string> args;  // the program's arguments, without its name
    std::optional<std::string> kivo;
    std::optional<std::string> kivoDir;
    std::optional<std::string> zivuze;
    uint16_t month = 0, day = 0, year = 0;  // today, from the clock
    bool utf8 = false;                      // the locale's character set is UTF-8
};

// One whole run; returns its exit status.
int runKivo(const Invocation& invocation);
// The program's entry: reads the arguments, the environment and the clock,
// makes one run and ends the process with its status.
[[noreturn]] void mainEntry(int argc, char** argv);

// Start-up settings, each applied to run(): KIVODIR, ZIVUZE, KIVO, the
// completion of the data path, and the existence test with its prompt.
void applyKivoDir(const std::string& value);
void applyZivuze(const std::string& value);
void applyKivoVariable(const std::string& value);
void completeDataPath();
void ensureDataFile();
// With ATTRIB: nothing where standard input or output is no terminal (the
// attributes go off); else writes attrNormal when the terminal answers, or
// ends the run.
void checkAnsiDriver();

}  // namespace kivo
