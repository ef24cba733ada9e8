// Console: the program's only contact with the terminal. Plain text output to
// standard output and standard error, single-key input, and (for the screen)
// attribute strings and cursor control.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
// exit sequence as the run's last output, and a stop writes it while the run
// is stopped and the normal one when it goes on.
void useAttributes(std::string_view normal, std::string_view highlight, std::string_view exit);
// Switches attributes off; a new run starts with them off.
void dropAttributes();
bool attributesOn();
// Writes the normal sequence, when attributes are on.
void writeNormal();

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

// How the run's output looks, fixed once the attributes are settled and
// passed to what writes the listing and the calendar.
struct Look {
    bool attributes = false;
    std::string normal, highlight;  // select graphic rendition; empty without attributes
    bool cursorControl = false;     // standard output is a terminal that takes cursor positioning
    ScreenSize screen;              // 0 and 0 when not known or not a terminal
};
// The run's look now; cursorControl says whether the terminal's type is one
// that takes escape sequences.
Look runLook(bool cursorControl);

// Whether the system lets a program put bytes back into its terminal's
// input: Linux can forbid it (dev.tty.legacy_tiocsti = 0) to all but the
// privileged. Where it may not, keys typed while an answer is on its way
// could not go back, so detectAnsi asks no question.
bool inputGoesBack();
// 1 when a terminal answered the cursor position query, else 0. Fails at once,
// without sending the query, unless standard input and output are terminals.
// Keys typed ahead, already waiting, are left for whoever reads next: then
// nothing is sent or read and the result is 1, so ask only a terminal whose
// type is known. The answer is read up to its last byte and no further; keys
// typed after the query, before the answer, go back to the input of the
// terminal that controls the run; where the system forbids giving input
// back, nothing is asked and the result is 1. A run asks at most once.
int detectAnsi();
// The end of every run: flushes standard output, reads and drops a cursor
// report that came late or twice (giving every other byte back), writes the
// exit sequence and gives the terminal back its modes.
void finishConsole();

// The rows of screen the run's output has taken so far (line ends, and lines
// that wrapped at the right edge), counted on a terminal on standard output
// and, where it is a terminal too, standard error: the cursor stands on the
// row after them. 0 where standard output is not a terminal.
size_t rowsWritten();
// The rows a line of text (and its line end) takes on a screen that many
// columns wide; escape sequences take none.
size_t displayRows(std::string_view line, int columns);
// Each row at its 0-based place on the screen; the cursor then back where it was.
void drawAt(const std::vector<std::string>& rows, int column, int row);
// Each row at its 0-based column, rows counted from the run's first row of
// output (0 is that row), making room below the output first where the rows
// reach past it; the cursor then back where the output left it.
void drawBesideRun(const std::vector<std::string>& rows, int column, int row);

}  // namespace kivo
