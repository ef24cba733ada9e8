// The reminder language: the small recognisers a line is scanned
// with, and the parser that turns one line into a reminder, a request or run
// settings. Positions are pointers into a NUL-terminated line; none is nullptr.
#pragma once

#include <cstdint>

#include "calendar/calendar.h"

namespace kivo {

// First character at or after pos that is neither space nor tab.
const char* skipBlanks(const char* pos);
// 1 when c is one of 0..9, else 0.
int isDigit(char c);
// Reads a run of digits into value (16-bit wrap, 0 when none); returns the
// position after the run (pos itself when there is none).
const char* readNumber(const char* pos, uint16_t& value);
// Weekday 1..7 of a three-letter name followed by NUL, space or tab; else 0.
int matchWeekday(const char* pos);
// 1 when the word at pos is to be read as a date, else 0.
int looksLikeDate(const char* pos);
// Reads a date word into month, day and year of date (full year; 0 = not
// given) and sets wildcard; returns the position after the date, or none when
// the word is malformed.
const char* parseDate(const char* pos, CalDate& date, uint16_t& wildcard);
// Formatted-input reading of one decimal number: white space skipped, an
// optional sign, digits, wrapped to 16 bits. Returns the position after the
// digits, or none when no digit follows.
const char* scanNumber(const char* pos, uint16_t& value);

// Parses one line (the command line when parseSource is the command line,
// else a data-file line); returns 1 when it added a record to a list, 0 when
// it only set switches or was empty. Errors end the run.
int parseSpec(const char* line);

}  // namespace kivo
