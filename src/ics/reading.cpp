// The reading of a calendar to import: read within its bound, its lines
// unfolded once and their nesting checked before libical sees a byte, then
// each calendar handed to libical's parser line by line and its tree taken
// whole.
//
// libical frees a tree recursively (the nesting is bounded first) and takes
// each VTIMEZONE out of its calendar's list of zones by a search of that list
// (the zones of a calendar are bounded first, which keeps the free linear in
// practice). Its tree of a calendar is about eighteen times the text.
#include "ics/reading.h"
#include "ics/component.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "language/language.h"
#include "store/readfile.h"

namespace kivo::ics {
namespace {

static_assert(InputLimit == size_t{64} << 20, "the message names the bound");

// The logical lines of a text, unfolded once: a line break followed by a
// space or a tab continues the line (both go), a carriage return before a
// line break goes, and a NUL byte, which would end the line libical reads,
// becomes U+FFFD. Each line ends in a NUL of its own, as libical takes it.
struct Lines {
    std::string bytes;
    std::vector<size_t> starts;
    char* at(size_t line) { return bytes.data() + starts[line]; }
    std::string_view view(size_t line) const {
        const size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : bytes.size() - 1;
        return std::string_view(bytes).substr(starts[line], end - starts[line]);
    }
};

Lines unfolded(const std::string& text) {
    Lines lines;
    lines.bytes.reserve(text.size() + 1);
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark is no part of a line
    bool open = false;
    const auto endLine = [&] {
        if (open) lines.bytes += '\0';
        open = false;
    };
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
        if (c == '\n') {
            if (at + 1 < text.size() && (text[at + 1] == ' ' || text[at + 1] == '\t')) {
                ++at;
                continue;
            }
            endLine();
            continue;
        }
        if (!open) lines.starts.push_back(lines.bytes.size());
        open = true;
        if (c == '\0')
            lines.bytes += "\xEF\xBF\xBD";
        else
            lines.bytes += c;
    }
    endLine();
    return lines;
}

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && equalsFolded(a.data(), b.data(), a.size());
}

// White space as libical trims it from the end of a line or of a property
// name: the C locale's, a lone carriage return among it.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
    while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
    return text;
}

enum class LineRole : uint8_t { Property, Begin, End };

// What a line does to the nesting, read as libical reads it: a BEGIN or END
// line whatever its parameters and however much white space follows the
// word (none may come before it), with the component's name after the
// colon (empty after parameters).
LineRole roleOf(std::string_view line, std::string_view& name) {
    const size_t stop = line.find_first_of(";:");
    if (stop == std::string_view::npos || stop == 0 || isWhite(line[0])) return LineRole::Property;
    std::string_view word = line.substr(0, stop);
    while (!word.empty() && isWhite(word.back())) word.remove_suffix(1);
    const LineRole role = sameWord(word, "BEGIN") ? LineRole::Begin
                          : sameWord(word, "END") ? LineRole::End
                                                  : LineRole::Property;
    name = role != LineRole::Property && line[stop] == ':' ? trimmed(line.substr(stop + 1)) : std::string_view();
    return role;
}

bool isBareComponent(std::string_view name) {
    return sameWord(name, "VEVENT") || sameWord(name, "VTODO") || sameWord(name, "VJOURNAL");
}

// A calendar of the text, as lines [first, end): one of its own, or a
// component with none around it, which is given one without properties.
struct Root {
    size_t first = 0;
    size_t end = 0;       // past its END line; a calendar cut short ends before its unfinished component
    bool bare = false;
    bool closed = false;  // its END line is there
};

// The structure of the text: its calendars, its deepest nesting and the
// most time zones one calendar holds.
struct Scan {
    std::vector<Root> roots;
    int depth = 0;
    size_t zones = 0;
    bool unclosed = false;
};

Scan scanLines(const Lines& lines) {
    Scan scan;
    int depth = 0;
    enum class Kind : uint8_t { Calendar, Bare, Other } kind = Kind::Other;
    size_t childStart = 0;
    size_t zones = 0;
    std::string_view name;
    for (size_t line = 0; line < lines.starts.size(); ++line) {
        const LineRole role = roleOf(lines.view(line), name);
        if (role == LineRole::Begin) {
            ++depth;
            scan.depth = std::max(scan.depth, depth);
            if (depth == 1) {
                kind = sameWord(name, "VCALENDAR") ? Kind::Calendar : isBareComponent(name) ? Kind::Bare : Kind::Other;
                zones = 0;
                if (kind != Kind::Other) scan.roots.push_back(Root{line, line, kind == Kind::Bare, false});
            } else if (depth == 2 && kind == Kind::Calendar) {
                childStart = line;
                if (sameWord(name, "VTIMEZONE")) scan.zones = std::max(scan.zones, ++zones);
            }
        } else if (role == LineRole::End && depth > 0) {
            if (depth == 1 && kind != Kind::Other) {
                scan.roots.back().end = line + 1;
                scan.roots.back().closed = true;
            }
            --depth;
        }
    }
    scan.unclosed = depth > 0;
    if (scan.unclosed && kind != Kind::Other) {
        // The text ends inside: a component with none around it is left out
        // whole, a calendar keeps what it had whole.
        if (kind == Kind::Bare) scan.roots.pop_back();
        else scan.roots.back().end = depth >= 2 ? childStart : lines.starts.size();
    }
    return scan;
}

// libical's tree of one calendar, fed its lines (and, for a bare component
// or a calendar cut short, the lines that make it one).
Component parseRoot(Lines& lines, const Root& root) {
    icalparser* parser = icalparser_new();
    if (!parser) return nullptr;
    char begin[] = "BEGIN:VCALENDAR";
    char end[] = "END:VCALENDAR";
    icalcomponent* made = nullptr;
    const auto add = [&](char* line) {
        if (icalcomponent* done = icalparser_add_line(parser, line)) {
            if (made) icalcomponent_free(done);  // more than one: not ours to hand over
            else made = done;
        }
    };
    if (root.bare) add(begin);
    for (size_t line = root.first; line < root.end; ++line) add(lines.at(line));
    if (root.bare || !root.closed) add(end);
    icalparser_free(parser);
    Component calendar(made);
    if (calendar && icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) calendar.reset();
    return calendar;
}

}  // namespace

std::string readInputFile(const std::string& path, std::string& content) {
    const ReadResult read = readWholeFile(path, content, ReadOptions{.regularOnly = false, .limit = InputLimit});
    if (read.error == EFBIG) return path + " " + TooLarge;
    if (!read) return "can't read " + path + ": " + std::strerror(read.error);
    return {};
}

InputShape eachComponent(const std::string& text, const ComponentVisit& visit) {
    InputShape shape;
    if (text.size() > InputLimit) {
        shape.refusal = TooLarge;
        return shape;
    }
    Lines lines = unfolded(text);
    const Scan scan = scanLines(lines);
    if (scan.depth > DepthLimit) {
        shape.refusal = "nests components more than " + std::to_string(DepthLimit) + " deep, deeper than any calendar";
        return shape;
    }
    if (scan.zones > ZoneLimit) {
        shape.refusal = "holds more than " + std::to_string(ZoneLimit) + " time zones (VTIMEZONE) in one calendar";
        return shape;
    }
    if (scan.roots.empty()) {
        shape.refusal = "holds no iCalendar data libical can read";
        return shape;
    }
    shape.unclosed = scan.unclosed;
    for (size_t number = 0; number < scan.roots.size(); ++number) {
        const Component calendar = parseRoot(lines, scan.roots[number]);
        if (!calendar) continue;
        // Gathered first: a visit may walk the calendar with libical's own
        // iterator, which a walk here would share.
        std::vector<icalcomponent*> components;
        for (icalcomponent* component = icalcomponent_get_first_component(calendar.get(), ICAL_ANY_COMPONENT);
             component; component = icalcomponent_get_next_component(calendar.get(), ICAL_ANY_COMPONENT)) {
            const icalcomponent_kind kind = icalcomponent_isa(component);
            if (kind != ICAL_VTIMEZONE_COMPONENT && kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT)
                components.push_back(component);
        }
        for (icalcomponent* component : components) visit(calendar.get(), component, number);
    }
    return shape;
}

}  // namespace kivo::ics
