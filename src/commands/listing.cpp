#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"

namespace kivo {
namespace {

constexpr size_t OutputBlock = size_t{1} << 16;

// "Wed  3/15/88 text", or with a display year "Wed  3/15/1950 text" with the
// weekday that month and day have in that year.
void appendListingLine(std::string& line, const Reminder& reminder) {
    const CalDate& next = reminder.next;
    uint8_t weekday = next.weekday;
    if (reminder.displayYear) weekday = weekdayOf(dayNumberOf(next.month, next.day, reminder.displayYear));
    line += weekdayNames[weekday < weekdayNames.size() ? weekday : 0];
    line += ' ';
    appendNumber(line, next.month, 2, ' ');
    line += '/';
    appendNumber(line, next.day, 2, '0');
    line += '/';
    if (reminder.displayYear) {
        appendNumber(line, reminder.displayYear, 4, '0');
    } else {
        // A year of the valid window is never negative as written.
        appendNumber(line, static_cast<unsigned>(shortYear(static_cast<int16_t>(next.year))), 2, '0');
    }
    line += ' ';
    line += reminder.text;
}

// Lines go out in blocks; today's and tomorrow's are highlighted.
void appendListed(std::string& out, const Reminder& reminder, uint32_t today, const Look& look) {
    // Due reminders never lie before today, so the difference is not negative.
    const bool highlighted = look.attributes && reminder.next.dayNumber - today <= 1;
    if (highlighted) out += look.highlight;
    appendListingLine(out, reminder);
    if (highlighted) out += look.normal;
    out += '\n';
}

// The place of a reminder in its day's order with TIMES: 0 without a time of
// day, else one more than its start in minutes.
unsigned timeRank(const Reminder& reminder) {
    const std::optional<TimeOfDay> time = timeOfDay(reminder.text);
    return time ? time->start + 1u : 0u;
}

// Appends the due reminders of one day, given in list order, and empties day.
void appendDay(std::string& out, std::vector<const Reminder*>& day, const ListingSettings& settings) {
    if (settings.times)
        std::stable_sort(day.begin(), day.end(),
                         [](const Reminder* a, const Reminder* b) { return timeRank(*a) < timeRank(*b); });
    for (const Reminder* reminder : day) appendListed(out, *reminder, settings.window.today, settings.look);
    day.clear();
}

constexpr std::string_view PausePrompt = "\nStrike any key to continue...";

void pause() {
    writeOut(PausePrompt);
    readFreshKey();  // at the end of input the run simply goes on
    writeOut("\n");
}

}  // namespace

bool listDue(ReminderList& reminders, const ListingSettings& settings) {
    const uint32_t today = settings.window.today;
    bool update = false;
    bool listed = false;
    std::string out;
    std::vector<const Reminder*> day;  // the due reminders of one day, listed when the next day begins
    for (Reminder* reminder = reminders.head.link; reminder != &reminders.tail; reminder = reminder->link) {
        int status = classify(*reminder, settings.window);
        if (droppedByRewrite(*reminder, today, settings.noUpdate)) update = true;
        if (status & StatusDue) {
            if (!day.empty() && day.front()->next.dayNumber != reminder->next.dayNumber) {
                appendDay(out, day, settings);
                if (out.size() >= OutputBlock) {
                    writeOut(out);
                    out.clear();
                }
            }
            day.push_back(reminder);
            listed = true;
        }
        if (reminder->until.dayNumber != 0 && reminder->until.dayNumber < today) {
            reminder->until.dayNumber = 0;  // month, day and year stay
            update = true;
        }
    }
    appendDay(out, day, settings);
    writeOut(out);
    if (settings.pauseAfter && listed) pause();
    return update;
}

size_t listingRows(const ReminderList& reminders, const ListingSettings& settings) {
    const int columns = settings.look.screen.columns;
    size_t rows = 0;
    bool listed = false;
    std::string line;
    for (const Reminder* reminder = reminders.head.link; reminder != &reminders.tail; reminder = reminder->link) {
        if (!(classify(*reminder, settings.window) & StatusDue)) continue;
        line.clear();
        appendListingLine(line, *reminder);
        rows += displayRows(line, columns);
        listed = true;
    }
    if (settings.pauseAfter && listed) rows += displayRows(PausePrompt, columns);
    return rows;
}

}  // namespace kivo
