#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"

// The listing for programs: JSON Lines, one object a row. The schema, with
// the fields that may be absent, is the manual's (the section on --json).

namespace kivo {
namespace {

constexpr size_t OutputBlock = size_t{1} << 16;
constexpr char HexDigits[] = "0123456789abcdef";

// The length of the well-formed UTF-8 character at text[at], or 0 when the
// byte there begins none (a stray continuation, an overlong form, a
// surrogate, a code point past U+10FFFF, a character cut short).
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// The text as a JSON string: quotes, backslashes and control characters
// escaped, each byte that is no part of a UTF-8 character as U+FFFD. False
// when there was such a byte.
bool appendString(std::string& out, std::string_view text) {
    bool whole = true;
    out += '"';
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            whole = false;
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += HexDigits[c >> 4];
            out += HexDigits[c & 15];
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    out += '"';
    return whole;
}

void appendHex(std::string& out, std::string_view bytes) {
    out += '"';
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        out += HexDigits[b >> 4];
        out += HexDigits[b & 15];
    }
    out += '"';
}

void appendClock(std::string& out, uint16_t minutes) {
    out += '"';
    appendNumber(out, minutes / 60u, 2, '0');
    out += ':';
    appendNumber(out, minutes % 60u, 2, '0');
    out += '"';
}

void appendField(std::string& out, std::string_view name) {
    out += ",\"";
    out += name;
    out += "\":";
}

void appendRow(std::string& out, const ListingRow& row, const JsonPlace& place, uint32_t today) {
    const Reminder& reminder = *row.reminder;
    const CalDate& day = row.day;
    out += "{\"date\":\"";
    appendNumber(out, day.year, 4, '0');
    out += '-';
    appendNumber(out, day.month, 2, '0');
    out += '-';
    appendNumber(out, day.day, 2, '0');
    out += '"';
    appendField(out, "weekday");
    out += '"';
    out += weekdayNames[day.weekday < weekdayNames.size() ? day.weekday : 0];
    out += '"';
    if (const std::optional<TimeOfDay> time = timeOfDay(reminder.text)) {
        appendField(out, "time");
        appendClock(out, time->start);
        if (time->end) {
            appendField(out, "end");
            appendClock(out, *time->end);
        }
    }
    appendField(out, "text");
    if (!appendString(out, reminder.text)) {
        appendField(out, "text_hex");
        appendHex(out, reminder.text);
    }
    if (reminder.displayYear) {
        appendField(out, "display_year");
        appendNumber(out, reminder.displayYear, 1, '0');
    }
    if (isSpan(reminder)) {
        // A span's listed day lies within it, so neither difference is negative.
        const uint32_t first = spanStart(reminder);
        appendField(out, "span_day");
        appendNumber(out, day.dayNumber - first + 1, 1, '0');
        appendField(out, "span_days");
        appendNumber(out, reminder.end.dayNumber - first + 1, 1, '0');
    }
    appendField(out, "forgotten");
    out += reminder.until.dayNumber != 0 && reminder.until.dayNumber >= today ? "true" : "false";
    appendField(out, "file");
    appendString(out, place.file);
    if (place.line != 0) {
        appendField(out, "line");
        appendNumber(out, place.line, 1, '0');
    }
    out += "}\n";
}

}  // namespace

void printJsonRows(const std::vector<ListingRow>& rows, const JsonSources& sources, uint32_t today) {
    // The lines of the read-only calendars' records, made once per calendar.
    std::unordered_map<const ReadOnlyCalendar*, std::unordered_map<const Reminder*, uint32_t>> readOnlyLines;
    std::string out;
    for (const ListingRow& row : rows) {
        JsonPlace place{sources.dataPath, 0};
        const std::unordered_map<const Reminder*, uint32_t>* lines = &sources.dataLines;
        if (row.from) {
            auto found = readOnlyLines.find(row.from);
            if (found == readOnlyLines.end())
                found = readOnlyLines.emplace(row.from, lineOfEach(row.from->reminders.records, row.from->lines)).first;
            place.file = row.from->path;
            lines = &found->second;
        }
        const auto line = lines->find(row.reminder);
        if (line != lines->end()) place.line = line->second;
        appendRow(out, row, place, today);
        if (out.size() >= OutputBlock) {
            writeOut(out);
            out.clear();
        }
    }
    writeOut(out);
}

}  // namespace kivo
