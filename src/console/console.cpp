#include "console/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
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

// The first failed write to each stream since the streams were set.
StreamFailures streamFailures;
void noteFailure(int& failure) {
    if (failure == 0) failure = errno != 0 ? errno : EIO;
}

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

// How long a terminal's answer is waited for: a terminal answers
// asynchronously, and a remote one may take its time over the first byte; the
// rest of an answer follows at once. A complete answer costs no wait at all.
constexpr int FirstAnswerByteMs = 1000;
constexpr int NextAnswerByteMs = 100;
// The bytes of one key press (an escape sequence, a UTF-8 character) arrive
// together; a byte that does not follow within this time is no part of it.
constexpr int KeyByteMs = 25;

// One byte read ahead of its time and given back: the next read returns it.
int pendingByte = -1;

// The terminal's settings while standard input is in non-canonical, no-echo
// mode; restored on every way out, including an interrupt.
struct termios savedTerminal;
int rawFd = -1;  // the terminal put in that mode
volatile std::sig_atomic_t rawActive = 0;
// Set once a wait for an answer has run out: whatever arrives from then on is
// a late answer, which must not be echoed nor reach the shell. The terminal
// then stays in no-echo mode to the end of the run, whose input is discarded.
volatile std::sig_atomic_t answerOverdue = 0;

// The look the screen is left in, written on every end of the run once armed.
// Prepared beforehand, so that an interrupt can write it with write(2) alone.
std::atomic<const char*> exitLookBytes{nullptr};
std::atomic<size_t> exitLookSize{0};
int exitLookFd = STDOUT_FILENO;
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);

void restoreTerminal() {
    if (rawActive) {
        tcsetattr(rawFd, TCSANOW, &savedTerminal);
        rawActive = 0;
    }
}

// What every way out does for the terminal, an interrupt included: only
// async-signal-safe calls.
void leaveTerminal() {
    const char* bytes = exitLookBytes.load();
    size_t left = bytes ? exitLookSize.load() : 0;
    while (left > 0) {
        ssize_t written = write(exitLookFd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    if (answerOverdue) tcflush(inFd, TCIFLUSH);
    restoreTerminal();
}

extern "C" void onInterrupt(int signal) {
    leaveTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Back to a console that has promised nothing: the terminal in its own modes,
// no exit look, no late answer expected, no byte given back.
void resetConsole() {
    restoreTerminal();
    exitLookSize = 0;
    exitLookBytes = nullptr;
    answerOverdue = 0;
    pendingByte = -1;
}

void catchInterrupts() {
    static bool installed = false;
    if (installed) return;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, onInterrupt);
    installed = true;
}

// From now on every end of the run, an interrupt included, writes look (which
// stays in place) as the run's last output.
void armExitLook(const std::string& look) {
    exitLookSize = 0;
    exitLookBytes = nullptr;
    exitLookFd = fileno(out());
    exitLookBytes = look.data();
    exitLookSize = look.size();
    catchInterrupts();
}

// Puts a terminal on standard input into non-canonical, no-echo mode; true
// when this call did so (and so must restore it), false when standard input is
// no terminal or is already in that mode.
bool enterRawMode() {
    if (rawActive || !isatty(inFd)) return false;
    if (tcgetattr(inFd, &savedTerminal) != 0) return false;
    catchInterrupts();
    struct termios raw = savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawFd = inFd;
    rawActive = 1;
    if (tcsetattr(inFd, TCSANOW, &raw) != 0) {
        rawActive = 0;
        return false;
    }
    return true;
}

// Holds raw mode for its lifetime; the outermost holder restores it, unless
// a late answer may still arrive (then the end of the run does).
struct RawMode {
    bool entered = enterRawMode();
    RawMode() = default;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode() {
        if (entered && !answerOverdue) restoreTerminal();
    }
};

// A byte is waiting when poll() says so within timeoutMs.
int waitForByte(int timeoutMs) {
    struct pollfd request{inFd, POLLIN, 0};
    int got;
    do {
        got = poll(&request, 1, timeoutMs);
    } while (got < 0 && errno == EINTR);
    return got > 0 && (request.revents & (POLLIN | POLLHUP)) ? 1 : 0;
}

// True when a byte can be read within timeoutMs.
bool byteWithin(int timeoutMs) {
    if (pendingByte >= 0) return true;
    if (inputEnded) return false;
    RawMode raw;
    return waitForByte(timeoutMs) != 0;
}

// The bytes of the terminal's answer to one query, each waited for a bounded
// time. Once a wait has run out the answer is over: later bytes are taken only
// when already there.
class AnswerReader {
public:
    bool next(int& key) {
        if (!byteWithin(over_ ? 0 : started_ ? NextAnswerByteMs : FirstAnswerByteMs)) {
            if (!over_) answerOverdue = 1;
            over_ = true;
            return false;
        }
        started_ = true;
        key = readKey();
        return key != EndOfInput;
    }

private:
    bool started_ = false;
    bool over_ = false;
};

void sendQuery() {
    writeOut(CursorPositionQuery);
    flushOut();
}

// Reads one number of a cursor position report up to its terminator. Every
// other byte counts as a digit, in 16-bit arithmetic; false when the report
// breaks off.
bool readReportNumber(AnswerReader& answer, int16_t& value, int terminator) {
    int key;
    for (;;) {
        if (!answer.next(key)) return false;
        if (key == terminator) return true;
        value = static_cast<int16_t>(value * 10 + (key - '0'));
    }
}

// Asks the terminal where the cursor is; false when its report breaks off.
bool readCursorReport(int16_t& column, int16_t& row) {
    RawMode raw;  // held from the query to the end of the answer, so it is never echoed
    drainKeys();  // keys typed ahead are no part of the answer
    sendQuery();
    AnswerReader answer;
    int key;
    for (int skipped = 0; skipped < 2; ++skipped) answer.next(key);  // ESC and "[", taken unchecked
    column = row = 0;
    if (!readReportNumber(answer, row, ';') || !readReportNumber(answer, column, 'R')) return false;
    --column;
    --row;
    drainKeys();  // a carriage return or anything else already behind the "R"
    return true;
}

// Takes the next byte of a key press already begun when it follows at once;
// a byte that does not belong to it is kept for the next read.
bool takeFollowing(bool (*belongs)(int), int& key) {
    if (!byteWithin(KeyByteMs)) return false;
    key = readKey();
    if (key == EndOfInput) return false;
    if (belongs(key)) return true;
    pendingByte = key;
    return false;
}

bool anyByte(int) { return true; }
bool continuationByte(int key) { return key >= 0x80 && key <= 0xBF; }
bool sequenceByte(int key) { return key >= 0x20 && key <= 0x7E; }
bool finalByte(int key) { return key >= 0x40 && key <= 0x7E; }

// The rest of a UTF-8 character after its lead byte.
void takeCharacterRest(int lead) {
    int key;
    for (int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1; more > 0; --more)
        if (!takeFollowing(continuationByte, key)) return;
}

// The rest of a key press that began with ESC: a control sequence (ESC "["
// parameters, then a final byte 0x40-0x7E: arrows, function keys), a
// single-shift one (ESC "O" and one byte: keypad and function keys), a key
// held with Alt (ESC and the key), or ESC alone when nothing follows at once.
void takeEscapeRest() {
    int key;
    if (!takeFollowing(anyByte, key)) return;
    if (key == '[') {
        while (takeFollowing(sequenceByte, key))
            if (finalByte(key)) return;
    } else if (key == 'O') {
        takeFollowing(sequenceByte, key);
    } else if (key >= 0xC0) {
        takeCharacterRest(key);
    }
}

}  // namespace

void writeOut(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out()) != text.size()) noteFailure(streamFailures.out);
}

void writeErr(std::string_view text) {
    flushOut();
    if (std::fwrite(text.data(), 1, text.size(), err()) != text.size() || std::fflush(err()) != 0)
        noteFailure(streamFailures.err);
}

void flushOut() {
    if (std::fflush(out()) != 0) noteFailure(streamFailures.out);
}

StreamFailures failedStreams() { return streamFailures; }

void setStreams(std::FILE* outTo, std::FILE* errTo, int inputFd) {
    outStream = outTo;
    errStream = errTo;
    streamFailures = StreamFailures{};
    resetConsole();
    inFd = inputFd;
    inputEnded = false;
}

int readKey() {
    flushOut();
    if (pendingByte >= 0) {
        const int key = pendingByte;
        pendingByte = -1;
        return key;
    }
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

int keyReady() { return byteWithin(0) ? 1 : 0; }

void drainKeys() {
    while (keyReady())
        if (readKey() == EndOfInput) break;
}

int readKeyPress() {
    RawMode raw;
    const int first = readKey();
    if (first == Escape)
        takeEscapeRest();
    else if (first >= 0xC0)
        takeCharacterRest(first);
    return first;
}

int readFreshKey() {
    RawMode raw;
    drainKeys();
    return readKeyPress();
}

bool inputIsTerminal() { return isatty(inFd) != 0; }

bool outputIsTerminal() { return isatty(fileno(out())) != 0; }

ScreenSize screenSize() {
    struct winsize size{};
    if (ioctl(fileno(out()), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

int detectAnsi() {
    // Where no terminal could answer, asking would only leave a stray reply.
    if (!inputIsTerminal() || !outputIsTerminal()) return 0;
    RawMode raw;
    drainKeys();
    sendQuery();
    AnswerReader answer;
    int key;
    if (answer.next(key) && key == Escape) {
        while (answer.next(key))  // the rest of the report, to its "R"
            if (key == 'R') break;
        drainKeys();
        return 1;
    }
    writeOut(EraseQueryEcho);
    return 0;
}

void useAttributes(std::string_view normal, std::string_view highlight, std::string_view exit) {
    exitLookBytes = nullptr;  // an interrupt meanwhile must not read the sequence being replaced
    attributes.normal = graphicRendition(normal);
    attributes.highlight = graphicRendition(highlight);
    attributes.exit = graphicRendition(exit);
    attributes.on = true;
    armExitLook(attributes.exit);
}

void dropAttributes() { attributes.on = false; }

bool attributesOn() { return attributes.on; }

void writeNormal() {
    if (attributes.on) writeOut(attributes.normal);
}

void appendHighlight(std::string& out) {
    if (attributes.on) out += attributes.highlight;
}

void appendNormal(std::string& out) {
    if (attributes.on) out += attributes.normal;
}

void finishConsole() {
    flushOut();
    leaveTerminal();
    resetConsole();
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
