// Events of other calendars taken in as reminders, in phases: the inputs
// read and their events made candidates (the event room), the data file read
// under its lock, each event decided against what kivo holds, the lines
// added in one rewrite, and the vdir files whose events kivo now holds
// removed. Nothing already in the data file is touched. From a vdir only what
// the reminder's own export gives back whole is taken over; the rest stays in
// the calendar.
#include "ics/import.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ics/event.h"
#include "ics/files.h"
#include "ics/mapping.h"
#include "ics/others.h"
#include "ics/reading.h"
#include "ics/source.h"
#include "ics/writer.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo::ics {
namespace {

// One input: a file named on the command line, standard input, or a file of
// the vdir.
struct Input {
    std::string name;      // as the user names it in messages
    std::string path;      // the vdir file to take over; empty for other inputs
    bool ours = false;     // a vdir file that kivo-ics wrote
    bool partial = false;  // it ends inside a component: never taken over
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
    bool leftAlone = false;  // a vdir file left alone: exit status 2
    bool skipped = false;    // an event left out or kept: exit status 2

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
    std::vector<char> takenOver;              // by input: kivo holds every event of the vdir file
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
        outcome.status = skipped || leftAlone ? 2 : 0;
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

// The calendar files of the vdir, by name, into named as (name, path); false
// when the folder cannot be read (said).
bool listVdir(ImportRun& run, std::vector<std::pair<std::string, std::string>>& named) {
    const std::string& vdir = run.request.vdir;
    DIR* listing = opendir(vdir.c_str());
    if (!listing) return run.fail("can't read the vdir " + vdir + ": " + std::strerror(errno));
    std::vector<std::string> files;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ics") == 0 && name[0] != '.')
            files.push_back(name);
    }
    closedir(listing);
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        const std::string path = pathIn(vdir, file);
        named.emplace_back(path, path);
    }
    return true;
}

// An input that cannot be read: a vdir file is named with its reason and left
// alone (true: the import goes on), any other input stops the import.
bool refuseInput(ImportRun& run, bool inVdir, const std::string& why) {
    if (!inVdir) return run.fail(why);
    say(run.outcome.err, why + "; left alone");
    run.leftAlone = true;
    return true;
}

// The text of one input into text; false when there is none to read, and
// then stop says whether the import stops (the reason said either way).
bool readInput(ImportRun& run, const std::string& name, bool inVdir, const std::string& standardInput,
               std::string& text, bool& stop) {
    struct stat status {};
    // A vdir's entry as it is (a link is not followed); a FILE as named.
    const bool found = name != "-" && (inVdir ? lstat(name.c_str(), &status) : stat(name.c_str(), &status)) == 0;
    stop = false;
    if (name == "-" && !inVdir) {
        text = standardInput;
        return true;
    }
    if (found && S_ISDIR(status.st_mode) && !inVdir) {
        stop = !run.fail(name + " is a folder; kivo-ics import --vdir " + name + " reads the calendar files in it");
        return false;
    }
    if (found && inVdir && !S_ISREG(status.st_mode)) {
        stop = !refuseInput(run, inVdir, name + " is " + notRegularFile(status.st_mode));
        return false;
    }
    if (const std::string error = readInputFile(name, text); !error.empty()) {
        stop = !refuseInput(run, inVdir, error);
        return false;
    }
    return true;
}

// The events of one input's text as candidates; false when the import stops.
bool gatherInput(ImportRun& run, const std::string& name, const std::string& path, const std::string& text) {
    const bool inVdir = !path.empty();
    const std::string shown = name == "-" && !inVdir ? std::string("standard input") : name;
    TextEvents events = eventsOfText(text, run.reading);
    if (!events.refusal.empty()) return refuseInput(run, inVdir, shown + " " + events.refusal);
    Input& input = run.inputs.emplace_back(Input{name, path, events.ours, false});
    for (Candidate& candidate : events.candidates) {
        candidate.input = run.inputs.size() - 1;
        run.candidates.push_back(std::move(candidate));
    }
    if (events.unclosed) {
        say(run.outcome.err, shown + " ends inside a component, which is left out");
        input.partial = true;
        run.leftAlone = true;
    }
    return true;
}

// Phase 2: the inputs read, their events gathered as candidates: false when
// one named on the command line cannot be read (the reason said); a vdir file
// that cannot be is named with its reason and left alone, the others go on.
// An input that ends inside a component gives its whole ones. libical's
// parse of each event is freed as soon as it was looked at: nothing of
// libical's is alive once the data file is touched, so that no failure can
// come after the rewrite.
bool readInputs(ImportRun& run, const std::string& standardInput) {
    std::vector<std::pair<std::string, std::string>> named;  // name, vdir path
    if (!run.request.vdir.empty() && !listVdir(run, named)) return false;
    for (const std::string& file : run.request.files) named.emplace_back(file, "");
    for (const auto& [name, path] : named) {
        const bool inVdir = !path.empty();
        std::string text;
        bool stop = false;
        if (!readInput(run, name, inVdir, standardInput, text, stop)) {
            if (stop) return false;
            continue;
        }
        // A vdir file that kivo-ics wrote is the export of a reminder kivo
        // holds: not parsed, and left out.
        if (inVdir && isOwnCalendar(text)) continue;
        if (!gatherInput(run, name, path, text)) return false;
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

// Phase 5: a vdir file is taken over only when kivo holds every event of it
// whole afterwards: the reminder's own export then gives back the same event.
// Otherwise the file stays in the calendar and none of its events is added,
// so that the next export doubles none.
void chooseTakeOvers(ImportRun& run) {
    std::vector<char>& takenOver = run.takenOver;
    takenOver.assign(run.inputs.size(), 0);
    for (size_t at = 0; at < run.inputs.size(); ++at)
        takenOver[at] = !run.inputs[at].path.empty() && !run.inputs[at].ours && !run.inputs[at].partial;
    for (const Candidate& candidate : run.candidates)
        if (!candidate.reason.empty() || !candidate.notWhole.empty()) takenOver[candidate.input] = 0;
    std::vector<char> anyEvent(run.inputs.size(), 0);
    for (const Candidate& candidate : run.candidates) anyEvent[candidate.input] = 1;
    for (size_t at = 0; at < run.inputs.size(); ++at) takenOver[at] = takenOver[at] && anyEvent[at];
}

// What names an event in the messages: "\"SUMMARY\" (YYYY-MM-DD)".
std::string aboutOf(const Candidate& candidate) { return "\"" + candidate.summary + "\" (" + candidate.date + ")"; }

// Why an event was left out, on standard error: skipped from a file, kept in
// the calendar from a vdir.
void reportLeftOut(ImportRun& run, const Candidate& candidate, bool fromVdir) {
    run.skipped = true;
    const std::string about = aboutOf(candidate) + ": ";
    if (!fromVdir) {
        say(run.outcome.err, "skipped " + about + candidate.reason);
        return;
    }
    const std::string& why = !candidate.reason.empty()    ? candidate.reason
                             : !candidate.notWhole.empty() ? candidate.notWhole
                                                           : std::string("another event of its file stays there");
    say(run.outcome.err, "kept in the calendar " + about + why);
}

// Phase 6: the lines added to the store, each said on standard output, once
// even when the inputs hold it twice; every other event said with its reason.
void addLines(ImportRun& run) {
    for (size_t at = 0; at < run.candidates.size(); ++at) {
        const Candidate& candidate = run.candidates[at];
        Decision& decision = run.decisions[at];
        if (decision.fate == Fate::Present) continue;
        const bool fromVdir = !run.inputs[candidate.input].path.empty();
        if (!candidate.reason.empty() || (fromVdir && !run.takenOver[candidate.input])) {
            reportLeftOut(run, candidate, fromVdir);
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

// A dry run's last phase: the files the take-over would remove.
void sayTakeOvers(ImportRun& run) {
    for (size_t at = 0; at < run.inputs.size(); ++at)
        if (run.takenOver[at])
            run.outcome.out += "would remove " + run.inputs[at].path + " (kivo would hold its events)\n";
}

// Phase 7: kivo's rewrite, keeping every reminder as it stands (an expired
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

// Phase 8: the take-over: a synced-down file whose every event kivo now
// holds goes, so that the server drops it and the next export's file stands
// in for it.
void takeOverFiles(ImportRun& run) {
    for (size_t at = 0; at < run.inputs.size(); ++at) {
        if (!run.takenOver[at]) continue;
        if (unlink(run.inputs[at].path.c_str()) != 0 && errno != ENOENT) {
            say(run.outcome.err, "can't remove " + run.inputs[at].path + ", whose event kivo now holds: " +
                                     std::strerror(errno));
            run.leftAlone = true;
        }
    }
    if (!run.request.vdir.empty()) syncDirectory(run.request.vdir);
}

// Phase 9: the vdir's events that stay in the calendar, as the read-only
// file kivo lists beside its own (ALSO).
void writeOthersOf(ImportRun& run) {
    if (run.request.vdir.empty()) return;
    std::vector<std::string> files;
    for (size_t at = 0; at < run.inputs.size(); ++at)
        if (!run.inputs[at].path.empty() && !run.takenOver[at]) files.push_back(run.inputs[at].path);
    const std::string failure = writeOthers(run.request.vdir, files, run.today, run.invocation.localClock);
    if (failure.empty()) return;
    say(run.outcome.err, failure);
    run.leftAlone = true;
}

}  // namespace

Outcome runImport(const Invocation& invocation, const ImportRequest& request, const std::string& standardInput) {
    ImportRun run(invocation, request);
    if (!locateKivo(run) || !readInputs(run, standardInput) || !readKivo(run)) return std::move(run.outcome);
    decideEvents(run);
    chooseTakeOvers(run);
    addLines(run);
    if (request.dryRun) {
        sayTakeOvers(run);
        return run.done();
    }
    if (!rewriteKivo(run)) return std::move(run.outcome);
    takeOverFiles(run);
    writeOthersOf(run);
    return run.done();
}

std::vector<FolderEvent> readFolderEvents(const std::string& text, const CalDate& today, const LocalClock& clock,
                                          const AlarmSetting& times, std::string& error,
                                          const std::string& recordedDate) {
    TextEvents read = eventsOfText(text, EventReading{today, clock, times, false, recordedDate});
    error = read.refusal;
    // A file cut short inside a component is never taken for a whole event.
    if (error.empty() && read.unclosed) error = "ends inside a component";
    if (!error.empty()) return {};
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
