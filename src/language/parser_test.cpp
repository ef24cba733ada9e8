#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "app/app.h"
#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"
#include "support/harness.h"

namespace kivo {
namespace {

// Selects more than the LineSource: parseIn also puts a blank before a command line, so the same
// words report a column one higher there than in the data file.
enum class Source { CommandLine, DataFile };

// Data-file lines in these tests stand on this line of the file.
constexpr uint32_t FileLine = 3;

// The year is in full, and there are no defaults, so a row that sets today gives all three
// numbers; a date that may be absent is a Ymd instead.
struct Day {
    uint16_t month, day, year;
};
// Sunday 27 November 1988.
constexpr Day DefaultToday{11, 27, 1988};

// A fresh run on today.
std::unique_ptr<RunState> startRun(Day today = DefaultToday) {
    // The caller owns the run, and with it the records: pointers from onlyRecord are good only as
    // long as this object lives.
    auto state = std::make_unique<RunState>();
    // The parser needs today's day number as well as its month, day and year, because the check
    // for a passed date compares day numbers.
    state->today = dateOf(today.month, today.day, today.year);
    return state;
}

// The -1 defaults matter: result is assigned only if takeLine returns, so a line that ends the run
// leaves it at -1, which differs from both "added" and "not added".
struct Parsed {
    int result = -1;  // 1 when the line added a record, 0 when not; -1 when it ended the run
    int status = -1;  // the exit status when the run ended
    std::string err;  // standard error
};

// Parses one line and takes it into the run as the run takes its lines: the
// record into the store, the settings into the run, and a line that stops
// ends the run with its message. A command line is given as typed: the run's
// copy begins with the blank that follows the program's name, so its first
// word stands in column 2.
Parsed parseIn(RunState& state, Source source, const std::string& typed) {
    const bool commandLine = source == Source::CommandLine;
    // Kept in a named string because parseLine gets a bare pointer and must find the characters in
    // place while it scans. The result holds its own copy of the text and a column number, so
    // nothing points into this string afterwards.
    const std::string text = commandLine ? " " + typed : typed;
    const LineSource from = commandLine ? CommandLineSource : dataFileLine(FileLine);
    Parsed parsed;
    // Parsing and taking the line both happen inside the capture, since a refused line ends the
    // run and writes its message there. Run outside it, such a line would not leave its status and
    // message in step for the checks.
    const test::Captured step = test::capture(
        [&] { parsed.result = takeLine(state, parseLine(text.c_str(), from, state.today), from) ? 1 : 0; });
    parsed.status = step.status;
    parsed.err = step.err;
    return parsed;
}

// Standard error after the banner line, which must come first.
std::string afterBanner(const std::string& err) {
    // An err shorter than the banner also compares unequal, so the substr below never starts past
    // the end. The marker makes a missing banner show up in whichever comparison follows, even one
    // that expects an empty rest.
    if (err.compare(0, test::Banner.size(), test::Banner) != 0) return "(no banner) " + err;
    return err.substr(test::Banner.size());
}

// The one record of a list, or null when it holds none or several.
const Reminder* onlyRecord(const ReminderList& list) {
    // The pointer leads into the list itself, not to a copy, so it must not be used after the list
    // changes or its run is destroyed.
    return list.records.size() == 1 ? &list.records.front() : nullptr;
}

// Counts both lists, so a test that expects no record also notices one that was filed as a
// request.
size_t recordCount(const RunState& state) {
    return state.store.reminders.records.size() + state.store.requests.records.size();
}

// Zero stands for a part that was not given: {12, 25, 0} is 25 December of no fixed year, and {0,
// 13, 0} is the 13th of no fixed month.
struct Ymd {
    uint16_t month = 0, day = 0, year = 0;
};

struct RecordRow {
    const char* line;
    Source source = Source::CommandLine;
    Day today = DefaultToday;
    bool request = false;  // goes to requestList rather than reminderList
    Ymd spec{};
    uint8_t weekday = 0;  // spec's weekday
    Ymd next{};  // all 0: no date resolved
    Ymd until{};
    Ymd end{};
    const char* text = "";
    uint16_t lookahead = NoLookahead;
    uint16_t displayYear = 0;
    uint8_t flags = 0;
};

// Month 0 is taken as "no date", which matches the day number 0 of a record without a resolved or
// forgotten-through date. It is used for next and until, not for spec, whose month may be 0 while
// its day is given.
uint32_t dayNumberOrZero(const Ymd& date) { return date.month ? dayNumberOf(date.month, date.day, date.year) : 0; }

// Leaves out the day number and the weekday, because they follow different rules per date: spec's
// day number stays 0 even for a whole date, while next and until carry a real one. The caller
// checks those itself.
void expectDate(const CalDate& actual, const Ymd& expected, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(actual.month, expected.month);
    EXPECT_EQ(actual.day, expected.day);
    EXPECT_EQ(actual.year, expected.year);
}

void expectRecord(const RecordRow& r) {
    auto state = startRun(r.today);
    Parsed parsed = parseIn(*state, r.source, r.line);
    ASSERT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.result, 1);
    const ReminderList& list = r.request ? state->store.requests : state->store.reminders;
    const ReminderList& other = r.request ? state->store.reminders : state->store.requests;
    EXPECT_TRUE(other.records.empty());
    const Reminder* record = onlyRecord(list);
    ASSERT_NE(record, nullptr);
    expectDate(record->spec, r.spec, "spec");
    EXPECT_EQ(record->spec.weekday, r.weekday);
    EXPECT_EQ(record->spec.dayNumber, 0u);
    expectDate(record->next, r.next, "next");
    EXPECT_EQ(record->next.dayNumber, dayNumberOrZero(r.next));
    expectDate(record->until, r.until, "until");
    EXPECT_EQ(record->until.dayNumber, dayNumberOrZero(r.until));
    EXPECT_EQ(record->until.weekday, 0);
    expectDate(record->end, r.end, "end");
    EXPECT_EQ(record->end.dayNumber, dayNumberOrZero(r.end));
    EXPECT_EQ(record->text, r.text);
    EXPECT_EQ(record->lookahead, r.lookahead);
    EXPECT_EQ(record->displayYear, r.displayYear);
    EXPECT_EQ(record->flags, r.flags);
}

void expectRecords(const RecordRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Names the row in the output of a failure inside expectRecord, where the line numbers are
        // the same for the whole table.
        SCOPED_TRACE(std::string(rows[i].source == Source::DataFile ? "file: " : "command line: ") + rows[i].line);
        expectRecord(rows[i]);
    }
}

// What the words of a line make of the date as given and its next date.
TEST(ParseLine, BuildsReminders) {
    const RecordRow rows[] = {
        // A date that does not float is fixed to its occurrence.
        {.line = "12/25 Christmas party", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "Christmas party"},
        {.line = "12/25/88 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x"},
        {.line = "12/25/88x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x"},
        {.line = "15 party w/ Ann", .spec = {12, 15, 1988}, .next = {12, 15, 1988}, .text = "party w/ Ann"},
        {.line = "Mon staff meeting", .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "staff meeting"},
        {.line = "Mon Tue x", .spec = {11, 29, 1988}, .next = {11, 29, 1988}, .text = "x"},
        {.line = "TODAY TODAY x", .spec = {11, 27, 1988}, .next = {11, 27, 1988}, .text = "TODAY x"},
        {.line = "today  x", .spec = {11, 27, 1988}, .next = {11, 27, 1988}, .text = "x"},
        // A floating one keeps what was written.
        {.line = "EVERY 12/25 Christmas", .spec = {12, 25, 0}, .next = {12, 25, 1988}, .text = "Christmas"},
        {.line = "12/25/* Christmas", .spec = {12, 25, 0}, .next = {12, 25, 1988}, .text = "Christmas"},
        {.line = "every mon staff meeting", .weekday = 2, .next = {11, 28, 1988}, .text = "staff meeting"},
        {.line = "EVERY Mon Tue x", .weekday = 3, .next = {11, 29, 1988}, .text = "x"},
        {.line = "Tue EVERY x", .spec = {11, 29, 1988}, .next = {11, 29, 1988}, .text = "EVERY x"},
        {.line = "EVERY Fri 13 beware", .spec = {0, 13, 0}, .weekday = 6, .next = {1, 13, 1989}, .text = "beware"},
        // A whole date cannot recur: fixed, as its file line will read back.
        {.line = "EVERY Sun 11/27/88 x", .spec = {11, 27, 1988}, .next = {11, 27, 1988}, .text = "x"},
        {.line = "/~1/1/80 EVERY Mon x", .weekday = 2, .next = {11, 28, 1988}, .until = {1, 1, 2080}, .text = "x"},
        {.line = "Fri 13 beware",
         .today = {12, 20, 1988},
         .spec = {1, 13, 1989},
         .next = {1, 13, 1989},
         .text = "beware"},
        // One date per line; keywords only before it; switches only before the text.
        {.line = "12/25 12/26 party", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "12/26 party"},
        {.line = "Mon EVERY 12/25 x", .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "EVERY 12/25 x"},
        {.line = "Mon 5 pm dentist", .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "5 pm dentist"},
        {.line = "12/25 x /D", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x /D"},
        {.line = "12/25 /Call home", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "Call home"},
        {.line = "12/25 -call home", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "call home"},
        {.line = "12/25 x\t y  ", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x\t y  "},
        // The reminder's own lookahead and display year.
        {.line = "/14 12/25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x", .lookahead = 14},
        {.line = "-3 12/25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x", .lookahead = 3},
        {.line = "12/25 -5 degrees", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "degrees", .lookahead = 5},
        {.line = "/0 /9 12/25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x", .lookahead = 9},
        {.line = "/65535 12/25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x"},
        {.line = "/Y1950 3/15 Mother's birthday",
         .spec = {3, 15, 1989},
         .next = {3, 15, 1989},
         .text = "Mother's birthday",
         .displayYear = 1950},
        {.line = "/Y 1950 3/15/* x", .spec = {3, 15, 0}, .next = {3, 15, 1989}, .text = "x", .displayYear = 1950},
        {.line = "/y2500 /Y1 3/15 x", .spec = {3, 15, 1989}, .next = {3, 15, 1989}, .text = "x", .displayYear = 1},
        // Requests; a line without a date has nothing resolved.
        {.line = "/D party", .request = true, .text = "party", .flags = FlagDelete},
        {.line = "/DF", .source = Source::DataFile, .request = true, .text = "F", .flags = FlagDelete},
        {.line = "/D EVERY", .request = true, .text = "EVERY", .flags = FlagDelete},
        {.line = "/D 12/25", .request = true, .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .flags = FlagDelete},
        {.line = "/D 11/26/88", .request = true, .spec = {11, 26, 1988}, .next = {11, 26, 1988}, .flags = FlagDelete},
        {.line = "/f 12/25/* x", .request = true, .spec = {12, 25, 0}, .next = {12, 25, 1988}, .text = "x",
         .flags = FlagForget},
        {.line = "-F Mon x", .request = true, .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "x",
         .flags = FlagForget},
        {.line = "/D /~12/31/88 12/25",
         .request = true,
         .spec = {12, 25, 1988},
         .next = {12, 25, 1988},
         .until = {12, 31, 1988},
         .flags = FlagDelete},
        // A /F line with a forgotten-through date is a reminder.
        {.line = "/F /~12/31/88 12/25 x",
         .spec = {12, 25, 1988},
         .next = {12, 25, 1988},
         .until = {12, 31, 1988},
         .text = "x",
         .flags = FlagForget},
        {.line = "/F /~ 12/ 31/88 12/25 x",
         .spec = {12, 25, 1988},
         .next = {12, 25, 1988},
         .until = {12, 31, 1988},
         .text = "x",
         .flags = FlagForget},
        {.line = "/~1/5/2 12/25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .until = {1, 5, 2002}, .text = "x"},
        {.line = "/~1/5/2012 /F 12/25 x",
         .spec = {12, 25, 1988},
         .next = {12, 25, 1988},
         .until = {1, 5, 2012},
         .text = "x",
         .flags = FlagForget},
        // "--" alone makes the rest text: no switch, date or keyword read from it.
        {.line = "4/14 -- -dentist", .spec = {4, 14, 1989}, .next = {4, 14, 1989}, .text = "-dentist"},
        {.line = "12/25 -- -5 degrees", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "-5 degrees"},
        {.line = "12/25 --\t/D 12/26 EVERY x", .spec = {12, 25, 1988}, .next = {12, 25, 1988},
         .text = "/D 12/26 EVERY x"},
        {.line = "12/25 -- -- x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "-- x"},
        {.line = "/D -- -dentist", .request = true, .text = "-dentist", .flags = FlagDelete},
        {.line = "/D 12/25 --", .request = true, .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .flags = FlagDelete},
        // Once the text has begun, "--" is part of it, as before.
        {.line = "12/25 party -- x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "party -- x"},
        // Switches run straight into the next word.
        {.line = "/L(12/88)12/25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x"},
        {.line = "/U12/25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x"},
        // YYYY-MM-DD is a whole date, fixed even after EVERY; TOMORROW is
        // today's date one day on. Both go where a date goes.
        {.line = "1988-12-25 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "x"},
        {.line = "EVERY 1989-01-01\tx", .spec = {1, 1, 1989}, .next = {1, 1, 1989}, .text = "x"},
        {.line = "/3 1988-11-27 Sun x", .spec = {11, 27, 1988}, .next = {11, 27, 1988}, .text = "x", .lookahead = 3},
        {.line = "tomorrow x", .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "x"},
        {.line = "TOMORROW Mon TOMORROW", .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "TOMORROW"},
        {.line = "TOMORROW x", .today = {2, 28, 1988}, .spec = {2, 29, 1988}, .next = {2, 29, 1988}, .text = "x"},
        {.line = "TOMORROW x", .today = {12, 31, 1988}, .spec = {1, 1, 1989}, .next = {1, 1, 1989}, .text = "x"},
        {.line = "/~1988-12-31 EVERY Mon x", .weekday = 2, .next = {11, 28, 1988}, .until = {12, 31, 1988},
         .text = "x"},
        // A line that read before they came keeps its meaning: a second date,
        // or words after a weekday, are text.
        {.line = "Mon 1988-12-25 x", .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "1988-12-25 x"},
        {.line = "12/25 1988-12-26 x", .spec = {12, 25, 1988}, .next = {12, 25, 1988}, .text = "1988-12-26 x"},
        {.line = "TODAY TOMORROW x", .spec = {11, 27, 1988}, .next = {11, 27, 1988}, .text = "TOMORROW x"},
        // On a request they stay text to match.
        {.line = "/D 1988-12-25", .request = true, .text = "1988-12-25", .flags = FlagDelete},
        {.line = "/F TOMORROW x", .request = true, .text = "TOMORROW x", .flags = FlagForget},
    };
    expectRecords(rows, std::size(rows));
}

// Data-file lines differ from command lines in two ways in the parser: a leading group in
// parentheses is skipped, and a date before today is kept instead of refused.
TEST(ParseLine, ReadsDataFileLines) {
    const RecordRow rows[] = {
        {.line = "(04/14/89)  04/14/89  -- -dentist", .source = Source::DataFile, .spec = {4, 14, 1989},
         .next = {4, 14, 1989}, .text = "-dentist"},
        {.line = "(12/25/88)  12/25/88  /Y1950 -- Mon x", .source = Source::DataFile, .spec = {12, 25, 1988},
         .next = {12, 25, 1988}, .text = "Mon x", .displayYear = 1950},
        {.line = "(12/25/88) 12/25/* x", .source = Source::DataFile, .spec = {12, 25, 0}, .next = {12, 25, 1988},
         .text = "x"},
        {.line = "(11/28/88) /~11/28/88 /3    Mon */*/*     Staff meeting",
         .source = Source::DataFile,
         .weekday = 2,
         .next = {11, 28, 1988},
         .until = {11, 28, 1988},
         .text = "Staff meeting",
         .lookahead = 3},
        {.line = "(12/25/88)                      12/25/88  Christmas party",
         .source = Source::DataFile,
         .spec = {12, 25, 1988},
         .next = {12, 25, 1988},
         .text = "Christmas party"},
        {.line = "(03/15/89)                      03/15/*  /Y1950 Mom's birthday",
         .source = Source::DataFile,
         .spec = {3, 15, 0},
         .next = {3, 15, 1989},
         .text = "Mom's birthday",
         .displayYear = 1950},
        {.line = "  (01/01/100)                   01/01/100  New century",
         .source = Source::DataFile,
         .spec = {1, 1, 2000},
         .next = {1, 1, 2000},
         .text = "New century"},
        // The group is skipped unread, up to its first ")".
        {.line = "(anything (at all)12/25 x", .source = Source::DataFile, .spec = {12, 25, 1988},
         .next = {12, 25, 1988}, .text = "x"},
        // A passed date is kept from the file (it is expired there).
        {.line = "11/26/88 x", .source = Source::DataFile, .spec = {11, 26, 1988}, .next = {11, 26, 1988},
         .text = "x"},
        {.line = "/D party", .source = Source::DataFile, .request = true, .text = "party", .flags = FlagDelete},
    };
    expectRecords(rows, std::size(rows));
}

// /E on a one-time reminder makes a span, due on each of its days; on a
// recurring one it ends the series. The /E date is the first such date on or
// after the first day.
TEST(ParseLine, EndDateMakesSpanOrEndsSeries) {
    constexpr Day Jan5{1, 5, 2027};  // a Tuesday
    const RecordRow rows[] = {
        {.line = "1/19 /E1/21 Hamburg trip", .today = Jan5, .spec = {1, 19, 2027}, .next = {1, 19, 2027},
         .end = {1, 21, 2027}, .text = "Hamburg trip"},
        {.line = "1/19 /e21 x", .today = Jan5, .spec = {1, 19, 2027}, .next = {1, 19, 2027}, .end = {1, 21, 2027},
         .text = "x"},
        {.line = "/E1/2 12/30 x", .today = Jan5, .spec = {12, 30, 2027}, .next = {12, 30, 2027},
         .end = {1, 2, 2028}, .text = "x"},
        {.line = "1/30 /E2/31 x", .today = Jan5, .spec = {1, 30, 2027}, .next = {1, 30, 2027},
         .end = {2, 28, 2027}, .text = "x"},
        {.line = "1/19 /E1/19 x", .today = Jan5, .spec = {1, 19, 2027}, .next = {1, 19, 2027},
         .end = {1, 19, 2027}, .text = "x"},
        {.line = "2027-01-19 /E2027-01-21 x", .today = Jan5, .spec = {1, 19, 2027}, .next = {1, 19, 2027},
         .end = {1, 21, 2027}, .text = "x"},
        {.line = "TODAY /E1/7/27 x", .today = Jan5, .spec = {1, 5, 2027}, .next = {1, 5, 2027},
         .end = {1, 7, 2027}, .text = "x"},
        // A span already running is due today, also when entered.
        {.line = "1/19/27 /E1/21/27 x", .today = {1, 20, 2027}, .spec = {1, 19, 2027}, .next = {1, 20, 2027},
         .end = {1, 21, 2027}, .text = "x"},
        {.line = "(01/19/27)  01/19/27  /E01/21/27 x", .source = Source::DataFile, .today = {1, 21, 2027},
         .spec = {1, 19, 2027}, .next = {1, 21, 2027}, .end = {1, 21, 2027}, .text = "x"},
        // Past its last day it stands there, expired.
        {.line = "(01/19/27)  01/19/27  /E01/21/27 x", .source = Source::DataFile, .today = {1, 22, 2027},
         .spec = {1, 19, 2027}, .next = {1, 21, 2027}, .end = {1, 21, 2027}, .text = "x"},
        {.line = "/F /~1/21/27 1/19 /E1/21 x", .today = Jan5, .spec = {1, 19, 2027}, .next = {1, 19, 2027},
         .until = {1, 21, 2027}, .end = {1, 21, 2027}, .text = "x", .flags = FlagForget},
        // A series ends; its /E date counts from its occurrence.
        {.line = "EVERY Mon /E3/29/27 evening course", .today = Jan5, .weekday = 2, .next = {1, 11, 2027},
         .end = {3, 29, 2027}, .text = "evening course"},
        {.line = "EVERY 15 /E6/1 rent", .today = Jan5, .spec = {0, 15, 0}, .next = {1, 15, 2027},
         .end = {6, 1, 2027}, .text = "rent"},
        {.line = "EVERY 12/24 /E12/26 x", .today = Jan5, .spec = {12, 24, 0}, .next = {12, 24, 2027},
         .end = {12, 26, 2027}, .text = "x"},
        {.line = "EVERY Mon /E3/29/27 x", .today = {3, 29, 2027}, .weekday = 2, .next = {3, 29, 2027},
         .end = {3, 29, 2027}, .text = "x"},
        {.line = "(03/29/27)  Mon */*/*  /E03/29/27 x", .source = Source::DataFile, .today = {3, 30, 2027},
         .weekday = 2, .next = {1, 1, 1981}, .end = {3, 29, 2027}, .text = "x"},
    };
    expectRecords(rows, std::size(rows));
}

// What a command line on Tuesday 5 January 2027 makes: its data-file line,
// a request's short form, or the refusal.
std::string madeOf(const std::string& typed, CalDate today = dateOf(1, 5, 2027)) {
    const std::string line = " " + typed;
    const ParsedLine parsed = parseLine(line.c_str(), CommandLineSource, today);
    if (parsed.kind == LineKind::NewReminder) return renderReminder(parsed.record, true, today.dayNumber);
    if (parsed.kind == LineKind::NewRequest) return "request " + renderReminder(parsed.record, false, today.dayNumber);
    if (parsed.kind == LineKind::Failed) return locatedMessage(parsed, CommandLineSource);
    return "no record";
}

// The later words take only lines the language refused before: each new form
// with the refusal it met then, and the lines that read then, which keep
// what they meant (tests/todays_lines.txt holds many more of those).
TEST(ParseLine, LaterWordsOnlyWhereTheLanguageRefused) {
    const std::string noDate = "no date found for reminder (in command line)";
    struct Row {
        const char* line;
        std::string before;  // the refusal before the later words; "" when the line read as now
        const char* now;
    };
    const Row rows[] = {
        {"last Fri x", noDate, "(01/29/27)                      01/29/27  x"},
        {"EVERY last Fri x", noDate, "(01/29/27)            last  Fri */*/*     x"},
        {"2nd Tue x", noDate, "(01/12/27)                      01/12/27  x"},
        {"4th Thu 11/* x", noDate, "(11/25/27)            4th   Thu 11/*/*    x"},
        {"last Mon 5/* x", noDate, "(05/31/27)            last  Mon 05/*/*    x"},
        {"EVERY Mon,Wed,Fri gym", noDate, "(01/06/27)                  Mon,Wed,Fri */*/* gym"},
        {"EVERY Mon-Fri standup", noDate, "(01/05/27)                  Mon-Fri */*/* standup"},
        {"2w 1/12/27 bins", noDate, "(01/12/27)            2w        01/12/27  bins"},
        {"EVERY 2w Tue bins", noDate, "(01/05/27)            2w        01/05/27  bins"},
        {"3m 1/15/27 x", noDate, "(01/15/27)            3m        01/15/27  x"},
        {"10d 1/5/27 x", noDate, "(01/05/27)            10d       01/05/27  x"},
        {"2027-02-07 x", noDate, "(02/07/27)                      02/07/27  x"},
        {"TOMORROW x", noDate, "(01/06/27)                      01/06/27  x"},
        {"/~2027-02-07 EVERY Mon x", "invalid /~ specification (in command line near column 2)",
         "(01/11/27) /~02/07/27       Mon */*/*     x"},
        {"1/19 /E2027-01-21 trip", "(the usage text)", "(01/19/27)                      01/19/27  /E01/21/27 trip"},
        // /E was a switch letter outside the table.
        {"1/19 /E1/21 Hamburg trip", "the usage text",
         "(01/19/27)                      01/19/27  /E01/21/27 Hamburg trip"},
        {"EVERY Mon /E3/29/27 evening course", "the usage text",
         "(01/11/27)                  Mon */*/*     /E03/29/27 evening course"},
        // Read before: a day and a weekday, a date and its text, a lookahead.
        {"EVERY 2 Tue x", "", "(02/02/27)                  Tue */02/*    x"},
        {"EVERY 2 weeks x", "", "(02/02/27)                      */02/*    weeks x"},
        {"1/12/27 *14 x", "", "(01/12/27)                      01/12/27  *14 x"},
        {"1/12/27 2w x", "", "(01/12/27)                      01/12/27  2w x"},
        {"/D 2w", "", "request */*/* 2w"},
        {"1/19/27+2 x", "", "(01/19/27)                      01/19/27  +2 x"},
        {"EVERY Mon until 3/31 x", "", "(01/11/27)                  Mon */*/*     until 3/31 x"},
        {"EVERY Fri -1 x", "", "(01/08/27)            /1    Fri */*/*     x"},
        {"EVERY Fri last orders", "", "(01/08/27)                  Fri */*/*     last orders"},
        {"12/* Mon,Wed x", "", "(12/01/27)                      12/*/*    Mon,Wed x"},
        {"Mon 2027-02-07 x", "", "(01/11/27)                      01/11/27  2027-02-07 x"},
        {"TODAY TOMORROW x", "", "(01/05/27)                      01/05/27  TOMORROW x"},
        // A request keeps them as the text it matches, or its refusal.
        {"/D last Fri", "", "request */*/* last Fri"},
        {"/D 2027-02-07", "", "request */*/* 2027-02-07"},
        {"/F Mon-Fri", "", "request */*/* Mon-Fri"},
        {"/D EVERY last Fri", "EVERY requires a day or date (in command line)",
         "EVERY requires a day or date (in command line)"},
        {"last Fri /D", noDate, noDate.c_str()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(madeOf(r.line), r.now);
    }
}

// Lines that add no record change run settings, and only these.
TEST(ParseLine, SwitchLinesSetRunSettings) {
    // Holds the expected state of the run after the line. The result doubles as the number of
    // records added, and noUpdate defaults to 1 because the loop sets it so before parsing.
    struct Row {
        const char* line;
        Source source = Source::CommandLine;
        int result = 0;
        uint16_t lookaheadDays = 10, lookaheadForced = 0;
        uint16_t pauseAfter = 0, updateFile = 0, noUpdate = 1;
        uint16_t calendarWanted = 0, calMonth = 0, calYear = 0;
    };
    // Numbers wrap at 16 bits: 65550 - 65536 = 14, while 65535 is NoLookahead itself and leaves
    // the run's 10 days unforced. With a reminder on the line, as in "/14 12/25 x", the number
    // goes to the record and the run's lookahead stays. The last switch wins, so "/L(2/89) /L"
    // ends up with today's month. A calendar year is stored as written, 89 and not 1989. "/Y1950"
    // and "/~12/31/88" describe a record, so alone on a line they change nothing in the run.
    const Row rows[] = {
        {.line = ""},
        {.line = "   \t "},
        {.line = "/14", .lookaheadDays = 14, .lookaheadForced = 1},
        {.line = "/14", .source = Source::DataFile, .lookaheadDays = 14, .lookaheadForced = 1},
        {.line = "/3 -7", .lookaheadDays = 7, .lookaheadForced = 1},
        {.line = "/0", .lookaheadDays = 0, .lookaheadForced = 1},
        {.line = "/65535"},
        {.line = "/65550", .lookaheadDays = 14, .lookaheadForced = 1},
        {.line = "/14 12/25 x", .result = 1},
        {.line = "/P /L", .pauseAfter = 1, .calendarWanted = 1, .calMonth = 11, .calYear = 1988},
        {.line = "-p-l", .pauseAfter = 1, .calendarWanted = 1, .calMonth = 11, .calYear = 1988},
        {.line = "/l(2/89)", .calendarWanted = 1, .calMonth = 2, .calYear = 89},
        {.line = "/L( 2/1989", .calendarWanted = 1, .calMonth = 2, .calYear = 1989},
        {.line = "/L(+2/89)", .calendarWanted = 1, .calMonth = 2, .calYear = 89},
        {.line = "/L(13/0)/P", .pauseAfter = 1, .calendarWanted = 1, .calMonth = 13, .calYear = 0},
        {.line = "/L(2/89) /L", .calendarWanted = 1, .calMonth = 11, .calYear = 1988},
        {.line = "/L(12/88)12/25 x", .result = 1, .calendarWanted = 1, .calMonth = 12, .calYear = 88},
        {.line = "/U", .updateFile = 1, .noUpdate = 0},
        {.line = "/Y1950"},
        {.line = "/~12/31/88"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.source == Source::DataFile ? "file: " : "command line: ") + r.line);
        auto state = startRun();
        // Starts at 1 so that the effect of /U can be seen: it must bring the value to 0, and the
        // other rows must leave it alone.
        state->noUpdate = 1;
        Parsed parsed = parseIn(*state, r.source, r.line);
        EXPECT_EQ(parsed.err, "");
        EXPECT_EQ(parsed.result, r.result);
        // Compared with the result because a line adds at most one record: 0 or 1 in both places.
        EXPECT_EQ(recordCount(*state), static_cast<size_t>(r.result));
        const RunOptions& options = state->options;
        EXPECT_EQ(state->lookaheadDays, r.lookaheadDays);
        EXPECT_EQ(options.lookaheadForced, r.lookaheadForced);
        EXPECT_EQ(options.pauseAfter, r.pauseAfter);
        EXPECT_EQ(options.updateFile, r.updateFile);
        EXPECT_EQ(state->noUpdate, r.noUpdate);
        EXPECT_EQ(state->calendarWanted, r.calendarWanted);
        EXPECT_EQ(state->calMonth, r.calMonth);
        EXPECT_EQ(state->calYear, r.calYear);
    }
}

// A day alone on the command line is a look at that day; every line that
// asks anything more, or comes from the data file, ends as it always did.
TEST(ParseLine, DayAloneOnCommandLineIsALook) {
    struct Row {
        const char* line;
        Ymd day;                    // the day looked at; month 0 = the line is no look
        const char* message = "";  // what the line says otherwise
        uint16_t lookahead = NoLookahead;
        uint16_t calMonth = 0, calYear = 0;
        Source source = Source::CommandLine;
    };
    const Row rows[] = {
        {"1/19", {1, 19, 1989}},
        {"11/20", {11, 20, 1989}},  // a partial date: its next one
        {"11/20/88", {11, 20, 1988}},  // a past date stands
        {"3/4/2040", {3, 4, 2040}},
        {"19", {12, 19, 1988}},  // the last word, which reads as text before the blank
        {"27", {11, 27, 1988}},
        {"*/3", {12, 3, 1988}},
        {"TODAY", {11, 27, 1988}},
        {"today ", {11, 27, 1988}},
        {"TOMORROW", {11, 28, 1988}},
        {"tomorrow /L", {11, 28, 1988}, "", NoLookahead, 11, 1988},
        {"1988-12-19", {12, 19, 1988}},
        {"TOMORROW", {11, 28, 1988}},
        {"1989-01-19", {1, 19, 1989}},
        {"Wed", {11, 30, 1988}},
        {"Sun", {12, 4, 1988}},  // as "Sun x" would: the coming one, not today
        {"Fri 12/2", {12, 2, 1988}},
        {"2/89", {2, 1, 1989}},  // a month and year: its first day
        {"11/88", {11, 1, 1988}},
        {"/14 1/19", {1, 19, 1989}, "", 14},
        {"1/19 -3", {1, 19, 1989}, "", 3},
        {"/L 2/14", {2, 14, 1989}, "", NoLookahead, 2, 1989},
        {"/L(5/90) 2/14", {2, 14, 1989}, "", NoLookahead, 5, 90},
        {"/P 19", {12, 19, 1988}},
        {"Fri 12/3", {}, "day-of-week/day-of-month mismatch (in command line)"},
        {"2/30", {2, 28, 1989}},  // pulled back, as in a reminder
        {"2/29/89", {}, "invalid date found (in command line)"},
        {"EVERY 1/19", {}, "no reminder text specified (in command line)"},
        {"EVERY 19", {}, "no date found for reminder (in command line)"},
        {"2w 1/19", {}, "no reminder text specified (in command line)"},  // an interval recurs
        {"2w Tue", {}, "no reminder text specified (in command line)"},
        {"/U 1/19", {}, "no reminder text specified (in command line)"},
        {"/Y1950 1/19", {}, "no reminder text specified (in command line)"},
        {"/~12/31/88 1/19", {}, "no reminder text specified (in command line)"},
        {"-- 19", {}, "no date found for reminder (in command line)"},
        {"123", {}, "no date found for reminder (in command line)"},
        {"32", {}, "invalid date found (in command line)"},
        {"1/19", {}, "no reminder text specified (in file, line 3)", NoLookahead, 0, 0, Source::DataFile},
        {"19", {}, "no date found for reminder (in file, line 3)", NoLookahead, 0, 0, Source::DataFile},
    };
    const CalDate today = dateOf(11, 27, 1988);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const bool commandLine = r.source == Source::CommandLine;
        const std::string text = commandLine ? std::string(" ") + r.line : r.line;
        const LineSource from = commandLine ? CommandLineSource : dataFileLine(FileLine);
        const ParsedLine parsed = parseLine(text.c_str(), from, today);
        const CalDate& day = parsed.settings.viewDay;
        if (r.day.month == 0) {
            EXPECT_EQ(parsed.kind, LineKind::Failed);
            EXPECT_EQ(locatedMessage(parsed, from), r.message);
            EXPECT_EQ(day.dayNumber, 0u);
            continue;
        }
        EXPECT_EQ(parsed.kind, LineKind::Empty);
        EXPECT_EQ(day.dayNumber, dayNumberOf(r.day.month, r.day.day, r.day.year));
        EXPECT_EQ(day.month, r.day.month);
        EXPECT_EQ(day.day, r.day.day);
        EXPECT_EQ(day.year, r.day.year);
        EXPECT_EQ(day.weekday, weekdayOf(day.dayNumber));
        EXPECT_EQ(parsed.settings.lookahead, r.lookahead);
        EXPECT_EQ(parsed.settings.calendarWanted, r.calMonth != 0);
        EXPECT_EQ(parsed.settings.calMonth, r.calMonth);
        EXPECT_EQ(parsed.settings.calYear, r.calYear);
    }
}

// Every refusal, whole, as the user reads it after the banner.
TEST(ParseLine, RefusesWithMessageAndPlace) {
    struct Row {
        const char* line;
        const char* message;
        Source source = Source::CommandLine;
    };
    const Row rows[] = {
        // Located errors of the scan: the column of the switch or date word.
        {"12/25x party", "bad date specified (in command line near column 2)"},
        {"/3 Mon 12/ x", "bad date specified (in command line near column 9)"},
        {"*/ x", "bad date specified (in command line near column 2)"},
        {"/Y0 3/15 x", "invalid /Y year (in command line near column 2)"},
        {"/Y2501 3/15 x", "invalid /Y year (in command line near column 2)"},
        {"/Yx", "invalid /Y year (in command line near column 2)"},
        {"/Y", "invalid /Y year (in command line near column 2)"},
        {"/Y-1950 x", "invalid /Y year (in command line near column 2)"},
        {"3/15 -y 2501 x", "invalid /Y year (in command line near column 7)"},
        {"/L(x)", "invalid /L data (in command line near column 2)"},
        {"/L(2)", "invalid /L data (in command line near column 2)"},
        {"/L(2 /89)", "invalid /L data (in command line near column 2)"},
        {"/P /L(2/", "invalid /L data (in command line near column 5)"},
        {"/~12/31", "invalid /~ specification (in command line near column 2)"},
        {"/~x", "invalid /~ specification (in command line near column 2)"},
        {"/~12 /31/88 x", "invalid /~ specification (in command line near column 2)"},
        // A forgotten-through month must be a month.
        {"/F /~13/1/88 12/25 x", "invalid /~ specification (in command line near column 5)"},
        {"/~0/1/88 12/25 x", "invalid /~ specification (in command line near column 2)"},
        {"/~-1/1/88 12/25 x", "invalid /~ specification (in command line near column 2)"},
        // Years the data file could not write back as they were read.
        {"/~1/1/2100 EVERY Mon x", "invalid /~ specification (in command line near column 2)"},
        {"/~1/1/1975 EVERY Mon x", "invalid /~ specification (in command line near column 2)"},
        {"EVERY 45 rent", "invalid date found (in command line)"},
        {"12/1 /E11/30/88 x", "/E date before start (in command line near column 7)"},
        {"EVERY Mon /E11/27/88 x", "/E date before start (in command line near column 12)"},
        {"(12/01/88) 12/01/88 /E11/30/88 x", "/E date before start (in file, line 3 near column 21)",
         Source::DataFile},
        {"12/1 /E12/88 x", "invalid /E date (in command line near column 7)"},
        {"12/1 /E*/5 x", "invalid /E date (in command line near column 7)"},
        {"12/1 /E x", "invalid /E date (in command line near column 7)"},
        {"12/1 /E12/5x x", "invalid /E date (in command line near column 7)"},
        {"12/1 /E2/30/89 x", "invalid /E date (in command line near column 7)"},
        {"12/1 /E13/5 x", "invalid /E date (in command line near column 7)"},
        {"12/1 /E12/31/2081 x", "invalid /E date (in command line near column 7)"},
        {"/E12/5", "/E requires a day or date (in command line near column 2)"},
        {"/E12/5 x", "no date found for reminder (in command line)"},
        {"12/1 /E12/5", "no reminder text specified (in command line)"},
        {"/D 12/1 /E12/5", "/D and /F take no /E date (in command line near column 10)"},
        {"/F /E12/5 x", "/D and /F take no /E date (in command line near column 5)"},
        {"11/1/88 /E11/26/88 x", "date has already passed (in command line)"},
        // Errors without a place, in the order they are tested.
        {"/D /D x", "/D specified twice (in command line)"},
        {"/f -F x", "/F specified twice (in command line)"},
        {"/D /D 12/25x", "/D specified twice (in command line)"},
        {"/D /F x", "can't delete and forget same reminder (in command line)"},
        {"/F 12/25 /D", "can't delete and forget same reminder (in command line)"},
        {"/D", "/D, /F must have a date or text (in command line)"},
        {"/D Mon", "/D, /F must have a date or text (in command line)"},
        {"/F /~12/31/88", "/D, /F must have a date or text (in command line)"},
        {"EVERY party", "no date found for reminder (in command line)"},
        {"EVERY", "no date found for reminder (in command line)"},
        {"Monday meeting", "no date found for reminder (in command line)"},
        {"5 pm dentist", "no date found for reminder (in command line)"},
        {"x 12/25", "no date found for reminder (in command line)"},
        {"/Px", "no date found for reminder (in file, line 3)", Source::DataFile},
        {"/L (2/89)", "no date found for reminder (in command line)"},
        {"(12/25/88) 12/25/* x", "no date found for reminder (in command line)"},
        {"EVERY ", "EVERY requires a day or date (in command line)"},
        {"/D EVERY party", "EVERY requires a day or date (in command line)"},
        {"/U 12/25", "no reminder text specified (in command line)"},  // a day alone is a look
        {"EVERY TODAY ", "no reminder text specified (in command line)"},
        {"EVERY Mon", "no reminder text specified (in command line)"},
        // A /F line with a forgotten-through date is checked as the reminder it becomes.
        {"/F /~12/31/88 party", "no date found for reminder (in command line)"},
        {"/F /~12/31/88 12/25", "no reminder text specified (in command line)"},
        {"/F /~12/31/88 Mon", "no reminder text specified (in command line)"},
        // Resolution.
        {"13/5 x", "invalid date found (in command line)"},
        {"2/30/89 x", "invalid date found (in command line)"},
        {"2/29/89 x", "invalid date found (in command line)"},
        {"12/25/2081 x", "invalid date found (in command line)"},
        {"Fri 13 beware", "day-of-week/day-of-month mismatch (in command line)"},
        {"1988-2-3 x", "bad date specified (in command line near column 2)"},
        {"/3 1988-12-25x", "bad date specified (in command line near column 5)"},
        {"1988-00-10 x", "bad date specified (in command line near column 2)"},
        {"1988-02-30 x", "invalid date found (in command line)"},
        {"2081-01-01 x", "invalid date found (in command line)"},
        {"1988-11-26 x", "date has already passed (in command line)"},
        {"TOMORROW", "no date found for reminder (in file, line 3)", Source::DataFile},
        {"TOMORROW ", "no reminder text specified (in file, line 3)", Source::DataFile},
        {"TOMORROW Sat x", "day-of-week/day-of-month mismatch (in command line)"},
        {"/~1988-13-01 EVERY Mon x", "invalid /~ specification (in command line near column 2)"},
        {"/~1975-01-01 EVERY Mon x", "invalid /~ specification (in command line near column 2)"},
        // An nth weekday and a weekday list, at the word that names them.
        {"5th Fri 2/*/89 x", "no such weekday in that month (in command line near column 2)"},
        {"/3 last Fri 13 x", "nth weekday takes no day of the month (in command line near column 5)"},
        {"EVERY 2nd Tue 12/25 x", "nth weekday takes no day of the month (in command line near column 8)"},
        {"last Sun 2027-01-31 x", "nth weekday takes no day of the month (in command line near column 2)"},
        {"2nd Mon,Tue x", "nth weekday takes one weekday (in command line near column 2)"},
        {"EVERY Mon,Xyz x", "bad weekday list (in command line near column 8)"},
        {"Mon-Mon x", "bad weekday list (in command line near column 2)"},
        {"Mon, Wed x", "bad weekday list (in command line near column 2)"},
        {"(01/29/27)  5th Fri 02/*/27  x", "no such weekday in that month (in file, line 3 near column 13)",
         Source::DataFile},
        // An interval, at its word.
        {"0w 1/12/27 x", "bad interval (in command line near column 2)"},
        {"EVERY 1000d TODAY x", "bad interval (in command line near column 8)"},
        {"0001w 1/12/27 x", "bad interval (in command line near column 2)"},
        {"2w 12/* x", "interval needs a single first date (in command line near column 2)"},
        {"2w 12/27/* x", "interval needs a single first date (in command line near column 2)"},
        {"2w 3/2027 x", "interval needs a single first date (in command line near column 2)"},
        {"2w last Fri x", "interval needs a single first date (in command line near column 2)"},
        {"/3 2w Mon,Fri x", "interval needs a single first date (in command line near column 5)"},
        {"2w Fri 1/12/27 x", "day-of-week/day-of-month mismatch (in command line)"},
        {"2w 2/30/27 x", "invalid date found (in command line)"},
        {"2w x", "no date found for reminder (in command line)"},
        {"EVERY 2w ", "EVERY requires a day or date (in command line)"},
        // A request keeps them as text, and so refuses as before.
        {"2027-02-07 /D", "no date found for reminder (in command line)"},
        {"Fri 12/13/88 x", "day-of-week/day-of-month mismatch (in command line)"},
        {"11/26/88 x", "date has already passed (in command line)"},
        {"/F /~12/31/88 11/26/88 x", "date has already passed (in command line)"},
        // Data-file lines name their line; leading blanks and the group count.
        {"(12/25/88 x", "invalid data (in file, line 3 near column 1)", Source::DataFile},
        {"   (12/25/88 x", "invalid data (in file, line 3 near column 1)", Source::DataFile},
        {"12/25x party", "bad date specified (in file, line 3 near column 1)", Source::DataFile},
        {"(12/25/88)  12/25x x", "bad date specified (in file, line 3 near column 13)", Source::DataFile},
        {"/~13/1/88 12/25 x", "invalid /~ specification (in file, line 3 near column 1)", Source::DataFile},
        {"(x) (y) 12/25 z", "no date found for reminder (in file, line 3)", Source::DataFile},
        {"(12/25/88)  12/25", "no reminder text specified (in file, line 3)", Source::DataFile},
        {"/D /D x", "/D specified twice (in file, line 3)", Source::DataFile},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.source == Source::DataFile ? "file: " : "command line: ") + r.line);
        auto state = startRun();
        Parsed parsed = parseIn(*state, r.source, r.line);
        EXPECT_EQ(parsed.status, 1);
        EXPECT_EQ(afterBanner(parsed.err), std::string("kivo: ") + r.message + "\n");
        EXPECT_EQ(recordCount(*state), 0u);
    }
}

// On the command line a switch or a date glued to what it does not take is
// refused whole, naming both halves, and nothing is added; the data file reads
// the same words as it always has.
TEST(ParseLine, RefusesGluedWordsOnTheCommandLine) {
    const std::string dash = "; write -- before a text that begins with - or /";
    struct Row {
        const char* line;
        std::string message;
    };
    const Row rows[] = {
        {"4/14 -dentist", "-dentist reads as the switch -d followed by 'entist'" + dash},
        {"/Dstaff", "/Dstaff reads as the switch /D followed by 'staff'" + dash},
        {"12/25 /usr/local cleanup", "/usr/local reads as the switch /u followed by 'sr/local'" + dash},
        {"/VL", "/VL reads as the switch /V followed by 'L'" + dash},
        {"/P/L", "/P/L reads as the switch /P followed by '/L'" + dash},
        {"/Fé 12/25", "/Fé reads as the switch /F followed by 'é'" + dash},
        {"/5days 12/25 x", "/5days reads as the switch /5 followed by 'days'" + dash},
        {"12/25 -5degrees", "-5degrees reads as the switch -5 followed by 'degrees'" + dash},
        {"/Y1950x 3/15 x", "/Y1950x reads as the switch /Y1950 followed by 'x'" + dash},
        {"/Y 1950x 3/15 x", "/Y 1950x reads as the switch /Y 1950 followed by 'x'" + dash},
        {"/~1/5/27x 12/25 x", "/~1/5/27x reads as the switch /~1/5/27 followed by 'x'" + dash},
        {"12/25 /E12/26/27x party", "/E12/26/27x reads as the switch /E12/26/27 followed by 'x'" + dash},
        {"1/19/27-1/21/27 trip", "1/19/27-1/21/27 reads as the date 1/19/27 followed by '-1/21/27'; "
                                 "write a blank after the date, and for the days through a last one "
                                 "/E before it (1/19 /E1/21)"},
        {"12/25/88/5 x", "12/25/88/5 reads as the date 12/25/88 followed by '/5'; write a blank after the date"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        auto state = startRun();
        Parsed parsed = parseIn(*state, Source::CommandLine, r.line);
        EXPECT_EQ(parsed.status, 1);
        EXPECT_EQ(afterBanner(parsed.err), "kivo: " + r.message + "\n");
        EXPECT_EQ(recordCount(*state), 0u);
        EXPECT_EQ(state->options.pauseAfter, 0);
        auto fromFile = startRun();
        Parsed read = parseIn(*fromFile, Source::DataFile, r.line);
        EXPECT_EQ(read.err.find("reads as"), std::string::npos) << read.err;
    }
    // Words that keep their reading: /C and /L take what follows, a digit
    // after a letter switch begins the next word, a blank ends a switch.
    for (const char* line : {"12/25 /Call home", "/L(2/89) 12/25 x", "4/14 -5 degrees", "/U12/25 x", "12/25/88x",
                             "/P-L 12/25 x", "12/25 -- -dentist", "12/25 x -dentist"}) {
        SCOPED_TRACE(line);
        auto state = startRun();
        Parsed parsed = parseIn(*state, Source::CommandLine, line);
        EXPECT_EQ(parsed.err, "");
        EXPECT_EQ(parsed.result, 1);
    }
}

// A tab ends a date and the keywords EVERY and TODAY as a space does: each
// line reads as the same line with spaces. These were all refused before;
// tabs already ended weekdays, switches and times of day. Lines that were
// accepted keep their reading: a lone number and a tab after a weekday name
// or in a request begin the text.
TEST(ParseLine, TabEndsDatesAndKeywords) {
    const char* rows[][2] = {
        {"1/30\tOpera", "1/30 Opera"},
        {"*/15\tpay rent", "*/15 pay rent"},
        {"12/25/*\tx", "12/25/* x"},
        {"EVERY\t12/25 Christmas", "EVERY 12/25 Christmas"},
        {"every\tMon\tgym", "every Mon gym"},
        {"TODAY\tcall", "TODAY call"},
        {"15\tpay rent", "15 pay rent"},
        {"EVERY 15\tpay rent", "EVERY 15 pay rent"},
        {"(01/30/89)\t1/30\tOpera", "(01/30/89) 1/30 Opera"},
    };
    for (const auto& row : rows) {
        for (Source source : {Source::CommandLine, Source::DataFile}) {
            if (source == Source::CommandLine && row[0][0] == '(') continue;
            SCOPED_TRACE(row[1]);
            auto tabbed = startRun();
            auto spaced = startRun();
            Parsed a = parseIn(*tabbed, source, row[0]);
            Parsed b = parseIn(*spaced, source, row[1]);
            ASSERT_EQ(a.err, "");
            ASSERT_EQ(b.err, "");
            const Reminder* got = onlyRecord(tabbed->store.reminders);
            const Reminder* want = onlyRecord(spaced->store.reminders);
            ASSERT_NE(got, nullptr);
            ASSERT_NE(want, nullptr);
            EXPECT_EQ(renderReminder(*got, true, tabbed->today.dayNumber),
                      renderReminder(*want, true, spaced->today.dayNumber));
        }
    }
    const RecordRow kept[] = {
        {.line = "Mon 15\tx", .spec = {11, 28, 1988}, .next = {11, 28, 1988}, .text = "15\tx"},
        {.line = "/D 15\tx", .request = true, .text = "15\tx", .flags = FlagDelete},
    };
    expectRecords(kept, std::size(kept));
}

// A located error after the banner was written does not repeat it.
TEST(ParseLine, ErrorAfterBannerWritesOnlyTheMessage) {
    auto state = startRun();
    // Puts the run in the state it has once the banner is out. The check below therefore compares
    // err directly, without afterBanner, and a repeated banner would break the equality.
    state->options.bannerShown = 1;
    Parsed parsed = parseIn(*state, Source::CommandLine, "12/25x party");
    EXPECT_EQ(parsed.status, 1);
    EXPECT_EQ(parsed.err, "kivo: bad date specified (in command line near column 2)\n");
}

TEST(ParseLine, UnknownSwitchShowsUsage) {
    const std::string usageStart = test::UsageText.substr(0, test::UsageText.find('\n') + 1);
    const char* rows[][2] = {{"12/25 - party", "-"}, {"/X", "/X"},   {"/", "/"},       {"-", "-"},
                             {"12/25 /", "/"},       {"/!x", "/!x"}, {"/\tx", "/"},    {"--x", "--x"},
                             {"12/25 --x", "--x"},   {"--hlep", "--hlep"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        auto state = startRun();
        Parsed parsed = parseIn(*state, Source::CommandLine, row[0]);
        EXPECT_EQ(parsed.status, 1);
        std::string usage = afterBanner(parsed.err);
        // The switch is named first, as typed, up to its blank.
        const std::string named = std::string("kivo: unknown switch ") + row[1] + " (in command line)\n";
        ASSERT_EQ(usage.compare(0, named.size(), named), 0) << usage;
        usage = usage.substr(named.size());
        EXPECT_EQ(usage.compare(0, usageStart.size(), usageStart), 0) << usage;
        EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 13);
    }
}

TEST(ParseLine, VersionSwitchShowsBannerAndEndsWithZero) {
    // The switch is handled in the scan that both sources share, so a stored line with /V ends the
    // run just as a typed one does.
    for (Source source : {Source::CommandLine, Source::DataFile}) {
        // The scan stops at the switch, wherever it stands before the text: the date in front of
        // it or behind it never becomes a record.
        for (const char* line : {"/V", "-v 12/25 x", "12/25 /v x"}) {
            SCOPED_TRACE(line);
            auto state = startRun();
            Parsed parsed = parseIn(*state, source, line);
            EXPECT_EQ(parsed.status, 0);
            // Empty means the banner was written and nothing after it; without the banner the
            // helper would return its marker instead.
            EXPECT_EQ(afterBanner(parsed.err), "");
            EXPECT_EQ(recordCount(*state), 0u);
        }
    }
}

// Nothing of one line carries over to the next: flags, EVERY, the lookahead.
TEST(ParseLine, EachLineStartsAfresh) {
    // One run takes all three lines, unlike in the table tests, so anything a line left behind
    // would reach the next one.
    auto state = startRun();
    EXPECT_EQ(parseIn(*state, Source::DataFile, "/5 /D EVERY 12/25 x").result, 1);
    // A delete flag left over from the first line would make this one fail with "/D specified
    // twice", which is why its standard error is checked.
    Parsed second = parseIn(*state, Source::CommandLine, "/D 12/26 y");
    EXPECT_EQ(second.err, "");
    Parsed third = parseIn(*state, Source::CommandLine, "12/27 z");
    EXPECT_EQ(third.err, "");
    // Two requests and one reminder: had the delete flag carried over, the third line would have
    // been refused or filed as a third request. These are ASSERTs because front() below needs a
    // record to exist.
    ASSERT_EQ(state->store.requests.records.size(), 2u);
    ASSERT_EQ(state->store.reminders.records.size(), 1u);
    const Reminder& reminder = state->store.reminders.records.front();
    EXPECT_EQ(reminder.flags, 0);
    // The first line set 5, so any other value than the default here would mean that a lookahead
    // was kept between lines.
    EXPECT_EQ(reminder.lookahead, NoLookahead);
    EXPECT_EQ(reminder.spec.year, 1988);  // fixed: EVERY did not carry over
    EXPECT_EQ(reminder.text, "z");
}

// Lines have no length limit: a long text is kept whole and a far column is
// reported as it is.
TEST(ParseLine, LongLinesAreParsedWhole) {
    // Longer than 65535, the largest 16-bit value, so a length or position kept in 16 bits would
    // cut the text or wrap.
    const std::string text(100000, 'x');
    auto state = startRun();
    Parsed parsed = parseIn(*state, Source::CommandLine, "12/25 " + text);
    EXPECT_EQ(parsed.err, "");
    const Reminder* record = onlyRecord(state->store.reminders);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text, text);

    // Replacing the run destroys the previous one along with its records, so the record pointer
    // from above must not be used from here on.
    state = startRun();
    parsed = parseIn(*state, Source::CommandLine, std::string(70000, ' ') + "12/25x y");
    // The column is the blank added by parseIn, the 70000 typed blanks, and one more for the first
    // character of the date word: 70002.
    EXPECT_EQ(afterBanner(parsed.err), "kivo: bad date specified (in command line near column 70002)\n");
}

}  // namespace
}  // namespace kivo
