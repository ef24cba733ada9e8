// The commands of kivo-ics and what they write.
#include <string>

#include "ics/files.h"
#include "ics/ics.h"
#include "ics/import.h"
#include "ics/mapping.h"
#include "ics/source.h"
#include "ics/sync.h"
#include "ics/writer.h"

#ifndef KIVO_VERSION
// Used when the build defines no version of its own; --version then prints "kivo-ics unknown". A
// build that sets it must give a string literal, since runIcs joins it to other text.
#define KIVO_VERSION "unknown"
#endif

namespace kivo::ics {
namespace {

constexpr const char* ProgramName = "kivo-ics";

// Goes to standard error under the message of a usage error, and to standard output above HelpText
// for --help. It ends its own last line, so whatever follows starts on a fresh one.
constexpr const char* UsageText =
    "usage: kivo-ics export [--alarms] [-o FILE | --vdir DIR]\n"
    "       kivo-ics import [--dry-run] FILE... | --vdir DIR\n"
    "       kivo-ics sync [--dry-run] [--force-delete] [--take FILE] [--zone ZONE] [--alarms] --vdir DIR\n"
    "       kivo-ics --help | --version\n";

constexpr const char* HelpText =
    "Writes the reminders of kivo's data file as iCalendar events, one per\n"
    "reminder, for any calendar program. The data file is the one kivo uses\n"
    "(KIVODIR, FILE: in KIVO). With TIMES in KIVO a text that opens with a time\n"
    "of day (9:30, 9:30-10:15) is a timed event in the user's zone (TZ).\n"
    "\n"
    "  export             one calendar to standard output\n"
    "  -o FILE            ... to FILE instead, replaced whole (left as it is when\n"
    "                     it holds the same calendar)\n"
    "  --vdir DIR         keep DIR as a vdir: one FILE.ics per reminder, written\n"
    "                     only when it changed; files of reminders that are gone\n"
    "                     are removed; files of other programs are left alone\n"
    "  --alarms           an alarm at the default lookahead (LOOK: in KIVO, or 10\n"
    "                     days) for every reminder without its own\n"
    "  import FILE...     add a reminder for each event kivo can say exactly\n"
    "                     (- reads standard input); why each other event is\n"
    "                     left out goes to standard error\n"
    "  --vdir DIR         ... from the files of other programs in DIR; a file\n"
    "                     is taken over (removed) only when kivo keeps every\n"
    "                     event of it whole, any other stays in the calendar\n"
    "  --dry-run          show the lines an import would add and the files it\n"
    "                     would take over, change nothing\n"
    "  sync --vdir DIR    both ways at once: changes made in kivo are written to\n"
    "                     DIR, changes made in DIR by other programs are taken\n"
    "                     into kivo where kivo can say them exactly; a conflict\n"
    "                     or a change kivo cannot say is left, and said once;\n"
    "                     the events that stay in DIR are written, one line an\n"
    "                     occurrence of the coming year, to DIR/.calendar.tmp\n"
    "                     for kivo to list (ALSO: in KIVO); import --vdir too\n"
    "  --force-delete     delete in kivo also when more than half of the events\n"
    "                     are gone from DIR at once (without it nothing is deleted)\n"
    "  --take FILE        the version of FILE in DIR wins its named conflict: its\n"
    "                     event is taken into kivo (as the reminder's change, or\n"
    "                     added under its UID)\n"
    "  --zone ZONE        with TIMES: move the timed events to ZONE (floating for\n"
    "                     none); without it they stay in the zone of the folder;\n"
    "                     TIMES off: --zone none makes them all-day again\n"
    "  --dry-run          show every decision of the sync, change nothing\n"
    "  --help             this text\n"
    "  --version          the version\n";

struct ExportRequest {
    bool alarms = false;
    std::string outputFile;
    std::string vdir;
};

// Gives status 1 with the message first, prefixed by say, then the usage lines without a prefix.
// Standard output stays empty, so a pipe reading a calendar gets nothing from a mistyped command.
Outcome usageError(const std::string& message) {
    Outcome outcome;
    outcome.status = 1;
    say(outcome.err, message);
    outcome.err += UsageText;
    return outcome;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; args[at]
// is the option. False when the option is not name.
bool optionValue(const std::vector<std::string>& args, size_t& at, const std::string& name, std::string& value,
                 std::string& error) {
    const std::string& arg = args[at];
    // The "=" is part of the comparison, so a longer option that merely begins with name does not
    // match. For "--vdir=cal", 7 characters are compared and the value is "cal"; an argument
    // shorter than that cannot match.
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        value = arg.substr(name.size() + 1);
    } else if (arg == name) {
        // The result is true although the value is missing: the option was recognised, and false
        // would let the caller go on and replace this error with "unknown option".
        if (at + 1 >= args.size()) {
            error = name + " needs a value";
            return true;
        }
        // Moves the caller's own index onto the value, so that its loop steps past it. With export
        // -o a.ics --alarms, at goes from 1 to 2 here and the loop continues at 3. The value is
        // taken as it stands, even when it begins with a dash.
        value = args[++at];
    } else {
        return false;
    }
    // Covers both "--vdir=" and a separate empty argument. The option readers take an empty field
    // to mean that the option was not given, so an empty value must not get through as a valid
    // one.
    if (value.empty()) error = name + " needs a value";
    return true;
}

// Reads the options of export; error is empty when they are all understood.
ExportRequest readExportOptions(const std::vector<std::string>& args, std::string& error) {
    ExportRequest request;
    // Starts at 1 because args[0] is the command. The loop ends at the first error, which is
    // therefore the one reported.
    for (size_t at = 1; at < args.size() && error.empty(); ++at) {
        std::string value;
        if (args[at] == "--alarms")
            request.alarms = true;
        else if (optionValue(args, at, "-o", value, error) || optionValue(args, at, "--output", value, error))
            request.outputFile = value;
        else if (optionValue(args, at, "--vdir", value, error))
            request.vdir = value;
        else
            error = "unknown option " + args[at];
    }
    // Checked after the loop, so the two options conflict in either order. An earlier error is
    // kept.
    if (error.empty() && !request.outputFile.empty() && !request.vdir.empty())
        error = "-o and --vdir cannot be given together";
    return request;
}

// Reads the options of sync; error is empty when they are all understood.
VdirRequest readSyncOptions(const std::vector<std::string>& args, std::string& error) {
    // The direction, way, is not set here: a sync runs with the default of VdirRequest, while
    // export and import with --vdir each set their own.
    VdirRequest request;
    for (size_t at = 1; at < args.size() && error.empty(); ++at) {
        // optionValue writes straight into the request, so the last of a repeated option wins.
        // Only when all three calls return false is the argument unknown.
        if (args[at] == "--dry-run")
            request.dryRun = true;
        else if (args[at] == "--force-delete")
            request.forceDelete = true;
        else if (args[at] == "--alarms")
            request.alarms = true;
        else if (!optionValue(args, at, "--vdir", request.dir, error) &&
                 !optionValue(args, at, "--take", request.take, error) &&
                 !optionValue(args, at, "--zone", request.zone, error))
            error = "unknown option " + args[at];
    }
    if (error.empty() && request.dir.empty()) error = "sync needs --vdir DIR";
    // The file as named in DIR: its name alone, without ".ics".
    if (const size_t slash = request.take.rfind('/'); slash != std::string::npos) request.take.erase(0, slash + 1);
    // Runs after the folder part is cut off: "cal/abc.ics" became "abc.ics" and now becomes "abc".
    // The size test keeps the subtraction from wrapping on short names and leaves a bare ".ics" as
    // it is.
    if (request.take.size() > 4 && request.take.compare(request.take.size() - 4, 4, ".ics") == 0)
        request.take.resize(request.take.size() - 4);
    return request;
}

// Reads the options and files of import; error is empty when they are all
// understood.
ImportRequest readImportOptions(const std::vector<std::string>& args, std::string& error) {
    ImportRequest request;
    for (size_t at = 1; at < args.size() && error.empty(); ++at) {
        std::string value;
        // The order of the tests matters: --vdir has to be tried before the test for a leading
        // dash, which would reject it. A lone "-" passes that test and is kept as a file, in the
        // order given.
        if (args[at] == "--dry-run")
            request.dryRun = true;
        else if (optionValue(args, at, "--vdir", value, error))
            request.vdir = value;
        else if (args[at] != "-" && args[at].compare(0, 1, "-") == 0)
            error = "unknown option " + args[at];
        else
            request.files.push_back(args[at]);
    }
    // With the next check, this leaves exactly one source, files or a folder; runIcs relies on it
    // when it looks at vdir alone to choose between them.
    if (error.empty() && request.files.empty() && request.vdir.empty()) error = "import needs a FILE or --vdir DIR";
    if (error.empty() && !request.files.empty() && !request.vdir.empty())
        error = "FILE and --vdir cannot be given together";
    return request;
}

// The calendar to standard output or to a file, written only when it
// changed.
Outcome runExport(const Invocation& invocation, const ExportRequest& request) {
    // A folder is written by the same runVdir that serves sync, limited to one direction. This
    // returns before the data file is located or read here.
    if (!request.vdir.empty()) {
        VdirRequest vdir;
        vdir.dir = request.vdir;
        vdir.way = VdirWay::ToFolder;
        vdir.alarms = request.alarms;
        return runVdir(invocation, vdir);
    }
    Outcome outcome;
    // Set to failure first, so that each early return below reports 1; only the last step changes
    // it to 0.
    outcome.status = 1;
    const DataFileSetting setting = locateDataFile(invocation.kivoDir, invocation.kivo);
    if (!setting.error.empty()) {
        say(outcome.err, setting.error);
        return outcome;
    }
    const DataFileContent content = readReminders(setting, invocation.today);
    if (!content.error.empty()) {
        say(outcome.err, content.error);
        return outcome;
    }
    // Has to come after readReminders, because the lookahead comes from the data file's content,
    // while times comes from the setting found before it.
    const AlarmSetting alarm{request.alarms, content.lookaheadDays, content.lookaheadForced, setting.times,
                             knownZone(invocation.zoneName)};
    // With no record of when a rule was first written, it starts in the
    // current year: the calendar is the same all year, and no client shows
    // the decades before it.
    EventStream events(content.reminders, alarm, dayNumberOf(1, 1, invocation.today.year));
    // The whole text is built before any output, so both destinations get the same calendar.
    std::string text = calendarText(events);
    if (request.outputFile.empty()) {
        outcome.out = std::move(text);
    } else if (const ReplaceResult written = writeUnlessSame(request.outputFile, text, true, true); !written) {
        // The status is still 1 here. When the write succeeds, or the file already held the same
        // calendar, standard output stays empty.
        say(outcome.err, replaceFailure(request.outputFile, written));
        return outcome;
    }
    outcome.status = 0;
    return outcome;
}

}  // namespace

// Appends, so several messages can gather in one stream, each on its own line: "no command given"
// becomes "kivo-ics: no command given" and a line end. Only the start of a message gets the
// prefix, also when it holds line ends.
void say(std::string& stream, const std::string& message) {
    stream += ProgramName;
    stream += ": ";
    stream += message;
    stream += '\n';
}

// For a caller with no standard input to hand over; the command sees it as empty text.
Outcome runIcs(const Invocation& invocation) { return runIcs(invocation, ""); }

// Picks the command from args[0], so args must not include the program's name. Each command first
// turns its arguments into a request, and only a request without error is run. Results and
// messages come back in the Outcome instead of being printed here. The standard input text is
// passed on to an import of files alone.
Outcome runIcs(const Invocation& invocation, const std::string& standardInput) {
    const std::vector<std::string>& args = invocation.args;
    if (args.empty()) return usageError("no command given");
    Outcome outcome;
    // Anything after --help or --version is ignored, and neither touches the data file.
    if (args[0] == "--help") {
        outcome.out = std::string(UsageText) + "\n" + HelpText;
        return outcome;
    }
    if (args[0] == "--version") {
        outcome.out = std::string(ProgramName) + " " + KIVO_VERSION + "\n";
        return outcome;
    }
    std::string error;
    if (args[0] == "import") {
        // The request may be only half filled when error is set, so error is tested before any
        // field is used.
        const ImportRequest request = readImportOptions(args, error);
        if (!error.empty()) return usageError(error);
        if (request.vdir.empty()) return runImport(invocation, request, standardInput);
        // A vdir's files are taken over by the sync's phase for the folder's additions.
        VdirRequest vdir;
        vdir.dir = request.vdir;
        vdir.way = VdirWay::ToKivo;
        vdir.dryRun = request.dryRun;
        return runVdir(invocation, vdir);
    }
    if (args[0] == "sync") {
        const VdirRequest request = readSyncOptions(args, error);
        if (!error.empty()) return usageError(error);
        return runVdir(invocation, request);
    }
    // Tested before the options are read, so a mistyped command is named itself rather than one of
    // its options.
    if (args[0] != "export") return usageError("unknown command " + args[0]);
    const ExportRequest request = readExportOptions(args, error);
    if (!error.empty()) return usageError(error);
    return runExport(invocation, request);
}

}  // namespace kivo::ics
