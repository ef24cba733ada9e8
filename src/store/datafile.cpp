#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/language.h"
#include "store/store.h"

namespace kivo {
namespace {

// Bytes read or written with one system call; a line may be longer than this.
constexpr size_t BlockSize = size_t{1} << 16;
// Ctrl-Z ends the data of a text file, wherever it stands.
constexpr char EndOfData = '\x1a';

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Another run may hold the lock for as long as it likes (at its pause, say).
// A bounded wait tries the lock this many times, this far apart: about a
// second, in steps short enough that a lock released meanwhile is taken
// within milliseconds.
constexpr int LockTries = 100;
constexpr long LockTryStepNs = 10'000'000;

void pauseBeforeNextTry() {
    struct timespec step{0, LockTryStepNs};
    nanosleep(&step, nullptr);
}

enum class Locking { Taken, Busy, Unsupported };

// Takes the exclusive lock of fd: within the tries left when bounded, else
// waiting in the kernel for as long as it takes. Unsupported on a file
// system without locks.
Locking takeLock(int fd, bool bounded, int& triesLeft) {
    if (bounded) {
        while (triesLeft > 0) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Locking::Taken;
            if (errno != EWOULDBLOCK && errno != EINTR) return Locking::Unsupported;
            if (--triesLeft > 0) pauseBeforeNextTry();
        }
        return Locking::Busy;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? Locking::Taken : Locking::Unsupported;
}

// Appends the line [start, end) as it was written, with a line feed.
void keepLine(std::string& kept, const char* start, const char* end) {
    kept.append(start, end);
    kept += '\n';
}

// Where a read-only calendar's lines go: its reminders alone. Every other
// line is left out with a note that names the file and the line.
struct ReadOnlyTaking {
    ReadOnlyCalendar& calendar;
    std::vector<std::string>& notes;

    void note(const std::string& what) { notes.push_back("ALSO file " + calendar.path + ": " + what); }

    void take(ParsedLine&& parsed, const char* first, uint32_t line) {
        const std::string place = " (in file, line " + std::to_string(line) + ")";
        switch (parsed.kind) {
            case LineKind::NewReminder:
                insertSorted(calendar.reminders, std::move(parsed.record), SameDay::Last);
                calendar.lines.push_back(line);
                return;
            case LineKind::NewRequest:
                note("delete or forget request ignored" + place);
                return;
            case LineKind::Failed:
                note(locatedMessage(parsed, dataFileLine(line)) + ", line skipped");
                return;
            case LineKind::Usage:
                note("unknown switch" + place + ", line skipped");
                return;
            default:  // a line of switches alone, /V among them
                if (*first != '\0') note("switches ignored" + place);
                return;
        }
    }
};

// The reading of one data file: where its lines go and what they asked.
struct FileReader {
    const CalDate& today;
    Store& store;
    FileRead& read;
    uint32_t lines = 0;  // lines read so far; counts without wrap
    // Comment lines read since the last line that is written back; they
    // belong to the next one.
    std::string comments;
    ReadOnlyTaking* readOnly = nullptr;  // a read-only calendar's reading, which never stops

    // Hands one line to the parser, or keeps it when it is a comment; false
    // when the line stops the reading. The line runs from start to end (the
    // line feed, or the end of the data), and end may be overwritten: the line
    // stops at its first carriage return or at end.
    bool readLine(char* start, char* end) {
        *end = '\0';
        if (char* cr = static_cast<char*>(std::memchr(start, '\r', static_cast<size_t>(end - start)))) {
            *cr = '\0';
            end = cr;
        }
        ++lines;
        const char* first = skipBlanks(start);
        if (*first == '#') {
            if (!readOnly) keepLine(comments, start, end);
            return true;
        }
        ParsedLine parsed = parseLine(start, dataFileLine(lines), today);
        if (readOnly) {
            readOnly->take(std::move(parsed), first, lines);
            return true;
        }
        if (asksAnything(parsed.settings)) mergeSettings(read.settings, parsed.settings);
        switch (parsed.kind) {
            case LineKind::Empty:
                // A line of switches alone stays, to act on every run; a blank one goes.
                if (*first != '\0') {
                    store.kept.settings += std::exchange(comments, {});
                    keepLine(store.kept.settings, start, end);
                }
                return true;
            case LineKind::NewRequest:
                insertRecord(store, parsed.kind, std::move(parsed.record), SameDay::Last);
                return true;
            case LineKind::NewReminder: {
                const Reminder& stored = insertRecord(store, parsed.kind, std::move(parsed.record), SameDay::Last);
                store.lines.push_back(lines);
                if (!comments.empty()) store.kept.commentsAbove.emplace(&stored, std::exchange(comments, {}));
                return true;
            }
            default:
                read.stop = std::move(parsed);
                read.stopLine = lines;
                return false;
        }
    }

    // Takes every line of [start, end) that ends in a line feed; returns where
    // the unfinished rest begins, or nullptr when a line stopped the reading.
    char* readWholeLines(char* start, char* end) {
        while (char* lf = static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)))) {
            if (!readLine(start, lf)) return nullptr;
            start = lf + 1;
        }
        return start;
    }
};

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
void parseFile(int fd, const std::string& path, FileReader& reader) {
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
        if (got < 0) throw StoreFailure{"can't read data file " + path};
        char* data = buffer.get();
        char* end = data + held + got;
        char* stop = static_cast<char*>(std::memchr(data + held, EndOfData, static_cast<size_t>(got)));
        if (stop) end = stop;
        char* rest = reader.readWholeLines(data, end);
        if (!rest) return;
        if (got == 0 || stop) {
            if (rest != end) reader.readLine(rest, end);
            return;
        }
        held = static_cast<size_t>(end - rest);
        std::memmove(data, rest, held);
    }
}

// The comments kept above a reminder; empty for none.
std::string_view commentsAbove(const KeptLines& kept, const Reminder* reminder) {
    if (kept.commentsAbove.empty()) return {};
    const auto comments = kept.commentsAbove.find(reminder);
    return comments == kept.commentsAbove.end() ? std::string_view{} : std::string_view{comments->second};
}

size_t lineCount(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// What a rewrite writes: the lines of switches alone, the reminders kept, a
// line each in list order, each behind its comments, and the trailing
// comments, gathered in out and handed on in blocks.
bool writeReminders(Replacement& file, std::string& out, const Store& store, uint32_t today, bool noUpdate) {
    const ReminderList& reminders = store.reminders;
    const KeptLines& kept = store.kept;
    out += kept.settings;
    for (const Reminder* reminder = reminders.head.link; reminder != &reminders.tail; reminder = reminder->link) {
        if (droppedByRewrite(*reminder, today, noUpdate)) continue;
        out += commentsAbove(kept, reminder);
        appendRendered(out, *reminder, true, today);
        out += '\n';
        if (out.size() >= BlockSize) {
            if (!file.write(out)) return false;
            out.clear();
        }
    }
    out += kept.trailing;
    return file.write(out);
}

}  // namespace

DataLock::~DataLock() {
    if (fd >= 0) close(fd);
}

bool lockDataFile(const std::string& path, DataLock& lock, LockPatience patience) {
    const bool bounded = patience == LockPatience::AboutASecond;
    int triesLeft = LockTries;
    for (;;) {
        if (lock.fd >= 0) close(lock.fd);
        lock.held = false;
        lock.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock.fd < 0) throw StoreFailure{"can't open data file " + path + ": " + std::strerror(errno)};
        const Locking locking = takeLock(lock.fd, bounded, triesLeft);
        if (locking == Locking::Busy) {
            close(lock.fd);
            lock.fd = -1;
            return false;
        }
        // A file system without locks still lets the run read and write.
        if (locking == Locking::Unsupported) return true;
        // A run that rewrote the file meanwhile renamed a new file over the
        // path, so the lock taken may be on a file the path no longer names:
        // then the next file is locked instead.
        struct stat opened, named;
        if (fstat(lock.fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && sameFile(opened, named)) {
            lock.held = true;
            // Whatever run left a temporary beside the file or its backup
            // was killed on its way: every run that holds the lock clears them.
            const std::string target = replacedFile(path);
            if (!target.empty()) {
                removeStaleTemporaries(target);
                removeStaleTemporaries(target + "~");
            }
            return true;
        }
    }
}

bool openDataFileUnlocked(const std::string& path, DataLock& lock) {
    if (lock.fd >= 0) close(lock.fd);
    lock.held = false;
    // Not blocking on a FIFO, which is no data file anyway.
    lock.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat opened;
    if (lock.fd >= 0 && fstat(lock.fd, &opened) == 0 && S_ISREG(opened.st_mode)) return true;
    if (lock.fd >= 0) close(lock.fd);
    lock.fd = -1;
    return false;
}

FileRead readDataFile(const std::string& path, const CalDate& today, Store& store, const DataLock& lock) {
    FileRead read;
    FileReader reader{today, store, read, 0, {}};
    parseFile(lock.fd, path, reader);
    store.kept.trailing += reader.comments;
    return read;
}

std::vector<std::string> readReadOnlyFile(const std::string& path, const CalDate& today, Store& store,
                                          const DataLock& lock) {
    std::vector<std::string> notes;
    const auto skipped = [&](const std::string& why) {
        notes.push_back("ALSO file " + path + " skipped: " + why);
        return notes;
    };
    // Not blocking on a FIFO, which is no calendar anyway.
    const OpenFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int fd = file.fd;
    if (fd < 0) return skipped(std::strerror(errno));
    struct stat opened, data;
    if (fstat(fd, &opened) != 0) return skipped(std::strerror(errno));
    if (!S_ISREG(opened.st_mode)) return skipped("not a regular file");
    if (lock.fd >= 0 && fstat(lock.fd, &data) == 0 && sameFile(opened, data)) return skipped("it is the data file");
    ReadOnlyCalendar& calendar = store.readOnly.emplace_back();
    calendar.path = path;
    ReadOnlyTaking taking{calendar, notes};
    FileRead read;
    FileReader reader{today, store, read, 0, {}, &taking};
    try {
        parseFile(fd, path, reader);
    } catch (const StoreFailure&) {
        // What was read before the failure is listed; nothing is written back.
        notes.push_back("ALSO file " + path + ": can't be read to its end");
    }
    return notes;
}

ReplaceResult writeDataFile(const std::string& path, const Store& store, uint32_t today, bool noUpdate,
                            const DataLock& lock, bool backup) {
    // Only the holder of the lock writes a temporary, so while it is held
    // every one left beside the file is stale.
    // Taken before the temporary is made: storage so short that not even an
    // exception can be thrown ends the process at once, and no line but one
    // longer than the spare room asks for more.
    std::string out;
    out.reserve(BlockSize + 4096);
    Replacement file(path, ReplaceOptions{.syncDirectory = true, .removeStale = lock.held, .ownerMayReplace = true});
    // The backup is kept once the new content is whole, just before the
    // rename: a rewrite that fails before it leaves the earlier backup.
    if (writeReminders(file, out, store, today, noUpdate) && backup) {
        const ReplaceResult kept = keepBackup(path, lock.held);
        if (!kept) return kept;
    }
    return file.finish();
}

std::unordered_map<const Reminder*, uint32_t> lineOfEach(const std::deque<Reminder>& records,
                                                         const std::vector<uint32_t>& lines) {
    std::unordered_map<const Reminder*, uint32_t> lineOf;
    lineOf.reserve(lines.size());
    for (size_t i = 0; i < lines.size() && i < records.size(); ++i) lineOf.emplace(&records[i], lines[i]);
    return lineOf;
}

std::unordered_map<const Reminder*, uint32_t> rewrittenLines(const Store& store, uint32_t today, bool noUpdate) {
    std::unordered_map<const Reminder*, uint32_t> lineOf;
    const ReminderList& reminders = store.reminders;
    size_t line = lineCount(store.kept.settings);
    for (const Reminder* reminder = reminders.head.link; reminder != &reminders.tail; reminder = reminder->link) {
        if (droppedByRewrite(*reminder, today, noUpdate)) continue;
        line += lineCount(commentsAbove(store.kept, reminder)) + 1;
        lineOf.emplace(reminder, static_cast<uint32_t>(line));
    }
    return lineOf;
}

bool namesNoFolder(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat status;
    if (stat(folder.c_str(), &status) == 0) return !S_ISDIR(status.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace kivo
