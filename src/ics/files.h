// kivo-ics: the files it writes and the folders they are in, every write
// through the store's one safe writer.
#pragma once

#include <cstdint>
#include <optional>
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

// What a folder's entry that is no regular file is, for the line that names
// it: "a symbolic link, which is never followed out of the folder", "a
// folder", or "not a regular file (a device, pipe or socket)"; by its mode
// as lstat gives it.
std::string notRegularFile(unsigned mode);

// How a change of a folder's file that another program may write at the
// same time ended.
enum class GuardedEnd : uint8_t {
    Done,
    Changed,  // the file was not what was read (changed, added or removed meanwhile): left as it is
    Failed,   // a step failed: failure says which; the folder is as it was
};
struct Guarded {
    GuardedEnd end = GuardedEnd::Done;
    ReplaceResult failure;
};
// Puts bytes at path (in folder dir, never through a link) only while path
// holds what was read: a file of contentHash read, or none when read is
// nullopt. The new file is made beside it and exchanged with the old one in
// one step, so the name always holds a whole file; the old one, now beside
// it, is checked, and put back when another program changed it meanwhile.
// Where the file system has no exchange, the check comes just before the
// rename.
Guarded replaceIfAsRead(const std::string& path, const std::string& bytes, std::optional<uint64_t> read);
// Removes path only while it holds the file of contentHash read: it is moved
// aside in one step, checked, and put back when it was another.
Guarded removeIfAsRead(const std::string& path, uint64_t read);
// The name beside a folder's file that replaceIfAsRead and removeIfAsRead
// use, and true for such a name (a run killed in between leaves it).
std::string asideName(const std::string& name);
bool isAsideName(const std::string& name);
// The name an aside stands beside, from isAsideName's name.
std::string asideOf(const std::string& name);
// True for the temporary of an aside that a run killed while writing it left.
bool isAsideTemporary(const std::string& name);

}  // namespace kivo::ics
