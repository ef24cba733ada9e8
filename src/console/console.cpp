#include "console/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
// together on a local terminal; over a network link they may come apart. A
// byte that does not follow an ESC within KeyByteMs makes ESC a key of its
// own; a key that is plainly not finished yet (ESC "[" and its parameters,
// ESC "O", a UTF-8 lead byte) waits for its next byte as long as an answer's.
constexpr int KeyByteMs = 25;
constexpr int UnfinishedKeyByteMs = NextAnswerByteMs;
// The longest key press taken as one: a control sequence longer than this is
// no key (a paste, a stray answer) and its rest is read as further keys.
constexpr size_t LongestKey = 32;
// The most bytes of other input (keys typed after the query) passed over
// while a cursor position report is looked for.
constexpr int MostBytesBeforeReport = 256;

// One byte read ahead of its time and given back: the next read returns it.
int pendingByte = -1;

// The terminal's settings while standard input is in non-canonical, no-echo
// mode, and the run's own mode; the saved one is put back on every way out,
// an interrupt included, and while the run is stopped.
struct termios savedTerminal;
struct termios runTerminal;
int rawFd = -1;  // the terminal put in that mode
// Set while the run holds the terminal in its own mode.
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

// Signals whose default ends the process and that a terminal user, a shell or
// the system sends to a run (a hangup, a timer, a resource limit, a reader
// gone): each gives the terminal back and writes the exit look first.
constexpr int EndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF};

// False while another process group has the terminal (the run was put in the
// background): its modes are not the run's to change then, and tcsetattr
// would stop the run. A terminal that is not the run's controlling one has no
// such owner.
bool inForeground() {
    const pid_t owner = tcgetpgrp(rawFd);
    return owner < 0 || owner == getpgrp();
}

// Holds back the job-control signals while the mode and its flag change
// together, so that a stop or a continue never sees one without the other.
class JobControlHeld {
public:
    JobControlHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTSTP);
        sigaddset(&held, SIGCONT);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~JobControlHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    JobControlHeld(const JobControlHeld&) = delete;
    JobControlHeld& operator=(const JobControlHeld&) = delete;

private:
    sigset_t before_;
};

void restoreTerminal() {
    JobControlHeld held;
    if (rawActive) {
        if (inForeground()) tcsetattr(rawFd, TCSANOW, &savedTerminal);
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

void setDisposition(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    action.sa_sigaction = handler;
    sigaction(signal, &action, nullptr);
}

void setDefault(int signal) {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
}

extern "C" void onEndingSignal(int signal, siginfo_t* info, void*) {
    // A write of this run to a pipe whose reader has gone raises SIGPIPE
    // itself (sent by the kernel in the run's own name). The write then fails
    // with EPIPE and the run goes on to its end, so that a reminder added is
    // still saved; kivo never sends itself the signal otherwise.
    if (signal == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
    leaveTerminal();
    setDefault(signal);
    raise(signal);  // held until this handler returns, then it ends the process
}

// Puts the run's own mode back when the run has the terminal.
void applyRunMode() {
    if (rawActive && inForeground()) tcsetattr(rawFd, TCSANOW, &runTerminal);
}

// A stop from the terminal (Ctrl-Z) or a job-control signal: the terminal gets
// its saved mode while the run is stopped, and the run's mode again after.
extern "C" void onStop(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    if (rawActive) {
        // The shell may have taken the terminal back already, having seen the
        // job's other processes stop first: the saved mode goes back all the
        // same, which from the background needs SIGTTOU held.
        sigset_t output, before;
        sigemptyset(&output);
        sigaddset(&output, SIGTTOU);
        sigprocmask(SIG_BLOCK, &output, &before);
        tcsetattr(rawFd, TCSANOW, &savedTerminal);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    setDefault(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // the run stops here; an orphaned process group is not stopped at all
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    setDisposition(SIGTSTP, onStop);
    applyRunMode();
    errno = savedErrno;
}

// A continue after any stop (SIGSTOP too, which cannot be caught): a shell
// may have set the terminal's modes for itself meanwhile.
extern "C" void onContinue(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    applyRunMode();
    errno = savedErrno;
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

// Takes each signal once for the whole process; one that the run was started
// with ignored (nohup, a background job of a shell without job control) stays
// ignored.
void takeSignals() {
    static bool installed = false;
    if (installed) return;
    auto take = [](int signal, void (*handler)(int, siginfo_t*, void*)) {
        struct sigaction current{};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
        setDisposition(signal, handler);
    };
    for (int signal : EndingSignals) take(signal, onEndingSignal);
    take(SIGTSTP, onStop);
    take(SIGCONT, onContinue);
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
    takeSignals();
}

// Puts a terminal on standard input into non-canonical, no-echo mode; true
// when this call did so (and so must restore it), false when standard input is
// no terminal or is already in that mode.
bool enterRawMode() {
    if (rawActive || !isatty(inFd)) return false;
    if (tcgetattr(inFd, &savedTerminal) != 0) return false;
    takeSignals();
    JobControlHeld held;
    runTerminal = savedTerminal;
    runTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    runTerminal.c_cc[VMIN] = 1;
    runTerminal.c_cc[VTIME] = 0;
    rawFd = inFd;
    rawActive = 1;  // before the change, so that an interrupt meanwhile undoes it
    if (tcsetattr(inFd, TCSANOW, &runTerminal) != 0) {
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

// A byte is waiting when poll() says so within timeoutMs (-1: as long as it
// takes). A stop and a continue meanwhile start the wait afresh.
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

// The bytes that come in after a query. The answer's first byte is waited for
// up to FirstAnswerByteMs from the query; a byte inside the answer is waited
// for until then, or NextAnswerByteMs after the byte before it, whichever is
// later. (A monotonic timer: elapsed time, not the date.) Once a wait has run
// out, whatever still comes is a late answer.
class AnswerReader {
public:
    bool next(int& key, bool insideAnswer) {
        using namespace std::chrono;
        const auto left = duration_cast<milliseconds>(firstByteDeadline_ - steady_clock::now()).count();
        const long wait = std::max<long>(left, insideAnswer ? NextAnswerByteMs : 0);
        if (!byteWithin(static_cast<int>(wait))) {
            answerOverdue = 1;
            return false;
        }
        key = readKey();
        return key != EndOfInput;
    }

private:
    std::chrono::steady_clock::time_point firstByteDeadline_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FirstAnswerByteMs);
};

void sendQuery() {
    writeOut(CursorPositionQuery);
    flushOut();
}

bool isDigit(int key) { return key >= '0' && key <= '9'; }

// Looks for the cursor position report ESC "[" row ";" column "R" (counted
// from 1, in 16-bit arithmetic) among the bytes that answer a query just sent.
// Keys typed after the query may stand before it: they are passed over. False
// when no whole report comes in time.
bool findCursorReport(int16_t& row, int16_t& column) {
    enum Expected { Introducer, Bracket, RowDigits, ColumnDigits } expected = Introducer;
    AnswerReader answer;
    int key;
    for (int taken = 0; taken < MostBytesBeforeReport; ++taken) {
        if (!answer.next(key, expected != Introducer)) return false;
        if (expected == RowDigits && key == ';') {
            expected = ColumnDigits;
        } else if (expected == ColumnDigits && key == 'R') {
            return true;
        } else if ((expected == RowDigits || expected == ColumnDigits) && isDigit(key)) {
            int16_t& value = expected == RowDigits ? row : column;
            value = static_cast<int16_t>(value * 10 + (key - '0'));
        } else if (expected == Bracket && key == '[') {
            expected = RowDigits;
            row = column = 0;
        } else {
            expected = key == Escape ? Bracket : Introducer;  // a typed key: look on behind it
        }
    }
    return false;
}

// Asks the terminal where the cursor is; false when its report breaks off.
bool readCursorReport(int16_t& column, int16_t& row) {
    RawMode raw;  // held from the query to the end of the answer, so it is never echoed
    drainKeys();  // keys typed ahead are no part of the answer
    sendQuery();
    if (!findCursorReport(row, column)) return false;
    --column;
    --row;
    drainKeys();  // a carriage return or anything else already behind the "R"
    return true;
}

// The bytes of one key press.
using KeyBytes = std::string;

// Takes the next byte of a key press already begun when it follows within
// waitMs; a byte that does not belong to it is kept for the next read.
bool takeFollowing(KeyBytes& key, bool (*belongs)(int), int waitMs) {
    if (key.size() >= LongestKey || !byteWithin(waitMs)) return false;
    const int next = readKey();
    if (next == EndOfInput) return false;
    if (!belongs(next)) {
        pendingByte = next;
        return false;
    }
    key += static_cast<char>(next);
    return true;
}

int lastByte(const KeyBytes& key) { return static_cast<unsigned char>(key.back()); }

bool anyByte(int) { return true; }
bool continuationByte(int key) { return key >= 0x80 && key <= 0xBF; }
bool sequenceByte(int key) { return key >= 0x20 && key <= 0x7E; }
bool finalByte(int key) { return key >= 0x40 && key <= 0x7E; }

// The rest of a UTF-8 character after its lead byte.
void takeCharacterRest(KeyBytes& key, int lead) {
    for (int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1; more > 0; --more)
        if (!takeFollowing(key, continuationByte, UnfinishedKeyByteMs)) return;
}

// The rest of a key press that began with ESC: a control sequence (ESC "["
// parameters, then a final byte 0x40-0x7E: arrows, function keys), a
// single-shift one (ESC "O" and one byte: keypad and function keys), a key
// held with Alt (ESC and the key), or ESC alone when nothing follows at once.
void takeEscapeRest(KeyBytes& key) {
    if (!takeFollowing(key, anyByte, KeyByteMs)) return;
    const int second = lastByte(key);
    if (second == '[') {
        while (takeFollowing(key, sequenceByte, UnfinishedKeyByteMs))
            if (finalByte(lastByte(key))) return;
    } else if (second == 'O') {
        takeFollowing(key, sequenceByte, UnfinishedKeyByteMs);
    } else if (second >= 0xC0) {
        takeCharacterRest(key, second);
    }
}

// Waits for one key press and takes all of its bytes; empty at the end of input.
KeyBytes readWholeKey() {
    KeyBytes key;
    const int first = readKey();
    if (first == EndOfInput) return key;
    key += static_cast<char>(first);
    if (first == Escape)
        takeEscapeRest(key);
    else if (first >= 0xC0)
        takeCharacterRest(key, first);
    return key;
}

// ESC "[" digits ";" digits "R": the terminal's answer to a position query,
// never a key someone pressed.
bool isCursorReport(const KeyBytes& key) {
    if (key.size() < 6 || key.compare(0, 2, "\x1b[") != 0 || key.back() != 'R') return false;
    const size_t separator = key.find(';', 2);
    if (separator == KeyBytes::npos || separator == 2 || separator + 2 >= key.size()) return false;
    for (size_t i = 2; i + 1 < key.size(); ++i)
        if (i != separator && !isDigit(static_cast<unsigned char>(key[i]))) return false;
    return true;
}

int firstByteOf(const KeyBytes& key) { return key.empty() ? EndOfInput : static_cast<unsigned char>(key[0]); }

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

void catchSignals() { takeSignals(); }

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
    for (;;) {
        got = read(inFd, &byte, 1);
        if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        // A terminal left non-blocking by another program: nothing yet is no end.
        if (errno != EINTR) waitForByte(-1);
    }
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
    return firstByteOf(readWholeKey());
}

int readFreshKey() {
    RawMode raw;
    drainKeys();
    KeyBytes key;
    do key = readWholeKey();
    while (isCursorReport(key));
    return firstByteOf(key);
}

bool inputIsTerminal() { return isatty(inFd) != 0; }

bool outputIsTerminal() { return isatty(fileno(out())) != 0; }

bool errorIsTerminal() { return isatty(fileno(err())) != 0; }

ScreenSize screenSize() {
    struct winsize size{};
    if (ioctl(fileno(out()), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

int detectAnsi() {
    // Where no terminal could answer, asking would only leave a stray reply.
    if (!inputIsTerminal() || !outputIsTerminal()) return 0;
    RawMode raw;  // a line typed but not yet ended shows only outside canonical mode
    if (keyReady()) return 1;  // typed ahead: left for whoever reads next
    sendQuery();
    int16_t row = 0, column = 0;
    if (findCursorReport(row, column)) {
        drainKeys();  // a carriage return or anything else already behind the "R"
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
    // Keys typed ahead stay for the shell: the terminal keeps the place instead.
    if (attributes.on && !keyReady()) {
        getCursor(mark.column, mark.row);
        mark.known = attributes.on;
    }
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
