// kivo-ics: a vdir's record, what kivo-ics last saw and wrote in the folder,
// so that a sync tells a change made in kivo from one made in the folder,
// after any interruption.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "calendar/calendar.h"
#include "ics/mapping.h"
#include "store/replace.h"

namespace kivo::ics {

// What a file of the record is to the sync.
enum class EntryKind : uint8_t {
    Held,  // in the folder now: kivo's event (its line set) or another program's left alone (line empty)
    Past,  // kivo's past: an expired or forgotten-through reminder's event, left in the folder, never taken back
    Gone,  // removed by the sync: a file coming back under the name is a change made after, never an addition
};
// Per file what it held and the reminder it was written for.
struct RecordEntry {
    std::string line;   // the reminder's data-file line without its next date; empty: another program's
    uint64_t hash = 0;  // contentHash of the file's bytes
    EntryKind kind = EntryKind::Held;
    uint32_t day = 0;   // Gone: the day number it was removed on
    // Held, kivo's: the day number its event's rule starts from, so that its
    // bytes stay the same from day to day; 0: 1 January 1981, a file an
    // earlier kivo-ics wrote.
    uint32_t start = 0;
};
// By the file's name without ".ics": the UID, for a file of kivo's own.
using VdirRecord = std::unordered_map<std::string, RecordEntry>;
// What decides the bytes of every event beside the reminders themselves:
// under other settings every file is made again and compared.
std::string settingsKey(const AlarmSetting& alarm);
// The zone of timed events that settings (of settingsKey) name: its TZID, ""
// for floating; nullopt for settings without TIMES, or none to read.
std::optional<std::string> zoneOfSettings(const std::string& settings);
// The data file as the last sync left it, to tell a restore or another data
// file from kivo's own changes. known is false for a record that has none.
struct DataFileMark {
    bool known = false;
    std::string path;          // the file the data file's path led to
    uint64_t device = 0, inode = 0;
    int64_t modified = 0;      // its modification time, in nanoseconds since 1970
    uint64_t linesHash = 0;    // linesHashOf its reminders
    // That sync held back removals from the folder for a data file that was
    // another or older: they stay held until --force-delete.
    bool guarded = false;
};
// The record as a run finds it.
struct StoredRecord {
    VdirRecord entries;
    std::string settings;  // those the entries were written under
    DataFileMark data;
    std::string bytes;     // the file as read, for writeRecord to compare
    // Where the record stops being of its form ("line 12"), the entries
    // before it read; empty for a whole record or none.
    std::string damage;
};
// The record of dir; its entries and settings empty when there is none or it
// is no regular file (a link is not followed). A record of the first form is
// read as Held entries without a data-file mark.
StoredRecord readRecord(const std::string& dir);
// Writes the record (by rename, never through a link), unless before, the
// bytes readRecord found, are these already.
ReplaceResult writeRecord(const std::string& dir, const std::string& settings, const DataFileMark& data,
                          const VdirRecord& record, const std::string& before);
// The record's path in dir.
std::string recordPath(const std::string& dir);
// True for a temporary a killed run left while writing the record.
bool isRecordTemporary(const std::string& name);
// A fixed 64-bit hash of a file's bytes, the same on every machine.
uint64_t contentHash(const std::string& bytes);
// The reminder's line as the record keeps it: its data-file line on day
// today without the next date in front, which moves from day to day, nor
// the blanks before the rest.
std::string recordLine(const Reminder& reminder, const CalDate& today);

}  // namespace kivo::ics
