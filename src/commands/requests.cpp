#include <deque>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "console/console.h"

namespace kivo {
namespace {

std::string upperCase(std::string text) {
    for (char& c : text) c = upperAscii(c);
    return text;
}

// The key must already be in upper case; an empty one matches any text.
bool matches(const Reminder& request, const std::string& key, const Reminder& reminder) {
    // A dated request compares next occurrences, not the dates as given.
    if (request.next.dayNumber != 0 && request.next.dayNumber != reminder.next.dayNumber) return false;
    return key.empty() || upperCase(reminder.text).find(key) != std::string::npos;
}

void echoText(Echo echo, std::string_view text) {
    if (echo == Echo::Err)
        writeErr(text);
    else
        writeOut(text);
}

void carryOut(const Reminder& request, Reminder& match, Echo echo) {
    if (request.flags & FlagDelete) {
        match.next.dayNumber = 0;  // the rewrite leaves it out
        echoText(echo, " [deleted]\n");
    } else {
        // A span is silent through its last day, anything else through its next.
        const CalDate& through = isSpan(match) ? match.end : match.next;
        match.until.month = through.month;
        match.until.day = through.day;
        match.until.year = through.year;
        match.until.dayNumber = through.dayNumber;
        echoText(echo, " [forgotten]\n");
    }
}

// Where the request matches in the read-only calendars: "PATH, line N" each,
// separated by "; "; empty when it matches none.
std::string readOnlyMatches(const Reminder& request, const std::deque<ReadOnlyCalendar>& calendars) {
    const std::string key = upperCase(request.text);
    std::string places;
    for (const ReadOnlyCalendar& calendar : calendars) {
        const std::deque<Reminder>& records = calendar.reminders.records;
        for (size_t i = 0; i < records.size(); ++i) {
            if (!matches(request, key, records[i])) continue;
            if (!places.empty()) places += "; ";
            places += calendar.path + ", line " + std::to_string(calendar.lines[i]);
        }
    }
    return places;
}

// True when every reminder the request matches is written alike to match.
bool allAlike(const Reminder& request, const ReminderList& reminders, uint32_t today, const Reminder& match) {
    const std::string key = upperCase(request.text);
    for (const Reminder* reminder = reminders.head.link; reminder != &reminders.tail; reminder = reminder->link)
        if (matches(request, key, *reminder) && !writtenAlike(*reminder, match, today)) return false;
    return true;
}

}  // namespace

int findMatches(const Reminder& request, ReminderList& reminders, uint32_t today, Reminder*& match, Echo echo) {
    const std::string key = upperCase(request.text);
    int count = 0;
    for (Reminder* reminder = reminders.head.link; reminder != &reminders.tail; reminder = reminder->link) {
        if (!matches(request, key, *reminder)) continue;
        match = reminder;
        if (++count > 1) echoText(echo, "\n");
        echoText(echo, renderReminder(*reminder, false, today));
    }
    return count;
}

void applyRequests(Store& store, uint32_t today, Echo echo) {
    ReminderList& requests = store.requests;
    for (Reminder* request = requests.head.link; request != &requests.tail; request = request->link) {
        Reminder* match = nullptr;
        int count = findMatches(*request, store.reminders, today, match, echo);
        if (count == 0) {
            const std::string places = readOnlyMatches(*request, store.readOnly);
            if (!places.empty()) throw RequestFailure{"reminder is in a read-only file (" + places + ")"};
            throw RequestFailure{"reminder not found"};
        }
        if (count > 1 && !allAlike(*request, store.reminders, today, *match)) {
            writeErr("\n");  // ends the line of the last candidate shown
            throw RequestFailure{"ambiguous /F or /D"};
        }
        carryOut(*request, *match, echo);
        // Copies of one line (a hand edit, an older run) are one reminder to
        // the user: the request acts on one of them and says so.
        if (count > 1)
            writeErr("kivo: the " + std::to_string(count) + " reminders that match are the same line; one of them was " +
                     (request->flags & FlagDelete ? "deleted" : "forgotten") + "\n");
    }
}

}  // namespace kivo
