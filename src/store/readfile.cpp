#include "store/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "store/replace.h"

namespace kivo {
namespace {

// Bytes one read asks for.
constexpr size_t ReadBlock = size_t{1} << 16;

ReadResult readFailed(ReadStep step, int error) { return ReadResult{error ? error : EIO, step}; }

// Reads fd to its end into content, which has its room reserved. The room is
// reserved, not filled: only the pages read into are taken, so that an
// endless input costs the bound once, not a copy of it more.
ReadResult readToEnd(int fd, std::string& content, size_t limit) {
    char block[ReadBlock];
    for (;;) {
        const size_t room = limit - content.size() < ReadBlock ? limit - content.size() + 1 : ReadBlock;
        const ssize_t got = read(fd, block, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return readFailed(ReadStep::Read, errno);
        if (got == 0) return {};
        content.append(block, static_cast<size_t>(got));
        if (content.size() > limit) return readFailed(ReadStep::Size, EFBIG);
    }
}

// The room for an input of size bytes, one more to find its end; for one of
// no known size (0) the bound's, reserved and taken only as it is read into.
size_t roomFor(size_t size, size_t limit) {
    if (size > 0) return std::min(size, limit) + 1;
    return limit == std::numeric_limits<size_t>::max() ? 0 : limit + 1;
}

}  // namespace

ReadResult readWholeFile(const std::string& path, std::string& content, ReadOptions options) {
    content.clear();
    // O_NONBLOCK: a FIFO refused as no regular file must not block the open.
    const int flags = O_RDONLY | O_CLOEXEC | (options.followLink ? 0 : O_NOFOLLOW) |
                      (options.regularOnly ? O_NONBLOCK : 0);
    const OpenFile file(openat(options.folder, path.c_str(), flags));
    if (file.fd < 0) return readFailed(errno == ELOOP ? ReadStep::Kind : ReadStep::Open, errno);
    struct stat status {};
    if (fstat(file.fd, &status) != 0) return readFailed(ReadStep::Open, errno);
    if (S_ISDIR(status.st_mode)) return readFailed(ReadStep::Kind, EISDIR);
    const bool regular = S_ISREG(status.st_mode);
    if (!regular && options.regularOnly) return readFailed(ReadStep::Kind, EINVAL);
    const auto size = regular ? static_cast<uint64_t>(status.st_size) : 0;
    if (size > options.limit) return readFailed(ReadStep::Size, EFBIG);
    content.reserve(roomFor(static_cast<size_t>(size), options.limit));
    return readToEnd(file.fd, content, options.limit);
}

ReadResult readWhole(int fd, std::string& content, size_t limit) {
    content.clear();
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    content.reserve(roomFor(regular ? static_cast<size_t>(status.st_size) : 0, limit));
    return readToEnd(fd, content, limit);
}

}  // namespace kivo
