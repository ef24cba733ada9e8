// Fuzz target: a whole data file through complete runs. The first byte picks
// today and whether the command line forces the rewrite (/U); the rest is the
// data file. A run that fails must leave the file byte for byte; a run that
// succeeds (or reports a refused calendar month, goes on to its end and ends
// with status 1) leaves a file that the next run reads without error and writes
// back with the same lines; no run leaves anything else in the directory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "support.h"

namespace {

using namespace kivo;

std::string dataPath;

Invocation invocationFor(uint8_t selector) {
    CalDate today = kivo::fuzz::todayFor(selector);
    Invocation invocation;
    if ((selector & 4) == 0) invocation.args = {"/U"};
    invocation.kivo = "FILE:" + dataPath;
    invocation.month = today.month;
    invocation.day = today.day;
    invocation.year = today.year;
    return invocation;
}

void expectOnlyDataFile(const std::string& context) {
    std::vector<std::string> entries = kivo::fuzz::entriesOf(kivo::fuzz::scratchDirectory());
    if (entries != std::vector<std::string>{"kivo.dat"}) {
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Invocation invocation = invocationFor(data[0]);
    std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    kivo::fuzz::writeWhole(dataPath, content);

    kivo::fuzz::takeErrors();
    int status = runKivo(invocation);
    expectOnlyDataFile("the first run");
    std::string written = kivo::fuzz::readWhole(dataPath);
    if (status != 0 && !wentOn(status)) {
        if (written != content) kivo::fuzz::fault("a run that ended with status " + std::to_string(status) +
                                                  " changed the data file");
        return 0;
    }
    int again = runKivo(invocation);
    expectOnlyDataFile("the second run");
    if (again != 0 && !wentOn(again))
        kivo::fuzz::fault("the file a successful run left makes the next run end with status " +
                          std::to_string(again) + ":\n" + written);
    if (kivo::fuzz::sortedLines(kivo::fuzz::readWhole(dataPath)) != kivo::fuzz::sortedLines(written))
        kivo::fuzz::fault("a second run changed the lines of the file the first left:\n" + written +
                          "\nbecame:\n" + kivo::fuzz::readWhole(dataPath));
    return 0;
}
