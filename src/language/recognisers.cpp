/*
 * Reads or tests one small piece of text at a character pointer: blanks, numbers, weekday names,
 * dates, ordinals and intervals. The looksLike tests consume nothing and answer 1 or 0, so a form
 * can be picked before its reader runs. The pointer-returning readers give the position just past
 * what they took, and those that can refuse return nullptr. Nothing is kept between calls. Text
 * must end in a zero byte, because the scans rely on it to stop.
 */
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

// Without a digit, value becomes 0 and pos comes back unmoved. Long numbers wrap at 16 bits, so
// "65537" reads as 1.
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
    // A negative number is kept as its 16-bit two's complement: "-5" is stored as 65531, which is
    // -5 again once cast to int16_t.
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

// "5/" and "5 call" pass; "5" alone, "100 calls" and "5 pm" do not.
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
    // In "5 and/or" the space comes first, so the slash belongs to the text and 5 is a lone day.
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
            // "6/45" first reads 45 as the day; being over 31 it moves to the year, and day 0 with
            // the wildcard set marks the day as open. The nonzero year then skips the third part
            // below.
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
                // Zero stands for "no year given", so a written "0" or "00" has to become 2000
                // here to count as a year.
                if (date.year == 0) date.year = 2000;
            } else {
                return nullptr;
            }
        }
    }
    if (date.year != 0) date.year = static_cast<uint16_t>(fullYear(static_cast<int16_t>(date.year)));
    return pos;
}

// A blank must follow the word, so "last" at the end of the line gives 0. The length is set only
// on a match.
uint8_t matchOrdinal(const char* pos, size_t& length) {
    static constexpr const char* words[] = {"1st", "2nd", "3rd", "4th", "5th"};
    for (uint8_t n = 0; n < 5; ++n) {
        if (equalsFolded(pos, words[n], 3) && (pos[3] == ' ' || pos[3] == '\t')) {
            length = 3;
            return static_cast<uint8_t>(n + 1);
        }
    }
    if (equalsFolded(pos, "last", 4) && (pos[4] == ' ' || pos[4] == '\t')) {
        length = 4;
        return OrdinalLast;
    }
    return 0;
}

// Returns the characters taken, letter included, or 0 with count and unit untouched: "2w" gives 2,
// with count 2 and unit 'w'. More than three digits still match but leave count at 0, so "1000d"
// returns 5.
size_t matchInterval(const char* pos, uint16_t& count, char& unit) {
    const char* after = pos;
    while (isDigit(*after)) ++after;
    const char letter = static_cast<char>(upperAscii(*after) - 'A' + 'a');
    if (after == pos || (letter != 'd' && letter != 'w' && letter != 'm' && letter != 'y')) return 0;
    if (after[1] != '\0' && after[1] != ' ' && after[1] != '\t') return 0;
    count = 0;
    if (after - pos <= 3) readNumber(pos, count);
    unit = letter;
    return static_cast<size_t>(after + 1 - pos);
}

const char* ordinalWord(uint8_t ordinal) {
    static constexpr const char* words[] = {"", "1st", "2nd", "3rd", "4th", "5th", "last"};
    // The ordinal is itself the index, so OrdinalLast must equal the position of "last" in the
    // table.
    return ordinal <= OrdinalLast ? words[ordinal] : "";
}

namespace {

// The weekday whose three-letter name stands at pos, whatever follows; 0 for none.
int weekdayNameAt(const char* pos) {
    // Three characters are sure to exist after a match, which lets callers read pos[3].
    if (strnlen(pos, 3) < 3) return 0;
    for (int d = 1; d <= 7; ++d)
        if (equalsFolded(pos, weekdayNames[d], 3)) return d;
    return 0;
}

bool endsWord(char c) { return c == '\0' || c == ' ' || c == '\t'; }

}  // namespace

int looksLikeWeekdayList(const char* pos) {
    return weekdayNameAt(pos) != 0 && (pos[3] == ',' || pos[3] == '-') ? 1 : 0;
}

// Day d sets bit d, so bit 0 stays clear. Names or ranges are joined by single commas without
// blanks, and a trailing comma fails because a name must follow. On nullptr, weekdays may hold the
// days read so far.
const char* readWeekdayList(const char* pos, uint8_t& weekdays) {
    weekdays = 0;
    for (;;) {
        const int first = weekdayNameAt(pos);
        if (first == 0) return nullptr;
        pos += 3;
        int last = first;
        if (*pos == '-') {
            last = weekdayNameAt(pos + 1);
            if (last == 0 || last == first) return nullptr;
            pos += 4;
        }
        // Ranges may run past the end of the week: from 6 to 2 the steps are 6, 7, 1, 2.
        for (int d = first;; d = d % 7 + 1) {
            weekdays = static_cast<uint8_t>(weekdays | (1u << d));
            if (d == last) break;
        }
        if (endsWord(*pos)) return pos;
        if (*pos != ',') return nullptr;
        ++pos;
    }
}

// Runs of three or more days become a range, and shorter ones are listed singly. Runs don't join
// across the week's end: days 6, 7, 1, 2 come out as four names, starting with day 1.
void appendWeekdayList(std::string& out, uint8_t weekdays) {
    bool first = true;
    for (int d = 1; d <= 7;) {
        if (!(weekdays & (1u << d))) {
            ++d;
            continue;
        }
        int end = d;
        while (end < 7 && (weekdays & (1u << (end + 1)))) ++end;
        if (!first) out += ',';
        first = false;
        out += weekdayNames[d];
        if (end - d >= 2) {
            out += '-';
            out += weekdayNames[end];
            d = end + 1;
        } else {
            // For a run of two, only the first day is written now; the next pass writes the
            // second.
            ++d;
        }
    }
}

int looksLikeIsoDate(const char* pos) {
    for (int i = 0; i < 4; ++i)
        if (!isDigit(pos[i])) return 0;
    return pos[4] == '-' && isDigit(pos[5]) ? 1 : 0;
}

const char* parseIsoDate(const char* pos, CalDate& date) {
    // Exactly YYYY-MM-DD; a part of zeros would read as a part not given.
    static constexpr char Shape[] = "dddd-dd-dd";
    // The first mismatch returns, so a short string is never read past its zero byte.
    for (int i = 0; i < 10; ++i)
        if (Shape[i] == 'd' ? !isDigit(pos[i]) : pos[i] != Shape[i]) return nullptr;
    uint16_t year = 0, month = 0, day = 0;
    readNumber(pos, year);
    readNumber(pos + 5, month);
    readNumber(pos + 8, day);
    // Checked before date is written, so a refused text leaves the caller's date as it was.
    if (year == 0 || month == 0 || day == 0) return nullptr;
    date.year = year;
    date.month = month;
    date.day = day;
    return pos + 10;
}

}  // namespace kivo
