#include "commands/commands.h"

namespace kivo {
// STUB: to be written
void showCalendar() {}
}  // namespace kivo
