// Fuzz target: a calendar through kivo-ics's import, its reading and its
// decisions, into a data file holding one weekly reminder. The first byte picks
// today; the rest is the calendar. The import must end with status 0, 1 or 2;
// a refused import (1) leaves the data file byte for byte; any other leaves a
// file that the core reads without error, holding the reminder it held and
// exactly the lines the import said it added; and the same import again adds
// nothing. Beside it, the bound on nesting is held against libical itself: a
// text the reading takes is never nested deeper in libical's own tree of it;
// and the calendar as the sync's file of other programs' events for kivo's
// listing is lines the core reads as reminders, each of them.
#include <libical/ical.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "ics/import.h"
#include "ics/others.h"
#include "ics/reading.h"
#include "ics/source.h"
#include "language/language.h"
#include "support.h"

namespace {

using namespace kivo;

std::string scratch;
std::string dataPath;

ics::Outcome importInput(const std::string& inputPath, const CalDate& today) {
    ics::Invocation invocation;
    invocation.args = {"import", inputPath};
    invocation.kivoDir = scratch + "/";
    invocation.today = today;
    return ics::runImport(invocation, ics::ImportRequest{{inputPath}, "", false}, "");
}

// The lines of the data file as kivo would write them on today, read through
// the core; a refusal is a fault.
std::multiset<std::string> heldLines(const CalDate& today, const std::string& context) {
    ics::DataFileSetting setting;
    setting.path = dataPath;
    const ics::DataFileContent content = ics::readReminders(setting, today);
    if (!content.error.empty())
        kivo::fuzz::fault(context + " leaves a data file the core refuses: " + content.error + "\n" +
                          kivo::fuzz::readWhole(dataPath));
    std::multiset<std::string> lines;
    for (const Reminder& reminder : content.reminders) lines.insert(ics::dataFileLine(reminder, today));
    return lines;
}

std::multiset<std::string> linesOf(const std::string& text) {
    std::multiset<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.insert(text.substr(start, end - start));
    }
    return lines;
}

// The nesting of libical's tree, the component itself counted.
int depthOf(icalcomponent* component) {
    int deepest = 0;
    for (icalcomponent* inner = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); inner;
         inner = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        deepest = std::max(deepest, depthOf(inner));
    return deepest + 1;
}

// A text the reading takes within its bound on nesting is no deeper in
// libical's tree of the whole (an XROOT around several calendars adds one).
void checkDepth(const std::string& text) {
    if (text.find('\0') != std::string::npos) return;  // refused before the reading
    const ics::InputShape shape = ics::eachComponent(text, [](icalcomponent*, icalcomponent*, size_t) {});
    if (!shape.refusal.empty()) return;
    icalcomponent* whole = icalparser_parse_string(text.c_str());
    if (!whole) return;
    const int allowed = ics::DepthLimit + (icalcomponent_isa(whole) == ICAL_XROOT_COMPONENT ? 1 : 0);
    const int depth = depthOf(whole);
    icalcomponent_free(whole);
    if (depth > allowed)
        kivo::fuzz::fault("the reading takes a text that libical nests " + std::to_string(depth) + " deep");
}

// Every line of the file of other programs' events is a reminder to the core,
// so that no line of it stops a login's listing with a warning.
void checkOthers(const std::string& text, const CalDate& today) {
    const std::string file = ics::othersText({text}, today, {});
    if (file.rfind(std::string(ics::OthersHeader) + "\n", 0) != 0)
        kivo::fuzz::fault("the file of other programs' events lacks its first line");
    for (size_t start = file.find('\n') + 1, end; start < file.size(); start = end + 1) {
        end = file.find('\n', start);
        const std::string line = file.substr(start, end - start);
        const ParsedLine parsed = parseLine(line.c_str(), dataFileLine(1), today);
        if (parsed.kind != LineKind::NewReminder)
            kivo::fuzz::fault("a line of the file of other programs' events is no reminder to the core: " + line);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = kivo::fuzz::scratchDirectory();
    dataPath = scratch + "/kivo.dat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const CalDate today = kivo::fuzz::todayFor(data[0]);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Known fault that a long run may be told to pass over (see skipping): a
    // Ctrl-Z byte imported into a text ends kivo's reading of the data file.
    if (kivo::fuzz::skipping("ctrl-z") && input.find('\x1a') != std::string::npos) return 0;
    checkDepth(input);
    checkOthers(input, today);
    const std::string inputPath = scratch + "/in.ics";
    kivo::fuzz::writeWhole(inputPath, input);
    std::string error;
    const auto rent = ics::parseDataLine("Mon Staff meeting", today, error);
    if (!rent) kivo::fuzz::fault("the data file's own reminder is refused: " + error);
    const std::string before = ics::dataFileLine(*rent, today) + "\n";
    kivo::fuzz::writeWhole(dataPath, before);

    const ics::Outcome first = importInput(inputPath, today);
    if (first.status < 0 || first.status > 2)
        kivo::fuzz::fault("the import ends with status " + std::to_string(first.status));
    if (first.status == 1) {
        if (kivo::fuzz::readWhole(dataPath) != before) kivo::fuzz::fault("a refused import changed the data file");
        return 0;
    }
    std::multiset<std::string> expected = linesOf(before.substr(0, before.size() - 1));
    const std::multiset<std::string> added = first.out.empty() ? std::multiset<std::string>{}
                                                               : linesOf(first.out.substr(0, first.out.size() - 1));
    expected.insert(added.begin(), added.end());
    if (heldLines(today, "the import") != expected)
        kivo::fuzz::fault("the data file does not hold its reminder and the lines added:\n" + first.out +
                          "\nit holds:\n" + kivo::fuzz::readWhole(dataPath));
    const ics::Outcome again = importInput(inputPath, today);
    if (!again.out.empty() || again.status == 1)
        kivo::fuzz::fault("the same import again ends with status " + std::to_string(again.status) + " and adds:\n" +
                          again.out);
    return 0;
}
