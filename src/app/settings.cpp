#include "app/app.h"

namespace kivo {
// STUB: to be written
void applyKivoDir(const std::string&) {}
void applyZivuze(const std::string&) {}
void applyKivoVariable(const std::string&) {}
void completeDataPath() { if (run().dataPath.empty()) run().dataPath = "kivo.dat"; }
void ensureDataFile() {}
void checkAnsiDriver() {}
}  // namespace kivo
