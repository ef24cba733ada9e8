// kivo-ics, the reading of a calendar to import: its bounds, its lines, and
// libical's parse of it, one component at a time.
//
// An input is read no further than its bound and checked as a whole before
// libical sees any of it; then each event (task, journal entry ...) is parsed
// on its own and freed once it has been looked at, so that the whole calendar
// is never held as libical's tree.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "ics/component.h"

namespace kivo::ics {

// The largest input an import reads, in bytes (256 MiB: a million events as
// phones and servers write them), and the deepest nesting of components it
// takes (a calendar holds an event holds an alarm: three).
inline constexpr size_t InputLimit = size_t{256} << 20;
inline constexpr int DepthLimit = 8;

// Reads fd to its end, but never more than InputLimit + 1 bytes, into content
// (a size above InputLimit says the input is too large); expected is the size
// it likely has, 0 when not known. False when a read failed, errno then
// saying why; content holds what came before.
bool readBounded(int fd, std::string& content, size_t expected = 0);
// The same for the file at path; a regular file above the bound is not read.
// Empty on success, else the message: "can't read PATH: " and errno's words,
// or "PATH is larger than 256 MiB, ...".
std::string readInputFile(const std::string& path, std::string& content);

// What the reading of one input found beside its components.
struct InputShape {
    // Why the text is refused whole, as the user reads it after its name ("is
    // larger than 256 MiB, ...", "holds no iCalendar data ..."); then nothing
    // was visited.
    std::string refusal;
    bool unclosed = false; // the text ends inside a component; the unfinished one is not visited
};
// Called for each component of a calendar other than a time zone, in the
// order of the text: calendar is a VCALENDAR holding the calendar's own
// properties and the time zones the component names (and perhaps some that
// components before it named), component is in it; number counts the
// calendars of the text from 0 (two calendars may give one TZID two zones).
// Both are freed once it returns: it must keep nothing of them, not even the
// place of a zone.
using ComponentVisit = std::function<void(icalcomponent* calendar, icalcomponent* component, size_t number)>;
// Checks the bounds of text, then parses it piece by piece, calling visit for
// each component. A component at the top (an event without a calendar
// around it) is handed over in a calendar without properties.
InputShape eachComponent(const std::string& text, const ComponentVisit& visit);

}  // namespace kivo::ics
