#include "store/store.h"

namespace kivo {
namespace {

// Columns of the file form, counted from 1: the weekday field starts at 29 and
// the text (or its /Y year) at 43 whenever the pieces before them fit.
constexpr size_t WeekdayColumn = 29;
constexpr size_t TextColumn = 43;

// A year as written: two digits at least, 100 for 2000.
void appendYear(std::string& line, uint16_t year) {
    const int16_t written = shortYear(static_cast<int16_t>(year));
    // Two characters at least, a sign included, as a year outside the window
    // would be printed.
    if (written < 0) {
        line += '-';
        appendNumber(line, static_cast<unsigned>(-written), 1, '0');
    } else {
        appendNumber(line, static_cast<unsigned>(written), 2, '0');
    }
}

// "mm/dd/yy" of a whole date, as the next occurrence and /~ are written.
void appendFullDate(std::string& line, const CalDate& date) {
    appendNumber(line, date.month, 2, '0');
    line += '/';
    appendNumber(line, date.day, 2, '0');
    line += '/';
    appendYear(line, date.year);
}

// Pads the line that begins at start with blanks up to the given 1-based
// column; never cuts.
void fillTo(std::string& line, size_t start, size_t column) {
    const size_t length = line.size() - start;
    if (length < column - 1) line.append(column - 1 - length, ' ');
}

bool hasLaterWord(const Recurrence& recurrence) { return recurrence.ordinal != 0 || recurrence.unit != 0; }

// "last", "2nd": the word of an nth weekday; "2w": an interval's.
void appendLaterWord(std::string& line, const Recurrence& recurrence) {
    if (recurrence.ordinal) line += ordinalWord(recurrence.ordinal);
    if (recurrence.unit) {
        appendNumber(line, recurrence.count, 1, '0');
        line += recurrence.unit;
    }
}

// The state the program keeps in front of the date as given.
void appendState(std::string& line, size_t start, const Reminder& reminder, uint32_t today) {
    line += '(';
    appendFullDate(line, reminder.next);
    line += ") ";
    if (classify(reminder, Window{today}) == StatusForgotten) {
        line += "/~";
        appendFullDate(line, reminder.until);
        line += ' ';
    } else {
        line.append(11, ' ');
    }
    if (reminder.lookahead != NoLookahead) {
        line += '/';
        appendNumber(line, reminder.lookahead, 1, '0');
    }
    // An nth weekday's word or an interval stands before the weekday column,
    // behind a blank.
    if (hasLaterWord(reminder.recurrence)) {
        if (line.back() != ' ') line += ' ';
        appendLaterWord(line, reminder.recurrence);
        line += ' ';
    }
    fillTo(line, start, WeekdayColumn);
}

// A month or day as given: 0 is any, written as an asterisk.
void appendDatePart(std::string& line, uint16_t value, bool fileForm) {
    if (value == 0)
        line += '*';
    else
        appendNumber(line, value, fileForm ? 2 : 1, '0');
    line += '/';
}

void appendSpec(std::string& line, const Reminder& reminder, bool fileForm) {
    const CalDate& spec = reminder.spec;
    if (!fileForm && hasLaterWord(reminder.recurrence)) {
        appendLaterWord(line, reminder.recurrence);
        line += ' ';
    }
    if (reminder.recurrence.weekdays != 0) {
        appendWeekdayList(line, reminder.recurrence.weekdays);
        line += ' ';
    } else if (spec.weekday != 0 && spec.weekday < weekdayNames.size()) {
        line += weekdayNames[spec.weekday];
        line += ' ';
    } else if (fileForm) {
        line.append(4, ' ');
    }
    appendDatePart(line, spec.month, fileForm);
    appendDatePart(line, spec.day, fileForm);
    if (spec.year == 0)
        line += '*';
    else
        appendYear(line, spec.year);
    line += ' ';
}

// The /E date: "/Emm/dd/yy " in the file form, "/Em/d/yy " in the short form.
void appendEnd(std::string& line, const CalDate& end, bool fileForm) {
    line += "/E";
    appendDatePart(line, end.month, fileForm);
    appendDatePart(line, end.day, fileForm);
    appendYear(line, end.year);
    line += ' ';
}

// True for a text that the reader would not take as text where it stands
// in the file form, after the date: a switch ("-dentist" would be /D) or a
// weekday name, and on a line of the later words, which is read with them, a
// weekday list. Only a command line with "--" gives a reminder such a text.
bool needsEndOfSwitches(const Reminder& reminder) {
    const std::string& text = reminder.text;
    if (text.empty()) return false;
    if (text[0] == '-' || text[0] == '/' || matchWeekday(text.c_str()) != 0) return true;
    return !reminder.recurrence.empty() && looksLikeWeekdayList(text.c_str());
}

}  // namespace

void appendNumber(std::string& line, unsigned value, int width, char fill) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int pad = width - count; pad > 0; --pad) line += fill;
    while (count > 0) line += digits[--count];
}

void appendRendered(std::string& out, const Reminder& reminder, bool fileForm, uint32_t today) {
    const size_t start = out.size();
    if (fileForm) appendState(out, start, reminder, today);
    appendSpec(out, reminder, fileForm);
    if (fileForm) fillTo(out, start, TextColumn);
    if (reminder.end.dayNumber != 0) appendEnd(out, reminder.end, fileForm);
    if (fileForm) {
        if (reminder.displayYear != 0) {
            out += "/Y";
            appendNumber(out, reminder.displayYear, 4, '0');
            out += ' ';
        }
        if (needsEndOfSwitches(reminder)) out += "-- ";
    }
    out += reminder.text;
}

std::string renderReminder(const Reminder& reminder, bool fileForm, uint32_t today) {
    std::string line;
    line.reserve(TextColumn + 8 + reminder.text.size());
    appendRendered(line, reminder, fileForm, today);
    return line;
}

bool writtenAlike(const Reminder& a, const Reminder& b, uint32_t today) {
    if (a.text != b.text || a.lookahead != b.lookahead) return false;
    Reminder stateOfA = b;
    stateOfA.next = a.next;
    stateOfA.until = a.until;
    return renderReminder(a, true, today) == renderReminder(stateOfA, true, today);
}

}  // namespace kivo
