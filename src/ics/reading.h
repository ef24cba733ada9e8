// kivo-ics, the reading of a calendar to import: its bounds, its lines, and
// libical's parse of it.
//
// An input is read no further than its bound, its lines unfolded once and
// its nesting and time zones checked before libical sees any of it; then
// each calendar is handed to libical's parser line by line, and its tree is
// taken whole and freed once each of its components has been looked at.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// libical's component, named without its header: only the rooms that walk
// a component include that.
struct icalcomponent_impl;
typedef struct icalcomponent_impl icalcomponent;

namespace kivo::ics {

// The largest input an import reads, in bytes (64 MiB: some 450,000 events as
// phones and servers write them; libical holds a calendar's tree whole, and
// with what the import keeps of each event that is about 28 times the text,
// 1.8 GiB at the bound), and the deepest nesting of components it takes (a
// calendar holds an event holds an alarm: three).
inline constexpr size_t InputLimit = size_t{64} << 20;
inline constexpr int DepthLimit = 8;
// The most time zones (VTIMEZONE) one calendar holds: libical takes each out
// of its calendar's list by a search of that list, so that a calendar of many
// costs their square. A calendar holds the zones its events name, a few.
inline constexpr size_t ZoneLimit = 10000;

// Why an input above InputLimit is refused, after its name.
inline constexpr const char* TooLarge = "is larger than 64 MiB, more than kivo-ics imports";

// The calendar file at path (a pipe too), read through the store's one
// reader no further than the bound. Empty on success, else the message:
// "can't read PATH: " and errno's words, or "PATH is larger than 64 MiB, ...".
std::string readInputFile(const std::string& path, std::string& content);

// What the reading of one input found beside its components.
struct InputShape {
    // Why the text is refused whole, as the user reads it after its name ("is
    // larger than 64 MiB, ...", "holds no iCalendar data ..."); then nothing
    // was visited.
    std::string refusal;
    bool unclosed = false; // the text ends inside a component; the unfinished one is not visited
};
// Called for each component of a calendar other than a time zone, in the
// order of the text: calendar is the whole VCALENDAR, its properties and
// time zones with it, component is in it; number counts the calendars of the
// text from 0 (two calendars may give one TZID two zones). Both are freed
// once the calendar's last component has been visited: a visit must keep
// nothing of them, not even the place of a zone.
using ComponentVisit = std::function<void(icalcomponent* calendar, icalcomponent* component, size_t number)>;
// Checks the bounds of text, then parses each of its calendars whole,
// calling visit for each component. A component at the top (an event
// without a calendar around it) is handed over in a calendar without
// properties.
InputShape eachComponent(const std::string& text, const ComponentVisit& visit);

}  // namespace kivo::ics
