// A vdir's record, ".kivo-ics-record": what kivo-ics last saw and wrote in
// the folder, one line per file, so that a sync tells who changed what and
// says a thing left alone only once. A text file:
//
//   record  = "kivo-ics record 1 " settings LF *entry
//   entry   = hash SP name SP line LF
//   hash    = 16 lowercase hexadecimal digits (contentHash of the file)
//   name    = the file's name without ".ics", bytes up to SP and "%" as %XX
//   line    = the reminder's data-file line without its next date; empty
//             for a file of another program left alone
//
// It lets a sync that changes nothing skip making the events whose reminder
// line and file are unchanged (a sync at every login stays under 300 ms at
// 10,000 reminders). A record that is missing or not of this form is read as
// empty: the sync then compares every file with what kivo would write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ics/record.h"
#include "ics/source.h"

namespace kivo::ics {
namespace {

constexpr const char* RecordName = ".kivo-ics-record";
constexpr std::string_view RecordHeader = "kivo-ics record 1 ";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string hexOf(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool readHash(std::string_view text, uint64_t& value) {
    if (text.size() != 16) return false;
    value = 0;
    for (const char c : text) {
        if (!isHexDigit(c)) return false;
        value = value << 4 | static_cast<uint64_t>(hexValue(c));
    }
    return true;
}

std::string escapedName(const std::string& name) {
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte != 0x7F && c != '%') {
            text += c;
            continue;
        }
        char code[4];
        std::snprintf(code, sizeof code, "%%%02x", byte);
        text += code;
    }
    return text;
}

bool unescapedName(std::string_view text, std::string& name) {
    name.clear();
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            name += text[at];
            continue;
        }
        if (at + 2 >= text.size() || !isHexDigit(text[at + 1]) || !isHexDigit(text[at + 2])) return false;
        name += static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
        at += 2;
    }
    return !name.empty();
}

// One entry into record; false when the line is not of the form.
bool readEntry(std::string_view line, VdirRecord& record) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    RecordEntry entry;
    std::string name;
    if (second == std::string_view::npos || !readHash(line.substr(0, first), entry.hash) ||
        !unescapedName(line.substr(first + 1, second - first - 1), name))
        return false;
    entry.line = line.substr(second + 1);
    record[name] = std::move(entry);
    return true;
}

// The record's bytes, or "" when it is no regular file or cannot be read.
std::string recordBytes(const std::string& dir) {
    const int fd = open(recordPath(dir).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat status {};
    std::string bytes;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) bytes.clear();
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return bytes;
}

std::string recordText(const std::string& settings, const VdirRecord& record) {
    std::string text(RecordHeader);
    text += settings;
    text += '\n';
    // In the order of the names, so that the same record gives the same bytes.
    std::vector<const VdirRecord::value_type*> entries;
    entries.reserve(record.size());
    for (const auto& entry : record) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
        text += hexOf(entry->second.hash);
        text += ' ';
        text += escapedName(entry->first);
        text += ' ';
        text += entry->second.line;
        text += '\n';
    }
    return text;
}

}  // namespace

uint64_t contentHash(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string settingsKey(const AlarmSetting& alarm) {
    std::string key = std::string(alarm.alarms ? "alarms" : "no-alarms") + " lookahead " +
                      std::to_string(alarm.lookaheadDays) + (alarm.lookaheadForced ? " forced" : "");
    // Timed events: their zone decides their bytes ("floating" for none).
    if (alarm.times) key += " times " + (alarm.zone.empty() ? std::string("floating") : escapedName(alarm.zone));
    return key;
}

std::string recordLine(const Reminder& reminder, const CalDate& today) {
    const std::string line = dataFileLine(reminder, today);
    const size_t state = line.find(") ");
    if (line[0] != '(' || state == std::string::npos) return line;
    const size_t from = line.find_first_not_of(' ', state + 2);
    return from == std::string::npos ? std::string() : line.substr(from);
}

std::string recordPath(const std::string& dir) { return pathIn(dir, RecordName); }

bool isRecordTemporary(const std::string& name) { return isTemporaryOf(name, RecordName); }

StoredRecord readRecord(const std::string& dir) {
    StoredRecord record;
    record.bytes = recordBytes(dir);
    const std::string& bytes = record.bytes;
    const size_t headerEnd = bytes.find('\n');
    if (headerEnd == std::string::npos || bytes.compare(0, RecordHeader.size(), RecordHeader) != 0) return record;
    record.entries.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    for (size_t at = headerEnd + 1; at < bytes.size();) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos || !readEntry(std::string_view(bytes).substr(at, end - at), record.entries)) {
            record.entries.clear();
            return record;
        }
        at = end + 1;
    }
    record.settings = bytes.substr(RecordHeader.size(), headerEnd - RecordHeader.size());
    return record;
}

ReplaceResult writeRecord(const std::string& dir, const std::string& settings, const VdirRecord& record,
                          const std::string& before) {
    const std::string text = recordText(settings, record);
    if (text == before) return {};  // before was read from a regular file, not through a link
    const std::string path = recordPath(dir);
    // Something else under the record's name (a link, a FIFO) is not the
    // record: it goes, and the record takes its place; nothing is written
    // through it. A folder of that name stays, and the record's write fails.
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        unlink(path.c_str());
    return replaceFile(path, text, ReplaceOptions{.syncDirectory = false, .followLink = false});
}

}  // namespace kivo::ics
