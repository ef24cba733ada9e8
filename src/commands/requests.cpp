#include "commands/commands.h"

namespace kivo {
// STUB: to be written
void applyRequests() {}
int findMatches(const Reminder&, Reminder*&) { return 0; }
}  // namespace kivo
