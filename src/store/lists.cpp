#include <iterator>

#include "app/app.h"
#include "store/store.h"

namespace kivo {

// The list stays the order every walk follows; lastOfDay only finds the place.
// First: right behind the last record of the greatest day number below the
// new one (or behind the head), which is before every record of its own day.
// Last: right behind the last record of its own day when it has one, and there
// the new record becomes that day's last. Either is the place a walk from the
// head would find.
Reminder& insertSorted(ReminderList& list, Reminder&& record, SameDay place) {
    const uint32_t key = record.next.dayNumber;
    Reminder& stored = list.records.emplace_back(std::move(record));
    auto group = list.lastOfDay.lower_bound(key);
    const bool dayHasRecords = group != list.lastOfDay.end() && group->first == key;
    Reminder* prev = nullptr;
    if (place == SameDay::Last && dayHasRecords)
        prev = group->second;
    else
        prev = group == list.lastOfDay.begin() ? &list.head : std::prev(group)->second;
    stored.link = prev->link;
    prev->link = &stored;
    if (!dayHasRecords)
        list.lastOfDay.emplace_hint(group, key, &stored);
    else if (place == SameDay::Last)
        group->second = &stored;
    return stored;
}

int classify(const Reminder& reminder) {
    const RunState& state = run();
    const uint32_t today = state.today.dayNumber;
    if (reminder.next.dayNumber < today) return StatusExpired;
    // An until of 0 never counts: today is never 0.
    if (reminder.until.dayNumber >= today) return StatusForgotten;
    uint16_t window = state.options.lookaheadDays;
    if (reminder.lookahead != NoLookahead) {
        window = reminder.lookahead;
        if (state.options.lookaheadForced && state.options.lookaheadDays > window) window = state.options.lookaheadDays;
    }
    // Not negative: the expired case is gone.
    const uint32_t ahead = reminder.next.dayNumber - today;
    return ahead <= window ? StatusDue : 0;
}

}  // namespace kivo
