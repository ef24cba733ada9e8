#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "commands/commands.h"
#include "console/console.h"
#include "language/language.h"

namespace kivo {
namespace {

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

// The arguments without "--json", which counts wherever it stands before a
// "--" (behind one it is text); json tells whether it stood there.
std::vector<std::string> withoutJsonOption(const std::vector<std::string>& args, bool& json) {
    std::vector<std::string> kept;
    bool textOnly = false;
    for (const std::string& arg : args) {
        if (arg == "--") textOnly = true;
        if (!textOnly && arg == "--json")
            json = true;
        else
            kept.push_back(arg);
    }
    return kept;
}

void initialise(RunState& state, const Invocation& invocation) {
    state.commandLine = formCommandLine(withoutJsonOption(invocation.args, state.json));
    // What a program reads has no banner: it counts as shown.
    if (state.json) state.options.bannerShown = 1;
    state.utf8Box = invocation.utf8;
    state.terminalNamed = invocation.term && !invocation.term->empty() && *invocation.term != "dumb";
    state.noColor = invocation.noColor && !invocation.noColor->empty();
    if (invocation.kivoDir) readKivoDir(state, *invocation.kivoDir);
    if (invocation.zivuze) applyZivuze(state, *invocation.zivuze);
    if (invocation.kivo) applyKivoVariable(state, *invocation.kivo);
    completeDataPath(state);
    checkKivoDir(state);
    ensureDataFile(state);
    state.today.month = invocation.month;
    state.today.day = invocation.day;
    state.today.year = invocation.year;
    state.today.dayNumber = dayNumberOf(invocation.month, invocation.day, invocation.year);
    state.today.weekday = weekdayOf(state.today.dayNumber);
    if (state.json) state.attributesOn = 0;
    if (state.attributesOn) checkAnsiDriver(state);
}

// A failure that lets the run go on; the run still ends with status 1.
void reportAndGoOn(RunState& state, std::string_view message) {
    warn(message);
    state.options.failureReported = 1;
}

// The listing's line for a reminder at its next date, without highlight.
std::string listedForm(const Reminder& reminder) {
    std::string line;
    appendListingLine(line, ListingRow{reminder.next, &reminder, nullptr, false});
    return line;
}

// The reminder of the data file written alike, if any. Only those with the
// same text are rendered.
const Reminder* alreadyHeld(const Store& store, const Reminder& record, uint32_t today) {
    const ReminderList& reminders = store.reminders;
    for (const Reminder* held = reminders.head.link; held != &reminders.tail; held = held->link)
        if (held->next.dayNumber != 0 && writtenAlike(record, *held, today)) return held;
    return nullptr;
}

// A reminder typed twice would be held twice, and neither could then be
// deleted from the command line alone: the second adds nothing.
bool addFromCommandLine(RunState& state, ParsedLine&& line) {
    if (const Reminder* held = alreadyHeld(state.store, line.record, state.today.dayNumber)) {
        warn("already in " + state.dataPath + ", nothing added: " + listedForm(*held));
        return false;
    }
    state.added = &insertRecord(state.store, line.kind, std::move(line.record), SameDay::First);
    state.addedReading = line.reading;
    state.addedDateWord = std::move(line.dateWord);
    return true;
}

// On a terminal, a reminder added that the listing will not show, or whose
// date was read otherwise than typed, is confirmed on one line: the reminder
// as the listing would show it at its next date, and how its date was read.
void confirmAdd(const RunState& state) {
    if (!state.added || !errorIsTerminal()) return;
    const Reminder& added = *state.added;
    const Window window{state.today.dayNumber, state.lookaheadDays, state.options.lookaheadForced != 0};
    const bool listed = (classify(added, window) & StatusDue) != 0;
    if (listed && state.addedReading == DateReading::AsWritten) return;
    const CalDate& next = added.next;
    const std::string& word = state.addedDateWord;
    std::string line = "added " + listedForm(added);
    switch (state.addedReading) {
        case DateReading::AsWritten:
            break;
        case DateReading::MonthYear:
            line += " (" + word + " read as every day of " + monthNames[next.month] + " " +
                    std::to_string(next.year) + ")";
            break;
        case DateReading::PulledBack:
            line += " (" + word + " read as " + std::to_string(next.month) + "/" + std::to_string(next.day) +
                    ", the month's last day)";
            break;
        case DateReading::FollowingYear:
            line += " (next in " + std::to_string(next.year) + ")";
            break;
    }
    warn(line);
}

// Ends the run as a line that stopped says: the banner for /V, the unknown
// switch named and the usage text, or the failure with its place.
[[noreturn]] void endAtLine(RunState& state, const ParsedLine& line, LineSource source) {
    switch (line.kind) {
        case LineKind::Version:
            showBanner(state);
            endRun(0);
        case LineKind::Usage:
            showBanner(state);
            warn(locatedMessage(line, source));
            showUsage(state);
        default:
            failAt(state, line, source);
    }
}

// "--help" or "--version" as the whole command line is answered before any
// setting or file is looked at; anything else is the reminder language's.
void answerHelpOrVersion(const std::vector<std::string>& args) {
    if (args.size() != 1) return;
    if (args[0] == "--help") showHelp();
    if (args[0] == "--version") showVersion();
}

// Takes the data file's lock, saying once why the run waits when another run
// holds it for more than about a second (at its pause, say).
void lockData(RunState& state) {
    if (lockDataFile(state.dataPath, state.dataLock, LockPatience::AboutASecond)) return;
    warn("waiting for " + state.dataPath + ", in use by another kivo run");
    lockDataFile(state.dataPath, state.dataLock, LockPatience::AsLongAsItTakes);
}

void readData(RunState& state) {
    FileRead read;
    try {
        if (!state.unlocked)
            lockData(state);
        else if (!openDataFileUnlocked(state.dataPath, state.dataLock))
            fail("can't open data file " + state.dataPath + ": " + std::strerror(errno));
        read = readDataFile(state.dataPath, state.today, state.store, state.dataLock);
    } catch (const StoreFailure& failure) {
        fail(failure.message);
    }
    applySettings(state, read.settings);
    if (read.stop.kind != LineKind::Empty) endAtLine(state, read.stop, dataFileLine(read.stopLine));
}

// The ALSO files, each read as it is now, whatever its state; what cannot be
// read of them is said and the run goes on, as a calendar made by another
// program must not stop every run.
void readAlsoFiles(RunState& state, const std::optional<std::string>& kivoDir) {
    for (const std::string& named : state.alsoPaths) {
        const std::string path = alsoPathOf(named, kivoDir.value_or(""));
        for (const std::string& note : readReadOnlyFile(path, state.today, state.store, state.dataLock)) warn(note);
    }
}

// The command line, when it holds a non-blank character, parsed against the
// day of the clock; taken into the run only after the data file.
std::optional<ParsedLine> parseCommandLine(const RunState& state) {
    if (*skipBlanks(state.commandLine.c_str()) == '\0') return std::nullopt;
    return parseLine(state.commandLine.c_str(), CommandLineSource, state.today);
}

// A command line that looks at a day makes it the run's today before the
// data file is read, so that every reminder resolves from that day on.
void lookAtDay(RunState& state, const std::optional<ParsedLine>& command) {
    if (!command || command->kind != LineKind::Empty || command->settings.viewDay.dayNumber == 0) return;
    state.today = command->settings.viewDay;
    state.viewing = true;
}

// A --json run reads without the lock unless its command line adds,
// deletes, forgets or asks for the rewrite.
bool readsUnlocked(const RunState& state, const std::optional<ParsedLine>& command) {
    if (!state.json) return false;
    if (!command) return true;
    return command->kind == LineKind::Empty && !command->settings.forceUpdate;
}

// A record added means a rewrite.
void takeCommandLine(RunState& state, std::optional<ParsedLine>&& command) {
    if (command && takeLine(state, std::move(*command), CommandLineSource)) state.options.updateFile = 1;
}

void carryOutRequests(RunState& state) {
    showBanner(state);
    try {
        applyRequests(state.store, state.today.dayNumber, state.json ? Echo::Err : Echo::Out);
    } catch (const RequestFailure& failure) {
        fail(failure.message);
    }
    state.options.updateFile = 1;
}

ListingSettings listingSettings(const RunState& state, const Look& look) {
    const RunOptions& options = state.options;
    ListingSettings settings;
    settings.window = Window{state.today.dayNumber, state.lookaheadDays, options.lookaheadForced != 0};
    settings.noUpdate = state.noUpdate != 0;
    settings.pauseAfter = options.pauseAfter != 0;
    settings.times = state.times != 0;
    settings.agenda = state.agenda != 0;
    settings.look = look;
    return settings;
}

// The listing's rows are made once: making them clears passed forget dates.
std::vector<ListingRow> dueRows(RunState& state, const ListingSettings& settings) {
    bool update = false;
    std::vector<ListingRow> rows = listingRows(state.store.reminders, state.store.readOnly, settings, update);
    if (update) state.options.updateFile = 1;
    return rows;
}

CalendarSettings calendarSettings(RunState& state, const Look& look) {
    CalendarSettings settings;
    state.calYear = static_cast<uint16_t>(fullYear(static_cast<int16_t>(state.calYear)));
    settings.month = state.calMonth;
    settings.year = state.calYear;
    settings.column = state.calColumn;
    settings.row = state.calRow;
    settings.placed = state.calPlaced != 0;
    settings.today = state.today.dayNumber;
    settings.utf8Box = state.utf8Box;
    settings.spans = spanDays(state.store.reminders);
    for (const ReadOnlyCalendar& calendar : state.store.readOnly) {
        const auto more = spanDays(calendar.reminders);
        settings.spans.insert(settings.spans.end(), more.begin(), more.end());
    }
    settings.look = look;
    return settings;
}

void drawCalendar(RunState& state, const CalendarSettings& settings, CalendarPlace place) {
    if (!showCalendar(settings, place)) reportAndGoOn(state, "invalid month/year for calendar");
}

// The listing's rows for programs, each with its file and line as the run
// leaves the data file: rewritten, or as read.
void printJson(const RunState& state, const std::vector<ListingRow>& rows, bool rewrite) {
    const Store& store = state.store;
    JsonSources sources{state.dataPath, rewrite ? rewrittenLines(store, state.today.dayNumber, state.noUpdate != 0)
                                                : lineOfEach(store.reminders.records, store.lines)};
    printJsonRows(rows, sources, state.today.dayNumber);
}

ReplaceResult rewriteData(RunState& state) {
    return writeDataFile(state.dataPath, state.store, state.today.dayNumber, state.noUpdate != 0, state.dataLock,
                         state.backup != 0);
}

// A group by its name, or by its number when it has none.
std::string groupName(gid_t group) {
    std::vector<char> buffer(4096);
    struct group entry;
    struct group* found = nullptr;
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(group);
}

// A failed rewrite says why, as the system's tools do: "...: No space left on
// device"; one that could not keep the file's group says which it has now.
void reportRewrite(RunState& state, const ReplaceResult& written) {
    if (written.groupChanged)
        warn(state.dataPath + " is now in group " + groupName(written.groupNow) +
             ", without group access: its group " + groupName(written.groupLost) + " is not one of yours");
    if (written) return;
    std::string reason = std::strerror(written.error);
    if (written.step == ReplaceStep::Backup) reason = "can't keep its backup: " + reason;
    reportAndGoOn(state, "unable to update data file " + state.dataPath + ": " + reason);
}

void runPhases(RunState& state, const Invocation& invocation) {
    answerHelpOrVersion(invocation.args);
    answerCompletion(invocation);
    initialise(state, invocation);
    std::optional<ParsedLine> command = parseCommandLine(state);
    lookAtDay(state, command);
    state.unlocked = readsUnlocked(state, command);
    readData(state);
    readAlsoFiles(state, invocation.kivoDir);
    takeCommandLine(state, std::move(command));
    if (state.json) {
        state.calendarWanted = 0;
        state.options.pauseAfter = 0;
    }
    // A look at a day, or a read without the lock, leaves the data file's
    // requests and its rewrite alone.
    const bool changes = !state.viewing && !state.unlocked;
    const bool requests = changes && !state.store.requests.empty();
    if (requests) carryOutRequests(state);
    if (changes && state.options.updateFile) showBanner(state);
    confirmAdd(state);
    // The look is settled by now (the check at start-up); the listing and the
    // calendar are given it. The listing's rows are made first: making them
    // may clear passed forget dates, which the rewrite then writes.
    const Look look = runLook(state.terminalNamed);
    const ListingSettings listing = listingSettings(state, look);
    std::vector<ListingRow> rows;
    // For programs the listing shows what the requests left.
    if (!requests || state.json) rows = dueRows(state, listing);
    // With /P what the run changed is saved before the listing and its pause,
    // so that a pause cut short (Ctrl-C, a closed window) loses nothing. The
    // listing and the calendar change nothing that the rewrite writes, and
    // the outcome is said where it always is, at the end.
    std::optional<ReplaceResult> saved;
    if (changes && !requests && state.options.pauseAfter && state.options.updateFile) saved = rewriteData(state);
    CalendarSettings calendar;
    CalendarPlace place = CalendarPlace::After;
    if (state.calendarWanted) {
        calendar = calendarSettings(state, look);
        place = placeCalendar(calendar, rowsWritten(), screenRowsOf(rows, listing));
        if (place == CalendarPlace::Before) drawCalendar(state, calendar, place);
    }
    if (state.json)
        printJson(state, rows, changes && state.options.updateFile);
    else if (!requests)
        printListing(rows, listing);
    if (state.calendarWanted && place != CalendarPlace::Before) drawCalendar(state, calendar, place);
    if (changes && state.options.updateFile) reportRewrite(state, saved ? *saved : rewriteData(state));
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

bool takeLine(RunState& state, ParsedLine&& line, LineSource source) {
    applySettings(state, line.settings);
    switch (line.kind) {
        case LineKind::Empty:
            return false;
        case LineKind::NewReminder:
            if (source.commandLine) return addFromCommandLine(state, std::move(line));
            [[fallthrough]];
        case LineKind::NewRequest:
            insertRecord(state.store, line.kind, std::move(line.record),
                         source.commandLine ? SameDay::First : SameDay::Last);
            return true;
        default:
            endAtLine(state, line, source);
    }
}

namespace {

// What operator new's exception itself takes, with room to spare.
constexpr size_t ExceptionRoom = 1024;

// Called when operator new finds no storage. While there is room for the
// exception it is thrown as usual, so that the unwinding removes what a
// rewrite had begun. When even that is gone (the runtime's reserve for it is
// the process's first allocation, and may have failed too), the fixed message
// without the heap, the terminal given back, and the end; a temporary left
// then is removed by the next rewrite.
void onOutOfMemory() {
    if (void* room = std::malloc(ExceptionRoom)) {
        std::free(room);
        throw std::bad_alloc();
    }
    abandonReplacements();
    reportOutOfMemory();
    finishConsole();
    std::fflush(nullptr);
    std::_Exit(1);
}

// A standard descriptor the caller closed would be taken by the next file
// opened (the data file, its temporary), and a message would land in it. Each
// gets /dev/null opened the other way round, so that writing standard output
// or error, or reading standard input, fails as on a closed descriptor.
void occupyClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

// What the process sets up before anything else.
void prepareProcess() {
    std::set_new_handler(onOutOfMemory);
    // A write past a file-size limit fails with EFBIG and takes the ordinary
    // failure path, instead of the signal killing the run halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before anything is written: a reader gone must not end the run. For the
    // process, not each run: a program that runs kivo inside it keeps its own.
    catchSignals();
    occupyClosedStandardDescriptors();
}

// A reader that went away (kivo | head -1) is no failure to speak of.
bool readerLeft(const StreamFailures& failed) { return failed.out == EPIPE || failed.err == EPIPE; }

// A run whose output was lost has failed, whatever else it did: status 1,
// and the reason on standard error while that still takes it; nothing is said
// when the reader went away.
int statusAfterOutput(int status) {
    const StreamFailures failed = failedStreams();
    if (failed.out && !failed.err && !readerLeft(failed))
        warn(std::string("error writing standard output: ") + std::strerror(failed.out));
    return (failed.out || failed.err) && status == 0 ? 1 : status;
}

// The run is over and the data file saved: a process whose reader went away
// ends as a writer to a closed pipe does, by SIGPIPE, so that the shell and a
// pipeline see what they expect. A run started with SIGPIPE ignored keeps it
// so and ends with its status.
void endAsWriterWithoutReader() {
    if (!readerLeft(failedStreams())) return;
    struct sigaction current{};
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    raise(SIGPIPE);
}

// One run on fresh records, left in state for the caller to release. Storage
// that runs out anywhere in the run ends it here, after the unwinding has
// removed what a rewrite had begun; the data file is then as it was.
int runOnce(std::unique_ptr<RunState>& state, const Invocation& invocation) {
    dropAttributes();
    int status = 0;
    try {
        state = std::make_unique<RunState>();
        runPhases(*state, invocation);
        if (state->options.failureReported) status = 1;
    } catch (const RunEnded& ended) {
        status = ended.status;
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
        status = 1;
    }
    finishConsole();  // the exit look, on this and every other way out
    return statusAfterOutput(status);
}

}  // namespace

int runKivo(const Invocation& invocation) {
    std::unique_ptr<RunState> state;
    return runOnce(state, invocation);
}

// Storage that runs out while the arguments and the variables are taken, before
// any run has begun, ends the process with the same message as in a run.
void mainEntry(int argc, char** argv) try {
    prepareProcess();
    Invocation invocation;
    for (int i = 1; i < argc; ++i) invocation.args.emplace_back(argv[i]);
    invocation.kivo = environmentValue("KIVO");
    invocation.kivoDir = environmentValue("KIVODIR");
    invocation.zivuze = environmentValue("ZIVUZE");
    invocation.term = environmentValue("TERM");
    invocation.noColor = environmentValue("NO_COLOR");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    invocation.month = static_cast<uint16_t>(local.tm_mon + 1);
    invocation.day = static_cast<uint16_t>(local.tm_mday);
    invocation.year = static_cast<uint16_t>(local.tm_year + 1900);
    invocation.utf8 = localeIsUtf8();
    std::unique_ptr<RunState> state;
    const int status = runOnce(state, invocation);
    // The records live until the process ends, which releases them (and the
    // lock) at once instead of one by one: _Exit runs no destructor.
    std::fflush(nullptr);
    endAsWriterWithoutReader();
    std::_Exit(status);
} catch (const std::bad_alloc&) {
    reportOutOfMemory();
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace kivo
