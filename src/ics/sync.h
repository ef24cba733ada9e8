// kivo-ics: a data file and a vdir brought together, both ways (sync) or to
// the folder alone (export --vdir).
#pragma once

#include <cstdint>
#include <string>

#include "ics/ics.h"

namespace kivo::ics {

// Which ways a run of the vdir goes.
enum class VdirWay : uint8_t {
    Both,        // sync: changes of either side reach the other
    ToFolder,    // export --vdir: kivo's reminders written, nothing taken from the folder
    // import --vdir: other programs' files taken over, nothing written for
    // kivo's reminders, the record read but not written
    ToKivo,
};
struct VdirRequest {
    std::string dir;
    VdirWay way = VdirWay::Both;
    bool alarms = false;
    bool dryRun = false;       // print every decision, change nothing
    bool forceDelete = false;  // delete in kivo even when most events are gone at once
    std::string zone;          // --zone: the zone timed events move to ("floating" for none); empty: the folder's
    std::string take;          // a file's name without ".ics" whose version wins its named conflict; empty: none
};
// Brings the data file and dir together under the data file's lock. Status
// 0: done; 2: something left alone, a conflict, or deletions held back; 1:
// nothing done (the data file or the folder unreadable, a write failed).
// ToKivo runs the phase that takes the folder's additions alone, in an
// import's words: the lines added as the data file holds them, each event
// kept in the calendar named at every run, a file of kivo's whose reminder
// another program changed named for the change to be made in kivo; a file
// is removed only while it holds what was read, and the other programs'
// events are written for kivo's listing.
Outcome runVdir(const Invocation& invocation, const VdirRequest& request);

}  // namespace kivo::ics
