#include "store/store.h"

namespace kivo {
// STUB: to be written
std::string renderReminder(const Reminder&, bool) { return {}; }
}  // namespace kivo
