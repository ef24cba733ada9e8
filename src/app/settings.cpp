#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app.h"
#include "console/console.h"
#include "language/language.h"

namespace kivo {
namespace {

[[noreturn]] void failWithPath(std::string_view format, const std::string& path) {
    const size_t at = format.find("%s");
    std::string message(format.substr(0, at));
    message += path;
    message += format.substr(at + 2);
    fail(message);
}

// Asks whether to create the missing data file; the answer N, or the end of
// standard input, ends the run with status 1.
void offerCreation(RunState& state, const std::string& path) {
    showBanner(state);
    ask(path + " not found--create it (Y/N)? ");
    int answer;
    do {
        int key = readKeyPress();  // an arrow or a letter with an accent is one ignored key
        answer = key == EndOfInput ? 'N' : (key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
    } while (answer != 'Y' && answer != 'N');
    writeErr(std::string(1, static_cast<char>(answer)) + "\n");
    if (answer == 'N') endRun(1);
    // Never truncate: a file that appeared since the test keeps its reminders.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) failWithPath("unable to open data file %s, can't continue", path);
    close(fd);
}

}  // namespace

void applyZivuze(RunState& state, const std::string& value) {
    if (const char* fault = readZivuze(state, value)) fail(fault);
}

void applyKivoVariable(RunState& state, const std::string& value) {
    if (const char* fault = readKivoVariable(state, value)) fail(fault);
}

void checkKivoDir(const RunState& state) {
    if (namesNoFolder(state.kivoDir)) fail("KIVODIR is not a folder: " + state.kivoDir);
}

void ensureDataFile(RunState& state) {
    const std::string& path = state.dataPath;
    struct stat status;
    // Only a file that is not there is offered for creation: one that cannot
    // be looked up (a folder on the way the user may not search, a loop of
    // links) is there or not, and Y could not make it.
    if (stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || state.json) fail("can't open data file " + path + ": " + std::strerror(errno));
        offerCreation(state, path);
    }
    // A device, a FIFO, a socket or a folder is there and is no data file:
    // nothing may be created in its place, nor renamed over it later.
    else if (!S_ISREG(status.st_mode)) {
        failWithPath("unable to open data file %s, can't continue", path);
    }
    // A read-only data file of one's own is left as it is here: the rewrite
    // that replaces it, when one is needed and succeeds, makes the new file
    // writable by its owner.
}

void checkAnsiDriver(RunState& state) {
    // Only a terminal on both sides, of a type that takes escape sequences,
    // can answer and show the looks; a pipe, a file, a run from cron, a dumb
    // terminal or NO_COLOR goes on exactly as a run without ATTRIB.
    if (!inputIsTerminal() || !outputIsTerminal() || !state.terminalNamed || state.noColor) {
        state.attributesOn = 0;
        return;
    }
    if (detectAnsi()) {
        // From here on, every end of the run restores the screen's look.
        useAttributes(state.attrNormal, state.attrHighlight, state.attrExit);
        writeNormal();
        return;
    }
    // The looks are no part of the run's job: it goes on without them.
    warn("ATTRIB specified, ANSI driver not responding");
    state.attributesOn = 0;
}

void applySettings(RunState& state, const LineSettings& settings) {
    RunOptions& options = state.options;
    if (settings.lookahead != NoLookahead) {
        state.lookaheadDays = settings.lookahead;
        options.lookaheadForced = 1;
    }
    if (settings.calendarWanted) {
        state.calendarWanted = 1;
        state.calMonth = settings.calMonth;
        state.calYear = settings.calYear;
    }
    if (settings.pauseAfter) options.pauseAfter = 1;
    if (settings.forceUpdate) {
        options.updateFile = 1;
        state.noUpdate = 0;
    }
    if (settings.firstDateSettled) options.updateFile = 1;
}

}  // namespace kivo
