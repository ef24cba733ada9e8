// Shared by the fuzz targets: one scratch directory per fuzzing process, a
// run's output sent to /dev/null, the days a run may take as today, and the
// way a target reports a broken property.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"

namespace kivo::fuzz {

// Today for a run, chosen by an input's first byte (taken modulo 4): an
// ordinary day, the last day written with a two-digit 99, 29 February 2000
// (written as year 100), and a day close to the end of the valid years.
CalDate todayFor(uint8_t selector);

// Creates the scratch directory once (under $KIVO_FUZZ_SCRATCH, else under
// /dev/shm where there is one, so that syncing a rewrite costs nothing, else
// under the temporary directory), makes it the working directory and
// sends every run's output to /dev/null and its errors to a temporary file
// (takeErrors), with an empty standard input. Returns
// the directory's path; it is removed when the process ends normally.
const std::string& scratchDirectory();

// What the runs wrote to standard error since the last call; starts afresh.
std::string takeErrors();

std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& content);
// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> entriesOf(const std::string& directory);
// The lines of a text (a last line without line end counts), sorted.
std::vector<std::string> sortedLines(const std::string& text);

// True when the named kind of known fault is listed (comma-separated) in
// $KIVO_FUZZ_SKIP: a fault already reported and not yet mended can be passed
// over while a long run looks for others. The test step lists none.
bool skipping(const char* kind);

// Writes what went wrong to the real standard error and crashes, so that the
// fuzzer keeps the input that broke the property.
[[noreturn]] void fault(const std::string& what);

}  // namespace kivo::fuzz
