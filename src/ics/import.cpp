// Events of other calendars taken in as reminders, in phases: the inputs
// read and their events made candidates (the event room), the data file read
// under its lock, each event decided against what kivo holds, the lines
// added in one rewrite. Nothing already in the data file is touched. A vdir
// is taken over by the sync's phase for the folder's additions (sync.h).
#include "ics/import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ics/event.h"
#include "ics/mapping.h"
#include "ics/reading.h"
#include "ics/source.h"
#include "ics/writer.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo::ics {
namespace {

// One input: a file named on the command line, or standard input.
struct Input {
    std::string name;   // as the user names it in messages
    bool ours = false;  // kivo-ics wrote it
};

// What became of one event.
enum class Fate : uint8_t { Added, Present, Skipped };

// One candidate decided: its line and its reminder as read back, and its fate.
struct Decision {
    std::string line;
    Reminder record;
    Fate fate = Fate::Skipped;
};

// One import from its inputs to its outcome.
struct ImportRun {
    const Invocation& invocation;
    const ImportRequest& request;
    const CalDate& today;
    Outcome outcome;
    bool skipped = false;  // an event or part of an input left out: exit status 2

    DataFileSetting setting;
    EventReading reading;
    std::vector<Input> inputs;
    std::vector<Candidate> candidates;
    std::vector<Decision> decisions;  // one per candidate

    // kivo's side: the store, and what is present there.
    Store store;
    DataLock lock;
    std::unordered_set<std::string> ownUids;  // the UIDs kivo-ics gives the reminders present
    std::unordered_set<std::string> lines;    // the lines present, and those added
    int added = 0;

    ImportRun(const Invocation& given, const ImportRequest& asked)
        : invocation(given), request(asked), today(given.today) {
        outcome.status = 1;
    }
    bool fail(const std::string& message) {
        say(outcome.err, message);
        return false;
    }
    // The status once the run is through.
    Outcome done() {
        outcome.status = skipped ? 2 : 0;
        return std::move(outcome);
    }
};

// Phase 1: where the data file is and its settings. TIMES decides how timed
// events are read, so the setting comes before the inputs. The export's
// --alarms is not known: an event of kivo-ics's own is unchanged with the
// alarms of either.
bool locateKivo(ImportRun& run) {
    run.setting = locateDataFile(run.invocation.kivoDir, run.invocation.kivo);
    if (!run.setting.error.empty()) return run.fail(run.setting.error);
    run.reading.today = run.today;
    run.reading.clock = run.invocation.localClock;
    run.reading.setting.lookaheadDays = run.setting.lookaheadDays;
    run.reading.setting.times = run.setting.times;
    run.reading.setting.zone = knownZone(run.invocation.zoneName);
    run.reading.eitherAlarms = true;
    return true;
}

// The text of one input into text; false when the import stops (said).
bool readInput(ImportRun& run, const std::string& name, const std::string& standardInput, std::string& text) {
    if (name == "-") {
        text = standardInput;
        return true;
    }
    struct stat status {};
    if (stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return run.fail(name + " is a folder; kivo-ics import --vdir " + name + " reads the calendar files in it");
    if (const std::string error = readInputFile(name, text); !error.empty()) return run.fail(error);
    return true;
}

// The events of one input's text as candidates; false when the import stops.
bool gatherInput(ImportRun& run, const std::string& name, const std::string& text) {
    const std::string shown = name == "-" ? std::string("standard input") : name;
    TextEvents events = eventsOfText(text, run.reading);
    if (!events.refusal.empty()) return run.fail(shown + " " + events.refusal);
    run.inputs.push_back(Input{name, events.ours});
    for (Candidate& candidate : events.candidates) {
        candidate.input = run.inputs.size() - 1;
        run.candidates.push_back(std::move(candidate));
    }
    if (events.unclosed) {
        say(run.outcome.err, shown + " ends inside a component, which is left out");
        run.skipped = true;
    }
    return true;
}

// Phase 2: the inputs read, their events gathered as candidates: false when
// one cannot be read (the reason said). An input that ends inside a
// component gives its whole ones. libical's
// parse of each event is freed as soon as it was looked at: nothing of
// libical's is alive once the data file is touched, so that no failure can
// come after the rewrite.
bool readInputs(ImportRun& run, const std::string& standardInput) {
    for (const std::string& name : run.request.files) {
        std::string text;
        if (!readInput(run, name, standardInput, text) || !gatherInput(run, name, text)) return false;
    }
    return true;
}

// Phase 3: the data file under its lock, and what is present: its lines and
// the UIDs kivo-ics gives its reminders. False when it is refused (said).
bool readKivo(ImportRun& run) {
    const DataFileRead read = readDataFileInto(run.setting, run.today, run.store, run.lock);
    if (!read.refusal.empty()) return run.fail(read.refusal + (read.lineRefused ? "; nothing imported" : ""));
    if (!run.store.requests.empty())
        return run.fail("the data file holds delete or forget requests; run kivo first, nothing imported");
    std::vector<Reminder> present;
    present.reserve(run.store.reminders.records.size());
    for (const Reminder& reminder : run.store.reminders.records) present.push_back(detached(reminder));
    const std::vector<std::string> uidList = uniqueUids(present);
    run.ownUids.insert(uidList.begin(), uidList.end());
    run.lines.reserve(present.size() + run.candidates.size());
    for (const Reminder& reminder : present) run.lines.insert(dataFileLine(reminder, run.today));
    return true;
}

// One event's line, read back, against what is present: present already, or
// the reason it is left out (empty: it may be added).
void decideEvent(ImportRun& run, Candidate& candidate, Decision& decision) {
    std::string reason = lineOf(candidate, run.today, decision.line, decision.record);
    const bool present = reason.empty() && run.lines.count(decision.line);
    if (candidate.cancelled) {
        reason = present ? "it is cancelled, and kivo holds the reminder an import made of it: delete that in kivo"
                         : "it is cancelled";
    } else if (run.ownUids.count(candidate.uid)) {
        // An event kivo-ics exported for a reminder present, whatever its
        // shape; once another program has changed it, only when it still
        // gives the same line: a change made elsewhere is not taken for one.
        if (run.inputs[candidate.input].ours || present) {
            decision.fate = Fate::Present;
            return;
        }
        reason = "it is the event of a reminder kivo holds, changed in another program; change the reminder "
                 "in kivo";
    } else if (present) {
        decision.fate = Fate::Present;
        return;
    }
    candidate.reason = reason;
}

// Phase 4: each event decided.
void decideEvents(ImportRun& run) {
    run.decisions.resize(run.candidates.size());
    for (size_t at = 0; at < run.candidates.size(); ++at) decideEvent(run, run.candidates[at], run.decisions[at]);
}

// What names an event in the messages: "\"SUMMARY\" (YYYY-MM-DD)".
std::string aboutOf(const Candidate& candidate) { return "\"" + candidate.summary + "\" (" + candidate.date + ")"; }


// Phase 5: the lines added to the store, each said on standard output, once
// even when the inputs hold it twice; every other event said with its reason.
void addLines(ImportRun& run) {
    for (size_t at = 0; at < run.candidates.size(); ++at) {
        const Candidate& candidate = run.candidates[at];
        Decision& decision = run.decisions[at];
        if (decision.fate == Fate::Present) continue;
        if (!candidate.reason.empty()) {
            run.skipped = true;
            say(run.outcome.err, "skipped " + aboutOf(candidate) + ": " + candidate.reason);
            continue;
        }
        if (run.lines.count(decision.line)) {  // twice in the inputs
            decision.fate = Fate::Present;
            continue;
        }
        run.outcome.out += decision.line;
        run.outcome.out += '\n';
        run.lines.insert(std::move(decision.line));
        insertSorted(run.store.reminders, std::move(decision.record), SameDay::First);
        decision.fate = Fate::Added;
        ++run.added;
    }
}

// Phase 6: kivo's rewrite, keeping every reminder as it stands (an expired
// one too); false when it failed (said, and nothing is said as imported).
bool rewriteKivo(ImportRun& run) {
    if (run.added == 0) return true;
    const ReplaceResult written =
        writeDataFile(run.setting.path, run.store, run.today.dayNumber, true, run.lock, run.setting.backup);
    if (written) return true;
    run.outcome.out.clear();
    return run.fail("can't rewrite the data file " + run.setting.path + ": " + std::strerror(written.error) +
                    "; nothing imported");
}

}  // namespace

Outcome runImport(const Invocation& invocation, const ImportRequest& request, const std::string& standardInput) {
    ImportRun run(invocation, request);
    if (!locateKivo(run) || !readInputs(run, standardInput) || !readKivo(run)) return std::move(run.outcome);
    decideEvents(run);
    addLines(run);
    if (request.dryRun) return run.done();
    if (!rewriteKivo(run)) return std::move(run.outcome);
    return run.done();
}

std::vector<FolderEvent> readFolderEvents(const std::string& text, const CalDate& today, const LocalClock& clock,
                                          const AlarmSetting& times, std::string& error,
                                          const std::string& recordedDate) {
    TextEvents read = eventsOfText(text, EventReading{today, clock, times, false, recordedDate});
    error = read.refusal;
    if (!error.empty()) return {};
    // A file cut short inside a component is never taken for a whole event;
    // its whole ones are given, to be named.
    if (read.unclosed) error = CutShort;
    std::vector<FolderEvent> events;
    for (Candidate& candidate : read.candidates) {
        FolderEvent event;
        event.uid = candidate.uid;
        event.about = aboutOf(candidate);
        event.cancelled = candidate.cancelled;
        event.start = candidate.ownStart;
        std::string line;
        event.reason = lineOf(candidate, today, line, event.reminder);
        if (event.reason.empty()) {
            event.line = std::move(line);
            event.reason = candidate.notWhole;
        }
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace kivo::ics
