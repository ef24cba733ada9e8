// The pieces of a safe file write that Replacement (store/replace.h) is made
// of; the backup of the data file (backup.cpp) uses one of them to find the
// file a link names. Every writer goes through Replacement.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kivo {

// The file a replacement writes: the target of a symbolic link, so that the
// link stays; the path itself when nothing is there yet. Empty (errno set)
// when the path cannot be followed. Throws std::bad_alloc when storage runs out.
std::string replacedFile(const std::string& path);
// The directory of a file path: "." for a bare name, "/" at the root.
std::string directoryOf(const std::string& file);
// name inside directory.
std::string pathIn(const std::string& directory, const std::string& name);
// Permission bits for a file that replaces target: target's own, else what a
// newly created file gets.
mode_t keptMode(const std::string& target);
// Writes all of bytes to fd; false (errno set) on a failed write.
bool writeAll(int fd, std::string_view bytes);
// Makes the directory entries of renames in it durable; a failure changes nothing.
void syncDirectory(const std::string& directory);

}  // namespace kivo
