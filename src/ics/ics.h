// kivo-ics: the reminders of the data file as iCalendar (RFC 5545) events, for
// any calendar program and, through a vdir, for any CalDAV server; and the
// events of other calendars taken in as reminders. This is the program as a
// whole: what one run is given and what it gives back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"

namespace kivo::ics {

// A wall-clock time: a date and a time of day.
struct WallClock {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};
// The wall clock where the user is (the zone kivo's today is read in: TZ,
// else the system's) at a moment given in seconds since 1970; false when the
// system cannot say.
using LocalClock = std::function<bool(int64_t seconds, WallClock& wall)>;

// What the outside world gives one run of kivo-ics.
struct Invocation {
    std::vector<std::string> args;  // without the program's name
    std::optional<std::string> kivo;
    std::optional<std::string> kivoDir;
    CalDate today;  // month, day, year and dayNumber
    // The user's zone for the times of events; empty: UTC.
    LocalClock localClock;
    // The name of that zone ("Europe/Berlin"), for the TZID of timed events;
    // empty when the system does not say.
    std::string zoneName;
};
// What one run wrote and its exit status.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};
// Appends one message line for the user to stream: "kivo-ics: message".
void say(std::string& stream, const std::string& message);
Outcome runIcs(const Invocation& invocation);
// The same with what standard input holds, for an import of "-" (the entry
// reads it only then).
Outcome runIcs(const Invocation& invocation, const std::string& standardInput);

}  // namespace kivo::ics
