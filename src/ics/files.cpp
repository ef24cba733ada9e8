// Files kivo-ics writes: every write goes through the store's one safe
// writer, and a file that already holds the bytes to be written is left
// untouched, time stamp and all, so that whatever serves or syncs it sees a
// change only when there is one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "ics/files.h"

namespace kivo::ics {
namespace {

// True when the file at path holds exactly bytes (a link followed only when
// asked).
bool holdsAlready(const std::string& path, const std::string& bytes, bool followLink) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    struct stat status {};
    bool same = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<uint64_t>(status.st_size) == bytes.size();
    char buffer[65536];
    for (size_t at = 0; same && at <= bytes.size();) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            same = got == 0 && at == bytes.size();
            break;
        }
        same = at + static_cast<size_t>(got) <= bytes.size() &&
               std::memcmp(buffer, bytes.data() + at, static_cast<size_t>(got)) == 0;
        at += static_cast<size_t>(got);
    }
    close(fd);
    return same;
}

}  // namespace

ReplaceResult writeUnlessSame(const std::string& path, const std::string& bytes, bool followLink, bool syncFolder) {
    if (holdsAlready(path, bytes, followLink)) return {};
    ReplaceOptions options;
    options.followLink = followLink;
    options.syncDirectory = syncFolder;
    return replaceFile(path, bytes, options);
}

std::string replaceFailure(const std::string& path, const ReplaceResult& result) {
    const char* what = result.step == ReplaceStep::Rename ? "can't replace " : "can't write ";
    return what + path + ": " + std::strerror(result.error);
}

}  // namespace kivo::ics
