// kivo-ics: the events of another calendar's text as the reminders kivo would
// hold for them: each event's facts, dates, times and text, the latest of its
// versions, and its data-file line once the core reads it back as meant.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "ics/ics.h"
#include "ics/mapping.h"
#include "language/language.h"

namespace kivo::ics {

// What the events are read by: the day, the user's clock, and the alarms and
// times of kivo-ics's export (TIMES and the zone decide how a timed event is
// read; the alarms whether one of kivo-ics's own events is unchanged).
// eitherAlarms: the export's --alarms is not known (an import), so that an own
// event with the alarms of the export with or without it is unchanged.
struct EventReading {
    CalDate today;
    LocalClock clock;
    AlarmSetting setting;
    bool eitherAlarms = false;
    // The X-KIVO-DATE of the reminder the sync's record holds for the file,
    // "" for none: an event whose own value is gone or changed is still that
    // reminder's line while its dates, alarms and SUMMARY are what it exports to.
    std::string recordedDate = {};
};

// One event as kivo would hold it, or the reason it cannot.
struct Candidate {
    std::string summary;
    std::string date;      // DTSTART as YYYY-MM-DD, for the messages
    std::string uid;
    std::string reason;    // empty: record is the reminder meant
    std::string notWhole;  // why the reminder's export would not give the event back; empty: it would
    std::string ownLine;   // an event kivo-ics exported, unchanged: the exact line it came from
    uint32_t ownStart = 0; // and the day its rule starts from (0: 1 January 1981)
    bool cancelled = false;
    Reminder record;
    CalDate firstDate;     // the event's first date from today on; the /~ form when kivo's comes earlier
    CalDate forgottenThrough;  // a rule whose next occurrence was deleted: that date, the /~ of kivo's /F
    size_t input = 0;      // index of its input, for the caller
    bool reachedExceptions = false;  // refused, if at all, no sooner than for its exceptions
};

// The events (and tasks, journal entries) of a text, in its order.
struct TextEvents {
    std::vector<Candidate> candidates;
    // Why the text is refused whole, as the user reads it after its name ("is
    // vCalendar 1.0 ...", "holds a NUL byte ...", "holds no iCalendar data
    // ..."); then no candidates.
    std::string refusal;
    bool unclosed = false;  // it ends inside a component, which is left out
    bool ours = false;      // kivo-ics wrote it (isOwnCalendar)
};
// The events of text, each a candidate. Of the versions of one UID the latest
// is the event; a changed occurrence that lies before today is passed over;
// an event with a changed occurrence beside it is refused.
TextEvents eventsOfText(const std::string& text, const EventReading& reading);

// The candidate's data-file line and its reminder as read back into line and
// read: an unchanged event of kivo-ics's own gives its exact line; any other
// the line of the reminder meant, once the core reads it back as that
// reminder (a rule that starts later than kivo's next date is forgotten
// through the day before its start, /~). Empty on success, else the reason.
std::string lineOf(Candidate& candidate, const CalDate& today, std::string& line, Reminder& read);

}  // namespace kivo::ics
