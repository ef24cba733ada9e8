// kivo-ics: the files it writes and the folders they are in, every write
// through the store's one safe writer.
#pragma once

#include <string>

#include "store/replace.h"

namespace kivo::ics {

// Writes bytes to path through the store's one safe writer (a temporary
// beside it, synced, renamed over it), unless the file holds exactly these
// bytes already: then it is left untouched, time stamp and all. followLink
// as ReplaceOptions::followLink; syncFolder whether the folder is synced.
ReplaceResult writeUnlessSame(const std::string& path, const std::string& bytes, bool followLink, bool syncFolder);
// The reason of a failed replacement as the user reads it: "can't write
// PATH: why", or "can't replace PATH: why" for the rename.
std::string replaceFailure(const std::string& path, const ReplaceResult& result);

}  // namespace kivo::ics
