#include "occurrence/occurrence.h"

namespace kivo {
// STUB: to be written
void resolveNext(const CalDate&, CalDate&, bool, const CalDate&) {}
}  // namespace kivo
