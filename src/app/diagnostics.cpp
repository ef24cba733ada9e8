/*
 * Writes what a run says about itself and ends runs early. Warnings and failures pass through one
 * chain: `fail` calls `warn`, which calls `ask`, so each gets the same "kivo: " prefix, and `fail`
 * then throws `RunEnded` through `endRun`. `runOnce` in the driver catches that exception and
 * takes the exit status from it. The banner, warnings and the usage text after a bad line go to
 * standard error, while requested help and version text go to standard output. The only run state
 * changed here is `bannerShown`, which keeps the banner to one appearance.
 */
#include <string>

#include "app/app.h"
#include "console/console.h"
#include "language/language.h"

namespace kivo {
namespace {

// The project's version, given by the build, so that the banner, --version
// and the package always agree.
#ifndef KIVO_VERSION
#error "KIVO_VERSION comes from the build"
#endif
constexpr const char* Version = KIVO_VERSION;

// Each entry carries its own newline, because `showUsage` and `showHelp` join the entries with
// nothing between them.
constexpr const char* usageLines[] = {
    "usage: KIVO /# /D /F /L /P /U /V /Y# EVERY dow date text\n",
    "  /#          alter lookahead days\n",
    "  /D          delete a reminder\n",
    "  /F          forget a reminder\n",
    "  /L[(m/y)]   display a calendar\n",
    "  /P          pause after reminders\n",
    "  /U          force a file update\n",
    "  /V          display version\n",
    "  /Y#         specify a year for display\n",
    "  EVERY       forces date to float\n",
    "  dow         specifies a day of the week\n",
    "  date        specifies a date\n",
    "  text        specifies reminder text\n",
};

// Follows the usage text in --help: what a date may look like, and commands
// that can be pasted into a shell as they stand.
constexpr const char* dateFormLines[] = {
    "\n",
    "dates (a part written * means any; such a date, or one after EVERY, recurs):\n",
    "  12/25/88    25 December 1988, once\n",
    "  12/25       the coming 25 December; every year: EVERY 12/25 or 12/25/*\n",
    "  15          the coming 15th; every month: EVERY 15 or */15\n",
    "  12/88       every day of December 1988 (a second number above 31 is a year)\n",
    "  Mon         the coming Monday; every week: EVERY Mon\n",
    "  Fri 13      the coming 13th, which must be a Friday; every one: EVERY Fri 13\n",
    "  2w 1/12/27  12 January 2027 and every 2 weeks on (d, w, m, y: 1 to 999);\n",
    "              EVERY 2w Tue from the coming Tuesday (EVERY 2 Tue: a 2nd on a Tuesday)\n",
    "  Mon,Wed     the coming Monday or Wednesday; Mon-Fri each weekday of a week\n",
    "  last Fri    the coming last Friday of a month (also 1st .. 5th); every one:\n",
    "              EVERY last Fri; with a month: EVERY 4th Thu 11/*\n",
    "  2027-02-07  7 February 2027, once (the same as 2/7/27; also after /~)\n",
    "  TODAY       today's date; TOMORROW the day after\n",
    "  /E1/21      after a date: it lasts through 21 January; after EVERY: it ends then\n",
    "  88, 1988    years: 81 to 99 are 1981 to 1999, 0 to 80 are 2000 to 2080\n",
    "a date with no text (beside /L, /P, /#) lists as a run on that day would,\n",
    "changing nothing; a month and year means its first day\n",
    "\n",
    "  9:30        a time of day (24-hour), as the text's first word; 9:30-10:15\n",
    "              with its end; KIVO=TIMES lists a day's reminders in time order\n",
    "  --          ends the switches: every later word is text, even -dentist\n",
    "  --json      the listing as JSON Lines, for programs (see JSON in kivo(1))\n",
    "  --complete  the shells' candidates (bash, zsh, fish: COMPLETION in kivo(1))\n",
    "\n",
    "examples (quote what holds * ' ( & # ! for the shell):\n",
    "  kivo 12/25 Christmas party\n",
    "  kivo EVERY Mon staff meeting\n",
    "  kivo EVERY 15 pay rent\n",
    "  kivo 1/19 /E1/21 Hamburg trip\n",
    "  kivo EVERY Mon /E3/29/27 evening course\n",
    "  kivo EVERY 2w Tue bins\n",
    "  kivo EVERY Mon,Wed,Fri gym\n",
    "  kivo EVERY last Fri team drinks\n",
    "  kivo EVERY 4th Thu '11/*' Thanksgiving\n",
    "  kivo /Y1950 '3/15/*' \"Mother's birthday\"\n",
    "  kivo /7 EVERY 4/15 taxes\n",
    "  kivo /F staff\n",
    "  kivo '/L(2/27)'\n",
    "  kivo 1/19\n",
    "  kivo /L 2/14\n",
};

}  // namespace

// Throwing instead of exiting lets destructors run on the way up. `RunEnded` has no base class, so
// the `StoreFailure` and `RequestFailure` handlers it passes in the driver do not catch it.
void endRun(int status) { throw RunEnded{status}; }

// Adds no newline, so the cursor stays behind the question; `warn` appends its own before calling
// here.
void ask(std::string_view question) {
    std::string line = "kivo: ";
    line += question;
    writeErr(line);
}

void warn(std::string_view message) {
    std::string line(message);
    line += '\n';
    ask(line);
}

void fail(std::string_view message) {
    warn(message);
    endRun(1);
}

// The banner must come first, since `fail` does not return.
void failAt(RunState& state, const ParsedLine& line, LineSource source) {
    showBanner(state);
    fail(locatedMessage(line, source));
}

// Does not go through `warn`, whose strings may need the heap that has just run out.
void reportOutOfMemory() { writeErr("kivo: out of memory\n"); }

void showBanner(RunState& state) {
    RunOptions& options = state.options;
    // A --json run starts with the flag already 1, so even its failures print no banner. For an
    // unknown switch the driver calls this before its warning and `showUsage` calls it again; the
    // second call writes nothing.
    if (!options.bannerShown) {
        writeErr(std::string("KIVO ") + Version + " reminders and calendar\n");
    }
    options.bannerShown = 1;
}

void showUsage(RunState& state) {
    showBanner(state);
    std::string text;
    for (const char* line : usageLines) text += line;
    writeErr(text);
    endRun(1);
}

// Needs no `RunState`, as the driver answers --help before any setting is read.
void showHelp() {
    std::string text;
    for (const char* line : usageLines) text += line;
    for (const char* line : dateFormLines) text += line;
    writeOut(text);
    endRun(0);
}

void showVersion() {
    writeOut(std::string("kivo ") + Version + "\n");
    endRun(0);
}

}  // namespace kivo
