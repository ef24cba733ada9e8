/*
 * Checks the text that renderReminder makes of a reminder, both the padded file form and the short
 * form. Reminders are put together field by field, without the parser, so each expected line rests
 * on the renderer and the date helpers alone. The first test compares whole lines from a table,
 * with today chosen per row because it decides whether the /~ date appears. The second measures
 * offsets and lengths in three of the same lines, which pins the columns without counting blanks.
 */
#include <gtest/gtest.h>

#include <string>

#include "calendar/calendar.h"
#include "store/store.h"

namespace kivo {
namespace {

// A date as the parser keeps it: day number 0, parts 0 = any.
CalDate specOf(uint8_t weekday, uint16_t month, uint16_t day, uint16_t year) {
    // The 0 is the day number: the renderer writes a spec from its parts alone. A weekday of 0 is
    // none; 2 comes out as Mon and 5 as Thu.
    return CalDate{month, day, year, 0, weekday};
}

// A state of 11 characters, such as "(12/25/88) ", needs 17 blanks to reach the weekday column and
// 4 more for an absent weekday, hence the 21 in many rows. A year written as 100 makes the state
// 12 characters and leaves 16.
std::string blanks(size_t count) { return std::string(count, ' '); }

struct Row {
    const char* name;
    Reminder reminder;
    // Passed on as its day number, so it has to come from dateOf; a date from specOf would count
    // as day 0.
    CalDate today;
    std::string fileForm;
    std::string shortForm;
};

// Nothing derives next from spec, so a row gives both, and they may differ: the span row starts on
// 1/19 but has its next day on 1/20. The recurrence is left as constructed, so a weekday comes
// from spec.
Reminder reminderOf(CalDate spec, CalDate next, const std::string& text, uint16_t lookahead = NoLookahead,
                    CalDate until = {}, uint16_t displayYear = 0, CalDate end = {}) {
    Reminder r;
    r.spec = spec;
    r.next = next;
    r.until = until;
    // 0 is a real lookahead, written as "/0"; NoLookahead leaves the field blank.
    r.lookahead = lookahead;
    r.displayYear = displayYear;
    r.end = end;
    r.text = text;
    return r;
}

TEST(RenderReminder, FileAndShortForms) {
    const CalDate nov27 = dateOf(11, 27, 1988);
    // In the row whose pieces pass their columns, the state takes 12 + 12 + 6 = 30 characters,
    // beyond the 28 before the weekday, so "Mon" follows "/65534" with no blank. The date then
    // ends at 44, beyond 42, and the text follows at once.
    const Row rows[] = {
        // Columns: next 1-11, /~ 12-22, lookahead from 23, weekday 29-32,
        // date from 33, text (or /Y) from 43.
        {"forgotten weekly reminder with lookahead",
         reminderOf(specOf(2, 0, 0, 0), dateOf(11, 28, 1988), "Staff meeting", 3, dateOf(11, 28, 1988)), nov27,
         "(11/28/88) /~11/28/88 /3    Mon */*/*     Staff meeting", "Mon */*/* Staff meeting"},
        {"dated reminder",
         reminderOf(specOf(0, 12, 25, 1988), dateOf(12, 25, 1988), "Christmas party"), nov27,
         "(12/25/88) " + blanks(17) + blanks(4) + "12/25/88 " + " " + "Christmas party",
         "12/25/88 Christmas party"},
        {"yearly reminder with display year",
         reminderOf(specOf(0, 3, 15, 0), dateOf(3, 15, 1989), "Mom's birthday", NoLookahead, {}, 1950), nov27,
         "(03/15/89) " + blanks(21) + "03/15/* " + "  " + "/Y1950 Mom's birthday", "3/15/* Mom's birthday"},
        {"lookahead 0 is written",
         reminderOf(specOf(0, 12, 25, 1988), dateOf(12, 25, 1988), "x", 0), nov27,
         "(12/25/88) " + blanks(11) + "/0" + blanks(4) + blanks(4) + "12/25/88  x", "12/25/88 x"},
        {"forgotten-through date already passed",
         reminderOf(specOf(5, 0, 0, 0), dateOf(12, 1, 1988), "x", NoLookahead, dateOf(11, 26, 1988)), nov27,
         "(12/01/88) " + blanks(17) + "Thu */*/*     x", "Thu */*/* x"},
        {"next occurrence in 2000",
         reminderOf(specOf(0, 1, 1, 2000), dateOf(1, 1, 2000), "x"), dateOf(12, 31, 1999),
         "(01/01/100) " + blanks(16) + blanks(4) + "01/01/100 " + "x", "1/1/100 x"},
        {"floating date in 2000",
         reminderOf(specOf(0, 0, 5, 2000), dateOf(1, 5, 2000), "x"), dateOf(12, 31, 1999),
         "(01/05/100) " + blanks(16) + blanks(4) + "*/05/100 " + " " + "x", "*/5/100 x"},
        {"years after 2000 keep two digits",
         reminderOf(specOf(0, 3, 5, 2005), dateOf(3, 5, 2005), "x", NoLookahead, dateOf(3, 5, 2005), 5),
         dateOf(3, 1, 2005), "(03/05/05) /~03/05/05 " + blanks(6) + blanks(4) + "03/05/05  /Y0005 x",
         "3/5/05 x"},
        {"first year after 2000", reminderOf(specOf(0, 1, 1, 2001), dateOf(1, 1, 2001), "x"), nov27,
         "(01/01/01) " + blanks(21) + "01/01/01  x", "1/1/01 x"},
        {"last valid year", reminderOf(specOf(0, 12, 31, 2080), dateOf(12, 31, 2080), "x"), nov27,
         "(12/31/80) " + blanks(21) + "12/31/80  x", "12/31/80 x"},
        {"pieces past their columns are not cut",
         reminderOf(specOf(2, 12, 25, 2000), dateOf(12, 25, 2000), "x", 65534, dateOf(1, 1, 2000)),
         dateOf(12, 31, 1999), "(12/25/100) /~01/01/100 /65534Mon 12/25/100 x", "Mon 12/25/100 x"},
        {"empty text", reminderOf(specOf(0, 12, 25, 1988), dateOf(12, 25, 1988), ""), nov27,
         "(12/25/88) " + blanks(21) + "12/25/88  ", "12/25/88 "},
        // Texts that read as a switch or a weekday stand after "--" in the file.
        {"text that reads as a switch", reminderOf(specOf(0, 4, 14, 1989), dateOf(4, 14, 1989), "-dentist"), nov27,
         "(04/14/89) " + blanks(21) + "04/14/89  -- -dentist", "4/14/89 -dentist"},
        {"text that reads as a switch, after /Y",
         reminderOf(specOf(0, 3, 15, 0), dateOf(3, 15, 1989), "/D day", NoLookahead, {}, 1950), nov27,
         "(03/15/89) " + blanks(21) + "03/15/* " + "  " + "/Y1950 -- /D day", "3/15/* /D day"},
        {"text that reads as a weekday", reminderOf(specOf(0, 12, 25, 1988), dateOf(12, 25, 1988), "Mon x"), nov27,
         "(12/25/88) " + blanks(21) + "12/25/88  -- Mon x", "12/25/88 Mon x"},
        // The /E date stands where /Y does, before it.
        {"span", reminderOf(specOf(0, 1, 19, 2027), dateOf(1, 20, 2027), "Hamburg trip", NoLookahead, {}, 0,
                            dateOf(1, 21, 2027)),
         dateOf(1, 20, 2027), "(01/20/27) " + blanks(21) + "01/19/27  /E01/21/27 Hamburg trip",
         "1/19/27 /E1/21/27 Hamburg trip"},
        {"series that ends, forgotten, with display year",
         reminderOf(specOf(2, 0, 0, 0), dateOf(1, 11, 2027), "-x", 3, dateOf(1, 11, 2027), 1950,
                    dateOf(3, 29, 2027)),
         dateOf(1, 5, 2027), "(01/11/27) /~01/11/27 /3    Mon */*/*     /E03/29/27 /Y1950 -- -x",
         "Mon */*/* /E3/29/27 -x"},
        {"a weekday's letters in a longer word", reminderOf(specOf(0, 12, 25, 1988), dateOf(12, 25, 1988), "Monday"),
         nov27, "(12/25/88) " + blanks(21) + "12/25/88  Monday", "12/25/88 Monday"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(renderReminder(row.reminder, true, row.today.dayNumber), row.fileForm);
        // The day number has no effect here: the short form skips the state, the /Y year and the
        // "--", but keeps an /E date.
        EXPECT_EQ(renderReminder(row.reminder, false, row.today.dayNumber), row.shortForm);
    }
}

TEST(RenderReminder, WorkedExamplesKeepTheirColumns) {
    const uint32_t today = dayNumberOf(11, 27, 1988);
    const std::string staff = renderReminder(
        reminderOf(specOf(2, 0, 0, 0), dateOf(11, 28, 1988), "Staff meeting", 3, dateOf(11, 28, 1988)), true, today);
    // 42 characters before the text and 13 of text; substr counts from 0, so column 29 is offset
    // 28.
    EXPECT_EQ(staff.size(), 55u);
    EXPECT_EQ(staff.substr(28, 4), "Mon ");
    EXPECT_EQ(staff.substr(42), "Staff meeting");
    const std::string party =
        renderReminder(reminderOf(specOf(0, 12, 25, 1988), dateOf(12, 25, 1988), "Christmas party"), true, today);
    EXPECT_EQ(party.size(), 57u);
    // With no weekday the four blanks of its field remain, which keeps the date at offset 32.
    EXPECT_EQ(party.substr(32, 9), "12/25/88 ");
    EXPECT_EQ(party.substr(42), "Christmas party");
    const std::string birthday = renderReminder(
        reminderOf(specOf(0, 3, 15, 0), dateOf(3, 15, 1989), "Mom's birthday", NoLookahead, {}, 1950), true, today);
    EXPECT_EQ(birthday.substr(42, 7), "/Y1950 ");
    // "/Y1950 " takes 7 characters from offset 42, so the text moves to 49.
    EXPECT_EQ(birthday.substr(49), "Mom's birthday");
}

}  // namespace
}  // namespace kivo
