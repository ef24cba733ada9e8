// Reminders with an /E date, run as a user runs them: a span listed on each of
// its days and marked in the calendar, a series listed up to its end, and the
// days both fall due on, judged by remind's own expansion.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"
#include "support/harness.h"
#include "support/judges.h"

namespace kivo::test {
namespace {

// Runs the built program on a data file in a temporary directory and compares its exit status, its
// output and the bytes it leaves in the file. Tests seed that file, or empty it, and then run the
// program with a fixed date, so successive runs in a test act as successive days on the same file.
// The final test needs no fixture: it expands command lines into sets of days and compares them
// with the sets remind gives.
const std::string TripLine = "(01/19/27)                      01/19/27  /E01/21/27 Hamburg trip\n";

struct SpanRun : ::testing::Test {
    TempDir dir;
    // Initialised from dir, so it has to stay declared after it. GoogleTest builds a new fixture
    // for each test, so no data file carries over.
    std::string dataFile = dir.file("kivo.dat");

    // The date stands in for today, which keeps results independent of the clock. The run starts
    // in the temporary directory, so relative file names in env resolve there.
    RunResult kivo(const std::string& commandLine, const std::string& date,
                   const std::map<std::string, std::string>& env = {}) {
        Command command;
        command.args = words(commandLine);
        command.date = date;
        command.dir = dir.path();
        command.env = env;
        return runKivoBinary(command);
    }
};

TEST_F(SpanRun, ListedOnEachOfItsDaysThenDropped) {
    writeFile(dataFile, "");
    RunResult added = kivo("1/19 /E1/21 Hamburg trip", "2027-01-05");
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.out, "");
    // The years left out of 1/19 and /E1/21 are stored as 27, taken from the entry date.
    EXPECT_EQ(readFile(dataFile), TripLine);
    struct Row {
        const char* date;
        const char* out;
    };
    // The first two rows pin the default lookahead: on 9 January the start is 10 days off and is
    // listed, on 8 January it is 11 days off and is not. The rows share one data file, so they run
    // in date order.
    const Row rows[] = {
        {"2027-01-08", ""},
        {"2027-01-09", "Tue  1/19/27 Hamburg trip (day 1 of 3)\n"},
        {"2027-01-19", "Tue  1/19/27 Hamburg trip (day 1 of 3)\n"},
        {"2027-01-20", "Wed  1/20/27 Hamburg trip (day 2 of 3)\n"},
        {"2027-01-21", "Thu  1/21/27 Hamburg trip (day 3 of 3)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.date);
        RunResult r = kivo("", row.date);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        // The stored line stays the same while the span runs, so the day number comes from the
        // run's date: 20 January less 19 January, plus one, is day 2.
        EXPECT_EQ(readFile(dataFile), TripLine);
    }
    // The first day past the end, when the run itself removes the line.
    RunResult after = kivo("", "2027-01-22");
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(readFile(dataFile), "");
}

TEST_F(SpanRun, DayLookedAtShowsItsDayOfTheSpan) {
    writeFile(dataFile, TripLine);
    RunResult r = kivo("/0 1/20", "2027-01-05");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Wed  1/20/27 Hamburg trip (day 2 of 3)\n");
    EXPECT_EQ(readFile(dataFile), TripLine);
}

TEST_F(SpanRun, AcceptedWhenAlreadyRunning) {
    writeFile(dataFile, "");
    RunResult r = kivo("1/19/27 /E1/21/27 Hamburg trip", "2027-01-20");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Wed  1/20/27 Hamburg trip (day 2 of 3)\n");
    // The first field holds the entry day, 20 January, while the date column keeps the true start.
    // Counting from the date column is what still gives day 2 of 3.
    EXPECT_EQ(readFile(dataFile), "(01/20/27)                      01/19/27  /E01/21/27 Hamburg trip\n");
}

TEST_F(SpanRun, TimedOnEachOfItsDays) {
    writeFile(dataFile,
              "(01/19/27)                      01/19/27  /E01/20/27 9:00 trade fair\n"
              "(01/19/27)                      */*/*     10:00 stand-up\n"
              "(01/19/27)                      */*/*     8:00 coffee\n");
    for (const char* date : {"2027-01-19", "2027-01-20"}) {
        SCOPED_TRACE(date);
        RunResult r = kivo("/0", date, {{"KIVO", "TIMES"}});
        const std::string day = std::string(date) == "2027-01-19" ? "Tue  1/19/27 " : "Wed  1/20/27 ";
        const std::string which = std::string(date) == "2027-01-19" ? "(day 1 of 2)" : "(day 2 of 2)";
        // The file holds 9:00, 10:00 and 8:00 in that order. Expecting 10:00 last shows that times
        // sort by value, since as plain text "10:00" would come first.
        EXPECT_EQ(r.out, day + "8:00 coffee\n" + day + "9:00 trade fair " + which + "\n" + day + "10:00 stand-up\n");
    }
}

TEST_F(SpanRun, ForgottenThroughItsLastDay) {
    writeFile(dataFile, TripLine);
    RunResult forgot = kivo("/F trip", "2027-01-20");
    EXPECT_EQ(forgot.out, "1/19/27 /E1/21/27 Hamburg trip [forgotten]\n");
    // The forgotten-through date is the span's last day, not the day of the run, so the next run,
    // on 21 January, stays silent although the span is still on.
    EXPECT_EQ(readFile(dataFile), "(01/20/27) /~01/21/27           01/19/27  /E01/21/27 Hamburg trip\n");
    EXPECT_EQ(kivo("", "2027-01-21").out, "");
    RunResult after = kivo("", "2027-01-22");
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(readFile(dataFile), "");
}

TEST_F(SpanRun, CalendarMarksEveryDayOfEachSpan) {
    writeFile(dataFile, TripLine +
                            "(01/30/27)                      01/30/27  /E02/02/27 Ski weekend\n"
                            "(01/11/27)                  Mon */*/*     Staff meeting\n");
    // Rows of the box in ASCII, as the C locale of these runs draws it.
    RunResult january = kivo("/L(1/27)", "2027-01-05");
    // A mark is an asterisk just before the day's number, so in "18*19" it belongs to 19. Mondays
    // 18 and 25 stay unmarked despite the weekly reminder, and the ski span carries over from 30
    // January to 2 February.
    EXPECT_NE(january.out.find("|  3  4  5  6  7  8  9 |"), std::string::npos) << january.out;
    EXPECT_NE(january.out.find("| 17 18*19*20*21 22 23 |"), std::string::npos) << january.out;
    EXPECT_NE(january.out.find("| 24 25 26 27 28 29*30 |"), std::string::npos) << january.out;
    EXPECT_NE(january.out.find("|*31                   |"), std::string::npos) << january.out;
    RunResult february = kivo("/L(2/27)", "2027-01-05");
    EXPECT_NE(february.out.find("|    *1 *2  3  4  5  6 |"), std::string::npos) << february.out;
    // A deleted span marks nothing.
    RunResult deleted = kivo("/D /L(2/27) Ski", "2027-01-05");
    // Deletion and calendar share one command line, so the box must already reflect the deletion.
    EXPECT_NE(deleted.out.find("|     1  2  3  4  5  6 |"), std::string::npos) << deleted.out;
    // A span of a read-only calendar is marked as one of the data file is.
    writeFile(dir.file("work.dat"), "2/10/27 /E2/12/27 Trade fair\n");
    RunResult also = kivo("/L(2/27)", "2027-01-05", {{"KIVO", "ALSO:work.dat"}});
    EXPECT_NE(also.out.find("|  7  8  9*10*11*12 13 |"), std::string::npos) << also.out;
}

TEST_F(SpanRun, SeriesListedUpToItsEndThenDropped) {
    writeFile(dataFile, "");
    RunResult added = kivo("EVERY Mon /E3/29/27 evening course", "2027-01-05");
    EXPECT_EQ(added.out, "Mon  1/11/27 evening course\n");
    const std::string line = "(01/11/27)                  Mon */*/*     /E03/29/27 evening course\n";
    EXPECT_EQ(readFile(dataFile), line);
    // The end date is itself a Monday and still counts: the series is listed on 29 March and
    // dropped the day after.
    EXPECT_EQ(kivo("", "2027-03-29").out, "Mon  3/29/27 evening course\n");
    EXPECT_EQ(readFile(dataFile), line);
    RunResult after = kivo("", "2027-03-30");
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(readFile(dataFile), "");
}

TEST(SpanDates, AgreeWithRemindDayByDay) {
    if (access("/usr/bin/remind", X_OK) != 0) KIVO_SKIP_WITHOUT_CHECKER("remind is not installed");
    struct Row {
        const char* commandLine;
        CalDate entered;
        const char* remindLine;
    };
    const CalDate jan5 = dateOf(1, 5, 2027);
    // In remind, *1 repeats daily until the UNTIL date, which turns a span into single days. The
    // rows cover ends that need a year or month filled in (12/30 to /E1/2 runs into 2028, /E9
    // means 9 January), a leap day inside a span, and a series whose last Tuesday, 23 March, falls
    // before its end.
    const Row rows[] = {
        {"1/19 /E1/21 Hamburg trip", jan5, "REM 19 Jan 2027 *1 UNTIL 21 Jan 2027 MSG x"},
        {"12/30 /E1/2 New year", jan5, "REM 30 Dec 2027 *1 UNTIL 2 Jan 2028 MSG x"},
        {"2/20/28 /E3/2/28 leap", dateOf(12, 1, 2027), "REM 20 Feb 2028 *1 UNTIL 2 Mar 2028 MSG x"},
        {"1/19/27 /E1/21/27 running", dateOf(1, 20, 2027), "REM 19 Jan 2027 *1 UNTIL 21 Jan 2027 MSG x"},
        {"TODAY /E9 today on", jan5, "REM 5 Jan 2027 *1 UNTIL 9 Jan 2027 MSG x"},
        {"EVERY Mon /E3/29/27 evening course", jan5, "REM Mon UNTIL 29 Mar 2027 MSG x"},
        {"EVERY Tue /E3/29/27 ends on a Monday", jan5, "REM Tue UNTIL 29 Mar 2027 MSG x"},
        {"EVERY 15 /E6/1 rent", jan5, "REM 15 UNTIL 1 Jun 2027 MSG x"},
        {"EVERY Tue 7/* /E7/20/27 July", jan5, "REM Tue Jul UNTIL 20 Jul 2027 MSG x"},
        {"EVERY 12/24 /E12/26 once more", jan5, "REM 24 Dec UNTIL 26 Dec 2027 MSG x"},
        // The later forms of recurrence end as well.
        {"2w 1/12/27 /E3/9/27 bins", jan5, "REM 12 Jan 2027 *14 UNTIL 9 Mar 2027 MSG x"},
        {"EVERY last Fri /E4/30/27 drinks", jan5, "REM Fri 1 --7 UNTIL 30 Apr 2027 MSG x"},
        {"EVERY Mon,Wed /E1/27 gym", jan5, "REM Mon Wed UNTIL 27 Jan 2027 MSG x"},
    };
    TempDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.commandLine) + " against " + row.remindLine);
        const std::set<uint32_t> judged = remindDays(row.remindLine, row.entered, folder.path());
        // Without this, a REM line that yields no days would agree with an equally empty result
        // from the program.
        EXPECT_FALSE(judged.empty());
        EXPECT_EQ(listed(kivoDays(row.commandLine, row.entered)), listed(judged));
    }
}

}  // namespace
}  // namespace kivo::test
