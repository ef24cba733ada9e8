// kivo-ics import of the files real clients write, and of hostile ones, by
// the executable under faketime in the user's zone; after every import a run
// of kivo itself must still list every reminder the data file holds, so that
// nothing the import wrote makes kivo misread the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

// Used for the import and for the run of kivo that checks it, so both agree on which dates are
// still to come and on the next date written in front of a reminder.
constexpr const char* Day = "2024-03-15";  // a Friday

// Text with LF line ends made CR LF, as most clients write.
std::string crlf(const std::string& text) {
    // Meant for text with bare line feeds: a CR LF already there would come out with two carriage
    // returns. Other bytes pass unchanged, so broken UTF-8 and control bytes reach the import as
    // written.
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Daylight time starts on the second Sunday of March, which is 10 March in 2024, so the Standup of
// 18 March lies in it. Its run has TZ set to the same zone, and 09:30 must therefore stay 09:30.
const std::string NewYorkZone =
    "BEGIN:VTIMEZONE\nTZID:America/New_York\nX-LIC-LOCATION:America/New_York\n"
    "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nTZNAME:EDT\nDTSTART:19700308T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nTZNAME:EST\nDTSTART:19701101T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";

// The TZID is not a name from the tz database. On 20 March 2024 the switch on the last Sunday of
// March is still ahead, so the offset is +0100, as in Europe/Berlin, and the Review stays at
// 14:00.
const std::string WindowsBerlinZone =
    "BEGIN:VTIMEZONE\nTZID:W. Europe Standard Time\n"
    "BEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

// The body must be empty or end with a line feed, since END:VCALENDAR is added right behind it.
// Lines end in a bare line feed here; crlf converts the finished text.
std::string calendarOf(const std::string& product, const std::string& body) {
    return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:" + product + "\nCALSCALE:GREGORIAN\n" + body + "END:VCALENDAR\n";
}

// In status, 0 means that nothing was skipped, 2 that some entries were skipped and named while
// the rest was imported, and 1 that the whole input was refused.
struct Shape {
    const char* what;
    std::string text;
    std::string zone;      // TZ of the runs
    int status;
    std::string err;       // standard error of the import
    // Holds just the lines the import adds, without the reminder already present. It is also what
    // the import prints, and is empty for refused input.
    std::string data;      // the data file afterwards
};

std::vector<Shape> shapes() {
    const std::string web = calendarOf(
        "-//Example Web//Calendar 70.9054//EN",
        "X-WR-CALNAME:Home\nX-WR-TIMEZONE:America/New_York\n" + NewYorkZone +
            "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20240401\nDTEND;VALUE=DATE:20240402\nDTSTAMP:20240301T120000Z\n"
            "UID:web-1@example.com\nCREATED:20240301T120000Z\nSEQUENCE:0\nSTATUS:CONFIRMED\n"
            "SUMMARY:Dentist\nTRANSP:TRANSPARENT\nEND:VEVENT\n"
            "BEGIN:VEVENT\nDTSTART;TZID=America/New_York:20240318T093000\n"
            "DTEND;TZID=America/New_York:20240318T094500\nRRULE:FREQ=WEEKLY;BYDAY=MO\n"
            "DTSTAMP:20240301T120000Z\nUID:web-2@example.com\nSUMMARY:Standup\nEND:VEVENT\n");
    // An alarm of 1440 minutes is 24 hours, which becomes the lookahead "/1". The 15 minutes of
    // the first event make no whole day, and no lookahead is written for it. The TZID is quoted
    // here, unlike in the web calendar.
    const std::string desktop = calendarOf(
        "-//Example Corp//Desktop Mail 16.0//EN",
        "METHOD:PUBLISH\n" + WindowsBerlinZone +
            "BEGIN:VEVENT\nCLASS:PUBLIC\nDTSTART;TZID=\"W. Europe Standard Time\":20240320T140000\n"
            "DTEND;TZID=\"W. Europe Standard Time\":20240320T150000\nDTSTAMP:20240301T120000Z\n"
            "PRIORITY:5\nSEQUENCE:0\nSUMMARY;LANGUAGE=de-DE:Review\nUID:040000008200E00074C5B7101A82E008\n"
            "X-MICROSOFT-CDO-BUSYSTATUS:BUSY\nBEGIN:VALARM\nTRIGGER:-PT15M\nACTION:DISPLAY\n"
            "DESCRIPTION:Reminder\nEND:VALARM\nEND:VEVENT\n"
            "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20240322\nDTEND;VALUE=DATE:20240323\nSUMMARY:Steuer\n"
            "UID:040000008200E00074C5B7101A82E009\nBEGIN:VALARM\nTRIGGER:-PT1440M\nACTION:DISPLAY\n"
            "DESCRIPTION:Reminder\nEND:VALARM\nEND:VEVENT\n");
    // An all-day event ends at the following midnight, so one day before its end is the start of
    // the day itself: the lookahead is "/0", not "/1". The series began in 1985, and its next date
    // after Day is 16 March 2024.
    const std::string birthday = calendarOf(
        "-//Example Inc.//Phone OS 17.4//EN",
        "BEGIN:VEVENT\nUID:phone-birthday-1\nDTSTART;VALUE=DATE:19850316\nRRULE:FREQ=YEARLY\n"
        "SUMMARY:Anna's birthday\nX-APPLE-UNIVERSAL-ID:1234\nBEGIN:VALARM\nACTION:DISPLAY\n"
        "TRIGGER;RELATED=END:-P1D\nEND:VALARM\nEND:VEVENT\n");
    // The smallest useful calendar, shared by the rows that vary only how the text is packed: line
    // ends, byte order mark, a second calendar, a NUL byte.
    const std::string one = calendarOf("-//Example//Phone//EN",
                                       "BEGIN:VEVENT\nUID:1\nDTSTART;VALUE=DATE:20240402\nSUMMARY:Bins out\n"
                                       "END:VEVENT\n");
    // The fold falls between the two bytes of one UTF-8 character (C3 BC). Lines must therefore be
    // joined as bytes before the text is checked as UTF-8, or this valid SUMMARY would be turned
    // away.
    const std::string folded = calendarOf("-//Example//Phone//EN",
                                          "BEGIN:VEVENT\nUID:1\nDTSTART;VALUE=DATE:20240402\n"
                                          "SUMMARY:Geburtstagsfeier bei M\xC3\n \xBC"
                                          "ller mit Kuchen und Kaffee im Garten hinter dem Haus\nEND:VEVENT\n");
    // The unanswered request is imported like a plain event, without a message. Organizer,
    // attendee and location do not appear in the reminder.
    const std::string invitation = calendarOf(
        "-//Example Groupware//Server 8//EN",
        "METHOD:REQUEST\nBEGIN:VEVENT\nUID:invite-1\nDTSTART;VALUE=DATE:20240403\nSUMMARY:Offsite\n"
        "ORGANIZER;CN=Boss:mailto:boss@example.com\n"
        "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:me@example.com\nLOCATION:Room 4\nEND:VEVENT\n");
    // Versions of one UID are ranked by SEQUENCE and not by their place in the file: "moved" has
    // the newer version last, "off" has it first. For "off" the cancelled version wins, so the
    // older live one must not come back as a reminder.
    const std::string updates = calendarOf(
        "-//Example Groupware//Server 8//EN",
        "BEGIN:VEVENT\nUID:moved\nSEQUENCE:0\nDTSTAMP:20240301T000000Z\nDTSTART;VALUE=DATE:20240320\n"
        "SUMMARY:Planning\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:moved\nSEQUENCE:1\nDTSTAMP:20240302T000000Z\nDTSTART;VALUE=DATE:20240321\n"
        "SUMMARY:Planning\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:off\nSEQUENCE:1\nDTSTAMP:20240303T000000Z\nSTATUS:CANCELLED\n"
        "DTSTART;VALUE=DATE:20240322\nSUMMARY:Lunch\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:off\nSEQUENCE:0\nDTSTAMP:20240301T000000Z\nDTSTART;VALUE=DATE:20240322\n"
        "SUMMARY:Lunch\nEND:VEVENT\n");
    // The skipped entries are reported with a date so that the user can find them: the task with
    // its DUE, the journal entry with its DTSTART. The event after them is still imported.
    const std::string tasks = calendarOf(
        "-//Example//Tasks//EN",
        "BEGIN:VTODO\nUID:t1\nDUE;VALUE=DATE:20240320\nSUMMARY:Buy milk\nEND:VTODO\n"
        "BEGIN:VJOURNAL\nUID:j1\nDTSTART;VALUE=DATE:20240314\nSUMMARY:Notes\nEND:VJOURNAL\n"
        "BEGIN:VEVENT\nUID:e1\nDTSTART;VALUE=DATE:20240404\nSUMMARY:Pick up\nEND:VEVENT\n");
    const std::string secondCalendar = calendarOf("-//Example//Other//EN",
                                                  "BEGIN:VEVENT\nUID:2\nDTSTART;VALUE=DATE:20240405\n"
                                                  "SUMMARY:Second\nEND:VEVENT\n");
    // Written out by hand because calendarOf would put VERSION:2.0 into it, and the version line
    // is what this row is about.
    const std::string versionOne =
        "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nDTSTART:20240320T100000\nRRULE:W1 MO #0\n"
        "SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Gr=C3=BC=C3=9Fe\nEND:VEVENT\nEND:VCALENDAR\n";
    // Both events hold the same byte FC, but only the first names its character set, so only that
    // one can be decoded, to C3 BC. In the message about the second, the byte is shown as code
    // page 437 has it.
    const std::string latin = calendarOf("-//Example//Old Phone//EN",
                                         "BEGIN:VEVENT\nUID:1\nDTSTART;VALUE=DATE:20240402\n"
                                         "SUMMARY;CHARSET=ISO-8859-1:Geb\xFChren\nEND:VEVENT\n"
                                         "BEGIN:VEVENT\nUID:2\nDTSTART;VALUE=DATE:20240403\n"
                                         "SUMMARY:Geb\xFChren\nEND:VEVENT\n");
    // The first five are skipped with a reason each, in the order of the file. The last two share
    // a UID and carry stamps that are no dates (month 20, month 13), so the stamps cannot rank
    // them: the one that comes first, of 8 April, is kept, and nothing is reported.
    const std::string hostile = calendarOf(
        "-//Example//Fuzz//EN",
        "BEGIN:VEVENT\nUID:1\nDTSTART;VALUE=DATE:20242076\nRRULE:FREQ=YEARLY\nSUMMARY:Month 20\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:2\nDTSTART;VALUE=DATE:20270230\nSUMMARY:Thirtieth\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:3\nDTSTART;VALUE=DATE:20240318\nRRULE:FREQ=FORTNIGHTLY\nSUMMARY:Rule\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:4\nDTSTART;VALUE=DATE:20240406\nSUMMARY:Stop\x1Ahere\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:5\nDTSTART;VALUE=DATE:20240407\nSUMMARY:Bad \xC0\xAF UTF-8\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:6\nDTSTAMP:20242076T000000Z\nDTSTART;VALUE=DATE:20240408\nSUMMARY:Stamp\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:6\nDTSTAMP:20241399T000000Z\nDTSTART;VALUE=DATE:20240409\nSUMMARY:Stamp\nEND:VEVENT\n");
    // Expected by several rows, which shows that line ends and a byte order mark make no
    // difference to the result.
    const std::string bins = "(04/02/24)                      04/02/24  Bins out\n";
    // In the NUL row, offset 60 is the start of the CALSCALE line, as the three lines before it
    // take 17 + 13 + 30 bytes. The NUL thus stands ahead of the event, and a reader that stopped
    // there would find a calendar with nothing in it.
    return {
        {"a web calendar's export with its VTIMEZONE", crlf(web), "America/New_York", 0, "",
         "(03/18/24)                  Mon */*/*     09:30-09:45 Standup\n"
         "(04/01/24)                      04/01/24  Dentist\n"},
        {"a desktop mail program: Windows zone names, alarms in minutes", crlf(desktop), "Europe/Berlin", 0, "",
         "(03/20/24)                      03/20/24  14:00-15:00 Review\n"
         "(03/22/24)            /1        03/22/24  Steuer\n"},
        {"a phone's birthday series, its alarm counted from the end", crlf(birthday), "Europe/Berlin", 0, "",
         "(03/16/24)            /0        03/16/*   Anna's birthday\n"},
        {"LF line ends", one, "UTC", 0, "", bins},
        {"a byte order mark", "\xEF\xBB\xBF" + crlf(one), "UTC", 0, "", bins},
        {"UTF-8 folded inside a character", crlf(folded), "UTC", 0, "",
         "(04/02/24)                      04/02/24  Geburtstagsfeier bei M\xC3\xBCller mit Kuchen und Kaffee im "
         "Garten hinter dem Haus\n"},
        {"an invitation from a FILE: its date and SUMMARY", crlf(invitation), "UTC", 0, "",
         "(04/03/24)                      04/03/24  Offsite\n"},
        {"updated and cancelled: the latest version of each", crlf(updates), "UTC", 2,
         "kivo-ics: skipped \"Lunch\" (2024-03-22): it is cancelled\n",
         "(03/21/24)                      03/21/24  Planning\n"},
        {"tasks and journal entries are named", crlf(tasks), "UTC", 2,
         "kivo-ics: skipped \"Buy milk\" (2024-03-20): it is a task (VTODO), not an event\n"
         "kivo-ics: skipped \"Notes\" (2024-03-14): it is a journal entry (VJOURNAL), not an event\n",
         "(04/04/24)                      04/04/24  Pick up\n"},
        {"two calendars in one file", crlf(one) + crlf(secondCalendar), "UTC", 0, "",
         bins + "(04/05/24)                      04/05/24  Second\n"},
        {"a NUL byte, after which libical would read nothing", crlf(one).insert(60, 1, '\0'), "UTC", 1,
         "kivo-ics: standard input holds a NUL byte, which iCalendar text cannot hold\n", ""},
        {"vCalendar 1.0 is refused", crlf(versionOne), "UTC", 1,
         "kivo-ics: standard input is vCalendar 1.0, which kivo-ics does not read; save it as iCalendar 2.0\n", ""},
        {"ISO-8859-1: decoded when CHARSET says so", crlf(latin), "UTC", 2,
         "kivo-ics: skipped \"Geb\xE2\x81\xBFhren\" (2024-04-03): its text is not UTF-8 and names no character set "
         "it is in (CHARSET)\n",
         "(04/02/24)                      04/02/24  Geb\xC3\xBChren\n"},
        {"hostile: no real date, an unreadable rule, a control byte, broken UTF-8, versions stamped with no date", crlf(hostile), "UTC", 2,
         "kivo-ics: skipped \"Month 20\" (2024-20-76): its start (2024-20-76) is not a date\n"
         "kivo-ics: skipped \"Thirtieth\" (2027-02-30): its start (2027-02-30) is not a date\n"
         "kivo-ics: skipped \"Rule\" (2024-03-18): its RRULE cannot be read\n"
         "kivo-ics: skipped \"Stop\xEF\xBF\xBDhere\" (2024-04-06): its text holds a control character (0x1A), "
         "which kivo's data file cannot hold\n"
         "kivo-ics: skipped \"Bad \xE2\x94\x94\xC2\xBB UTF-8\" (2024-04-07): its text is not UTF-8 and names no "
         "character set it is in (CHARSET)\n",
         "(04/08/24)                      04/08/24  Stamp\n"},
    };
}

// For comparing texts whose line order does not matter. Duplicates are kept, so a line printed
// twice does not equal one printed once. Empty text gives no lines.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Runs kivo on the data file of dir with a lookahead past every date and
// checks that it lists every reminder the file holds and keeps them all.
void expectKivoListsEveryReminder(const std::string& dir) {
    // Read before kivo runs, since it is both the source of the expected count and the copy that
    // the file is compared with at the end.
    const std::string data = readFile(dir + "/kivo.dat");
    size_t reminders = 0;
    // The data file holds one reminder per line, so counting line feeds counts reminders.
    for (char c : data) reminders += c == '\n';
    kivo::test::Command command;
    command.args = {"/30000"};  // a floor for every reminder's own lookahead too
    command.env = {{"KIVODIR", dir}};
    command.date = Day;
    command.dir = dir;
    const RunResult run = kivo::test::runKivoBinary(command);
    EXPECT_EQ(run.status, 0) << run.err;
    size_t listed = 0;
    for (char c : run.out) listed += c == '\n';
    // kivo lists a reminder on one line, so the two counts must agree. A line that kivo misread or
    // dropped would make the list shorter.
    EXPECT_EQ(listed, reminders) << run.out;
    // The listing must leave the file byte for byte as the import wrote it.
    EXPECT_EQ(readFile(dir + "/kivo.dat"), data);
}

TEST(ImportClients, EachShapeImportsAndKivoStillListsEveryReminder) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.what);
        // A new folder for every shape, so that no row sees the reminders imported by another.
        TempDir dir;
        // A reminder already present, which must survive every import.
        const std::string present = "(12/24/24)                      12/24/24  Present\n";
        writeFile(dir.file("kivo.dat"), present);
        // The "-" makes the import read standard input, which is given the shape's text. TZ comes
        // from the row, because times have to be converted to the user's zone.
        const RunResult run =
            runIcsBinary({"import", "-"}, Day, {{"KIVODIR", dir.path()}, {"TZ", shape.zone}}, dir.path(), shape.text);
        EXPECT_EQ(run.err, shape.err);
        EXPECT_EQ(run.status, shape.status);
        // The import prints the reminders it added. Their order is left open here, while the data
        // file below is compared line for line.
        EXPECT_EQ(sortedLines(run.out), sortedLines(shape.data));
        const std::string data = readFile(dir.file("kivo.dat"));
        // New reminders stand before the present one because the file is in order of date and 24
        // December is later than all of them. A shape with a later date would need another
        // expectation.
        std::string expected = shape.data + present;
        // With status 1, the data file must be exactly what it was before the import.
        EXPECT_EQ(data, shape.status == 1 ? present : expected);
        expectKivoListsEveryReminder(dir.path());
    }
}

// Every control byte in a SUMMARY: none reaches the data file, whatever
// libical makes of it, and kivo still lists every reminder afterwards. (A
// NUL byte refuses the whole input: a row of the table above.)
TEST(ImportClients, NoControlByteReachesTheDataFile) {
    std::string events;
    // Stops before 0x20, the space, and starts at 1. The line feed among these bytes breaks its
    // SUMMARY into two lines, so that "here" stands on a line of its own.
    for (int byte = 1; byte < 0x20; ++byte) {
        // Gives days 10 to 27: always two digits, as the date format needs, and always a real day
        // in April. Byte 17 falls on the 27th, and byte 18 on the 10th again.
        const std::string day = std::to_string(10 + byte % 18);
        events += "BEGIN:VEVENT\nUID:c" + std::to_string(byte) + "\nDTSTART;VALUE=DATE:202404" + day +
                  "\nSUMMARY:Byte" + std::string(1, static_cast<char>(byte)) + "here\nEND:VEVENT\n";
    }
    // DEL lies above the loop's range but is a control character too, so it gets an event of its
    // own.
    events += "BEGIN:VEVENT\nUID:del\nDTSTART;VALUE=DATE:20240430\nSUMMARY:Byte\x7Fhere\nEND:VEVENT\n";
    const std::string text = crlf(calendarOf("-//Example//Fuzz//EN", events));
    TempDir dir;
    writeFile(dir.file("kivo.dat"), "(12/24/24)                      12/24/24  Present\n");
    const RunResult run = runIcsBinary({"import", "-"}, Day, {{"KIVODIR", dir.path()}}, dir.path(), text);
    // Status 2: some events are skipped for their control bytes, and the others still get in.
    EXPECT_EQ(run.status, 2) << run.err;
    const std::string data = readFile(dir.file("kivo.dat"));
    // The cast is needed because char may be signed: bytes of UTF-8 text from 0x80 up would then
    // be negative and count as below 0x20. Line feed and tab are allowed, the one ending reminders
    // and the other being ordinary text.
    for (const char c : data) EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
        << data;
    EXPECT_NE(data.find("Byte\there"), std::string::npos);  // the tab stays
    // The two messages checked are for a byte from the loop and for the separate DEL event, so
    // rejected bytes are seen to be named and not dropped silently.
    EXPECT_NE(run.err.find("control character (0x1A)"), std::string::npos);
    EXPECT_NE(run.err.find("control character (0x7F)"), std::string::npos);
    expectKivoListsEveryReminder(dir.path());
}

}  // namespace
}  // namespace kivo::ics::test
