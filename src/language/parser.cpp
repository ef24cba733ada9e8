#include <cstring>
#include <string>
#include <utility>

#include "language/language.h"
#include "occurrence/occurrence.h"

// One line of the reminder language, read left to right:
//
//   line    ::= blank* [ "(" any* ")" ] ( blank* item )* [ blank* "--" ] [ blank* text ]
//                                      ; the "(...)" group on data-file lines only
//   item    ::= switch | "EVERY" blank | "TODAY" blank | "TOMORROW" blank* | weekday | date
//   switch  ::= ( "/" | "-" ) ( digit+ | "C" | "D" | "F" | "P" | "U" | "V"
//               | "L" [ "(" month "/" year [ ")" ] ] | "Y" blank* digit+
//               | "~" ( month "/" day "/" year | iso* ) | "E" ( enddate | iso ) )
//                                               ; letters in either case
//   enddate ::= [ month "/" ] day [ "/" year ]      ; then NUL, space or tab
//   weekday ::= "Sun" | "Mon" | ... | "Sat"         ; then NUL, space or tab
//   date    ::= part "/" part [ "/" part ] | digit digit? | "*" | iso*
//   iso     ::= digit{4} "-" digit{2} "-" digit{2}  ; then NUL, space or tab in a date
//   text    ::= the first word that is none of these, to the end of the line
//
// /E makes a one-time reminder a span, due on each day from its date through
// the /E date, and ends a recurring one there; the /E date is the first such
// date on or after the reminder's first day.
//
// EVERY, TODAY and TOMORROW count only before the first date, TODAY or
// weekday; a second date begins the text; switches count only before the
// text. A "--" standing alone where a switch could stand makes the rest text,
// even words that would read as switches or dates; the data file writes one
// before a text that would not read back as text. On the command line a
// switch or a date glued to what it does not take ("-dentist", "/5days",
// "1/19-1/21") is refused; a data-file line reads "-dentist" as /D and
// "entist".
//
// On the command line a day with no text (or a day of the month as the last
// word), beside nothing but /L, /P and a lookahead, is no reminder: the run
// lists as it would on that day.
//
// The words marked * came later. Every line that read without them keeps
// what it meant, so a line is read first without them, and again with them
// only when that first reading refuses it; a request (/D, /F) never takes
// them: what it would have read as one of them stays its text to match.

namespace kivo {
namespace {

// Ends the scan of a line: what the line turned out to be (Version, Usage or
// Failed), with the message and the place of a failure (none for a fault of
// the line as a whole).
struct LineStop {
    LineKind kind;
    std::string message;
    const char* pos = nullptr;
    bool placedInText = false;
};

[[noreturn]] void failAt(const char* message, const char* pos) { throw LineStop{LineKind::Failed, message, pos}; }

// The word at pos, up to the next blank or the end of the line, as a message
// quotes it: a control character shows as "?", so that none reaches the
// terminal.
std::string wordAt(const char* pos) {
    std::string word(pos, std::strcspn(pos, " \t"));
    for (char& c : word)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return word;
}

// A letter: an ASCII one, or a byte of a character beyond ASCII.
bool isLetter(char c) {
    const char upper = upperAscii(c);
    return (upper >= 'A' && upper <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

// On the command line, a word whose start reads as a switch or a date but
// which runs on without a blank (-dentist, /usr/local, /5days, 1/19-1/21) is
// far more often a text or a mistyped span than what it reads as: it is
// refused, naming both halves, before anything is changed. Data-file lines
// keep the reading they always had.
[[noreturn]] void refuseGlued(const char* wordStart, const char* glue, const char* reading, const char* hint) {
    // "/Y 1950x": the switch's own blanks belong to it; what the switch took
    // holds no control character.
    const std::string head(wordStart, glue);
    const std::string rest = wordAt(glue);
    std::string message =
        head + rest + " reads as " + reading + " " + head + " followed by '" + rest + "'; " + hint;
    throw LineStop{LineKind::Failed, std::move(message), nullptr, true};
}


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
    std::string dateWord;  // the date as typed, on the command line
    DateReading reading = DateReading::AsWritten;
    Recurrence recurrence;             // the later words' weekday list, nth weekday or interval
    const char* ordinalAt = nullptr;   // where the nth weekday's word stands
    const char* intervalAt = nullptr;  // where the interval's word stands
    bool noDate = false;               // refused: a text, and no date to go with it
    CalDate endSpec;                 // the /E date as given
    const char* endToken = nullptr;  // where the /E switch stands; nullptr without one
    bool textGiven = false;
    const char* text = "";  // the text's first character, in the line; copied once the line makes a record
    bool textAfterDashes = false;  // the text stands behind a "--"
    bool calendarOfToday = false;  // /L without a month of its own
    bool laterWords = false;  // the words that came later are read

    // A delete request, or a forget request without a forgotten-through
    // date; anything else becomes a reminder.
    bool isRequest() const { return deleteWanted || (forgetWanted && !untilGiven); }
};

// True when the word at pos is keyword (five letters), ASCII case folded,
// ended by a space or a tab.
bool isKeyword(const char* pos, const char* keyword) {
    return equalsFolded(pos, keyword, 5) && (pos[5] == ' ' || pos[5] == '\t');
}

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
        scan.calendarOfToday = true;
        scan.pos = letter + 1;
        return;
    }
    uint16_t values[2];
    if (!scanSeparated(letter + 1, '(', values, 2)) failAt("invalid /L data", scan.tokenStart);
    settings.calMonth = values[0];
    settings.calYear = values[1];
    scan.calendarOfToday = false;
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
    const char* after = nullptr;
    int16_t year = 0;
    if (scan.laterWords && looksLikeIsoDate(scan.pos + 1)) {
        CalDate iso;
        after = parseIsoDate(scan.pos + 1, iso);
        values[0] = iso.month;
        values[1] = iso.day;
        year = static_cast<int16_t>(iso.year);
    } else {
        after = scanSeparated(scan.pos, '~', values, 3);
        if (after) after = skipDigits(std::strchr(std::strchr(scan.pos, '/') + 1, '/') + 1);
        year = after ? fullYear(static_cast<int16_t>(values[2])) : 0;
    }
    if (!after || values[0] < 1 || values[0] > 12 || year < FirstValidYear || year > LastValidYear)
        failAt("invalid /~ specification", scan.tokenStart);
    scan.until.month = values[0];
    scan.until.day = values[1];
    scan.until.year = static_cast<uint16_t>(year);
    scan.until.dayNumber = dayNumberOf(scan.until.month, scan.until.day, scan.until.year);
    scan.until.weekday = 0;
    scan.untilGiven = 1;
    scan.pos = after;
}

// /Edate: the last day of a span or of a series. The date is read as a date
// word is and ends the word; neither "*" nor the month/year form names one
// day. On the command line a letter behind it is left to the refusal of glued
// switches, which says what to write.
void readEndSwitch(LineScan& scan) {
    const char* date = scan.pos + 1;
    CalDate end;
    uint16_t wildcard = 0;
    const char* after = looksLikeIsoDate(date) ? parseIsoDate(date, end)
                        : isDigit(*date)        ? parseDate(date, end, wildcard)
                                                : nullptr;
    const bool ended = after && (*after == '\0' || *after == ' ' || *after == '\t' ||
                                 (scan.source.commandLine && isLetter(*after)));
    if (!ended || wildcard || end.day == 0) failAt("invalid /E date", scan.tokenStart);
    scan.endSpec = end;
    scan.endToken = scan.tokenStart;
    scan.pos = after;
}

// What the switch at scan.pos (its letter, or the lookahead's first digit)
// does, with what it takes; the scan goes on behind that.
void readSwitchArgument(LineScan& scan, const SwitchSpec& found) {
    switch (found.name) {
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
            throw LineStop{LineKind::Version, {}};
        case SwitchName::Year:
            readYearSwitch(scan);
            return;
        case SwitchName::Until:
            readUntilSwitch(scan);
            return;
        case SwitchName::End:
            readEndSwitch(scan);
            return;
    }
    ++scan.pos;
}

// A switch that takes nothing stands alone: a letter or "/" right behind its
// letter would begin no word of its own. One that takes a number or a date
// ends it at a blank, not in letters. /C and /L keep their readings.
void checkSwitchEnd(const LineScan& scan, const SwitchSpec& found, const char* end) {
    if (!scan.source.commandLine) return;
    bool glued = false;
    if (found.takes == SwitchTakes::Nothing) glued = isLetter(*end) || *end == '/';
    if (found.takes == SwitchTakes::Number || found.takes == SwitchTakes::Date) glued = isLetter(*end);
    if (glued) refuseGlued(scan.tokenStart, end, "the switch", "write -- before a text that begins with - or /");
}

// A word that begins with "-" or "/". A switch is one letter (or the
// lookahead's digits); whatever follows what it takes is read as the next word.
void readSwitch(LineScan& scan) {
    ++scan.pos;
    const SwitchSpec* found = findSwitch(*scan.pos);
    if (!found) throw LineStop{LineKind::Usage, "unknown switch " + wordAt(scan.tokenStart)};
    if (found->takes == SwitchTakes::Nothing) checkSwitchEnd(scan, *found, scan.pos + 1);
    readSwitchArgument(scan, *found);
    if (found->takes != SwitchTakes::Nothing) checkSwitchEnd(scan, *found, scan.pos);
}

// TOMORROW, today's date one day on.
void readTomorrow(LineScan& scan) {
    CalDate tomorrow = *scan.today;
    nextDay(tomorrow);  // past the valid years it is found invalid when resolved
    scan.spec.month = tomorrow.month;
    scan.spec.day = tomorrow.day;
    scan.spec.year = tomorrow.year;
    scan.dateGiven = 1;
    scan.pos += 9;
}

// A YYYY-MM-DD date, which must end its word.
void readIsoDate(LineScan& scan) {
    const char* after = parseIsoDate(scan.pos, scan.spec);
    if (!after || (*after != '\0' && *after != ' ' && *after != '\t')) failAt("bad date specified", scan.tokenStart);
    scan.dateGiven = 1;
    scan.pos = after;
}

// A weekday list, which replaces any weekday named before it, as a later
// name does. One that does not read is refused where no date or weekday came
// before it (the line would have no date), and is the text's start after one.
bool readWeekdays(LineScan& scan, bool dateOrWeekday) {
    uint8_t weekdays = 0;
    const char* after = readWeekdayList(scan.pos, weekdays);
    if (!after) {
        if (dateOrWeekday) return false;
        failAt("bad weekday list", scan.tokenStart);
    }
    uint8_t lowest = 1;
    while (!(weekdays & (1u << lowest))) ++lowest;
    scan.spec.weekday = lowest;
    scan.recurrence.weekdays = weekdays == (1u << lowest) ? 0 : weekdays;  // "Mon,Mon" is Mon
    scan.weekdayGiven = 1;
    scan.pos = after;
    return true;
}

// The words that came later, where the word rules of the first reading found
// none of theirs; false when the word is none of these either.
bool readLaterWord(LineScan& scan, bool dateOrWeekday) {
    if (!dateOrWeekday && equalsFolded(scan.pos, "TOMORROW", 8) && (scan.pos[8] == ' ' || scan.pos[8] == '\t')) {
        readTomorrow(scan);
        return true;
    }
    if (!scan.dateGiven && looksLikeIsoDate(scan.pos)) {
        readIsoDate(scan);
        return true;
    }
    size_t length = 0;
    uint16_t count = 0;
    char unit = 0;
    if (!dateOrWeekday && (length = matchInterval(scan.pos, count, unit)) != 0) {
        if (count < 1 || count > 999) failAt("bad interval", scan.tokenStart);
        scan.recurrence.unit = unit;
        scan.recurrence.count = count;
        scan.intervalAt = scan.pos;
        scan.pos += length;
        return true;
    }
    if (uint8_t ordinal = dateOrWeekday ? 0 : matchOrdinal(scan.pos, length)) {
        // Only before a weekday: "last orders" stays a text.
        const char* after = skipBlanks(scan.pos + length);
        if (!matchWeekday(after) && !looksLikeWeekdayList(after)) return false;
        scan.recurrence.ordinal = ordinal;
        scan.ordinalAt = scan.pos;
        scan.pos = after;
        return true;
    }
    if (looksLikeWeekdayList(scan.pos)) return readWeekdays(scan, dateOrWeekday);
    return false;
}

// A day of the month of one or two digits followed by a tab ("15<TAB>rent")
// is the day, as it is before a space. Only where the line would otherwise
// have no date and be refused: after a weekday name, or in a request, such a
// word has always begun the text, and still does.
bool readDayBeforeTab(LineScan& scan) {
    const char* pos = scan.pos;
    uint16_t day = 0;
    const char* after = readNumber(pos, day);
    if (after == pos || after - pos > 2 || *after != '\t') return false;
    const char* next = skipBlanks(after);
    if (equalsFolded(next, "pm", 2) || equalsFolded(next, "am", 2)) return false;
    scan.spec.month = scan.spec.year = 0;
    scan.spec.day = day;
    scan.wildcard = 0;
    scan.dateGiven = 1;
    if (scan.source.commandLine) scan.dateWord.assign(pos, after);
    scan.pos = after;
    return true;
}

// Any other word: a keyword, a weekday name, the date, or the start of the text.
void readWord(LineScan& scan) {
    const bool dateOrWeekday = scan.dateGiven || scan.weekdayGiven;
    if (!dateOrWeekday && isKeyword(scan.pos, "EVERY")) {
        scan.everyGiven = 1;
        scan.pos += 6;
    } else if (!dateOrWeekday && isKeyword(scan.pos, "TODAY")) {
        const CalDate& today = *scan.today;
        scan.spec.month = today.month;
        scan.spec.day = today.day;
        scan.spec.year = today.year;
        scan.dateGiven = 1;
        scan.pos += 6;
    } else if (int weekday = matchWeekday(scan.pos)) {
        scan.spec.weekday = static_cast<uint8_t>(weekday);
        scan.recurrence.weekdays = 0;
        scan.weekdayGiven = 1;
        scan.pos += 3;
    } else if (!scan.dateGiven && looksLikeDate(scan.pos)) {
        const char* word = scan.pos;
        const char* after = parseDate(scan.pos, scan.spec, scan.wildcard);
        if (!after) failAt("bad date specified", scan.tokenStart);
        // A date run on into "-" or "/" and digits would read as a date and
        // lookaheads (1/19/27-1/21/27 as 1/19/27 /1 /21 /27).
        if (scan.source.commandLine && (*after == '-' || *after == '/') && isDigit(after[1]))
            refuseGlued(scan.tokenStart, after, "the date",
                        *after == '-' ? "write a blank after the date, and for the days through a last one "
                                        "/E before it (1/19 /E1/21)"
                                      : "write a blank after the date");
        scan.dateGiven = 1;
        if (scan.source.commandLine) scan.dateWord.assign(word, after);
        scan.pos = after;
    } else if (scan.laterWords && readLaterWord(scan, dateOrWeekday)) {
        return;
    } else if (!dateOrWeekday && !scan.isRequest() && readDayBeforeTab(scan)) {
        return;
    } else {
        scan.text = scan.pos;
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
                scan.text = rest;
                scan.textGiven = true;
                scan.textAfterDashes = true;
            }
            scan.pos = nullptr;
        } else if (*scan.pos == '-' || *scan.pos == '/')
            readSwitch(scan);
        else
            readWord(scan);
    }
}


// A last word that reads as a day once a blank follows it ("kivo 19", "kivo
// TODAY"): the scan reads it so into spec. Only a word of digits or a
// keyword changes with the blank, and neither can then be malformed.
bool readsAsLastDay(LineScan& scan) {
    if (scan.textAfterDashes || std::strpbrk(scan.text, " \t")) return false;
    const std::string word = std::string(scan.text) + ' ';
    LineScan again = scan;
    again.pos = word.c_str();
    again.textGiven = false;
    try {
        readWord(again);
    } catch (const LineStop&) {
        return false;
    }
    if (!again.dateGiven) return false;
    scan.spec = again.spec;
    scan.wildcard = again.wildcard;
    scan.dateGiven = 1;
    return true;
}

// A command line that names a day and asks nothing else (beside /L, /P and
// a lookahead) is a look at that day. Each such line is an error as a
// reminder, so no line that adds one changes meaning; in the data file it
// stays the error. An interval recurs as EVERY does, so it names no one day.
bool asksForDay(LineScan& scan) {
    if (!scan.source.commandLine || scan.deleteWanted || scan.forgetWanted || scan.everyGiven) return false;
    if (scan.recurrence.unit) return false;
    if (scan.settings.forceUpdate || scan.lineDisplayYear || scan.untilGiven || scan.endToken) return false;
    if (!scan.textGiven) return scan.dateGiven || scan.weekdayGiven;
    return !scan.dateGiven && !scan.weekdayGiven && readsAsLastDay(scan);
}

void checkResolved(const LineScan& scan) {
    if (scan.next.dayNumber == 0) failAt("invalid date found", nullptr);
    if (scan.next.dayNumber == MismatchMark) failAt("day-of-week/day-of-month mismatch", nullptr);
    if (scan.next.dayNumber == NoSuchWeekdayMark) failAt("no such weekday in that month", scan.ordinalAt);
}

// What the later words cannot be given with, at the word that names them.
void checkLaterWords(const LineScan& scan) {
    const Recurrence& recurrence = scan.recurrence;
    if (recurrence.unit && (recurrence.ordinal || recurrence.weekdays || scan.wildcard))
        failAt("interval needs a single first date", scan.intervalAt);
    if (!scan.recurrence.ordinal) return;
    if (scan.recurrence.weekdays) failAt("nth weekday takes one weekday", scan.ordinalAt);
    if (scan.spec.day) failAt("nth weekday takes no day of the month", scan.ordinalAt);
}

// The day looked at: a date given in part is its next date from today (a
// past one stands), a month and year its first day. The lookahead is the
// run's, and a calendar of today's month becomes the day's month.
void takeViewDay(LineScan& scan) {
    resolveNext(scan.spec, scan.recurrence, scan.next, scan.wildcard, *scan.today);
    checkResolved(scan);
    const CalDate& spec = scan.spec;
    if (spec.month && spec.year && !spec.day && !spec.weekday) {
        scan.next.day = 1;
        completeDate(scan.next);
    }
    LineSettings& settings = scan.settings;
    settings.viewDay = scan.next;
    settings.lookahead = scan.lineLookahead;
    if (scan.calendarOfToday) {
        settings.calMonth = scan.next.month;
        settings.calYear = scan.next.year;
    }
}

// The checks after the scan. Returns false for a line that builds no record
// (switches only, a look at a day, or nothing), after taking its lookahead as
// the run's.
bool checkLine(LineScan& scan) {
    checkLaterWords(scan);
    if (asksForDay(scan)) {
        takeViewDay(scan);
        return false;
    }
    const bool requestFlag = scan.deleteWanted || scan.forgetWanted;
    if (scan.deleteWanted && scan.forgetWanted) failAt("can't delete and forget same reminder", nullptr);
    if (scan.endToken && scan.isRequest()) failAt("/D and /F take no /E date", scan.endToken);
    // A weekday name alone gives a request no date to match by; a /F line that
    // becomes a reminder resolves it like any reminder.
    const bool dateForCheck = scan.dateGiven || (scan.weekdayGiven && !scan.isRequest());
    if (requestFlag && !scan.textGiven && !dateForCheck) failAt("/D, /F must have a date or text", nullptr);
    if (scan.weekdayGiven) scan.dateGiven = 1;
    if (!scan.dateGiven) {
        // The refusal every line of the later words meets on its first
        // reading: returned, not thrown, since a throw for each of a few
        // thousand such lines costs a listing about a tenth of its time.
        if (scan.textGiven && !scan.isRequest()) {
            scan.noDate = true;
            return false;
        }
        if (scan.everyGiven) failAt("EVERY requires a day or date", nullptr);
        if (scan.endToken) failAt("/E requires a day or date", scan.endToken);
        if (!requestFlag) {
            scan.settings.lookahead = scan.lineLookahead;
            return false;
        }
    }
    if (!scan.textGiven && !scan.isRequest()) failAt("no reminder text specified", nullptr);
    return true;
}

// How the command line's date was read, from what was written and what it
// resolved to: m/y (one "/", no "*", no day), a day the month does not have,
// or a fixed date without a year that falls next year.
DateReading readingOf(const LineScan& scan, bool floating) {
    const CalDate& spec = scan.spec;
    const std::string& word = scan.dateWord;
    const bool oneSlash = word.find('/') != std::string::npos && word.find('/') == word.rfind('/');
    if (oneSlash && word.find('*') == std::string::npos && spec.day == 0 && spec.year != 0)
        return DateReading::MonthYear;
    const CalDate& next = scan.next;
    if (spec.day > next.day && next.day == daysInMonth(next.month, next.year)) return DateReading::PulledBack;
    if (!floating && spec.year == 0 && next.year > scan.today->year) return DateReading::FollowingYear;
    return DateReading::AsWritten;
}

// An interval's first date resolves as its date alone would (EVERY lets a
// weekday alone be met today) and is kept as a whole date, so that the
// interval never moves; the next date is the first of its dates from today.
void resolveInterval(LineScan& scan, bool floating) {
    const CalDate& spec = scan.spec;
    if (!scan.source.commandLine && !(spec.month && spec.day && spec.year))
        scan.settings.firstDateSettled = true;
    resolveNext(scan.spec, scan.next, floating, *scan.today);
    checkResolved(scan);
    if (scan.source.commandLine && !scan.endToken) scan.reading = readingOf(scan, floating);
    scan.spec = CalDate{scan.next.month, scan.next.day, scan.next.year, 0, 0};
    resolveNext(scan.spec, scan.recurrence, scan.next, false, *scan.today);
    checkResolved(scan);
}

// Resolves the date; a reminder that does not float is fixed to it. So is one
// that names month, day and year: it cannot recur, and its file line, which
// carries no EVERY, reads back as fixed.
void resolveDate(LineScan& scan) {
    const bool floating = scan.everyGiven || scan.wildcard;
    if (scan.recurrence.unit) {
        resolveInterval(scan, floating);
        return;
    }
    if (scan.dateGiven) {
        resolveNext(scan.spec, scan.recurrence, scan.next, floating, *scan.today);
        checkResolved(scan);
        // A span or a series (/E) reads its first date against its end instead.
        if (scan.source.commandLine && !scan.endToken) scan.reading = readingOf(scan, floating);
    }
    const bool wholeDate = scan.spec.month && scan.spec.day && scan.spec.year;
    if (!floating || wholeDate) {
        scan.spec.month = scan.next.month;
        scan.spec.day = scan.next.day;
        scan.spec.year = scan.next.year;
        scan.spec.weekday = 0;
        scan.recurrence = Recurrence{};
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
    record.recurrence = scan.recurrence;
    record.flags = static_cast<uint8_t>((scan.deleteWanted ? FlagDelete : 0) | (scan.forgetWanted ? FlagForget : 0));
    record.text = scan.text;
}

// The /E date, resolved as the first such date on or after the reminder's
// first day: a span's date, or a series' occurrence from today. A span's next
// day is today while it runs, its last day once it has passed; a series whose
// occurrence lies after its end is expired, and refused on the command line.
void resolveEnd(const LineScan& scan, Reminder& record) {
    CalDate& next = record.next;
    CalDate& end = record.end;
    resolveNext(scan.endSpec, end, false, next);
    if (end.dayNumber == 0) failAt("invalid /E date", scan.endToken);
    const CalDate& today = *scan.today;
    if (!recurs(record)) {
        if (end.dayNumber < next.dayNumber) failAt("/E date before start", scan.endToken);
        if (today.dayNumber > end.dayNumber)
            next = end;
        else if (today.dayNumber > next.dayNumber)
            next = dateOf(today.month, today.day, today.year);
    } else if (next.dayNumber > end.dayNumber) {
        if (scan.source.commandLine) failAt("/E date before start", scan.endToken);
        next = dateOfDayNumber(EndOfOccurrences);
    }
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
    if (!checkLine(scan)) return scan.noDate ? LineKind::Failed : LineKind::Empty;
    resolveDate(scan);
    const bool request = scan.isRequest();
    makeRecord(scan, record);
    if (scan.endToken) resolveEnd(scan, record);
    // Day numbers are unsigned; a passed date from the data file is kept and
    // counts as expired there.
    if (!request && scan.source.commandLine && record.next.dayNumber < scan.today->dayNumber)
        failAt("date has already passed", nullptr);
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
    into.firstDateSettled = into.firstDateSettled || later.firstDateSettled;
    if (later.viewDay.dayNumber) into.viewDay = later.viewDay;
}

namespace {

constexpr const char* NoDateMessage = "no date found for reminder";

// request: set when the line turned out to be a delete or forget request.
// The first reading (without the later words) leaves the message of a line
// refused for having no date empty, for the caller to fill where it keeps it.
ParsedLine readLine(const char* line, LineSource source, const CalDate& today, bool laterWords, bool& request) {
    const bool firstReading = !laterWords;
    LineScan scan;
    scan.line = line;
    scan.source = source;
    scan.today = &today;
    scan.laterWords = laterWords;
    ParsedLine parsed;
    try {
        parsed.kind = scanLine(scan, parsed.record);
    } catch (const LineStop& stop) {
        parsed.kind = stop.kind;
        parsed.message = std::move(stop.message);
        parsed.placedInText = stop.placedInText;
        if (stop.pos) parsed.column = static_cast<size_t>(stop.pos - line) + 1;
    }
    parsed.settings = scan.settings;
    parsed.reading = scan.reading;
    parsed.dateWord = std::move(scan.dateWord);
    request = scan.isRequest();
    // The first reading's refusal is worded only where it is the answer.
    if (scan.noDate && !firstReading) parsed.message = NoDateMessage;
    return parsed;
}

}  // namespace

ParsedLine parseLine(const char* line, LineSource source, const CalDate& today) {
    bool request = false;
    ParsedLine first = readLine(line, source, today, false, request);
    if (first.kind != LineKind::Failed && first.kind != LineKind::Usage) return first;
    ParsedLine again = readLine(line, source, today, true, request);
    if (!request) return again;
    if (first.message.empty()) first.message = NoDateMessage;
    return first;
}

std::string locatedMessage(const ParsedLine& line, LineSource source) {
    std::string text = line.message;
    if (line.placedInText) return text;
    text += " (in ";
    if (source.commandLine)
        text += "command line";
    else
        text += "file, line " + std::to_string(source.fileLine);
    if (line.column) text += " near column " + std::to_string(line.column);
    return text + ")";
}

}  // namespace kivo
