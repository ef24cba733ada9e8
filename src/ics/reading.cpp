// The reading of a calendar to import: read within its bound, its structure
// scanned and its depth checked before libical sees a byte, then each event
// parsed on its own through a line generator of ours and freed once looked at.
//
// libical's tree of a whole calendar takes about eighteen times the text, its
// own line generator over a string rescans the rest of the text for every
// piece of a long line, and freeing a calendar searches its list of zones for
// each zone it frees. Parsing one component at a time, with the zones it
// names beside it (and a few more kept from the components before), keeps the
// memory to the text and one event, and the time linear in the text.
#include "ics/reading.h"
#include "ics/component.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "language/language.h"
#include "store/readfile.h"

namespace kivo::ics {
namespace {

static_assert(InputLimit == size_t{256} << 20, "the message names the bound");

// Bytes of a text to hand to libical: whole logical lines, folds and all.
struct Span {
    const char* begin;
    const char* end;
};

// The one reading of a logical line that both the scan and libical see: a
// line break followed by a space or a tab continues the line (both go), a
// carriage return before a line break goes, and a NUL byte, which would end
// the text libical works on, becomes U+FFFD.
class LineDecoder {
public:
    explicit LineDecoder(Span span) : at_(span.begin), end_(span.end) {}

    bool done() const { return at_ == end_ && pendingAt_ == pending_.size() && !midLine_; }

    // Copies up to room bytes of the current logical line into out; stops
    // after the line break that ends it (one is added to a last line without
    // one). Returns the count.
    size_t take(char* out, size_t room) {
        size_t put = 0;
        while (put < room) {
            if (pendingAt_ < pending_.size()) {
                out[put++] = pending_[pendingAt_++];
                continue;
            }
            if (at_ == end_) {
                if (midLine_) {
                    out[put++] = '\n';
                    midLine_ = false;
                }
                break;
            }
            const char c = *at_++;
            if (c == '\r' && at_ != end_ && *at_ == '\n') continue;
            if (c == '\n') {
                if (at_ != end_ && (*at_ == ' ' || *at_ == '\t')) {
                    ++at_;
                    continue;
                }
                out[put++] = '\n';
                midLine_ = false;
                break;
            }
            midLine_ = true;
            if (c == '\0') {
                pending_ = "\xEF\xBF\xBD";
                pendingAt_ = 0;
                continue;
            }
            out[put++] = c;
        }
        return put;
    }

private:
    const char* at_;
    const char* end_;
    std::string pending_;
    size_t pendingAt_ = 0;
    bool midLine_ = false;
};

// Where the logical line that begins at at ends: after its last line break,
// continuation lines included.
const char* lineEnd(const char* at, const char* end) {
    for (;;) {
        const void* brk = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (!brk) return end;
        at = static_cast<const char*>(brk) + 1;
        if (at == end || (*at != ' ' && *at != '\t')) return at;
    }
}

// libical's line generator over a list of spans: fills the buffer as fgets
// would (a logical line ends the piece with its line break), and says the
// end with nullptr. Each call copies no more than the buffer holds, so a
// line of any length costs its length.
struct Feed {
    std::vector<Span> spans;
    size_t next = 0;
    std::unique_ptr<LineDecoder> line;
};

char* feedLine(char* out, size_t size, void* data) {
    Feed& feed = *static_cast<Feed*>(data);
    if (size < 2) return nullptr;
    size_t put = 0;
    while (put < size - 1) {
        if (!feed.line || feed.line->done()) {
            if (feed.next == feed.spans.size()) break;
            feed.line = std::make_unique<LineDecoder>(feed.spans[feed.next++]);
        }
        put += feed.line->take(out + put, size - 1 - put);
        if (put > 0 && out[put - 1] == '\n') break;
    }
    if (put == 0) return nullptr;
    out[put] = '\0';
    return out;
}

// libical's parse of the spans: the one component they hold, or nullptr.
Component parseSpans(std::vector<Span> spans) {
    Feed feed;
    feed.spans = std::move(spans);
    icalparser* parser = icalparser_new();
    if (!parser) return nullptr;
    icalparser_set_gen_data(parser, &feed);
    Component root(icalparser_parse(parser, feedLine));
    icalparser_free(parser);
    return root;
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

// What a logical line does to the nesting, read as libical reads it: a
// BEGIN or END line whatever its parameters and however much white space
// follows the word (none may come before it), with the component's name after the colon (cut short past
// its first bytes, empty after parameters). The line is read no further than
// its property name and those bytes.
LineRole roleOf(Span line, std::string& name) {
    LineDecoder decoder(line);
    char piece[128];
    size_t got = 0;
    size_t at = 0;
    std::string word;  // the property name, without the white space around it
    bool spaceAfter = false;
    char stop = 0;
    while (stop == 0) {
        if (at == got) {
            got = decoder.take(piece, sizeof piece);
            at = 0;
            if (got == 0) return LineRole::Property;
        }
        const char c = piece[at++];
        if (c == ';' || c == ':') {
            stop = c;
        } else if (c == '\n') {
            return LineRole::Property;  // no name: libical's "could not find a property name"
        } else if (isWhite(c)) {
            if (word.empty()) return LineRole::Property;  // libical keeps white space before a name
            spaceAfter = true;
        } else if (spaceAfter || word.size() == 5) {
            return LineRole::Property;  // longer than BEGIN
        } else {
            word += c;
        }
    }
    const LineRole role = sameWord(word, "BEGIN") ? LineRole::Begin
                          : sameWord(word, "END") ? LineRole::End
                                                  : LineRole::Property;
    name.clear();
    if (role == LineRole::Property || stop != ':') return role;
    std::string value(piece + at, got - at);
    constexpr size_t NameBytes = 64;
    while (value.size() < NameBytes && value.find('\n') == std::string::npos) {
        const size_t more = decoder.take(piece, sizeof piece);
        if (more == 0) break;
        value.append(piece, more);
    }
    name = trimmed(std::string_view(value).substr(0, std::min(value.size(), NameBytes)));
    return role;
}

// One calendar of the text as spans: its own property lines, its time zones
// and its other components.
struct CalendarSpans {
    std::vector<Span> own;
    std::vector<Span> zones;
    std::vector<Span> components;
};

struct Scan {
    std::vector<CalendarSpans> calendars;
    int depth = 0;  // the deepest nesting
    bool unclosed = false;
};

bool isBareComponent(const std::string& name) {
    return sameWord(name, "VEVENT") || sameWord(name, "VTODO") || sameWord(name, "VJOURNAL");
}

// The structure of the whole text, found line by line: no line is copied
// beyond its first bytes.
Scan scanText(const std::string& text) {
    Scan scan;
    const char* const end = text.data() + text.size();
    int depth = 0;
    enum class Root : uint8_t { None, Calendar, Bare, Other } root = Root::None;
    const char* childStart = nullptr;
    bool childIsZone = false;
    std::string name;
    // A byte order mark, which some programs write first, is no part of the
    // first line.
    const char* begin = text.data();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) begin += 3;
    for (const char* at = begin; at != end;) {
        const char* next = lineEnd(at, end);
        const LineRole role = roleOf(Span{at, next}, name);
        if (role == LineRole::Begin) {
            ++depth;
            scan.depth = std::max(scan.depth, depth);
            if (depth == 1) {
                root = sameWord(name, "VCALENDAR") ? Root::Calendar : isBareComponent(name) ? Root::Bare : Root::Other;
                if (root != Root::Other) scan.calendars.emplace_back();
                if (root == Root::Bare) childStart = at;
            } else if (depth == 2 && root == Root::Calendar) {
                childStart = at;
                childIsZone = sameWord(name, "VTIMEZONE");
            }
        } else if (role == LineRole::End && depth > 0) {
            if (depth == 2 && root == Root::Calendar)
                (childIsZone ? scan.calendars.back().zones : scan.calendars.back().components)
                    .push_back(Span{childStart, next});
            if (depth == 1 && root == Root::Bare) scan.calendars.back().components.push_back(Span{childStart, next});
            if (--depth == 0) root = Root::None;
        } else if (depth == 1 && root == Root::Calendar) {
            std::vector<Span>& own = scan.calendars.back().own;
            if (!own.empty() && own.back().end == at)
                own.back().end = next;
            else
                own.push_back(Span{at, next});
        }
        at = next;
    }
    scan.unclosed = depth > 0;
    return scan;
}

constexpr const char CalendarBegin[] = "BEGIN:VCALENDAR\n";
constexpr const char CalendarEnd[] = "END:VCALENDAR\n";

Span literal(const char* text) { return Span{text, text + std::strlen(text)}; }

// The calendar with its own properties and no component yet.
Component calendarShell(const CalendarSpans& spans) {
    std::vector<Span> pieces{literal(CalendarBegin)};
    pieces.insert(pieces.end(), spans.own.begin(), spans.own.end());
    pieces.push_back(literal(CalendarEnd));
    Component shell = parseSpans(std::move(pieces));
    if (!shell || icalcomponent_isa(shell.get()) != ICAL_VCALENDAR_COMPONENT)
        shell.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    return shell;
}

// The TZIDs that the component's properties name, its inner components'
// included (the nesting is bounded), each once in the order first named;
// known holds them too, so that an event naming thousands stays linear.
void namedZones(icalcomponent* component, std::vector<std::string>& names, std::unordered_set<std::string>& known) {
    for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
        for (icalparameter* zone = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER); zone;
             zone = icalproperty_get_next_parameter(property, ICAL_TZID_PARAMETER)) {
            const char* tzid = icalparameter_get_tzid(zone);
            if (tzid && known.emplace(tzid).second) names.emplace_back(tzid);
        }
    }
    for (icalcomponent* inner = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); inner;
         inner = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        namedZones(inner, names, known);
}

// The calendar's time zones by TZID, each parsed once to learn it: the first
// of a TZID stands.
std::unordered_map<std::string, Span> zonesByTzid(const CalendarSpans& spans) {
    std::unordered_map<std::string, Span> zones;
    for (const Span& span : spans.zones) {
        const Component zone = parseSpans({span});
        if (!zone || icalcomponent_isa(zone.get()) != ICAL_VTIMEZONE_COMPONENT) continue;
        icalproperty* tzid = icalcomponent_get_first_property(zone.get(), ICAL_TZID_PROPERTY);
        const char* value = tzid ? icalproperty_get_tzid(tzid) : nullptr;
        if (value) zones.emplace(value, span);
    }
    return zones;
}

// The zones kept in a calendar's shell once parsed, so that the events of a
// calendar in one or a few zones (a web calendar's every event names one)
// parse each zone once, and libical's zone keeps what it worked out; a zone
// beyond them is parsed for each component that names it and freed after.
// Few: every component added to the shell is found again behind them.
constexpr size_t ResidentZones = 16;

// Hands each component of the calendar to visit, in a shell of its own
// properties with the zones it names, and frees it after.
void visitCalendar(const CalendarSpans& spans, size_t number, const ComponentVisit& visit) {
    const Component shell = calendarShell(spans);
    const std::unordered_map<std::string, Span> zones = zonesByTzid(spans);
    std::unordered_map<std::string, icalcomponent*> resident;  // owned by the shell
    std::vector<std::string> names;
    std::unordered_set<std::string> known;
    std::vector<icalcomponent*> added;
    for (const Span& span : spans.components) {
        Component component = parseSpans({span});
        if (!component) continue;
        const icalcomponent_kind kind = icalcomponent_isa(component.get());
        if (kind == ICAL_XROOT_COMPONENT || kind == ICAL_VCALENDAR_COMPONENT || kind == ICAL_VTIMEZONE_COMPONENT)
            continue;
        names.clear();
        known.clear();
        added.clear();
        if (!zones.empty()) namedZones(component.get(), names, known);
        for (const std::string& name : names) {
            const auto found = zones.find(name);
            if (found == zones.end() || resident.count(name)) continue;
            Component zone = parseSpans({found->second});
            if (!zone) continue;
            if (resident.size() < ResidentZones)
                resident.emplace(name, zone.get());
            else
                added.push_back(zone.get());
            icalcomponent_add_component(shell.get(), zone.release());
        }
        icalcomponent* inside = component.release();
        icalcomponent_add_component(shell.get(), inside);
        visit(shell.get(), inside, number);
        icalcomponent_remove_component(shell.get(), inside);
        icalcomponent_free(inside);
        for (icalcomponent* zone : added) {
            icalcomponent_remove_component(shell.get(), zone);
            icalcomponent_free(zone);
        }
    }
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
    const Scan scan = scanText(text);
    if (scan.depth > DepthLimit) {
        shape.refusal = "nests components more than " + std::to_string(DepthLimit) + " deep, deeper than any calendar";
        return shape;
    }
    if (scan.calendars.empty()) {
        shape.refusal = "holds no iCalendar data libical can read";
        return shape;
    }
    shape.unclosed = scan.unclosed;
    for (size_t number = 0; number < scan.calendars.size(); ++number)
        visitCalendar(scan.calendars[number], number, visit);
    return shape;
}

}  // namespace kivo::ics
