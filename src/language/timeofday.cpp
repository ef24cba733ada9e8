#include <optional>
#include <string_view>

#include "language/language.h"

// A time of day opens a reminder's text; nothing else in a text is one.
//
//   time  ::= clock [ "-" clock ] blank
//   clock ::= digit [ digit ] ":" digit digit     hours 0..23, minutes 0..59
//
// The end must lie later the same day. A first word that does not read whole
// as a time (24:00, 9:5, 9:30-9:00, 22:00-1:00, 9:30- ) is plain text: no part
// of it counts: a slip in the end leaves the reminder untimed rather than
// timed by half of what was written.

namespace kivo {
namespace {

constexpr unsigned MinutesPerHour = 60;
constexpr unsigned LastHour = 23;
constexpr unsigned LastMinute = 59;

bool digitAt(std::string_view text, size_t at) { return at < text.size() && isDigit(text[at]); }
unsigned digitValue(char c) { return static_cast<unsigned>(c - '0'); }

// Reads a clock at text[at]; its minutes after midnight, with at moved past
// it, or none (at unchanged).
std::optional<uint16_t> readClock(std::string_view text, size_t& at) {
    size_t pos = at;
    if (!digitAt(text, pos)) return std::nullopt;
    unsigned hours = digitValue(text[pos++]);
    if (digitAt(text, pos)) hours = hours * 10 + digitValue(text[pos++]);
    if (pos >= text.size() || text[pos] != ':' || !digitAt(text, pos + 1) || !digitAt(text, pos + 2))
        return std::nullopt;
    const unsigned minutes = digitValue(text[pos + 1]) * 10 + digitValue(text[pos + 2]);
    if (hours > LastHour || minutes > LastMinute) return std::nullopt;
    at = pos + 3;
    return static_cast<uint16_t>(hours * MinutesPerHour + minutes);
}

}  // namespace

std::optional<TimeOfDay> timeOfDay(std::string_view text) {
    size_t at = 0;
    const std::optional<uint16_t> start = readClock(text, at);
    if (!start) return std::nullopt;
    TimeOfDay time;
    time.start = *start;
    if (at < text.size() && text[at] == '-') {
        ++at;
        time.end = readClock(text, at);
        if (!time.end || *time.end <= time.start) return std::nullopt;
    }
    if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return std::nullopt;
    time.length = at + 1;
    return time;
}

}  // namespace kivo
