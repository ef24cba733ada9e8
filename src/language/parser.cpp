#include <cstring>
#include <string>
#include <utility>

#include "language/language.h"
#include "occurrence/occurrence.h"

// One line of the reminder language, read left to right:
//
//   line    ::= blank* [ "(" any* ")" ] ( blank* item )* [ blank* "--" ] [ blank* text ]
//                                      ; the "(...)" group on data-file lines only
//   item    ::= switch | "EVERY " | "TODAY " | weekday | date
//   switch  ::= ( "/" | "-" ) ( digit+ | "C" | "D" | "F" | "P" | "U" | "V"
//               | "L" [ "(" month "/" year [ ")" ] ] | "Y" blank* digit+
//               | "~" month "/" day "/" year )      ; letters in either case
//   weekday ::= "Sun" | "Mon" | ... | "Sat"         ; then NUL, space or tab
//   date    ::= part "/" part [ "/" part ] | digit digit? | "*"
//   text    ::= the first word that is none of these, to the end of the line
//
// EVERY and TODAY count only before the first date, TODAY or weekday; a
// second date begins the text; switches count only before the text. A "--"
// standing alone where a switch could stand makes the rest text, even words
// that would read as switches ("-dentist" is /D otherwise) or dates; the data
// file writes one before a text that would not read back as text.

namespace kivo {
namespace {

// Ends the scan of a line: what the line turned out to be (Version, Usage or
// Failed), with the message and the place of a failure (none for a fault of
// the line as a whole).
struct LineStop {
    LineKind kind;
    const char* message = "";
    const char* pos = nullptr;
};

[[noreturn]] void failAt(const char* message, const char* pos) { throw LineStop{LineKind::Failed, message, pos}; }

// Working state of one line; every line starts afresh.
struct LineScan {
    const char* line = nullptr;  // the line's first character
    LineSource source;
    const CalDate* today = nullptr;
    LineSettings settings;
    const char* pos = nullptr;  // nullptr once the text has been taken
    const char* tokenStart = nullptr;
    uint16_t deleteWanted = 0;
    uint16_t forgetWanted = 0;
    uint16_t everyGiven = 0;
    uint16_t dateGiven = 0;
    uint16_t weekdayGiven = 0;
    uint16_t untilGiven = 0;
    uint16_t wildcard = 0;
    uint16_t lineLookahead = NoLookahead;
    uint16_t lineDisplayYear = 0;
    CalDate spec;
    CalDate next;
    CalDate until;
    bool textGiven = false;
    std::string text;

    // A delete request, or a forget request without a forgotten-through
    // date; anything else becomes a reminder.
    bool isRequest() const { return deleteWanted || (forgetWanted && !untilGiven); }
};

// True when the six characters at pos are keyword (five letters and a
// space), ASCII case folded.
bool isKeyword(const char* pos, const char* keyword) { return equalsFolded(pos, keyword, 6); }

const char* skipDigits(const char* pos) {
    uint16_t ignored = 0;
    return readNumber(pos, ignored);
}

// Formatted input of lead followed by count numbers separated by "/"; blanks
// may stand before each number. nullptr when not all of them can be read.
const char* scanSeparated(const char* pos, char lead, uint16_t* values, int count) {
    if (*pos != lead) return nullptr;
    ++pos;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && *pos++ != '/') return nullptr;
        pos = scanNumber(pos, values[i]);
        if (!pos) return nullptr;
    }
    return pos;
}

// /L or /L(m/y): the calendar, of today's month or of the month given.
void readCalendarSwitch(LineScan& scan) {
    LineSettings& settings = scan.settings;
    settings.calendarWanted = true;
    const char* letter = scan.pos;
    if (letter[1] != '(') {
        settings.calMonth = scan.today->month;
        settings.calYear = scan.today->year;
        scan.pos = letter + 1;
        return;
    }
    uint16_t values[2];
    if (!scanSeparated(letter + 1, '(', values, 2)) failAt("invalid /L data", scan.tokenStart);
    settings.calMonth = values[0];
    settings.calYear = values[1];
    const char* pos = skipDigits(std::strchr(letter, '/') + 1);
    scan.pos = *pos == ')' ? pos + 1 : pos;
}

// /Y#: the year to show with the reminder, 1..2500.
void readYearSwitch(LineScan& scan) {
    const char* number = skipBlanks(scan.pos + 1);
    uint16_t year = 0;
    if (!scanNumber(number, year) || year < 1 || year > 2500) failAt("invalid /Y year", scan.tokenStart);
    scan.lineDisplayYear = year;
    scan.pos = skipDigits(number);
}

// /~m/d/y: the date through which the reminder is forgotten. Its year must be
// one the data file can write back as it was read.
void readUntilSwitch(LineScan& scan) {
    uint16_t values[3];
    const bool read = scanSeparated(scan.pos, '~', values, 3) != nullptr;
    const int16_t year = read ? fullYear(static_cast<int16_t>(values[2])) : 0;
    if (!read || values[0] < 1 || values[0] > 12 || year < FirstValidYear || year > LastValidYear)
        failAt("invalid /~ specification", scan.tokenStart);
    scan.until.month = values[0];
    scan.until.day = values[1];
    scan.until.year = static_cast<uint16_t>(year);
    scan.until.dayNumber = dayNumberOf(scan.until.month, scan.until.day, scan.until.year);
    scan.until.weekday = 0;
    scan.untilGiven = 1;
    const char* secondSlash = std::strchr(std::strchr(scan.pos, '/') + 1, '/');
    scan.pos = skipDigits(secondSlash + 1);
}

// A word that begins with "-" or "/". A switch is one letter (or the
// lookahead's digits); whatever follows what it takes is read as the next word.
void readSwitch(LineScan& scan) {
    ++scan.pos;
    const SwitchSpec* found = findSwitch(*scan.pos);
    if (!found) throw LineStop{LineKind::Usage};
    switch (found->name) {
        case SwitchName::Lookahead:
            scan.pos = readNumber(scan.pos, scan.lineLookahead);
            return;
        case SwitchName::Comment:  // the text begins at the letter itself
            return;
        case SwitchName::Delete:
            if (scan.deleteWanted) failAt("/D specified twice", nullptr);
            scan.deleteWanted = 1;
            break;
        case SwitchName::Forget:
            if (scan.forgetWanted) failAt("/F specified twice", nullptr);
            scan.forgetWanted = 1;
            break;
        case SwitchName::Calendar:
            readCalendarSwitch(scan);
            return;
        case SwitchName::Pause:
            scan.settings.pauseAfter = true;
            break;
        case SwitchName::Update:
            scan.settings.forceUpdate = true;
            break;
        case SwitchName::Version:
            throw LineStop{LineKind::Version};
        case SwitchName::Year:
            readYearSwitch(scan);
            return;
        case SwitchName::Until:
            readUntilSwitch(scan);
            return;
    }
    ++scan.pos;
}

// Any other word: a keyword, a weekday name, the date, or the start of the text.
void readWord(LineScan& scan) {
    const bool dateOrWeekday = scan.dateGiven || scan.weekdayGiven;
    if (!dateOrWeekday && isKeyword(scan.pos, "EVERY ")) {
        scan.everyGiven = 1;
        scan.pos += 6;
    } else if (!dateOrWeekday && isKeyword(scan.pos, "TODAY ")) {
        const CalDate& today = *scan.today;
        scan.spec.month = today.month;
        scan.spec.day = today.day;
        scan.spec.year = today.year;
        scan.dateGiven = 1;
        scan.pos += 6;
    } else if (int weekday = matchWeekday(scan.pos)) {
        scan.spec.weekday = static_cast<uint8_t>(weekday);
        scan.weekdayGiven = 1;
        scan.pos += 3;
    } else if (!scan.dateGiven && looksLikeDate(scan.pos)) {
        const char* after = parseDate(scan.pos, scan.spec, scan.wildcard);
        if (!after) failAt("bad date specified", scan.tokenStart);
        scan.dateGiven = 1;
        scan.pos = after;
    } else {
        scan.text.assign(scan.pos);
        scan.textGiven = true;
        scan.pos = nullptr;
    }
}

// True for "--" standing alone, which ends the switches.
bool endsSwitches(const char* pos) {
    return pos[0] == '-' && pos[1] == '-' && (pos[2] == '\0' || pos[2] == ' ' || pos[2] == '\t');
}

void scanItems(LineScan& scan) {
    while (scan.pos) {
        scan.pos = skipBlanks(scan.pos);
        if (*scan.pos == '\0') break;
        scan.tokenStart = scan.pos;
        if (endsSwitches(scan.pos)) {
            const char* rest = skipBlanks(scan.pos + 2);
            if (*rest != '\0') {
                scan.text.assign(rest);
                scan.textGiven = true;
            }
            scan.pos = nullptr;
        } else if (*scan.pos == '-' || *scan.pos == '/')
            readSwitch(scan);
        else
            readWord(scan);
    }
}

// The checks after the scan. Returns false for a line that builds no record
// (switches only, or nothing), after taking its lookahead as the run's.
bool checkLine(LineScan& scan) {
    const bool requestFlag = scan.deleteWanted || scan.forgetWanted;
    if (scan.deleteWanted && scan.forgetWanted) failAt("can't delete and forget same reminder", nullptr);
    // A weekday name alone gives a request no date to match by; a /F line that
    // becomes a reminder resolves it like any reminder.
    const bool dateForCheck = scan.dateGiven || (scan.weekdayGiven && !scan.isRequest());
    if (requestFlag && !scan.textGiven && !dateForCheck) failAt("/D, /F must have a date or text", nullptr);
    if (scan.weekdayGiven) scan.dateGiven = 1;
    if (!scan.dateGiven) {
        if (scan.textGiven && !scan.isRequest()) failAt("no date found for reminder", nullptr);
        if (scan.everyGiven) failAt("EVERY requires a day or date", nullptr);
        if (!requestFlag) {
            scan.settings.lookahead = scan.lineLookahead;
            return false;
        }
    }
    if (!scan.textGiven && !scan.isRequest()) failAt("no reminder text specified", nullptr);
    return true;
}

// Resolves the date; a reminder that does not float is fixed to it. So is one
// that names month, day and year: it cannot recur, and its file line, which
// carries no EVERY, reads back as fixed.
void resolveDate(LineScan& scan) {
    const bool floating = scan.everyGiven || scan.wildcard;
    if (scan.dateGiven) {
        resolveNext(scan.spec, scan.next, floating, *scan.today);
        if (scan.next.dayNumber == 0) failAt("invalid date found", nullptr);
        if (scan.next.dayNumber == MismatchMark) failAt("day-of-week/day-of-month mismatch", nullptr);
    }
    const bool wholeDate = scan.spec.month && scan.spec.day && scan.spec.year;
    if (!floating || wholeDate) {
        scan.spec.month = scan.next.month;
        scan.spec.day = scan.next.day;
        scan.spec.year = scan.next.year;
        scan.spec.weekday = 0;
    }
    scan.spec.dayNumber = 0;
}

// Fills the record the line describes.
void makeRecord(LineScan& scan, Reminder& record) {
    record.spec = scan.spec;
    record.until = scan.until;
    record.next = scan.next;
    record.lookahead = scan.lineLookahead;
    record.displayYear = scan.lineDisplayYear;
    record.flags = static_cast<uint8_t>((scan.deleteWanted ? FlagDelete : 0) | (scan.forgetWanted ? FlagForget : 0));
    record.text = std::move(scan.text);
    // Day numbers are unsigned; a passed date from the data file is kept and
    // counts as expired there.
    if (!scan.isRequest() && scan.source.commandLine && record.next.dayNumber < scan.today->dayNumber)
        failAt("date has already passed", nullptr);
}

LineKind scanLine(LineScan& scan, Reminder& record) {
    scan.pos = skipBlanks(scan.line);
    // A data-file line may begin with the state the program keeps in "(...)".
    if (!scan.source.commandLine && *scan.pos == '(') {
        const char* close = std::strchr(scan.pos, ')');
        if (!close) failAt("invalid data", scan.line);
        scan.pos = close + 1;
    }
    scanItems(scan);
    if (!checkLine(scan)) return LineKind::Empty;
    resolveDate(scan);
    const bool request = scan.isRequest();
    makeRecord(scan, record);
    return request ? LineKind::NewRequest : LineKind::NewReminder;
}

}  // namespace

void mergeSettings(LineSettings& into, const LineSettings& later) {
    if (later.lookahead != NoLookahead) into.lookahead = later.lookahead;
    if (later.calendarWanted) {
        into.calendarWanted = true;
        into.calMonth = later.calMonth;
        into.calYear = later.calYear;
    }
    into.pauseAfter = into.pauseAfter || later.pauseAfter;
    into.forceUpdate = into.forceUpdate || later.forceUpdate;
}

ParsedLine parseLine(const char* line, LineSource source, const CalDate& today) {
    LineScan scan;
    scan.line = line;
    scan.source = source;
    scan.today = &today;
    ParsedLine parsed;
    try {
        parsed.kind = scanLine(scan, parsed.record);
    } catch (const LineStop& stop) {
        parsed.kind = stop.kind;
        parsed.message = stop.message;
        if (stop.pos) parsed.column = static_cast<size_t>(stop.pos - line) + 1;
    }
    parsed.settings = scan.settings;
    return parsed;
}

std::string locatedMessage(const ParsedLine& line, LineSource source) {
    std::string text = line.message;
    text += " (in ";
    if (source.commandLine)
        text += "command line";
    else
        text += "file, line " + std::to_string(source.fileLine);
    if (line.column) text += " near column " + std::to_string(line.column);
    return text + ")";
}

}  // namespace kivo
