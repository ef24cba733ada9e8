// Files kivo-ics writes: a calendar file replaced whole, and a vdir (a folder
// with one calendar file per event, the layout vdirsyncer and khal keep).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "ics/ics.h"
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

// Writes bytes beside target as ".<name>.new-XXXXXX" and renames it over
// target; the directory itself is not synced. Empty on success, else the reason.
std::string replaceFile(const std::string& target, const std::string& bytes) {
    std::string temporary = pathIn(directoryOf(target), "." + nameOf(target) + ".new-XXXXXX");
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return reason("can't write", target);
    bool written = fchmod(fd, keptMode(target)) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    const std::string failure = written ? std::string() : reason("can't write", temporary);
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string why = failure.empty() ? reason("can't replace", target) : failure;
        unlink(temporary.c_str());
        return why;
    }
    return {};
}

// The whole content of a file; false when it cannot be read.
bool readWhole(const std::string& path, std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
}

// True when path is a regular file holding exactly bytes; read only as far as
// the first difference.
bool holdsExactly(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == bytes.size();
    char buffer[65536];
    for (size_t at = 0; same;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            same = got == 0 && at == bytes.size();
            break;
        }
        const auto size = static_cast<size_t>(got);
        same = size <= bytes.size() - at && std::memcmp(buffer, bytes.data() + at, size) == 0;
        at += size;
    }
    close(fd);
    return same;
}

// A file of a vdir that kivo-ics wrote: it carries our PRODID. A file synced
// down from a server after someone changed the event there carries theirs.
bool isOurs(const std::string& content) {
    return content.find("\r\nPRODID:" + std::string(ProductId) + "\r\n") != std::string::npos;
}

constexpr const char* CalendarExtension = ".ics";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names of the calendar files in a directory that kivo-ics could have
// written: a UID of ours and the extension.
bool listOurNames(const std::string& dir, std::set<std::string>& names) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return false;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.compare(0, std::strlen(UidPrefix), UidPrefix) == 0 && endsWith(name, CalendarExtension))
            names.insert(name);
    }
    closedir(listing);
    return true;
}

void leftAlone(VdirOutcome& outcome, const std::string& path, const std::string& why) {
    outcome.warnings.push_back(path + ": " + why + "; left as it is");
}

}  // namespace

std::string writeFileSafely(const std::string& path, const std::string& bytes) {
    const std::string target = replacedFile(path);
    if (target.empty()) return reason("can't write", path);
    // A file that holds these bytes already is left as it is, time stamp and
    // all, so that whatever watches it sees a change only when there is one.
    if (holdsExactly(target, bytes)) return {};
    std::string error = replaceFile(target, bytes);
    if (error.empty()) syncDirectory(directoryOf(target));
    return error;
}

VdirOutcome keepVdir(const std::string& dir, const std::vector<EventPlan>& events) {
    VdirOutcome outcome;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        outcome.error = reason("can't make the folder", dir);
        return outcome;
    }
    std::set<std::string> present;
    if (!listOurNames(dir, present)) {
        outcome.error = reason("can't read the folder", dir);
        return outcome;
    }
    std::unordered_set<std::string> kept;
    kept.reserve(events.size());
    CalendarWriter writer;
    for (const EventPlan& event : events) {
        const std::string name = event.uid + CalendarExtension;
        const std::string path = pathIn(dir, name);
        kept.insert(name);
        const std::string content = writer.calendarOf(event);
        std::string old;
        if (present.count(name)) {
            if (!readWhole(path, old)) {
                leftAlone(outcome, path, "can't be read");
                continue;
            }
            if (old == content) {
                ++outcome.unchanged;
                continue;
            }
            if (!isOurs(old)) {
                leftAlone(outcome, path, "changed by another program");
                continue;
            }
        }
        const std::string error = replaceFile(path, content);
        if (!error.empty()) {
            outcome.error = error;
            return outcome;
        }
        ++outcome.written;
    }
    for (const std::string& name : present) {
        if (kept.count(name)) continue;
        const std::string path = pathIn(dir, name);
        std::string old;
        if (!readWhole(path, old)) {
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
    syncDirectory(dir);
    return outcome;
}

}  // namespace kivo::ics
