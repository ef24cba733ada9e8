#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"

namespace kivo {
namespace {

// The pieces of the box: light lines on the left and top, double lines on the
// right and bottom.
enum Glyph { TopLeft, TopEdge, TopRight, LeftEdge, RightEdge, BottomLeft, BottomEdge, BottomRight };

struct GlyphForms {
    const char* codePage437;
    const char* utf8;
};

constexpr GlyphForms glyphForms[] = {
    {"\xDA", "\u250C"},  // light down and right
    {"\xC4", "\u2500"},  // light horizontal
    {"\xB7", "\u2556"},  // down double and left single
    {"\xB3", "\u2502"},  // light vertical
    {"\xBA", "\u2551"},  // double vertical
    {"\xD4", "\u2558"},  // up single and right double
    {"\xCD", "\u2550"},  // double horizontal
    {"\xBC", "\u255D"},  // double up and left
};

// Visible width of the box, and of its inside between the two edges.
constexpr int BoxWidth = 24;
constexpr int InnerWidth = BoxWidth - 2;

std::string glyph(Glyph piece) {
    return run().utf8Box ? glyphForms[piece].utf8 : glyphForms[piece].codePage437;
}

std::string borderRow(Glyph left, Glyph fill, Glyph right) {
    std::string row = glyph(left);
    for (int i = 0; i < InnerWidth; ++i) row += glyph(fill);
    return row + glyph(right);
}

std::string framed(const std::string& inside) { return glyph(LeftEdge) + inside + glyph(RightEdge); }

// "November, 1988" laid over a blank row from position (24 - length) / 2,
// counted from the left edge; an odd blank falls on the right.
std::string titleRow(uint16_t month, uint16_t year) {
    std::string title = std::string(monthNames[month]) + ", ";
    char digits[8];
    std::snprintf(digits, sizeof digits, "%4u", static_cast<unsigned>(year));
    title += digits;
    std::string inside(static_cast<size_t>((BoxWidth - static_cast<int>(title.size())) / 2 - 1), ' ');
    inside += title;
    inside.resize(InnerWidth, ' ');
    return framed(inside);
}

// Three places: the day right-aligned, or for today, when highlighted, a blank
// and the two digits between the attribute strings.
std::string dayCell(int day, bool highlighted) {
    char digits[8];
    const RunState& state = run();
    if (highlighted) {
        std::snprintf(digits, sizeof digits, "%2d", day);
        return " " + state.attrHighlight + digits + state.attrNormal;
    }
    std::snprintf(digits, sizeof digits, "%3d", day);
    return digits;
}

// One row per week, Sunday to Saturday, with empty cells before the first and
// after the last of the month.
std::vector<std::string> weekRows(uint16_t month, uint16_t year, bool highlightToday) {
    const uint32_t first = dayNumberOf(month, 1, year);
    const uint32_t last = first + daysInMonth(month, year) - 1;
    const uint32_t today = run().today.dayNumber;
    std::vector<std::string> rows;
    std::string row;
    for (uint32_t d = first; d <= last; ++d) {
        const int weekday = weekdayOf(d);
        if (row.empty()) row = glyph(LeftEdge) + std::string(3 * static_cast<size_t>(weekday - 1), ' ');
        row += dayCell(static_cast<int>(d - first + 1), highlightToday && d == today);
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

std::vector<std::string> calendarRows(uint16_t month, uint16_t year, bool highlightToday) {
    std::vector<std::string> rows{borderRow(TopLeft, TopEdge, TopRight), titleRow(month, year),
                                  framed(" Su Mo Tu We Th Fr Sa ")};
    for (std::string& week : weekRows(month, year, highlightToday)) rows.push_back(std::move(week));
    rows.push_back(borderRow(BottomLeft, BottomEdge, BottomRight));
    return rows;
}

// On a screen: each row at its place beside the listing, then the cursor back
// where the listing left it.
void drawOnScreen(uint16_t month, uint16_t year) {
    RunState& state = run();
    if (state.options.attributesOn) writeOut(state.attrNormal);
    const CursorMark mark = markCursor();  // may switch attributes off
    const std::vector<std::string> rows = calendarRows(month, year, state.options.attributesOn != 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        gotoXY(static_cast<int16_t>(state.calColumn), static_cast<int16_t>(state.calRow + i));
        writeOut(rows[i]);
    }
    returnToMark(mark);
}

// True when the terminal has room for the box at its place, or does not say
// how large it is.
bool fitsOnScreen(const RunState& state, size_t rowCount) {
    const ScreenSize screen = screenSize();
    if (screen.columns <= 0 || screen.rows <= 0) return true;
    return state.calColumn + BoxWidth <= screen.columns &&
           state.calRow + rowCount <= static_cast<size_t>(screen.rows);
}

}  // namespace

void showCalendar() {
    RunState& state = run();
    state.calYear = static_cast<uint16_t>(fullYear(static_cast<int16_t>(state.calYear)));
    const uint16_t month = state.calMonth;
    const uint16_t year = state.calYear;
    if (month < 1 || month > 12 || year < FirstValidYear || year > LastValidYear) {
        writeErr("kivo: invalid month/year for calendar\n");
        state.options.failureReported = 1;
        return;
    }
    const std::vector<std::string> plain = calendarRows(month, year, false);
    if (outputIsTerminal() && fitsOnScreen(state, plain.size())) {
        drawOnScreen(month, year);
        return;
    }
    // A pipe, a file, or a screen too small for the box where it should stand
    // gets plain rows after the listing, which read well there.
    for (const std::string& row : plain) writeOut(row + "\n");
}

}  // namespace kivo
