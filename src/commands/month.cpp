#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"

namespace kivo {
namespace {

// The pieces of the box: light lines on the left and top, double lines on the
// right and bottom.
enum Glyph { TopLeft, TopEdge, TopRight, LeftEdge, RightEdge, BottomLeft, BottomEdge, BottomRight };

struct GlyphForms {
    const char* ascii;
    const char* utf8;
};

constexpr GlyphForms glyphForms[] = {
    {"+", "\u250C"},  // light down and right
    {"-", "\u2500"},  // light horizontal
    {"+", "\u2556"},  // down double and left single
    {"|", "\u2502"},  // light vertical
    {"|", "\u2551"},  // double vertical
    {"+", "\u2558"},  // up single and right double
    {"-", "\u2550"},  // double horizontal
    {"+", "\u255D"},  // double up and left
};

// Visible width of the box, and of its inside between the two edges.
constexpr int BoxWidth = 24;
constexpr int InnerWidth = BoxWidth - 2;

// The rows of one month's box, in the box characters of one character set.
struct Box {
    const CalendarSettings& settings;
    bool highlightToday;

    std::string glyph(Glyph piece) const {
        return settings.utf8Box ? glyphForms[piece].utf8 : glyphForms[piece].ascii;
    }
    std::string borderRow(Glyph left, Glyph fill, Glyph right) const {
        std::string row = glyph(left);
        for (int i = 0; i < InnerWidth; ++i) row += glyph(fill);
        return row + glyph(right);
    }
    std::string framed(const std::string& inside) const { return glyph(LeftEdge) + inside + glyph(RightEdge); }
    std::string titleRow() const;
    std::string dayCell(int day, bool highlighted, bool marked) const;
    bool marked(uint32_t dayNumber) const;
    std::vector<std::string> weekRows() const;
    std::vector<std::string> rows() const;
};

// "November, 1988" laid over a blank row from position (24 - length) / 2,
// counted from the left edge; an odd blank falls on the right.
std::string Box::titleRow() const {
    std::string title = std::string(monthNames[settings.month]) + ", ";
    char digits[8];
    std::snprintf(digits, sizeof digits, "%4u", static_cast<unsigned>(settings.year));
    title += digits;
    std::string inside(static_cast<size_t>((BoxWidth - static_cast<int>(title.size())) / 2 - 1), ' ');
    inside += title;
    inside.resize(InnerWidth, ' ');
    return framed(inside);
}

// Three places: the day right-aligned, or for today, when highlighted, a blank
// and the two digits between the attribute strings. A day of a span has "*"
// right before its number.
std::string Box::dayCell(int day, bool highlighted, bool marked) const {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%3d", day);
    std::string cell = digits;
    if (marked) cell[day < 10 ? 1 : 0] = '*';
    if (!highlighted) return cell;
    return cell.substr(0, 1) + settings.look.highlight + cell.substr(1) + settings.look.normal;
}

bool Box::marked(uint32_t dayNumber) const {
    for (const auto& [first, last] : settings.spans)
        if (first <= dayNumber && dayNumber <= last) return true;
    return false;
}

// One row per week, Sunday to Saturday, with empty cells before the first and
// after the last of the month.
std::vector<std::string> Box::weekRows() const {
    const uint32_t first = dayNumberOf(settings.month, 1, settings.year);
    const uint32_t last = first + daysInMonth(settings.month, settings.year) - 1;
    const uint32_t today = settings.today;
    std::vector<std::string> rows;
    std::string row;
    for (uint32_t d = first; d <= last; ++d) {
        const int weekday = weekdayOf(d);
        if (row.empty()) row = glyph(LeftEdge) + std::string(3 * static_cast<size_t>(weekday - 1), ' ');
        row += dayCell(static_cast<int>(d - first + 1), highlightToday && d == today, marked(d));
        if (weekday == 7) {
            rows.push_back(row + " " + glyph(RightEdge));
            row.clear();
        }
    }
    if (!row.empty()) {
        const int after = weekdayOf(last + 1);
        rows.push_back(row + std::string(3 * static_cast<size_t>(7 - after + 1), ' ') + " " + glyph(RightEdge));
    }
    return rows;
}

std::vector<std::string> Box::rows() const {
    std::vector<std::string> rows{borderRow(TopLeft, TopEdge, TopRight), titleRow(),
                                  framed(" Su Mo Tu We Th Fr Sa ")};
    for (std::string& week : weekRows()) rows.push_back(std::move(week));
    rows.push_back(borderRow(BottomLeft, BottomEdge, BottomRight));
    return rows;
}

// The rows a month's box takes: borders, title, header and its weeks.
size_t boxRows(const CalendarSettings& settings) {
    const uint32_t first = dayNumberOf(settings.month, 1, settings.year);
    const int cells = weekdayOf(first) - 1 + daysInMonth(settings.month, settings.year);
    return 4 + static_cast<size_t>((cells + 6) / 7);
}

// Plain rows: after the listing, unless the screen would then lose the
// listing's first lines, today's, which the box before it keeps in view.
CalendarPlace plainPlace(const ScreenSize& screen, size_t box, size_t listingRows) {
    if (screen.rows <= 0) return CalendarPlace::After;
    const size_t rows = static_cast<size_t>(screen.rows);
    return listingRows + box + 1 > rows && listingRows + 1 <= rows ? CalendarPlace::Before : CalendarPlace::After;
}

bool validMonth(uint16_t month, uint16_t year) {
    return month >= 1 && month <= 12 && year >= FirstValidYear && year <= LastValidYear;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> spanDays(const ReminderList& reminders) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const Reminder* r = reminders.head.link; r != &reminders.tail; r = r->link)
        if (r->next.dayNumber != 0 && isSpan(*r)) spans.emplace_back(spanStart(*r), r->end.dayNumber);
    return spans;
}

CalendarPlace placeCalendar(const CalendarSettings& settings, size_t rowsBefore, size_t listingRows) {
    const ScreenSize& screen = settings.look.screen;
    if (!validMonth(settings.month, settings.year)) return CalendarPlace::After;
    const size_t box = boxRows(settings);
    if (!settings.look.cursorControl) return plainPlace(screen, box, listingRows);
    // A screen that does not say its size is taken to have room.
    const bool wide = screen.columns <= 0 || settings.column + BoxWidth <= screen.columns;
    const size_t rows = screen.rows > 0 ? static_cast<size_t>(screen.rows) : SIZE_MAX;
    if (settings.placed) {
        if (wide && settings.row + box <= rows) return CalendarPlace::AtPlace;
    } else {
        // The run's rows and the box's, with the row the cursor is left on,
        // all on the screen at once: nothing of them has scrolled away.
        const size_t needed = std::max(rowsBefore + listingRows + 1, settings.row + box);
        if (wide && needed <= rows) return CalendarPlace::BesideRun;
    }
    return plainPlace(screen, box, listingRows);
}

bool showCalendar(const CalendarSettings& settings, CalendarPlace place) {
    if (!validMonth(settings.month, settings.year)) return false;
    const std::vector<std::string> rows = Box{settings, settings.look.attributes}.rows();
    if (settings.look.attributes) writeOut(settings.look.normal);
    switch (place) {
        case CalendarPlace::BesideRun:
            drawBesideRun(rows, settings.column, settings.row);
            break;
        case CalendarPlace::AtPlace:
            drawAt(rows, settings.column, settings.row);
            break;
        case CalendarPlace::After:
        case CalendarPlace::Before:
            // A pipe, a file, a terminal that takes no cursor positioning, or a
            // screen too small for the box where it should stand.
            for (const std::string& row : rows) writeOut(row + "\n");
            break;
    }
    return true;
}

}  // namespace kivo
