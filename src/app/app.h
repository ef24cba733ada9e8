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
#include "language/language.h"
#include "store/store.h"

namespace kivo {

// Flags are 0 or 1.
struct RunOptions {
    uint16_t updateFile = 0;
    uint16_t bannerShown = 0;
    uint16_t lookaheadForced = 0;
    uint16_t pauseAfter = 0;
    // A failure was reported and the run went on (the rewrite, the calendar):
    // the run still ends with status 1.
    uint16_t failureReported = 0;
};

// Everything one run holds; made afresh for every run and passed to what
// reads it. The start-up settings (the data path, the calendar's place, the
// attribute parts, the lookahead, NOUPDATE, whether ATTRIB was given) are
// read into its StartSettings; the lines of the run may change the lookahead
// and NOUPDATE later.
struct RunState : StartSettings {
    RunOptions options;
    CalDate today;  // month, day, year and dayNumber of the run's date, or of the day looked at
    // The command line asked to look at a day: the run lists as on that day
    // and changes nothing (no request, no rewrite, no banner for one).
    bool viewing = false;
    std::string commandLine;
    // --json: the listing as JSON Lines for programs, without banner,
    // calendar, pause or attributes; a missing data file is not offered.
    bool json = false;
    // The data file is read without its lock: a --json run whose command line
    // changes nothing, which then changes nothing at all.
    bool unlocked = false;
    uint16_t calendarWanted = 0;
    uint16_t calMonth = 0;
    uint16_t calYear = 0;
    bool utf8Box = false;  // the locale's character set is UTF-8
    // TERM names a terminal (set, not "dumb"): one that takes escape sequences.
    bool terminalNamed = false;
    bool noColor = false;  // NO_COLOR is set and not empty: no attributes
    Store store;
    DataLock dataLock;  // held from reading the data file to the end of the run
    // The reminder the command line added, and how its date word was read:
    // what a terminal is told when the listing will not show it as typed.
    const Reminder* added = nullptr;
    DateReading addedReading = DateReading::AsWritten;
    std::string addedDateWord;
};

// Thrown to end a run; only the program's entry turns it into an exit status.
struct RunEnded {
    int status;
};
[[noreturn]] void endRun(int status);

// Writes "kivo: <message>" and a newline to standard error.
void warn(std::string_view message);
// Writes "kivo: <question>" to standard error, for the answer to follow on the line.
void ask(std::string_view question);
// Warns with the message; ends the run with 1.
[[noreturn]] void fail(std::string_view message);
// The banner, then the failed line's message with its place: "(in command
// line)" or "(in file, line N)", and " near column C" when the line names one;
// ends the run with 1.
[[noreturn]] void failAt(RunState& state, const ParsedLine& line, LineSource source);
// Writes the banner to standard error unless this run has already written it.
void showBanner(RunState& state);
// The banner and the usage text; ends the run with 1.
[[noreturn]] void showUsage(RunState& state);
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
    std::optional<std::string> term;         // TERM
    std::optional<std::string> noColor;      // NO_COLOR
    uint16_t month = 0, day = 0, year = 0;  // today, from the clock
    bool utf8 = false;                      // the locale's character set is UTF-8
};

// "--complete WORDS...", "--complete-ics WORDS..." or "--complete-variable
// VALUE" as the first argument: the shell's candidates for the last word, on
// standard output; the data file read without its lock, nothing changed,
// asked or said on standard error; ends the run with 0. Else returns.
void answerCompletion(const Invocation& invocation);
// One whole run; returns its exit status.
int runKivo(const Invocation& invocation);
// The program's entry: reads the arguments, the environment and the clock,
// makes one run and ends the process with its status.
[[noreturn]] void mainEntry(int argc, char** argv);

// Start-up settings, each applied to the run: KIVODIR, ZIVUZE, KIVO, the
// completion of the data path, and the existence test with its prompt.
// (KIVODIR and the completion are the core's readKivoDir and completeDataPath.)
void applyZivuze(RunState& state, const std::string& value);
void applyKivoVariable(RunState& state, const std::string& value);
// A KIVODIR that gives the data path and names no folder (something else, or
// nothing) ends the run with a message naming it.
void checkKivoDir(const RunState& state);
void ensureDataFile(RunState& state);
// With ATTRIB: nothing where standard input or output is no terminal, where
// TERM names none, or under NO_COLOR (the attributes stay off); else switches
// attributes on and writes the normal one when the terminal answers, or says
// that it does not and goes on without them.
void checkAnsiDriver(RunState& state);
// Applies what a parsed line asks of the run.
void applySettings(RunState& state, const LineSettings& settings);
// Takes a parsed line into the run: its settings, then its record into the
// store (first of its day from the command line, last from the data file), or
// the end of the run that a stopping line asks for (/V, the usage text, the
// failure with its place). A reminder from the command line that the file
// already holds, written alike, is not added again, and standard error says
// so. True when a record was added.
bool takeLine(RunState& state, ParsedLine&& line, LineSource source);

}  // namespace kivo
