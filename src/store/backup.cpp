#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "store/replace.h"
#include "store/store.h"

namespace kivo {
namespace {

// Bytes the copy reads and hands on at once.
constexpr size_t CopyBlock = size_t{1} << 16;

ReplaceResult backupFailed(int error) { return ReplaceResult{error ? error : EIO, ReplaceStep::Backup}; }

// Copies the file open at fd into backup through the one safe writer, with
// the mode, owner and group of old, the file it stands in for.
ReplaceResult copyInto(const std::string& backup, int fd, const struct stat& old, bool lockHeld) {
    // The directory is synced once, by the rewrite's own rename after this.
    Replacement copy(backup, ReplaceOptions{.syncDirectory = false, .removeStale = lockHeld, .followLink = false,
                                            .keptFrom = &old, .ownerMayReplace = true});
    std::unique_ptr<char[]> block(new char[CopyBlock]);
    for (;;) {
        const ssize_t got = read(fd, block.get(), CopyBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return backupFailed(errno);
        if (got == 0 || !copy.write(std::string_view(block.get(), static_cast<size_t>(got)))) break;
    }
    ReplaceResult result = copy.finish();
    if (!result) result.step = ReplaceStep::Backup;
    return result;
}

}  // namespace

ReplaceResult keepBackup(const std::string& path, bool lockHeld) {
    const std::string target = replacedFile(path);
    if (target.empty()) return backupFailed(errno);
    const OpenFile old(open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (old.fd < 0) return errno == ENOENT ? ReplaceResult{} : backupFailed(errno);
    struct stat status;
    if (fstat(old.fd, &status) != 0) return backupFailed(errno);
    const std::string backup = target + "~";
    // Whatever has the backup's name goes, the earlier backup or a link
    // (which is never followed); a folder there stops the rewrite.
    struct stat there;
    if (lstat(backup.c_str(), &there) == 0) {
        if (unlink(backup.c_str()) != 0) return backupFailed(errno);
    } else if (errno != ENOENT) {
        return backupFailed(errno);
    }
    // The same file under a second name, so it keeps its mode, owner and
    // group by itself; where the file system has no hard links (or the file
    // has its most), a copy.
    if (link(target.c_str(), backup.c_str()) == 0) return {};
    return copyInto(backup, old.fd, status, lockHeld);
}

}  // namespace kivo
