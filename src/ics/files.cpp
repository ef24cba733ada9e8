// Files kivo-ics writes: every write goes through the store's one safe
// writer, and a file that already holds the bytes to be written is left
// untouched, time stamp and all, so that whatever serves or syncs it sees a
// change only when there is one. A folder's file that another program may
// write meanwhile is replaced or removed only while it holds what was read:
// rename(2) takes no condition, so the old file is exchanged out of the name
// (or moved aside) in one step and checked after; what was another's goes
// back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ics/files.h"
#include "ics/reading.h"
#include "ics/record.h"
#include "store/readfile.h"

namespace kivo::ics {
namespace {

// True when the file at path holds exactly bytes (a link followed only when
// asked); one of another size is not read.
bool holdsAlready(const std::string& path, const std::string& bytes, bool followLink) {
    struct stat status {};
    if ((followLink ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0 ||
        static_cast<uint64_t>(status.st_size) != bytes.size())
        return false;
    std::string held;
    return readWholeFile(path, held, ReadOptions{.followLink = followLink, .limit = bytes.size()}) && held == bytes;
}

constexpr std::string_view AsideEnd = ".kivo-ics-aside";

// The contentHash of the file at path, not followed through a link; nullopt
// when there is none or it cannot be read whole.
std::optional<uint64_t> hashAt(const std::string& path) {
    std::string bytes;
    if (!readWholeFile(path, bytes, ReadOptions{.followLink = false, .limit = InputLimit})) return std::nullopt;
    return contentHash(bytes);
}

std::string asidePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + asideName(path.substr(at));
}

Guarded failedAt(ReplaceStep step, int error) { return Guarded{GuardedEnd::Failed, ReplaceResult{error, step}}; }

// The new bytes beside path, with the mode, owner and group of the file they
// stand in for (when there is one).
ReplaceResult stage(const std::string& aside, const std::string& bytes, const struct stat* old) {
    unlink(aside.c_str());  // what a killed run left
    return replaceFile(aside, bytes, ReplaceOptions{.syncDirectory = false, .followLink = false, .keptFrom = old});
}

// Where the file system exchanges no names: the check, then the rename.
Guarded replaceAfterCheck(const std::string& aside, const std::string& path, uint64_t read) {
    if (hashAt(path) != read) {
        unlink(aside.c_str());
        return Guarded{GuardedEnd::Changed, {}};
    }
    if (rename(aside.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(aside.c_str());
        return failedAt(ReplaceStep::Rename, error);
    }
    return {};
}

}  // namespace

std::string asideName(const std::string& name) { return "." + name + std::string(AsideEnd); }

bool isAsideName(const std::string& name) {
    return name.size() > AsideEnd.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - AsideEnd.size(), AsideEnd.size(), AsideEnd) == 0;
}

std::string asideOf(const std::string& name) { return name.substr(1, name.size() - 1 - AsideEnd.size()); }

bool isAsideTemporary(const std::string& name) {
    const size_t end = name.find(AsideEnd);
    return name.size() > 2 && name[0] == '.' && end != std::string::npos &&
           isTemporaryOf(name, name.substr(1, end + AsideEnd.size() - 1));
}

Guarded replaceIfAsRead(const std::string& path, const std::string& bytes, std::optional<uint64_t> read) {
    const std::string aside = asidePath(path);
    struct stat old {};
    const bool existed = read && lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (read && !existed) return Guarded{GuardedEnd::Changed, {}};
    if (const ReplaceResult staged = stage(aside, bytes, existed ? &old : nullptr); !staged)
        return Guarded{GuardedEnd::Failed, staged};
    if (!read) {
        // A new name: taken only while nothing has it.
        if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
        const int error = errno;
        if (error != EINVAL && error != ENOSYS) {
            unlink(aside.c_str());
            return error == EEXIST ? Guarded{GuardedEnd::Changed, {}} : failedAt(ReplaceStep::Rename, error);
        }
        const int linked = link(aside.c_str(), path.c_str()) == 0 ? 0 : errno;
        if (linked == 0 || linked == EEXIST) {
            unlink(aside.c_str());
            return linked == 0 ? Guarded{} : Guarded{GuardedEnd::Changed, {}};
        }
        if (rename(aside.c_str(), path.c_str()) == 0) return {};
        const int failed = errno;
        unlink(aside.c_str());
        return failedAt(ReplaceStep::Rename, failed);
    }
    if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        if (error == EINVAL || error == ENOSYS) return replaceAfterCheck(aside, path, *read);
        unlink(aside.c_str());
        return failedAt(ReplaceStep::Rename, error);
    }
    // The name holds the new file; the old one is beside it.
    if (hashAt(aside) == read) {
        unlink(aside.c_str());
        return {};
    }
    // Another program wrote the file after it was read: its file goes back.
    renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    if (hashAt(aside) == contentHash(bytes)) unlink(aside.c_str());
    return Guarded{GuardedEnd::Changed, {}};
}

Guarded removeIfAsRead(const std::string& path, uint64_t read) {
    const std::string aside = asidePath(path);
    unlink(aside.c_str());
    if (rename(path.c_str(), aside.c_str()) != 0)
        return errno == ENOENT ? Guarded{GuardedEnd::Changed, {}} : failedAt(ReplaceStep::Rename, errno);
    if (hashAt(aside) == read) {
        unlink(aside.c_str());
        return {};
    }
    // Not the file that was read: back under its name, unless another has
    // taken the name meanwhile; then both stay and the run names the aside.
    if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno == EINVAL || errno == ENOSYS))
        rename(aside.c_str(), path.c_str());
    return Guarded{GuardedEnd::Changed, {}};
}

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

std::string notRegularFile(unsigned mode) {
    if (S_ISLNK(mode)) return "a symbolic link, which is never followed out of the folder";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file (a device, pipe or socket)";
}

}  // namespace kivo::ics
