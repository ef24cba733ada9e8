// The entry of kivo-ics: the one place of the program that reads the
// environment and the clock; everything else takes them from the Invocation.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "ics/ics.h"
#include "ics/reading.h"
#include "store/readfile.h"

namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

kivo::CalDate localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    kivo::CalDate today;
    today.month = static_cast<uint16_t>(local.tm_mon + 1);
    today.day = static_cast<uint16_t>(local.tm_mday);
    today.year = static_cast<uint16_t>(local.tm_year + 1900);
    today.dayNumber = kivo::dayNumberOf(today.month, today.day, today.year);
    today.weekday = kivo::weekdayOf(today.dayNumber);
    return today;
}

// The wall clock in the zone localtime_r reads (TZ, else the system's), the
// one today is read in.
bool localWallClock(int64_t seconds, kivo::ics::WallClock& wall) {
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&moment, &local)) return false;
    wall = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
    return true;
}

// The zone's name as the tz database has it: TZ (":" before it dropped, a
// path read from its "zoneinfo/" on), else the system's: what /etc/localtime
// links to, else /etc/timezone. Empty when none says; an empty TZ is UTC.
std::string zoneFromPath(const std::string& path) {
    const size_t at = path.find("zoneinfo/");
    return at == std::string::npos ? (path.empty() || path[0] == '/' ? std::string() : path) : path.substr(at + 9);
}

std::string localZoneName() {
    if (const char* tz = std::getenv("TZ")) {
        std::string name = tz;
        if (!name.empty() && name[0] == ':') name.erase(0, 1);
        return name.empty() ? std::string("UTC") : zoneFromPath(name);
    }
    char link[4096];
    const ssize_t size = readlink("/etc/localtime", link, sizeof link - 1);
    if (size > 0) return zoneFromPath(std::string(link, static_cast<size_t>(size)));
    std::ifstream file("/etc/timezone");
    std::string name;
    std::getline(file, name);
    return name;
}

// Standard input as far as an import reads it: to its end or past the bound,
// which the import then refuses. False when it cannot be read, said on
// standard error.
bool readInput(std::string& text) {
    const kivo::ReadResult read = kivo::readWhole(0, text, kivo::ics::InputLimit);
    if (read || read.error == EFBIG) return true;
    std::fprintf(stderr, "kivo-ics: can't read standard input: %s\n", std::strerror(read.error));
    return false;
}

bool writeWhole(std::FILE* stream, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    kivo::ics::Invocation invocation;
    for (int i = 1; i < argc; ++i) invocation.args.emplace_back(argv[i]);
    invocation.kivo = environmentValue("KIVO");
    invocation.kivoDir = environmentValue("KIVODIR");
    invocation.today = localToday();
    invocation.localClock = localWallClock;
    invocation.zoneName = localZoneName();
    // Standard input is read only when an import names it.
    const bool readsInput = !invocation.args.empty() && invocation.args[0] == "import" &&
                            std::find(invocation.args.begin() + 1, invocation.args.end(), "-") != invocation.args.end();
    std::string input;
    if (readsInput && !readInput(input)) return 1;
    const kivo::ics::Outcome outcome = kivo::ics::runIcs(invocation, input);
    // A reader that goes away (kivo-ics export | head) ends the program as it
    // ends any writer, by SIGPIPE, once what it has to say on standard error
    // is said; with SIGPIPE ignored from the start, quietly with status 1.
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &before);
    const bool written = writeWhole(stdout, outcome.out);
    const int writeError = written ? 0 : errno;
    sigaction(SIGPIPE, &before, nullptr);
    writeWhole(stderr, outcome.err);
    if (writeError == EPIPE) {
        if (before.sa_handler != SIG_IGN) raise(SIGPIPE);
        return 1;
    }
    if (!written) {
        std::fputs("kivo-ics: can't write standard output\n", stderr);
        return 1;
    }
    return outcome.status;
}
