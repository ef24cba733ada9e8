// Fuzz target: one data-file line. The first byte picks today; the rest, cut
// where the file reader would end the line, goes through the parser. Every
// reminder it yields is rendered in file form, and that line must read back
// as the same reminder and render to the same line again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "language/language.h"
#include "store/store.h"
#include "support.h"

namespace {

using namespace kivo;

struct Parsed {
    bool ended = false;  // the line ended the run (an error, /V or the usage text)
    int result = 0;
    std::vector<Reminder> reminders;
    std::vector<int> statuses;
    std::vector<std::string> fileLines;
    size_t requests = 0;
};

// Parses one data-file line in a fresh run and renders what it yields, while
// that run's records are still current.
Parsed parseDataLine(const std::string& line, const CalDate& today) {
    resetRun();
    RunState& state = run();
    state.today = today;
    state.parseSource = line.c_str();
    Parsed parsed;
    try {
        parsed.result = parseSpec(line.c_str());
    } catch (const RunEnded&) {
        parsed.ended = true;
        return parsed;
    }
    const ReminderList& reminders = state.reminderList;
    for (const Reminder* r = reminders.head.link; r != &reminders.tail; r = r->link) {
        parsed.reminders.push_back(*r);
        parsed.statuses.push_back(classify(*r));
        parsed.fileLines.push_back(renderReminder(*r, true));
        renderReminder(*r, false);
    }
    const ReminderList& requests = state.requestList;
    for (const Reminder* r = requests.head.link; r != &requests.tail; r = r->link) {
        ++parsed.requests;
        renderReminder(*r, false);
    }
    return parsed;
}

std::string describe(const CalDate& date) {
    return std::to_string(date.month) + "/" + std::to_string(date.day) + "/" + std::to_string(date.year) + " #" +
           std::to_string(date.dayNumber) + " wd" + std::to_string(date.weekday);
}

bool sameDate(const CalDate& a, const CalDate& b) {
    return a.month == b.month && a.day == b.day && a.year == b.year && a.dayNumber == b.dayNumber &&
           a.weekday == b.weekday;
}

// The first field in which the reminder read back differs, or empty. The
// forgotten-through date is written only while it holds, so otherwise it
// reads back as none; flags are not part of the file form.
std::string difference(const Reminder& original, int status, const Reminder& back) {
    CalDate until = status == StatusForgotten ? original.until : CalDate{};
    if (status == StatusForgotten) until.weekday = back.until.weekday;  // not used for until
    if (!sameDate(original.spec, back.spec))
        return "spec " + describe(original.spec) + " reads back as " + describe(back.spec);
    if (!sameDate(until, back.until))
        return "until " + describe(until) + " reads back as " + describe(back.until);
    if (!sameDate(original.next, back.next))
        return "next " + describe(original.next) + " reads back as " + describe(back.next);
    if (original.lookahead != back.lookahead)
        return "lookahead " + std::to_string(original.lookahead) + " reads back as " + std::to_string(back.lookahead);
    if (original.displayYear != back.displayYear)
        return "displayYear " + std::to_string(original.displayYear) + " reads back as " +
               std::to_string(back.displayYear);
    if (original.text != back.text) return "text [" + original.text + "] reads back as [" + back.text + "]";
    return {};
}

// Known faults that a long run may be told to pass over (see skipping): a
// forgotten-through year outside the valid years, which the two-digit year
// cannot carry; a day above 31, which the date word cannot carry; a weekday
// beside a whole date in a floating reminder, which is written without EVERY.
bool knownFault(const Reminder& original, int status) {
    uint16_t untilYear = original.until.year;
    if (kivo::fuzz::skipping("until-year") && status == StatusForgotten &&
        (untilYear < FirstValidYear || untilYear > LastValidYear))
        return true;
    if (kivo::fuzz::skipping("day-over-31") && original.spec.day > 31) return true;
    const CalDate& spec = original.spec;
    return kivo::fuzz::skipping("every-full-date") && spec.month && spec.day && spec.year && spec.weekday;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivo::fuzz::scratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    CalDate today = kivo::fuzz::todayFor(data[0]);
    std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The reader hands the parser no NUL, no line end and nothing after Ctrl-Z.
    line = line.substr(0, line.find_first_of(std::string("\0\r\n\x1a", 4)));

    Parsed first = parseDataLine(line, today);
    for (size_t i = 0; i < first.reminders.size(); ++i) {
        if (knownFault(first.reminders[i], first.statuses[i])) continue;
        const std::string& written = first.fileLines[i];
        std::string context = "line [" + line + "] renders as [" + written + "]";
        if (written.find_first_of(std::string("\0\r\n\x1a", 4)) != std::string::npos)
            kivo::fuzz::fault(context + ", which the reader would not take as one line");
        Parsed again = parseDataLine(written, today);
        if (again.ended) kivo::fuzz::fault(context + ", which ends the run when read back");
        if (again.result != 1 || again.reminders.size() != 1 || again.requests != 0)
            kivo::fuzz::fault(context + ", which does not read back as one reminder");
        std::string differs = difference(first.reminders[i], first.statuses[i], again.reminders[0]);
        if (!differs.empty()) kivo::fuzz::fault(context + ": " + differs);
        if (again.fileLines[0] != written)
            kivo::fuzz::fault(context + ", which renders as [" + again.fileLines[0] + "] when read back");
    }
    return 0;
}
