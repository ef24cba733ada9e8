#include <string>

#include "app/app.h"
#include "console/console.h"

namespace kivo {
namespace {

constexpr int VersionMajor = 2, VersionMinor = 1, VersionRevision = 6;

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

}  // namespace

void endRun(int status) { throw RunEnded{status}; }

void fail(std::string_view message) {
    std::string line = "kivo: ";
    line += message;
    line += '\n';
    writeErr(line);
    endRun(1);
}

void failAt(std::string_view message, const char* pos) {
    showBanner();
    const RunState& state = run();
    std::string line = "kivo: ";
    line += message;
    line += " (in ";
    if (state.parseSource == state.commandLine.c_str())
        line += "command line";
    else
        line += "file, line " + std::to_string(state.options.fileLine);
    if (pos) line += " near column " + std::to_string(pos - state.parseSource + 1);
    line += ")\n";
    writeErr(line);
    endRun(1);
}

void reportOutOfMemory() { writeErr("kivo: out of memory\n"); }

void showBanner() {
    RunOptions& options = run().options;
    if (!options.bannerShown) {
        writeErr("KIVO " + std::to_string(VersionMajor) + "." + std::to_string(VersionMinor) +
                 std::to_string(VersionRevision) + " reminders and calendar\n");
    }
    options.bannerShown = 1;
}

void showUsage() {
    showBanner();
    std::string text;
    for (const char* line : usageLines) text += line;
    writeErr(text);
    endRun(1);
}

}  // namespace kivo
