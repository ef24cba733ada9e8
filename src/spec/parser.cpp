#include "spec/spec.h"

namespace kivo {
// STUB: to be written
int parseSpec(const char*) { return 0; }
}  // namespace kivo
