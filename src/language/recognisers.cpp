#include <cstring>

#include "language/language.h"

namespace kivo {
namespace {

// White space as formatted input skips it before a number.
bool isFormatSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "*" in a date part: skipped, and the date floats.
const char* skipWildcard(const char* pos, uint16_t& wildcard) {
    wildcard = 1;
    return pos + 1;
}

}  // namespace

const char* skipBlanks(const char* pos) {
    while (*pos == ' ' || *pos == '\t') ++pos;
    return pos;
}

int isDigit(char c) { return c >= '0' && c <= '9' ? 1 : 0; }

const char* readNumber(const char* pos, uint16_t& value) {
    value = 0;
    for (; isDigit(*pos); ++pos) value = static_cast<uint16_t>(value * 10 + (*pos - '0'));
    return pos;
}

const char* scanNumber(const char* pos, uint16_t& value) {
    while (isFormatSpace(*pos)) ++pos;
    bool negative = *pos == '-';
    if (*pos == '-' || *pos == '+') ++pos;
    if (!isDigit(*pos)) return nullptr;
    uint16_t magnitude = 0;
    pos = readNumber(pos, magnitude);
    value = negative ? static_cast<uint16_t>(-magnitude) : magnitude;
    return pos;
}

int matchWeekday(const char* pos) {
    // Most words are dates or text: a word whose fourth character cannot end a
    // name is none, whatever its letters.
    const size_t length = strnlen(pos, 4);
    if (length < 3 || (length == 4 && pos[3] != ' ' && pos[3] != '\t')) return 0;
    for (int d = 1; d <= 7; ++d) {
        if (!equalsFolded(pos, weekdayNames[d], 3)) continue;
        char fourth = pos[3];
        if (fourth == '\0' || fourth == ' ' || fourth == '\t') return d;
    }
    return 0;
}

int looksLikeDate(const char* pos) {
    if (*pos == '*') return pos[1] == '\0' || pos[1] == ' ' || pos[1] == '/' ? 1 : 0;
    if (!isDigit(*pos)) return 0;
    const char* after = pos;
    while (isDigit(*after)) ++after;
    if (*after == '/') return 1;
    if (*after == '\0') return 0;
    if (after - pos > 2) return 0;
    if (*after != ' ') return 0;
    // A lone number before "am" or "pm" is a time of day, not a day of the month.
    const char* next = skipBlanks(after);
    if (equalsFolded(next, "pm", 2) || equalsFolded(next, "am", 2)) return 0;
    return 1;
}

const char* parseDate(const char* pos, CalDate& date, uint16_t& wildcard) {
    date.month = date.day = date.year = 0;
    wildcard = 0;
    // The first "/" and the first space of the whole rest of the line decide
    // between a lone day and the month/day form.
    const char* slash = std::strchr(pos, '/');
    const char* space = std::strchr(pos, ' ');
    if (!slash || (space && space < slash)) {
        if (*pos != '*') pos = readNumber(pos, date.day);
    } else {
        if (*pos == '*')
            pos = skipWildcard(pos, wildcard);
        else if (isDigit(*pos))
            pos = readNumber(pos, date.month);
        else
            return nullptr;
        if (*pos != '/') return nullptr;
        ++pos;
        if (*pos == '*') {
            pos = skipWildcard(pos, wildcard);
        } else if (isDigit(*pos)) {
            pos = readNumber(pos, date.day);
            if (date.day > 31) {  // month/year form
                date.year = date.day;
                date.day = 0;
                wildcard = 1;
            }
        } else {
            return nullptr;
        }
        if (date.year == 0 && *pos != '\0' && *pos != ' ' && *pos != '\t') {
            if (*pos != '/') return nullptr;
            ++pos;
            if (*pos == '*') {
                pos = skipWildcard(pos, wildcard);
            } else if (isDigit(*pos)) {
                pos = readNumber(pos, date.year);
                if (date.year == 0) date.year = 2000;
            } else {
                return nullptr;
            }
        }
    }
    if (date.year != 0) date.year = static_cast<uint16_t>(fullYear(static_cast<int16_t>(date.year)));
    return pos;
}

int looksLikeIsoDate(const char* pos) {
    for (int i = 0; i < 4; ++i)
        if (!isDigit(pos[i])) return 0;
    return pos[4] == '-' && isDigit(pos[5]) ? 1 : 0;
}

const char* parseIsoDate(const char* pos, CalDate& date) {
    // Exactly YYYY-MM-DD; a part of zeros would read as a part not given.
    static constexpr char Shape[] = "dddd-dd-dd";
    for (int i = 0; i < 10; ++i)
        if (Shape[i] == 'd' ? !isDigit(pos[i]) : pos[i] != Shape[i]) return nullptr;
    uint16_t year = 0, month = 0, day = 0;
    readNumber(pos, year);
    readNumber(pos + 5, month);
    readNumber(pos + 8, day);
    if (year == 0 || month == 0 || day == 0) return nullptr;
    date.year = year;
    date.month = month;
    date.day = day;
    return pos + 10;
}

}  // namespace kivo
