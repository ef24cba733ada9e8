// The core as kivo-ics reads it: the start-up settings that say where the data
// file is, the locked reading of the file, one line's parse, and a line as
// kivo writes it.
#include <string>
#include <utility>

#include "ics/source.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo::ics {
// Only a Failed line goes to locatedMessage for its words; a line of another kind gets the general
// sentence, with number as its place.
std::string refusalOf(const ParsedLine& line, uint32_t number) {
    if (line.kind != LineKind::Failed) return "line " + std::to_string(number) + " of the data file is not one kivo accepts";
    return locatedMessage(line, kivo::dataFileLine(number));
}

DataFileSetting locateDataFile(const std::optional<std::string>& kivoDir, const std::optional<std::string>& kivo) {
    StartSettings start;
    DataFileSetting setting;
    if (kivoDir) readKivoDir(start, *kivoDir);
    if (kivo) {
        // A fault returns at once: setting.path stays empty and the other fields keep their
        // defaults, so callers must test error first.
        if (const char* fault = readKivoVariable(start, *kivo)) {
            setting.error = fault;
            return setting;
        }
    }
    // Runs after both variables are read into start, since the path copied below is taken from
    // what they left there.
    completeDataPath(start);
    if (namesNoFolder(start.kivoDir)) {
        setting.error = "KIVODIR is not a folder: " + start.kivoDir;
        return setting;
    }
    setting.path = start.dataPath;
    setting.backup = start.backup != 0;
    setting.times = start.times != 0;
    setting.lookaheadDays = start.lookaheadDays;
    return setting;
}

DataFileRead readDataFileInto(const DataFileSetting& setting, const CalDate& today, Store& store, DataLock& lock) {
    DataFileRead result;
    // Set before the read, so that a refused file still reports the default lookahead.
    result.lookaheadDays = setting.lookaheadDays;
    try {
        lockDataFile(setting.path, lock, LockPatience::AsLongAsItTakes);
        const FileRead read = readDataFile(setting.path, today, store, lock);
        // A stop kind of Empty means no line stopped the reading. After a refused line, the file's
        // own lookahead is not taken over.
        if (read.stop.kind != LineKind::Empty) {
            result.refusal = refusalOf(read.stop, read.stopLine);
            result.lineRefused = true;
        } else if (read.settings.lookahead != NoLookahead) {
            result.lookaheadDays = read.settings.lookahead;
            result.lookaheadForced = true;
        }
    } catch (const StoreFailure& failure) {
        // lineRefused stays false here, which lets a caller tell a failure of the file from a
        // refused line.
        result.refusal = failure.message;
    }
    return result;
}

// The parameter is taken by value, so clearing link leaves a caller's copied reminder in its list.
Reminder detached(Reminder reminder) {
    reminder.link = nullptr;
    return reminder;
}

DataFileContent readReminders(const DataFileSetting& setting, const CalDate& today) {
    DataFileContent content;
    Store store;
    DataLock lock;  // released on return
    const DataFileRead read = readDataFileInto(setting, today, store, lock);
    content.lookaheadDays = read.lookaheadDays;
    content.lookaheadForced = read.lookaheadForced;
    content.error = read.refusal;
    // Returns before the move below, so reminders stored ahead of a refused line are not handed
    // out.
    if (!content.error.empty()) return content;
    // The records in the order the file holds them.
    content.reminders.reserve(store.reminders.records.size());
    // Moving empties the store's records, which is harmless because store is local and ends with
    // this call.
    for (Reminder& record : store.reminders.records) content.reminders.push_back(detached(std::move(record)));
    return content;
}

std::optional<Reminder> parseDataLine(const std::string& line, const CalDate& today, std::string& error) {
    error.clear();
    ParsedLine parsed = parseLine(line.c_str(), kivo::dataFileLine(1), today);
    switch (parsed.kind) {
        case LineKind::NewReminder:
            return detached(std::move(parsed.record));
        case LineKind::Empty:
        // Both kinds return with error still empty, which is how a caller tells them from a
        // refusal.
        case LineKind::NewRequest:
            return std::nullopt;
        default:
            error = refusalOf(parsed, 1);
            return std::nullopt;
    }
}

std::string dataFileLine(const Reminder& reminder, const CalDate& today) {
    return renderReminder(reminder, true, today.dayNumber);
}

}  // namespace kivo::ics
