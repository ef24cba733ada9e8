#include <cstdio>
#include <string>

#include "app/app.h"
#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"

namespace kivo {
namespace {

// "Wed  3/15/88 text", or with a display year "Wed  3/15/1950 text" with the
// weekday that month and day have in that year.
std::string listingLine(const Reminder& reminder) {
    const CalDate& next = reminder.next;
    uint8_t weekday = next.weekday;
    char date[32];
    if (reminder.displayYear) {
        weekday = weekdayOf(dayNumberOf(next.month, next.day, reminder.displayYear));
        std::snprintf(date, sizeof date, "%2d/%02d/%04u", next.month, next.day,
                      static_cast<unsigned>(reminder.displayYear));
    } else {
        std::snprintf(date, sizeof date, "%2d/%02d/%02d", next.month, next.day,
                      shortYear(static_cast<int16_t>(next.year)));
    }
    std::string line = weekdayNames[weekday < weekdayNames.size() ? weekday : 0];
    line += ' ';
    line += date;
    line += ' ';
    line += reminder.text;
    return line;
}

void writeListed(const Reminder& reminder) {
    const RunState& state = run();
    // Due reminders never lie before today, so the difference is not negative.
    uint32_t daysAhead = reminder.next.dayNumber - state.today.dayNumber;
    std::string line = listingLine(reminder);
    if (daysAhead <= 1 && state.options.attributesOn)
        writeOut(state.attrHighlight + line + state.attrNormal + "\n");
    else
        writeOut(line + "\n");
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
    for (Reminder* reminder = state.reminderList.head.link; reminder != &state.reminderList.tail;
         reminder = reminder->link) {
        int status = classify(*reminder);
        // Exactly the reminders the rewrite leaves out.
        if (reminder->next.dayNumber == 0 || ((status & StatusExpired) && !options.noUpdate)) options.updateFile = 1;
        if (status & StatusDue) {
            writeListed(*reminder);
            listed = true;
        }
        if (reminder->until.dayNumber != 0 && reminder->until.dayNumber < state.today.dayNumber) {
            reminder->until.dayNumber = 0;  // month, day and year stay
            options.updateFile = 1;
        }
    }
    if (options.pauseAfter && listed) pause();
}

}  // namespace kivo
