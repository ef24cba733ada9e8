// A data file and a vdir brought together. The folder's record says what
// kivo-ics last saw and wrote there; against it each side's changes show:
//
//   kivo          folder            what happens
//   changed/new   as recorded       the file is written
//   deleted       as recorded       the file is removed
//   as recorded   changed           the reminder takes the change when kivo's
//                                   language says it exactly; else both stay
//   as recorded   deleted           the reminder is deleted, unless most are
//                                   gone at once (then --force-delete)
//   changed       changed           kivo's reminder stays, so does the file
//   -             added             taken over when kivo keeps it whole
//
// A thing left alone is said once: the record then holds both sides as they
// are. The run goes in phases: read both sides, take the folder's changes
// into kivo, rewrite the data file, write the folder, write the record.
//
// A run killed between two phases is finished by the next one, which finds
// each step done or not done: a file that holds exactly the line kivo now
// holds is that reminder's (an edit taken into kivo whose record was not
// written yet, or a record lost), a temporary or an aside the killed run
// left is taken back or removed, and a file of kivo's whose line kivo no
// longer holds is named and left, never added. What the sync removed stays
// in the record as "gone" until its file has stayed away a day, so that a
// file coming back under that name is a change made after, named, and never
// an addition; what expired or was forgotten through its day stays in the
// folder as kivo's past, never taken back in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ics/files.h"
#include "ics/import.h"
#include "ics/mapping.h"
#include "ics/others.h"
#include "ics/reading.h"
#include "ics/record.h"
#include "ics/source.h"
#include "ics/sync.h"
#include "ics/uid.h"
#include "ics/writer.h"
#include "language/language.h"
#include "store/readfile.h"
#include "store/store.h"

namespace kivo::ics {
namespace {

constexpr const char* Extension = ".ics";
// The binary record of earlier versions, replaced by the text record.
constexpr const char* OldRecordName = ".kivo-ics-files";

// One calendar file of the folder, read whole without following a link.
// Its bytes are kept only when it was read and the record does not hold its
// hash: a file as recorded is never parsed again, and its hash stands for
// its bytes (at 100,000 files, the bytes of all were tens of MB held through
// the run).
struct FolderFile {
    std::string bytes;
    uint64_t hash = 0;
    std::string unreadable;  // why it was not read; empty when it was
};

// The folder as it is: by file name without ".ics", and those names in
// order, the order in which what is said of the files comes. Each file is
// looked up a few times a run, by hash: in an ordered map of 100,000 names
// each lookup walked some 17 nodes that no longer fit the caches.
struct Folder {
    std::unordered_map<std::string, FolderFile> files;
    std::vector<std::string> names;  // sorted
};

// The file name in the folder open as folderFd; buffer: the room the file
// is read into, kept from file to file.
FolderFile readFolderFile(int folderFd, const std::string& name, const RecordEntry* entry, std::string& buffer) {
    FolderFile file;
    // Bounded as every calendar input is: a file too large is named, not read on.
    const ReadResult read =
        readWholeFile(name, buffer, ReadOptions{.followLink = false, .limit = InputLimit, .folder = folderFd});
    if (read.step == ReadStep::Kind) {
        struct stat status {};
        const bool found = fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        file.unreadable = notRegularFile(found ? status.st_mode : 0);
        return file;
    }
    if (read.error == EFBIG) file.unreadable = TooLarge;
    else if (!read) file.unreadable = std::string("can't be read: ") + std::strerror(read.error);
    if (!read) buffer.clear();
    file.hash = contentHash(buffer);
    const bool asRecorded = entry && entry->hash == file.hash;
    if (file.unreadable.empty() && !asRecorded) file.bytes = buffer;  // a file not read is left alone
    return file;
}

// Makes dir and its missing parents (mode 0700 for what it makes).
bool makeFolder(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat status {};
    return stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A temporary that a run killed before its rename left beside one of
// kivo's files, as the store's writer names it.
bool isLeftTemporary(const std::string& name) {
    const size_t end = name.find(Extension);  // a UID holds no "."
    if (name.size() < 2 || name[0] != '.' || end == std::string::npos) return false;
    return Uid::parse(std::string_view(name).substr(1, end - 1)) &&
           isTemporaryOf(name, name.substr(1, end - 1 + std::strlen(Extension)));
}

// The calendar files of dir, each against its entry in record; removeLeft
// also removes the temporaries a killed run left (the data file's lock keeps
// other runs away meanwhile).
bool listFolder(const std::string& dir, const VdirRecord& record, Folder& folder, bool removeLeft, bool keepBytes) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return false;
    std::vector<std::pair<ino_t, std::string>> found;  // the calendar files' inodes and names
    const size_t extension = std::strlen(Extension);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (removeLeft && (isLeftTemporary(name) || isRecordTemporary(name) || isAsideTemporary(name)))
            unlinkat(dirfd(listing), entry->d_name, 0);
        if (name.size() > extension && name[0] != '.' &&
            name.compare(name.size() - extension, extension, Extension) == 0)
            found.emplace_back(entry->d_ino, name);
    }
    // Read in the order of their inodes, which the file system keeps near
    // one another: in the order of their names, 100,000 files' inodes were
    // fetched all over the kernel's caches.
    std::sort(found.begin(), found.end());
    folder.files.reserve(found.size());
    std::string buffer;
    for (const auto& [inode, name] : found) {
        folder.names.push_back(name.substr(0, name.size() - extension));
        const auto entry = record.find(folder.names.back());
        const bool known = entry != record.end() && !keepBytes;
        folder.files[folder.names.back()] =
            readFolderFile(dirfd(listing), name, known ? &entry->second : nullptr, buffer);
    }
    closedir(listing);
    std::sort(folder.names.begin(), folder.names.end());
    return true;
}

// One run: both sides as read, and what it decides.
struct Run {
    const VdirRequest& request;
    const CalDate& today;
    LocalClock clock;  // the user's, or that of the folder's zone while it stays
    Outcome outcome;
    bool leftAlone = false;  // exit status 2 for a sync
    bool failed = false;     // a file could not be written or removed: exit status 1

    // kivo's side.
    DataFileSetting setting;
    Store store;
    DataLock lock;
    AlarmSetting alarm;
    bool rewriteRefused = false;  // a delete or forget request waits: kivo's file is not rewritten
    std::unordered_map<std::string, Reminder*> kivo;  // the reminders by UID
    // The UID of each reminder: as the record knows its line, as its file
    // holds it, else made from it; the new form of an edit keeps its UID.
    std::unordered_map<const Reminder*, std::string> uidOf;
    DataFileMark readData;  // the data file as this run read it
    DataFileMark data;      // and as it leaves it

    // The folder's side.
    Folder folder;
    VdirRecord record;                     // as read
    std::vector<std::string> recordNames;  // its names, sorted: the order of what is said
    std::string recordBytes;               // the record's file as read
    VdirRecord next;                       // as it will be written
    std::string settings;
    bool settingsChanged = false;  // the record's files were made under other settings: each is made again
    DataFileMark lastData;         // the data file as the last sync left it
    // The record was found whole, as a sync wrote it: a file of kivo's that
    // it does not know was written for another data file.
    bool recordWhole = false;

    // Changes for kivo, taken from the folder.
    std::vector<std::pair<std::string, Reminder>> edits;  // UID, its new reminder
    std::vector<std::string> deletions;                   // UIDs
    std::vector<Reminder> additions;
    std::set<std::string> taken;     // names whose file goes: kivo holds what it held
    std::unordered_map<std::string, std::string> takenLines;  // the line each taken file became
    std::unordered_map<std::string, std::string> addedUids;   // line -> the UID of a file taken by --take
    std::set<std::string> heldBack;  // deletions not made
    bool folderChanged = false;

    Run(const VdirRequest& asked, const CalDate& day, const LocalClock& localClock)
        : request(asked), today(day), clock(localClock) {}

    std::string path(const std::string& name) const { return pathIn(request.dir, name + Extension); }
    bool fail(const std::string& message) {
        say(outcome.err, message);
        outcome.status = 1;
        return false;
    }
    void leave(const std::string& message) {
        say(outcome.err, message);
        leftAlone = true;
    }
    bool importing() const { return request.way == VdirWay::ToKivo; }
    // An event kept in the calendar: an import names them after what it
    // said of the files as a whole, as it names the events of its inputs.
    std::string keptLines;
    void keep(const std::string& message) {
        if (!importing()) return leave(message);
        say(keptLines, message);
        leftAlone = true;
    }
    // Said now, and the record holds the file as it is so that it is said once.
    void settle(const std::string& name, const std::string& line, const std::string& message) {
        if (!message.empty()) leave(message);
        RecordEntry entry{line, folder.files.at(name).hash};
        entry.start = startOf(name);
        next[name] = entry;
    }
    // A kivo file's path and, where known, its reminder's date and text, as
    // the lines that name the file say it: "calendar/kivo-1a2b.ics (Mon
    // */*/*     Staff meeting)".
    std::string named(const std::string& name) const {
        const RecordEntry* entry = recorded(name);
        std::string line = entry && entry->kind != EntryKind::Gone ? entry->line : std::string();
        if (const auto held = kivo.find(name); line.empty() && held != kivo.end())
            line = recordLine(*held->second, today);
        return path(name) + (line.empty() ? "" : " (" + line + ")");
    }
    // The day a kivo file's rule starts from, as recorded (0: 1981).
    uint32_t startOf(const std::string& name) const {
        const RecordEntry* entry = recorded(name);
        return entry && entry->kind == EntryKind::Held ? entry->start : 0;
    }
    const FolderFile* fileOf(const std::string& name) const {
        const auto found = folder.files.find(name);
        return found == folder.files.end() ? nullptr : &found->second;
    }
    const RecordEntry* recorded(const std::string& name) const {
        const auto found = record.find(name);
        return found == record.end() ? nullptr : &found->second;
    }
};

// The UIDs of reminders, in their order (of copies taken off kivo's list).
std::vector<std::string> uidsOf(const std::vector<Reminder*>& reminders) {
    std::vector<Reminder> copies;
    copies.reserve(reminders.size());
    for (const Reminder* reminder : reminders) copies.push_back(detached(*reminder));
    return uniqueUids(copies);
}

// A hash of the reminders' lines, in their order as lines, so that the order
// of the file does not count.
uint64_t linesHashOf(const Store& store, const CalDate& today) {
    std::vector<std::string> lines;
    for (const Reminder& reminder : store.reminders.records)
        if (reminder.next.dayNumber != 0) lines.push_back(recordLine(reminder, today));
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines) all += line + '\n';
    return contentHash(all);
}

// The data file at path (followed through a link) as it is now.
DataFileMark markOf(const std::string& path, const Store& store, const CalDate& today) {
    DataFileMark mark;
    mark.path = replacedFile(path);
    struct stat status {};
    if (mark.path.empty() || stat(mark.path.c_str(), &status) != 0) return mark;
    mark.known = true;
    mark.device = static_cast<uint64_t>(status.st_dev);
    mark.inode = static_cast<uint64_t>(status.st_ino);
    mark.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    mark.linesHash = linesHashOf(store, today);
    return mark;
}

// Phase 1: the data file under its lock, and its reminders by UID.
bool readKivo(Run& run, const Invocation& invocation) {
    run.setting = locateDataFile(invocation.kivoDir, invocation.kivo);
    if (!run.setting.error.empty()) return run.fail(run.setting.error);
    const DataFileRead read = readDataFileInto(run.setting, run.today, run.store, run.lock);
    if (!read.refusal.empty())
        return run.fail(read.refusal + (run.importing() && read.lineRefused ? "; nothing imported" : ""));
    run.rewriteRefused = !run.store.requests.empty();
    if (run.rewriteRefused && run.importing())
        return run.fail("the data file holds delete or forget requests; run kivo first, nothing imported");
    run.alarm = AlarmSetting{run.request.alarms, read.lookaheadDays, read.lookaheadForced, run.setting.times,
                             knownZone(invocation.zoneName)};
    run.readData = run.data = markOf(run.setting.path, run.store, run.today);
    return true;
}

// A run killed while it replaced or removed a file left the old one (or the
// new one) beside it. With the name empty the old one goes back; else it
// goes when it is what the record knows or kivo's own, and is named when
// it is another program's change that the exchange pushed aside.
void putAsidesBack(Run& run) {
    DIR* listing = opendir(run.request.dir.c_str());
    if (!listing) return;
    std::vector<std::string> asides;
    while (const dirent* entry = readdir(listing))
        if (isAsideName(entry->d_name)) asides.push_back(entry->d_name);
    closedir(listing);
    std::sort(asides.begin(), asides.end());
    for (const std::string& aside : asides) {
        const std::string path = pathIn(run.request.dir, aside);
        const std::string name = asideOf(aside);
        const std::string target = pathIn(run.request.dir, name);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) continue;
        std::string bytes;
        const bool read = bool(readWholeFile(path, bytes, ReadOptions{.followLink = false, .limit = InputLimit}));
        const std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
        const auto entry = run.record.find(stem);
        if (!read || isOwnCalendar(bytes) || (entry != run.record.end() && entry->second.hash == contentHash(bytes)))
            unlink(path.c_str());
        else
            run.leave(path + ": another program's change of " + target +
                      " that an interrupted run moved aside; left as it is");
    }
}

// With TIMES a sync keeps the timed events in the zone the folder's events
// are in (a trip changes TZ, not the hour of the standup at home) until
// --zone moves them; the run says so, naming both. TIMES turned on or off
// is kept the same way: the folder's events stay as the record made them,
// timed or all-day, until --zone ZONE (TIMES on) or --zone none (TIMES off)
// writes them again, so that no run rewrites every event by itself, over
// what a phone changed meanwhile. export --vdir, one way and asked for,
// writes them as the user's settings say. False on a zone kivo-ics does not
// know.
bool chooseZone(Run& run, const std::string& recordSettings) {
    if (run.request.way != VdirWay::Both) return true;
    const auto named = [](const std::string& zone) { return zone.empty() ? std::string("floating") : zone; };
    if (run.request.zone == "none" && run.alarm.times)
        return run.fail("--zone none: TIMES is on; --zone takes the zone of the timed events");
    const std::optional<std::string> recorded = zoneOfSettings(recordSettings);
    bool announce = false;  // TIMES turned on or off, and the folder's events follow it in this run
    if (!recordSettings.empty() && recorded.has_value() != run.alarm.times) {
        const bool asked = run.alarm.times ? !run.request.zone.empty() && run.request.zone != "none"
                                           : run.request.zone == "none";
        // A record whose zone cannot be read, or a zone this libical does
        // not know, keeps nothing: its events are made again.
        const bool readable = recorded.has_value() == (recordSettings.find(" times ") != std::string::npos);
        LocalClock clock = recorded && !recorded->empty() ? clockOfZone(*recorded) : LocalClock{};
        if (asked || !readable || (recorded && !recorded->empty() && !clock)) {
            announce = true;
        } else {
            // Said at every run while it lasts, as a zone's change is.
            say(run.outcome.err,
                run.alarm.times ? "TIMES is on, the events in " + run.request.dir +
                                      " were written without it: they stay so (kivo-ics sync --zone " +
                                      named(run.alarm.zone) + " writes the timed reminders as timed events)"
                                : "TIMES is off, the events in " + run.request.dir + " were written with it, in " +
                                      named(*recorded) +
                                      ": they stay so (kivo-ics sync --zone none writes the timed events again as "
                                      "all-day events)");
            run.alarm.times = recorded.has_value();
            if (recorded) run.alarm.zone = *recorded;
            if (clock) run.clock = std::move(clock);
            run.settings = settingsKey(run.alarm);
            return true;
        }
    }
    if (announce && !run.alarm.times)
        say(run.outcome.err, "TIMES is off: the timed events in " + run.request.dir + " (in " +
                                 named(*recorded) +
                                 ") are written again as all-day events");
    if (!run.alarm.times) return true;
    if (!run.request.zone.empty()) {
        const std::string zone = run.request.zone == "floating" ? std::string() : knownZone(run.request.zone);
        if (zone.empty() && run.request.zone != "floating")
            return run.fail("--zone " + run.request.zone + ": no zone kivo-ics knows");
        if (!zone.empty()) run.clock = clockOfZone(zone);
        run.alarm.zone = zone;
    } else if (const std::optional<std::string>& zone = recorded; zone && *zone != run.alarm.zone) {
        LocalClock clock = zone->empty() ? run.clock : clockOfZone(*zone);
        if (!clock) return true;  // a zone this libical does not know: the user's
        // Said at every run, but no thing left alone: the sync goes on.
        say(run.outcome.err, "the time zone here is " + named(run.alarm.zone) + ", the events in " + run.request.dir +
                  " are in " + named(*zone) + ": timed reminders stay in " + named(*zone) + " (kivo-ics sync --zone " +
                  named(run.alarm.zone) + " moves them)");
        run.clock = std::move(clock);
        run.alarm.zone = *zone;
    }
    if (announce)
        say(run.outcome.err, "TIMES is on: the timed reminders' events in " + run.request.dir +
                                 " are written again as timed events in " + named(run.alarm.zone));
    run.settings = settingsKey(run.alarm);
    return true;
}

// Phase 2: the folder (made when missing) and its record.
bool readFolder(Run& run) {
    run.settings = settingsKey(run.alarm);
    struct stat status {};
    const bool exists = stat(run.request.dir.c_str(), &status) == 0;
    const int statError = exists ? 0 : errno;
    const bool missing = !exists && statError == ENOENT;
    // An import reads a vdir that is there; a sync makes it.
    if (run.importing() && (!exists || !S_ISDIR(status.st_mode)))
        return run.fail("can't read the vdir " + run.request.dir + ": " + std::strerror(exists ? ENOTDIR : statError));
    if (missing && run.request.dryRun) return true;  // a dry run makes nothing: the folder is empty
    if (!makeFolder(run.request.dir))
        return run.fail("can't make the folder " + run.request.dir + ": " + std::strerror(errno));
    // The record first, so that the folder's files it holds as they are
    // need not keep their bytes.
    StoredRecord stored = readRecord(run.request.dir);
    run.record = std::move(stored.entries);
    run.lastData = stored.data;
    run.recordWhole = stored.damage.empty() && stored.data.known;
    if (!chooseZone(run, stored.settings)) return false;
    if (!stored.damage.empty())
        say(run.outcome.err, recordPath(run.request.dir) + ": damaged at " + stored.damage +
                                 "; what comes before is read, the rest of the folder is compared with kivo");
    if (!run.request.dryRun) putAsidesBack(run);
    if (!listFolder(run.request.dir, run.record, run.folder, !run.request.dryRun, run.importing()))
        return run.fail("can't read the folder " + run.request.dir + ": " + std::strerror(errno));
    for (const auto& [name, entry] : run.record) run.recordNames.push_back(name);
    std::sort(run.recordNames.begin(), run.recordNames.end());
    run.next.reserve(run.folder.names.size());
    run.recordBytes = std::move(stored.bytes);
    run.settingsChanged = stored.settings != run.settings;
    if (run.importing()) return true;  // said with the rest of each file
    for (const std::string& name : run.folder.names)
        if (const FolderFile& file = run.folder.files.at(name); !file.unreadable.empty())
            run.leave(run.path(name) + ": " + file.unreadable + "; left as it is");
    return true;
}

// The next UID of uid's hash not in used: a reminder whose made UID another
// holds already (an edit kept its event's UID) takes the next copy number.
std::string freeUid(std::string uid, const std::unordered_set<std::string>& used) {
    std::optional<Uid> parsed = Uid::parse(uid);
    while (parsed && used.count(uid)) {
        ++parsed->copy;
        uid = parsed->text();
    }
    return uid;
}

// The one event of a kivo file as kivo would hold it; nullopt when the file
// holds anything else, or an event kivo cannot keep whole.
std::optional<FolderEvent> ownEventOf(const Run& run, const std::string& name) {
    const FolderFile* file = run.fileOf(name);
    if (!file || !file->unreadable.empty() || !Uid::parse(name)) return std::nullopt;
    std::string bytes = file->bytes;
    if (bytes.empty()) return std::nullopt;  // as recorded: known without reading
    std::string error;
    const std::vector<FolderEvent> events = readFolderEvents(bytes, run.today, run.clock, run.alarm, error);
    if (!error.empty() || events.size() != 1 || events[0].uid != name || events[0].cancelled ||
        !events[0].reason.empty())
        return std::nullopt;
    return events[0];
}

// Which reminder is which event. A reminder whose line the record holds
// keeps that file's UID; a file of kivo's that the record does not know as
// it is now, and that holds exactly the line of a reminder no file claims,
// is that reminder's (the next step of a run killed after kivo took the
// file's change, or of a record lost); the rest take the UID made from
// their date and text.
void assignUids(Run& run) {
    std::unordered_map<std::string, std::vector<std::string>> claims;  // line -> names, in order
    for (const std::string& name : run.recordNames) {
        const RecordEntry& entry = run.record.at(name);
        if (entry.kind != EntryKind::Gone && !entry.line.empty()) claims[entry.line].push_back(name);
    }
    std::vector<Reminder*> reminders;
    std::vector<std::string> lines;
    for (Reminder& reminder : run.store.reminders.records) {
        reminders.push_back(&reminder);
        lines.push_back(recordLine(reminder, run.today));
    }
    std::unordered_set<std::string> used;  // UIDs given to a reminder
    std::unordered_map<std::string, std::vector<size_t>> unclaimed;  // line -> reminders
    for (size_t at = 0; at < reminders.size(); ++at) {
        auto found = claims.find(lines[at]);
        if (found != claims.end() && !found->second.empty()) {
            run.uidOf[reminders[at]] = found->second.front();
            used.insert(found->second.front());
            found->second.erase(found->second.begin());
        } else {
            unclaimed[lines[at]].push_back(at);
        }
    }
    for (const std::string& name : run.folder.names) {
        if (unclaimed.empty()) break;
        const RecordEntry* entry = run.recorded(name);
        const FolderFile& file = run.folder.files.at(name);
        const bool ownChanged = entry && entry->kind == EntryKind::Held && !entry->line.empty() &&
                                entry->hash != file.hash && !used.count(name);
        if (entry && !ownChanged) continue;
        const std::optional<FolderEvent> event = ownEventOf(run, name);
        if (!event) continue;
        const auto found = unclaimed.find(recordLine(event->reminder, run.today));
        if (found == unclaimed.end()) continue;
        run.uidOf[reminders[found->second.front()]] = name;
        run.next[name] = RecordEntry{found->first, file.hash, EntryKind::Held, 0, event->start};
        used.insert(name);
        found->second.erase(found->second.begin());
        if (found->second.empty()) unclaimed.erase(found);
    }
    const std::vector<std::string> made = uidsOf(reminders);
    for (size_t at = 0; at < reminders.size(); ++at) {
        if (run.uidOf.count(reminders[at])) continue;
        const std::string uid = freeUid(made[at], used);
        run.uidOf[reminders[at]] = uid;
        used.insert(uid);
    }
    for (Reminder* reminder : reminders) run.kivo[run.uidOf.at(reminder)] = reminder;
}

// True when the recorded line, read today, is kivo's line now: a
// forgotten-through date that has passed leaves the line by itself, but the
// event keeps its EXDATE (the past stays as it was), and its file changes only
// when the event does.
bool sameToday(const std::string& recorded, const std::string& now, const CalDate& today) {
    if (recorded == now) return true;
    std::string error;
    const std::optional<Reminder> reminder = parseDataLine(recorded, today, error);
    return reminder && reminder->until.dayNumber != 0 && recordLine(*reminder, today) == now;
}

bool kivoChanged(const Run& run, const std::string& uid, const RecordEntry& entry) {
    const auto found = run.kivo.find(uid);
    return found == run.kivo.end() || !sameToday(entry.line, recordLine(*found->second, run.today), run.today);
}

// A kivo event changed in the folder, unchanged in kivo: the reminder takes
// the change when kivo's language says it exactly.
void takeEdit(Run& run, const std::string& uid) {
    const FolderFile& file = *run.fileOf(uid);
    const Reminder& now = *run.kivo.at(uid);  // as recorded
    const std::optional<EventPlan> recorded = planEvent(now, run.alarm);
    std::string error;
    const std::vector<FolderEvent> events =
        readFolderEvents(file.bytes, run.today, run.clock, run.alarm, error, recorded ? recorded->kivoDate : "");
    if (!error.empty()) error = "it " + error;
    if (error.empty() && events.empty()) error = "it holds no event";
    if (error.empty() && (events.size() > 1 || events[0].uid != uid)) error = "it holds other events";
    if (error.empty() && events[0].cancelled) error = "it is cancelled";
    if (error.empty() && !events[0].reason.empty()) error = events[0].reason;
    if (!error.empty()) {
        run.settle(uid, run.recorded(uid)->line,
                   run.named(uid) + ": changed in another program as kivo cannot say (" + error +
                       "); the reminder and the file both stay as they are");
        return;
    }
    if (recordLine(events[0].reminder, run.today) == recordLine(now, run.today)) {
        run.settle(uid, run.recorded(uid)->line, "");  // no change kivo's language shows
        return;
    }
    run.edits.emplace_back(uid, events[0].reminder);
    run.taken.insert(uid);
}

// kivo's past and the files the sync removed, against the folder. A past
// event stays while its file does (a change made to it elsewhere is named
// once, and the file is then another program's); a removed file that comes
// back changed is named once and left, never added; one that stayed away
// through a sync on a later day is forgotten.
void takePastAndGone(Run& run) {
    for (const std::string& name : run.recordNames) {
        const RecordEntry& entry = run.record.at(name);
        if (entry.kind == EntryKind::Held || run.next.count(name)) continue;
        const FolderFile* file = run.fileOf(name);
        const std::string about = entry.line.empty() ? std::string() : " (" + entry.line + ")";
        if (file && !file->unreadable.empty()) {
            run.next[name] = entry;
        } else if (entry.kind == EntryKind::Past) {
            if (!file) continue;  // its file is gone: so is the past
            const auto held = run.kivo.find(name);
            if (held != run.kivo.end() && !sameToday(entry.line, recordLine(*held->second, run.today), run.today))
                continue;  // no longer forgotten in kivo: its file is written for it
            if (file->hash == entry.hash)
                run.next[name] = entry;
            else
                run.settle(name, "", run.path(name) + ": kivo's past event" + about +
                                         ", changed in another program; left as it is, not taken back into kivo");
        } else if (run.kivo.count(name)) {
            continue;  // kivo holds a reminder of that UID again: its file is written for it
        } else if (!file) {
            if (entry.day >= run.today.dayNumber) run.next[name] = entry;
        } else if (file->hash == entry.hash) {
            run.taken.insert(name);  // back as it was removed: removed again
            run.takenLines[name] = entry.line;
        } else {
            run.settle(name, "", run.path(name) + ": changed in another program after kivo-ics removed it" + about +
                                     ", its reminder deleted or changed in kivo; left as it is");
        }
    }
}

// The record's kivo events, against kivo and the folder.
void takeOwnChanges(Run& run) {
    for (const std::string& name : run.recordNames) {
        const RecordEntry& entry = run.record.at(name);
        if (entry.kind != EntryKind::Held || entry.line.empty() || run.next.count(name)) continue;
        const FolderFile* file = run.fileOf(name);
        const bool inKivo = run.kivo.count(name) > 0;
        if (file && !file->unreadable.empty()) {
            run.next[name] = entry;
        } else if (!file && inKivo && !kivoChanged(run, name, entry)) {
            run.deletions.push_back(name);
        } else if (file && file->hash != entry.hash && !kivoChanged(run, name, entry)) {
            takeEdit(run, name);
        } else if (file && file->hash != entry.hash) {
            run.settle(name, inKivo ? recordLine(*run.kivo.at(name), run.today) : std::string(),
                       run.named(name) + ": changed in another program and " +
                           (inKivo ? "in kivo" : "deleted in kivo") +
                           "; kivo's reminder stays as it is in kivo, and so does the file");
        }
    }
}

// Names each event of a file that is that of a reminder kivo holds, changed
// in another program (an import leaves the change to kivo, or to a sync).
void ownChangedElsewhere(Run& run, const std::vector<FolderEvent>& events) {
    for (const FolderEvent& event : events) {
        const auto held = run.kivo.find(event.uid);
        if (held == run.kivo.end()) continue;
        if (event.reason.empty() && !event.cancelled && recordLine(event.reminder, run.today) ==
                                                            recordLine(*held->second, run.today))
            continue;
        run.keep("kept in the calendar " + event.about + ": " +
                 (event.cancelled
                      ? "it is cancelled, and kivo holds the reminder an import made of it: delete that in kivo"
                      : "it is the event of a reminder kivo holds, changed in another program; change the reminder "
                        "in kivo"));
    }
}

// Why an event of another program keeps its file in the calendar; empty
// when kivo holds it whole.
std::string keptBecause(const FolderEvent& event) { return event.cancelled ? "it is cancelled" : event.reason; }

// A file one of whose events kivo cannot hold whole (or that stays all the
// same: cut short) stays in the calendar: each of its events is named with
// its reason, as the import names them. False when kivo holds every event
// whole.
bool sayKept(Run& run, const std::vector<FolderEvent>& events, bool stays = false) {
    const auto whole = [](const FolderEvent& event) { return keptBecause(event).empty(); };
    if (!stays && std::all_of(events.begin(), events.end(), whole))
        return false;
    for (const FolderEvent& event : events) {
        const std::string why = keptBecause(event);
        run.keep("kept in the calendar " + event.about + ": " +
                  (why.empty() ? std::string("another event of its file stays there") : why));
    }
    return true;
}

// A file another program added (or one whose UID neither kivo nor the record
// knows): taken over when kivo keeps every event of it whole; else left with
// its reason, said once. A copy of a kivo event under another name is named
// every time: a sync tool refuses two files of one UID.
void takeAddition(Run& run, const std::string& name, bool mayTake) {
    const FolderFile& file = *run.fileOf(name);
    std::string error;
    const std::vector<FolderEvent> events = readFolderEvents(file.bytes, run.today, run.clock, run.alarm, error);
    if (error == CutShort && run.importing()) {
        run.settle(name, "", run.path(name) + " " + error + ", which is left out");
        sayKept(run, events, true);
        return;
    }
    if (!error.empty()) {
        if (mayTake) run.settle(name, "", run.path(name) + " " + error + "; left alone");
        return;
    }
    if (events.empty() && run.importing()) {
        run.settle(name, "", "");  // nothing to take or to name
        return;
    }
    for (const FolderEvent& event : events)
        if (run.kivo.count(event.uid) && event.uid != name) {
            run.leave(run.path(name) + ": a copy of the event of a kivo reminder (UID " + event.uid + ", in " +
                      run.path(event.uid) + "); left as it is");
            return;
        }
    if (!mayTake) return;  // one way: the next sync decides
    if (events.empty()) {
        run.settle(name, "", run.path(name) + " holds no event; left alone");
        return;
    }
    if (sayKept(run, events)) {
        run.settle(name, "", "");
        return;
    }
    for (const FolderEvent& event : events) run.additions.push_back(event.reminder);
    run.taken.insert(name);
}

// An unreadable file of the folder as an import names it.
std::string unreadableLine(const std::string& path, const std::string& unreadable) {
    const std::string cannot = "can't be read: ";
    if (unreadable.compare(0, cannot.size(), cannot) == 0)
        return "can't read " + path + ": " + unreadable.substr(cannot.size()) + "; left alone";
    return path + (unreadable == TooLarge ? " " : " is ") + unreadable + "; left alone";
}

// An import's view of a file of kivo's own (the record's, or one kivo-ics
// wrote): never an addition; one whose reminder kivo holds but that another
// program changed is named, for the change to be made in kivo (the sync
// takes it). True: another program's file, to be decided.
bool mayImport(Run& run, const std::string& name, const RecordEntry* entry) {
    const FolderFile& file = run.folder.files.at(name);
    const bool ours = isOwnCalendar(file.bytes);
    const bool recordedOwn = entry && (entry->kind != EntryKind::Held || !entry->line.empty());
    // kivo's file, changed elsewhere, whose reminder went: named below, not added.
    if (!run.kivo.count(name)) return !ours && (!recordedOwn || entry->hash != file.hash);
    if (ours || (entry && entry->hash == file.hash)) return false;
    std::string error;
    const std::vector<FolderEvent> events = readFolderEvents(file.bytes, run.today, run.clock, run.alarm, error);
    if (error.empty()) ownChangedElsewhere(run, events);
    run.settle(name, "", "");
    return false;
}

void takeAdditions(Run& run, bool mayTake) {
    for (const std::string& name : run.folder.names) {
        const FolderFile& file = run.folder.files.at(name);
        if (run.importing() && !file.unreadable.empty()) {
            run.leave(unreadableLine(run.path(name), file.unreadable));
            continue;
        }
        if (!file.unreadable.empty() || run.next.count(name) || run.taken.count(name)) continue;
        const RecordEntry* entry = run.recorded(name);
        if (run.importing()) {
            if (!mayImport(run, name, entry)) continue;
            // The record only tells kivo's files: another program's is
            // decided anew at every import, and named again.
            entry = nullptr;
        }
        if (entry && (entry->kind != EntryKind::Held || !entry->line.empty())) continue;  // kivo's: seen above
        if (entry && entry->hash == file.hash) {
            run.next[name] = *entry;  // left alone before, unchanged since
            continue;
        }
        if (!mayTake) {
            takeAddition(run, name, false);  // a copy of a kivo event is named; nothing is taken
            if (entry) run.next[name] = *entry;  // the change waits for the next sync
            continue;
        }
        if (run.kivo.count(name) && !entry) continue;  // kivo's, the record lost: writeFolder compares
        if (Uid::parse(name) && !run.kivo.count(name) && name != run.request.take) {
            // kivo's own name, but no reminder holds its line: an event whose
            // reminder went while the record did not know the file as it is.
            run.settle(name, "", run.path(name) + ": an event of kivo's whose reminder kivo no longer holds; left "
                                     "as it is, not added");
            continue;
        }
        takeAddition(run, name, mayTake);
        // Taken by --take, a kivo file keeps its UID: its event becomes kivo's.
        if (name == run.request.take && run.taken.count(name) && Uid::parse(name) && !run.additions.empty())
            run.addedUids[recordLine(run.additions.back(), run.today)] = name;
    }
}

// An emptied folder is a sync accident more often than a wish: more than
// half of the record's events that kivo still holds (and more than two) gone
// at once deletes nothing without --force-delete. Events deleted in kivo in
// the same run do not count, or they would let the rest go unguarded.
void guardDeletions(Run& run) {
    size_t known = 0;
    for (const auto& [name, entry] : run.record) known += !entry.line.empty() && run.kivo.count(name) ? 1 : 0;
    const size_t gone = run.deletions.size();
    if (gone <= 2 || gone * 2 <= known || run.request.forceDelete) return;
    run.leave(std::to_string(gone) + " of the " + std::to_string(known) + " events kivo-ics keeps in " +
              run.request.dir + " are gone from it at once; nothing deleted in kivo (kivo-ics sync --force-delete "
              "deletes them, kivo-ics export --vdir writes them again)");
    run.heldBack.insert(run.deletions.begin(), run.deletions.end());
    run.deletions.clear();
}

// --take NAME: the folder's version of NAME wins its conflict. The record
// is made to say that only the folder changed: a reminder kivo holds under
// that UID takes the file's event as its change; any other file is taken
// as an addition, a file of kivo's under its own UID.
bool applyTake(Run& run) {
    const std::string& name = run.request.take;
    if (name.empty()) return true;
    const FolderFile* file = run.fileOf(name);
    if (!file || !file->unreadable.empty())
        return run.fail(run.path(name) + ": no such file in the folder to take");
    if (file->bytes.empty()) {  // as recorded, its bytes were not kept
        std::string bytes;
        const ReadResult read =
            readWholeFile(run.path(name), bytes, ReadOptions{.followLink = false, .limit = InputLimit});
        if (!read) return run.fail(run.path(name) + ": can't be read: " + std::strerror(read.error));
        run.folder.files.at(name).bytes = std::move(bytes);
    }
    const auto held = run.kivo.find(name);
    run.next.erase(name);
    if (held != run.kivo.end())
        run.record[name] = RecordEntry{recordLine(*held->second, run.today), ~file->hash, EntryKind::Held, 0,
                                       run.startOf(name)};
    else
        run.record.erase(name);
    run.recordNames.erase(std::remove(run.recordNames.begin(), run.recordNames.end(), name), run.recordNames.end());
    if (held != run.kivo.end())
        run.recordNames.insert(std::lower_bound(run.recordNames.begin(), run.recordNames.end(), name), name);
    return true;
}

// Phase 3: the folder's changes taken into kivo.
void takeFolderChanges(Run& run) {
    const bool both = run.request.way == VdirWay::Both;
    if (!run.importing()) takePastAndGone(run);
    if (both) takeOwnChanges(run);
    takeAdditions(run, both || run.importing());
    run.outcome.err += run.keptLines;
    if (both) guardDeletions(run);
    if (!run.rewriteRefused || (run.edits.empty() && run.deletions.empty() && run.additions.empty())) return;
    run.leave("the data file holds delete or forget requests; run kivo first; nothing changed in kivo");
    for (const auto& [uid, reminder] : run.edits) run.next[uid] = run.record.at(uid);
    for (const std::string& uid : run.deletions) run.heldBack.insert(uid);
    run.edits.clear();
    run.deletions.clear();
    run.additions.clear();
    run.taken.clear();
}

void report(Run& run, const std::string& what, const std::string& line) {
    run.outcome.out += (run.request.dryRun ? "would " : "") + what + line + "\n";
}

// Phase 4: kivo's rewrite with the folder's changes, as kivo's own (a
// deleted reminder is left out, as /D leaves it).
bool rewriteKivo(Run& run) {
    if (run.edits.empty() && run.deletions.empty() && run.additions.empty()) return true;
    std::set<std::string> present;
    for (const auto& [uid, reminder] : run.kivo) present.insert(recordLine(*reminder, run.today));
    for (const std::string& uid : run.deletions) {
        report(run, "delete in kivo: ", recordLine(*run.kivo.at(uid), run.today));
        run.kivo.at(uid)->next.dayNumber = 0;
    }
    for (auto& [uid, reminder] : run.edits) {
        report(run, "change in kivo: ", recordLine(*run.kivo.at(uid), run.today));
        report(run, "            to: ", recordLine(reminder, run.today));
        run.kivo.at(uid)->next.dayNumber = 0;
        run.uidOf[&insertSorted(run.store.reminders, Reminder(reminder), SameDay::First)] = uid;
    }
    for (Reminder& reminder : run.additions) {
        const std::string line = recordLine(reminder, run.today);
        if (!present.insert(line).second) continue;  // held already
        if (run.importing())
            run.outcome.out += dataFileLine(reminder, run.today) + "\n";  // as the import of a file says it
        else
            report(run, "add to kivo: ", line);
        Reminder& added = insertSorted(run.store.reminders, Reminder(reminder), SameDay::First);
        if (const auto uid = run.addedUids.find(line); uid != run.addedUids.end()) run.uidOf[&added] = uid->second;
    }
    if (run.request.dryRun) return true;
    const ReplaceResult written =
        writeDataFile(run.setting.path, run.store, run.today.dayNumber, true, run.lock, run.setting.backup);
    if (!written && run.importing()) run.outcome.out.clear();  // nothing is said as imported
    if (!written)
        return run.fail(replaceFailure(run.setting.path, written) +
                        (run.importing() ? "; nothing imported" : "; nothing changed"));
    run.data = markOf(run.setting.path, run.store, run.today);
    return true;
}

// A file another program wrote while the run went: left, and the record
// keeps what it knew of it, so that the next run takes the change.
void changedMeanwhile(Run& run, const std::string& name) {
    run.leave(run.named(name) + (run.importing() ? ": changed by another program during the import; left as it is"
                                                 : ": changed by another program during the sync; left as it is for "
                                                   "the next sync"));
    if (const RecordEntry* entry = run.recorded(name))
        run.next[name] = *entry;
    else
        run.next.erase(name);
}

// Writes one event's file, which the caller found missing or holding other
// bytes (so it is not read again); false on a failure.
bool putFile(Run& run, const std::string& name, const std::string& bytes, const std::string& line,
             uint32_t start) {
    if (run.request.dryRun) {
        report(run, "write ", run.path(name));
        return true;
    }
    // The folder is synced once, by writeRecordOf.
    const FolderFile* file = run.fileOf(name);
    const Guarded written =
        replaceIfAsRead(run.path(name), bytes, file ? std::optional<uint64_t>(file->hash) : std::nullopt);
    if (written.end == GuardedEnd::Failed) {
        say(run.outcome.err, replaceFailure(run.path(name), written.failure));
        run.failed = true;
        return false;
    }
    run.folderChanged = true;
    if (written.end == GuardedEnd::Changed) {
        changedMeanwhile(run, name);
        return false;
    }
    run.next[name] = RecordEntry{line, contentHash(bytes), EntryKind::Held, 0, start};
    return true;
}

// Removes a file as read, and keeps its tombstone: what it was and when.
void removeFile(Run& run, const std::string& name, const std::string& line) {
    if (run.request.dryRun) {
        report(run, "remove ", run.path(name) + (run.importing() ? " (kivo would hold its events)" : ""));
        return;
    }
    const uint64_t hash = run.fileOf(name)->hash;
    const Guarded removed = removeIfAsRead(run.path(name), hash);
    run.folderChanged = true;
    if (removed.end == GuardedEnd::Failed && run.importing()) {
        run.leave("can't remove " + run.path(name) + ", whose event kivo now holds: " +
                  std::strerror(removed.failure.error));
    } else if (removed.end == GuardedEnd::Failed) {
        say(run.outcome.err, "can't remove " + run.path(name) + ": " + std::strerror(removed.failure.error));
        run.failed = true;
        if (const RecordEntry* entry = run.recorded(name)) run.next[name] = *entry;
    } else if (removed.end == GuardedEnd::Changed) {
        changedMeanwhile(run, name);
    } else {
        run.next[name] = RecordEntry{line, hash, EntryKind::Gone, run.today.dayNumber};
    }
}

// One reminder's file: skipped without making the event while the record
// holds its line and the file as it is.
void writeReminder(Run& run, const std::string& uid, const Reminder& reminder) {
    const std::string line = recordLine(reminder, run.today);
    const FolderFile* file = run.fileOf(uid);
    const RecordEntry* recorded = run.recorded(uid);
    const RecordEntry* entry = recorded && recorded->kind != EntryKind::Gone ? recorded : nullptr;
    if (run.next.count(uid) || (file && !file->unreadable.empty())) return;
    const bool taken = run.taken.count(uid) > 0;
    const bool heldBack = !file && run.heldBack.count(uid) > 0;  // its deletion waits
    const bool asRecorded = entry && sameToday(entry->line, line, run.today) && !run.settingsChanged && file &&
                            file->hash == entry->hash;
    if (!taken && (heldBack || asRecorded)) {
        run.next[uid] = *entry;
        return;
    }
    if (!taken && file && entry && file->hash != entry->hash) {
        // Only one way: the folder's change stays, and the record as it was,
        // so that the next sync still takes it.
        run.leave(run.named(uid) + ": changed by another program; left as it is");
        run.next[uid] = *entry;
        return;
    }
    // A new file's rule starts today, and stays so (the record keeps the day);
    // a file an earlier kivo-ics wrote keeps its start in 1981 until its
    // event changes.
    uint32_t start = run.today.dayNumber;
    if (entry && entry->kind == EntryKind::Held)
        start = entry->start != 0 || entry->line == line ? entry->start : run.today.dayNumber;
    start = startDayOf(reminder, run.alarm, start);  // as a reading of the file finds it again
    std::optional<EventPlan> plan = planEvent(reminder, run.alarm, start);
    if (!plan) {
        // Forgotten through its last day: the appointment stands in the
        // folder as it was, as kivo's past.
        if (file) run.next[uid] = RecordEntry{line, file->hash, EntryKind::Past};
        return;
    }
    plan->uid = uid;
    const std::string bytes = calendarText({*plan});
    // A file as recorded kept only its hash: the record's hash of what was
    // written stands for its bytes, as it does for every file skipped above.
    const bool hashOnly = file && entry && entry->hash == file->hash;
    if (file && (hashOnly ? file->hash == contentHash(bytes) : file->bytes == bytes)) {
        run.next[uid] = RecordEntry{line, file->hash, EntryKind::Held, 0, start};
    } else if (!taken && file && !entry && !isOwnCalendar(file->bytes)) {
        run.settle(uid, line, run.named(uid) + ": changed by another program; left as it is");
    } else if (!taken && file && !entry && run.recordWhole) {
        // The same reminder (its UID is made of its date and text) in another
        // data file that syncs this folder, with other switches: written
        // over, the two would take turns with one UID, which sync tools
        // refuse as a conflict at every run.
        const std::optional<FolderEvent> there = ownEventOf(run, uid);
        run.settle(uid, line,
                   run.named(uid) + ": the event of another data file that syncs this folder" +
                       (there ? " (" + recordLine(there->reminder, run.today) + ")" : std::string()) +
                       ", the same reminder with other content; left as it is (make the two reminders the same, "
                       "or their texts differ)");
    } else {
        putFile(run, uid, bytes, line, start);
    }
}

// A data file older than this (in nanoseconds) than at the last sync was put
// back; less is the clock's unsteadiness, or runs started at one faked time.
constexpr int64_t OlderMargin = int64_t{60} * 1000000000;

// The guard of kivo's side: more than half of the record's reminders (and
// more than two) gone from the data file at once, or any gone from a data
// file that is another file than at the last sync or older than it, remove
// nothing from the folder without --force-delete. A restore by cp keeps the
// file and gives it a new time, so this is a heuristic. True: remove them.
bool guardRemovals(Run& run, size_t gone, size_t lost, size_t known) {
    if (gone == 0 || run.request.forceDelete) return true;
    const std::string force = "; nothing removed from " + run.request.dir + " (kivo-ics sync --force-delete removes "
                              "the events of the " + std::to_string(gone) + " reminders it lacks)";
    const DataFileMark& last = run.lastData;
    const DataFileMark& now = run.readData;
    // Held back, the record keeps the data file of the last sync, marked, so
    // that the next runs hold them back too, even once this one rewrote it.
    std::string why;
    if (last.known && now.known && last.path != now.path)
        why = "the data file " + now.path + " is not the one of the last sync, " + last.path;
    else if (last.known && now.known && now.modified < last.modified - OlderMargin && now.linesHash != last.linesHash)
        why = "the data file " + now.path + " is older than at the last sync (restored?)";
    else if (last.guarded)
        why = "the data file " + now.path + " still lacks reminders held back at an earlier sync";
    if (!why.empty()) {
        run.leave(why + force);
        run.data = last;
        run.data.guarded = true;
        return false;
    }
    if (lost <= 2 || lost * 2 <= known) return true;
    run.leave(std::to_string(lost) + " of the " + std::to_string(known) + " reminders kivo-ics keeps in " +
              run.request.dir + " are gone from the data file at once" + force);
    return false;
}

// True when the record's line, read today, has no date left: the reminder
// expired rather than being deleted (a line that cannot be read is not).
bool expired(const std::string& line, const CalDate& today) {
    std::string error;
    const std::optional<Reminder> reminder = parseDataLine(line, today, error);
    return reminder && droppedByRewrite(*reminder, today.dayNumber, false);
}

// The files of the record whose reminder kivo no longer holds: an expired
// one's stays as kivo's past; one another program changed stays; the rest
// are removed while they are as written, unless the guard holds them.
void removeGone(Run& run, const std::vector<std::string>& names, size_t newcomers) {
    std::vector<std::string> removals;
    size_t known = 0;
    for (const auto& [name, entry] : run.record) known += entry.kind == EntryKind::Held && !entry.line.empty();
    for (const std::string& name : names) {
        const FolderFile* file = run.fileOf(name);
        const RecordEntry* entry = run.recorded(name);
        if (run.taken.count(name)) {
            if (file) removeFile(run, name, run.takenLines[name]);
            continue;
        }
        if (run.next.count(name) || !entry || entry->kind != EntryKind::Held || entry->line.empty() || !file ||
            !file->unreadable.empty())
            continue;
        if (file->hash != entry->hash)
            run.settle(name, "", run.named(name) + ": its reminder is gone, but another program changed it; left as it is");
        else if (expired(entry->line, run.today))
            run.next[name] = RecordEntry{entry->line, entry->hash, EntryKind::Past};
        else
            removals.push_back(name);
    }
    // A reminder whose text or date changed leaves under its old UID and
    // comes under a new one: the count is of those gone beyond the newcomers.
    const size_t lost = removals.size() - std::min(removals.size(), newcomers);
    if (!guardRemovals(run, removals.size(), lost, known))
        for (const std::string& name : removals) run.next[name] = *run.recorded(name);
    else
        for (const std::string& name : removals) removeFile(run, name, run.recorded(name)->line);
}

// Phase 5: kivo's reminders written into the folder, the gone ones removed.
void writeFolder(Run& run) {
    if (run.importing()) {
        for (const std::string& name : run.taken) removeFile(run, name, run.takenLines[name]);
        return;
    }
    std::vector<Reminder*> reminders;
    for (Reminder& reminder : run.store.reminders.records)
        if (reminder.next.dayNumber != 0) reminders.push_back(&reminder);
    // The reminders as read keep their UIDs, an edit's new form that of its
    // event; one added from the folder takes the UID made from it.
    std::vector<Reminder*> fresh;
    for (Reminder* reminder : reminders)
        if (!run.uidOf.count(reminder)) fresh.push_back(reminder);
    std::unordered_set<std::string> held;
    for (Reminder* reminder : reminders)
        if (run.uidOf.count(reminder)) held.insert(run.uidOf.at(reminder));
    const std::vector<std::string> made = uidsOf(fresh);
    for (size_t at = 0; at < fresh.size(); ++at) {
        run.uidOf[fresh[at]] = freeUid(made[at], held);
        held.insert(run.uidOf[fresh[at]]);
    }
    for (Reminder* reminder : reminders) writeReminder(run, run.uidOf.at(reminder), *reminder);
    std::vector<std::string> names;
    std::set_union(run.recordNames.begin(), run.recordNames.end(), run.taken.begin(), run.taken.end(),
                   std::back_inserter(names));
    std::vector<std::string> gone;
    for (const std::string& name : names)
        if (!held.count(name)) gone.push_back(name);
    size_t newcomers = 0;
    for (const std::string& uid : held) {
        const RecordEntry* entry = run.recorded(uid);
        newcomers += !entry || entry->kind != EntryKind::Held || entry->line.empty();
    }
    removeGone(run, gone, newcomers);
}

// Phase 6: the record, and the old binary record gone.
void writeRecordOf(Run& run) {
    if (run.request.dryRun) return;
    if (run.folderChanged) syncDirectory(run.request.dir);
    if (run.importing()) return;  // the record stays the last sync's
    // The folder is written, but without its record the next run cannot
    // tell the sides apart: a failed write.
    const ReplaceResult written = writeRecord(run.request.dir, run.settings, run.data, run.next, run.recordBytes);
    if (!written) {
        say(run.outcome.err, replaceFailure(recordPath(run.request.dir), written));
        run.failed = true;
    }
    const std::string old = pathIn(run.request.dir, OldRecordName);
    struct stat status {};
    if (lstat(old.c_str(), &status) == 0 && S_ISREG(status.st_mode)) unlink(old.c_str());
}

// Phase 7: the events of other programs that the calendar keeps, as the
// read-only file kivo lists beside its own (ALSO), made anew from today.
void writeOthersOf(Run& run, const LocalClock& userClock) {
    if (run.request.dryRun) return;
    std::vector<std::string> files;
    for (const auto& [name, entry] : run.next)
        if (entry.kind == EntryKind::Held && entry.line.empty() && run.fileOf(name)) files.push_back(run.path(name));
    const std::string failure = writeOthers(run.request.dir, files, run.today, userClock);
    if (failure.empty()) return;
    say(run.outcome.err, failure);
    run.failed = true;
}

}  // namespace

Outcome runVdir(const Invocation& invocation, const VdirRequest& request) {
    Run run(request, invocation.today, invocation.localClock);
    if (!readKivo(run, invocation) || !readFolder(run)) return run.outcome;
    assignUids(run);
    if (!applyTake(run)) return run.outcome;
    takeFolderChanges(run);
    if (!rewriteKivo(run)) return run.outcome;
    writeFolder(run);
    writeRecordOf(run);
    writeOthersOf(run, invocation.localClock);
    // A one-way export leaves other programs' files alone as a matter of course.
    run.outcome.status = run.failed ? 1 : run.leftAlone && request.way != VdirWay::ToFolder ? 2 : 0;
    return run.outcome;
}

}  // namespace kivo::ics
