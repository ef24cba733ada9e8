#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/app.h"
#include "console/console.h"
#include "spec/spec.h"
#include "store/store.h"

namespace kivo {
namespace {

// Bytes read or written with one system call; a line may be longer than this.
constexpr size_t BlockSize = size_t{1} << 16;
// Ctrl-Z ends the data of a text file, wherever it stands.
constexpr char EndOfData = '\x1a';

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Another run may hold the lock for as long as it likes (at its pause, say).
// The lock is tried this many times, this far apart, before the run says why
// it waits: about a second, in steps short enough that a lock released
// meanwhile is taken within milliseconds.
constexpr int LockTriesBeforeNotice = 100;
constexpr long LockTryStepNs = 10'000'000;

// How long one run has waited for the lock, over every file it tried.
struct LockWait {
    int tries = 0;
    bool noticed = false;  // the run has said why it waits
};

void pauseBeforeNextTry() {
    struct timespec step{0, LockTryStepNs};
    nanosleep(&step, nullptr);
}

// Takes the exclusive lock of fd, waiting for whoever holds it; once the wait
// has lasted about a second, writes once to standard error why the run waits,
// then waits on in the kernel. 0, or -1 with errno when the file system has no
// locks.
int lockWaiting(int fd, const std::string& path, LockWait& wait) {
    while (!wait.noticed) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (++wait.tries < LockTriesBeforeNotice) {
            pauseBeforeNextTry();
            continue;
        }
        writeErr("kivo: waiting for " + path + ", in use by another kivo run\n");
        wait.noticed = true;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return locked;
}

// Opens the data file and takes its exclusive lock, waiting for any other run
// that holds it. A run that rewrote the file meanwhile renamed a new file over
// the path, so the lock taken may be on a file the path no longer names: then
// the next file is locked instead. fd -1 when the file cannot be opened.
void openLocked(const std::string& path, DataLock& lock) {
    LockWait wait;
    for (;;) {
        lock.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock.fd < 0) return;
        // A file system without locks still lets the run read and write.
        if (lockWaiting(lock.fd, path, wait) != 0) return;
        struct stat opened, named;
        if (fstat(lock.fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && sameFile(opened, named)) {
            lock.held = true;
            return;
        }
        close(lock.fd);
    }
}

// Hands one line to the parser. The line runs from start to end (the line feed,
// or the end of the data), and end may be overwritten: the line stops at its
// first carriage return or at end.
void parseLine(char* start, char* end) {
    *end = '\0';
    if (char* cr = static_cast<char*>(std::memchr(start, '\r', static_cast<size_t>(end - start)))) *cr = '\0';
    RunState& state = run();
    ++state.options.fileLine;
    state.parseSource = start;
    parseSpec(start);
}

// Parses every line of [start, end) that ends in a line feed; returns where the
// unfinished rest begins.
char* parseWholeLines(char* start, char* end) {
    while (char* lf = static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)))) {
        parseLine(start, lf);
        start = lf + 1;
    }
    return start;
}

// Reads up to BlockSize bytes at buffer; the count, or -1 on a read error.
ssize_t readBlock(int fd, char* buffer) {
    ssize_t got;
    do {
        got = read(fd, buffer, BlockSize);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Reads the file in blocks. An unfinished line is moved to the front of the
// buffer and completed by the blocks that follow, so lines of any length are
// parsed whole; the buffer always keeps one byte beyond the data for the
// terminator of a last line without line feed.
void parseFile(int fd, const std::string& path) {
    // Not cleared when made or grown: every byte used has been read first.
    std::unique_ptr<char[]> buffer(new char[BlockSize + 1]);
    size_t capacity = BlockSize + 1;
    size_t held = 0;  // bytes of an unfinished line at the front
    for (;;) {
        if (capacity < held + BlockSize + 1) {
            capacity = 2 * (held + BlockSize + 1);
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::memcpy(grown.get(), buffer.get(), held);
            buffer = std::move(grown);
        }
        const ssize_t got = readBlock(fd, buffer.get() + held);
        // Stopping here, rather than as at the end of the file, keeps the
        // unread reminders from being dropped by the rewrite.
        if (got < 0) fail("can't read data file " + path);
        char* data = buffer.get();
        char* end = data + held + got;
        char* stop = static_cast<char*>(std::memchr(data + held, EndOfData, static_cast<size_t>(got)));
        if (stop) end = stop;
        char* rest = parseWholeLines(data, end);
        if (got == 0 || stop) {
            if (rest != end) parseLine(rest, end);
            return;
        }
        held = static_cast<size_t>(end - rest);
        std::memmove(data, rest, held);
    }
}

// The file a rewrite replaces: the target of a symbolic link, so that the link
// stays; the path itself when nothing is there any more. Empty when the path
// cannot be followed.
std::string replacedFile(const std::string& path) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        std::string target = resolved;
        std::free(resolved);
        return target;
    }
    struct stat link;
    if (errno == ENOENT && lstat(path.c_str(), &link) != 0 && errno == ENOENT) return path;
    return {};
}

// The new content is written to ".<name>.new-XXXXXX" beside the data file.
constexpr const char* TemporaryMark = ".new-";
constexpr size_t TemporaryUniqueLength = 6;

std::string directoryOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// ".<name>.new-" for the data file <directory>/<name>.
std::string temporaryPrefix(const std::string& target) {
    const size_t slash = target.rfind('/');
    return "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + TemporaryMark;
}

std::string pathIn(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// A run killed while rewriting leaves its temporary file behind. Only the
// holder of the lock writes one, so while the lock is held every such file
// is stale.
void removeStaleTemporaries(const std::string& target) {
    const std::string directory = directoryOf(target);
    const std::string prefix = temporaryPrefix(target);
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + TemporaryUniqueLength && name.compare(0, prefix.size(), prefix) == 0)
            unlink(pathIn(directory, name).c_str());
    }
    closedir(listing);
}

// Permission bits for the new file: those of the file it replaces, else what a
// newly created file would get.
mode_t keptMode(const std::string& target) {
    struct stat old;
    if (stat(target.c_str(), &old) == 0) return old.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Writes the kept reminders of reminderList, a line each, in list order.
bool writeReminders(int fd) {
    const RunState& state = run();
    std::string out;
    out.reserve(BlockSize + 4096);
    for (const Reminder* reminder = state.reminderList.head.link; reminder != &state.reminderList.tail;
         reminder = reminder->link) {
        // A deleted reminder has day number 0; an expired one goes unless
        // NOUPDATE keeps it.
        if (reminder->next.dayNumber == 0) continue;
        if (!state.options.noUpdate && (classify(*reminder) & StatusExpired)) continue;
        appendRendered(out, *reminder, true);
        out += '\n';
        if (out.size() >= BlockSize) {
            if (!writeAll(fd, out)) return false;
            out.clear();
        }
    }
    return writeAll(fd, out);
}

// Makes the directory entry of the rename durable; the new content is already
// in place, so a failure here changes nothing.
void syncDirectory(const std::string& directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The temporary file of one rewrite, made from a mkostemp pattern. Unless it
// has been renamed into place it is removed when the object goes, on every way
// out: a failed step, or storage running out while the lines are rendered.
struct Temporary {
    std::string path;
    int fd;
    bool made;
    bool renamed = false;

    explicit Temporary(std::string pattern)
        : path(std::move(pattern)), fd(mkostemp(path.data(), O_CLOEXEC)), made(fd >= 0) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (fd >= 0) close(fd);
        if (made && !renamed) unlink(path.c_str());
    }
    // Closes the descriptor; false when the close reports a failed write.
    bool closeWritten() { return ::close(std::exchange(fd, -1)) == 0; }
};

// Writes the new content to a temporary file beside the data file and renames
// it over the old one. On any failure the temporary file goes and the old file
// stays exactly as it was.
bool replaceDataFile(const std::string& path) {
    const std::string target = replacedFile(path);
    if (target.empty()) return false;
    if (run().dataLock.held) removeStaleTemporaries(target);
    // Taken before the rename: nothing after it may fail for want of storage.
    const std::string directory = directoryOf(target);
    Temporary temporary(pathIn(directory, temporaryPrefix(target) + std::string(TemporaryUniqueLength, 'X')));
    if (!temporary.made) return false;
    bool done = fchmod(temporary.fd, keptMode(target)) == 0 && writeReminders(temporary.fd) && fsync(temporary.fd) == 0;
    done = temporary.closeWritten() && done;
    if (!done || rename(temporary.path.c_str(), target.c_str()) != 0) return false;
    temporary.renamed = true;
    syncDirectory(directory);
    return true;
}

}  // namespace

DataLock::~DataLock() {
    if (fd >= 0) close(fd);
}

void readDataFile() {
    RunState& state = run();
    if (state.dataLock.fd >= 0) close(state.dataLock.fd);
    state.dataLock.held = false;
    openLocked(state.dataPath, state.dataLock);
    if (state.dataLock.fd < 0) fail("can't open data file " + state.dataPath);
    parseFile(state.dataLock.fd, state.dataPath);
    // The lines lived in the reader's buffer.
    state.parseSource = nullptr;
}

void writeDataFile() {
    RunState& state = run();
    if (replaceDataFile(state.dataPath)) return;
    writeErr("kivo: unable to update data file " + state.dataPath + "\n");
    state.options.failureReported = 1;
}

}  // namespace kivo
