// The core as kivo-ics reads it: the start-up settings that say where the data
// file is, the locked reading of the file, one line's parse, and a line as
// kivo writes it.
#include <string>
#include <utility>

#include "ics/source.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo::ics {
std::string refusalOf(const ParsedLine& line, uint32_t number) {
    if (line.kind != LineKind::Failed) return "line " + std::to_string(number) + " of the data file is not one kivo accepts";
    return locatedMessage(line, kivo::dataFileLine(number));
}

DataFileSetting locateDataFile(const std::optional<std::string>& kivoDir, const std::optional<std::string>& kivo) {
    StartSettings start;
    DataFileSetting setting;
    if (kivoDir) readKivoDir(start, *kivoDir);
    if (kivo) {
        if (const char* fault = readKivoVariable(start, *kivo)) {
            setting.error = fault;
            return setting;
        }
    }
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

DataFileContent readReminders(const DataFileSetting& setting, const CalDate& today) {
    DataFileContent content;
    Store store;
    DataLock lock;  // released on return
    try {
        lockDataFile(setting.path, lock, LockPatience::AsLongAsItTakes);
        const FileRead read = readDataFile(setting.path, today, store, lock);
        if (read.stop.kind != LineKind::Empty) {
            content.error = refusalOf(read.stop, read.stopLine);
            return content;
        }
        content.lookaheadDays = setting.lookaheadDays;
        if (read.settings.lookahead != NoLookahead) {
            content.lookaheadDays = read.settings.lookahead;
            content.lookaheadForced = true;
        }
    } catch (const StoreFailure& failure) {
        content.error = failure.message;
        return content;
    }
    // The records in the order the file holds them.
    content.reminders.reserve(store.reminders.records.size());
    for (Reminder& record : store.reminders.records) {
        content.reminders.push_back(std::move(record));
        content.reminders.back().link = nullptr;
    }
    return content;
}

std::optional<Reminder> parseDataLine(const std::string& line, const CalDate& today, std::string& error) {
    error.clear();
    ParsedLine parsed = parseLine(line.c_str(), kivo::dataFileLine(1), today);
    switch (parsed.kind) {
        case LineKind::NewReminder:
            parsed.record.link = nullptr;
            return parsed.record;
        case LineKind::Empty:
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
