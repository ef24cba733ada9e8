// Files kivo-ics writes: a calendar file replaced whole, and a vdir (a folder
// with one calendar file per event, the layout vdirsyncer and khal keep).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ics/ics.h"
#include "store/fileparts.h"
#include "store/store.h"

namespace kivo::ics {
namespace {

std::string reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string nameOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The name pattern of a temporary file beside target, ".<name>.new-XXXXXX".
std::string temporaryBeside(const std::string& target) {
    std::string name(1, '.');
    name += nameOf(target);
    name += ".new-XXXXXX";
    return pathIn(directoryOf(target), name);
}

// Writes bytes beside target as ".<name>.new-XXXXXX" and renames it over
// target; the directory itself is not synced. Empty on success, else the
// reason. inode, when given, receives the new file's.
std::string replaceFile(const std::string& target, const std::string& bytes, ino_t* inode = nullptr) {
    std::string temporary = temporaryBeside(target);
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return reason("can't write", target);
    struct stat made;
    bool written = fchmod(fd, keptMode(target)) == 0 && writeAll(fd, bytes) && fsync(fd) == 0 && fstat(fd, &made) == 0;
    if (written && inode) *inode = made.st_ino;
    const std::string failure = written ? std::string() : reason("can't write", temporary);
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string why = failure.empty() ? reason("can't replace", target) : failure;
        unlink(temporary.c_str());
        return why;
    }
    return {};
}

// A file of a vdir that kivo-ics wrote: it carries our PRODID. A file synced
// down from a server after someone changed the event there carries theirs.
bool isOurs(const std::string& content) {
    return content.find("\r\nPRODID:" + std::string(ProductId) + "\r\n") != std::string::npos;
}

constexpr const char* CalendarExtension = ".ics";

// Sixteen lowercase hexadecimal digits as a number; false for anything else.
bool readHex(std::string_view digits, uint64_t& value) {
    static constexpr auto table = [] {
        std::array<int8_t, 256> values{};
        values.fill(-1);
        for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) values['a' + i] = static_cast<int8_t>(10 + i);
        return values;
    }();
    if (digits.size() != 16) return false;
    value = 0;
    int bad = 0;
    for (const char c : digits) {
        const int8_t digit = table[static_cast<unsigned char>(c)];
        bad |= digit;  // negative once any is not a digit
        value = value << 4 | static_cast<uint64_t>(digit & 0xF);
    }
    return bad >= 0;
}

void appendHex(std::string& text, uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    char hex[16];
    for (int i = 15; i >= 0; --i, value >>= 4) hex[i] = digits[value & 0xF];
    text.append(hex, sizeof hex);
}

// A UID of kivo-ics's own form, "kivo-", sixteen lowercase hexadecimal digits
// and "-N" for a copy N of 2 or more, read as its numbers. Events come in the
// order of their UIDs, which is that of the hash first.
struct OwnUid {
    uint64_t hash = 0;
    uint32_t copy = 1;
    bool operator<(const OwnUid& other) const {
        return hash != other.hash ? hash < other.hash : copy < other.copy;
    }
    bool operator==(const OwnUid& other) const { return hash == other.hash && copy == other.copy; }
};

// False for any other text, also one that reads as the same numbers but is
// written otherwise ("-02", capitals), so that the numbers give the text back.
bool readOwnUid(std::string_view text, OwnUid& uid) {
    const size_t prefix = std::strlen(UidPrefix);
    if (text.size() < prefix + 16 || text.compare(0, prefix, UidPrefix) != 0) return false;
    uid = OwnUid{};
    if (!readHex(text.substr(prefix, 16), uid.hash)) return false;
    const std::string_view rest = text.substr(prefix + 16);
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest.size() > 10 || rest[0] != '-' || rest[1] == '0') return false;
    uint64_t copy = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        copy = copy * 10 + static_cast<uint64_t>(c - '0');
    }
    if (copy < 2 || copy > UINT32_MAX) return false;
    uid.copy = static_cast<uint32_t>(copy);
    return true;
}

std::string ownUidText(const OwnUid& uid) {
    std::string text = UidPrefix;
    appendHex(text, uid.hash);
    if (uid.copy > 1) {
        text += '-';
        text += std::to_string(uid.copy);
    }
    return text;
}

// A calendar file of the vdir named by one of our UIDs, with the inode its
// name leads to.
struct Listed {
    OwnUid uid;
    ino_t inode = 0;
    bool kept = false;  // an event of this run has it
};

OwnUid uidOf(const Listed& file) { return file.uid; }

// The calendar files of a directory that kivo-ics could have written: those
// named by a UID of ours (ordered), and other names with our prefix and the
// extension, which can only be files of reminders that are gone.
// A temporary file that an export of a vdir left when it was stopped before
// renaming it: ".<one of our UIDs>.ics.new-" and six characters. Only an
// export holding the vdir's lock writes one.
bool isLeftTemporary(std::string_view name) {
    const std::string_view tail = ".ics.new-";
    if (name.size() < 1 + tail.size() + 6 || name[0] != '.') return false;
    const std::string_view stem = name.substr(1, name.size() - 1 - tail.size() - 6);
    OwnUid uid;
    return name.compare(1 + stem.size(), tail.size(), tail) == 0 && readOwnUid(stem, uid);
}

// removeLeft: also removes the temporary files that a stopped export left.
bool listOurFiles(const std::string& dir, std::vector<Listed>& listed, std::vector<std::string>& odd,
                  bool removeLeft = false) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return false;
    const size_t extension = std::strlen(CalendarExtension);
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (removeLeft && isLeftTemporary(name)) {
            unlinkat(dirfd(listing), entry->d_name, 0);
            continue;
        }
        if (name.compare(0, std::strlen(UidPrefix), UidPrefix) != 0 || name.size() <= extension ||
            name.compare(name.size() - extension, extension, CalendarExtension) != 0)
            continue;
        OwnUid uid;
        if (readOwnUid(name.substr(0, name.size() - extension), uid))
            listed.push_back(Listed{uid, entry->d_ino, false});
        else
            odd.emplace_back(name);
    }
    closedir(listing);
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.uid < b.uid; });
    return true;
}

// Finds items by UID, asked in ascending order of hash (as the events come),
// in a list ordered by UID: a walk, not a search.
template <typename Item>
class Walk {
public:
    explicit Walk(std::vector<Item>& items) : items_(items) {}
    Item* find(const OwnUid& uid) {
        while (at_ < items_.size() && uidOf(items_[at_]).hash < uid.hash) ++at_;
        for (size_t i = at_; i < items_.size() && uidOf(items_[i]).hash == uid.hash; ++i)
            if (uidOf(items_[i]) == uid) return &items_[i];
        return nullptr;
    }

private:
    std::vector<Item>& items_;
    size_t at_ = 0;
};

// A hash of a file's content: fixed, the same on every machine, eight bytes
// a step.
uint64_t contentHash(const std::string& bytes) {
    constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull, prime2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t hash = prime1 ^ bytes.size();
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash ^= word * prime2;
        hash = ((hash << 31) | (hash >> 33)) * prime1;
    }
    for (; at < bytes.size(); ++at) {
        hash ^= static_cast<unsigned char>(bytes[at]) * prime1;
        hash = ((hash << 11) | (hash >> 53)) * prime2;
    }
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    return hash;
}

// The record a vdir keeps of the files kivo-ics wrote there, .kivo-ics-files:
// for each file its UID, the inode its name led to and a hash of the event
// it holds (its plan: the writer makes the same bytes of the same plan). A
// file whose name still leads to that inode was not replaced since (sync
// tools replace a file by renaming a new one over it), so when the event's
// plan has the same hash the file is as it should be and is neither made nor
// read. The record also holds the folder's time of change and inode at the
// listing it was made from: while they stay the same no entry of the folder
// came, went or was renamed, and the record stands in for the listing.
//
// The record only spares work. One that is missing or damaged, or was made
// by a writer that writes other bytes, is read as empty: every file is then
// listed, made and compared as without it. It is written in place, under a
// lock that keeps one export at a time on the folder, so that writing it
// does not change the folder's time of change; its entries carry a checksum,
// so that one cut short is damaged, not wrong. It is opened without following
// a link: one that is not a regular file is replaced by an empty one.
constexpr const char* RecordName = ".kivo-ics-files";
constexpr char RecordMagic[16] = "kivo-ics files\n";
constexpr uint32_t RecordVersion = 2;

struct RecordHead {
    char magic[16];
    uint32_t version;
    uint32_t entrySize;
    uint64_t byteOrder;  // 0x0102030405060708 as this machine stores it
    uint64_t writer;     // the writer's fingerprint
    int64_t folderSeconds;
    int64_t folderNanoseconds;
    uint64_t folderInode;
    uint64_t folderDevice;
    uint64_t listed;  // 1: the entries are the folder's own files at that time
    uint64_t count;
    uint64_t checksum;  // of the entries
};

struct RecordEntry {
    uint64_t uidHash;
    uint64_t copy;
    uint64_t inode;
    uint64_t plan;
};

OwnUid uidOf(const RecordEntry& entry) { return OwnUid{entry.uidHash, static_cast<uint32_t>(entry.copy)}; }

struct Record {
    RecordHead head{};
    std::vector<RecordEntry> entries;  // in the order of the events' UIDs
    bool valid = false;
};

std::string entryBytes(const std::vector<RecordEntry>& entries) {
    if (entries.empty()) return {};
    return std::string(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(RecordEntry));
}

Record readRecord(int fd, uint64_t writer) {
    Record record;
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return record;
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    if (bytes.size() < sizeof(RecordHead)) return record;
    RecordHead& head = record.head;
    std::memcpy(&head, bytes.data(), sizeof head);
    if (std::memcmp(head.magic, RecordMagic, sizeof RecordMagic) != 0 || head.version != RecordVersion ||
        head.entrySize != sizeof(RecordEntry) || head.byteOrder != 0x0102030405060708ull || head.writer != writer ||
        head.count != (bytes.size() - sizeof head) / sizeof(RecordEntry) ||
        bytes.size() != sizeof head + head.count * sizeof(RecordEntry))
        return record;
    record.entries.resize(head.count);
    if (head.count > 0)
        std::memcpy(record.entries.data(), bytes.data() + sizeof head, head.count * sizeof(RecordEntry));
    if (contentHash(entryBytes(record.entries)) != head.checksum) {
        record.entries.clear();
        return record;
    }
    record.valid = true;
    return record;
}

bool writeRecord(int fd, Record& record) {
    RecordHead& head = record.head;
    std::memcpy(head.magic, RecordMagic, sizeof RecordMagic);
    head.version = RecordVersion;
    head.entrySize = sizeof(RecordEntry);
    head.byteOrder = 0x0102030405060708ull;
    head.count = record.entries.size();
    const std::string entries = entryBytes(record.entries);
    head.checksum = contentHash(entries);
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    bytes += entries;
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t put = pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += static_cast<size_t>(put);
    }
    return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// A hash of what decides an event's bytes: its plan.
uint64_t planHash(const EventPlan& plan, std::string& scratch) {
    scratch.clear();
    const auto addDate = [&](const CalDate& date) {
        const uint16_t parts[] = {date.year, date.month, date.day};
        scratch.append(reinterpret_cast<const char*>(parts), sizeof parts);
    };
    const auto addText = [&](const std::string& text) {
        const uint64_t size = text.size();
        scratch.append(reinterpret_cast<const char*>(&size), sizeof size);
        scratch += text;
    };
    addText(plan.uid);
    addDate(plan.start);
    addText(plan.rule);
    for (const std::vector<CalDate>* dates : {&plan.moreDates, &plan.exceptDates}) {
        const uint64_t count = dates->size();
        scratch.append(reinterpret_cast<const char*>(&count), sizeof count);
        for (const CalDate& date : *dates) addDate(date);
    }
    for (const int32_t value : {plan.alarmDays, plan.startMinute, plan.endMinute, plan.alarmMinutes})
        scratch.append(reinterpret_cast<const char*>(&value), sizeof value);
    addText(plan.zone);
    addText(plan.summary);
    addText(plan.kivoDate);
    return contentHash(scratch);
}

// What the writer makes of a few events that use every part of it, one timed
// in the zone of timed events (its VTIMEZONE too): another writer (another
// libical that escapes or folds otherwise, other time zone data) has another
// fingerprint, and its record is read as empty.
uint64_t writerFingerprint(const std::string& zone) {
    std::vector<EventPlan> probes(4);
    probes[0].uid = "kivo-0123456789abcdef";
    probes[0].start = CalDate{2, 29, 2024, 0, 0};
    probes[0].rule = "FREQ=MONTHLY;UNTIL=20801231;BYMONTHDAY=30";
    probes[0].moreDates = {CalDate{2, 28, 2025, 0, 0}};
    probes[0].exceptDates = {CalDate{1, 30, 2024, 0, 0}};
    probes[0].alarmDays = 3;
    probes[0].summary = "Pay, rent; a\\b \"x\" tab\there";
    probes[0].kivoDate = "/~2/29/2024 /3 */30/*";
    probes[1].uid = "kivo-fedcba9876543210-2";
    probes[1].start = CalDate{12, 31, 1981, 0, 0};
    probes[1].summary = std::string(70, 'x') + "\xc3\xa4\xc3\xb6\xc3\xbc\xe2\x82\xac";
    probes[2].uid = "kivo-0000000000000000";
    probes[2].start = CalDate{1, 1, 1, 0, 0};
    probes[2].alarmDays = 0;
    probes[2].summary = "plain";
    probes[3].uid = "kivo-00000000000000ff";
    probes[3].start = CalDate{3, 29, 2024, 0, 0};
    probes[3].rule = "FREQ=WEEKLY;UNTIL=" + untilValue(CalDate{12, 31, 2080, 0, 0}, 570, zone) + ";BYDAY=FR";
    probes[3].exceptDates = {CalDate{4, 5, 2024, 0, 0}};
    probes[3].startMinute = 570;
    probes[3].endMinute = 1440;
    probes[3].alarmMinutes = 15;
    probes[3].zone = zone;
    probes[3].summary = "timed";
    std::string made = std::string(ProductId) + "\n" + std::to_string(RecordVersion) + "\n";
    for (const EventPlan& probe : probes) made += calendarOf(probe);
    return contentHash(made);
}

bool sameTime(const timespec& a, const RecordHead& head) {
    return a.tv_sec == head.folderSeconds && a.tv_nsec == head.folderNanoseconds;
}

// A folder's time of change can be coarse (whole seconds, two on some file
// systems) and come from another machine's clock; a change made after a
// listing in the same step of it would not show. A time of change this many
// seconds older than the run's start is past that.
constexpr int64_t SettledSeconds = 3;

bool settled(const timespec& changed, int64_t now) {
    return now > 0 && static_cast<int64_t>(changed.tv_sec) + SettledSeconds < now;
}

constexpr const char* NotRegular = "not a regular file (a link is never followed out of the folder)";

void leftAlone(VdirOutcome& outcome, const std::string& path, const std::string& why) {
    outcome.warnings.push_back(path + ": " + why + "; left as it is");
}

// Reads the whole of fd into content, in one read where it is a plain file,
// and closes it.
Reading readOpened(int fd, std::string& content) {
    // A plain file is read in one go into room of its size (an export can run
    // to tens of megabytes); the 1 is for the read that finds the end.
    struct stat status {};
    size_t room = 65536;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        room = static_cast<size_t>(status.st_size) + 1;
    content.assign(room, '\0');
    size_t used = 0;
    Reading reading = Reading::Whole;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        const ssize_t got = read(fd, content.data() + used, content.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) reading = Reading::CutShort;
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    content.resize(used);
    const int why = errno;
    close(fd);
    errno = why;
    return reading;
}

// A file of the vdir, read only when it is a regular file there: a symbolic
// link is not followed out of the folder, and a FIFO does not hold the run.
// regular is false (and the file unopened) for anything else.
Reading readInFolder(const std::string& path, std::string& content, bool& regular) {
    regular = true;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat status {};
    if (fd < 0 && errno == ELOOP) regular = false;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        regular = false;
        close(fd);
    }
    if (fd < 0 || !regular) return Reading::Unopened;
    return readOpened(fd, content);
}

}  // namespace

Reading readFile(const std::string& path, std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Reading::Unopened;
    return readOpened(fd, content);
}

struct FileReplacement::State {
    std::string path;       // as given
    std::string target;     // the file replaced, symbolic links followed
    std::string error;      // the first failure
    int old = -1;           // the old file, while every byte so far equals its own
    uint64_t same = 0;      // how many bytes so far, while they do
    std::string temporary;  // once a byte differs: the new file beside it
    int fd = -1;
    uint64_t flushed = 0;   // bytes handed to the disk early

    ~State() {
        if (old >= 0) close(old);
        if (fd >= 0) {
            close(fd);
            unlink(temporary.c_str());
        }
    }

    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }

    // The next bytes of the old file equal piece; the old file is read no
    // further than piece's size.
    bool oldContinuesWith(const std::string& piece) {
        char buffer[65536];
        for (size_t at = 0; at < piece.size();) {
            const ssize_t got = read(old, buffer, std::min(sizeof buffer, piece.size() - at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || std::memcmp(buffer, piece.data() + at, static_cast<size_t>(got)) != 0) return false;
            at += static_cast<size_t>(got);
        }
        return true;
    }

    bool oldEnds() {
        char byte;
        for (;;) {
            const ssize_t got = read(old, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            return got == 0;
        }
    }

    // Makes the temporary file and gives it the bytes that so far equalled
    // the old file's.
    bool start() {
        temporary = temporaryBeside(target);
        fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return fail(reason("can't write", target));
        if (fchmod(fd, keptMode(target)) != 0) return fail(reason("can't write", temporary));
        uint64_t at = 0;
#ifdef __linux__
        // The kernel copies within its cache, without the bytes passing
        // through here; where it cannot, they are read and written.
        for (off_t from = 0; at < same;) {
            const ssize_t got = copy_file_range(old, &from, fd, nullptr, same - at, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            at += static_cast<uint64_t>(got);
        }
        if (at > 0 && lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) return fail(reason("can't write", temporary));
#endif
        char buffer[65536];
        while (at < same) {
            const ssize_t got = pread(old, buffer, std::min<uint64_t>(sizeof buffer, same - at), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return fail(reason("can't read", target));
            if (!put(std::string(buffer, static_cast<size_t>(got)))) return false;
            at += static_cast<uint64_t>(got);
        }
        if (old >= 0) close(old);
        old = -1;
        return true;
    }

    bool put(const std::string& bytes) {
        if (!writeAll(fd, bytes)) return fail(reason("can't write", temporary));
#ifdef SYNC_FILE_RANGE_WRITE
        // Hands what is written to the disk in large steps while the rest is
        // made, so that the final sync waits for little.
        constexpr uint64_t Step = uint64_t{8} << 20;
        const auto end = static_cast<uint64_t>(lseek(fd, 0, SEEK_CUR));
        if (end - flushed >= Step) {
            sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(end - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = end;
        }
#endif
        return true;
    }
};

FileReplacement::FileReplacement(const std::string& path) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.path = path;
    state.target = replacedFile(path);
    if (state.target.empty()) {
        state.fail(reason("can't write", path));
        return;
    }
    state.old = open(state.target.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (state.old >= 0 && (fstat(state.old, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(state.old);
        state.old = -1;
    }
}

FileReplacement::~FileReplacement() = default;

bool FileReplacement::add(const std::string& piece) {
    State& state = *state_;
    if (!state.error.empty()) return false;
    if (state.fd < 0) {
        if (state.old >= 0 && state.oldContinuesWith(piece)) {
            state.same += piece.size();
            return true;
        }
        if (!state.start()) return false;
    }
    return state.put(piece);
}

std::string FileReplacement::finish() {
    State& state = *state_;
    if (state.error.empty() && state.fd < 0) {
        if (state.old >= 0 && state.oldEnds()) return {};  // the same bytes: left as it is
        state.start();
    }
    if (!state.error.empty()) return state.error;
    const bool synced = fsync(state.fd) == 0;
    const bool closed = close(state.fd) == 0;
    state.fd = -1;
    if (!synced || !closed) {
        unlink(state.temporary.c_str());
        return reason("can't write", state.temporary);
    }
    if (rename(state.temporary.c_str(), state.target.c_str()) != 0) {
        const std::string why = reason("can't replace", state.target);
        unlink(state.temporary.c_str());
        return why;
    }
    syncDirectory(directoryOf(state.target));
    return {};
}

std::string writeFileSafely(const std::string& path, const std::string& bytes) {
    FileReplacement file(path);
    file.add(bytes);
    return file.finish();
}

// The lock on a vdir's record, which keeps one export at a time on the
// folder; released with the descriptor.
struct RecordFile {
    int fd = -1;
    ~RecordFile() {
        if (fd >= 0) close(fd);
    }
};

// Makes dir and every missing folder above it, as mkdir -p does, each with
// mode 0700: a calendar is its owner's alone. False (errno saying why) when
// one cannot be made.
bool makeFolders(const std::string& dir) {
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

// The vdir's record, opened without following a link and locked. A record
// that is not a regular file (a symbolic link, a FIFO) is replaced by an
// empty one through a rename, so that nothing is ever written through it.
// -1 when none can be had: no record, a slower run, nothing worse.
int openRecord(const std::string& dir) {
    const std::string path = pathIn(dir, RecordName);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        struct stat opened {};
        if (fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            // Another run may have replaced the record while this one
            // waited: the lock holds only on the file the name leads to.
            struct stat named {};
            if (lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
                return fd;
            close(fd);
            continue;
        }
        if (fd >= 0)
            close(fd);
        else if (errno != ELOOP && errno != ENXIO)
            return -1;
        if (!replaceFile(path, "").empty()) return -1;
    }
    return -1;
}

VdirOutcome keepVdir(const std::string& dir, EventStream& events, int64_t now) {
    VdirOutcome outcome;
    if (!makeFolders(dir)) {
        outcome.error = reason("can't make the folder", dir);
        return outcome;
    }
    const uint64_t writerPrint = writerFingerprint(events.setting().zone);
    RecordFile recordFile;
    recordFile.fd = openRecord(dir);
    Record record = recordFile.fd >= 0 ? readRecord(recordFile.fd, writerPrint) : Record{};
    // The folder's state before it is listed, so that a change during the
    // listing shows as a later time of change.
    struct stat folder;
    if (stat(dir.c_str(), &folder) != 0) {
        outcome.error = reason("can't read the folder", dir);
        return outcome;
    }
    const bool recordLists = record.valid && record.head.listed == 1 && sameTime(folder.st_mtim, record.head) &&
                             record.head.folderInode == folder.st_ino && record.head.folderDevice == folder.st_dev;
    std::vector<Listed> listed;
    std::vector<std::string> gone;  // names of files whose reminder may be gone
    if (recordLists) {
        listed.reserve(record.entries.size());
        for (const RecordEntry& entry : record.entries)
            listed.push_back(Listed{uidOf(entry), entry.inode, false});
    } else if (!listOurFiles(dir, listed, gone, recordFile.fd >= 0)) {
        outcome.error = reason("can't read the folder", dir);
        return outcome;
    }
    Record next;
    next.entries.reserve(listed.size() + 16);
    const auto remember = [&](const OwnUid& uid, ino_t inode, uint64_t plan) {
        if (inode != 0) next.entries.push_back(RecordEntry{uid.hash, uid.copy, static_cast<uint64_t>(inode), plan});
    };
    Walk<Listed> present(listed);
    Walk<RecordEntry> known(record.entries);
    std::string scratch;
    for (EventPlan event; events.next(event);) {
        const std::string name = event.uid + CalendarExtension;
        const std::string path = pathIn(dir, name);
        const uint64_t plan = planHash(event, scratch);
        OwnUid uid;
        const bool own = readOwnUid(event.uid, uid);  // always, for the UIDs kivo-ics gives
        Listed* there = own ? present.find(uid) : nullptr;
        if (there) {
            there->kept = true;
            const RecordEntry* vouched = known.find(uid);
            if (vouched && there->inode != 0 && vouched->inode == there->inode && vouched->plan == plan) {
                ++outcome.unchanged;
                remember(uid, there->inode, plan);
                continue;
            }
        }
        const std::string content = calendarOf(event);
        std::string old;
        const bool exists = there || (!own && access(path.c_str(), F_OK) == 0);
        bool regular = true;
        if (exists && readInFolder(path, old, regular) != Reading::Whole) {
            if (!regular) {
                leftAlone(outcome, path, NotRegular);
                continue;
            }
            if (errno != ENOENT) {
                leftAlone(outcome, path, "can't be read");
                continue;
            }
        } else if (exists) {
            if (old == content) {
                ++outcome.unchanged;
                if (own && there) remember(uid, there->inode, plan);
                continue;
            }
            if (!isOurs(old)) {
                leftAlone(outcome, path, "changed by another program");
                continue;
            }
        }
        ino_t inode = 0;
        const std::string error = replaceFile(path, content, &inode);
        if (!error.empty()) {
            outcome.error = error;
            return outcome;
        }
        ++outcome.written;
        if (own) remember(uid, inode, plan);
    }
    for (const Listed& file : listed)
        if (!file.kept) gone.push_back(ownUidText(file.uid) + CalendarExtension);
    std::sort(gone.begin(), gone.end());
    for (const std::string& name : gone) {
        const std::string path = pathIn(dir, name);
        std::string old;
        bool regular = true;
        if (readInFolder(path, old, regular) != Reading::Whole) {
            if (!regular)
                leftAlone(outcome, path, NotRegular);
            else if (errno != ENOENT)
                leftAlone(outcome, path, "can't be read");
            continue;
        }
        if (!isOurs(old)) {
            leftAlone(outcome, path, "its reminder is gone, but another program changed it");
            continue;
        }
        if (unlink(path.c_str()) != 0) {
            outcome.error = reason("can't remove", path);
            return outcome;
        }
        ++outcome.removed;
    }
    if (outcome.written > 0 || outcome.removed > 0) syncDirectory(dir);
    if (recordFile.fd < 0) return outcome;  // no record: a slower run next time, nothing worse
    // The record stands in for the listing next time only when its entries
    // are the folder's files of ours as listed after the last change made
    // here: a change made beside this run is then in that listing or comes
    // later, with a later time of change.
    timespec changed = folder.st_mtim;
    bool covers = false;
    if (outcome.written > 0 || outcome.removed > 0 || !gone.empty()) {
        std::vector<Listed> now;
        std::vector<std::string> odd;
        if (stat(dir.c_str(), &folder) == 0 && listOurFiles(dir, now, odd)) {
            changed = folder.st_mtim;
            // An entry that the folder no longer shows as it was written is
            // left out.
            Walk<Listed> shown(now);
            std::vector<RecordEntry> kept;
            kept.reserve(next.entries.size());
            for (const RecordEntry& entry : next.entries) {
                const Listed* file = shown.find(uidOf(entry));
                if (file && file->inode == entry.inode) kept.push_back(entry);
            }
            covers = odd.empty() && kept.size() == now.size();
            next.entries = std::move(kept);
        }
    } else {
        // Nothing changed here: the folder is as it was listed at the start
        // (or as the record stood in for it).
        covers = next.entries.size() == listed.size();
    }
    next.head.writer = writerPrint;
    next.head.folderSeconds = changed.tv_sec;
    next.head.folderNanoseconds = changed.tv_nsec;
    next.head.folderInode = folder.st_ino;
    next.head.folderDevice = folder.st_dev;
    next.head.listed = covers && settled(changed, now) ? 1 : 0;
    const RecordHead& was = record.head;
    const bool same = record.valid && was.folderSeconds == next.head.folderSeconds &&
                      was.folderNanoseconds == next.head.folderNanoseconds &&
                      was.folderInode == next.head.folderInode && was.folderDevice == next.head.folderDevice &&
                      was.listed == next.head.listed && entryBytes(record.entries) == entryBytes(next.entries);
    if (!same) writeRecord(recordFile.fd, next);
    return outcome;
}

}  // namespace kivo::ics
