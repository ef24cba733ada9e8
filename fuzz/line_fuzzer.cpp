// Fuzz target: one data-file line. The first byte picks today; the rest, cut
// where the file reader would end the line, goes through the parser. A
// failure must name its place within the line. Every reminder it yields is
// rendered in file form, and that line must read back as the same reminder
// and render to the same line again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"
#include "support.h"

namespace {

using namespace kivo;

struct Parsed {
    bool ended = false;  // the line ends the run (an error, /V or the usage text)
    int result = 0;      // 1 when the line makes a record
    std::vector<Reminder> reminders;
    std::vector<int> statuses;
    std::vector<std::string> fileLines;
    size_t requests = 0;
};

// Parses one data-file line and renders what it yields.
Parsed parseDataLine(const std::string& line, const CalDate& today) {
    Parsed parsed;
    const ParsedLine read = parseLine(line.c_str(), dataFileLine(1), today);
    switch (read.kind) {
        case LineKind::Empty:
            break;
        case LineKind::NewReminder:
            parsed.result = 1;
            parsed.reminders.push_back(read.record);
            parsed.statuses.push_back(classify(read.record, Window{today.dayNumber}));
            parsed.fileLines.push_back(renderReminder(read.record, true, today.dayNumber));
            renderReminder(read.record, false, today.dayNumber);
            break;
        case LineKind::NewRequest:
            parsed.result = 1;
            ++parsed.requests;
            renderReminder(read.record, false, today.dayNumber);
            break;
        case LineKind::Failed:
            // A failure carries its message, and its place lies within the line.
            if (read.message.empty() || read.column > line.size())
                kivo::fuzz::fault("line [" + line + "] fails with [" + read.message + "] at column " +
                                  std::to_string(read.column));
            parsed.ended = true;
            break;
        default:
            parsed.ended = true;
            break;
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
    const Recurrence& was = original.recurrence;
    const Recurrence& is = back.recurrence;
    if (was.weekdays != is.weekdays || was.ordinal != is.ordinal || was.unit != is.unit || was.count != is.count)
        return "weekday list, nth weekday or interval does not read back";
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
