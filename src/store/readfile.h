// The one way to read a file whole, the twin of the one writer in
// store/replace.h: the same rule for links (refused where the writer refuses
// them), the same kind of result (the step that failed and its errno), and a
// bound on the bytes taken. No room keeps a read loop of its own.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace kivo {

// What the caller asks of one reading.
struct ReadOptions {
    // Follows a symbolic link at the path. False for a file of the program's
    // own state or of a folder it keeps: a link there is refused (ELOOP), as
    // ReplaceOptions::followLink refuses it.
    bool followLink = true;
    // Reads a regular file only: anything else is refused without waiting on
    // it (EISDIR for a folder, EINVAL for a FIFO, a device, a socket). False
    // for an input the user names, which may be a pipe.
    bool regularOnly = true;
    // The most bytes taken; a file that holds more is refused (EFBIG).
    size_t limit = std::numeric_limits<size_t>::max();
    // The open folder a relative path is read in; AT_FDCWD: the working one.
    int folder = AT_FDCWD;
};

// The step of a reading that failed: opening the path, finding it a kind of
// file it may read, finding it within the limit, or reading it.
enum class ReadStep : uint8_t { None, Open, Kind, Size, Read };

// How a reading ended. error is 0 when the file was read whole, else the
// errno of the failed step (ENOENT, EACCES, ELOOP, EISDIR, EINVAL, EFBIG,
// EIO, ...), for the caller to word with strerror.
struct ReadResult {
    int error = 0;
    ReadStep step = ReadStep::None;
    explicit operator bool() const { return error == 0; }
};

// The whole content of the file at path into content (its room kept from an
// earlier reading). On a failure content holds what was read: nothing when
// the file's size refuses it at once, limit + 1 bytes when an input of no
// known size runs past the limit. Storage running out throws std::bad_alloc.
ReadResult readWholeFile(const std::string& path, std::string& content, ReadOptions options = {});
// The same for a descriptor already open (standard input), read from where
// it stands to its end; the descriptor stays open.
ReadResult readWhole(int fd, std::string& content, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace kivo
