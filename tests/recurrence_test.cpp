// Weekday lists, nth weekdays and intervals, run as a user runs them, and
// the days they fall due on over a year or more, judged by remind's own expansion of the same
// reminder (python3-dateutil's rrule where remind has no such line).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "calendar/calendar.h"
#include "support/harness.h"
#include "support/judges.h"

namespace kivo::test {
namespace {

struct RecurrenceRun : ::testing::Test {
    TempDir dir;
    std::string dataFile = dir.file("kivo.dat");

    RunResult kivo(const std::string& commandLine, const std::string& date) {
        Command command;
        command.args = words(commandLine);
        command.date = date;
        command.dir = dir.path();
        return runKivoBinary(command);
    }
};

// Each form as typed, the line it leaves in the data file, what a later day
// lists, and ten rewrites that change nothing.
TEST_F(RecurrenceRun, EachFormWrittenListedAndRewrittenAsItWas) {
    struct Row {
        const char* commandLine;
        const char* fileLine;
        const char* date;  // a later day
        const char* listed;  // with the default lookahead
    };
    const Row rows[] = {
        {"EVERY last Fri team drinks", "(01/29/27)            last  Fri */*/*     team drinks", "2027-02-20",
         "Fri  2/26/27 team drinks\n"},
        {"EVERY 2nd Tue book club", "(01/12/27)            2nd   Tue */*/*     book club", "2027-02-01",
         "Tue  2/09/27 book club\n"},
        {"EVERY 4th Thu 11/* Thanksgiving", "(11/25/27)            4th   Thu 11/*/*    Thanksgiving", "2028-11-14",
         "Thu 11/23/28 Thanksgiving\n"},
        {"/3 EVERY last Mon 5/* Memorial Day", "(05/31/27)            /3 last Mon 05/*/*  Memorial Day",
         "2027-05-28", "Mon  5/31/27 Memorial Day\n"},
        {"EVERY Mon,Wed,Fri gym", "(01/06/27)                  Mon,Wed,Fri */*/* gym", "2027-01-09",
         "Mon  1/11/27 gym\n"},
        {"/1 EVERY Mon-Fri standup", "(01/05/27)            /1    Mon-Fri */*/* standup", "2027-01-08",
         "Fri  1/08/27 standup\n"},
        {"last Fri once", "(01/29/27)                      01/29/27  once", "2027-01-29", "Fri  1/29/27 once\n"},
        {"TOMORROW dentist", "(01/06/27)                      01/06/27  dentist", "2027-01-06",
         "Wed  1/06/27 dentist\n"},
        {"2027-02-07 party", "(02/07/27)                      02/07/27  party", "2027-02-01",
         "Sun  2/07/27 party\n"},
        // An interval keeps its first date, in the past too.
        {"EVERY 2w Tue bins", "(01/05/27)            2w        01/05/27  bins", "2027-01-13",
         "Tue  1/19/27 bins\n"},
        {"2w 12/29/26 bins", "(01/12/27)            2w        12/29/26  bins", "2027-01-20",
         "Tue  1/26/27 bins\n"},
        {"/0 1m 1/31/27 month's end", "(01/31/27)            /0 1m     01/31/27  month's end", "2027-02-28",
         "Sun  2/28/27 month's end\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine);
        writeFile(dataFile, "");
        RunResult added = kivo(row.commandLine, "2027-01-05");
        EXPECT_EQ(added.status, 0) << added.err;
        const std::string written = readFile(dataFile);
        EXPECT_EQ(written, std::string(row.fileLine) + "\n");
        for (int rewrite = 0; rewrite < 10; ++rewrite) EXPECT_EQ(kivo("/U", "2027-01-05").status, 0);
        EXPECT_EQ(readFile(dataFile), written);
        RunResult later = kivo("", row.date);
        EXPECT_EQ(later.out, row.listed);
        EXPECT_EQ(later.err, "");
    }
}

// Forgetting silences the occurrence that is due, and the next one is listed
// once it has passed; an interval keeps its first date, so its next one comes
// a whole interval later.
TEST_F(RecurrenceRun, ForgottenOccurrenceThenTheNext) {
    struct Row {
        const char* line;
        const char* request;
        const char* forgetDay;
        const char* shown;      // the candidate, then " [forgotten]"
        const char* forgotten;  // the line after it
        const char* silentDay;  // the occurrence's day, listing nothing
        const char* laterDay;
        const char* listed;
        const char* after;  // the line once the date has passed
    };
    const Row rows[] = {
        {"(01/29/27)            last  Fri */*/*     team drinks", "/F drinks", "2027-01-25",
         "last Fri */*/* team drinks", "(01/29/27) /~01/29/27 last  Fri */*/*     team drinks", "2027-01-29",
         "2027-02-20", "Fri  2/26/27 team drinks\n", "(02/26/27)            last  Fri */*/*     team drinks"},
        {"(01/12/27)            2w        12/29/26  bins", "/F bins", "2027-01-10", "2w 12/29/26 bins",
         "(01/12/27) /~01/12/27 2w        12/29/26  bins", "2027-01-12", "2027-01-17", "Tue  1/26/27 bins\n",
         "(01/26/27)            2w        12/29/26  bins"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        writeFile(dataFile, std::string(row.line) + "\n");
        EXPECT_EQ(kivo(row.request, row.forgetDay).out, std::string(row.shown) + " [forgotten]\n");
        EXPECT_EQ(readFile(dataFile), std::string(row.forgotten) + "\n");
        EXPECT_EQ(kivo("", row.silentDay).out, "");
        EXPECT_EQ(kivo("", row.laterDay).out, row.listed);
        EXPECT_EQ(readFile(dataFile), std::string(row.after) + "\n");
    }
}

// A hand-written interval from a weekday reads as the command line does:
// its first date is settled on the first run, and the file keeps it.
TEST_F(RecurrenceRun, HandWrittenIntervalKeepsTheDateItFirstTook) {
    writeFile(dataFile, "EVERY 2w Tue bins\n");
    RunResult first = kivo("", "2027-01-05");
    EXPECT_EQ(first.out, "Tue  1/05/27 bins\n");
    EXPECT_EQ(first.err, Banner);
    EXPECT_EQ(readFile(dataFile), "(01/05/27)            2w        01/05/27  bins\n");
    EXPECT_EQ(kivo("", "2027-01-12").out, "Tue  1/19/27 bins\n");  // not the 12th: the interval kept its day
    EXPECT_EQ(readFile(dataFile), "(01/05/27)            2w        01/05/27  bins\n");
}

// A refusal inside a new form names its place, on the command line and in
// the file.
TEST_F(RecurrenceRun, RefusalsNameTheirPlace) {
    writeFile(dataFile, "");
    RunResult typed = kivo("EVERY 5th Fri 2/*/27 x", "2027-01-05");
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.err, Banner + "kivo: no such weekday in that month (in command line near column 8)\n");
    writeFile(dataFile, "(01/06/27)                  Mon,Wex */*/* gym\n");
    RunResult read = kivo("", "2027-01-05");
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.err, Banner + "kivo: bad weekday list (in file, line 1 near column 29)\n");
}

TEST(RecurrenceDates, AgreeWithOutsideJudgesDayByDay) {
    if (access("/usr/bin/remind", X_OK) != 0) KIVO_SKIP_WITHOUT_CHECKER("remind is not installed");
    if (!haveDateutil()) KIVO_SKIP_WITHOUT_CHECKER("python3-dateutil is not installed");
    struct Row {
        const char* commandLine;
        const char* remindLine;  // "" where the rule judges
        const char* rule = "";
    };
    const CalDate entered = dateOf(1, 5, 2027);
    const Row rows[] = {
        {"EVERY last Fri x", "REM Fri 1 --7 MSG x"},
        {"EVERY 1st Tue x", "REM Tue 1 MSG x"},
        {"EVERY 2nd Tue x", "REM Tue 8 MSG x"},
        {"EVERY 3rd Sun x", "REM Sun 15 MSG x"},
        {"EVERY 5th Mon x", "", "MONTHLY, byweekday=MO(5)"},
        {"EVERY 5th Sat x", "", "MONTHLY, byweekday=SA(5)"},
        {"EVERY 4th Thu 11/* Thanksgiving", "REM Thu 22 Nov MSG x"},
        {"EVERY last Mon 5/* Memorial Day", "REM Mon 25 May MSG x"},
        {"last Fri */*/27 this year's", "REM Fri 1 --7 UNTIL 31 Dec 2027 MSG x"},
        {"last Fri once", "REM 29 Jan 2027 MSG x"},
        {"EVERY Mon,Wed,Fri gym", "REM Mon Wed Fri MSG x"},
        {"EVERY Mon-Fri standup", "REM Mon Tue Wed Thu Fri MSG x"},
        {"EVERY Fri-Mon long weekend", "REM Fri Sat Sun Mon MSG x"},
        {"EVERY Tue,Thu 3/* March", "REM Tue Thu Mar MSG x"},
        {"Mon,Wed once", "REM 6 Jan 2027 MSG x"},
        {"2w 1/12/27 bins", "REM 12 Jan 2027 *14 MSG x"},
        {"EVERY 2w Tue bins", "REM 5 Jan 2027 *14 MSG x"},
        {"3w 12/1/26 started before", "REM 1 Dec 2026 *21 MSG x"},
        {"10d 1/5/27 x", "REM 5 Jan 2027 *10 MSG x"},
        {"1d TOMORROW x", "REM 6 Jan 2027 *1 MSG x"},
        {"3m 1/15/27 x", "", "MONTHLY, interval=3, bymonthday=15"},
        {"1m 1/31/27 x", "", "MONTHLY, bymonthday=(28, 29, 30, 31), bysetpos=-1"},
        {"1m 1/30/27 x", "", "MONTHLY, bymonthday=(28, 29, 30), bysetpos=-1"},
        {"2m 1/31/27 x", "", "MONTHLY, interval=2, bymonthday=(28, 29, 30, 31), bysetpos=-1"},
        {"1y 1/31/27 x", "", "YEARLY, bymonth=1, bymonthday=31"},
    };
    TempDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.commandLine) + " against " + row.remindLine + row.rule);
        const std::set<uint32_t> judged = *row.remindLine ? remindDays(row.remindLine, entered, folder.path())
                                                          : rruleDays(row.rule, entered);
        EXPECT_FALSE(judged.empty());
        EXPECT_EQ(listed(kivoDays(row.commandLine, entered)), listed(judged));
    }
    // A yearly interval from 29 February, over eight years: the 28th in a
    // common year, the 29th again in a leap year.
    const CalDate leapDay = dateOf(2, 29, 2028);
    EXPECT_EQ(listed(kivoDays("1y 2/29/28 x", leapDay, 8 * 366)),
              listed(rruleDays("YEARLY, bymonth=2, bymonthday=(28, 29), bysetpos=-1", leapDay, 8 * 366)));
    EXPECT_EQ(listed(kivoDays("2y 2/29/28 x", leapDay, 8 * 366)),
              listed(rruleDays("YEARLY, interval=2, bymonth=2, bymonthday=(28, 29), bysetpos=-1", leapDay, 8 * 366)));
}

}  // namespace
}  // namespace kivo::test
