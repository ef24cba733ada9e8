#include "console/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace kivo {
namespace {

std::FILE* outStream = nullptr;  // null: standard output
std::FILE* errStream = nullptr;  // null: standard error
int inFd = STDIN_FILENO;
bool inputEnded = false;  // read() has reported the end of standard input

std::FILE* out() { return outStream ? outStream : stdout; }

// The attribute sequences while attributes are on.
struct Attributes {
    bool on = false;
    std::string normal, highlight, exit;
};
Attributes attributes;

// Select graphic rendition with the given parameters.
std::string graphicRendition(std::string_view parameters) {
    std::string sequence = "\x1b[";
    sequence += parameters;
    sequence += 'm';
    return sequence;
}
std::FILE* err() { return errStream ? errStream : stderr; }

constexpr int Escape = 0x1b;
// Device status report: asks the terminal for its cursor position report
// ESC [ row ; column R, counted from 1.
constexpr std::string_view CursorPositionQuery = "\x1b[6n";
// Each step back, blank, step back erases one echoed character of the query.
constexpr std::string_view EraseQueryEcho = "\b \b\b \b\b \b\b \b";
// Save cursor and restore cursor: the terminal keeps the place itself.
constexpr std::string_view SaveCursor = "\x1b" "7";
constexpr std::string_view RestoreCursor = "\x1b" "8";

// How long keyReady waits while a terminal's answer is expected: a terminal
// answers asynchronously, so its first byte may take a moment; the rest of an
// answer follows at once. Once a wait has run out the answer is over, and
// later tests within the same exchange do not wait again.
constexpr int FirstAnswerByteMs = 300;
constexpr int NextAnswerByteMs = 100;
enum class Answer { NotExpected, Awaited, Arriving, Over };
Answer answer = Answer::NotExpected;

// The terminal's settings while standard input is in non-canonical, no-echo
// mode; restored on every way out, including an interrupt.
struct termios savedTerminal;
volatile std::sig_atomic_t rawActive = 0;

void restoreTerminal() {
    if (rawActive) {
        tcsetattr(inFd, TCSANOW, &savedTerminal);
        rawActive = 0;
    }
}

extern "C" void onInterrupt(int signal) {
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Puts a terminal on standard input into non-canonical, no-echo mode; true
// when this call did so (and so must restore it), false when standard input is
// no terminal or is already in that mode.
bool enterRawMode() {
    if (rawActive || !isatty(inFd)) return false;
    if (tcgetattr(inFd, &savedTerminal) != 0) return false;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, onInterrupt);
    struct termios raw = savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawActive = 1;
    if (tcsetattr(inFd, TCSANOW, &raw) != 0) {
        rawActive = 0;
        return false;
    }
    return true;
}

// Holds raw mode for its lifetime; the outermost holder restores it.
struct RawMode {
    bool entered = enterRawMode();
    RawMode() = default;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode() {
        if (entered) restoreTerminal();
    }
};

// Marks the time in which a terminal's answer is expected, so that keyReady
// may wait for it.
struct AnswerWait {
    AnswerWait() { answer = Answer::Awaited; }
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;
    ~AnswerWait() { answer = Answer::NotExpected; }
};

int answerWaitMs() {
    switch (answer) {
        case Answer::Awaited: return FirstAnswerByteMs;
        case Answer::Arriving: return NextAnswerByteMs;
        default: return 0;
    }
}

// A byte is waiting when poll() says so within timeoutMs.
int waitForByte(int timeoutMs) {
    struct pollfd request{inFd, POLLIN, 0};
    int got;
    do {
        got = poll(&request, 1, timeoutMs);
    } while (got < 0 && errno == EINTR);
    return got > 0 && (request.revents & (POLLIN | POLLHUP)) ? 1 : 0;
}

void sendQuery() {
    writeOut(CursorPositionQuery);
    flushOut();
}

// Reads one number of a cursor position report up to its terminator. Every
// other byte counts as a digit, in 16-bit arithmetic; false when the report
// breaks off.
bool readReportNumber(int16_t& value, int terminator) {
    for (;;) {
        if (!keyReady()) return false;
        int key = readKey();
        if (key == EndOfInput) return false;
        if (key == terminator) return true;
        value = static_cast<int16_t>(value * 10 + (key - '0'));
    }
}

// Asks the terminal where the cursor is; false when its report breaks off.
bool readCursorReport(int16_t& column, int16_t& row) {
    RawMode raw;  // held from the query to the end of the answer, so it is never echoed
    drainKeys();  // keys typed ahead are no part of the answer
    sendQuery();
    AnswerWait wait;
    for (int skipped = 0; skipped < 2; ++skipped)  // ESC and "[", taken unchecked
        if (keyReady()) readKey();
    column = row = 0;
    if (!readReportNumber(row, ';') || !readReportNumber(column, 'R')) return false;
    --column;
    --row;
    drainKeys();  // a carriage return or anything else behind the "R"
    return true;
}

}  // namespace

void writeOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out()); }

void writeErr(std::string_view text) {
    flushOut();
    std::fwrite(text.data(), 1, text.size(), err());
    std::fflush(err());
}

void flushOut() { std::fflush(out()); }

void setStreams(std::FILE* outTo, std::FILE* errTo, int inputFd) {
    outStream = outTo;
    errStream = errTo;
    inFd = inputFd;
    inputEnded = false;
}

int readKey() {
    flushOut();
    if (inputEnded) return EndOfInput;
    RawMode raw;
    unsigned char byte = 0;
    ssize_t got;
    do {
        got = read(inFd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        inputEnded = true;
        return EndOfInput;
    }
    return byte;
}

int keyReady() {
    if (inputEnded) return 0;
    RawMode raw;
    int ready = waitForByte(answerWaitMs());
    if (answer != Answer::NotExpected) answer = ready ? Answer::Arriving : Answer::Over;
    return ready;
}

void drainKeys() {
    while (keyReady())
        if (readKey() == EndOfInput) break;
}

int readFreshKey() {
    RawMode raw;
    drainKeys();
    return readKey();
}

bool outputIsTerminal() { return isatty(fileno(out())) != 0; }

int detectAnsi() {
    // Where no terminal could answer, asking would only leave a stray reply.
    if (!isatty(inFd) || !outputIsTerminal()) return 0;
    RawMode raw;
    drainKeys();
    sendQuery();
    AnswerWait wait;
    if (keyReady() && readKey() == Escape) {
        drainKeys();  // the rest of the report
        return 1;
    }
    writeOut(EraseQueryEcho);
    return 0;
}

void useAttributes(std::string_view normal, std::string_view highlight, std::string_view exit) {
    attributes.normal = graphicRendition(normal);
    attributes.highlight = graphicRendition(highlight);
    attributes.exit = graphicRendition(exit);
    attributes.on = true;
}

void dropAttributes() { attributes.on = false; }

bool attributesOn() { return attributes.on; }

void writeNormal() {
    if (attributes.on) writeOut(attributes.normal);
}

void writeExit() {
    if (attributes.on) writeOut(attributes.exit);
}

void appendHighlight(std::string& out) {
    if (attributes.on) out += attributes.highlight;
}

void appendNormal(std::string& out) {
    if (attributes.on) out += attributes.normal;
}

void gotoXY(int16_t column, int16_t row) {
    if (!attributes.on && !outputIsTerminal()) return;
    // cursor position, counted from 1
    writeOut("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
}

void getCursor(int16_t& column, int16_t& row) {
    if (attributes.on) {
        if (readCursorReport(column, row)) return;
        attributes.on = false;
    }
    column = row = -1;
}

CursorMark markCursor() {
    CursorMark mark;
    getCursor(mark.column, mark.row);
    mark.known = attributes.on;
    if (!mark.known && outputIsTerminal()) writeOut(SaveCursor);
    return mark;
}

void returnToMark(const CursorMark& mark) {
    if (mark.known)
        gotoXY(mark.column, mark.row);
    else if (outputIsTerminal())
        writeOut(RestoreCursor);
}

}  // namespace kivo
