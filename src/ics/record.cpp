// A vdir's record, ".kivo-ics-record": what kivo-ics last saw and wrote in
// the folder, one line per file, so that a sync tells who changed what and
// says a thing left alone only once. A text file:
//
//   record   = "kivo-ics record 2" LF "settings " settings LF [data ["guarded" LF]] *entry end
//   data     = "data " device SP inode SP modified SP hash SP path LF
//   entry    = ("file" / "past") SP hash SP name SP line LF
//            / ("gone" / "held") SP hash SP name SP day SP line LF
//   end      = "end " count LF                 ; the number of entries
//   hash     = 16 lowercase hexadecimal digits (contentHash of the file)
//   name     = the file's name without ".ics", bytes up to SP and "%" as %XX
//   line     = the reminder's data-file line without its next date; empty
//              for a file of another program left alone
//
// "guarded": that sync held back removals for a data file that was another
// or older than before. "file" is a file in the folder now, "past" kivo's
// past left there, "gone"
// a file the sync removed, on day number day; "held" a file of kivo's in the
// folder now whose rule starts from day number day ("file": from 1 January
// 1981, as an earlier kivo-ics wrote it). The first form, "kivo-ics
// record 1 " settings LF and entries of hash SP name SP line, is read as
// "file" entries without a data line. A record cut short or damaged is read
// up to the damage, which the run names.
//
// It lets a sync that changes nothing skip making the events whose reminder
// line and file are unchanged (a sync at every login stays under 300 ms at
// 10,000 reminders).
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
#include "store/readfile.h"

namespace kivo::ics {
namespace {

constexpr const char* RecordName = ".kivo-ics-record";
constexpr std::string_view FirstHeader = "kivo-ics record 1 ";
constexpr std::string_view Header = "kivo-ics record 2";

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

bool readNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The next word of text from at, up to SP; at moves past the SP. False when
// no SP follows.
bool nextWord(std::string_view text, size_t& at, std::string_view& word) {
    const size_t end = text.find(' ', at);
    if (end == std::string_view::npos) return false;
    word = text.substr(at, end - at);
    at = end + 1;
    return true;
}

// One entry into record (kind as given, or from its first word when
// withKind); false when the line is not of the form.
bool readEntry(std::string_view line, bool withKind, VdirRecord& record) {
    size_t at = 0;
    std::string_view word;
    RecordEntry entry;
    bool started = false;  // "held": a day the rule starts from follows the name
    if (withKind) {
        if (!nextWord(line, at, word)) return false;
        if (word == "past")
            entry.kind = EntryKind::Past;
        else if (word == "gone")
            entry.kind = EntryKind::Gone;
        else if (word == "held")
            started = true;
        else if (word != "file")
            return false;
    }
    std::string name;
    if (!nextWord(line, at, word) || !readHash(word, entry.hash) || !nextWord(line, at, word) ||
        !unescapedName(word, name))
        return false;
    if (entry.kind == EntryKind::Gone || started) {
        uint64_t day = 0;
        if (!nextWord(line, at, word) || !readNumber(word, day) || day > UINT32_MAX) return false;
        (started ? entry.start : entry.day) = static_cast<uint32_t>(day);
    }
    entry.line = line.substr(at);
    record[name] = std::move(entry);
    return true;
}

bool readData(std::string_view line, DataFileMark& data) {
    size_t at = 0;
    std::string_view word;
    uint64_t modified = 0;
    if (!nextWord(line, at, word) || word != "data" || !nextWord(line, at, word) || !readNumber(word, data.device) ||
        !nextWord(line, at, word) || !readNumber(word, data.inode) || !nextWord(line, at, word) ||
        !readNumber(word, modified) || !nextWord(line, at, word) || !readHash(word, data.linesHash) ||
        !unescapedName(line.substr(at), data.path))
        return false;
    data.modified = static_cast<int64_t>(modified);
    data.known = true;
    return true;
}

// The most a record is read to: 256 MiB, a million files' lines and more.
constexpr size_t RecordLimit = size_t{256} << 20;

// The record's bytes, or "" when it is no regular file or cannot be read.
std::string recordBytes(const std::string& dir) {
    std::string bytes;
    if (!readWholeFile(recordPath(dir), bytes, ReadOptions{.followLink = false, .limit = RecordLimit})) bytes.clear();
    return bytes;
}

const char* kindWord(const RecordEntry& entry) {
    switch (entry.kind) {
        case EntryKind::Past: return "past ";
        case EntryKind::Gone: return "gone ";
        case EntryKind::Held: break;
    }
    return entry.start != 0 ? "held " : "file ";
}

std::string recordText(const std::string& settings, const DataFileMark& data, const VdirRecord& record) {
    std::string text(Header);
    text += "\nsettings " + settings + '\n';
    if (data.known)
        text += "data " + std::to_string(data.device) + ' ' + std::to_string(data.inode) + ' ' +
                std::to_string(data.modified) + ' ' + hexOf(data.linesHash) + ' ' + escapedName(data.path) + '\n' +
                (data.guarded ? "guarded\n" : "");
    // In the order of the names, so that the same record gives the same bytes.
    std::vector<const VdirRecord::value_type*> entries;
    entries.reserve(record.size());
    for (const auto& entry : record) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
        text += kindWord(entry->second);
        text += hexOf(entry->second.hash);
        text += ' ';
        text += escapedName(entry->first);
        text += ' ';
        if (entry->second.kind == EntryKind::Gone) text += std::to_string(entry->second.day) + ' ';
        if (entry->second.kind == EntryKind::Held && entry->second.start != 0)
            text += std::to_string(entry->second.start) + ' ';
        text += entry->second.line;
        text += '\n';
    }
    text += "end " + std::to_string(record.size()) + '\n';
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

std::optional<std::string> zoneOfSettings(const std::string& settings) {
    const size_t at = settings.find(" times ");
    if (at == std::string::npos) return std::nullopt;
    const std::string zone = settings.substr(at + 7);
    if (zone == "floating") return std::string();
    std::string name;
    if (!unescapedName(zone, name)) return std::nullopt;
    return name;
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

namespace {

// The entries of a record of the first form, from its second line on.
void readFirstForm(StoredRecord& record, size_t headerEnd) {
    const std::string& bytes = record.bytes;
    record.settings = bytes.substr(FirstHeader.size(), headerEnd - FirstHeader.size());
    size_t number = 2;
    for (size_t at = headerEnd + 1; at < bytes.size(); ++number) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos || !readEntry(std::string_view(bytes).substr(at, end - at), false, record.entries)) {
            record.damage = "line " + std::to_string(number);
            return;
        }
        at = end + 1;
    }
}

void readSecondForm(StoredRecord& record, size_t headerEnd) {
    const std::string_view bytes = record.bytes;
    size_t number = 2;
    size_t at = headerEnd + 1;
    // The line from at, its end past; false at the end of the bytes.
    const auto nextLine = [&](std::string_view& line) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) return false;
        line = bytes.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line.substr(0, 9) != "settings ") {
        record.damage = "line 2";
        return;
    }
    record.settings = line.substr(9);
    for (++number; nextLine(line); ++number) {
        uint64_t count = 0;
        if (line.substr(0, 5) == "data " && readData(line, record.data)) continue;
        if (line == "guarded" && record.data.known) {
            record.data.guarded = true;
            continue;
        }
        if (line.substr(0, 4) == "end " && readNumber(line.substr(4), count) && count == record.entries.size() &&
            at == bytes.size())
            return;
        if (!readEntry(line, true, record.entries)) break;
    }
    record.damage = "line " + std::to_string(number);
}

}  // namespace

StoredRecord readRecord(const std::string& dir) {
    StoredRecord record;
    record.bytes = recordBytes(dir);
    const std::string& bytes = record.bytes;
    if (bytes.empty()) return record;
    const size_t headerEnd = bytes.find('\n');
    record.entries.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    if (headerEnd != std::string::npos && bytes.compare(0, headerEnd, Header) == 0)
        readSecondForm(record, headerEnd);
    else if (headerEnd != std::string::npos && bytes.compare(0, FirstHeader.size(), FirstHeader) == 0)
        readFirstForm(record, headerEnd);
    else
        record.damage = "line 1";
    return record;
}

ReplaceResult writeRecord(const std::string& dir, const std::string& settings, const DataFileMark& data,
                          const VdirRecord& record, const std::string& before) {
    const std::string text = recordText(settings, data, record);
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
