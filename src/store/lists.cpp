#include "store/store.h"

namespace kivo {
// STUB: to be written
Reminder& insertSorted(ReminderList& list, Reminder&& record) { list.records.push_back(std::move(record)); return list.records.back(); }
int classify(const Reminder&) { return 0; }
}  // namespace kivo
