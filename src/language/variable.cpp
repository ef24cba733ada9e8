#include <cstring>
#include <string>

#include "language/language.h"

// The KIVO variable: fields separated by blanks, each a keyword in any case.
//
//   variable ::= blank* ( field blank* )*
//   field    ::= "CAL:" column "," row | "ATTRIB:" part "," part "," part
//              | "FILE:" path | "LOOK:" days | "NOUPDATE" | "BACKUP" | "TIMES"
//              | "AGENDA" | "ALSO:" path
//
// CAL and LOOK end at the next space (a tab does not end them); FILE and ALSO
// end at a blank, so a path holds none.

namespace kivo {
namespace {

constexpr const char* DefaultDataFile = "kivo.dat";

// True when text begins with keyword, compared without regard to ASCII case.
bool startsWithKeyword(const char* text, const char* keyword) {
    return equalsFolded(text, keyword, std::strlen(keyword));
}

// The end of a field that runs to the next space (tabs do not end it).
const char* nextSpaceOrEnd(const char* pos) {
    const char* space = std::strchr(pos, ' ');
    return space ? space : pos + std::strlen(pos);
}

// Reads "%u,%u" into column and row; false when fewer than two numbers are read.
bool readPosition(const char* pos, uint16_t& column, uint16_t& row) {
    uint16_t first = 0, second = 0;
    const char* after = scanNumber(pos, first);
    if (!after) return false;
    column = first;
    if (*after != ',') return false;
    if (!scanNumber(after + 1, second)) return false;
    row = second;
    return true;
}

// Each reader takes one field at pos and returns where the next may begin, or
// nullptr when the field cannot be read.
const char* readCal(StartSettings& settings, const char* pos) {
    const char* behind = pos + 4;
    if (!readPosition(behind, settings.calColumn, settings.calRow)) return nullptr;
    settings.calPlaced = 1;
    return nextSpaceOrEnd(behind);
}

// ATTRIB:normal,highlight,exit — each part completes one select-graphic-
// rendition sequence; the parts may be empty but may not begin with a space.
const char* readAttrib(StartSettings& settings, const char* pos) {
    // A later ATTRIB goes on behind the "m" that ended the earlier one's
    // sequence; the console ends the whole with one "m" more.
    if (settings.attributesOn) {
        settings.attrNormal += 'm';
        settings.attrHighlight += 'm';
        settings.attrExit += 'm';
    }
    const char* first = pos + 7;
    const char* comma = std::strchr(first, ',');
    if (*first == ' ' || !comma) return nullptr;
    settings.attrNormal.append(first, comma);
    const char* second = comma + 1;
    if (*second == '\0' || *second == ' ') return nullptr;
    comma = std::strchr(second, ',');
    if (!comma) return nullptr;
    settings.attrHighlight.append(second, comma);
    const char* third = comma + 1;
    if (*third == '\0' || *third == ' ') return nullptr;
    const char* end = nextSpaceOrEnd(third);
    settings.attrExit.append(third, end);
    settings.attributesOn = 1;
    return *end ? end + 1 : end;
}

const char* readFile(StartSettings& settings, const char* pos) {
    const char* name = pos + 5;
    const char* end = name + std::strcspn(name, " \t");
    if (end == name) return nullptr;
    settings.dataPath.assign(name, end);
    settings.kivoDir.clear();
    return end;
}

const char* readAlso(StartSettings& settings, const char* pos) {
    const char* name = pos + 5;
    const char* end = name + std::strcspn(name, " \t");
    if (end == name) return nullptr;
    settings.alsoPaths.emplace_back(name, end);
    return end;
}

const char* readLook(StartSettings& settings, const char* pos) {
    const char* behind = pos + 5;
    uint16_t days = 0;
    if (!scanNumber(behind, days) || days == 0xFFFF) return nullptr;
    settings.lookaheadDays = days;
    return nextSpaceOrEnd(behind);
}

// A word field: the word, then the end of the value or one of the characters
// of ends. The place behind the word, or nullptr when pos holds no such field.
// NOUPDATE and BACKUP end at a space only (the older rule); TIMES at a blank,
// space or tab, as the fields are separated by blanks.
const char* behindWordField(const char* pos, const char* word, const char* ends) {
    if (!startsWithKeyword(pos, word)) return nullptr;
    const char* after = pos + std::strlen(word);
    return *after == '\0' || std::strchr(ends, *after) ? after : nullptr;
}

}  // namespace

void readKivoDir(StartSettings& settings, const std::string& value) {
    // Set but empty reads as unset, as POSIX tools read empty variables: not
    // the root of the file system.
    if (value.empty()) return;
    settings.kivoDir = value;
    std::string& path = settings.dataPath;
    path = value;
    if (path.back() != '/') path += '/';
}

const char* readZivuze(StartSettings& settings, const std::string& value) {
    if (!readPosition(value.c_str(), settings.calColumn, settings.calRow)) return "invalid ZIVUZE value\n";
    settings.calPlaced = 1;
    return nullptr;
}

const char* readKivoVariable(StartSettings& settings, const std::string& value) {
    const char* pos = value.c_str();
    while (*(pos = skipBlanks(pos)) != '\0') {
        if (startsWithKeyword(pos, "CAL:")) {
            if (!(pos = readCal(settings, pos))) return "invalid CAL in KIVO variable";
        } else if (startsWithKeyword(pos, "ATTRIB:")) {
            if (!(pos = readAttrib(settings, pos))) return "invalid ATTRIB in KIVO variable";
        } else if (startsWithKeyword(pos, "FILE:")) {
            if (!(pos = readFile(settings, pos))) return "invalid FILE in KIVO variable";
        } else if (startsWithKeyword(pos, "LOOK:")) {
            if (!(pos = readLook(settings, pos))) return "invalid LOOK value in KIVO variable";
        } else if (const char* behind = behindWordField(pos, "NOUPDATE", " ")) {
            settings.noUpdate = 1;
            pos = behind;
        } else if ((behind = behindWordField(pos, "BACKUP", " "))) {
            settings.backup = 1;
            pos = behind;
        } else if ((behind = behindWordField(pos, "TIMES", " \t"))) {
            settings.times = 1;
            pos = behind;
        } else if ((behind = behindWordField(pos, "AGENDA", " \t"))) {
            settings.agenda = 1;
            pos = behind;
        } else if (startsWithKeyword(pos, "ALSO:")) {
            if (!(pos = readAlso(settings, pos))) return "invalid ALSO in KIVO variable";
        } else {
            return "field in KIVO variable not FILE, ATTRIB, CAL, or LOOK";
        }
    }
    return nullptr;
}

void completeDataPath(StartSettings& settings) {
    std::string& path = settings.dataPath;
    if (path.empty() || path.back() == '/') path += DefaultDataFile;
}

std::string alsoPathOf(const std::string& path, const std::string& kivoDir) {
    if (path.front() == '/' || kivoDir.empty()) return path;
    return kivoDir.back() == '/' ? kivoDir + path : kivoDir + '/' + path;
}

}  // namespace kivo
