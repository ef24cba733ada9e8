// kivo-ics: the data file read through the core, as kivo reads it: where it
// is, its reminders under the lock, one line's parse, a line as kivo writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"

namespace kivo {
struct DataLock;
struct Store;
}

namespace kivo::ics {

// Where the data file is, found from the KIVODIR and KIVO values as kivo finds
// it, and the default lookahead (LOOK:). error is empty, or the message as the
// user reads it, without the program's name.
struct DataFileSetting {
    std::string path;
    uint16_t lookaheadDays = 10;
    bool backup = false;  // BACKUP: the rewrite keeps the file it replaces
    bool times = false;   // TIMES: a time opening a text is the reminder's time of day
    std::string error;
};
DataFileSetting locateDataFile(const std::optional<std::string>& kivoDir, const std::optional<std::string>& kivo);

// What the one reading of the data file found beside its reminders: the
// lookahead a run reading that file holds (a line of switches alone can set
// it and make it a floor), and why the file is refused.
struct DataFileRead {
    uint16_t lookaheadDays = 10;
    bool lookaheadForced = false;
    // Empty, or the message: the file cannot be opened or read, or a line of
    // it stops kivo's reading (the core's words with its place).
    std::string refusal;
    bool lineRefused = false;  // the refusal is a line's
};
// The one reading of the data file that export, import and sync share: the
// file at setting.path under its lock (taken into lock, which the caller
// holds until it has rewritten the file or no longer needs it), each line
// resolved against today into store.
DataFileRead readDataFileInto(const DataFileSetting& setting, const CalDate& today, Store& store, DataLock& lock);
// A reminder as a value of its own: a copy of one of the store's keeps no
// link into the store's list.
Reminder detached(Reminder reminder);

// The reminders of the data file in file order, each line resolved against
// today, and its lookahead, for a run that only reads (the lock goes before
// it returns). error as above; then no reminders.
struct DataFileContent {
    std::vector<Reminder> reminders;
    uint16_t lookaheadDays = 10;
    bool lookaheadForced = false;
    std::string error;
};
// Reads the whole file under the data-file lock, which it releases on return.
DataFileContent readReminders(const DataFileSetting& setting, const CalDate& today);

// The words of a data-file line that stops kivo's reading at line number:
// the core's failure with its place, or that kivo does not take it.
std::string refusalOf(const ParsedLine& line, uint32_t number);
// One data-file line resolved against today: the reminder it gives, or nullopt
// when it gives none (a line of switches, a request) or is refused, error then
// holding the reason (empty for a line that is merely no reminder).
std::optional<Reminder> parseDataLine(const std::string& line, const CalDate& today, std::string& error);
// The reminder's line as kivo writes it into the data file on day today.
std::string dataFileLine(const Reminder& reminder, const CalDate& today);

}  // namespace kivo::ics
