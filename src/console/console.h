// Console: the program's only contact with the terminal. Plain text output to
// standard output and standard error, single-key input, and (for the screen)
// attribute strings and cursor control.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kivo {

// Writes text to standard output, as it stands.
void writeOut(std::string_view text);
// Writes text to standard error, after flushing standard output so that the
// two keep their order on one screen.
void writeErr(std::string_view text);
void flushOut();
// The errno of the first write to standard output and to standard error that
// failed (a full device, a closed descriptor, a broken pipe); 0 for a stream
// whose every write went through.
struct StreamFailures {
    int out = 0;
    int err = 0;
};
StreamFailures failedStreams();
// Redirects the streams of later runs (in-process runs); null keeps the default.
// The console starts afresh: a terminal still in no-echo mode gets its modes back.
void setStreams(std::FILE* out, std::FILE* err, int inputFd);
// Takes, once for the process, the signals that end or stop a run: an ending
// one (an interrupt, a hangup, a timer, a limit, SIGPIPE sent by another
// process) gives the terminal its modes back and writes the exit look before
// the process ends with it; a stop gives the terminal its modes back while
// stopped, a continue puts the run's own mode back. A write to a reader that
// has gone fails (EPIPE) instead of ending the run. A signal ignored when the
// run started stays ignored.
void catchSignals();

// readKey's result at the end of standard input.
constexpr int EndOfInput = -1;
// The next input byte 0..255, read without echo; waits, also on a terminal
// left non-blocking. EndOfInput at the end.
int readKey();
// Nonzero when a byte is waiting on standard input, else 0. Does not wait.
int keyReady();
// Discards every byte already waiting.
void drainKeys();
// Waits for one key press and takes every byte of it: an escape sequence (an
// arrow, a function key, ESC alone) or a whole UTF-8 character, also when its
// bytes come apart on a slow link. Returns its first byte, as readKey;
// EndOfInput at the end.
int readKeyPress();
// Discards the bytes already waiting, then waits for one key press, as
// readKeyPress; a cursor position report (a terminal that answers twice) is no
// key press and is passed over. Nothing is echoed from the first discarded
// byte to the last byte of the key.
int readFreshKey();

// Screen. The ANSI forms are used only while attributes are on.

// Switches attributes on with the select-graphic-rendition sequences made of
// the three parts ATTRIB gives (normal, highlight, exit: "0", "1;33", ...);
// from then on every end of the run (finishConsole, an interrupt) writes the
// exit sequence as the run's last output.
void useAttributes(std::string_view normal, std::string_view highlight, std::string_view exit);
// Switches attributes off; a new run starts with them off.
void dropAttributes();
bool attributesOn();
// Writes the normal sequence, when attributes are on.
void writeNormal();
// Append the highlight or the normal sequence to out, when attributes are on.
void appendHighlight(std::string& out);
void appendNormal(std::string& out);

// True when standard input is a terminal; false for a pipe, a file, /dev/null.
bool inputIsTerminal();
// True when standard output is a terminal; false for a pipe or a file.
bool outputIsTerminal();
// True when standard error is a terminal.
bool errorIsTerminal();
// The size of the terminal on standard output; 0 and 0 when not known (no
// terminal, or one that does not say).
struct ScreenSize {
    int columns = 0;
    int rows = 0;
};
ScreenSize screenSize();

// 1 when a terminal answered the cursor-position query, else 0. Fails at once,
// without sending the query, unless standard input and output are terminals.
// Keys typed ahead, already waiting, are left for whoever reads next: then
// nothing is sent or read and the result is 1, so ask only a terminal whose
// type is known. Keys typed after the query are passed over.
int detectAnsi();
// The end of every run: flushes standard output, writes the exit sequence,
// discards input that came after a terminal's answer was given up on (a late
// answer must not reach the shell), and gives the terminal back its modes.
void finishConsole();
// Moves the cursor to a 0-based column and row. Writes nothing when standard
// output is not a terminal and attributes are off.
void gotoXY(int16_t column, int16_t row);
// The cursor's 0-based column and row from the terminal's report while
// attributes are on; a report that breaks off switches attributes off. With
// attributes off the position cannot be asked for: -1 and -1.
void getCursor(int16_t& column, int16_t& row);

// Where the cursor stood, to go back to it: a reported position, or (known
// false) the terminal's own saved cursor.
struct CursorMark {
    bool known = false;
    int16_t column = -1;
    int16_t row = -1;
};
// Remembers the cursor's place: through getCursor while attributes are on and
// no key is waiting, else by having the terminal save its cursor.
CursorMark markCursor();
// Puts the cursor back at the mark.
void returnToMark(const CursorMark& mark);

}  // namespace kivo
