/*
 * Checks the text of the listing, the screen rows it takes and its verdict on rewriting the data
 * file, by running it on small reminder lists built in memory. The fixture holds today, the
 * reminders, the settings and the read-only calendars; a test fills these in and calls list(),
 * which returns the output and sets rewrite and keysLeft. Tests that loop over a table call SetUp
 * or startOn for a row that needs a new list, since reminders and settings would otherwise carry
 * over. The expected weekdays rest on 27 November 1988 being a Sunday.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"
#include "language/language.h"
#include "support/harness.h"

namespace kivo {
namespace {

using test::capture;

// Fresh reminders with a fixed today and the default lookahead; the
// listing's output is collected, and standard input holds the given keys.
struct Listing : ::testing::Test {
    CalDate today;
    std::unique_ptr<ReminderList> reminders;
    ListingSettings settings;
    bool rewrite = false;  // what the last listing said of the data file
    // Keys given to the last list() call that it left unread, which tells whether a pause took
    // one.
    size_t keysLeft = 0;

    // Table tests also call this by hand at the top of a row, to go back to an empty list, default
    // settings and the same today.
    void SetUp() override { startOn(dateOf(11, 27, 1988)); }
    void TearDown() override { dropAttributes(); }

    // Replacing the list ends the life of its reminders, so a reference from add or addLine must
    // not be used after this. The read-only calendars and rewrite are left as they are.
    void startOn(const CalDate& day) {
        today = day;
        reminders = std::make_unique<ReminderList>();
        settings = ListingSettings{};
        settings.window.today = today.dayNumber;
    }

    // Gives back the reminder inside the list, so a test can go on to change it. Such a change
    // does not move it: the list order was settled by the next date at insertion.
    Reminder& add(const char* text, CalDate next, SameDay place = SameDay::First) {
        Reminder reminder;
        reminder.spec = next;
        reminder.spec.dayNumber = 0;
        reminder.next = next;
        reminder.text = text;
        return insertSorted(*reminders, std::move(reminder), place);
    }
    // The date daysAhead days from today (before it when negative).
    CalDate fromToday(int daysAhead) const {
        // A negative count wraps to a large unsigned number and the sum wraps back: -1 becomes
        // 4294967295, and adding it gives today's number less one.
        uint32_t day = today.dayNumber + static_cast<uint32_t>(daysAhead);
        // The loop only steps forward and stops on equality, so the wanted day must not lie before
        // 1 January 1988.
        CalDate date = dateOf(1, 1, 1988);
        while (date.dayNumber != day) nextDay(date);
        // Without a display year the listing prints the weekday stored in the date, so it has to
        // agree with the day number.
        date.weekday = weekdayOf(day);
        return date;
    }
    Reminder& add(const char* text, int daysAhead) { return add(text, fromToday(daysAhead)); }

    // A reminder as the command line on today would enter it.
    Reminder& addLine(const std::string& line, ReminderList* into = nullptr) {
        const std::string typed = " " + line;
        ParsedLine parsed = parseLine(typed.c_str(), CommandLineSource, today);
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a reference.
        EXPECT_EQ(parsed.kind, LineKind::NewReminder) << line;
        // SameDay::Last keeps reminders of one day in the order they were entered, which the
        // expected listings count on. Without a list of its own the reminder goes to the data
        // file's.
        return insertSorted(into ? *into : *reminders, std::move(parsed.record), SameDay::Last);
    }

    // Outlives startOn, so a test that fills it in a loop clears it itself. A deque keeps
    // references to its elements valid while more are added at its end.
    std::deque<ReadOnlyCalendar> readOnly;

    // Each call lists the same reminders again, and a passed forget date cleared by one call stays
    // cleared for the next.
    std::string list(const std::string& keys = "") {
        const test::Captured listing = capture([&] { rewrite = listDue(*reminders, settings, readOnly); }, keys);
        keysLeft = keys.size() - listing.inputRead;
        return listing.out;
    }
};

TEST_F(Listing, LinesShowDateAndText) {
    struct Row {
        const char* name;
        CalDate next;
        // 0 means none: the line then shows the year of the date itself, in its short form.
        uint16_t displayYear;
        const char* line;
    };
    // The short year counts from 1900 and is padded to at least two digits, so 2000 gives 100
    // while 2005 gives 05. 15 March 1988 was a Tuesday, so the Wed of the last row can only come
    // from the year 800.
    const Row rows[] = {
        {"two-digit month", dateOf(11, 28, 1988), 0, "Mon 11/28/88 Staff meeting\n"},
        {"month right-aligned", dateOf(12, 5, 1988), 0, "Mon 12/05/88 Staff meeting\n"},
        {"year 2000 in three digits", dateOf(1, 1, 2000), 0, "Sat  1/01/100 Staff meeting\n"},
        {"year 2005 in two digits", dateOf(3, 4, 2005), 0, "Fri  3/04/05 Staff meeting\n"},
        {"display year with its weekday", dateOf(3, 15, 1989), 1950, "Wed  3/15/1950 Staff meeting\n"},
        {"display year in four digits", dateOf(3, 15, 1988), 800, "Wed  3/15/0800 Staff meeting\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Makes the reminder's own date today, so it is due whatever the lookahead, and drops the
        // reminder of the row before.
        startOn(row.next);
        add("Staff meeting", row.next).displayYear = row.displayYear;
        EXPECT_EQ(list(), row.line);
    }
}

// The default lookahead is ten days with the last one included, so day 10 is listed and day 11 is
// not. Highlighting stops after a difference of one day.
TEST_F(Listing, HighlightsTodayAndTomorrowOnlyWithAttributes) {
    add("today", 0);
    add("tomorrow", 1);
    add("in two days", 2);
    add("in ten days", 10);
    add("in eleven days", 11);
    const std::string plain = "Sun 11/27/88 today\nMon 11/28/88 tomorrow\nTue 11/29/88 in two days\n"
                              "Wed 12/07/88 in ten days\n";
    EXPECT_EQ(list(), plain);

    // The first listing changed nothing in the list, so the same reminders serve again. The
    // strings enclose the line but not its line break.
    settings.look.attributes = true;
    settings.look.normal = "\x1b[0m";
    settings.look.highlight = "\x1b[1;33m";
    EXPECT_EQ(list(),
              "\x1b[1;33mSun 11/27/88 today\x1b[0m\n\x1b[1;33mMon 11/28/88 tomorrow\x1b[0m\n"
              "Tue 11/29/88 in two days\nWed 12/07/88 in ten days\n");
}

// What the calendar's place is decided on: the rows the listing takes, its
// long lines wrapped, the pause's prompt included.
TEST_F(Listing, RowsCountWrappedLinesAndThePause) {
    add("today", 0);
    const std::string wide(70, 'x');  // 83 characters as listed
    // The weekday and date with their blanks take 13 places before the 70.
    add(wide.c_str(), 1);
    add("in eleven days", 11);     // not listed
    struct Row {
        int columns;
        bool pause;
        size_t rows;
    };
    // The short line takes one row. The wide one takes two at 80 columns, three at 40 and one at
    // exactly 83; 0 columns means an unknown width and no wrapping. The pause adds two rows, one
    // for the line break its prompt begins with and one for the prompt: 4 + 2 = 6.
    const Row rows[] = {{80, false, 3}, {40, false, 4}, {83, false, 2}, {0, false, 2}, {40, true, 6}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.columns) + (row.pause ? ", pause" : ""));
        settings.look.screen.columns = row.columns;
        settings.pauseAfter = row.pause;
        bool update = false;
        // Calls the two steps directly, so nothing is printed and no key is awaited. The rows
        // point to the reminders, which must outlive them.
        EXPECT_EQ(screenRowsOf(listingRows(*reminders, {}, settings, update), settings), row.rows);
    }
}

TEST_F(Listing, DecidesRewriteAndClearsPassedForgetDates) {
    struct Row {
        const char* name;
        int daysAhead;
        int untilDaysAhead;  // 1000: never forgotten
        bool deleted;
        bool noUpdate;
        const char* listed;
        bool rewrite;
        bool untilCleared;
    };
    // NOUPDATE holds back a rewrite for an expired reminder, but not for a deleted one or for a
    // forget date that has passed. That date counts as passed only when it lies before today:
    // through today still hides the reminder and stays. The last row shows the date is cleared
    // even for a reminder too far off to be listed.
    const Row rows[] = {
        {"due", 3, 1000, false, false, "Wed 11/30/88 x\n", false, false},
        {"expired", -1, 1000, false, false, "", true, false},
        {"expired kept by NOUPDATE", -1, 1000, false, true, "", false, false},
        {"deleted, whatever NOUPDATE says", 3, 1000, true, true, "", true, false},
        {"forgotten through today", 0, 0, false, false, "", false, false},
        {"forgotten through a later day", 0, 5, false, false, "", false, false},
        {"forget date passed yesterday", 3, -1, false, false, "Wed 11/30/88 x\n", true, true},
        {"forget date passed, not yet due", 20, -1, false, true, "", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        settings.noUpdate = row.noUpdate;
        Reminder& reminder = add("x", row.daysAhead);
        CalDate until = reminder.next;
        if (row.untilDaysAhead != 1000) {
            until = fromToday(row.untilDaysAhead);
            until.weekday = 0;
            reminder.until = until;
        }
        // A day number of 0 marks a deleted reminder. It is set after insertion, so the list is
        // not sorted by it.
        if (row.deleted) reminder.next.dayNumber = 0;
        EXPECT_EQ(list(), row.listed);
        EXPECT_EQ(rewrite, row.rewrite);
        if (row.untilDaysAhead != 1000) {
            // Clearing takes away only the day number; the month, day and year must stay as they
            // were.
            EXPECT_EQ(reminder.until.dayNumber, row.untilCleared ? 0u : until.dayNumber);
            EXPECT_EQ(reminder.until.month, until.month);
            EXPECT_EQ(reminder.until.day, until.day);
            EXPECT_EQ(reminder.until.year, until.year);
        }
    }
}

TEST_F(Listing, TimesOrderEachDayByItsTimesOfDay) {
    struct Entry {
        int daysAhead;
        const char* text;
    };
    struct Row {
        const char* name;
        bool times;
        std::vector<Entry> reminders;  // in list order
        std::string listed;
    };
    // With TIMES the rank is 0 for an untimed text and otherwise the start in minutes plus one:
    // 19:30 gives 1171, and both 7:00-8:00 and 07:00 give 421, so those two keep their list order.
    const std::vector<Entry> mixed = {
        {0, "19:30 choir"}, {0, "pick up keys"}, {0, "7:00-8:00 gym"}, {0, "call Ann"}, {0, "07:00 drive"}};
    // Enough equal starts among untimed ones that a sort which is not stable shows it.
    std::vector<Entry> many;
    // The expected text is gathered in two halves, 13 lines that open with 8:00 and 7 that do not,
    // each in list order; the untimed half comes first.
    std::string manyListed, manyUntimed;
    for (const char* text : {"8:00 a", "b", "8:00 c", "8:00 d", "e", "8:00 f", "8:00 g", "h", "8:00 i", "8:00 j",
                             "k", "8:00 l", "8:00 m", "n", "8:00 o", "8:00 p", "q", "8:00 r", "8:00 s", "t"}) {
        many.push_back({0, text});
        (text[0] == '8' ? manyListed : manyUntimed) += std::string("Sun 11/27/88 ") + text + "\n";
    }
    // Refused times, such as 24:00 or an end before its start, rank 0 like other untimed text. A
    // start at 0:00 ranks 1, so it still follows them, and 23:59 ranks 1440. The day outweighs the
    // rank, which is why 20:00 today comes before an untimed reminder of tomorrow.
    const Row rows[] = {
        {"untimed first in list order, then by start",
         true,
         mixed,
         "Sun 11/27/88 pick up keys\nSun 11/27/88 call Ann\nSun 11/27/88 7:00-8:00 gym\n"
         "Sun 11/27/88 07:00 drive\nSun 11/27/88 19:30 choir\n"},
        {"without TIMES the list order stands",
         false,
         mixed,
         "Sun 11/27/88 19:30 choir\nSun 11/27/88 pick up keys\nSun 11/27/88 7:00-8:00 gym\n"
         "Sun 11/27/88 call Ann\nSun 11/27/88 07:00 drive\n"},
        {"equal starts keep list order, whatever their ends",
         true,
         {{0, "9:00-11:00 long"}, {0, "9:00 open"}, {0, "09:00-9:30 short"}},
         "Sun 11/27/88 9:00-11:00 long\nSun 11/27/88 9:00 open\nSun 11/27/88 09:00-9:30 short\n"},
        {"many equal starts keep list order", true, many, manyUntimed + manyListed},
        {"a time only opens the text; refused times are text",
         true,
         {{0, "Choir 19:30"}, {0, "24:00 midnight"}, {0, "23:00-1:00 night shift"}, {0, "9:30-9:00 typo"},
          {0, "0:00 first"}, {0, "23:59 last"}},
         "Sun 11/27/88 Choir 19:30\nSun 11/27/88 24:00 midnight\nSun 11/27/88 23:00-1:00 night shift\n"
         "Sun 11/27/88 9:30-9:00 typo\nSun 11/27/88 0:00 first\nSun 11/27/88 23:59 last\n"},
        {"a text that opens with a time on purpose is timed",
         true,
         {{0, "12:00 lunch"}, {0, "3:16 John"}, {0, "read"}},
         "Sun 11/27/88 read\nSun 11/27/88 3:16 John\nSun 11/27/88 12:00 lunch\n"},
        {"days stay in date order",
         true,
         {{0, "20:00 late"}, {1, "tomorrow"}, {1, "6:00 early"}, {2, "not timed"}},
         "Sun 11/27/88 20:00 late\nMon 11/28/88 tomorrow\nMon 11/28/88 6:00 early\nTue 11/29/88 not timed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        settings.times = row.times;
        // Last rather than the default First, so that the list order is the order written in the
        // table.
        for (const Entry& entry : row.reminders) add(entry.text, fromToday(entry.daysAhead), SameDay::Last);
        // Lies beyond the default lookahead, so it must be missing from every expected text.
        add("not due yet", 30);
        EXPECT_EQ(list(), row.listed);
        EXPECT_FALSE(rewrite);
    }
}

// The pause hangs on rows having been listed, not on the list holding reminders.
TEST_F(Listing, PausesOnlyAfterListedLines) {
    settings.pauseAfter = true;
    add("not yet due", 30);
    EXPECT_EQ(list("k"), "");
    EXPECT_EQ(keysLeft, 1u) << "no key is read without a pause";

    add("due", 2);
    // The empty line comes from the line break at the start of the prompt, and the last one is
    // written after the key is read.
    EXPECT_EQ(list("k"), "Tue 11/29/88 due\n\nStrike any key to continue...\n");
    EXPECT_EQ(keysLeft, 0u);
    // At the end of input the pause simply goes on.
    EXPECT_EQ(list(""), "Tue 11/29/88 due\n\nStrike any key to continue...\n");
}

// With AGENDA each reminder is listed on every day it falls on within its
// own window, in date order; a forgotten occurrence is left out.
TEST_F(Listing, AgendaListsEveryOccurrenceInItsWindow) {
    struct Row {
        const char* name;
        std::vector<const char*> lines;  // as entered on Sunday 27 November 1988, in list order
        std::string listed;
        // Rows give these last three only where they differ from the default, and in this order,
        // so a row that needs times must spell out days and forced too.
        uint16_t days = 10;
        bool forced = false;
        bool times = false;
    };
    // The window runs from today through today plus the lookahead. Ten days reach 7 December, so
    // both Sundays, 27 November and 4 December, are listed. An own lookahead of 3 ends on 30
    // November and leaves only one Monday; forced to 14 it reaches 11 December and takes in a
    // second. With 1950 as display year 29 November is a Wednesday, though in 1988 it was a
    // Tuesday.
    const Row rows[] = {
        {"weekly, monthly and once, each on its days",
         {"EVERY Wed yoga", "EVERY */1 rent", "12/2 dentist", "EVERY Sun choir"},
         "Sun 11/27/88 choir\nWed 11/30/88 yoga\nThu 12/01/88 rent\nFri 12/02/88 dentist\n"
         "Sun 12/04/88 choir\nWed 12/07/88 yoga\n"},
        {"every day of a month",
         {"11/88 november"},
         "Sun 11/27/88 november\nMon 11/28/88 november\nTue 11/29/88 november\nWed 11/30/88 november\n"},
        {"a reminder's own lookahead",
         {"/3 EVERY Mon short", "/20 EVERY 12/7 long"},
         "Mon 11/28/88 short\nWed 12/07/88 long\n"},
        {"a forced lookahead raises a shorter own one",
         {"/3 EVERY Mon short"},
         "Mon 11/28/88 short\nMon 12/05/88 short\n",
         14,
         true},
        {"the last day of the window is in it", {"EVERY Wed yoga"}, "Wed 11/30/88 yoga\n", 3},
        {"a display year on each line",
         {"/Y1950 EVERY 11/29 birthday", "/Y1950 EVERY 11/30 not yet"},
         "Wed 11/29/1950 birthday\n",
         2},
        {"with times, each day by start",
         {"EVERY Mon 9:00 standup", "EVERY Mon lunch", "EVERY Mon 8:00 run"},
         "Mon 11/28/88 lunch\nMon 11/28/88 8:00 run\nMon 11/28/88 9:00 standup\n"
         "Mon 12/05/88 lunch\nMon 12/05/88 8:00 run\nMon 12/05/88 9:00 standup\n",
         10,
         false,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        settings.agenda = true;
        settings.times = row.times;
        settings.window.days = row.days;
        settings.window.forced = row.forced;
        for (const char* line : row.lines) addLine(line);
        EXPECT_EQ(list(), row.listed);
        EXPECT_FALSE(rewrite);
    }
}

TEST_F(Listing, AgendaLeavesOutWhatIsForgottenAndExpired) {
    settings.agenda = true;
    // Reaches 11 December, far enough for a second occurrence of each weekly reminder.
    settings.window.days = 14;
    // Forgotten through its next occurrence, as /F leaves it.
    Reminder& bins = addLine("EVERY Tue bins");
    // The walk then starts the day after, on 30 November, so 29 November is left out and 6
    // December is the first Tuesday listed.
    bins.until = bins.next;
    // Forgotten through a day that has passed: listed again, the date cleared.
    Reminder& choir = addLine("EVERY Thu choir");
    // A date before today no longer holds anything back, so both Thursdays, 1 and 8 December,
    // appear.
    choir.until = fromToday(-1);
    add("expired", -3);
    EXPECT_EQ(list(), "Thu 12/01/88 choir\nTue 12/06/88 bins\nThu 12/08/88 choir\n");
    EXPECT_TRUE(rewrite);
    EXPECT_EQ(choir.until.dayNumber, 0u);
    // This forget date still lies ahead, so it must survive the listing.
    EXPECT_EQ(bins.until.dayNumber, bins.next.dayNumber);
}

// The rows of a read-only calendar carry its name and come after the data
// file's on their day; nothing of them is cleared or asks for a rewrite.
TEST_F(Listing, ReadOnlyRowsAreMarkedAndChangeNothing) {
    struct Row {
        const char* path;
        const char* mark;
    };
    // The path is cut at its last slash, then a leading dot goes, then the last extension. For
    // .dat the dot goes first, which leaves dat with no extension to cut; work.2027.dat loses only
    // its final part.
    const Row rows[] = {
        {"phone.dat", "phone"},
        {"/home/a/.kivo-ics-events", "kivo-ics-events"},
        {"cal/work.2027.dat", "work.2027"},
        {"/x/.dat", "dat"},
        {"plain", "plain"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        SetUp();
        readOnly.clear();
        ReadOnlyCalendar& calendar = readOnly.emplace_back();
        calendar.path = row.path;
        addLine("12/1 haircut", &calendar.reminders);
        Reminder& swim = addLine("EVERY Mon swim", &calendar.reminders);
        // In the data file a passed forget date would be cleared and ask for a rewrite. Here the
        // reminder is listed and the date must stay.
        swim.until = fromToday(-1);
        Reminder& old = addLine("11/28 old", &calendar.reminders);
        // Moved into the past after insertion, so it is expired: it is not listed, and it must not
        // ask for a rewrite either.
        old.next = fromToday(-2);
        // Falls on 1 December like haircut. Equal days keep the order of the walks, and the data
        // file is walked first.
        add("dentist", 4);
        const std::string mark = std::string(" [") + row.mark + "]\n";
        EXPECT_EQ(list(), "Mon 11/28/88 swim" + mark + "Thu 12/01/88 dentist\nThu 12/01/88 haircut" + mark);
        EXPECT_FALSE(rewrite);
        EXPECT_NE(swim.until.dayNumber, 0u);
    }
}

}  // namespace
}  // namespace kivo
