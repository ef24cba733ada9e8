// Commands: what a run shows or changes.
#pragma once

#include "store/store.h"

namespace kivo {

// Lists the reminders due within their lookahead; may set updateFile and
// clears passed forgotten-through dates; pauses after the listing on /P.
void listDue();
// Carries out every delete and forget request; ends the run on a request
// that matches no reminder or several.
void applyRequests();
// Number of reminders the request matches, each shown in the short form; the
// last one found is left in match (untouched when there is none).
int findMatches(const Reminder& request, Reminder*& match);
// Draws the month calendar of calMonth/calYear at calColumn/calRow; reports an
// invalid month or year, sets failureReported and returns.
void showCalendar();

}  // namespace kivo
