#include <string>

#include "app/app.h"
#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"

namespace kivo {
namespace {

constexpr size_t OutputBlock = size_t{1} << 16;

// Appends value in decimal, right-aligned in width places with fill.
void appendNumber(std::string& line, unsigned value, int width, char fill) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int pad = width - count; pad > 0; --pad) line += fill;
    while (count > 0) line += digits[--count];
}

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

// Lines go out in blocks; a highlighted line is wrapped in the attribute strings.
void appendListed(std::string& out, const Reminder& reminder) {
    const RunState& state = run();
    // Due reminders never lie before today, so the difference is not negative.
    const uint32_t daysAhead = reminder.next.dayNumber - state.today.dayNumber;
    const bool highlighted = daysAhead <= 1 && state.options.attributesOn;
    if (highlighted) out += state.attrHighlight;
    appendListingLine(out, reminder);
    if (highlighted) out += state.attrNormal;
    out += '\n';
}

void pause() {
    writeOut("\nStrike any key to continue...");
    readFreshKey();  // at the end of input the run simply goes on
    writeOut("\n");
}

}  // namespace

void listDue() {
    RunState& state = run();
    RunOptions& options = state.options;
    bool listed = false;
    std::string out;
    for (Reminder* reminder = state.reminderList.head.link; reminder != &state.reminderList.tail;
         reminder = reminder->link) {
        int status = classify(*reminder);
        // Exactly the reminders the rewrite leaves out.
        if (reminder->next.dayNumber == 0 || ((status & StatusExpired) && !options.noUpdate)) options.updateFile = 1;
        if (status & StatusDue) {
            appendListed(out, *reminder);
            listed = true;
            if (out.size() >= OutputBlock) {
                writeOut(out);
                out.clear();
            }
        }
        if (reminder->until.dayNumber != 0 && reminder->until.dayNumber < state.today.dayNumber) {
            reminder->until.dayNumber = 0;  // month, day and year stay
            options.updateFile = 1;
        }
    }
    writeOut(out);
    if (options.pauseAfter && listed) pause();
}

}  // namespace kivo
