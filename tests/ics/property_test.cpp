// The property of the export, judged by two iCalendar implementations that
// share no code with kivo-ics: for every day t of a range, the first
// occurrence on or after t of a reminder's event is the date kivo gives that
// reminder as its next one on day t, and an event has none once kivo drops
// its reminder. A forgotten-through date keeps the series' past: only the
// occurrence it silences is taken out. With TIMES every occurrence of a timed
// reminder's event is at its time of day, in the user's zone, and lasts as
// long as the text (or the default) says.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ics/ics.h"
#include "ics/mapping.h"
#include "ics/source.h"
#include "ics/writer.h"
#include "language/language.h"
#include "occurrence/occurrence.h"
#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

constexpr const char* SystemPython = "/usr/bin/python3";
constexpr int RangeDays = 3 * 366;

// An outside expander: what runs it, and why it cannot run here (empty when
// it can).
struct Checker {
    std::string name;
    std::vector<std::string> command;  // the file and the range are added
    std::string missing;
    bool yearsBelow100As1900s = false;  // see icalJsKeepsSilenced
};

std::string checkerPath(const std::string& file) { return std::string(KIVO_ICS_CHECKERS) + "/" + file; }

Checker pythonChecker() {
    Checker checker{"python3-icalendar with recurring_ical_events", {SystemPython, checkerPath("expand.py")}, ""};
    if (access(SystemPython, X_OK) != 0) {
        checker.missing = "no /usr/bin/python3";
        return checker;
    }
    RunResult probe = runProgram({SystemPython, "-c", "import icalendar, recurring_ical_events"}, {}, "");
    if (probe.status != 0)
        checker.missing = "the Debian packages python3-icalendar and python3-recurring-ical-events are not installed";
    return checker;
}

Checker nodeChecker() {
    Checker checker{"ical.js", {}, "", true};
    for (const char* node : {"/usr/bin/node", "/usr/local/bin/node"})
        if (access(node, X_OK) == 0) checker.command = {node, checkerPath("expand.mjs")};
    if (checker.command.empty())
        checker.missing = "Node.js is not installed";
    else if (access(checkerPath("node_modules/ical.js/package.json").c_str(), R_OK) != 0)
        checker.missing = "ical.js is not installed (npm ci --prefix tests/ics)";
    return checker;
}

// The occurrences a checker found, by UID, in ascending order.
using Occurrences = std::map<std::string, std::vector<uint32_t>>;
// The days and times of day ("HHMM+MINUTES", "" for a day) of the
// occurrences of each UID.
using Clocks = std::map<std::string, std::set<std::pair<uint32_t, std::string>>>;

Occurrences expand(const Checker& checker, const std::string& file, uint32_t from, uint32_t to, Clocks& clocks) {
    std::vector<std::string> args = checker.command;
    args.insert(args.end(), {file, dateText(dateOfNumber(from)), dateText(dateOfNumber(to))});
    RunResult run = runProgram(args, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, "");
    if (run.status != 0) throw std::runtime_error(checker.name + " failed: " + run.err.substr(0, 2000));
    Occurrences found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string uid, date, clock;
        if (!(words >> uid >> date)) continue;
        words >> clock;
        found[uid].push_back(numberOfText(date));
        clocks[uid].insert({numberOfText(date), clock});
    }
    for (auto& [id, days] : found) std::sort(days.begin(), days.end());
    return found;
}

// Reminders of every kind, floating or not, as a user or an editor writes
// them into the data file; some of them kivo refuses, and those are left out.
class ReminderWriter {
public:
    ReminderWriter(unsigned seed, const CalDate& start, bool timed) : random_(seed), start_(start), timed_(timed) {}

    std::string line(int index) {
        std::string line;
        const bool span = chance(8);
        if (chance(25)) line += untilSwitch() + " ";
        if (chance(30)) line += "/" + std::to_string(pick(0, 30)) + " ";
        if (chance(20)) line += "/Y" + std::to_string(displayYear()) + " ";
        if (span) {
            line += spanPart();
        } else if (chance(30)) {
            if (chance(35)) line += "/E" + dateNear(-20, 500) + " ";
            line += laterDatePart();
        } else {
            line += datePart();
        }
        line += " " + time() + "r" + std::to_string(index) + " " + text();
        return line;
    }

private:
    std::mt19937 random_;
    CalDate start_;
    bool timed_;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // Days near a month's end are where dates are pulled back.
    int dayOfMonth() { return chance(45) ? pick(28, 31) : pick(1, 28); }
    int year() {
        switch (pick(0, 5)) {
            case 0: return start_.year - 1;
            case 1: return start_.year;
            case 2: return start_.year + 1;
            case 3: return std::min<int>(start_.year + 2, LastValidYear);
            case 4: return LastValidYear;
            default: return pick(FirstValidYear, LastValidYear);
        }
    }
    int displayYear() {
        constexpr int years[] = {1, 800, 1900, 1950, 1981, 2000, 2080, 2300};
        return chance(70) ? years[pick(0, 7)] : pick(start_.year - 60, start_.year + 3);
    }
    // A whole date (m/d/yyyy) some days from the start day; "" outside the
    // valid years.
    std::string dateNear(int fromDays, int toDays) {
        const CalDate date =
            dateOfNumber(static_cast<uint32_t>(static_cast<int64_t>(start_.dayNumber) + pick(fromDays, toDays)));
        if (date.year < FirstValidYear || date.year > LastValidYear) return "";
        return std::to_string(date.month) + "/" + std::to_string(date.day) + "/" + std::to_string(date.year);
    }
    std::string untilSwitch() {
        const CalDate until = dateOfNumber(static_cast<uint32_t>(static_cast<int64_t>(start_.dayNumber) + pick(-40, 400)));
        if (until.year < FirstValidYear || until.year > LastValidYear) return "";
        return "/~" + std::to_string(until.month) + "/" + std::to_string(until.day) + "/" +
               std::to_string(until.year);
    }
    std::string text() {
        constexpr const char* texts[] = {"staff meeting", "Müller, Öl; Überprüfung", "a\\b", "rent",
                                         "birthday of someone with a rather long name that needs folding"};
        return texts[pick(0, 4)];
    }
    // Most texts of a timed set open with a time, some with an end, some late
    // in the day. The hours that daylight saving time skips or doubles (1 to
    // 3) are left out: calendars place a skipped time as each sees fit.
    std::string time() {
        if (!timed_ || chance(25)) return "";
        const int hour = chance(15) ? 23 : pick(4, 23);
        const int start = (chance(10) ? 0 : hour) * 60 + pick(0, 59);
        const auto clock = [](int minutes) {
            const std::string m = std::to_string(minutes % 60);
            return std::to_string(minutes / 60) + ":" + (m.size() < 2 ? "0" + m : m);
        };
        if (start >= 1439 || chance(50)) return clock(start) + " ";
        return clock(start) + "-" + clock(pick(start + 1, 1439)) + " ";
    }

    // A span: a whole date near the start day and its /E date up to a week on.
    std::string spanPart() {
        const int first = pick(-10, 400);
        return "/E" + dateNear(first, first + pick(0, 6)) + " " + dateNear(first, first);
    }

    // A weekday, or a list of two or three or a range in its place.
    std::string weekdayWord(bool list) {
        if (!list) return weekdayNames[pick(1, 7)];
        if (chance(40)) return std::string(weekdayNames[pick(1, 7)]) + "-" + weekdayNames[pick(1, 7)];
        std::string word = weekdayNames[pick(1, 7)];
        for (int more = pick(1, 2); more > 0; --more) word += std::string(",") + weekdayNames[pick(1, 7)];
        return word;
    }

    // An interval from a whole date or the coming weekday, an nth or last
    // weekday (of every month, of a month every year, of a year's months, of
    // one month), or a weekday list where any weekday may stand.
    std::string laterDatePart() {
        switch (pick(0, 2)) {
            case 0: {
                const std::string word =
                    std::to_string(chance(70) ? pick(1, 4) : pick(5, 40)) + "dwmy"[pick(0, 3)] + " ";
                if (chance(25)) return (chance(50) ? "EVERY " : "") + word + weekdayNames[pick(1, 7)];
                const std::string m = std::to_string(pick(1, 12)), d = std::to_string(dayOfMonth());
                return word + m + "/" + d + "/" + std::to_string(std::clamp<int>(start_.year + pick(-2, 1), FirstValidYear, LastValidYear));
            }
            case 1: {
                constexpr const char* ordinals[] = {"1st", "2nd", "3rd", "4th", "5th", "last", "LAST"};
                std::string part = std::string(ordinals[pick(0, 6)]) + " " + weekdayNames[pick(1, 7)];
                const std::string m = std::to_string(pick(1, 12)), y = std::to_string(year());
                switch (pick(0, 3)) {
                    case 0: return "EVERY " + part;
                    case 1: return (chance(50) ? "EVERY " : "") + part + " " + m + "/*";
                    case 2: return (chance(50) ? "EVERY " : "") + part + " */*/" + y;
                    default: return "EVERY " + part + " " + m + "/*/" + y;
                }
            }
            default: return datePart(true);
        }
    }

    // One of the sixteen kinds, written with asterisks where a part is not
    // given; EVERY or an asterisk makes it float. A weekday may be a list.
    std::string datePart(bool list = false) {
        const int kind = pick(0, 15) | (list ? 8 : 0);
        const bool month = kind & 1, dayGiven = kind & 2, yearGiven = kind & 4, weekday = kind & 8;
        const bool every = chance(50);
        std::string part;
        if (weekday) part += weekdayWord(list) + " ";
        const std::string m = std::to_string(pick(1, 12)), d = std::to_string(dayOfMonth()),
                          y = std::to_string(year());
        if (month && dayGiven && yearGiven)
            part += m + "/" + d + "/" + y;
        else if (month && dayGiven)
            part += every ? m + "/" + d : m + "/" + d + "/*";
        else if (month && yearGiven)
            part += m + "/*/" + y;
        else if (dayGiven && yearGiven)
            part += "*/" + d + "/" + y;
        else if (month)
            part += m + "/*";
        else if (dayGiven)
            part += every ? d : "*/" + d;
        else if (yearGiven)
            part += "*/*/" + y;
        else if (!weekday)
            part += every ? "*" : "*/*/*";
        // A weekday alone floats with EVERY only; the others float by their
        // asterisks, or by EVERY where they have none.
        const bool writtenWithoutAsterisk = part.find('*') == std::string::npos;
        if (writtenWithoutAsterisk && chance(50)) part = "EVERY " + part;
        if (!part.empty() && part.back() == ' ') part.pop_back();
        return part;
    }
};

// What kivo does with one reminder, day by day.
struct Reminded {
    Reminder reminder;
    std::string line;  // as kivo writes it on the first day, without its forgotten-through date
    std::string uid;
    uint32_t silenced = 0;     // the occurrence its forgotten-through date takes out; 0 for none
    bool goneForGood = false;  // forgotten through its last occurrence: no event
};

uint32_t firstDay(uint16_t year) { return dayNumberOf(1, 1, year); }

// The first occurrence kivo gives the reminder, forgetting aside, on day t:
// its next date; 0 when kivo gives none (it has dropped the reminder, or it
// can resolve no date any more). Two documented departures: a year given
// alone is exported as its 1 January, the one day kivo lists it; a yearly
// date with a display year starts in that year.
uint32_t firstRemembered(const Reminded& reminded, uint32_t t) {
    const Reminder& r = reminded.reminder;
    const CalDate& spec = r.spec;
    uint32_t from = t;
    if (spec.year && !spec.month && !spec.day && !spec.weekday) {
        const uint32_t newYear = firstDay(spec.year);
        return newYear >= from ? newYear : 0;
    }
    const bool yearly = spec.month && spec.day && !spec.year && !spec.weekday;
    if (yearly && r.displayYear && r.displayYear <= LastValidYear) from = std::max(from, firstDay(r.displayYear));
    std::string error;
    const std::optional<Reminder> again = parseDataLine(reminded.line, dateOfNumber(from), error);
    if (!again || again->next.dayNumber < from) return 0;
    // A series past its /E date has the next date that stands for none, 1
    // January 1981: on that day it is due only where it falls then.
    const uint32_t next = again->next.dayNumber;
    if (next == EndOfOccurrences && again->end.dayNumber &&
        occurrencesWithin(again->spec, again->recurrence, again->end.dayNumber, next, next).empty())
        return 0;
    return next;
}

// A forgotten-through date keeps the series' past and takes out the one
// occurrence it silences, its last on or before that date; those after it
// are kivo's own. The silenced one is looked for from the range's first day.
void findSilenced(Reminded& reminded, uint32_t rangeFirst) {
    const uint32_t until = reminded.reminder.until.dayNumber;
    if (until == 0) return;
    reminded.goneForGood = firstRemembered(reminded, until + 1) == 0;
    for (uint32_t day = until; day >= rangeFirst && reminded.silenced == 0; --day)
        if (firstRemembered(reminded, day) == day) reminded.silenced = day;
}

// The first occurrence on or after day t that the event must have. A span
// forgotten through a day of it goes on from the day after.
uint32_t expectedFirst(const Reminded& reminded, uint32_t t) {
    if (reminded.goneForGood) return 0;
    if (isSpan(reminded.reminder)) return firstRemembered(reminded, std::max(t, reminded.reminder.until.dayNumber + 1));
    const uint32_t first = firstRemembered(reminded, t);
    return first != 0 && first == reminded.silenced ? firstRemembered(reminded, first + 1) : first;
}

uint32_t foundFirst(const Occurrences& found, const std::string& uid, uint32_t t) {
    const auto days = found.find(uid);
    if (days == found.end()) return 0;
    const auto first = std::lower_bound(days->second.begin(), days->second.end(), t);
    return first == days->second.end() ? 0 : *first;
}

// KIVO_ICS_SEED (a number) moves every start day's random set to another
// one, for runs beyond the fixed sets of the suite.
unsigned seedOffset() {
    const char* value = std::getenv("KIVO_ICS_SEED");
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 0u;
}

// What a set of reminders lacks of the cases the test is meant to hold: each
// floating kind and a fixed date, a day beyond the 28th, a forgotten one, a
// display year and a lookahead. Empty when none is missing.
std::string missingCases(const std::vector<Reminder>& reminders) {
    std::set<std::string> seen;
    for (const Reminder& r : reminders) {
        const CalDate& spec = r.spec;
        const unsigned kind = (spec.month ? 1 : 0) | (spec.day ? 2 : 0) | (spec.year ? 4 : 0) | (spec.weekday ? 8 : 0);
        seen.insert(kind == 7 ? "a fixed date" : "floating kind " + std::to_string(kind));
        if (kind != 7 && spec.day > 28) seen.insert("a floating day beyond the 28th");
        if (r.until.dayNumber) seen.insert("a forgotten reminder");
        if (r.displayYear) seen.insert("a display year");
        if (r.lookahead != NoLookahead) seen.insert("a lookahead");
        if (r.recurrence.unit) seen.insert("an interval");
        if (r.recurrence.ordinal) seen.insert("an nth weekday");
        if (r.recurrence.weekdays) seen.insert("a weekday list");
        if (r.end.dayNumber) seen.insert(isSpan(r) ? "a span" : "a series that ends");
    }
    std::string missing;
    for (const unsigned kind : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u})
        if (!seen.count("floating kind " + std::to_string(kind))) missing += "floating kind " + std::to_string(kind) + "; ";
    for (const char* other : {"a fixed date", "a floating day beyond the 28th", "a forgotten reminder", "a display year",
                              "a lookahead", "an interval", "an nth weekday", "a weekday list", "a span",
                              "a series that ends"})
        if (!seen.count(other)) missing += std::string(other) + "; ";
    return missing;
}

// The time of day a reminder's occurrences have with TIMES, as the checkers
// print it; "" for an all-day one.
std::string clockOf(const Reminder& reminder, bool times) {
    const std::optional<TimeOfDay> time = timeOfDay(reminder.text);
    if (!times || !time || time->length >= reminder.text.size()) return "";
    const int end = time->end ? *time->end : std::min(time->start + 60, 1440);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d+%d", time->start / 60, time->start % 60, end - time->start);
    return text;
}

// Whether the zone's clock is put forward or back on the day: its offset
// at midnight differs from the next midnight's.
bool changesOn(const char* zone, uint32_t number) {
    icaltimezone* known = zone ? icaltimezone_get_builtin_timezone(zone) : nullptr;
    if (!known) return false;
    const auto offsetAt = [&](const CalDate& date) {
        icaltimetype midnight = icaltime_null_time();
        midnight.year = date.year;
        midnight.month = date.month;
        midnight.day = date.day;
        int daylight = 0;
        return icaltimezone_get_utc_offset(known, &midnight, &daylight);
    };
    return offsetAt(dateOfNumber(number)) != offsetAt(dateOfNumber(number + 1));
}

// The times a checker showed are the reminder's. On the day the zone's clock
// changes, an occurrence that spans the change (from 2:00 or 3:00) may end an
// hour off by the wall clock: a series lasts as long in real time on every
// day, and both checkers find any occurrence's end by adding its length in
// real time to its start on the wall clock, which on that day puts even a
// single event's end, written as its wall-clock time, an hour off.
bool clocksAgree(const std::set<std::pair<uint32_t, std::string>>& seen, const Reminder& reminder, bool times,
                 const char* zone) {
    const std::string want = clockOf(reminder, times);
    const std::optional<TimeOfDay> time = timeOfDay(reminder.text);
    for (const auto& [number, clock] : seen) {
        if (clock == want) continue;
        const size_t plus = clock.find('+'), wantPlus = want.find('+');
        if (!time || plus == std::string::npos || clock.substr(0, plus) != want.substr(0, wantPlus)) return false;
        const int off = std::stoi(clock.substr(plus + 1)) - std::stoi(want.substr(wantPlus + 1));
        const int end = time->start + std::stoi(want.substr(wantPlus + 1));
        if ((off != 60 && off != -60) || time->start >= 3 * 60 || end <= 2 * 60 || !changesOn(zone, number))
            return false;
    }
    return true;
}

// Whether ical.js shows the occurrence a forgotten-through date silences.
// ical.js compares its times through JavaScript's Date.UTC, which reads a
// year from 0 through 99 as 1900 more: the EXDATE of a series that began
// before the year 100 (a display year carries a yearly date back) falls on
// that series' occurrence 1900 years earlier when the EXDATE lies from 1900
// through 1999, and is spent there.
bool icalJsKeepsSilenced(const Reminded& reminded, const EventPlan& plan) {
    if (!reminded.silenced) return false;
    const CalDate silenced = dateOfNumber(reminded.silenced);
    if (silenced.year < 1900 || silenced.year > 1999) return false;
    const auto earlier = std::make_tuple(silenced.year - 1900, silenced.month, silenced.day);
    return plan.start.year < 100 && std::make_tuple(plan.start.year, plan.start.month, plan.start.day) <= earlier;
}

std::string shown(uint32_t number) { return number ? dateText(dateOfNumber(number)) : "none"; }

struct StartDay {
    const char* why;
    CalDate day;
    unsigned seed;
    const char* zone;  // with TIMES, the user's zone; nullptr without TIMES
};

void PrintTo(const StartDay& start, std::ostream* out) { *out << start.why; }

class ExportProperty : public ::testing::TestWithParam<StartDay> {};

TEST_P(ExportProperty, CheckersExpandToKivosNextDates) {
    std::vector<Checker> checkers;
    std::string skipped;
    for (Checker checker : {pythonChecker(), nodeChecker()}) {
        if (checker.missing.empty())
            checkers.push_back(checker);
        else
            skipped += checker.name + ": " + checker.missing + ". ";
    }
    if (!skipped.empty() && checkersRequired()) FAIL() << "checker not installed: " << skipped;
    if (checkers.empty()) GTEST_SKIP() << "no iCalendar checker installed: " << skipped;
    if (!skipped.empty()) std::fprintf(stderr, "checker skipped: %s\n", skipped.c_str());

    const StartDay& start = GetParam();
    const int count = kivo::test::longTests() ? 3000 : 300;
    const bool times = start.zone != nullptr;
    ReminderWriter writer(start.seed + seedOffset(), start.day, times);
    std::string data;
    for (int i = 0, accepted = 0; accepted < count && i < 20 * count; ++i) {
        const std::string line = writer.line(i);
        std::string error;
        if (!parseDataLine(line, start.day, error)) continue;  // kivo refuses it
        data += line + "\n";
        ++accepted;
    }
    TempDir dir;
    writeFile(dir.file("kivo.dat"), data);
    Invocation invocation{{"export", "-o", dir.file("export.ics")},
                          times ? std::optional<std::string>("TIMES") : std::nullopt,
                          dir.path(),
                          start.day,
                          {},
                          times ? start.zone : ""};
    const Outcome exported = runIcs(invocation);
    ASSERT_EQ(exported.status, 0) << exported.err;

    const DataFileContent content = readReminders(locateDataFile(dir.path(), invocation.kivo), start.day);
    ASSERT_EQ(content.error, "");
    const std::vector<std::string> uids = uniqueUids(content.reminders);
    std::vector<Reminded> reminders;
    const uint32_t from = start.day.dayNumber, to = from + RangeDays;
    for (size_t i = 0; i < content.reminders.size(); ++i) {
        Reminder remembered = content.reminders[i];
        remembered.until = CalDate{};
        reminders.push_back({content.reminders[i], dataFileLine(remembered, start.day), uids[i]});
        findSilenced(reminders.back(), from);
    }

    EXPECT_EQ(missingCases(content.reminders), "");

    std::vector<std::vector<uint32_t>> expected(reminders.size());
    for (size_t i = 0; i < reminders.size(); ++i)
        for (uint32_t t = from; t <= to; ++t) expected[i].push_back(expectedFirst(reminders[i], t));

    // As export -o writes them (the rules from 1 January of the year), and
    // as a vdir's files of that very day start them, for each checker.
    const AlarmSetting setting{false, content.lookaheadDays, content.lookaheadForced, times,
                               times ? knownZone(start.zone) : std::string()};
    EventStream fromTheDay(content.reminders, setting, start.day.dayNumber);
    writeFile(dir.file("from-the-day.ics"), calendarText(fromTheDay));
    for (const char* file : {"export.ics", "from-the-day.ics"})
    for (const Checker& checker : checkers) {
        const uint32_t rulesFrom = file == std::string("export.ics") ? firstDay(start.day.year) : start.day.dayNumber;
        SCOPED_TRACE(checker.name + " " + file);
        Clocks clocks;
        const Occurrences found = expand(checker, dir.file(file), from, to, clocks);
        int mismatches = 0;
        for (size_t i = 0; i < reminders.size() && mismatches < 5; ++i) {
            const auto seen = clocks.find(reminders[i].uid);
            if (seen != clocks.end() && !clocksAgree(seen->second, reminders[i].reminder, times, start.zone)) {
                ADD_FAILURE() << kivoDateOf(reminders[i].reminder) << " " << reminders[i].reminder.text << ": " << checker.name << " shows it at "
                              << ::testing::PrintToString(seen->second) << ", kivo at "
                              << clockOf(reminders[i].reminder, times);
                ++mismatches;
            }
            Reminded unsilenced = reminders[i];
            if (checker.yearsBelow100As1900s && reminders[i].silenced) {
                const std::optional<EventPlan> plan = planEvent(reminders[i].reminder, setting, rulesFrom);
                if (plan && icalJsKeepsSilenced(reminders[i], *plan)) unsilenced.silenced = 0;
            }
            for (uint32_t t = from; t <= to; ++t) {
                const uint32_t want = unsilenced.silenced == reminders[i].silenced ? expected[i][t - from]
                                                                                   : expectedFirst(unsilenced, t);
                const uint32_t got = foundFirst(found, reminders[i].uid, t);
                if (want == got) continue;
                ADD_FAILURE() << kivoDateOf(reminders[i].reminder) << " " << reminders[i].reminder.text << "\n  on " << shown(t) << ": kivo " << shown(want) << ", "
                              << checker.name << " " << shown(got);
                ++mismatches;
                break;
            }
        }
    }
}

// The other way: the export's rules alone, as a client that drops
// X-KIVO-DATE keeps them, read back by the import. Every event the import
// takes in is a line due on exactly the days of the reminder it came from;
// what it cannot say exactly it leaves out.
TEST(ExportImport, ARuleReadWithoutItsDateAsGivenIsDueOnTheSameDays) {
    const CalDate start = day(1, 31, 2025);
    ReminderWriter writer(9 + seedOffset(), start, false);
    std::string data;
    for (int i = 0, accepted = 0; accepted < 300 && i < 6000; ++i) {
        const std::string line = writer.line(i);
        std::string error;
        // A forgotten-through date comes back as the first date from today
        // on, and a display year starts the event in that year.
        if (line.find("/~") != std::string::npos || line.find("/Y") != std::string::npos ||
            !parseDataLine(line, start, error))
            continue;
        data += line + "\n";
        ++accepted;
    }
    TempDir dir;
    writeFile(dir.file("kivo.dat"), data);
    const Outcome exported = runIcs({{"export", "-o", dir.file("export.ics")}, std::nullopt, dir.path(), start, {}, ""});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::string calendar = readFile(dir.file("export.ics"));
    for (size_t at; (at = calendar.find("X-KIVO-DATE:")) != std::string::npos;)
        calendar.erase(at, calendar.find("\r\n", at) + 2 - at);
    writeFile(dir.file("rules.ics"), calendar);
    TempDir other;
    writeFile(other.file("kivo.dat"), "");
    const Outcome imported = runIcs({{"import", dir.file("rules.ics")}, std::nullopt, other.path(), start, {}, ""});
    ASSERT_NE(imported.status, 1) << imported.err;

    // The reminders by the number in their text ("r12"), each as kivo writes
    // it on the first day: a weekday that is resolved then stays that date.
    const auto numberIn = [](const std::string& text) {
        const size_t at = text.find(" r") == std::string::npos ? 0 : text.find(" r") + 1;
        return text.substr(at, text.find(' ', at) - at);
    };
    std::map<std::string, std::string> originals;
    std::istringstream lines(data);
    for (std::string line; std::getline(lines, line);) {
        std::string error;
        const std::optional<Reminder> reminder = parseDataLine(line, start, error);
        originals[numberIn(" " + reminder->text)] = dataFileLine(*reminder, start);
    }
    const auto dueOn = [](const std::string& line, uint32_t t) {
        std::string error;
        const std::optional<Reminder> reminder = parseDataLine(line, dateOfNumber(t), error);
        return reminder && reminder->next.dayNumber == t && reminder->until.dayNumber < t;
    };
    int taken = 0, takenOfTheWords = 0;
    std::istringstream back(readFile(other.file("kivo.dat")));
    for (std::string line; std::getline(back, line);) {
        std::string error;
        const std::optional<Reminder> reminder = parseDataLine(line, start, error);
        ASSERT_TRUE(reminder) << line;
        const std::string& original = originals[numberIn(" " + reminder->text)];
        ASSERT_NE(original, "") << line;
        ++taken;
        if (!reminder->recurrence.empty() || reminder->end.dayNumber) ++takenOfTheWords;
        for (uint32_t t = start.dayNumber; t <= start.dayNumber + RangeDays; ++t)
            if (dueOn(line, t) != dueOn(original, t)) {
                ADD_FAILURE() << original << "\n  came back as " << line << "\n  on " << shown(t) << ": due "
                              << dueOn(original, t) << ", came back due " << dueOn(line, t);
                break;
            }
    }
    // Most of them come back, of the recurrence words too.
    EXPECT_GT(taken, 150);
    EXPECT_GT(takenOfTheWords, 30);
}

INSTANTIATE_TEST_SUITE_P(
    StartDays, ExportProperty,
    ::testing::Values(StartDay{"LeapDay", day(2, 29, 2024), 1, nullptr},
                      StartDay{"MonthEnd", day(1, 31, 2025), 2, nullptr},
                      StartDay{"YearEnd", day(12, 31, 2026), 3, nullptr},
                      StartDay{"FirstValidDay", day(1, 1, 1981), 4, nullptr},
                      StartDay{"LastValidYears", day(4, 30, 2078), 5, nullptr},
                      // Timed, across the changes of daylight saving time.
                      StartDay{"TimedNewYork", day(3, 1, 2026), 6, "America/New_York"},
                      StartDay{"TimedBerlin", day(10, 20, 2026), 7, "Europe/Berlin"},
                      StartDay{"TimedFloating", day(12, 31, 2026), 8, "Nowhere/Unknown"}),
    [](const ::testing::TestParamInfo<StartDay>& info) { return std::string(info.param.why); });

}  // namespace
}  // namespace kivo::ics::test
