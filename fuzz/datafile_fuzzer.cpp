// Fuzz target: a whole data file through complete runs. The first byte picks
// today, whether the command line forces the rewrite (/U) and whether KIVO
// asks for BACKUP; the rest is the data file. A run that fails must leave the
// file byte for byte; a run that succeeds (or reports a refused calendar
// month, goes on to its end and ends with status 1) leaves a file that the
// next run reads without error and writes back with the same lines, and with
// BACKUP a first run that rewrote the file leaves it as it was in kivo.dat~;
// no run leaves anything else in the directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "support.h"

namespace {

using namespace kivo;

std::string dataPath;
std::string backupPath;

bool backupWanted(uint8_t selector) { return (selector & 8) != 0; }

Invocation invocationFor(uint8_t selector) {
    CalDate today = kivo::fuzz::todayFor(selector);
    Invocation invocation;
    if ((selector & 4) == 0) invocation.args = {"/U"};
    invocation.kivo = "FILE:" + dataPath + (backupWanted(selector) ? " BACKUP" : "");
    invocation.month = today.month;
    invocation.day = today.day;
    invocation.year = today.year;
    return invocation;
}

// The data file alone, or beside it its backup when the runs keep one.
void expectOnlyDataFile(const std::string& context, bool backup) {
    std::vector<std::string> entries = kivo::fuzz::entriesOf(kivo::fuzz::scratchDirectory());
    const bool expected = entries == std::vector<std::string>{"kivo.dat"} ||
                          (backup && entries == std::vector<std::string>{"kivo.dat", "kivo.dat~"});
    if (!expected) {
        std::string names;
        for (const std::string& name : entries) names += " " + name;
        kivo::fuzz::fault(context + " leaves the directory holding" + names);
    }
}

// True when the run that just ended with status went on to its end after
// refusing a calendar month or year a data-file line asked for, which ends it
// with status 1.
bool wentOn(int status) {
    const std::string refused = "kivo: invalid month/year for calendar\n";
    const std::string errors = kivo::fuzz::takeErrors();
    return status == 1 && errors.size() >= refused.size() &&
           errors.compare(errors.size() - refused.size(), refused.size(), refused) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dataPath = kivo::fuzz::scratchDirectory() + "/kivo.dat";
    backupPath = dataPath + "~";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Invocation invocation = invocationFor(data[0]);
    const bool backup = backupWanted(data[0]);
    std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    unlink(backupPath.c_str());  // an earlier input's
    kivo::fuzz::writeWhole(dataPath, content);

    kivo::fuzz::takeErrors();
    int status = runKivo(invocation);
    expectOnlyDataFile("the first run", backup);
    std::string written = kivo::fuzz::readWhole(dataPath);
    const bool backupKept = access(backupPath.c_str(), F_OK) == 0;
    if (backupKept && kivo::fuzz::readWhole(backupPath) != content)
        kivo::fuzz::fault("the backup is not the data file as it was before the run");
    if (backup && written != content && !backupKept) kivo::fuzz::fault("a rewrite with BACKUP kept no backup");
    if (status != 0 && !wentOn(status)) {
        if (written != content) kivo::fuzz::fault("a run that ended with status " + std::to_string(status) +
                                                  " changed the data file");
        return 0;
    }
    int again = runKivo(invocation);
    expectOnlyDataFile("the second run", backup);
    if (again != 0 && !wentOn(again))
        kivo::fuzz::fault("the file a successful run left makes the next run end with status " +
                          std::to_string(again) + ":\n" + written);
    if (kivo::fuzz::sortedLines(kivo::fuzz::readWhole(dataPath)) != kivo::fuzz::sortedLines(written))
        kivo::fuzz::fault("a second run changed the lines of the file the first left:\n" + written +
                          "\nbecame:\n" + kivo::fuzz::readWhole(dataPath));
    return 0;
}
