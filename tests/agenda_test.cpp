// The listing of every occurrence (AGENDA) judged by remind: the same
// reminders written in both languages give the same days over a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace kivo::test {
namespace {

constexpr const char* Remind = "/usr/bin/remind";

// A day and a text, the day as remind's simple calendar writes it: YYYY/MM/DD.
using Listed = std::pair<std::string, std::string>;

// "Fri  8/13/27 beware" as ("2027/08/13", "beware").
Listed fromListing(const std::string& line) {
    const size_t slash = line.find('/');
    const std::string month = line.substr(4, slash - 4);
    const std::string day = line.substr(slash + 1, 2);
    const std::string year = line.substr(slash + 4, 2);
    const std::string monthDigits = month[0] == ' ' ? "0" + month.substr(1) : month;
    return {"20" + year + "/" + monthDigits + "/" + day, line.substr(slash + 7)};
}

// "2027/08/13 * * * * beware" as ("2027/08/13", "beware").
Listed fromSimpleCalendar(const std::string& line) { return {line.substr(0, 10), line.substr(19)}; }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(Agenda, ListsTheDaysRemindGivesForTheSameReminders) {
    if (access(Remind, X_OK) != 0) KIVO_SKIP_WITHOUT_CHECKER("remind is not installed");
    // Tuesday 20 July 2027, and a window of 45 days: through 3 September.
    const std::string today = "2027-07-20";
    const std::string lastDay = "2027/09/03";
    struct Pair {
        std::string kivo;  // a data-file line as a user writes it
        const char* remind;
    };
    const Pair pairs[] = {
        {"EVERY Wed yoga", "REM Wed MSG yoga"},
        {"EVERY Fri 13 beware", "REM 13 SATISFY [wkdaynum($T) == 5] MSG beware"},
        {"8/2027 august", "REM Aug 2027 MSG august"},
        {"EVERY Sun 8/* Sundays of August", "REM Sun Aug MSG Sundays of August"},
        {"EVERY */15 rent", "REM 15 MSG rent"},
        {"EVERY 8/1 lammas", "REM Aug 1 MSG lammas"},
        {"7/30 once", "REM 30 Jul 2027 MSG once"},
        {"Tue 7/27 confirmed", "REM 27 Jul 2027 MSG confirmed"},
        {"TODAY today", "REM 20 Jul 2027 MSG today"},
        {"EVERY Mon 9:00 standup", "REM Mon MSG 9:00 standup"},
        {"7/1/27 passed", "REM 1 Jul 2027 MSG passed"},
        {"7/25/27 /E7/27/27 trip", "REM 25 Jul 2027 *1 UNTIL 27 Jul 2027 MSG trip (day [$T - date(2027,7,25) + 1] of 3)"},
        {"7/18/27 /E7/22/27 fair", "REM 18 Jul 2027 *1 UNTIL 22 Jul 2027 MSG fair (day [$T - date(2027,7,18) + 1] of 5)"},
        {"EVERY Thu /E8/26/27 course", "REM Thu UNTIL 26 Aug 2027 MSG course"},
        {"EVERY last Fri drinks", "REM Fri 1 --7 MSG drinks"},
        {"EVERY 2nd Tue book club", "REM Tue 8 MSG book club"},
        {"EVERY last Mon 8/* holiday", "REM Mon Aug 25 MSG holiday"},
        {"EVERY Mon,Wed,Fri gym", "REM Mon Wed Fri MSG gym"},
        {"EVERY Mon-Fri standup", "REM Mon Tue Wed Thu Fri MSG standup"},
        {"1st Mon first", "REM Mon 1 UNTIL 2 Aug 2027 MSG first"},
        {"2w 7/13/27 bins", "REM 13 Jul 2027 *14 MSG bins"},
        {"10d 7/1/27 tens", "REM 1 Jul 2027 *10 MSG tens"},
        // EVERY 2w Tue as the file keeps it: written so by hand, it is settled
        // to this line by the first run, which rewrites the file.
        {"2w 7/20/27 fortnightly", "REM 20 Jul 2027 *14 MSG fortnightly"},
        {"1w 7/6/27 /E8/10/27 class", "REM 6 Jul 2027 *7 UNTIL 10 Aug 2027 MSG class"},
        // Forgotten through its next occurrence, as /F leaves it: that one is left out.
        {"(07/21/27) /~07/21/27         Wed */*/*     swim", "REM Wed FROM 22 Jul 2027 MSG swim"},
    };
    TempDir dir;
    std::string data, reminders;
    for (const Pair& pair : pairs) {
        data += pair.kivo + "\n";
        reminders += std::string(pair.remind) + "\n";
    }
    writeFile(dir.file("kivo.dat"), data);
    writeFile(dir.file("reminders.rem"), reminders);

    Command command;
    command.dir = dir.path();
    command.date = today;
    command.env = {{"KIVO", "AGENDA LOOK:45 NOUPDATE"}};
    const RunResult listing = runKivoBinary(command);
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.err, "");
    std::vector<Listed> listed;
    for (const std::string& line : linesOf(listing.out)) listed.push_back(fromListing(line));
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](const Listed& a, const Listed& b) { return a.first < b.first; }))
        << listing.out;

    RunSetup judge;
    judge.program = Remind;
    judge.args = {"-s3", dir.file("reminders.rem"), today};
    judge.env = {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}, {"LANG", "C"}};
    Running running = startRun(judge);
    const Outcome judged = finish(running);
    ASSERT_EQ(judged.status, 0) << describe(judged);
    std::vector<Listed> expected;
    const std::string firstDay = "2027/07/20";
    for (const std::string& line : linesOf(judged.out)) {
        const Listed day = fromSimpleCalendar(line);
        if (day.first >= firstDay && day.first <= lastDay) expected.push_back(day);
    }
    ASSERT_GT(expected.size(), 40u);
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    // The file is read, not changed.
    EXPECT_EQ(readFile(dir.file("kivo.dat")), data);
}

}  // namespace
}  // namespace kivo::test
