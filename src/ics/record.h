// kivo-ics: a vdir's record, what kivo-ics last saw and wrote in the folder,
// so that a sync tells a change made in kivo from one made in the folder.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "calendar/calendar.h"
#include "ics/mapping.h"
#include "store/replace.h"

namespace kivo::ics {

// A text file, ".kivo-ics-record" in the folder; per file what it held and
// the reminder it was written for.
struct RecordEntry {
    std::string line;   // the reminder's data-file line without its next date; empty: the file is another program's, left alone
    uint64_t hash = 0;  // contentHash of the file's bytes
};
// By the file's name without ".ics": the UID, for a file of kivo's own.
using VdirRecord = std::unordered_map<std::string, RecordEntry>;
// What decides the bytes of every event beside the reminders themselves:
// under other settings every file is made again and compared.
std::string settingsKey(const AlarmSetting& alarm);
// The record as a run finds it.
struct StoredRecord {
    VdirRecord entries;
    std::string settings;  // those the entries were written under
    std::string bytes;     // the file as read, for writeRecord to compare
};
// The record of dir; its entries and settings empty when there is none, it
// is no regular file (a link is not followed), or it is not of this form.
StoredRecord readRecord(const std::string& dir);
// Writes the record (by rename, never through a link), unless before, the
// bytes readRecord found, are these already.
ReplaceResult writeRecord(const std::string& dir, const std::string& settings, const VdirRecord& record,
                          const std::string& before);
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
