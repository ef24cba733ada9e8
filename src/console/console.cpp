#include "console/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace kivo {
namespace {

std::FILE* outStream = nullptr;  // null: standard output
std::FILE* errStream = nullptr;  // null: standard error
int inFd = STDIN_FILENO;
bool inputEnded = false;  // read() has reported the end of standard input

std::FILE* out() { return outStream ? outStream : stdout; }
std::FILE* err() { return errStream ? errStream : stderr; }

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

// Puts a terminal on standard input into non-canonical, no-echo mode; false
// when standard input is no terminal.
bool enterRawMode() {
    if (!isatty(inFd)) return false;
    if (rawActive) return true;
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

// A byte is waiting when poll() says so within timeoutMs.
int waitForByte(int timeoutMs) {
    struct pollfd request{inFd, POLLIN, 0};
    return poll(&request, 1, timeoutMs) > 0 && (request.revents & (POLLIN | POLLHUP)) ? 1 : 0;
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
    bool raw = enterRawMode();
    unsigned char byte = 0;
    ssize_t got;
    do {
        got = read(inFd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (raw) restoreTerminal();
    if (got <= 0) {
        inputEnded = true;
        return EndOfInput;
    }
    return byte;
}

int keyReady() {
    if (inputEnded) return 0;
    bool raw = enterRawMode();
    int ready = waitForByte(0);
    if (raw) restoreTerminal();
    return ready;
}

void drainKeys() {
    while (keyReady())
        if (readKey() == EndOfInput) break;
}

}  // namespace kivo

namespace kivo {
// STUB: to be written
int detectAnsi() { return 0; }
void gotoXY(int16_t, int16_t) {}
void getCursor(int16_t& column, int16_t& row) { column = row = 0; }
}  // namespace kivo
