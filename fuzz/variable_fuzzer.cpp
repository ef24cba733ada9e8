// Fuzz target: the KIVO variable. The input, up to its first NUL, is the
// variable's value for a run without arguments whose data file exists (found
// through KIVODIR). Every "/" becomes "_", so that no FILE: field can name a
// file outside the scratch directory. A run that fails must leave the data file
// byte for byte, and no run may leave another file behind but the backup
// that BACKUP keeps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "support.h"

namespace {

using namespace kivo;

// A few reminders around the run's today (27 November 1988): one expired, one
// forgotten, one due, one far ahead, and a line asking for the calendar, so
// that lookahead, NOUPDATE and the calendar position all make a difference.
constexpr const char* DataFile =
    "(11/20/88)                      11/20/88  Expired\n"
    "(11/28/88) /~11/28/88       Mon */*/*     Staff meeting\n"
    "(12/01/88)            /3        12/01/88  Rent\n"
    "(03/15/89)                      03/15/*   /Y1950 Birthday\n"
    "/L\n";

std::string dataPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dataPath = kivo::fuzz::scratchDirectory() + "/kivo.dat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    value = value.substr(0, value.find('\0'));
    for (char& c : value)
        if (c == '/') c = '_';
    kivo::fuzz::writeWhole(dataPath, DataFile);

    Invocation invocation;
    invocation.kivo = value;
    invocation.kivoDir = kivo::fuzz::scratchDirectory();
    invocation.month = 11;
    invocation.day = 27;
    invocation.year = 1988;
    int status = runKivo(invocation);

    // BACKUP keeps the file a rewrite replaced beside it; it goes before the next input.
    const std::string backup = dataPath + "~";
    const bool backedUp = access(backup.c_str(), F_OK) == 0;
    if (backedUp && kivo::fuzz::readWhole(backup) != DataFile) kivo::fuzz::fault("the backup is not the file replaced");
    std::remove(backup.c_str());
    std::vector<std::string> entries = kivo::fuzz::entriesOf(kivo::fuzz::scratchDirectory());
    if (entries != std::vector<std::string>{"kivo.dat"}) kivo::fuzz::fault("a run left another file behind");
    if (status != 0 && kivo::fuzz::readWhole(dataPath) != DataFile)
        kivo::fuzz::fault("a run that ended with status " + std::to_string(status) + " changed the data file");
    return 0;
}
