// The reminder language: the record a line describes, the small recognisers a
// line is scanned with, and the parser that turns one line into a reminder, a
// request or run settings. Positions are pointers into a NUL-terminated line;
// none is nullptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "occurrence/occurrence.h"

namespace kivo {

constexpr uint16_t NoLookahead = 0xFFFF;  // the default lookahead applies
constexpr uint8_t FlagDelete = 1;
constexpr uint8_t FlagForget = 2;

// One reminder, or one delete/forget request.
struct Reminder {
    CalDate spec;   // as specified; dayNumber always 0
    CalDate until;  // forgotten-through date; dayNumber 0 = not forgotten
    CalDate next;   // resolved next occurrence; dayNumber 0 = deleted
    // The /E date: the last day of a span (a one-time reminder due on each day
    // from its date through this one) or of a series; dayNumber 0 = none.
    CalDate end;
    // A weekday list, an nth weekday or an interval, beyond spec; empty for
    // the plain language.
    Recurrence recurrence;
    uint16_t lookahead = NoLookahead;
    uint16_t displayYear = 0;  // 0 = none
    uint8_t flags = 0;         // FlagDelete, FlagForget
    std::string text;
    Reminder* link = nullptr;  // the next record of the list that holds it
};

// True when the reminder's date as given recurs: a date given in part or with
// a weekday. The parser fixes every one-time date to a whole date.
inline bool recurs(const Reminder& reminder) {
    const CalDate& spec = reminder.spec;
    return !(spec.month && spec.day && spec.year) || spec.weekday != 0 || !reminder.recurrence.empty();
}
// True for a span: a one-time reminder with an /E date, due on each of its days.
inline bool isSpan(const Reminder& reminder) { return reminder.end.dayNumber != 0 && !recurs(reminder); }
// The day number of a span's first day, its date as given.
inline uint32_t spanStart(const Reminder& reminder) {
    return dayNumberOf(reminder.spec.month, reminder.spec.day, reminder.spec.year);
}

// Letters a to z become A to Z; every other byte stays.
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// True when the count characters at text equal those of word, ASCII case
// folded; stops at the first difference, so it never reads past text's NUL.
// Inline: the parser asks it of every word, mostly with a fixed word.
inline bool equalsFolded(const char* text, const char* word, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (upperAscii(text[i]) != upperAscii(word[i])) return false;
    return true;
}
// First character at or after pos that is neither space nor tab.
const char* skipBlanks(const char* pos);
// 1 when c is one of 0..9, else 0.
int isDigit(char c);
// Reads a run of digits into value (16-bit wrap, 0 when none); returns the
// position after the run (pos itself when there is none).
const char* readNumber(const char* pos, uint16_t& value);
// Weekday 1..7 of a three-letter name followed by NUL, space or tab; else 0.
int matchWeekday(const char* pos);
// 1 when the word at pos is to be read as a date, else 0.
int looksLikeDate(const char* pos);
// Reads a date word into month, day and year of date (full year; 0 = not
// given) and sets wildcard; returns the position after the date, or none when
// the word is malformed.
const char* parseDate(const char* pos, CalDate& date, uint16_t& wildcard);
// 1 when the word at pos begins as a date of the YYYY-MM-DD form does (four
// digits, "-", a digit), else 0.
int looksLikeIsoDate(const char* pos);
// Reads a YYYY-MM-DD date into month, day and year of date (the year as
// written); returns the position after it, or none when the word does not
// have exactly that form or a part is zero.
const char* parseIsoDate(const char* pos, CalDate& date);
// The ordinal word at pos, "1st" to "5th" or "last" in any letter case and
// followed by a space or a tab: 1..5 or OrdinalLast, its length in length;
// 0 for none.
uint8_t matchOrdinal(const char* pos, size_t& length);
// 1 when the word at pos begins as a weekday list does: a weekday name
// followed by "," or "-".
int looksLikeWeekdayList(const char* pos);
// Reads a weekday list, names and ranges ("Mon-Fri", from the first through
// the last, across the week's end) separated by commas, ending at NUL, a
// space or a tab, into a mask of bit (1 << w) for each weekday w; returns the
// position after it, or none when the word is no such list.
const char* readWeekdayList(const char* pos, uint8_t& weekdays);
// The interval word at pos: digits and a unit d, w, m or y (either case),
// then NUL, a space or a tab. Returns its length (0 for none), with the
// count (0 for more than three digits) and the unit in lower case.
size_t matchInterval(const char* pos, uint16_t& count, char& unit);
// The ordinal word of 1..5 or OrdinalLast ("1st" .. "5th", "last").
const char* ordinalWord(uint8_t ordinal);
// Appends a weekday mask as a list the reader takes back: weekdays in week
// order from Sunday, a run of three or more as a range ("Mon-Fri").
void appendWeekdayList(std::string& out, uint8_t weekdays);
// Formatted-input reading of one decimal number: white space skipped, an
// optional sign, digits, wrapped to 16 bits. Returns the position after the
// digits, or none when no digit follows.
const char* scanNumber(const char* pos, uint16_t& value);

// A reminder's time of day, in minutes after midnight (0 to 1439).
struct TimeOfDay {
    uint16_t start = 0;
    std::optional<uint16_t> end;  // later than start, the same day; none when not given
    size_t length = 0;            // characters of the time and the blank behind it
};
// The time of day at the very start of a reminder's text: "H:MM" or "HH:MM"
// (24-hour), optionally "-H:MM" or "-HH:MM" for its end, then a blank; none
// when the text's first word is not wholly such a time (25:00, 9:30-9:00).
std::optional<TimeOfDay> timeOfDay(std::string_view text);

// What the environment sets for a run, read as kivo reads it: where the data
// file is (KIVODIR, the KIVO variable's FILE:), where the calendar goes (CAL:,
// ZIVUZE), the attribute parts (ATTRIB:), the lookahead (LOOK:), NOUPDATE and
// BACKUP and TIMES, and the listing's AGENDA and ALSO files.
struct StartSettings {
    std::string dataPath;  // "" or a directory ending in "/" until completeDataPath
    // KIVODIR as given, while the data path is its folder's ("" otherwise).
    std::string kivoDir;
    uint16_t calColumn = 56;
    uint16_t calRow = 2;
    // CAL: or ZIVUZE gave the place: screen rows and columns as they stand;
    // else the row counts from the run's first row of output.
    uint16_t calPlaced = 0;
    uint16_t lookaheadDays = 10;
    uint16_t noUpdate = 0;      // 0 or 1
    uint16_t backup = 0;        // 0 or 1: BACKUP, every rewrite keeps the file it replaces
    uint16_t attributesOn = 0;  // 0 or 1: ATTRIB was given
    uint16_t times = 0;         // 0 or 1: TIMES, a day listed in the order of its times of day
    uint16_t agenda = 0;        // 0 or 1: AGENDA, every occurrence in the window listed
    // ALSO:PATH, in order: further data files listed beside the data file and
    // never written; a relative path is KIVODIR's, completed by alsoPathOf.
    std::vector<std::string> alsoPaths;
    // ATTRIB's three parts (normal, highlight, exit) while attributesOn is set;
    // a later ATTRIB field goes on behind an "m" that ends the earlier one's.
    std::string attrNormal, attrHighlight, attrExit;
};
// KIVODIR: the directory of the data file ("/" appended when missing); an
// empty value is no value.
void readKivoDir(StartSettings& settings, const std::string& value);
// ZIVUZE ("column,row") and the KIVO variable's fields, in order. Each returns
// nullptr, or the message of the first field it cannot read.
const char* readZivuze(StartSettings& settings, const std::string& value);
const char* readKivoVariable(StartSettings& settings, const std::string& value);
// Completes the data path with "kivo.dat" when it names no file.
void completeDataPath(StartSettings& settings);
// Where an ALSO file is: a path that begins with "/" as it stands, any other
// in the folder KIVODIR names (kivoDir as set, whatever FILE: says; "" when
// unset), or where the run stands without KIVODIR.
std::string alsoPathOf(const std::string& path, const std::string& kivoDir);

// The switches of the reminder language. A switch is "/" or "-" and one
// letter (either case), or, for the lookahead, the digits themselves; what
// follows the letter is its argument when it takes one, and otherwise the
// next word. The parser reads switches through this table alone, and so does
// every other place that must know them (the refusal of glued words on the
// command line, completion): a new switch is one more row here.
enum class SwitchName : uint8_t { Lookahead, Comment, Delete, Forget, Calendar, Pause, Update, Version, Year, Until, End };
enum class SwitchTakes : uint8_t {
    Nothing,      // the letter alone
    Number,       // digits: the lookahead's own, or /Y's after optional blanks
    Date,         // a date run on from the letter: month/day/year, or for /E also month/day or a day
    MonthGroup,   // optionally "(month/year)" right behind the letter
    TextFollows,  // the switch ends the switches; the text begins at the letter itself
};
struct SwitchSpec {
    char letter;      // upper case; '\0' for the lookahead, which is written with digits
    SwitchName name;
    SwitchTakes takes;
    const char* form;  // as the usage text writes it
};
inline constexpr SwitchSpec switchTable[] = {
    {'\0', SwitchName::Lookahead, SwitchTakes::Number, "/#"},
    {'C', SwitchName::Comment, SwitchTakes::TextFollows, "/C"},
    {'D', SwitchName::Delete, SwitchTakes::Nothing, "/D"},
    {'F', SwitchName::Forget, SwitchTakes::Nothing, "/F"},
    {'L', SwitchName::Calendar, SwitchTakes::MonthGroup, "/L[(m/y)]"},
    {'P', SwitchName::Pause, SwitchTakes::Nothing, "/P"},
    {'U', SwitchName::Update, SwitchTakes::Nothing, "/U"},
    {'V', SwitchName::Version, SwitchTakes::Nothing, "/V"},
    {'Y', SwitchName::Year, SwitchTakes::Number, "/Y#"},
    {'~', SwitchName::Until, SwitchTakes::Date, "/~m/d/y"},
    {'E', SwitchName::End, SwitchTakes::Date, "/Edate"},
};
// The switch that the character right after "/" or "-" begins: a digit the
// lookahead, a letter (either case) its row; nullptr for none.
constexpr const SwitchSpec* findSwitch(char c) {
    const bool digit = c >= '0' && c <= '9';
    for (const SwitchSpec& entry : switchTable)
        if (digit ? entry.letter == '\0' : (entry.letter != '\0' && entry.letter == upperAscii(c))) return &entry;
    return nullptr;
}

// Where a line comes from: the command line, or a line of the data file.
struct LineSource {
    bool commandLine = false;
    uint32_t fileLine = 0;  // 1-based line number in the data file
};
inline constexpr LineSource CommandLineSource{true, 0};
inline LineSource dataFileLine(uint32_t number) { return LineSource{false, number}; }

// What a line asks of the whole run, beyond a record.
struct LineSettings {
    uint16_t lookahead = NoLookahead;  // a line of switches only: the run's lookahead, forced
    bool calendarWanted = false;       // /L, for calMonth/calYear
    uint16_t calMonth = 0;
    uint16_t calYear = 0;  // as written; fullYear makes it full
    bool pauseAfter = false;  // /P
    bool forceUpdate = false;  // /U
    // A data-file line whose interval's first date was settled on reading
    // (written by hand as "EVERY 2w Tue"): the file is rewritten, so that
    // the date stays and the interval does not move from run to run.
    bool firstDateSettled = false;
    // A command line of a day alone (and /L, /P, a lookahead): the day the run
    // lists as if it were today, with its weekday; dayNumber 0 = none.
    CalDate viewDay;
};
// True when the line asked anything of the run.
inline bool asksAnything(const LineSettings& s) {
    return s.lookahead != NoLookahead || s.calendarWanted || s.pauseAfter || s.forceUpdate || s.firstDateSettled;
}
// Applies later over earlier, as the lines are read one after the other.
void mergeSettings(LineSettings& into, const LineSettings& later);

// What a line is. Version and Usage end the scan where they stand (/V, an
// unknown switch, whose message names it); Failed carries the message, and
// the 1-based column of the line where the fault lies when there is one
// (0 = none).
enum class LineKind : uint8_t { Empty, NewReminder, NewRequest, Version, Usage, Failed };
// How a command line's date was read, where that is not simply as written.
enum class DateReading : uint8_t {
    AsWritten,
    MonthYear,      // m/y, the second number above 31: every day of that month
    PulledBack,     // a day past the month's end, taken as its last day (2/30)
    FollowingYear,  // a date without a year that next comes in the year after today's
};
struct ParsedLine {
    LineKind kind = LineKind::Empty;
    Reminder record;  // NewReminder, NewRequest
    LineSettings settings;
    // NewReminder from the command line: how its date word (as typed, "" for
    // none) was read.
    DateReading reading = DateReading::AsWritten;
    std::string dateWord;
    std::string message;  // Failed, Usage
    size_t column = 0;    // Failed
    // Failed: the message quotes the word at fault itself and says what to
    // write instead; it stands without a place behind it.
    bool placedInText = false;
};

// Parses one line of the given source against today. A line from the data
// file may begin with the state the program keeps in "(...)"; a reminder from
// the command line must not have passed.
ParsedLine parseLine(const char* line, LineSource source, const CalDate& today);
// A failed line's message with its place, as both programs word it: "MESSAGE
// (in command line)" or "MESSAGE (in file, line N)", with " near column C"
// before the ")" when the line names a column; the message alone when it
// names its place itself.
std::string locatedMessage(const ParsedLine& line, LineSource source);

}  // namespace kivo
