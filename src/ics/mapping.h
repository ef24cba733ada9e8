// kivo-ics: the reminders as the events of a calendar, planned as dates and
// rules before any iCalendar is written, and kivo's own events read back as
// the reminders they came from. It holds, with no libical and no file:
//
//   AlarmSetting   what decides alarms and times beside the reminders
//   EventPlan      one reminder's event as dates, a rule and its text
//   planEvent      a reminder's plan; startDayOf, the day its rule starts from
//   uniqueUids     the UID of each reminder, independent of the file's order
//   EventStream    the plans of all reminders, one at a time, in UID order
//   kivoDateOf     the X-KIVO-DATE value that names a reminder's date as given
//   EventDates     an event's dates and alarms as a calendar holds them
//   lineOfOwnEvent the reminder an exported event still stands for, as a line
//
// Each reminder becomes one all-day event whose occurrences, from any day on,
// begin with the date kivo gives the reminder as its next one on that day (a
// span one event over its days). The
// event is made from the reminder's date as given, its switches and its text
// alone, so the same reminder gives the same bytes on every day.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"

namespace kivo::ics {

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
// when that comes sooner.
inline constexpr int DefaultMinutes = 60;

// One reminder as one all-day event. Dates are whole dates of the Gregorian
// calendar; a start carried into a display year may lie before 1981.
struct EventPlan {
    std::string uid;
    CalDate start;                    // DTSTART, the first date of the rule
    std::string rule;                 // the RRULE value; empty for none
    std::vector<CalDate> moreDates;   // RDATE: further occurrences, each after start
    std::vector<CalDate> exceptDates; // EXDATE: dates of the rule that are none
    int32_t days = 1;                 // an all-day event's length in days (a span's)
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

// The reminder's event; nullopt when it has no occurrence left (a date
// forgotten through its last day). A forgotten-through date keeps the rule's
// start and takes out the one occurrence it silences: the reminder's last date
// on or before it. The uid is left for uniqueUids to give.
// A floating rule starts at its first occurrence on or after day number
// from (0: 1 January 1981), or where its date is when it has none from then.
std::optional<EventPlan> planEvent(const Reminder& reminder, const AlarmSetting& alarm, uint32_t from = 0);
// The day from which planEvent gives the same event as from day from, as a
// reading of the event finds it again (lineOfOwnEvent): 0 where it is the
// event from 1 January 1981, else the rule's start, or the day after it
// where the start is an excepted date before the first one (a pulled-back
// first date).
uint32_t startDayOf(const Reminder& reminder, const AlarmSetting& alarm, uint32_t from);
// A UID for each reminder, in order, as its Uid's text: from its date as given
// and its text, with "-2", "-3" .. for reminders that share both, given in the
// order of the rest of their content, so that the order of the file does not
// matter.
std::vector<std::string> uniqueUids(const std::vector<Reminder>& reminders);
// The events of all reminders that have one, ordered by UID, one at a time,
// so that a whole calendar is never held at once. The reminders must outlive
// the stream.
class EventStream {
public:
    // Each rule starts from day number from, as planEvent's.
    EventStream(const std::vector<Reminder>& reminders, const AlarmSetting& alarm, uint32_t from = 0);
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
// The value of X-KIVO-DATE: the reminder's switches and its date as given,
// "/~M/D/YYYY /N /YYYYY /EM/D/YYYY WORD Wkd M/D/YYYY" with * for a part not
// given and full years, WORD an interval ("2w") or an nth weekday ("last"),
// and a weekday list ("Mon,Wed") in place of Wkd; made from nothing that
// changes from day to day.
std::string kivoDateOf(const Reminder& reminder);

// An alarm of EventDates at a given moment or counted from the end, which
// the export never writes.
inline constexpr int64_t OtherAlarm = INT64_MIN;

// The dates of an event as a calendar holds them, and its alarms.
struct EventDates {
    CalDate start;                    // DTSTART; month, day and year are read
    std::string rule;                 // the RRULE value, its parts in any order; empty for none
    std::vector<CalDate> moreDates;   // RDATE, in any order
    std::vector<CalDate> exceptDates; // EXDATE, in any order
    int32_t days = 1;                 // an all-day event's length in days, from DTEND
    // A timed event's start and end in minutes after the start date's
    // midnight (as EventPlan's), -1 for an all-day one, and the TZID.
    int32_t startMinute = -1;
    int32_t endMinute = -1;
    std::string zone;
    // Each alarm as the seconds before the start it goes off (0: at the
    // start), or OtherAlarm; in any order.
    std::vector<int64_t> alarms;
};
// The data-file line of an event kivo-ics exported, as kivo writes it on day
// today: the reminder its X-KIVO-DATE value and SUMMARY give, when that
// reminder still exports to exactly these dates, alarms and this SUMMARY with
// setting (the alarms, TIMES and the zone, as the export had them); nullopt
// when it does not (the event was changed elsewhere) or the value is no date.
// A timed event's value ends with the reminder's time as written, which the
// event's times must still be; it is only found with TIMES: without, nullopt,
// so that no time is ever lost.
// start, when given, is set to the day number the export started the rule
// from (0: 1 January 1981).
std::optional<std::string> lineOfOwnEvent(const std::string& kivoDate, const EventDates& dates,
                                          const std::string& summary, const CalDate& today,
                                          const AlarmSetting& setting = {}, uint32_t* start = nullptr);

}  // namespace kivo::ics
