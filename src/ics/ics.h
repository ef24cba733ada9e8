// kivo-ics: the reminders of the data file as iCalendar (RFC 5545) events, for
// any calendar program and, through a vdir, for any CalDAV server.
//
// Each reminder becomes one all-day event whose occurrences, from any day on,
// begin with the date kivo gives the reminder as its next one on that day. The
// event is made from the reminder's date as given, its switches and its text
// alone, so the same reminder gives the same bytes on every day.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "store/replace.h"
#include "store/store.h"

namespace kivo::ics {

// A libical component, freed with everything in it when the owner goes.
struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Reading the data file through the core (source.cpp).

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

// The reminders of the data file in file order, each line resolved against
// today, and the lookahead a run reading that file holds (a line of switches
// alone can set it and make it a floor). error as above; then no reminders.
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

// The mapping (mapping.cpp, text.cpp).

// What decides the alarms and times beside the reminders themselves.
struct AlarmSetting {
    bool alarms = false;  // also an alarm at the default lookahead for reminders without their own
    uint16_t lookaheadDays = 10;
    bool lookaheadForced = false;  // the default is a floor for every reminder's own lookahead
    // TIMES: a reminder whose text opens with a time of day is a timed event,
    // its times in zone (a TZID knownZone gave), or floating when zone is "".
    bool times = false;
    std::string zone;
};

// A timed event lasts this long when its text gives no end, or to midnight
// when that comes sooner; with --alarms it also alarms this long before.
inline constexpr int DefaultMinutes = 60;
inline constexpr int StartAlarmMinutes = 15;

// One reminder as one all-day event. Dates are whole dates of the Gregorian
// calendar; a start carried into a display year may lie before 1981.
struct EventPlan {
    std::string uid;
    CalDate start;                    // DTSTART, the first date of the rule
    std::string rule;                 // the RRULE value; empty for none
    std::vector<CalDate> moreDates;   // RDATE: further occurrences, each after start
    std::vector<CalDate> exceptDates; // EXDATE: dates of the rule that are none
    int32_t alarmDays = -1;           // VALARM this many days before; -1 = none
    // A timed event: its start and end in minutes after the start date's
    // midnight (the end up to 1440, the midnight after), -1 for an all-day
    // one; its zone's TZID, "" for floating times; with --alarms an alarm
    // this many minutes before the start, -1 = none.
    int32_t startMinute = -1;
    int32_t endMinute = -1;
    std::string zone;
    int32_t alarmMinutes = -1;
    std::string summary;              // the text in UTF-8, after the time of a timed event
    std::string kivoDate;             // X-KIVO-DATE: the date as given and its switches (and a timed
                                      // event's time as written); empty for none
};

// The UID prefix that marks what kivo-ics made, here and in a vdir's file names.
inline constexpr const char* UidPrefix = "kivo-";

// The reminder's event; nullopt when it has no occurrence left (a date
// forgotten through its last day). A forgotten-through date keeps the rule's
// start and takes out the one occurrence it silences: the reminder's last date
// on or before it. The uid is left for uniqueUids to give.
std::optional<EventPlan> planEvent(const Reminder& reminder, const AlarmSetting& alarm);
// A UID for each reminder, in order: from its date as given and its text, with
// "-2", "-3" .. for reminders that share both, given in the order of the rest
// of their content, so that the order of the file does not matter.
std::vector<std::string> uniqueUids(const std::vector<Reminder>& reminders);
// The events of all reminders that have one, ordered by UID.
std::vector<EventPlan> planEvents(const std::vector<Reminder>& reminders, const AlarmSetting& alarm);
// The same events one at a time, so that a whole calendar is never held at
// once. The reminders must outlive the stream.
class EventStream {
public:
    EventStream(const std::vector<Reminder>& reminders, const AlarmSetting& alarm);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    // The next event into plan; false when none is left.
    bool next(EventPlan& plan);
    const AlarmSetting& setting() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
// The text as UTF-8: kept when it is UTF-8 already, else read as code page 437;
// control characters other than the tab become U+FFFD.
std::string summaryText(const std::string& text);
// An event's text as a data-file line may hold it, into text: decoded from
// charset (the CHARSET parameter, "" when none) to UTF-8 through iconv. Empty
// on success, else why it cannot be: a character set unknown or not the
// text's, bytes that are not UTF-8, a control character other than the tab
// (a line break is left for the caller to name).
std::string importedText(const std::string& value, const std::string& charset, std::string& text);

// The value of X-KIVO-DATE: the reminder's switches and its date as given,
// "/~M/D/YYYY /N /YYYYY Wkd M/D/YYYY" with * for a part not given and full
// years; made from nothing that changes from day to day.
std::string kivoDateOf(const Reminder& reminder);

// The dates of an event as a calendar holds them.
struct EventDates {
    CalDate start;                    // DTSTART; month, day and year are read
    std::string rule;                 // the RRULE value, its parts in any order; empty for none
    std::vector<CalDate> moreDates;   // RDATE, in any order
    std::vector<CalDate> exceptDates; // EXDATE, in any order
    // A timed event's start and end in minutes after the start date's
    // midnight (as EventPlan's), -1 for an all-day one, and the TZID.
    int32_t startMinute = -1;
    int32_t endMinute = -1;
    std::string zone;
};
// The data-file line of an event kivo-ics exported, as kivo writes it on day
// today: the reminder its X-KIVO-DATE value and SUMMARY give, when that
// reminder still exports to exactly these dates and this SUMMARY; nullopt
// when it does not (the event was changed elsewhere) or the value is no date.
// A timed event's value ends with the reminder's time as written, which the
// event's times must still be; it is only found with times (TIMES and the
// zone, as the export had them): without, nullopt, so that no time is ever
// lost.
std::optional<std::string> lineOfOwnEvent(const std::string& kivoDate, const EventDates& dates,
                                          const std::string& summary, const CalDate& today,
                                          const AlarmSetting& times = {});

// Writing iCalendar (writer.cpp, through libical).

// The PRODID of every calendar kivo-ics writes; a vdir file without it is
// someone else's.
inline constexpr const char* ProductId = "-//KIVO//kivo-ics//EN";
// The property of kivo-ics's own that carries an event's EventPlan::kivoDate.
inline constexpr const char* KivoDateProperty = "X-KIVO-DATE";
// The TZID of the user's zone as libical's built-in zones know it: the name
// itself ("Europe/Berlin", "UTC"); "" when libical knows no such zone, and
// times are then written floating.
std::string knownZone(const std::string& name);
// The UNTIL of a rule whose last occurrence starts at a time of day on a date
// in the zone (a TZID of knownZone, "" floating): twelve hours after that
// start, in UTC ("...Z") for a zone, floating for none.
std::string untilValue(const CalDate& date, int minute, const std::string& zone);
// One VCALENDAR holding the events in the order given, CRLF line ends, folded;
// the VTIMEZONE of the timed events' zone first.
std::string calendarText(const std::vector<EventPlan>& events);
// Where a calendar's text goes piece by piece; false stops the writing.
using TextSink = std::function<bool(const std::string& piece)>;
// The same text for the events of the stream, given to sink in pieces of
// about a megabyte; false when the sink stopped it. With TIMES the stream's
// zone has its VTIMEZONE in the calendar, timed events or none.
bool writeCalendar(EventStream& events, const TextSink& sink);

// A calendar of one event, a vdir's file: the same bytes as
// calendarText({event}).
std::string calendarOf(const EventPlan& event);

// Files (files.cpp).

// How reading a whole file went: Whole; CutShort when a read failed (a
// directory does at once), content then holding what came before; Unopened.
// errno says why for the last two.
enum class Reading : uint8_t { Whole, CutShort, Unopened };
// Reads the whole file into content, in one read where it is a plain file.
Reading readFile(const std::string& path, std::string& content);

// name inside the folder dir.
std::string pathIn(const std::string& dir, const std::string& name);
// Makes the renames and removals in dir durable; a failure changes nothing.
void syncFolder(const std::string& dir);

// Writes bytes to path through the store's one safe writer (a temporary
// beside it, synced, renamed over it), unless the file holds exactly these
// bytes already: then it is left untouched, time stamp and all. followLink
// as ReplaceOptions::followLink; syncFolder whether the folder is synced.
ReplaceResult writeUnlessSame(const std::string& path, const std::string& bytes, bool followLink, bool syncFolder);
// The reason of a failed replacement as the user reads it: "can't write
// PATH: why", or "can't replace PATH: why" for the rename.
std::string replaceFailure(const std::string& path, const ReplaceResult& result);

// A vdir's record (record.cpp): per file of the folder what kivo-ics last
// saw and wrote there, so that a sync tells a change made in kivo from one
// made in the folder. A text file, ".kivo-ics-record" in the folder.
struct RecordEntry {
    std::string line;   // the reminder's data-file line without its next date; empty: the file is another program's, left alone
    uint64_t hash = 0;  // contentHash of the file's bytes
};
// By the file's name without ".ics": the UID, for a file of kivo's own.
using VdirRecord = std::map<std::string, RecordEntry>;
// What decides the bytes of every event beside the reminders themselves:
// under other settings every file is made again and compared.
std::string settingsKey(const AlarmSetting& alarm);
// The record of dir, and into settings those it was written under; empty
// (settings too) when there is none, it is no regular file (a link is not
// followed), or it is not of this form.
VdirRecord readRecord(const std::string& dir, std::string& settings);
// Writes the record (by rename, never through a link), unless it holds these
// bytes already.
ReplaceResult writeRecord(const std::string& dir, const std::string& settings, const VdirRecord& record);
// A fixed 64-bit hash of a file's bytes, the same on every machine.
uint64_t contentHash(const std::string& bytes);
// The reminder's line as the record keeps it: its data-file line on day
// today without the next date in front, which moves from day to day, nor
// the blanks before the rest.
std::string recordLine(const Reminder& reminder, const CalDate& today);

// The program (cli.cpp).

// A wall-clock time: a date and a time of day.
struct WallClock {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};
// The wall clock where the user is (the zone kivo's today is read in: TZ,
// else the system's) at a moment given in seconds since 1970; false when the
// system cannot say.
using LocalClock = std::function<bool(int64_t seconds, WallClock& wall)>;

// What the outside world gives one run of kivo-ics.
struct Invocation {
    std::vector<std::string> args;  // without the program's name
    std::optional<std::string> kivo;
    std::optional<std::string> kivoDir;
    CalDate today;  // month, day, year and dayNumber
    // The user's zone for the times of events; empty: UTC.
    LocalClock localClock;
    // The name of that zone ("Europe/Berlin"), for the TZID of timed events;
    // empty when the system does not say.
    std::string zoneName;
};
// What one run wrote and its exit status.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};
// Appends one message line for the user to stream: "kivo-ics: message".
void say(std::string& stream, const std::string& message);
Outcome runIcs(const Invocation& invocation);
// The same with what standard input holds, for an import of "-" (the entry
// reads it only then).
Outcome runIcs(const Invocation& invocation, const std::string& standardInput);

// Bringing a data file and a vdir together (sync.cpp).

// Which ways a run of the vdir goes.
enum class VdirWay : uint8_t {
    Both,        // sync: changes of either side reach the other
    ToFolder,    // export --vdir: kivo's reminders written, nothing taken from the folder
};
struct VdirRequest {
    std::string dir;
    VdirWay way = VdirWay::Both;
    bool alarms = false;
    bool dryRun = false;       // print every decision, change nothing
    bool forceDelete = false;  // delete in kivo even when most events are gone at once
};
// Brings the data file and dir together under the data file's lock. Status
// 0: done; 2: something left alone, a conflict, or deletions held back; 1:
// nothing done (the data file or the folder unreadable, a write failed).
Outcome runVdir(const Invocation& invocation, const VdirRequest& request);

// Taking events in (import.cpp).

// What an import reads and whether it writes.
struct ImportRequest {
    std::vector<std::string> files;  // "-" for standard input
    std::string vdir;                // a vdir whose files of other programs are read
    bool dryRun = false;             // say what would be added, change nothing
};
// Adds a reminder for each event kivo's language says exactly, in one rewrite
// of the data file under its lock, and says on standard error why each other
// event was left out. Dates and times are the user's (invocation.localClock).
// With a vdir, a file of another program is taken over only when kivo keeps
// every event of it whole (the reminder's own export gives the event back):
// its reminders are added and the file removed; any other file stays, none
// of its events added. Status 0: everything added or present; 2: something
// left out or kept, a vdir file left alone; 1: nothing done (an input
// unreadable, the data file refused).
Outcome runImport(const Invocation& invocation, const ImportRequest& request, const std::string& standardInput);

// One event of a vdir file as a sync reads it.
struct FolderEvent {
    std::string uid;
    std::string about;   // "\"SUMMARY\" (YYYY-MM-DD)", for the messages
    std::string line;    // the data-file line kivo would hold for it; empty: none
    Reminder reminder;   // that line's reminder
    std::string reason;  // why it has no line, or why the line's export would not give it back whole; empty: whole
    bool cancelled = false;
};
// The events of a vdir file's text on day today, each with its line or its
// reason; times holds TIMES and the zone (as the export has them), by which an
// unchanged timed event of kivo-ics's own is its line. error is set when the text holds
// no calendar kivo-ics reads: the words that follow the file's name ("holds
// no iCalendar data ...").
std::vector<FolderEvent> readFolderEvents(const std::string& text, const CalDate& today, const LocalClock& clock,
                                          const AlarmSetting& times, std::string& error);

}  // namespace kivo::ics
