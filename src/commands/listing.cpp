#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"
#include "occurrence/occurrence.h"

namespace kivo {
namespace {

constexpr size_t OutputBlock = size_t{1} << 16;

// A row with the key that places it: its day number, then with TIMES its
// rank within the day (0 untimed, else 1 + the start in minutes, below 2048).
struct PlacedRow {
    uint64_t key = 0;
    ListingRow row;
};

unsigned timeRank(const Reminder& reminder) {
    const std::optional<TimeOfDay> time = timeOfDay(reminder.text);
    return time ? time->start + 1u : 0u;
}

// What every row of one walk shares.
struct Walk {
    const ListingSettings& settings;
    std::vector<PlacedRow>& rows;
    const ReadOnlyCalendar* from;
};

void place(Walk& walk, const Reminder& reminder, const CalDate& day) {
    PlacedRow placed;
    const unsigned rank = walk.settings.times ? timeRank(reminder) : 0u;
    placed.key = uint64_t{day.dayNumber} << 11 | rank;
    placed.row.day = day;
    placed.row.reminder = &reminder;
    placed.row.from = walk.from;
    // Listed days never lie before today, so the difference is not negative.
    placed.row.soon = day.dayNumber - walk.settings.window.today <= 1;
    walk.rows.push_back(placed);
}

// Every occurrence within the reminder's window from its next one on, those
// through a forgotten-through date left out.
void placeOccurrences(Walk& walk, const Reminder& reminder) {
    const Window& window = walk.settings.window;
    if (reminder.next.dayNumber < window.today) return;  // expired or deleted
    const uint32_t last = window.today + lookaheadOf(reminder, window);
    uint32_t first = reminder.next.dayNumber;
    if (reminder.until.dayNumber >= window.today) first = std::max(first, reminder.until.dayNumber + 1);
    if (first > last) return;
    for (const CalDate& day : occurrencesWithin(reminder.spec, reminder.recurrence, reminder.end.dayNumber, first, last))
        place(walk, reminder, day);
}

void placeReminder(Walk& walk, const Reminder& reminder) {
    if (walk.settings.agenda)
        placeOccurrences(walk, reminder);
    else if (classify(reminder, walk.settings.window) & StatusDue)
        place(walk, reminder, reminder.next);
}

// The name a read-only calendar's rows carry: its file's name without a
// leading "." and then without its last extension, if a name is left.
std::string_view markOf(std::string_view path) {
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 1 && name.front() == '.') name.remove_prefix(1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

// " (day 2 of 3)": which day of a span of several days the listed one is.
void appendSpanDay(std::string& line, const Reminder& span, uint32_t day) {
    const uint32_t first = spanStart(span);
    // A span's listed day lies within it, so neither difference is negative.
    const uint32_t days = span.end.dayNumber - first + 1;
    if (days < 2) return;
    line += " (day ";
    appendNumber(line, day - first + 1, 1, '0');
    line += " of ";
    appendNumber(line, days, 1, '0');
    line += ')';
}

constexpr std::string_view PausePrompt = "\nStrike any key to continue...";

void pause() {
    writeOut(PausePrompt);
    readFreshKey();  // at the end of input the run simply goes on
    writeOut("\n");
}

}  // namespace

std::vector<ListingRow> listingRows(ReminderList& reminders, const std::deque<ReadOnlyCalendar>& readOnly,
                                    const ListingSettings& settings, bool& update) {
    const uint32_t today = settings.window.today;
    std::vector<PlacedRow> placed;
    Walk own{settings, placed, nullptr};
    for (Reminder* reminder = reminders.head.link; reminder != &reminders.tail; reminder = reminder->link) {
        if (droppedByRewrite(*reminder, today, settings.noUpdate)) update = true;
        placeReminder(own, *reminder);
        if (reminder->until.dayNumber != 0 && reminder->until.dayNumber < today) {
            reminder->until.dayNumber = 0;  // month, day and year stay
            update = true;
        }
    }
    for (const ReadOnlyCalendar& calendar : readOnly) {
        Walk walk{settings, placed, &calendar};
        const ReminderList& list = calendar.reminders;
        for (const Reminder* reminder = list.head.link; reminder != &list.tail; reminder = reminder->link)
            placeReminder(walk, *reminder);
    }
    // Stable: equal keys keep the order of the walks.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const PlacedRow& a, const PlacedRow& b) { return a.key < b.key; });
    std::vector<ListingRow> rows;
    rows.reserve(placed.size());
    for (const PlacedRow& p : placed) rows.push_back(p.row);
    return rows;
}

void appendListingLine(std::string& line, const ListingRow& row) {
    const Reminder& reminder = *row.reminder;
    const CalDate& day = row.day;
    uint8_t weekday = day.weekday;
    if (reminder.displayYear) weekday = weekdayOf(dayNumberOf(day.month, day.day, reminder.displayYear));
    line += weekdayNames[weekday < weekdayNames.size() ? weekday : 0];
    line += ' ';
    appendNumber(line, day.month, 2, ' ');
    line += '/';
    appendNumber(line, day.day, 2, '0');
    line += '/';
    if (reminder.displayYear) {
        appendNumber(line, reminder.displayYear, 4, '0');
    } else {
        // A year of the valid window is never negative as written.
        appendNumber(line, static_cast<unsigned>(shortYear(static_cast<int16_t>(day.year))), 2, '0');
    }
    line += ' ';
    line += reminder.text;
    if (isSpan(reminder)) appendSpanDay(line, reminder, day.dayNumber);
    if (row.from) {
        line += " [";
        line += markOf(row.from->path);
        line += ']';
    }
}

void printListing(const std::vector<ListingRow>& rows, const ListingSettings& settings) {
    const Look& look = settings.look;
    std::string out;
    for (const ListingRow& row : rows) {
        const bool highlighted = row.soon && look.attributes;
        if (highlighted) out += look.highlight;
        appendListingLine(out, row);
        if (highlighted) out += look.normal;
        out += '\n';
        if (out.size() >= OutputBlock) {
            writeOut(out);
            out.clear();
        }
    }
    writeOut(out);
    if (settings.pauseAfter && !rows.empty()) pause();
}

size_t screenRowsOf(const std::vector<ListingRow>& rows, const ListingSettings& settings) {
    const int columns = settings.look.screen.columns;
    size_t count = 0;
    std::string line;
    for (const ListingRow& row : rows) {
        line.clear();
        appendListingLine(line, row);
        count += displayRows(line, columns);
    }
    if (settings.pauseAfter && !rows.empty()) count += displayRows(PausePrompt, columns);
    return count;
}

bool listDue(ReminderList& reminders, const ListingSettings& settings,
             const std::deque<ReadOnlyCalendar>& readOnly) {
    bool update = false;
    printListing(listingRows(reminders, readOnly, settings, update), settings);
    return update;
}

}  // namespace kivo
