#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/app.h"
#include "console/console.h"
#include "language/language.h"

namespace kivo {
namespace {

constexpr const char* DefaultDataFile = "kivo.dat";

// True when text begins with keyword, compared without regard to ASCII case.
bool startsWithKeyword(const char* text, const char* keyword) {
    return equalsFolded(text, keyword, std::strlen(keyword));
}

// The end of a field that runs to the next space (tabs do not end it).
const char* nextSpaceOrEnd(const char* pos) {
    const char* space = std::strchr(pos, ' ');
    return space ? space : pos + std::strlen(pos);
}

// Reads "%u,%u" into column and row; false when fewer than two numbers are read.
bool readPosition(const char* pos, uint16_t& column, uint16_t& row) {
    uint16_t first = 0, second = 0;
    const char* after = scanNumber(pos, first);
    if (!after) return false;
    column = first;
    if (*after != ',') return false;
    if (!scanNumber(after + 1, second)) return false;
    row = second;
    return true;
}

const char* applyCal(RunState& state, const char* pos) {
    const char* behind = pos + 4;
    if (!readPosition(behind, state.calColumn, state.calRow)) fail("invalid CAL in KIVO variable");
    return nextSpaceOrEnd(behind);
}

// ATTRIB:normal,highlight,exit — each part completes one select-graphic-
// rendition sequence; the parts may be empty but may not begin with a space.
const char* applyAttrib(RunState& state, const char* pos) {
    constexpr const char* Invalid = "invalid ATTRIB in KIVO variable";
    // A later ATTRIB goes on behind the "m" that ended the earlier one's
    // sequence; the console ends the whole with one "m" more.
    if (state.options.attributesOn) {
        state.attrNormal += 'm';
        state.attrHighlight += 'm';
        state.attrExit += 'm';
    }
    const char* first = pos + 7;
    const char* comma = std::strchr(first, ',');
    if (*first == ' ' || !comma) fail(Invalid);
    state.attrNormal.append(first, comma);
    const char* second = comma + 1;
    if (*second == '\0' || *second == ' ') fail(Invalid);
    comma = std::strchr(second, ',');
    if (!comma) fail(Invalid);
    state.attrHighlight.append(second, comma);
    const char* third = comma + 1;
    if (*third == '\0' || *third == ' ') fail(Invalid);
    const char* end = nextSpaceOrEnd(third);
    state.attrExit.append(third, end);
    state.options.attributesOn = 1;
    return *end ? end + 1 : end;
}

const char* applyFile(RunState& state, const char* pos) {
    const char* name = pos + 5;
    const char* end = name + std::strcspn(name, " \t");
    if (end == name) fail("invalid FILE in KIVO variable");
    state.dataPath.assign(name, end);
    return end;
}

const char* applyLook(RunState& state, const char* pos) {
    const char* behind = pos + 5;
    uint16_t days = 0;
    if (!scanNumber(behind, days) || days == 0xFFFF) fail("invalid LOOK value in KIVO variable");
    state.options.lookaheadDays = days;
    return nextSpaceOrEnd(behind);
}

bool isNoUpdateField(const char* pos) {
    if (!startsWithKeyword(pos, "NOUPDATE")) return false;
    return pos[8] == '\0' || pos[8] == ' ';
}

[[noreturn]] void failWithPath(const char* format, const std::string& path) {
    std::string message = format;
    message.replace(message.find("%s"), 2, path);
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

void makeWritable(const std::string& path) {
    if (access(path.c_str(), W_OK) == 0) return;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || chmod(path.c_str(), status.st_mode | S_IWUSR) != 0 ||
        access(path.c_str(), W_OK) != 0)
        failWithPath("error accessing data file %s", path);
}

}  // namespace

void applyKivoDir(RunState& state, const std::string& value) {
    std::string& path = state.dataPath;
    path = value;
    if (path.empty() || path.back() != '/') path += '/';
}

void applyZivuze(RunState& state, const std::string& value) {
    if (!readPosition(value.c_str(), state.calColumn, state.calRow)) fail("invalid ZIVUZE value\n");
}

void applyKivoVariable(RunState& state, const std::string& value) {
    const char* pos = value.c_str();
    while (*(pos = skipBlanks(pos)) != '\0') {
        if (startsWithKeyword(pos, "CAL:"))
            pos = applyCal(state, pos);
        else if (startsWithKeyword(pos, "ATTRIB:"))
            pos = applyAttrib(state, pos);
        else if (startsWithKeyword(pos, "FILE:"))
            pos = applyFile(state, pos);
        else if (startsWithKeyword(pos, "LOOK:"))
            pos = applyLook(state, pos);
        else if (isNoUpdateField(pos)) {
            state.options.noUpdate = 1;
            pos += 8;
        } else
            fail("field in KIVO variable not FILE, ATTRIB, CAL, or LOOK");
    }
}

void completeDataPath(RunState& state) {
    std::string& path = state.dataPath;
    if (path.empty() || path.back() == '/') path += DefaultDataFile;
}

void ensureDataFile(RunState& state) {
    const std::string& path = state.dataPath;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        offerCreation(state, path);
    else
        makeWritable(path);
}

void checkAnsiDriver(RunState& state) {
    // Only a terminal on both sides can answer and show the looks; a pipe, a
    // file or a run from cron goes on exactly as a run without ATTRIB.
    if (!inputIsTerminal() || !outputIsTerminal()) {
        state.options.attributesOn = 0;
        return;
    }
    if (detectAnsi()) {
        // From here on, every end of the run restores the screen's look.
        useAttributes(state.attrNormal, state.attrHighlight, state.attrExit);
        writeNormal();
        return;
    }
    fail("ATTRIB specified, ANSI driver not responding");
}

void applySettings(RunState& state, const LineSettings& settings) {
    RunOptions& options = state.options;
    if (settings.lookahead != NoLookahead) {
        options.lookaheadDays = settings.lookahead;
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
        options.noUpdate = 0;
    }
}

}  // namespace kivo
