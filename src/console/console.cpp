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
#include <vector>

namespace kivo {
namespace {

constexpr int Escape = 0x1b;

// Where the cursor stands after the run's output, counted from the run's first
// row of output: line ends and lines that wrap at the screen's right edge move
// it down; escape sequences and the calendar's placed rows (which put the
// cursor back) move it nowhere.
struct ScreenCursor {
    size_t row = 0;
    int column = 0;  // == columns: at the right edge, the wrap still to come
    int columns = 0;  // of the screen; 0 until the first text is counted
    enum { Text, AfterEscape, InSequence } state = Text;

    void take(unsigned char byte) {
        if (state == AfterEscape) {
            state = byte == '[' ? InSequence : Text;
            return;
        }
        if (state == InSequence) {
            if (byte >= 0x40 && byte <= 0x7E) state = Text;
            return;
        }
        if (byte == Escape) {
            state = AfterEscape;
        } else if (byte == '\n') {
            ++row;
            column = 0;
        } else if (byte == '\r') {
            column = 0;
        } else if (byte == '\b') {
            if (column > 0) column = (columns > 0 ? std::min(column, columns) : column) - 1;
        } else if (byte == '\t') {
            column = (column / 8 + 1) * 8;
            if (columns > 0) column = std::min(column, columns - 1);
        } else if (byte >= 0x20 && (byte < 0x80 || byte >= 0xC0)) {  // a character's first byte
            if (columns > 0 && column >= columns) {
                ++row;
                column = 0;
            }
            ++column;
        }
    }
    void take(std::string_view text) {
        for (char c : text) take(static_cast<unsigned char>(c));
    }
};

// The console of the run: its streams and what it knows of them. What the
// signal handlers read stays outside it, below.
struct Console {
    std::FILE* outStream = nullptr;  // null: standard output
    std::FILE* errStream = nullptr;  // null: standard error
    int inFd = STDIN_FILENO;
    bool inputEnded = false;  // read() has reported the end of standard input
    int pendingByte = -1;     // one byte read ahead of its time and given back: the next read returns it
    // The first failed write to each stream since the streams were set.
    StreamFailures failures;
    // The attribute sequences while attributes are on.
    bool attributes = false;
    std::string normal, highlight, exit;
    // A cursor position query went out in this run: a second report may follow.
    bool queried = false;
    // The run's output on the screen, while standard output is a terminal.
    ScreenCursor cursor;
    int countingOut = -1;  // -1 not yet known, else whether standard output is a terminal
    int countingErr = -1;  // and standard error the same screen

    std::FILE* out() const { return outStream ? outStream : stdout; }
    std::FILE* err() const { return errStream ? errStream : stderr; }
};
Console console;

void noteFailure(int& failure) {
    if (failure == 0) failure = errno != 0 ? errno : EIO;
}

// Select graphic rendition with the given parameters.
std::string graphicRendition(std::string_view parameters) {
    std::string sequence = "\x1b[";
    sequence += parameters;
    sequence += 'm';
    return sequence;
}

// Whether what goes to the stream reaches the screen the run's rows are counted on.
bool onScreen(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void countOut(std::string_view text) {
    if (console.countingOut < 0) {
        console.countingOut = onScreen(console.out());
        struct winsize size{};
        if (console.countingOut && ioctl(fileno(console.out()), TIOCGWINSZ, &size) == 0)
            console.cursor.columns = size.ws_col;
    }
    if (console.countingOut) console.cursor.take(text);
}

void countErr(std::string_view text) {
    if (console.countingErr < 0) console.countingErr = onScreen(console.out()) && onScreen(console.err());
    if (console.countingErr) countOut(text);
}

// Writes to standard output without counting: sequences that put the cursor
// back where it was.
void writeInPlace(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), console.out()) != text.size()) noteFailure(console.failures.out);
}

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
// key that may not be finished yet (ESC alone, ESC "[" and its parameters,
// ESC "O", a UTF-8 lead byte) waits for its next byte as long as an answer's
// does; only then is ESC a key of its own.
constexpr int KeyByteMs = NextAnswerByteMs;
// The longest key press taken as one: a control sequence longer than this is
// no key (a paste, a stray answer) and its rest is read as further keys.
constexpr size_t LongestKey = 32;
// The most bytes of other input (keys typed after the query) read past while
// a cursor position report is looked for; all of them go back to the input.
constexpr int MostBytesBeforeReport = 256;

// The terminal's settings while standard input is in non-canonical, no-echo
// mode, and the run's own mode; the saved one is put back on every way out,
// an interrupt included, and while the run is stopped.
struct termios savedTerminal;
struct termios runTerminal;
int rawFd = -1;  // the terminal put in that mode
// Set while the run holds the terminal in its own mode.
volatile std::sig_atomic_t rawActive = 0;
// Set once a wait for an answer has run out: whatever arrives from then on
// may be a late answer, which must not be echoed nor reach the shell. The
// terminal then stays in no-echo mode to the end of the run, which reads a
// report that has come by then and gives every other byte back.
volatile std::sig_atomic_t answerOverdue = 0;

// A prepared text that a signal handler writes with write(2) alone.
struct PreparedLook {
    std::atomic<const char*> bytes{nullptr};
    std::atomic<size_t> size{0};
};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);
// The look the screen is left in, written on every end of the run once armed
// and while the run is stopped; and the run's normal look, written again when
// it goes on.
PreparedLook exitLook;
PreparedLook normalLook;
int lookFd = STDOUT_FILENO;

// Signals whose default ends the process and that a terminal user, a shell or
// the system sends to a run (a hangup, a timer, a resource limit, a reader
// gone): each gives the terminal back and writes the exit look first.
constexpr int EndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF};

// False while another process group has the terminal (the run was put in the
// background): its modes are not the run's to change then, and tcsetattr
// would stop the run. A terminal that is not the run's controlling one has no
// such owner.
bool inForeground(int fd) {
    const pid_t owner = tcgetpgrp(fd);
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
        if (inForeground(rawFd)) tcsetattr(rawFd, TCSANOW, &savedTerminal);
        rawActive = 0;
    }
}

// Writes a prepared look, with async-signal-safe calls only.
void writeLook(const PreparedLook& look) {
    const char* bytes = look.bytes.load();
    size_t left = bytes ? look.size.load() : 0;
    while (left > 0) {
        ssize_t written = write(lookFd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        bytes += written;
        left -= static_cast<size_t>(written);
    }
}

// What every way out does for the terminal, an interrupt included: only
// async-signal-safe calls.
void leaveTerminal() {
    writeLook(exitLook);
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
    if (rawActive && inForeground(rawFd)) tcsetattr(rawFd, TCSANOW, &runTerminal);
}

// A stop from the terminal (Ctrl-Z) or a job-control signal: while the run is
// stopped the terminal has its saved mode and the screen the exit look, the
// shell's; the run's mode and look come back after.
extern "C" void onStop(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    writeLook(exitLook);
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
    errno = savedErrno;  // the continue that follows puts the run's mode and look back
}

// A continue after any stop (SIGSTOP too, which cannot be caught): a shell
// may have set the terminal's modes and look for itself meanwhile. A run
// continued in the background leaves the screen alone.
extern "C" void onContinue(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    applyRunMode();
    if (inForeground(lookFd)) writeLook(normalLook);
    errno = savedErrno;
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

void prepare(PreparedLook& look, const std::string& text) {
    look.size = 0;
    look.bytes = text.data();
    look.size = text.size();
}

void unprepare(PreparedLook& look) {
    look.size = 0;
    look.bytes = nullptr;
}

// Puts a terminal on standard input into non-canonical, no-echo mode; true
// when this call did so (and so must restore it), false when standard input is
// no terminal or is already in that mode.
bool enterRawMode() {
    if (rawActive || !isatty(console.inFd)) return false;
    if (tcgetattr(console.inFd, &savedTerminal) != 0) return false;
    takeSignals();
    JobControlHeld held;
    runTerminal = savedTerminal;
    runTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    runTerminal.c_cc[VMIN] = 1;
    runTerminal.c_cc[VTIME] = 0;
    rawFd = console.inFd;
    rawActive = 1;  // before the change, so that an interrupt meanwhile undoes it
    if (tcsetattr(console.inFd, TCSANOW, &runTerminal) != 0) {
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
    struct pollfd request{console.inFd, POLLIN, 0};
    int got;
    do {
        got = poll(&request, 1, timeoutMs);
    } while (got < 0 && errno == EINTR);
    return got > 0 && (request.revents & (POLLIN | POLLHUP)) ? 1 : 0;
}

// True when a byte can be read within timeoutMs.
bool byteWithin(int timeoutMs) {
    if (console.pendingByte >= 0) return true;
    if (console.inputEnded) return false;
    RawMode raw;
    return waitForByte(timeoutMs) != 0;
}

// Bytes read that were no part of a terminal's answer go back to the input,
// in their order, for whoever reads next (the shell). Only the terminal that
// controls the run takes input back, and a system may refuse even that; then
// the bytes are lost.
void giveBack(const std::string& bytes) {
    if (bytes.empty() || tcgetsid(console.inFd) != getsid(0)) return;
    for (char c : bytes)
        if (ioctl(console.inFd, TIOCSTI, &c) != 0) return;
}



// The bytes that come in after a query. The answer's first byte is waited for
// up to FirstAnswerByteMs from the query; a byte inside the answer is waited
// for until then, or NextAnswerByteMs after the byte before it, whichever is
// later. (A monotonic timer: elapsed time, not the date.) Once a wait has run
// out, whatever still comes may be a late answer.
class AnswerReader {
public:
    explicit AnswerReader(int firstByteMs)
        : firstByteDeadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(firstByteMs)) {}
    bool next(int& key, bool insideAnswer) {
        using namespace std::chrono;
        const auto left = duration_cast<milliseconds>(firstByteDeadline_ - steady_clock::now()).count();
        const long wait = std::max<long>(left, insideAnswer ? NextAnswerByteMs : 0);
        if (!byteWithin(static_cast<int>(wait))) return false;
        key = readKey();
        return key != EndOfInput;
    }

private:
    std::chrono::steady_clock::time_point firstByteDeadline_;
};

void sendQuery() {
    writeInPlace(CursorPositionQuery);
    flushOut();
    console.queried = true;
}

bool isDigit(int key) { return key >= '0' && key <= '9'; }

// Looks for a cursor position report ESC "[" row ";" column "R" among the
// bytes that come within the wait, reading up to its "R" and not one byte
// beyond. Every other byte read (keys typed meanwhile, a sequence that turned
// out to be no report) is added to others, in its order. False when no whole
// report came in time.
bool findCursorReport(AnswerReader& answer, std::string& others) {
    enum Expected { Introducer, Bracket, RowDigits, ColumnDigits } expected = Introducer;
    std::string candidate;  // the bytes of the report begun
    int key;
    for (int taken = 0; taken < MostBytesBeforeReport; ++taken) {
        if (!answer.next(key, expected != Introducer)) {
            others += candidate;
            return false;
        }
        // A separator or an "R" needs a digit before it.
        const bool afterDigit = !candidate.empty() && isDigit(static_cast<unsigned char>(candidate.back()));
        candidate += static_cast<char>(key);
        if (expected == RowDigits && key == ';' && afterDigit) {
            expected = ColumnDigits;
        } else if (expected == ColumnDigits && key == 'R' && afterDigit) {
            return true;
        } else if ((expected == RowDigits || expected == ColumnDigits) && isDigit(key)) {
        } else if (expected == Bracket && key == '[') {
            expected = RowDigits;
        } else {
            // No report: what was taken for one goes back, and a new one may begin here.
            candidate.pop_back();
            others += candidate;
            candidate.clear();
            if (key == Escape) {
                candidate += static_cast<char>(key);
                expected = Bracket;
            } else {
                others += static_cast<char>(key);
                expected = Introducer;
            }
        }
    }
    others += candidate;
    return false;
}

// Sends the query and reads its answer; keys typed meanwhile go back to the
// input. A wait that runs out leaves the terminal in no-echo mode for the late
// answer, which the end of the run takes.
bool askCursorPosition() {
    RawMode raw;  // held from the query to the end of the answer, so it is never echoed
    sendQuery();
    AnswerReader answer(FirstAnswerByteMs);
    std::string others;
    const bool found = findCursorReport(answer, others);
    if (!found) answerOverdue = 1;
    giveBack(others);
    return found;
}

// At the end of a run that asked: a report still to come (late, or a second
// one from a terminal that answers twice) is read and dropped; every other
// byte goes back, in its order. Only where the bytes can go back: elsewhere
// nothing is read at all.
void takeStrayReports() {
    if (!console.queried || !isatty(console.inFd) || tcgetsid(console.inFd) != getsid(0)) return;
    RawMode raw;
    std::string others;
    for (bool found = true; found;) {
        // A report that has begun to come gets its rest; a late one a moment more.
        AnswerReader answer(answerOverdue ? NextAnswerByteMs : 0);
        found = findCursorReport(answer, others);
    }
    giveBack(others);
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
        console.pendingByte = next;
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
        if (!takeFollowing(key, continuationByte, KeyByteMs)) return;
}

// The rest of a key press that began with ESC: a control sequence (ESC "["
// parameters, then a final byte 0x40-0x7E: arrows, function keys), a
// single-shift one (ESC "O" and one byte: keypad and function keys), a key
// held with Alt (ESC and the key), or ESC alone when nothing follows in time.
void takeEscapeRest(KeyBytes& key) {
    if (!takeFollowing(key, anyByte, KeyByteMs)) return;
    const int second = lastByte(key);
    if (second == '[') {
        while (takeFollowing(key, sequenceByte, KeyByteMs))
            if (finalByte(lastByte(key))) return;
    } else if (second == 'O') {
        takeFollowing(key, sequenceByte, KeyByteMs);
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

// Cursor position, counted from 1; cursor up, down, and to a column.
std::string cursorTo(int column, int row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}
std::string cursorUp(size_t rows) { return "\x1b[" + std::to_string(rows) + "A"; }
std::string cursorDown(size_t rows) { return "\x1b[" + std::to_string(rows) + "B"; }
std::string cursorToColumn(int column) { return "\x1b[" + std::to_string(column + 1) + "G"; }

// Back to a console that has promised nothing: the terminal in its own modes,
// no look to restore, no late answer expected, no byte given back, nothing
// counted.
void resetConsole() {
    restoreTerminal();
    unprepare(exitLook);
    unprepare(normalLook);
    answerOverdue = 0;
    console.pendingByte = -1;
    console.queried = false;
    console.cursor = ScreenCursor{};
    console.countingOut = console.countingErr = -1;
}

}  // namespace

void writeOut(std::string_view text) {
    countOut(text);
    writeInPlace(text);
}

void writeErr(std::string_view text) {
    flushOut();
    countErr(text);
    if (std::fwrite(text.data(), 1, text.size(), console.err()) != text.size() || std::fflush(console.err()) != 0)
        noteFailure(console.failures.err);
}

void flushOut() {
    if (std::fflush(console.out()) != 0) noteFailure(console.failures.out);
}

StreamFailures failedStreams() { return console.failures; }

void catchSignals() { takeSignals(); }

void setStreams(std::FILE* outTo, std::FILE* errTo, int inputFd) {
    resetConsole();
    console.outStream = outTo;
    console.errStream = errTo;
    console.failures = StreamFailures{};
    console.inFd = inputFd;
    console.inputEnded = false;
}

int readKey() {
    flushOut();
    if (console.pendingByte >= 0) {
        const int key = console.pendingByte;
        console.pendingByte = -1;
        return key;
    }
    if (console.inputEnded) return EndOfInput;
    RawMode raw;
    unsigned char byte = 0;
    ssize_t got;
    for (;;) {
        got = read(console.inFd, &byte, 1);
        if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        // A terminal left non-blocking by another program: nothing yet is no end.
        if (errno != EINTR) waitForByte(-1);
    }
    if (got <= 0) {
        console.inputEnded = true;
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

bool inputIsTerminal() { return isatty(console.inFd) != 0; }

bool outputIsTerminal() { return isatty(fileno(console.out())) != 0; }

bool errorIsTerminal() { return isatty(fileno(console.err())) != 0; }

ScreenSize screenSize() {
    struct winsize size{};
    if (ioctl(fileno(console.out()), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

bool inputGoesBack() {
    std::FILE* setting = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "re");
    if (!setting) return true;  // a system without the setting allows it
    const int allowed = std::fgetc(setting);
    std::fclose(setting);
    return allowed != '0' || geteuid() == 0;
}

int detectAnsi() {
    // Where no terminal could answer, asking would only leave a stray reply.
    if (!inputIsTerminal() || !outputIsTerminal()) return 0;
    RawMode raw;  // a line typed but not yet ended shows only outside canonical mode
    if (keyReady()) return 1;  // typed ahead: left for whoever reads next
    if (!inputGoesBack()) return 1;  // asked nothing, as with keys typed ahead
    if (askCursorPosition()) return 1;
    writeInPlace(EraseQueryEcho);
    return 0;
}

void useAttributes(std::string_view normal, std::string_view highlight, std::string_view exit) {
    // An interrupt meanwhile must not read the sequences being replaced.
    unprepare(exitLook);
    unprepare(normalLook);
    console.normal = graphicRendition(normal);
    console.highlight = graphicRendition(highlight);
    console.exit = graphicRendition(exit);
    console.attributes = true;
    lookFd = fileno(console.out());
    prepare(exitLook, console.exit);
    prepare(normalLook, console.normal);
    takeSignals();
}

void dropAttributes() { console.attributes = false; }

bool attributesOn() { return console.attributes; }

void writeNormal() {
    if (console.attributes) writeOut(console.normal);
}

Look runLook(bool cursorControl) {
    Look look;
    look.attributes = console.attributes;
    if (look.attributes) {
        look.normal = console.normal;
        look.highlight = console.highlight;
    }
    look.cursorControl = cursorControl && outputIsTerminal();
    if (outputIsTerminal()) look.screen = screenSize();
    return look;
}

void finishConsole() {
    flushOut();
    takeStrayReports();
    leaveTerminal();
    resetConsole();
}

size_t rowsWritten() { return console.cursor.row; }

size_t displayRows(std::string_view line, int columns) {
    ScreenCursor counter;
    counter.columns = columns;
    counter.take(line);
    counter.take('\n');
    return counter.row;
}

void drawAt(const std::vector<std::string>& rows, int column, int row) {
    std::string text(SaveCursor);
    for (size_t i = 0; i < rows.size(); ++i) text += cursorTo(column, row + static_cast<int>(i)) + rows[i];
    text += RestoreCursor;
    writeInPlace(text);
}

void drawBesideRun(const std::vector<std::string>& rows, int column, int row) {
    if (rows.empty()) return;
    ScreenCursor& cursor = console.cursor;
    const size_t here = cursor.row;
    const size_t last = static_cast<size_t>(row) + rows.size() - 1;
    // The rows below the cursor that the box needs are made first (the screen
    // scrolls if it must), and the cursor goes back to its place in the run.
    std::string text;
    if (last > here) {
        const size_t room = last - here;
        const int columnNow = cursor.columns > 0 ? std::min(cursor.column, cursor.columns - 1) : cursor.column;
        text += std::string(room, '\n') + cursorUp(room) + cursorToColumn(columnNow);
    }
    text += SaveCursor;
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t at = static_cast<size_t>(row) + i;
        text += RestoreCursor;
        if (at < here) text += cursorUp(here - at);
        if (at > here) text += cursorDown(at - here);
        text += cursorToColumn(column) + rows[i];
    }
    text += RestoreCursor;
    writeInPlace(text);
}

}  // namespace kivo
