// Outside judges of the days a reminder falls due on: remind's own expansion
// of its line, and python3-dateutil's rrule, set beside the days kivo gives
// the same reminder when it is read from its data-file line day after day.
// Header-only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"
#include "support/harness.h"

namespace kivo::test {

// The days of a year from entry on that a reminder is due on, as kivo has
// it: entered on the command line on the first day, then read from its data
// file line and written back on every day after, until it expires.
inline std::set<uint32_t> kivoDays(const std::string& commandLine, const CalDate& entered, uint32_t span = 366) {
    std::set<uint32_t> days;
    const std::string typed = " " + commandLine;
    ParsedLine parsed = parseLine(typed.c_str(), CommandLineSource, entered);
    EXPECT_EQ(parsed.kind, LineKind::NewReminder) << parsed.message;
    if (parsed.kind != LineKind::NewReminder) return days;
    std::string line = renderReminder(parsed.record, true, entered.dayNumber);
    for (uint32_t day = entered.dayNumber; day < entered.dayNumber + span; ++day) {
        const CalDate today = dateOfDayNumber(day);
        parsed = parseLine(line.c_str(), dataFileLine(1), today);
        EXPECT_EQ(parsed.kind, LineKind::NewReminder) << line << ": " << parsed.message;
        const Reminder& reminder = parsed.record;
        const int status = classify(reminder, Window{day, 0});
        if (status == StatusExpired) break;
        if (status == StatusDue) days.insert(day);
        line = renderReminder(reminder, true, day);
    }
    return days;
}

// The days a judge printed, one a line beginning "YYYY/MM/DD", within the
// year from the entry day on.
inline std::set<uint32_t> judgedDays(const RunSetup& setup, const CalDate& entered, uint32_t span = 366) {
    Running running = startRun(setup);
    const Outcome outcome = finish(running);
    EXPECT_EQ(outcome.status, 0) << describe(outcome);
    std::set<uint32_t> days;
    std::istringstream lines(outcome.out);
    std::string entry;
    while (std::getline(lines, entry)) {
        const uint32_t day = dayNumberOf(static_cast<uint16_t>(std::stoi(entry.substr(5, 2))),
                                         static_cast<uint16_t>(std::stoi(entry.substr(8, 2))),
                                         static_cast<uint16_t>(std::stoi(entry.substr(0, 4))));
        if (day >= entered.dayNumber && day < entered.dayNumber + span) days.insert(day);
    }
    return days;
}

// The days remind gives the line over the year from the entry day on.
inline std::set<uint32_t> remindDays(const std::string& remindLine, const CalDate& entered, const std::string& folder) {
    const std::string script = folder + "/judge.rem";
    writeFile(script, remindLine + "\n");
    RunSetup setup;
    setup.program = "/usr/bin/remind";
    setup.args = {"-s13", script, "1", monthNames[entered.month], std::to_string(entered.year)};
    setup.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}, {"TZ", "UTC"}};
    return judgedDays(setup, entered);
}

inline std::string listed(const std::set<uint32_t>& days) {
    std::string text;
    for (uint32_t day : days) {
        const CalDate date = dateOfDayNumber(day);
        text += std::to_string(date.month) + "/" + std::to_string(date.day) + "/" + std::to_string(date.year) + " ";
    }
    return text;
}

// The days python3-dateutil's rrule gives from the entry day on; rule is the
// arguments of rrule() before dtstart, in dateutil's names (MONTHLY,
// bymonthday=31, bysetpos=-1, FR(-1)).
inline std::set<uint32_t> rruleDays(const std::string& rule, const CalDate& entered, uint32_t span = 366) {
    RunSetup setup;
    setup.program = "/usr/bin/python3";
    const std::string start = std::to_string(entered.year) + "," + std::to_string(entered.month) + "," +
                              std::to_string(entered.day);
    setup.args = {"-c",
                  "import datetime\n"
                  "from dateutil.rrule import *\n"
                  "for d in rrule(" + rule + ", dtstart=datetime.datetime(" + start + "), count=400):\n"
                  "    print(d.strftime('%Y/%m/%d'))\n"};
    setup.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}, {"TZ", "UTC"}};
    return judgedDays(setup, entered, span);
}

// Whether python3-dateutil is there to judge.
inline bool haveDateutil() {
    RunSetup setup;
    setup.program = "/usr/bin/python3";
    setup.args = {"-c", "import dateutil.rrule"};
    setup.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}};
    if (access(setup.program.c_str(), X_OK) != 0) return false;
    Running running = startRun(setup);
    return finish(running).status == 0;
}

}  // namespace kivo::test
