#include <iterator>

#include "store/store.h"

namespace kivo {

// The list stays the order every walk follows; lastOfDay only finds the place.
// First: right behind the last record of the greatest day number below its
// own (or behind the head), before every record of its own day number. Last:
// right behind the last record of its own day number, when there is one.
Reminder& insertSorted(ReminderList& list, Reminder&& record, SameDay place) {
    const uint32_t key = record.next.dayNumber;
    Reminder& stored = list.records.emplace_back(std::move(record));
    auto group = list.lastOfDay.lower_bound(key);
    const bool dayHeld = group != list.lastOfDay.end() && group->first == key;
    Reminder* prev;
    if (place == SameDay::Last && dayHeld)
        prev = group->second;
    else
        prev = group == list.lastOfDay.begin() ? &list.head : std::prev(group)->second;
    stored.link = prev->link;
    prev->link = &stored;
    // The group's last record changes when the new one starts the group or ends it.
    if (!dayHeld)
        list.lastOfDay.emplace_hint(group, key, &stored);
    else if (place == SameDay::Last)
        group->second = &stored;
    return stored;
}

int classify(const Reminder& reminder, const Window& window) {
    const uint32_t today = window.today;
    if (reminder.next.dayNumber < today) return StatusExpired;
    // An until of 0 never counts: today is never 0.
    if (reminder.until.dayNumber >= today) return StatusForgotten;
    // Not negative: the expired case is gone.
    const uint32_t ahead = reminder.next.dayNumber - today;
    return ahead <= lookaheadOf(reminder, window) ? StatusDue : 0;
}

uint16_t lookaheadOf(const Reminder& reminder, const Window& window) {
    if (reminder.lookahead == NoLookahead) return window.days;
    if (window.forced && window.days > reminder.lookahead) return window.days;
    return reminder.lookahead;
}

}  // namespace kivo
