// kivo-ics: whole files read and written, every write through the store's one
// safe writer.
#pragma once

#include <cstdint>
#include <string>

#include "store/replace.h"

namespace kivo::ics {

// How reading a whole file went: Whole; CutShort when a read failed (a
// directory does at once), content then holding what came before; Unopened.
// errno says why for the last two.
enum class Reading : uint8_t { Whole, CutShort, Unopened };
// Reads the whole file into content, in one read where it is a plain file.
Reading readFile(const std::string& path, std::string& content);

// Writes bytes to path through the store's one safe writer (a temporary
// beside it, synced, renamed over it), unless the file holds exactly these
// bytes already: then it is left untouched, time stamp and all. followLink
// as ReplaceOptions::followLink; syncFolder whether the folder is synced.
ReplaceResult writeUnlessSame(const std::string& path, const std::string& bytes, bool followLink, bool syncFolder);
// The reason of a failed replacement as the user reads it: "can't write
// PATH: why", or "can't replace PATH: why" for the rename.
std::string replaceFailure(const std::string& path, const ReplaceResult& result);

}  // namespace kivo::ics
