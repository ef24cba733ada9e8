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
// Redirects the streams of later runs (in-process runs); null keeps the default.
void setStreams(std::FILE* out, std::FILE* err, int inputFd);

// readKey's result at the end of standard input.
constexpr int EndOfInput = -1;
// The next input byte 0..255, read without echo; waits. EndOfInput at the end.
int readKey();
// Nonzero when a byte is waiting on standard input, else 0. Does not wait,
// except while a terminal's answer is expected (a short, bounded wait).
int keyReady();
// Discards every byte already waiting.
void drainKeys();
// Discards the bytes already waiting, then waits for the next one, as readKey;
// nothing is echoed from the first discarded byte to the one read.
int readFreshKey();

// Screen. The ANSI forms are used only while attributes are on.

// Switches attributes on with the select-graphic-rendition sequences made of
// the three parts ATTRIB gives (normal, highlight, exit: "0", "1;33", ...).
void useAttributes(std::string_view normal, std::string_view highlight, std::string_view exit);
// Switches attributes off; a new run starts with them off.
void dropAttributes();
bool attributesOn();
// Write the normal or the exit sequence, when attributes are on.
void writeNormal();
void writeExit();
// Append the highlight or the normal sequence to out, when attributes are on.
void appendHighlight(std::string& out);
void appendNormal(std::string& out);

// True when standard output is a terminal; false for a pipe or a file.
bool outputIsTerminal();
// 1 when a terminal answered the cursor-position query, else 0. Fails at once,
// without sending the query, unless standard input and output are terminals.
int detectAnsi();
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
// Remembers the cursor's place: through getCursor while attributes are on,
// else by having the terminal save its cursor.
CursorMark markCursor();
// Puts the cursor back at the mark.
void returnToMark(const CursorMark& mark);

}  // namespace kivo
