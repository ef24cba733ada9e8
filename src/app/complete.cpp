#include <string>
#include <vector>

#include "app/app.h"
#include "commands/commands.h"
#include "store/store.h"

namespace kivo {
namespace {

// The data file's reminders as a run would read them, without the lock and
// without a word to standard error: whatever cannot be read (a KIVO that does
// not read, a missing file, a line that stops) leaves the rest as it is.
void readForCompletion(const Invocation& invocation, Store& store, const CalDate& today) {
    StartSettings settings;
    if (invocation.kivoDir) readKivoDir(settings, *invocation.kivoDir);
    if (invocation.kivo && readKivoVariable(settings, *invocation.kivo)) return;
    completeDataPath(settings);
    DataLock unlocked;
    if (!openDataFileUnlocked(settings.dataPath, unlocked)) return;
    try {
        readDataFile(settings.dataPath, today, store, unlocked);
    } catch (const StoreFailure&) {
    }
}

}  // namespace

void answerCompletion(const Invocation& invocation) {
    const std::vector<std::string>& args = invocation.args;
    if (args.empty()) return;
    const std::string& mode = args[0];
    if (mode != "--complete" && mode != "--complete-ics" && mode != "--complete-variable") return;
    const std::vector<std::string> words(args.begin() + 1, args.end());
    if (mode == "--complete-ics") {
        printCompletions(completeIcs(words));
    } else if (mode == "--complete-variable") {
        printCompletions(completeKivoVariable(words.empty() ? "" : words.back()));
    } else {
        CalDate today;
        today.month = invocation.month;
        today.day = invocation.day;
        today.year = invocation.year;
        today.dayNumber = dayNumberOf(today.month, today.day, today.year);
        today.weekday = weekdayOf(today.dayNumber);
        Store store;
        readForCompletion(invocation, store, today);
        printCompletions(completeKivo(words.empty() ? std::vector<std::string>{""} : words, store.reminders, today));
    }
    endRun(0);
}

}  // namespace kivo
