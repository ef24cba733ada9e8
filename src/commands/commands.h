// Commands: what a run shows or changes, each given the store and the run's
// settings it reads.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/console.h"
#include "store/store.h"

namespace kivo {

// What the listing reads of the run.
struct ListingSettings {
    Window window;
    bool noUpdate = false;
    bool pauseAfter = false;
    bool times = false;   // TIMES: a day's reminders with a time of day last, by their start
    bool agenda = false;  // AGENDA: every occurrence within a reminder's window, not its next alone
    Look look;            // today's and tomorrow's rows highlighted while it has attributes
};

// One line of the listing, as a value that any formatter can print.
struct ListingRow {
    CalDate day;  // the occurrence listed, with its weekday
    const Reminder* reminder = nullptr;
    const ReadOnlyCalendar* from = nullptr;  // the read-only calendar it comes from; none for the data file's
    bool soon = false;  // due today or tomorrow: highlighted where attributes are on
};
// The rows the listing shows, in its order: by day; within a day the data
// file's reminders in list order, then each read-only calendar's in turn, and
// with times the untimed ones first, then the timed ones by start (equal
// times in that order). A reminder is listed at its next occurrence when it
// is due, or with agenda at every occurrence within its window that is not
// forgotten. The data file's passed forgotten-through dates are cleared, and
// update is set when the data file must be rewritten (a reminder dropped or a
// date cleared); nothing of a read-only calendar changes.
std::vector<ListingRow> listingRows(ReminderList& reminders, const std::deque<ReadOnlyCalendar>& readOnly,
                                    const ListingSettings& settings, bool& update);
// A row as the listing prints it, without line end or highlight: "Wed  3/15/88
// text", with a display year "Wed  3/15/1950 text" and that year's weekday,
// and behind the text of a read-only calendar's row " [NAME]", NAME its file's
// name without a leading "." and its last extension.
void appendListingLine(std::string& line, const ListingRow& row);
// Prints the listing's rows, today's and tomorrow's highlighted, and pauses
// after them on /P.
void printListing(const std::vector<ListingRow>& rows, const ListingSettings& settings);
// The rows of screen the listing's rows (and the pause's prompt) take on the
// look's screen.
size_t screenRowsOf(const std::vector<ListingRow>& rows, const ListingSettings& settings);
// The listing's rows, printed; true when the data file must be rewritten (as
// listingRows).
bool listDue(ReminderList& reminders, const ListingSettings& settings,
             const std::deque<ReadOnlyCalendar>& readOnly = {});

// Where a JSON row says it comes from: the data file's path (or a read-only
// calendar's) and its line there; 0 for none.
struct JsonPlace {
    std::string_view file;
    uint32_t line = 0;
};
// The data file as the JSON rows name it: its path, and the line of each of
// its reminders in the file as the run leaves it.
struct JsonSources {
    std::string_view dataPath;
    std::unordered_map<const Reminder*, uint32_t> dataLines;
};
// Prints the rows as JSON Lines, one object a row: the date in ISO form, the
// weekday, the time of day and its end when the text opens with one, the
// text in UTF-8 (U+FFFD for a byte that is none, the bytes then beside it in
// hexadecimal), the display year, a span's day, whether the reminder is
// forgotten against today, its file and line. No highlight, no pause.
void printJsonRows(const std::vector<ListingRow>& rows, const JsonSources& sources, uint32_t today);

// Where a request's candidates and outcome are written: standard output, or
// standard error when standard output carries what a program reads.
enum class Echo : uint8_t { Out, Err };

// A request that cannot be carried out, in the words the user reads.
struct RequestFailure {
    std::string message;
};
// Carries out every delete and forget request on the data file's reminders;
// throws RequestFailure on a request that matches none of them (naming the
// read-only calendars' files and lines where it matches there) or several.
void applyRequests(Store& store, uint32_t today, Echo echo = Echo::Out);
// Number of reminders the request matches, each shown in the short form; the
// last one found is left in match (untouched when there is none).
int findMatches(const Reminder& request, ReminderList& reminders, uint32_t today, Reminder*& match,
                Echo echo = Echo::Out);

// One candidate of a completion: the word that replaces the one typed,
// whether a blank follows it, and what it is where the shell shows that.
// Folders or Files: no word, the shell completes names of its own.
enum class CompletionKind : uint8_t { Word, Folders, Files };
struct Completion {
    std::string word;
    bool space = true;
    std::string description;
    CompletionKind kind = CompletionKind::Word;
};
// The candidates for the last of words (kivo's arguments, the last one being
// typed), as the command line would read them: the switches and long
// options, the words of the language where a date or a weekday may stand,
// and after /D or /F the texts of the reminders, each as it must be written
// to match that reminder alone ("--" before a text that would read as
// syntax, the date before one that matches several; not checked beyond a
// budget of work).
std::vector<Completion> completeKivo(const std::vector<std::string>& words, const ReminderList& reminders,
                                     const CalDate& today);
// The fields of the KIVO variable, for its value typed so far.
std::vector<Completion> completeKivoVariable(const std::string& value);
// kivo-ics's commands and each command's options, for its arguments.
std::vector<Completion> completeIcs(const std::vector<std::string>& words);
// Writes the candidates to standard output, one a line: "WORD<tab>S<tab>HELP"
// with S 1 for a blank behind the word, 0 for none, d for folders, f for files.
void printCompletions(const std::vector<Completion>& completions);

// The month calendar: which month, where on the screen, and how to draw it.
struct CalendarSettings {
    uint16_t month = 0;
    uint16_t year = 0;  // full
    uint16_t column = 56;
    uint16_t row = 2;
    // CAL: or ZIVUZE gave the place: screen rows as they stand. Otherwise the
    // row counts from the run's first row of output, so that the box never
    // covers what stood on the screen before the run.
    bool placed = false;
    uint32_t today = 0;    // its day is highlighted on a screen with attributes
    bool utf8Box = false;  // the box in UTF-8 lines; else in ASCII (+ - |)
    // The first and last day numbers of the spans whose days are marked.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    Look look;
};
// The days of the reminders that are spans, as the calendar marks them; a
// deleted one has none.
std::vector<std::pair<uint32_t, uint32_t>> spanDays(const ReminderList& reminders);
// Where the box goes: beside the run's output (its rows counted from the
// run's first row), at its screen place, or as plain rows after or before the
// listing.
enum class CalendarPlace { BesideRun, AtPlace, After, Before };
// The place for the box, given the rows of screen the run has written before
// the listing and the rows the listing will take. In place where the screen
// has room for it (or does not say its size) and takes cursor positioning;
// else plain rows, which come before the listing where box and listing would
// not fit the screen together but the listing alone does, so that today's
// lines stay in view.
CalendarPlace placeCalendar(const CalendarSettings& settings, size_t rowsBefore, size_t listingRows);
// Draws the month calendar at its place, today highlighted while the look has
// attributes, each day of a span with "*" before its number; false, drawing nothing, for a month or year outside the valid
// ones.
bool showCalendar(const CalendarSettings& settings, CalendarPlace place);

}  // namespace kivo
