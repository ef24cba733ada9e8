// The calendar's other events as kivo's read-only file lists them: each
// occurrence of the coming year where the user is, set beside what
// python3-icalendar with recurring_ical_events expands of the same events;
// and what a line of kivo's cannot say, left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ics/others.h"
#include "ics/writer.h"
#include "language/language.h"
#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

const CalDate Today = day(3, 15, 2024);
constexpr const char* Zone = "Europe/Berlin";

std::string calendarOf(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Other calendar//EN\r\n" + events + "END:VCALENDAR\r\n";
}
std::string eventOf(const std::string& uid, const std::string& body) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240301T120000Z\r\n" + body + "END:VEVENT\r\n";
}

// The file's lines (its header aside) as the core reads them back:
// "YYYY-MM-DD text", or with the span's last day "YYYY-MM-DD /E YYYY-MM-DD text".
std::vector<std::string> linesOf(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, OthersHeader);
    while (std::getline(in, line)) {
        const ParsedLine parsed = parseLine(line.c_str(), kivo::dataFileLine(1), Today);
        EXPECT_EQ(parsed.kind, LineKind::NewReminder) << line;
        const Reminder& read = parsed.record;
        std::string entry = dateText(read.spec).insert(6, "-").insert(4, "-");
        if (read.end.dayNumber != 0) entry += " /E " + dateText(read.end).insert(6, "-").insert(4, "-");
        lines.push_back(entry + " " + read.text);
    }
    return lines;
}

// Each rule walked in its own zone: summer time in Berlin and in New York
// on their own dates, UTC times a day on here, exceptions, extra dates,
// changed and cancelled occurrences, a rule with a count from years ago.
TEST(Others, EveryOccurrenceIsWhereTheJudgeHasIt) {
    const std::string python = "/usr/bin/python3";
    if (runProgram({python, "-c", "import icalendar, recurring_ical_events"}, {}, "/").status != 0)
        KIVO_SKIP_WITHOUT_CHECKER("the Debian packages python3-icalendar and python3-recurring-ical-events are "
                                  "not installed");
    const std::vector<std::string> texts = {
        calendarOf(eventOf("swim", "DTSTART;TZID=Europe/Berlin:20240305T070000\r\n"
                                   "DTEND;TZID=Europe/Berlin:20240305T080000\r\nRRULE:FREQ=WEEKLY\r\n"
                                   "EXDATE;TZID=Europe/Berlin:20240319T070000\r\nSUMMARY:Swim\r\n") +
                   eventOf("swim", "RECURRENCE-ID;TZID=Europe/Berlin:20240326T070000\r\n"
                                   "DTSTART;TZID=Europe/Berlin:20240327T183000\r\n"
                                   "DTEND;TZID=Europe/Berlin:20240327T193000\r\nSUMMARY:Swim moved\r\n") +
                   eventOf("swim", "RECURRENCE-ID;TZID=Europe/Berlin:20240402T070000\r\n"
                                   "DTSTART;TZID=Europe/Berlin:20240402T070000\r\n"
                                   "DTEND;TZID=Europe/Berlin:20240402T080000\r\nSUMMARY:Swim\r\n"
                                   "STATUS:CANCELLED\r\n")),
        calendarOf(eventOf("late", "DTSTART:20200101T223000Z\r\nDTEND:20200101T224500Z\r\n"
                                   "RRULE:FREQ=DAILY;COUNT=1900\r\nSUMMARY:Late call\r\n")),
        calendarOf(eventOf("month", "DTSTART;VALUE=DATE:20240131\r\nRRULE:FREQ=MONTHLY\r\n"
                                    "RDATE;VALUE=DATE:20240420\r\nEXDATE;VALUE=DATE:20240531\r\n"
                                    "SUMMARY:Month end\r\n")),
        calendarOf(eventOf("fair", "DTSTART;VALUE=DATE:20230314\r\nDTEND;VALUE=DATE:20230317\r\n"
                                   "RRULE:FREQ=YEARLY\r\nSUMMARY:Fair\r\n")),
        calendarOf(eventOf("club", "DTSTART:20240318T190000\r\nDTEND:20240318T200000\r\n"
                                   "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20240630T235959\r\nSUMMARY:Club\r\n")),
        calendarOf(eventOf("call", "DTSTART;TZID=America/New_York:20240126T200000\r\n"
                                   "DTEND;TZID=America/New_York:20240126T203000\r\n"
                                   "RRULE:FREQ=MONTHLY;BYDAY=-1FR\r\nSUMMARY:Call home\r\n")),
    };
    TempDir dir;
    std::vector<std::string> command{python, std::string(KIVO_ICS_CHECKERS) + "/others.py", Zone, "2024-03-15",
                                     "2025-03-15"};
    for (size_t at = 0; at < texts.size(); ++at) {
        command.push_back(dir.file(std::to_string(at) + ".ics"));
        writeFile(command.back(), texts[at]);
    }
    const RunResult judged = runProgram(command, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, dir.path());
    ASSERT_EQ(judged.status, 0) << judged.err;
    std::vector<std::string> expected;
    std::istringstream judgedLines(judged.out);
    for (std::string line; std::getline(judgedLines, line);) expected.push_back(line);

    std::vector<std::string> listed;
    for (std::string line : linesOf(othersText(texts, Today, clockOfZone(Zone)))) {
        // The judge's form: the first day and, for a timed one, its start.
        if (const size_t span = line.find(" /E "); span != std::string::npos) line.erase(span, 14);
        const std::optional<TimeOfDay> time = timeOfDay(std::string_view(line).substr(11));
        if (time) line.erase(11 + 5, line.find(' ', 11) - 16);  // "HH:MM-HH:MM " -> "HH:MM "
        listed.push_back(line);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    EXPECT_GT(listed.size(), 400u);  // the daily call reaches into 2025
}

// What a line of kivo's says of one event, or that it leaves it out.
TEST(Others, EachEventAsALineSays) {
    struct Row {
        const char* what;
        std::string events;
        std::vector<std::string> lines;
    } rows[] = {
        {"a timed one in the user's zone", eventOf("a", "DTSTART:20240320T100000Z\r\nDTEND:20240320T104500Z\r\n"
                                                        "SUMMARY:Haircut\r\n"),
         {"2024-03-20 11:00-11:45 Haircut"}},
        {"no length: by its start", eventOf("a", "DTSTART:20240320T100000Z\r\nSUMMARY:Call\r\n"),
         {"2024-03-20 11:00 Call"}},
        {"to midnight: by its start", eventOf("a", "DTSTART:20240320T220000\r\nDTEND:20240321T000000\r\nSUMMARY:Late\r\n"),
         {"2024-03-20 22:00 Late"}},
        {"a day or more from a time: a span", eventOf("a", "DTSTART:20240406T090000\r\nDTEND:20240408T000000\r\n"
                                                          "SUMMARY:Hike\r\n"),
         {"2024-04-06 /E 2024-04-07 09:00 Hike"}},
        {"a text that reads as a switch, a date or a weekday",
         eventOf("a", "DTSTART;VALUE=DATE:20240320\r\nSUMMARY:/D call\r\n") +
             eventOf("b", "DTSTART;VALUE=DATE:20240321\r\nSUMMARY:Mon meeting\r\n") +
             eventOf("c", "DTSTART;VALUE=DATE:20240322\r\nSUMMARY:4/1 fools\r\n"),
         {"2024-03-20 /D call", "2024-03-21 Mon meeting", "2024-03-22 4/1 fools"}},
        {"the later version of one UID", eventOf("a", "SEQUENCE:2\r\nDTSTART;VALUE=DATE:20240322\r\nSUMMARY:New\r\n") +
                                              eventOf("a", "SEQUENCE:1\r\nDTSTART;VALUE=DATE:20240321\r\nSUMMARY:Old\r\n"),
         {"2024-03-22 New"}},
        {"left out: no text, a line break, hourly, cancelled, a task, before today",
         eventOf("a", "DTSTART;VALUE=DATE:20240320\r\n") +
             eventOf("b", "DTSTART;VALUE=DATE:20240320\r\nSUMMARY:two\\nlines\r\n") +
             eventOf("d", "DTSTART:20240320T100000Z\r\nRRULE:FREQ=HOURLY\r\nSUMMARY:Ping\r\n") +
             eventOf("e", "DTSTART;VALUE=DATE:20240320\r\nSUMMARY:Off\r\nSTATUS:CANCELLED\r\n") +
             "BEGIN:VTODO\r\nUID:f\r\nDUE;VALUE=DATE:20240320\r\nSUMMARY:Task\r\nEND:VTODO\r\n" +
             eventOf("g", "DTSTART;VALUE=DATE:20240314\r\nSUMMARY:Gone\r\n"),
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(linesOf(othersText({calendarOf(row.events)}, Today, clockOfZone(Zone))), row.lines);
    }
    // kivo's own event, its reminder forgotten through its day or deleted
    // while its file stayed: never listed again.
    std::string own = calendarOf(eventOf("kivo-1", "DTSTART;VALUE=DATE:20240320\r\nSUMMARY:Dentist\r\n"));
    own.replace(own.find("-//Test//Other calendar//EN"), 27, ProductId);
    EXPECT_EQ(linesOf(othersText({own}, Today, clockOfZone(Zone))), std::vector<std::string>{});
}

// vdirsyncer's own listing of a folder, even with an empty fileext, leaves
// the file out: it is never uploaded as an item.
TEST(Others, VdirsyncerNeverListsTheFile) {
    const std::string python = "/usr/bin/python3";
    if (runProgram({python, "-c", "import vdirsyncer.storage.filesystem"}, {}, "/").status != 0)
        KIVO_SKIP_WITHOUT_CHECKER("vdirsyncer is not installed (Debian package vdirsyncer)");
    TempDir dir;
    writeFile(dir.file("event.ics"), calendarOf(eventOf("a", "DTSTART;VALUE=DATE:20240320\r\nSUMMARY:Party\r\n")));
    writeFile(othersPath(dir.path()), othersText({}, Today, {}));
    const RunResult listed = runProgram(
        {python, "-c",
         "import asyncio, sys\nfrom vdirsyncer.storage.filesystem import FilesystemStorage\n"
         "async def main():\n    storage = FilesystemStorage(path=sys.argv[1], fileext='')\n"
         "    print(sorted([href async for href, etag in storage.list()]))\nasyncio.run(main())\n",
         dir.path()},
        {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + dir.path()}, dir.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "['event.ics']\n");
}

}  // namespace
}  // namespace kivo::ics::test
