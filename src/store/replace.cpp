#include "store/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

namespace kivo {
namespace {

// The new content is written to ".<name>.new-XXXXXX" beside the file.
constexpr const char* TemporaryMark = ".new-";
constexpr size_t TemporaryUniqueLength = 6;

// The directory of a file path: "." for a bare name, "/" at the root.
std::string directoryOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// ".<name>.new-" for the file <directory>/<name>.
std::string temporaryPrefix(const std::string& target) {
    const size_t slash = target.rfind('/');
    return "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + TemporaryMark;
}

// The replacements under way, newest first; no storage of their own.
Replacement* newestReplacement = nullptr;

// The signals held back while a temporary exists: those whose default ends
// the process and that another process or the terminal sends.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                       SIGPROF})
        sigaddset(&set, signal);
    return set;
}


// Writes all of bytes to fd; false (errno set) on a failed write.
bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// What a newly created file gets: 0666 less the umask.
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The errno for a path whose file must not be replaced by a regular one.
int notRegularError(const struct stat& status) { return S_ISDIR(status.st_mode) ? EISDIR : EINVAL; }

}  // namespace

Replacement::Replacement(const std::string& path, ReplaceOptions options) : options_(options) { begin(path); }

Replacement::~Replacement() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty() && !renamed_) unlink(temporary_.c_str());
    if (signalsHeld_) {
        newestReplacement = older_;
        pthread_sigmask(SIG_SETMASK, &signalsBefore_, nullptr);
    }
}

void Replacement::holdSignals() {
    const sigset_t ending = endingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, &signalsBefore_);
    signalsHeld_ = true;
    older_ = newestReplacement;
    newestReplacement = this;
}

// Gives the temporary the owner and group of model. Where the owner cannot
// be given (only a privileged user may), the group alone, which an owner may
// give to a group of its own; false (errno set) when not even that is allowed,
// unless the owner may replace the file: then the temporary keeps the group
// it was made with, which grants nothing.
bool Replacement::giveOwner(const struct stat& model) {
    struct stat made;
    if (fstat(fd_, &made) != 0) return false;
    if (made.st_uid == model.st_uid && made.st_gid == model.st_gid) return true;
    if (fchown(fd_, model.st_uid, model.st_gid) == 0) return true;
    if (errno != EPERM) return false;
    if (made.st_gid == model.st_gid || fchown(fd_, static_cast<uid_t>(-1), model.st_gid) == 0) return true;
    if (errno != EPERM || !options_.ownerMayReplace || made.st_uid != model.st_uid) return false;
    result_.groupChanged = true;
    result_.groupLost = model.st_gid;
    result_.groupNow = made.st_gid;
    return true;
}

bool Replacement::failed(ReplaceStep step, int error) {
    if (result_) result_ = ReplaceResult{error ? error : EIO, step};
    return false;
}

void Replacement::begin(const std::string& path) {
    target_ = options_.followLink ? replacedFile(path) : path;
    if (target_.empty()) {
        failed(ReplaceStep::Target, errno);
        return;
    }
    // Renaming needs only the folder's permission: the file's own is asked
    // here, so that a file the user may not write is never replaced.
    struct stat old;
    const bool exists = lstat(target_.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        failed(ReplaceStep::Target, errno);
        return;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        failed(ReplaceStep::Target, S_ISLNK(old.st_mode) ? ELOOP : notRegularError(old));
        return;
    }
    const bool own = exists && old.st_uid == geteuid();
    if (exists && access(target_.c_str(), W_OK) != 0 && !(errno == EACCES && own && options_.ownerMayReplace)) {
        failed(ReplaceStep::Target, errno);
        return;
    }
    if (options_.removeStale) removeStaleTemporaries(target_);
    // Everything that takes storage comes before the temporary: from there to
    // the end the replacement asks for none.
    directory_ = directoryOf(target_);
    std::string pattern = pathIn(directory_, temporaryPrefix(target_) + std::string(TemporaryUniqueLength, 'X'));
    holdSignals();
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        failed(ReplaceStep::Create, errno);
        return;
    }
    temporary_ = std::move(pattern);
    const struct stat& model = options_.keptFrom ? *options_.keptFrom : old;
    const bool modelled = exists || options_.keptFrom;
    // The owner first: a change of owner clears the set-user and set-group bits.
    if (modelled && !giveOwner(model)) {
        failed(ReplaceStep::Owner, errno);
        return;
    }
    mode_t mode = modelled ? model.st_mode & 07777 : newFileMode();
    if (modelled && options_.ownerMayReplace && model.st_uid == geteuid()) mode |= S_IWUSR;
    if (result_.groupChanged) mode &= static_cast<mode_t>(~S_IRWXG);
    if (fchmod(fd_, mode) != 0) failed(ReplaceStep::Owner, errno);
}

bool Replacement::write(std::string_view bytes) {
    if (!result_) return false;
    return writeAll(fd_, bytes) || failed(ReplaceStep::Write, errno);
}

ReplaceResult Replacement::finish() {
    if (!result_) return result_;
    if (fsync(fd_) != 0) failed(ReplaceStep::Write, errno);
    // A file system may report a failed write only at the close.
    if (close(std::exchange(fd_, -1)) != 0) failed(ReplaceStep::Write, errno);
    if (!result_) return result_;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        failed(ReplaceStep::Rename, errno);
        return result_;
    }
    renamed_ = true;
    if (options_.syncDirectory) syncDirectory(directory_);
    return result_;
}

ReplaceResult replaceFile(const std::string& path, std::string_view bytes, ReplaceOptions options) {
    Replacement replacement(path, options);
    replacement.write(bytes);
    return replacement.finish();
}

std::string replacedFile(const std::string& path) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        std::string target = resolved;
        std::free(resolved);
        return target;
    }
    if (errno == ENOMEM) throw std::bad_alloc();
    struct stat link;
    if (errno == ENOENT && lstat(path.c_str(), &link) != 0 && errno == ENOENT) return path;
    return {};
}

void abandonReplacements() {
    for (Replacement* replacement = newestReplacement; replacement; replacement = replacement->older_)
        if (!replacement->temporary_.empty() && !replacement->renamed_) unlink(replacement->temporary_.c_str());
}

void removeStaleTemporaries(const std::string& target) {
    const std::string directory = directoryOf(target);
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing))
        if (isTemporaryOf(entry->d_name, target)) unlinkat(dirfd(listing), entry->d_name, 0);
    closedir(listing);
}

bool isTemporaryOf(const std::string& name, const std::string& file) {
    const std::string prefix = temporaryPrefix(file);
    return name.size() == prefix.size() + TemporaryUniqueLength && name.compare(0, prefix.size(), prefix) == 0;
}

std::string pathIn(const std::string& directory, const std::string& name) {
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

void syncDirectory(const std::string& directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

OpenFile::~OpenFile() {
    if (fd >= 0) close(fd);
}

}  // namespace kivo
