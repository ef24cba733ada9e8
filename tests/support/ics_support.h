// Test support for kivo-ics: days by number, runs of outside programs (the
// iCalendar checkers) and of the kivo-ics executable under faketime, and the
// properties of an exported calendar as text. Header-only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "support/harness.h"
#include "support/process.h"


namespace kivo::ics::test {

using kivo::test::readFile;
using kivo::test::RunResult;
using kivo::test::TempDir;
using kivo::test::writeFile;
using kivo::test::checkersRequired;

// The day number of 1 January 1970, where the standard clock's days start.
constexpr uint32_t EpochDayNumber = 719528;

// The date of a day number, counted by the standard library's calendar.
inline CalDate dateOfNumber(uint32_t number) {
    using namespace std::chrono;
    const year_month_day date{sys_days{days{static_cast<int64_t>(number) - EpochDayNumber}}};
    CalDate result{static_cast<uint16_t>(unsigned{date.month()}), static_cast<uint16_t>(unsigned{date.day()}),
                   static_cast<uint16_t>(int{date.year()}), number, 0};
    result.weekday = weekdayOf(number);
    return result;
}

inline CalDate day(uint16_t month, uint16_t dayOfMonth, uint16_t year) {
    return kivo::dateOf(month, dayOfMonth, year);
}

// YYYYMMDD, as iCalendar writes a date.
inline std::string dateText(const CalDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", unsigned{date.year}, unsigned{date.month}, unsigned{date.day});
    return text;
}

inline uint32_t numberOfText(const std::string& text) {
    return dayNumberOf(static_cast<uint16_t>(std::stoi(text.substr(4, 2))),
                       static_cast<uint16_t>(std::stoi(text.substr(6, 2))),
                       static_cast<uint16_t>(std::stoi(text.substr(0, 4))));
}

// Runs a program (args[0], an absolute path) with exactly the given
// environment ("NAME=value" entries) and an empty standard input, through the
// tests' one process runner.
inline RunResult runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& dir) {
    kivo::test::RunSetup setup;
    setup.program = args.at(0);
    setup.args.assign(args.begin() + 1, args.end());
    for (const std::string& entry : env) {
        const size_t equals = entry.find('=');
        setup.env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    setup.dir = dir;
    kivo::test::Running running = kivo::test::startRun(setup);
    return kivo::test::finish(running, std::chrono::minutes(5));
}

// The kivo-ics executable on a fixed day (YYYY-MM-DD) under faketime, with the
// given variables over PATH, HOME, LANG=C and TZ=UTC, and the given standard
// input. Whether it hung or died of a signal is kept for describe().
inline kivo::test::Outcome runIcsBinary(const std::vector<std::string>& args, const std::string& date,
                                        const std::map<std::string, std::string>& variables, const std::string& dir,
                                        const std::string& input = "") {
    kivo::test::Launch launch;
    launch.args = args;
    launch.date = date;
    launch.env = variables;
    launch.dir = dir;
    launch.input = input;
    kivo::test::RunSetup setup = kivo::test::setupOf(launch);
    setup.program = KIVO_ICS_BINARY;
    kivo::test::Running running = kivo::test::startRun(setup);
    return kivo::test::finish(running);
}

// The lines of an exported calendar, unfolded and without their CR LF ends.
inline std::vector<std::string> unfoldedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line[0] == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
        pos = end + 2;
    }
    return lines;
}

// The properties of each event ("NAME;PARAMS:VALUE" lines between BEGIN and
// END:VEVENT, an alarm's included), event by event.
inline std::vector<std::vector<std::string>> eventsOf(const std::string& text) {
    std::vector<std::vector<std::string>> events;
    bool inside = false;
    for (const std::string& line : unfoldedLines(text)) {
        if (line == "BEGIN:VEVENT") {
            events.emplace_back();
            inside = true;
        } else if (line == "END:VEVENT") {
            inside = false;
        } else if (inside) {
            events.back().push_back(line);
        }
    }
    return events;
}

// The value of the first property of that name, "" when there is none.
inline std::string valueOf(const std::vector<std::string>& event, const std::string& name) {
    for (const std::string& line : event) {
        const size_t colon = line.find(':');
        const size_t nameEnd = line.find_first_of(";:");
        if (line.compare(0, nameEnd, name) == 0 && nameEnd == name.size()) return line.substr(colon + 1);
    }
    return "";
}

// Every value of the properties of that name, in order.
inline std::vector<std::string> valuesOf(const std::vector<std::string>& event, const std::string& name) {
    std::vector<std::string> values;
    for (const std::string& line : event) {
        const size_t nameEnd = line.find_first_of(";:");
        if (line.compare(0, nameEnd, name) == 0 && nameEnd == name.size())
            values.push_back(line.substr(line.find(':') + 1));
    }
    return values;
}

}  // namespace kivo::ics::test
