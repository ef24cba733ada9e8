#include <iterator>

#include "app/app.h"
#include "store/store.h"

namespace kivo {

// The list stays the order every walk follows; lastOfDay only finds the place.
// The record goes right behind the last record of the greatest day number
// below its own (or behind the head), which is before every record of its own
// day number: the same place a walk from the head would find.
Reminder& insertSorted(ReminderList& list, Reminder&& record) {
    const uint32_t key = record.next.dayNumber;
    Reminder& stored = list.records.emplace_back(std::move(record));
    auto group = list.lastOfDay.lower_bound(key);
    Reminder* prev = group == list.lastOfDay.begin() ? &list.head : std::prev(group)->second;
    stored.link = prev->link;
    prev->link = &stored;
    // A new record ends its group only when it starts it; an existing entry is kept.
    if (group == list.lastOfDay.end() || group->first != key) list.lastOfDay.emplace_hint(group, key, &stored);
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
