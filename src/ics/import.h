// kivo-ics: the events of other calendars taken in as reminders, and the
// events of a vdir file as a sync reads them.
#pragma once

#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "ics/ics.h"
#include "ics/mapping.h"

namespace kivo::ics {

// What an import reads and whether it writes.
struct ImportRequest {
    std::vector<std::string> files;  // "-" for standard input
    std::string vdir;                // a vdir whose files of other programs are taken over (runVdir's)
    bool dryRun = false;             // say what would be added, change nothing
};
// Adds a reminder for each event of the files kivo's language says exactly,
// in one rewrite of the data file under its lock, and says on standard error
// why each other event was left out. Dates and times are the user's
// (invocation.localClock). A vdir is runVdir's (VdirWay::ToKivo). Status 0:
// everything added or present; 2: something left out; 1: nothing done (an
// input unreadable, the data file refused).
Outcome runImport(const Invocation& invocation, const ImportRequest& request, const std::string& standardInput);

// readFolderEvents's error for a file that ends inside a component.
inline constexpr const char* CutShort = "ends inside a component";
// One event of a vdir file as a sync reads it.
struct FolderEvent {
    std::string uid;
    std::string about;   // "\"SUMMARY\" (YYYY-MM-DD)", for the messages
    std::string line;    // the data-file line kivo would hold for it; empty: none
    Reminder reminder;   // that line's reminder
    std::string reason;  // why it has no line, or why the line's export would not give it back whole; empty: whole
    bool cancelled = false;
    uint32_t start = 0;  // an unchanged event of kivo-ics's own: the day its rule starts from (0: 1981)
};
// The events of a vdir file's text on day today, each with its line or its
// reason; times holds TIMES and the zone (as the export has them), by which an
// unchanged timed event of kivo-ics's own is its line. error is set when the text holds
// no calendar kivo-ics reads: the words that follow the file's name ("holds
// no iCalendar data ..."), or CutShort for a file that ends inside a
// component, whose whole events are given all the same.
// recordedDate is the X-KIVO-DATE of the reminder the sync's record holds
// for the file ("" for none), by which an event a client wrote back without
// its own value (or with another) is still that reminder's line.
std::vector<FolderEvent> readFolderEvents(const std::string& text, const CalDate& today, const LocalClock& clock,
                                          const AlarmSetting& times, std::string& error,
                                          const std::string& recordedDate = "");

}  // namespace kivo::ics
