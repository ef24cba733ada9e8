// The core as kivo-ics reads it: kivo's own start-up settings, data-file
// reader, parser and line writer, which work on the records of one run. This
// file is the only one in src/ics that sets up such a run; each function here
// starts a fresh one, takes what it needs from it and leaves none behind.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "console/console.h"
#include "ics/ics.h"
#include "spec/spec.h"
#include "store/store.h"

namespace kivo::ics {
namespace {

// The prefix the core puts before each of its messages.
constexpr std::string_view CorePrefix = "kivo: ";

// While the core works for us, what it writes to standard error goes to a
// buffer: its last message becomes our error, and the banner it may write
// first is dropped.
class CapturedErrors {
public:
    CapturedErrors() {
        stream_ = open_memstream(&buffer_, &size_);
        if (stream_) setStreams(nullptr, stream_, 0);
    }
    ~CapturedErrors() {
        setStreams(nullptr, nullptr, 0);
        if (stream_) std::fclose(stream_);
        std::free(buffer_);
    }
    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;

    // The last message, without the core's prefix; fallback when there is none.
    std::string message(const std::string& fallback) {
        if (!stream_) return fallback;
        std::fflush(stream_);
        std::string text(buffer_ ? buffer_ : "", size_);
        for (size_t end = text.size(); end > 0;) {
            const size_t newline = text.rfind('\n', end - 1);
            const size_t begin = newline == std::string::npos ? 0 : newline + 1;
            const std::string line = text.substr(begin, end - begin);
            if (line.compare(0, CorePrefix.size(), CorePrefix) == 0) return line.substr(CorePrefix.size());
            if (begin == 0) break;
            end = newline;
        }
        return fallback;
    }

private:
    std::FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

void setToday(const CalDate& today) {
    CalDate& held = run().today;
    held = today;
    held.dayNumber = dayNumberOf(today.month, today.day, today.year);
    held.weekday = weekdayOf(held.dayNumber);
}

std::string lineRefused() {
    return "line " + std::to_string(run().options.fileLine) + " of the data file is not one kivo accepts";
}

}  // namespace

DataFileSetting locateDataFile(const std::optional<std::string>& kivoDir, const std::optional<std::string>& kivo) {
    DataFileSetting setting;
    resetRun();
    {
        CapturedErrors errors;
        try {
            if (kivoDir) applyKivoDir(*kivoDir);
            if (kivo) applyKivoVariable(*kivo);
            completeDataPath();
            setting.path = run().dataPath;
            setting.lookaheadDays = run().options.lookaheadDays;
        } catch (const RunEnded&) {
            setting.error = errors.message("the KIVO variable is not one kivo accepts");
        }
    }
    resetRun();
    return setting;
}

DataFileContent readReminders(const DataFileSetting& setting, const CalDate& today) {
    DataFileContent content;
    resetRun();
    {
        RunState& state = run();
        state.dataPath = setting.path;
        state.options.lookaheadDays = setting.lookaheadDays;
        setToday(today);
        CapturedErrors errors;
        try {
            readDataFile();
            // The list is in date order; its store keeps the order of the file.
            for (const Reminder& record : state.reminderList.records) {
                content.reminders.push_back(record);
                content.reminders.back().link = nullptr;
            }
            content.lookaheadDays = state.options.lookaheadDays;
            content.lookaheadForced = state.options.lookaheadForced != 0;
        } catch (const RunEnded&) {
            content.reminders.clear();
            content.error = errors.message(lineRefused());
        }
    }
    resetRun();  // releases the lock
    return content;
}

std::optional<Reminder> parseDataLine(const std::string& line, const CalDate& today, std::string& error) {
    error.clear();
    std::optional<Reminder> reminder;
    resetRun();
    {
        RunState& state = run();
        setToday(today);
        state.options.fileLine = 1;
        const std::string held = line;  // not the command line: the parser tells the two apart by address
        state.parseSource = held.c_str();
        CapturedErrors errors;
        try {
            parseSpec(held.c_str());
            if (!state.reminderList.records.empty()) {
                reminder = state.reminderList.records.front();
                reminder->link = nullptr;
            }
        } catch (const RunEnded&) {
            error = errors.message(lineRefused());
        }
    }
    resetRun();
    return reminder;
}

std::string dataFileLine(const Reminder& reminder, const CalDate& today) {
    resetRun();
    setToday(today);
    std::string line = renderReminder(reminder, true);
    resetRun();
    return line;
}

}  // namespace kivo::ics
