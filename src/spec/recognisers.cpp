/*
 * Character-level scanning of a line: the terminating NUL is neither space nor tab, so skipping
 * blanks stops there without a length check.
 */
#include "spec/spec.h"

namespace kivo {
// STUB: to be written
const char* skipBlanks(const char* pos) { while (*pos == ' ' || *pos == '\t') ++pos; return pos; }
// A plain range test, independent of locale; a negative char simply gives 0.
int isDigit(char c) { return c >= '0' && c <= '9'; }
const char* readNumber(const char* pos, uint16_t& value) { value = 0; return pos; }
int matchWeekday(const char*) { return 0; }
int looksLikeDate(const char*) { return 0; }
const char* parseDate(const char*, CalDate&, uint16_t&) { return nullptr; }
const char* scanNumber(const char*, uint16_t&) { return nullptr; }
}  // namespace kivo
