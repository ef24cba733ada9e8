// kivo-ics: events written as iCalendar through libical's own component tree
// and its writer: a whole calendar, or one event's calendar for a vdir file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "ics/ics.h"
#include "ics/mapping.h"

namespace kivo::ics {

// The PRODID of every calendar kivo-ics writes; a vdir file without it is
// someone else's.
inline constexpr const char* ProductId = "-//KIVO//kivo-ics//EN";
// True when text is a calendar of kivo-ics: its first calendar's own PRODID,
// among the properties before its first component, is ProductId. Read as a
// client may have written the file again: lines folded anew, LF or CR LF,
// names in any case. An event's property or text, or a later calendar, never
// makes a calendar kivo-ics's.
bool isOwnCalendar(std::string_view text);
// The property of kivo-ics's own that carries an event's EventPlan::kivoDate.
inline constexpr const char* KivoDateProperty = "X-KIVO-DATE";
// The TZID of the user's zone as libical's built-in zones know it: the name
// itself ("Europe/Berlin", "UTC"); "" when libical knows no such zone, and
// times are then written floating.
std::string knownZone(const std::string& name);
// The wall clock of the zone tzid (a TZID of knownZone) as libical's
// built-in zones give it, for a sync that keeps its folder's zone while the
// user is elsewhere; an empty function when libical knows no such zone.
LocalClock clockOfZone(const std::string& tzid);
// The UNTIL of a rule whose last occurrence starts at a time of day on a date
// in the zone (a TZID of knownZone, "" floating): twelve hours after that
// start, in UTC ("...Z") for a zone, floating for none.
std::string untilValue(const CalDate& date, int minute, const std::string& zone);
// One VCALENDAR holding the events in the order given, CRLF line ends, folded;
// the VTIMEZONE of the timed events' zone first. A vdir's file is the
// calendar of its one event.
std::string calendarText(const std::vector<EventPlan>& events);
// The same text for the events of the stream, planned one at a time. With
// TIMES the stream's zone has its VTIMEZONE in the calendar, timed events or
// none.
std::string calendarText(EventStream& events);

}  // namespace kivo::ics
