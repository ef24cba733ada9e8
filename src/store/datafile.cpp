#include "store/store.h"

namespace kivo {
// STUB: to be written
DataLock::~DataLock() {}
void readDataFile() {}
void writeDataFile() {}
}  // namespace kivo
