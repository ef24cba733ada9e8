// kivo-ics import: which events become which reminders, which are left out
// and why, that nothing present is added twice or touched, and the vdir
// take-over. The samples are written here in the shapes calendar programs
// produce.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "ics_support.h"
#include "store/store.h"

namespace kivo::ics::test {
namespace {

const CalDate Today = day(3, 15, 2024);  // a Friday

// One VEVENT of the given property lines (each without its line end).
std::string event(const std::vector<std::string>& properties) {
    std::string text = "BEGIN:VEVENT\n";
    for (const std::string& property : properties) text += property + "\n";
    return text + "END:VEVENT\n";
}

// A calendar of other programs holding the events; CR LF line ends unless lf.
std::string calendar(const std::vector<std::string>& events, bool lf = false) {
    std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example Corp.//Phone Calendar 4.1//EN\n";
    for (const std::string& one : events) text += one;
    text += "END:VCALENDAR\n";
    if (lf) return text;
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

// A reminder as the tests compare it: its short form and its own lookahead.
struct Held {
    std::string shown;
    uint16_t lookahead;
    bool operator==(const Held&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Held& held) {
    return out << '"' << held.shown << "\" /" << held.lookahead;
}

struct Import : ::testing::Test {
    TempDir dir;
    std::string dataFile = dir.file("kivo.dat");

    void SetUp() override { writeFile(dataFile, ""); }
    Outcome ics(std::vector<std::string> args, const std::string& input = "") {
        return runIcs(Invocation{std::move(args), std::nullopt, dir.path(), Today}, input);
    }
    Outcome importText(const std::string& text, bool dryRun = false) {
        writeFile(dir.file("in.ics"), text);
        return dryRun ? ics({"import", "--dry-run", dir.file("in.ics")}) : ics({"import", dir.file("in.ics")});
    }
    // The reminders of the data file as the core reads them.
    std::vector<Held> held() const {
        std::vector<Held> reminders;
        std::string content = readFile(dataFile), line, error;
        for (size_t start = 0, end; start < content.size(); start = end + 1) {
            end = content.find('\n', start);
            line = content.substr(start, end - start);
            const auto reminder = parseDataLine(line, Today, error);
            EXPECT_EQ(error, "") << line;
            if (reminder) reminders.push_back(Held{renderReminder(*reminder, false, Today.dayNumber), reminder->lookahead});
        }
        return reminders;
    }
};

constexpr uint16_t None = NoLookahead;

TEST_F(Import, EachShapeKivoCanSayBecomesItsReminder) {
    struct Row {
        const char* what;
        std::vector<std::string> properties;
        Held expected;
        bool lf = false;
    } rows[] = {
        {"all-day", {"UID:1", "DTSTART;VALUE=DATE:20240401", "DTEND;VALUE=DATE:20240402", "SUMMARY:Dentist"},
         {"4/1/24 Dentist", None}},
        {"today", {"UID:1", "DTSTART;VALUE=DATE:20240315", "SUMMARY:Today"}, {"3/15/24 Today", None}},
        {"timed, TZID: its own date",
         {"UID:1", "DTSTART;TZID=America/New_York:20240320T233000", "DTEND;TZID=America/New_York:20240321T003000",
          "SUMMARY:Late call"},
         {"3/20/24 Late call", None}},
        {"timed, UTC", {"UID:1", "DTSTART:20240320T090000Z", "SUMMARY:Call"}, {"3/20/24 Call", None}, true},
        {"weekly", {"UID:1", "DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY;BYDAY=MO", "SUMMARY:Staff"},
         {"Mon */*/* Staff", None}},
        {"weekly, day of its start, timed",
         {"UID:1", "DTSTART;TZID=Europe/Berlin:20230103T090000", "RRULE:FREQ=WEEKLY;WKST=MO", "SUMMARY:Gym"},
         {"Tue */*/* Gym", None}},
        {"weekly within a year",
         {"UID:1", "DTSTART;VALUE=DATE:20300107", "RRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=20301231", "SUMMARY:Course"},
         {"Mon */*/30 Course", None}},
        {"monthly", {"UID:1", "DTSTART;VALUE=DATE:20240113", "RRULE:FREQ=MONTHLY;BYMONTHDAY=13", "SUMMARY:Pay"},
         {"*/13/* Pay", None}},
        {"monthly, last day", {"UID:1", "DTSTART;VALUE=DATE:20240131", "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1",
                               "SUMMARY:Month end"},
         {"*/31/* Month end", None}},
        {"yearly", {"UID:1", "DTSTART;VALUE=DATE:19900704", "RRULE:FREQ=YEARLY", "SUMMARY:Picnic"},
         {"7/4/* Picnic", None}},
        {"yearly from before kivo's years",
         {"UID:1", "DTSTART;VALUE=DATE:19701102", "RRULE:FREQ=YEARLY", "SUMMARY:Birthday"},
         {"11/2/* Birthday", None}},
        {"yearly, February's last day",
         {"UID:1", "DTSTART;VALUE=DATE:19840229", "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1", "SUMMARY:Leap"},
         {"2/29/* Leap", None}},
        {"monthly weekday and day",
         {"UID:1", "DTSTART;VALUE=DATE:20230113", "RRULE:FREQ=MONTHLY;BYMONTHDAY=13;BYDAY=FR", "SUMMARY:Unlucky"},
         {"Fri */13/* Unlucky", None}},
        {"yearly weekday and day",
         {"UID:1", "DTSTART;VALUE=DATE:20220513", "RRULE:FREQ=YEARLY;BYMONTH=5;BYMONTHDAY=13;BYDAY=FR",
          "SUMMARY:Rare"},
         {"Fri 5/13/* Rare", None}},
        {"daily", {"UID:1", "DTSTART;VALUE=DATE:20240101", "RRULE:FREQ=DAILY", "SUMMARY:Pills"},
         {"*/*/* Pills", None}},
        {"alarm days before",
         {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Taxes", "BEGIN:VALARM", "ACTION:DISPLAY",
          "TRIGGER:-P3D", "END:VALARM"},
         {"4/1/24 Taxes", 3}},
        {"alarm at the start", {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Now", "BEGIN:VALARM",
                                "ACTION:DISPLAY", "TRIGGER:PT0S", "END:VALARM"},
         {"4/1/24 Now", 0}},
        {"alarm minutes before: the default lookahead",
         {"UID:1", "DTSTART:20240401T100000", "SUMMARY:Soon", "BEGIN:VALARM", "ACTION:AUDIO", "TRIGGER:-PT15M",
          "END:VALARM"},
         {"4/1/24 Soon", None}},
        {"escaped and folded",
         {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Bread\\, milk\\; eggs and a rather long list of th",
          " ings to buy"},
         {"4/1/24 Bread, milk; eggs and a rather long list of things to buy", None}, true},
        {"text that reads as a date after the date",
         {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:3/4 of the rent"}, {"4/1/24 3/4 of the rent", None}},
        {"text beginning with EVERY, TODAY, a bracket",
         {"UID:1", "DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY", "SUMMARY:EVERY (other) TODAY"},
         {"Mon */*/* EVERY (other) TODAY", None}},
        {"UTF-8", {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Café ☕"}, {"4/1/24 Café ☕", None}},
        // The data file keeps them after "--", which ends the switches.
        {"text that reads as a switch", {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:-d all"},
         {"4/1/24 -d all", None}},
        {"text that reads as a switch, with a slash", {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:/f"},
         {"4/1/24 /f", None}},
        {"text that reads as a weekday", {"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Mon 9:00 review"},
         {"4/1/24 Mon 9:00 review", None}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(dataFile, "");
        const Outcome run = importText(calendar({event(row.properties)}, row.lf));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(held(), std::vector<Held>{row.expected});
        EXPECT_EQ(run.out, readFile(dataFile));  // the lines added, as written
    }
}

TEST_F(Import, EventsKivoCannotSayAreLeftOutWithTheirReason) {
    struct Row {
        std::vector<std::string> properties;
        std::string message;
    } rows[] = {
        {{"DTSTART;VALUE=DATE:20240314", "SUMMARY:Gone"}, "\"Gone\" (2024-03-14): it has passed"},
        {{"DTSTART;VALUE=DATE:20200101", "RRULE:FREQ=DAILY;UNTIL=20231231", "SUMMARY:Over"},
         "\"Over\" (2020-01-01): its rule ends on 2023-12-31 (UNTIL), which kivo cannot bound"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO", "SUMMARY:Bins"},
         "\"Bins\" (2024-03-18): it repeats at an interval above 1 (INTERVAL), which kivo cannot say"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR", "SUMMARY:Run"},
         "\"Run\" (2024-03-18): it repeats on several weekdays, which kivo cannot say in one reminder"},
        {{"DTSTART;VALUE=DATE:20240305", "RRULE:FREQ=MONTHLY;BYDAY=1TU", "SUMMARY:Club"},
         "\"Club\" (2024-03-05): it repeats on an nth weekday of the month, which kivo cannot say"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY;COUNT=5", "SUMMARY:Course"},
         "\"Course\" (2024-03-18): its rule ends after a count (COUNT), which kivo cannot bound"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY;UNTIL=20240601", "SUMMARY:Term"},
         "\"Term\" (2024-03-18): its rule ends on 2024-06-01 (UNTIL), which kivo cannot bound"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY", "EXDATE;VALUE=DATE:20240325", "SUMMARY:Yoga"},
         "\"Yoga\" (2024-03-18): it has an exception list (EXDATE, RDATE or changed occurrences), which kivo "
         "cannot say"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY", "RDATE;VALUE=DATE:20240327", "SUMMARY:Extra"},
         "\"Extra\" (2024-03-18): it has an exception list (EXDATE, RDATE or changed occurrences), which kivo "
         "cannot say"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY", "EXRULE:FREQ=MONTHLY;BYMONTHDAY=1", "SUMMARY:Less"},
         "\"Less\" (2024-03-18): it has an exception list (EXDATE, RDATE or changed occurrences), which kivo "
         "cannot say"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY", "SUMMARY:Two rules", "RRULE:FREQ=MONTHLY"},
         "\"Two rules\" (2024-03-18): it has several rules (RRULE), which kivo cannot say in one reminder"},
        {{"DTSTART;VALUE=DATE:20240325", "RECURRENCE-ID;VALUE=DATE:20240325", "SUMMARY:Moved"},
         "\"Moved\" (2024-03-25): it changes one occurrence of another event (RECURRENCE-ID)"},
        {{"DTSTART;VALUE=DATE:20240130", "RRULE:FREQ=MONTHLY", "SUMMARY:Rent"},
         "\"Rent\" (2024-01-30): it repeats on a day some months lack, which kivo would move to the month's last "
         "day"},
        {{"DTSTART;VALUE=DATE:20000229", "RRULE:FREQ=YEARLY", "SUMMARY:Birthday"},
         "\"Birthday\" (2000-02-29): it repeats on a day some years lack, which kivo would move to the month's "
         "last day"},
        {{"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY;UNTIL=20301231", "SUMMARY:Until 2030"},
         "\"Until 2030\" (2024-03-18): its first date from today on (2024-03-18) is not the one kivo would give "
         "(2030-01-07)"},
        {{"DTSTART;VALUE=DATE:20240520", "RRULE:FREQ=WEEKLY", "SUMMARY:Later"},
         "\"Later\" (2024-05-20): its first date from today on (2024-05-20) is not the one kivo would give "
         "(2024-03-18)"},
        {{"DTSTART;VALUE=DATE:20240401", "SUMMARY:First\\nSecond"},
         "\"First\nSecond\" (2024-04-01): its text holds a line break, which ends a line of kivo's"},
        {{"DTSTART;VALUE=DATE:20240401"}, "\"\" (2024-04-01): it has no text (SUMMARY)"},
        {{"DTSTART;VALUE=DATE:20240401", "STATUS:CANCELLED", "SUMMARY:Off"}, "\"Off\" (2024-04-01): it is cancelled"},
        {{"DTSTART;VALUE=DATE:20900101", "SUMMARY:Far"},
         "\"Far\" (2090-01-01): its date lies outside the years kivo knows (1981 to 2080)"},
    };
    const std::string kept = "(04/01/24)                      04/01/24  Keep me\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        writeFile(dataFile, kept);
        std::vector<std::string> properties{"UID:x"};
        properties.insert(properties.end(), row.properties.begin(), row.properties.end());
        const Outcome run = importText(calendar({event(properties)}));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "kivo-ics: skipped " + row.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFile(dataFile), kept);
    }
}

// A changed occurrence, before or after its event: both are left out, and an
// event of another UID stays.
TEST_F(Import, AnEventWithAChangedOccurrenceIsLeftOutWithIt) {
    const std::string changed =
        event({"UID:m", "DTSTART;VALUE=DATE:20240401", "RECURRENCE-ID;VALUE=DATE:20240325", "SUMMARY:Moved"});
    const std::string master =
        event({"UID:m", "DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY", "SUMMARY:Staff"});
    const std::string other = event({"UID:o", "DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY", "SUMMARY:Gym"});
    const std::string skippedChanged =
        "kivo-ics: skipped \"Moved\" (2024-04-01): it changes one occurrence of another event (RECURRENCE-ID)\n";
    const std::string skippedMaster = "kivo-ics: skipped \"Staff\" (2024-03-18): it has an exception list (EXDATE, "
                                      "RDATE or changed occurrences), which kivo cannot say\n";
    for (const bool changedFirst : {true, false}) {
        SCOPED_TRACE(changedFirst ? "changed occurrence first" : "event first");
        writeFile(dataFile, "");
        const Outcome run = importText(changedFirst ? calendar({changed, other, master})
                                                    : calendar({master, other, changed}));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, changedFirst ? skippedChanged + skippedMaster : skippedMaster + skippedChanged);
        EXPECT_EQ(held(), (std::vector<Held>{{"Mon */*/* Gym", None}}));
    }
}

TEST_F(Import, WhatIsTakenAndWhatIsLeftOutInOneRun) {
    const std::string text = calendar({event({"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Dentist"}),
                                       event({"UID:2", "DTSTART;VALUE=DATE:20240101", "SUMMARY:Gone"}),
                                       event({"UID:3", "DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY",
                                              "SUMMARY:Staff"})});
    const Outcome run = importText(text);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: skipped \"Gone\" (2024-01-01): it has passed\n");
    EXPECT_EQ(held(), (std::vector<Held>{{"Mon */*/* Staff", None}, {"4/1/24 Dentist", None}}));
}

// Events of one input whose rules differ in one part, or in their start
// alone, each get the first date of their own rule; those that share both
// share it.
TEST_F(Import, EventsOfOneInputEachGetTheirOwnRulesFirstDate) {
    const std::string text = calendar({
        event({"UID:1", "DTSTART;VALUE=DATE:20230102", "RRULE:FREQ=WEEKLY;BYDAY=MO", "SUMMARY:Mondays"}),
        event({"UID:2", "DTSTART;VALUE=DATE:20230102", "RRULE:FREQ=WEEKLY;BYDAY=WE", "SUMMARY:Wednesdays"}),
        event({"UID:3", "DTSTART;VALUE=DATE:20230102", "RRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=20231231",
               "SUMMARY:Mondays of 2023"}),
        event({"UID:4", "DTSTART;VALUE=DATE:20240520", "RRULE:FREQ=WEEKLY;BYDAY=MO", "SUMMARY:Mondays from May"}),
        event({"UID:5", "DTSTART;VALUE=DATE:20230113", "RRULE:FREQ=MONTHLY;BYMONTHDAY=13", "SUMMARY:Thirteenths"}),
        event({"UID:6", "DTSTART;VALUE=DATE:20230113", "RRULE:FREQ=MONTHLY;BYMONTHDAY=20", "SUMMARY:Twentieths"}),
        event({"UID:7", "DTSTART;VALUE=DATE:20230704", "RRULE:FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4", "SUMMARY:July"}),
        event({"UID:8", "DTSTART;VALUE=DATE:20230704", "RRULE:FREQ=YEARLY;BYMONTH=8;BYMONTHDAY=4",
               "SUMMARY:August"}),
        event({"UID:9", "DTSTART;VALUE=DATE:20230102", "RRULE:FREQ=WEEKLY;BYDAY=MO", "SUMMARY:Mondays too"}),
    });
    const Outcome run = importText(text);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: skipped \"Mondays of 2023\" (2023-01-02): it has passed\n"
                       "kivo-ics: skipped \"Mondays from May\" (2024-05-20): its first date from today on "
                       "(2024-05-20) is not the one kivo would give (2024-03-18)\n");
    std::vector<Held> got = held();
    std::vector<Held> expected{{"Mon */*/* Mondays", None},    {"Wed */*/* Wednesdays", None},
                               {"*/13/* Thirteenths", None},   {"*/20/* Twentieths", None},
                               {"7/4/* July", None},           {"8/4/* August", None},
                               {"Mon */*/* Mondays too", None}};
    auto order = [](const Held& a, const Held& b) { return a.shown < b.shown; };
    std::sort(got.begin(), got.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    EXPECT_EQ(got, expected);
}

TEST_F(Import, NothingPresentIsAddedTwiceOrTouched) {
    // An expired reminder, a forgotten one and another: an import keeps them as they are.
    const std::string present = "(03/01/24)                      03/01/24  Expired\n"
                                "(03/18/24) /~03/18/24       Mon */*/*     Staff\n"
                                "(04/01/24)            /3        04/01/24  Dentist\n";
    writeFile(dataFile, present);
    // The same line, and the same reminder as kivo-ics exports it (by its UID).
    const std::string exported = ics({"export"}).out;
    const std::string same = calendar({event({"UID:other", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Dentist",
                                              "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-P3D", "END:VALARM"})});
    for (const std::string& text : {same, exported}) {
        const Outcome run = importText(text);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFile(dataFile), present);
    }
    // Twice in one input, and once more later: one reminder.
    const std::string twice = calendar({event({"UID:a", "DTSTART;VALUE=DATE:20240402", "SUMMARY:Twice"}),
                                        event({"UID:b", "DTSTART;VALUE=DATE:20240402", "SUMMARY:Twice"})});
    EXPECT_EQ(importText(twice).status, 0);
    EXPECT_EQ(importText(twice).out, "");
    const std::string after = readFile(dataFile);
    EXPECT_EQ(after, present.substr(0, present.find("(04/01/24)")) +
                         "(04/01/24)            /3        04/01/24  Dentist\n"
                         "(04/02/24)                      04/02/24  Twice\n");
}

TEST_F(Import, TheDataFilesCommentsStayWithTheirLines) {
    const std::string staff = "(03/18/24)                  Mon */*/*     Staff\n";
    const std::string dentist = "(04/01/24)                      04/01/24  Dentist\n";
    writeFile(dataFile, "# weekly\n" + staff + "  # teeth\n" + dentist + "# the end\n");
    const Outcome run = importText(calendar({event({"UID:1", "DTSTART;VALUE=DATE:20240325", "SUMMARY:New"})}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dataFile), "# weekly\n" + staff + "(03/25/24)                      03/25/24  New\n" +
                                      "  # teeth\n" + dentist + "# the end\n");
}

TEST_F(Import, DryRunShowsTheLinesAndChangesNothing) {
    const std::string present = "(04/01/24)                      04/01/24  Dentist\n";
    writeFile(dataFile, present);
    const std::string vdir = dir.file("calendar");
    std::filesystem::create_directory(vdir);
    writeFile(vdir + "/phone-1.ics", calendar({event({"UID:p1", "DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY",
                                                      "SUMMARY:Staff"})}));
    const Outcome run = ics({"import", "--dry-run", "--vdir", vdir});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "(03/18/24)                  Mon */*/*     Staff\n");
    EXPECT_EQ(readFile(dataFile), present);
    EXPECT_TRUE(std::filesystem::exists(vdir + "/phone-1.ics"));
}

TEST_F(Import, NothingIsWrittenWhenAnInputCannotBeReadOrTheDataFileIsRefused) {
    const std::string present = "(04/01/24)                      04/01/24  Dentist\n";
    const std::string good = dir.file("good.ics");
    writeFile(good, calendar({event({"UID:1", "DTSTART;VALUE=DATE:20240402", "SUMMARY:New"})}));
    writeFile(dir.file("bad.ics"), "hello\n");
    struct Row {
        std::vector<std::string> args;
        std::string data;
        std::string err;
    } rows[] = {
        {{"import", good, dir.file("none.ics")}, present,
         "kivo-ics: can't read " + dir.file("none.ics") + ": No such file or directory\n"},
        {{"import", good, dir.file("bad.ics")}, present,
         "kivo-ics: " + dir.file("bad.ics") + " holds no iCalendar data libical can read\n"},
        {{"import", "--vdir", dir.file("none")}, present,
         "kivo-ics: can't read the vdir " + dir.file("none") + ": No such file or directory\n"},
        {{"import", good}, present + "bad line\n",
         "kivo-ics: line 2 of the data file is not one kivo accepts; nothing imported\n"},
        {{"import", good}, "/5\n" + present,
         "kivo-ics: the data file holds a line of switches alone, which a rewrite would drop; nothing imported\n"},
        {{"import", good}, present + "/D 04/01/24\n",
         "kivo-ics: the data file holds delete or forget requests; run kivo first, nothing imported\n"},
        {{"import"}, present, "kivo-ics: import needs a FILE or --vdir DIR\n"},
        {{"import", "--force", good}, present, "kivo-ics: unknown option --force\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.err);
        writeFile(dataFile, row.data);
        const Outcome run = ics(row.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.substr(0, row.err.size()), row.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFile(dataFile), row.data);
    }
    std::filesystem::remove(dataFile);
    EXPECT_EQ(ics({"import", good}).status, 1);
    EXPECT_FALSE(std::filesystem::exists(dataFile));
}

TEST_F(Import, ExportedRemindersOfEveryImportableKindComeBackTheSame) {
    const std::string reminders = "Mon */*/* Staff meeting\n"
                                  "/3 */13 Pay the rent\n"
                                  "*/31 Month end\n"
                                  "12/25/* Christmas\n"
                                  "2/29/* Leap day\n"
                                  "Fri */13/* Unlucky\n"
                                  "/0 Fri 5/13/* Rare\n"
                                  "4/1/24 Dentist\n"
                                  "Mon */*/30 Course\n"
                                  "*/13/30 Thirteenths of 2030\n"
                                  "Fri */13/27 Unlucky until 2027\n"
                                  "*/*/* Every day\n"
                                  "3/* Every day of March\n"
                                  "Mon 3/* Mondays of March\n"
                                  "/7 TODAY Today, with a comma; and more\n";
    writeFile(dataFile, reminders);
    const std::vector<Held> before = held();
    const std::string exported = ics({"export"}).out;
    writeFile(dataFile, "");
    const Outcome run = ics({"import", "-"}, exported);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<Held> after = held(), expected = before;
    auto order = [](const Held& a, const Held& b) { return a.shown < b.shown; };
    std::sort(after.begin(), after.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    EXPECT_EQ(after, expected);
}

// The loop through a vdir: export, a server adds an event, import takes it
// over, export again. Each reminder is in the vdir once, and in kivo once.
TEST_F(Import, VdirTakeOverNeverDoublesAnEvent) {
    writeFile(dataFile, "Mon */*/* Staff meeting\n");
    const std::string vdir = dir.file("calendar");
    ASSERT_EQ(ics({"export", "--vdir", vdir}).status, 0);
    writeFile(vdir + "/phone-new.ics",
              calendar({event({"UID:phone-new", "DTSTART;VALUE=DATE:20240402", "SUMMARY:Dentist"})}));
    writeFile(vdir + "/phone-old.ics",
              calendar({event({"UID:phone-old", "DTSTART;VALUE=DATE:20240305", "RRULE:FREQ=MONTHLY;BYDAY=1TU",
                               "SUMMARY:Club"})}));
    const Outcome run = ics({"import", "--vdir", vdir});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: skipped \"Club\" (2024-03-05): it repeats on an nth weekday of the month, which "
                       "kivo cannot say\n");
    EXPECT_FALSE(std::filesystem::exists(vdir + "/phone-new.ics"));  // taken over
    EXPECT_TRUE(std::filesystem::exists(vdir + "/phone-old.ics"));   // skipped: left alone
    EXPECT_EQ(held(), (std::vector<Held>{{"Mon */*/* Staff meeting", None}, {"4/2/24 Dentist", None}}));

    ASSERT_EQ(ics({"export", "--vdir", vdir}).status, 0);
    std::multiset<std::string> summaries;
    for (const auto& entry : std::filesystem::directory_iterator(vdir))
        for (const auto& one : eventsOf(readFile(entry.path()))) summaries.insert(valueOf(one, "SUMMARY"));
    EXPECT_EQ(summaries, (std::multiset<std::string>{"Club", "Dentist", "Staff meeting"}));
    // A reminder's own file changed on the phone (it then carries the phone's
    // PRODID) is not taken for a new reminder, nor removed.
    std::string own;
    for (const auto& entry : std::filesystem::directory_iterator(vdir))
        if (entry.path().filename().string().rfind("kivo-", 0) == 0 &&
            readFile(entry.path()).find("Staff meeting") != std::string::npos)
            own = entry.path();
    ASSERT_NE(own, "");
    std::string edited = readFile(own);
    edited.replace(edited.find("-//KIVO//kivo-ics//EN"), 21, "-//Example Corp.//Phone//EN");
    edited.replace(edited.find("SUMMARY:Staff meeting"), 21, "SUMMARY:Staff meeting moved");
    writeFile(own, edited);
    const std::string before = readFile(dataFile);
    const Outcome changed = ics({"import", "--vdir", vdir});
    EXPECT_EQ(changed.status, 2);
    EXPECT_NE(changed.err.find("\"Staff meeting moved\" (1981-01-05): it is the event of a reminder kivo holds, "
                               "changed in another program"),
              std::string::npos)
        << changed.err;
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_EQ(readFile(dataFile), before);
    ASSERT_EQ(ics({"export", "--vdir", vdir}).status, 0);  // leaves the changed file alone
    std::filesystem::remove(own);
    ASSERT_EQ(ics({"export", "--vdir", vdir}).status, 0);
    // A second import finds nothing new: kivo-ics's own files are its reminders.
    const std::string data = readFile(dataFile);
    EXPECT_EQ(ics({"import", "--vdir", vdir}).out, "");
    EXPECT_EQ(readFile(dataFile), data);
}

TEST_F(Import, ExecutableReadsStandardInputUnderItsOwnDay) {
    const std::string text = calendar({event({"UID:1", "DTSTART;VALUE=DATE:20240401", "SUMMARY:Dentist"}),
                                       event({"UID:2", "DTSTART;VALUE=DATE:20240301", "SUMMARY:Gone"})});
    const RunResult run = runIcsBinary({"import", "-"}, "2024-03-15", {{"KIVODIR", dir.path()}}, "/", text);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: skipped \"Gone\" (2024-03-01): it has passed\n");
    EXPECT_EQ(held(), (std::vector<Held>{{"4/1/24 Dentist", None}}));
    // On a later day the same event has passed.
    writeFile(dataFile, "");
    const RunResult later = runIcsBinary({"import", "-"}, "2024-04-02", {{"KIVODIR", dir.path()}}, "/", text);
    EXPECT_EQ(later.status, 2);
    EXPECT_EQ(readFile(dataFile), "");
}

}  // namespace
}  // namespace kivo::ics::test
