#include "commands/commands.h"

namespace kivo {
// STUB: to be written
void listDue() {}
}  // namespace kivo
