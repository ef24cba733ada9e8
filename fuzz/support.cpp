/*
 * Gives the fuzz targets their shared ground: fixed dates, a scratch directory, captured error
 * output and whole-file helpers. The first scratchDirectory call does the setup, moving the
 * process into the new directory and handing setStreams its replacement streams; later calls only
 * return the path. takeErrors reads the stream opened there, so it must come after that call. A
 * broken expectation ends in fault, which prints its message and traps.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/console.h"

namespace kivo::fuzz {
namespace {

constexpr uint16_t Days[4][3] = {{11, 27, 1988}, {12, 31, 1999}, {2, 29, 2000}, {12, 25, 2080}};

std::string scratch;
std::FILE* errors = nullptr;  // the runs' standard error

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

CalDate todayFor(uint8_t selector) {
    // Only the low two bits count, leaving the others to the caller: selector 14 gives row 2,
    // 2/29/2000, while its bits 4 and 8 stay free for run options.
    const uint16_t* day = Days[selector % 4];
    CalDate today;
    today.month = day[0];
    today.day = day[1];
    today.year = day[2];
    today.dayNumber = dayNumberOf(today.month, today.day, today.year);
    today.weekday = weekdayOf(today.dayNumber);
    return today;
}

const std::string& scratchDirectory() {
    if (!scratch.empty()) return scratch;
    const char* chosen = std::getenv("KIVO_FUZZ_SCRATCH");
    std::string base = chosen                                     ? chosen
                       : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                   : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/kivo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fault("cannot create the scratch directory under " + base);
    // mkdtemp has filled in the X's in place; a non-empty scratch also marks the setup as begun.
    scratch = pattern;
    std::atexit(removeScratch);
    if (chdir(scratch.c_str()) != 0) fault("cannot enter " + scratch);
    std::FILE* out = std::fopen("/dev/null", "w");
    std::FILE* err = errors = std::tmpfile();
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!out || !err || in < 0) fault("cannot open /dev/null or a temporary file");
    setStreams(out, err, in);
    return scratch;
}

std::string takeErrors() {
    std::fflush(errors);
    std::rewind(errors);
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, errors)) > 0;) text.append(buffer, got);
    // Emptying the file keeps one run's messages out of the next take. The rewind after it matters
    // too: writing on from the old offset would leave a gap of NUL bytes.
    if (ftruncate(fileno(errors), 0) != 0) fault("cannot empty the runs' standard error");
    std::rewind(errors);
    return text;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeWhole(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) fault("cannot write " + path);
}

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, and callers compare against a sorted list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool skipping(const char* kind) {
    const char* listed = std::getenv("KIVO_FUZZ_SKIP");
    if (!listed) return false;
    // Commas at both ends make only whole names match: "ctrl-z" is found in ",until-year,ctrl-z,",
    // but "year" is not.
    std::string list = std::string(",") + listed + ",";
    return list.find(std::string(",") + kind + ",") != std::string::npos;
}

void fault(const std::string& what) {
    std::fprintf(stderr, "\n== kivo fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

}  // namespace kivo::fuzz
