// kivo-ics: the events of a vdir that other programs keep there and kivo
// leaves in the calendar, as a read-only kivo data file beside the sync's
// record, so that kivo lists them (ALSO) beside its own reminders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "ics/ics.h"

namespace kivo::ics {

// The file's name in the folder: a dotfile ending as sync tools' temporaries
// do, so that vdirsyncer (whose fileignoreext is ".tmp") never uploads it,
// whatever its fileext; kivo's listing marks its lines "[calendar]".
inline constexpr const char* OthersName = ".calendar.tmp";
// Its first line: what is written there is made anew at every sync.
inline constexpr const char* OthersHeader =
    "# kivo-ics writes this file anew at every sync from the calendar's events of other programs: "
    "what is changed here is never read back";
// How far ahead the file lists: today and the 365 days after it.
inline constexpr uint32_t OthersDays = 366;

// The file's path in dir.
std::string othersPath(const std::string& dir);
// The file's text: its header, then each occurrence of the events of the
// calendar texts from today through the coming year, one line each in the
// data file's own form, in date order: an all-day one on its date, one of
// several days as a span (/E); a timed one in the user's zone (clock) as
// "HH:MM-HH:MM text", or "HH:MM text" when it has no length or runs past
// midnight, and a span from its start's time when it lasts a day or more.
// What a line of kivo's could not say (no text, a line break, a leading
// blank, a date outside kivo's years, a rule of hours or minutes) is left
// out, as is a cancelled event or occurrence, and every calendar kivo-ics
// wrote: kivo's own events, and its past, which a forgotten or deleted
// reminder left there, are never listed again this way.
std::string othersText(const std::vector<std::string>& texts, const CalDate& today, const LocalClock& clock);
// Writes othersText of the calendar files at the paths files (one that
// cannot be read, or is a link, is passed over) into dir through the store's safe
// writer, with the mode, owner and group of the record (the umask's, without
// one), never through a link. Empty on success, else the message.
std::string writeOthers(const std::string& dir, const std::vector<std::string>& files, const CalDate& today,
                        const LocalClock& clock);

}  // namespace kivo::ics
