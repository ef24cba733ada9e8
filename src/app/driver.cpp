#include <clocale>
#include <cstdlib>
#include <ctime>
#include <langinfo.h>
#include <new>
#include <string_view>

#include "app/app.h"
#include "commands/commands.h"
#include "console/console.h"
#include "spec/spec.h"

namespace kivo {
namespace {

std::unique_ptr<RunState> current = std::make_unique<RunState>();

// The single command-line string: a blank, then the arguments joined with
// single blanks; empty without arguments. It ends before the first carriage
// return, line feed or Ctrl-Z: a data-file line cannot hold them, so a text
// carrying one would be written back as lines of its own.
std::string formCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        line += ' ';
        line += arg;
    }
    return line.substr(0, line.find_first_of("\r\n\x1a"));
}

void initialise(const Invocation& invocation) {
    RunState& state = run();
    state.commandLine = formCommandLine(invocation.args);
    state.utf8Box = invocation.utf8;
    if (invocation.kivoDir) applyKivoDir(*invocation.kivoDir);
    if (invocation.zivuze) applyZivuze(*invocation.zivuze);
    if (invocation.kivo) applyKivoVariable(*invocation.kivo);
    completeDataPath();
    ensureDataFile();
    state.today.month = invocation.month;
    state.today.day = invocation.day;
    state.today.year = invocation.year;
    state.today.dayNumber = dayNumberOf(invocation.month, invocation.day, invocation.year);
    state.today.weekday = weekdayOf(state.today.dayNumber);
    if (state.options.attributesOn) checkAnsiDriver();
}

// "--help" or "--version" as the whole command line is answered before any
// setting or file is looked at; anything else is the reminder language's.
void answerHelpOrVersion(const std::vector<std::string>& args) {
    if (args.size() != 1) return;
    if (args[0] == "--help") showHelp();
    if (args[0] == "--version") showVersion();
}

bool holdsNonBlank(const std::string& line) { return *skipBlanks(line.c_str()) != '\0'; }

void runPhases(const Invocation& invocation) {
    answerHelpOrVersion(invocation.args);
    initialise(invocation);
    RunState& state = run();
    readDataFile();
    state.parseSource = state.commandLine.c_str();
    if (holdsNonBlank(state.commandLine) && parseSpec(state.commandLine.c_str())) state.options.updateFile = 1;
    if (!state.requestList.empty()) applyRequests();
    if (state.options.updateFile) showBanner();
    if (state.requestList.empty()) listDue();
    if (state.calendarWanted) showCalendar();
    if (state.options.updateFile) writeDataFile();
}

bool localeIsUtf8() {
    if (!std::setlocale(LC_CTYPE, "")) return false;
    std::string_view codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    return codeset == "UTF-8" || codeset == "utf8";
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

RunState& run() { return *current; }

void resetRun() { current = std::make_unique<RunState>(); }

// One run on fresh records, which it leaves in place. Storage that runs out
// anywhere in the run ends it here, after the unwinding has removed what a
// rewrite had begun; the data file is then as it was.
int runOnce(const Invocation& invocation) {
    int status = 0;
    try {
        resetRun();
        runPhases(invocation);
        if (run().options.failureReported) status = 1;
    } catch (const RunEnded& ended) {
        status = ended.status;
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
        status = 1;
    }
    finishConsole();  // the exit look, on this and every other way out
    return status;
}

int runKivo(const Invocation& invocation) {
    const int status = runOnce(invocation);
    resetRun();  // releases the records and the data-file lock
    return status;
}

// Storage that runs out while the arguments and the variables are taken, before
// any run has begun, ends the process with the same message as in a run.
void mainEntry(int argc, char** argv) try {
    Invocation invocation;
    for (int i = 1; i < argc; ++i) invocation.args.emplace_back(argv[i]);
    invocation.kivo = environmentValue("KIVO");
    invocation.kivoDir = environmentValue("KIVODIR");
    invocation.zivuze = environmentValue("ZIVUZE");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    invocation.month = static_cast<uint16_t>(local.tm_mon + 1);
    invocation.day = static_cast<uint16_t>(local.tm_mday);
    invocation.year = static_cast<uint16_t>(local.tm_year + 1900);
    invocation.utf8 = localeIsUtf8();
    const int status = runOnce(invocation);
    // The records live until the process ends, which releases them (and the
    // lock) at once instead of one by one.
    std::fflush(nullptr);
    std::_Exit(status);
} catch (const std::bad_alloc&) {
    reportOutOfMemory();
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace kivo
