// Console: the program's only contact with the terminal. Plain text output to
// standard output and standard error, single-key input, and (for the screen)
// attribute strings and cursor control.
#pragma once

#include <cstdint>
#include <cstdio>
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
// Nonzero when a byte is waiting on standard input, else 0; does not wait.
int keyReady();
// Discards every byte already waiting.
void drainKeys();

// Screen. The ANSI forms are used only while attributes are on.

// 1 when a terminal answered the cursor-position query, else 0.
int detectAnsi();
// Moves the cursor to a 0-based column and row.
void gotoXY(int16_t column, int16_t row);
// The cursor's 0-based column and row; may switch attributes off.
void getCursor(int16_t& column, int16_t& row);

}  // namespace kivo
