// kivo-ics import: which events become which reminders, which are left out
// and why, that nothing present is added twice or touched, and the vdir
// take-over, where a case needs more than one calendar file and its runs
// (one file's shapes and refusals are folders of tests/ics/cases). The
// samples are written here in the shapes calendar programs produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "ics/source.h"
#include "store/store.h"
#include "support/ics_support.h"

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
        return runIcs(Invocation{std::move(args), std::nullopt, dir.path(), Today, {}, ""}, input);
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

// A changed occurrence that lies wholly before today changes no date kivo
// gives from today on: the series is taken as if it were not there.
TEST_F(Import, AChangedOccurrenceBeforeTodayIsPassedOver) {
    const Outcome run = importText(calendar(
        {event({"UID:m", "DTSTART;VALUE=DATE:20240101", "RRULE:FREQ=WEEKLY", "SUMMARY:Staff"}),
         event({"UID:m", "RECURRENCE-ID;VALUE=DATE:20240108", "DTSTART;VALUE=DATE:20240109", "SUMMARY:Staff"})}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(held(), (std::vector<Held>{{"Mon */*/* Staff", None}}));
}

// kivo's data file holds no UIDs: a cancellation in a later input removes
// nothing, but says so when kivo holds the line the event gave.
TEST_F(Import, ACancellationOfAnEventImportedBeforeSaysSo) {
    const std::vector<std::string> lunch{"UID:x", "DTSTART;VALUE=DATE:20240402", "SUMMARY:Lunch"};
    ASSERT_EQ(importText(calendar({event(lunch)})).status, 0);
    const std::string before = readFile(dataFile);
    std::vector<std::string> cancelled = lunch;
    cancelled.insert(cancelled.end(), {"SEQUENCE:1", "STATUS:CANCELLED"});
    const Outcome run = importText(calendar({event(cancelled)}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: skipped \"Lunch\" (2024-04-02): it is cancelled, and kivo holds the reminder an "
                       "import made of it: delete that in kivo\n");
    EXPECT_EQ(readFile(dataFile), before);
}

// From a vdir only an event whose reminder exports back to the same event is
// taken over; every other file stays as it was and none of its events is
// added, so that the next export doubles none. A file that cannot be read is
// named and left alone, and the others go on.
TEST_F(Import, VdirTakesOverOnlyWhatKivoKeepsWhole) {
    const std::string vdir = dir.file("calendar");
    std::filesystem::create_directory(vdir);
    const std::vector<std::string> alarmDayBefore{"BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-P1D", "END:VALARM"};
    std::vector<std::string> dentist{"UID:a", "DTSTART;VALUE=DATE:20240402", "SUMMARY:Dentist"};
    dentist.insert(dentist.end(), alarmDayBefore.begin(), alarmDayBefore.end());
    const std::vector<std::pair<std::string, std::string>> files{
        {"plain.ics", calendar({event(dentist)})},
        {"timed.ics", calendar({event({"UID:b", "DTSTART:20240403T180000Z", "DTEND:20240403T190000Z",
                                       "SUMMARY:Yoga"})})},
        {"invite.ics", calendar({event({"UID:c", "DTSTART;VALUE=DATE:20240404", "SUMMARY:Offsite",
                                        "ORGANIZER:mailto:boss@example.com", "ATTENDEE:mailto:me@example.com"})})},
        {"place.ics", calendar({event({"UID:d", "DTSTART;VALUE=DATE:20240405", "SUMMARY:Party",
                                       "LOCATION:Garden"})})},
        {"alarm.ics", calendar({event({"UID:e", "DTSTART;VALUE=DATE:20240406", "SUMMARY:Soon", "BEGIN:VALARM",
                                       "ACTION:DISPLAY", "TRIGGER:-PT15M", "END:VALARM"})})},
        {"mixed.ics", calendar({event({"UID:f", "DTSTART;VALUE=DATE:20240407", "SUMMARY:Bins"}),
                                event({"UID:g", "DTSTART:20240407T090000Z", "SUMMARY:Call"})})},
        {"empty.ics", "hello\n"},
    };
    for (const auto& [name, text] : files) writeFile(vdir + "/" + name, text);
    std::filesystem::create_directory(vdir + "/folder.ics");
    writeFile(dir.file("outside.ics"), files[0].second);
    std::filesystem::create_symlink(dir.file("outside.ics"), vdir + "/link.ics");
    // A file the user may not read (root reads every file).
    const bool locked = !kivo::test::runningAsRoot();
    if (locked) {
        writeFile(vdir + "/locked.ics", files[0].second);
        std::filesystem::permissions(vdir + "/locked.ics", std::filesystem::perms::none);
    }
    const std::string err =
        "kivo-ics: " + vdir + "/empty.ics holds no iCalendar data libical can read; left alone\n"
        "kivo-ics: " + vdir + "/folder.ics is not a regular file; left alone\n"
        "kivo-ics: " + vdir + "/link.ics is not a regular file; left alone\n" +
        (locked ? "kivo-ics: can't read " + vdir + "/locked.ics: Permission denied; left alone\n" : "") +
        "kivo-ics: kept in the calendar \"Soon\" (2024-04-06): it has an alarm other than whole days before it, "
        "which a reminder's lookahead cannot say\n"
        "kivo-ics: kept in the calendar \"Offsite\" (2024-04-04): it is an invitation (ORGANIZER, ATTENDEE), which "
        "a reminder cannot answer\n"
        "kivo-ics: kept in the calendar \"Bins\" (2024-04-07): another event of its file stays there\n"
        "kivo-ics: kept in the calendar \"Call\" (2024-04-07): it has a time of day\n"
        "kivo-ics: kept in the calendar \"Party\" (2024-04-05): it has a LOCATION, which a reminder does not keep\n"
        "kivo-ics: kept in the calendar \"Yoga\" (2024-04-03): it has a time of day\n";
    const std::string line = "(04/02/24)            /1        04/02/24  Dentist\n";
    const Outcome dry = ics({"import", "--dry-run", "--vdir", vdir});
    EXPECT_EQ(dry.err, err);
    EXPECT_EQ(dry.status, 2);
    EXPECT_EQ(dry.out, line + "would remove " + vdir + "/plain.ics (kivo would hold its events)\n");
    EXPECT_EQ(readFile(dataFile), "");
    const Outcome run = ics({"import", "--vdir", vdir});
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(readFile(dataFile), line);
    EXPECT_FALSE(std::filesystem::exists(vdir + "/plain.ics"));
    for (const auto& [name, text] : files) {
        if (name == "plain.ics") continue;
        EXPECT_EQ(readFile(vdir + "/" + name), text) << name;
    }
    EXPECT_EQ(readFile(dir.file("outside.ics")), files[0].second);
}

// A file is taken over only when each of its event's properties is one the
// reminder's export gives back, or means what its absence means; an empty
// value is as none. Any other keeps the file, under the property's name.
TEST_F(Import, VdirTakeOverKeepsEveryPropertyTheExportDoesNotGiveBack) {
    const std::string whole;
    const std::vector<std::string> allDay{"DTSTART;VALUE=DATE:20240402", "DTEND;VALUE=DATE:20240403"};
    // A desktop program's all-day event: its times at midnight, marked.
    const std::vector<std::string> midnights{"DTSTART:20240402T000000", "DTEND:20240403T000000",
                                             "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE"};
    struct Row {
        std::vector<std::string> properties;
        std::string reason;  // empty: taken over
        std::vector<std::string> dates = {};  // the all-day event's when empty
    } rows[] = {
        {{"CLASS:PUBLIC", "STATUS:CONFIRMED", "PRIORITY:0", "TRANSP:TRANSPARENT", "SEQUENCE:3",
          "CREATED:20240301T120000Z", "LAST-MODIFIED:20240302T120000Z", "DTSTAMP:20240302T120000Z",
          "X-MOZ-GENERATION:4", "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE"},
         whole},
        // Empty values, as web calendars and desktop programs write them.
        {{"DESCRIPTION:", "LOCATION:", "X-GOOGLE-CONFERENCE:", "CLASS:", "URL:"}, whole},
        {{"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Reminder", "TRIGGER:-P1D", "X-WR-ALARMUID:a1",
          "END:VALARM"},
         whole},
        {{"CLASS:PRIVATE"}, "it has a CLASS, which a reminder does not keep"},
        {{"CLASS:CONFIDENTIAL"}, "it has a CLASS, which a reminder does not keep"},
        {{"STATUS:TENTATIVE"}, "it has a STATUS, which a reminder does not keep"},
        {{"PRIORITY:1"}, "it has a PRIORITY, which a reminder does not keep"},
        {{"TRANSP:OPAQUE"}, "it has a TRANSP, which a reminder does not keep"},
        {{"DESCRIPTION:Bring the forms"}, "it has a DESCRIPTION, which a reminder does not keep"},
        {{"CONFERENCE;VALUE=URI:https://video.example.com/abc"}, "it has a CONFERENCE, which a reminder does not keep"},
        {{"X-ALT-DESC;FMTTYPE=text/html:<p>Notes</p>"}, "it has an X-ALT-DESC, which a reminder does not keep"},
        {{"X-GOOGLE-CONFERENCE:https://meet.example.com/abc"},
         "it has an X-GOOGLE-CONFERENCE, which a reminder does not keep"},
        {{"X-MICROSOFT-CDO-BUSYSTATUS:BUSY"}, "it has an X-MICROSOFT-CDO-BUSYSTATUS, which a reminder does not keep"},
        {{"X-MICROSOFT-CDO-BUSYSTATUS:OOF"}, "it has an X-MICROSOFT-CDO-BUSYSTATUS, which a reminder does not keep"},
        {{"X-MICROSOFT-CDO-BUSYSTATUS:FREE", "TRANSP:TRANSPARENT"}, whole, midnights},
        {{"COLOR:red"}, "it has a COLOR, which a reminder does not keep"},
        {{"GEO:somewhere"}, "it has a GEO libical cannot read"},
        {{"BEGIN:VALARM", "ACTION:AUDIO", "TRIGGER:-P1D", "END:VALARM"},
         "its alarm has an ACTION, which a reminder does not keep"},
        {{"BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-P1D", "REPEAT:2", "DURATION:PT1H", "END:VALARM"},
         "its alarm has a REPEAT, which a reminder does not keep"},
    };
    const std::string vdir = dir.file("calendar");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.properties.front());
        writeFile(dataFile, "");
        std::filesystem::remove_all(vdir);
        std::filesystem::create_directory(vdir);
        std::vector<std::string> properties{"UID:a", "SUMMARY:Dentist"};
        const std::vector<std::string>& dates = row.dates.empty() ? allDay : row.dates;
        properties.insert(properties.end(), dates.begin(), dates.end());
        properties.insert(properties.end(), row.properties.begin(), row.properties.end());
        const std::string text = calendar({event(properties)});
        writeFile(vdir + "/a.ics", text);
        const Outcome run = ics({"import", "--vdir", vdir});
        if (row.reason.empty()) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(held().size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(vdir + "/a.ics"));
        } else {
            EXPECT_EQ(run.err, "kivo-ics: kept in the calendar \"Dentist\" (2024-04-02): " + row.reason + "\n");
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(readFile(dataFile), "");
            EXPECT_EQ(readFile(vdir + "/a.ics"), text);
        }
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
    EXPECT_EQ(run.err, "kivo-ics: skipped \"Mondays of 2023\" (2023-01-02): it has passed\n");
    std::vector<Held> got = held();
    std::vector<Held> expected{{"Mon */*/* Mondays", None},    {"Wed */*/* Wednesdays", None},
                               {"*/13/* Thirteenths", None},   {"*/20/* Twentieths", None},
                               {"7/4/* July", None},           {"8/4/* August", None},
                               {"Mon */*/* Mondays too", None}, {"Mon */*/* Mondays from May", None}};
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

TEST_F(Import, TheDataFilesCommentsAndSettingsStayWithTheirLines) {
    const std::string staff = "(03/18/24)                  Mon */*/*     Staff\n";
    const std::string dentist = "(04/01/24)                      04/01/24  Dentist\n";
    const std::string before = "# ahead\n/14\n# weekly\n" + staff + "  # teeth\n" + dentist + "# the end\n";
    writeFile(dataFile, before);
    const std::string input = dir.file("new.ics");
    writeFile(input, calendar({event({"UID:1", "DTSTART;VALUE=DATE:20240325", "SUMMARY:New"})}));
    const Outcome run =
        runIcs(Invocation{{"import", input}, std::string("BACKUP"), dir.path(), Today, {}, ""}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dataFile), "# ahead\n/14\n# weekly\n" + staff +
                                      "(03/25/24)                      03/25/24  New\n" + "  # teeth\n" + dentist +
                                      "# the end\n");
    EXPECT_EQ(readFile(dataFile + "~"), before);
}

TEST_F(Import, AKivoDirThatIsNoFolderIsNamed) {
    const std::string notFolder = dir.file("kivo.dat");
    const std::string input = calendar({event({"UID:1", "DTSTART;VALUE=DATE:20240325", "SUMMARY:New"})});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import", "-"}, {"export"}}) {
        SCOPED_TRACE(args[0]);
        const Outcome run = runIcs(Invocation{args, std::nullopt, notFolder, Today, {}, ""}, input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kivo-ics: KIVODIR is not a folder: " + notFolder + "\n");
        EXPECT_EQ(readFile(dataFile), "");
    }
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
    EXPECT_EQ(run.out, "(03/18/24)                  Mon */*/*     Staff\n"
                       "would remove " + vdir + "/phone-1.ics (kivo would hold its events)\n");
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
         "kivo-ics: no date found for reminder (in file, line 2); nothing imported\n"},
        {{"import", good}, present + "/X y\n",
         "kivo-ics: line 2 of the data file is not one kivo accepts; nothing imported\n"},
        {{"import", good}, present + "/D 04/01/24\n",
         "kivo-ics: the data file holds delete or forget requests; run kivo first, nothing imported\n"},
        {{"import", dir.path()}, present,
         "kivo-ics: " + dir.path() + " is a folder; kivo-ics import --vdir " + dir.path() +
             " reads the calendar files in it\n"},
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
                                  "6/*/30 Every day of June 2030\n"
                                  "Mon 6/*/30 Mondays of June 2030\n"
                                  "/7 TODAY Today, with a comma; and more\n";
    // The import does not know whether the export gave every event an alarm.
    for (const std::vector<std::string>& exportArgs :
         {std::vector<std::string>{"export"}, std::vector<std::string>{"export", "--alarms"}}) {
        SCOPED_TRACE(exportArgs.back());
        writeFile(dataFile, reminders);
        const std::vector<Held> before = held();
        const std::string exported = ics(exportArgs).out;
        writeFile(dataFile, "");
        const Outcome run = ics({"import", "-"}, exported);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Held> after = held(), expected = before;
        auto order = [](const Held& a, const Held& b) { return a.shown < b.shown; };
        std::sort(after.begin(), after.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(after, expected);
    }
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
    EXPECT_EQ(run.err, "kivo-ics: kept in the calendar \"Club\" (2024-03-05): it repeats on an nth weekday of the month, which "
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

// libical frees a tree recursively; 300,000 nested events overflow the
// stack there. What it built goes before the data file is touched, so such
// a failure (or a refusal of the input) leaves the file as it was.
TEST(ImportFailure, LibicalFailingAfterTheParseNeverComesAfterTheRewrite) {
    constexpr int Depth = 300000;
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Deep//EN\r\nBEGIN:VEVENT\r\n"
                       "UID:top\r\nDTSTART;VALUE=DATE:20240402\r\nSUMMARY:Top\r\n";
    text.reserve(text.size() + (Depth + 1) * 26);
    for (int level = 0; level < Depth; ++level) text += "BEGIN:VEVENT\r\n";
    for (int level = 0; level <= Depth; ++level) text += "END:VEVENT\r\n";
    text += "END:VCALENDAR\r\n";
    TempDir dir;
    const std::string present = "(12/24/24)                      12/24/24  Present\n";
    writeFile(dir.file("kivo.dat"), present);
    const RunResult run = runIcsBinary({"import", "-"}, "2024-03-15", {{"KIVODIR", dir.path()}}, "/", text);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(dir.file("kivo.dat")), present);
}

// The date and time of a timed event are the user's: the zone kivo's today
// is read in (TZ). A floating time keeps its wall clock, a date its date; a
// time whose hour here moves with daylight saving time is written as given,
// with its zone.
TEST(ImportZones, TimesAreDatedWhereTheUserIs) {
    const std::string text = calendar({
        event({"UID:call", "DTSTART:20261102T020000Z", "RRULE:FREQ=WEEKLY", "SUMMARY:Call"}),
        event({"UID:family", "DTSTART;TZID=America/New_York:20261101T210000", "RRULE:FREQ=WEEKLY",
               "SUMMARY:Family call"}),
        event({"UID:flight", "DTSTART:20261220T030000Z", "DTEND:20261220T040000Z", "SUMMARY:Flight"}),
        event({"UID:party", "DTSTART;TZID=Europe/Berlin:20261220T003000", "SUMMARY:Party"}),
        event({"UID:float", "DTSTART:20261220T233000", "SUMMARY:Fireworks"}),
        event({"UID:day", "DTSTART;VALUE=DATE:20261221", "SUMMARY:Holiday"}),
    });
    struct Row {
        std::string zone;
        std::vector<std::string> lines;
    } rows[] = {
        {"America/New_York",
         {"(12/19/26)                      12/19/26  18:30 Party", "(12/19/26)                      12/19/26  22:00-23:00 Flight",
          "(12/20/26)                      12/20/26  23:30 Fireworks", "(12/20/26)                  Sun */*/*     02:00 UTC Call",
          "(12/20/26)                  Sun */*/*     21:00 Family call", "(12/21/26)                      12/21/26  Holiday"}},
        {"Europe/Berlin",
         {"(12/20/26)                      12/20/26  00:30 Party", "(12/20/26)                      12/20/26  04:00-05:00 Flight",
          "(12/20/26)                      12/20/26  23:30 Fireworks", "(12/21/26)                      12/21/26  Holiday",
          "(12/21/26)                  Mon */*/*     02:00 UTC Call",
          "(12/21/26)                  Mon */*/*     21:00 America/New_York Family call"}},
        {"Pacific/Auckland",
         {"(12/20/26)                      12/20/26  12:30 Party", "(12/20/26)                      12/20/26  16:00-17:00 Flight",
          "(12/20/26)                      12/20/26  23:30 Fireworks", "(12/21/26)                      12/21/26  Holiday",
          "(12/21/26)                  Mon */*/*     02:00 UTC Call",
          "(12/21/26)                  Mon */*/*     21:00 America/New_York Family call"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        TempDir dir;
        writeFile(dir.file("kivo.dat"), "");
        const RunResult run =
            runIcsBinary({"import", "-"}, "2026-12-15", {{"KIVODIR", dir.path()}, {"TZ", row.zone}}, "/", text);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> lines;
        const std::string data = readFile(dir.file("kivo.dat"));
        for (size_t start = 0, end; start < data.size(); start = end + 1) {
            end = data.find('\n', start);
            lines.push_back(data.substr(start, end - start));
        }
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, row.lines);
    }
}

}  // namespace
}  // namespace kivo::ics::test

namespace kivo::ics::test {
namespace {

// With TIMES a timed event of one day here comes in as its time of day, and
// from a vdir is taken over when the export gives it back: the same start
// and end here, rule and SUMMARY. Without TIMES the time is text, and the
// events stay in the calendar.
TEST(ImportZones, WithTimesATimedEventOfOneDayHereIsTakenOver) {
    const std::vector<std::pair<std::string, std::string>> files{
        {"yoga.ics", calendar({event({"UID:yoga", "DTSTART;TZID=Europe/Berlin:20270105T180000",
                                      "DTEND;TZID=Europe/Berlin:20270105T190000", "RRULE:FREQ=WEEKLY;BYDAY=TU",
                                      "SUMMARY:Yoga"})})},
        {"cut.ics", calendar({event({"UID:cut", "DTSTART:20270110T133000Z", "DTEND:20270110T143000Z",
                                     "SUMMARY:Haircut"})})},
        {"night.ics", calendar({event({"UID:night", "DTSTART:20270110T220000Z", "DTEND:20270111T020000Z",
                                       "SUMMARY:Night shift"})})},
        {"late.ics", calendar({event({"UID:late", "DTSTART:20270112T231500", "DTEND:20270113T000000",
                                      "SUMMARY:Late call"})})},
        {"open.ics", calendar({event({"UID:open", "DTSTART:20270114T100000", "SUMMARY:Open end"})})},
    };
    struct Row {
        std::string zone;
        std::vector<std::string> lines;  // sorted
        std::set<std::string> kept;      // the files left in the calendar
        std::string err;
    } rows[] = {
        {"Europe/Berlin",
         {"(01/05/27)                  Tue */*/*     18:00-19:00 Yoga",
          "(01/10/27)                      01/10/27  14:30-15:30 Haircut",
          "(01/12/27)                      01/12/27  23:15 Late call"},
         {"night.ics", "open.ics"},
         "kivo-ics: kept in the calendar \"Night shift\" (2027-01-10): it starts on one day and ends on another "
         "here, and a timed reminder is one day\n"
         "kivo-ics: kept in the calendar \"Open end\" (2027-01-14): it has no end, and kivo's export gives it 60 "
         "minutes\n"},
        {"America/New_York",
         {"(01/10/27)                      01/10/27  08:30-09:30 Haircut",
          "(01/10/27)                      01/10/27  17:00-21:00 Night shift",
          "(01/12/27)                      01/12/27  23:15 Late call"},
         {"yoga.ics", "open.ics"},
         "kivo-ics: kept in the calendar \"Open end\" (2027-01-14): it has no end, and kivo's export gives it 60 "
         "minutes\n"
         "kivo-ics: kept in the calendar \"Yoga\" (2027-01-05): its time of day here changes with daylight saving "
         "time, which kivo cannot say\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        TempDir dir;
        const std::string vdir = dir.file("calendar");
        std::filesystem::create_directory(vdir);
        for (const auto& [name, text] : files) writeFile(vdir + "/" + name, text);
        writeFile(dir.file("kivo.dat"), "");
        const std::map<std::string, std::string> without{{"KIVODIR", dir.path()}, {"TZ", row.zone}};
        const RunResult untimed = runIcsBinary({"import", "--vdir", vdir}, "2027-01-01", without, "/", "");
        EXPECT_EQ(untimed.status, 2);
        EXPECT_EQ(readFile(dir.file("kivo.dat")), "");
        for (const auto& [name, text] : files) EXPECT_EQ(readFile(vdir + "/" + name), text) << name;

        std::map<std::string, std::string> with = without;
        with["KIVO"] = "TIMES";
        const RunResult run = runIcsBinary({"import", "--vdir", vdir}, "2027-01-01", with, "/", "");
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, 2);
        std::vector<std::string> lines;
        const std::string data = readFile(dir.file("kivo.dat"));
        for (size_t start = 0, end; start < data.size(); start = end + 1) {
            end = data.find('\n', start);
            lines.push_back(data.substr(start, end - start));
        }
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, row.lines);
        for (const auto& [name, text] : files)
            EXPECT_EQ(std::filesystem::exists(vdir + "/" + name), row.kept.count(name) == 1) << name;

        // The export gives each back at its time here, in the user's zone.
        const RunResult exported = runIcsBinary({"export"}, "2027-01-01", with, "/", "");
        EXPECT_EQ(exported.status, 0) << exported.err;
        const std::string tzid = "TZID=" + row.zone + ":";
        if (row.zone == "Europe/Berlin") {
            EXPECT_NE(exported.out.find("DTSTART;" + tzid + "19810106T180000\r\nDTEND;" + tzid + "19810106T190000"),
                      std::string::npos);
            EXPECT_NE(exported.out.find("DTSTART;" + tzid + "20270110T143000\r\nDTEND;" + tzid + "20270110T153000"),
                      std::string::npos);
        } else {
            EXPECT_NE(exported.out.find("DTSTART;" + tzid + "20270110T170000\r\nDTEND;" + tzid + "20270110T210000"),
                      std::string::npos);
        }
        EXPECT_NE(exported.out.find("DTSTART;" + tzid + "20270112T231500\r\nDTEND;" + tzid + "20270113T000000"),
                  std::string::npos);
        EXPECT_NE(exported.out.find("BEGIN:VTIMEZONE\r\nTZID:" + row.zone + "\r\n"), std::string::npos);
    }
}

// With TIMES an all-day event whose SUMMARY opens with a time would come back
// timed: added from a file, kept in a vdir.
TEST(ImportZones, WithTimesAnAllDayEventThatOpensWithATimeStaysInTheCalendar) {
    TempDir dir;
    const std::string vdir = dir.file("calendar");
    std::filesystem::create_directory(vdir);
    const std::string text =
        calendar({event({"UID:allday", "DTSTART;VALUE=DATE:20270115", "SUMMARY:9:30 Dentist"})});
    writeFile(vdir + "/allday.ics", text);
    writeFile(dir.file("kivo.dat"), "");
    const std::map<std::string, std::string> with{{"KIVODIR", dir.path()}, {"KIVO", "TIMES"}, {"TZ", "Europe/Berlin"}};
    const RunResult kept = runIcsBinary({"import", "--vdir", vdir}, "2027-01-01", with, "/", "");
    EXPECT_EQ(kept.err, "kivo-ics: kept in the calendar \"9:30 Dentist\" (2027-01-15): its SUMMARY opens with a time "
                        "of day, which the export makes its time\n");
    EXPECT_EQ(readFile(vdir + "/allday.ics"), text);
    const RunResult added = runIcsBinary({"import", "-"}, "2027-01-01", with, "/", text);
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(readFile(dir.file("kivo.dat")), "(01/15/27)                      01/15/27  9:30 Dentist\n");
}

}  // namespace
}  // namespace kivo::ics::test
