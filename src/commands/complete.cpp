#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "calendar/calendar.h"
#include "commands/commands.h"
#include "console/console.h"
#include "language/language.h"

// Completion offers what the command line reads at the place of the word
// typed: the switches of switchTable, the words of the language, and after
// /D or /F the texts of the reminders. Every candidate is checked against the
// parser where it can read otherwise than meant, so that the completed line
// acts as it reads.

namespace kivo {
namespace {

// The one-line help of each switch, in switchTable's order of names.
struct SwitchHelp {
    SwitchName name;
    const char* help;
};
constexpr SwitchHelp switchHelp[] = {
    {SwitchName::Lookahead, "days ahead to list"},
    {SwitchName::Comment, "the text follows at once"},
    {SwitchName::Delete, "delete the reminder matching the text"},
    {SwitchName::Forget, "forget the reminder until it has passed"},
    {SwitchName::Calendar, "show the month calendar, or (month/year)"},
    {SwitchName::Pause, "pause after the listing"},
    {SwitchName::Update, "rewrite the data file"},
    {SwitchName::Version, "show the version"},
    {SwitchName::Year, "year to show in the listing"},
    {SwitchName::Until, "silent through this date"},
    {SwitchName::End, "last day of a span or a series"},
};

const char* helpOf(SwitchName name) {
    for (const SwitchHelp& entry : switchHelp)
        if (entry.name == name) return entry.help;
    return "";
}

// The words of the language that stand where a date or a weekday may.
struct WordHelp {
    const char* word;
    const char* help;
};
constexpr WordHelp languageWords[] = {
    {"EVERY", "the date recurs"},
    {"TODAY", "today's date"},
    {"TOMORROW", "tomorrow's date"},
    {"Sun", "Sunday"},
    {"Mon", "Monday"},
    {"Tue", "Tuesday"},
    {"Wed", "Wednesday"},
    {"Thu", "Thursday"},
    {"Fri", "Friday"},
    {"Sat", "Saturday"},
    {"1st", "the first such weekday of the month"},
    {"2nd", "the second such weekday of the month"},
    {"3rd", "the third such weekday of the month"},
    {"4th", "the fourth such weekday of the month"},
    {"5th", "the fifth such weekday of the month"},
    {"last", "the last such weekday of the month"},
};

constexpr WordHelp longOptions[] = {
    {"--json", "list as JSON Lines, for programs"},
    {"--help", "show the usage and the forms of a date"},
    {"--version", "show the version"},
};

// The fields of the KIVO variable; those ending in ":" take a value.
constexpr WordHelp kivoFields[] = {
    {"FILE:", "the data file"},
    {"ALSO:", "a further data file, listed and never written"},
    {"LOOK:", "days ahead to list"},
    {"CAL:", "the calendar's column,row"},
    {"ATTRIB:", "normal,highlight,exit looks"},
    {"NOUPDATE", "keep expired reminders"},
    {"BACKUP", "keep the replaced file as NAME~"},
    {"TIMES", "a day's reminders by their time of day"},
    {"AGENDA", "every occurrence within the lookahead"},
};

// kivo-ics: its commands, and each command's options with what they take.
enum class Takes : uint8_t { Nothing, Folder, File, Word };
struct IcsOption {
    const char* command;  // nullptr: every command
    const char* option;
    Takes takes;
    const char* help;
};
constexpr WordHelp icsCommands[] = {
    {"export", "write the reminders as iCalendar"},
    {"import", "add reminders for the events of calendars"},
    {"sync", "bring the data file and a vdir together"},
    {"--help", "show the usage"},
    {"--version", "show the version"},
};
constexpr IcsOption icsOptions[] = {
    {"export", "--alarms", Takes::Nothing, "an alarm at the default lookahead"},
    {"export", "-o", Takes::File, "write to FILE"},
    {"export", "--vdir", Takes::Folder, "keep a folder as a vdir"},
    {"import", "--dry-run", Takes::Nothing, "show what would be added"},
    {"import", "--vdir", Takes::Folder, "import the files of a vdir"},
    {"sync", "--dry-run", Takes::Nothing, "show every decision, change nothing"},
    {"sync", "--force-delete", Takes::Nothing, "delete also when most events are gone"},
    {"sync", "--take", Takes::File, "this file of the folder wins its conflict"},
    {"sync", "--zone", Takes::Word, "move the timed events to a zone"},
    {"sync", "--alarms", Takes::Nothing, "an alarm at the default lookahead"},
    {"sync", "--vdir", Takes::Folder, "the folder to sync with"},
};

// True when text begins with prefix, ASCII case folded.
bool startsFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsFolded(text.data(), prefix.data(), prefix.size());
}

std::string joined(const std::vector<std::string>& words, size_t count) {
    std::string line;
    for (size_t i = 0; i < count; ++i) {
        line += ' ';
        line += words[i];
    }
    return line;
}

// True for "--" standing alone among the words, which makes the rest text.
bool dashesAmong(const std::vector<std::string>& words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (words[i] == "--") return true;
    return false;
}

// True when the word reads as a word of the language rather than as text.
bool readsAsItem(const std::string& word) {
    if (word.empty()) return false;
    if (word[0] == '/' || (word[0] == '-' && word != "--")) return true;
    for (const char* keyword : {"EVERY", "TODAY", "TOMORROW"})
        if (word.size() == std::strlen(keyword) && startsFolded(word, keyword)) return true;
    const char* pos = word.c_str();
    size_t length = 0;
    uint16_t count = 0;
    char unit = 0;
    // An ordinal counts only with a blank behind it, as it stands in a line.
    return matchWeekday(pos) || looksLikeDate(pos) || looksLikeIsoDate(pos) || looksLikeWeekdayList(pos) ||
           matchOrdinal((word + " ").c_str(), length) != 0 || matchInterval(pos, count, unit) != 0;
}

// A word that has no byte the shell's line could not carry whole.
bool carriesWhole(std::string_view word) { return word.find_first_of("\r\n\x1a") == std::string_view::npos; }

void offerSwitches(std::vector<Completion>& out, const std::string& typed) {
    // In the case the letter is typed in, upper without one.
    const bool lower = typed.size() > 1 && typed[1] >= 'a' && typed[1] <= 'z';
    for (const SwitchSpec& entry : switchTable) {
        if (entry.letter == '\0') continue;  // the lookahead is digits, not a name
        const bool letter = entry.letter >= 'A' && entry.letter <= 'Z';
        const std::string word{typed[0], lower && letter ? static_cast<char>(entry.letter - 'A' + 'a') : entry.letter};
        if (!startsFolded(word, typed)) continue;
        // A switch that takes something runs on into it without a blank.
        out.push_back(Completion{word, entry.takes == SwitchTakes::Nothing, helpOf(entry.name)});
    }
    if (startsFolded("--", typed)) out.push_back(Completion{"--", true, "the rest is text"});
}

// A weekday list begun ("Mon,W", "Mon-"): the list with each weekday that
// can end it. False when typed is no such beginning.
bool offerWeekdayList(std::vector<Completion>& out, const std::string& typed) {
    const size_t separator = typed.find_last_of(",-");
    if (separator == std::string::npos || separator == 0) return false;
    const std::string head = typed.substr(0, separator);
    uint8_t weekdays = 0;
    const char* end = readWeekdayList(head.c_str(), weekdays);
    if (!end || *end != '\0') return false;
    const std::string last = typed.substr(separator + 1);
    for (size_t day = 1; day < weekdayNames.size(); ++day) {
        if (!startsFolded(weekdayNames[day], last)) continue;
        const std::string list = typed.substr(0, separator + 1) + weekdayNames[day];
        end = readWeekdayList(list.c_str(), weekdays);
        if (end && *end == '\0') out.push_back(Completion{list, true, "a list of weekdays"});
    }
    return true;
}

void offerWords(std::vector<Completion>& out, const std::string& typed) {
    if (offerWeekdayList(out, typed)) return;
    for (const WordHelp& entry : languageWords)
        if (startsFolded(entry.word, typed)) out.push_back(Completion{entry.word, true, entry.help});
}

// The request that the words before the last and the text typed so far make:
// the line parsed with a mark behind the last word, so that it always has a
// text; kind Empty when it makes no request.
struct Probe {
    ParsedLine parsed;
    std::string typedText;  // the request's text so far, without the mark
};
constexpr char Mark = '\x01';

Probe probeRequest(const std::vector<std::string>& words, const CalDate& today) {
    std::string line = joined(words, words.size() - 1) + ' ' + words.back() + Mark;
    Probe probe{parseLine(line.c_str(), CommandLineSource, today), {}};
    std::string& text = probe.parsed.record.text;
    if (probe.parsed.kind != LineKind::NewRequest || text.empty() || text.back() != Mark) {
        probe.parsed.kind = LineKind::Empty;
        return probe;
    }
    probe.typedText = text.substr(0, text.size() - 1);
    return probe;
}

// The reminders a completed request may name, with their texts upper-cased
// once for the counts of matches.
struct Named {
    const Reminder* reminder;
    std::string key;
};

std::string upperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = upperAscii(c);
    return upper;
}

// True when a request for the key (upper case) would match a reminder other
// than the one at index, one written alike aside.
bool matchesOthers(const std::vector<Named>& named, size_t index, const std::string& key, uint32_t today) {
    const Named& own = named[index];
    for (size_t i = 0; i < named.size(); ++i) {
        if (i == index) continue;
        const Reminder& other = *named[i].reminder;
        if (named[i].key.find(key) == std::string::npos) continue;
        if (!writtenAlike(other, *own.reminder, today)) return true;
    }
    return false;
}

// True when the line reads as a request for exactly the text on the day (0 =
// none).
bool readsAsRequest(const std::string& line, const std::string& text, uint32_t day, const CalDate& today) {
    const ParsedLine parsed = parseLine(line.c_str(), CommandLineSource, today);
    return parsed.kind == LineKind::NewRequest && parsed.record.text == text && parsed.record.next.dayNumber == day;
}

// The shortest date word that a request reads as the reminder's next day.
std::string dateWordOf(const std::string& before, const Reminder& reminder, const std::string& text,
                       const CalDate& today) {
    const CalDate& next = reminder.next;
    const std::string monthDay = std::to_string(next.month) + '/' + std::to_string(next.day);
    std::string forms[] = {monthDay, monthDay + '/' + std::to_string(next.year)};
    for (const std::string& form : forms)
        if (readsAsRequest(before + ' ' + form + " -- " + text, text, next.dayNumber, today)) return form;
    return "";
}

// Checking each offered text against every other reminder costs candidates
// times reminders; beyond this many steps (some milliseconds) the texts are
// offered as they are, and a request that still matches several is refused
// by the run as ever.
constexpr size_t MatchBudget = 4'000'000;

// Returns the day the request names (0 for none).
uint32_t offerTexts(std::vector<Completion>& out, const std::vector<std::string>& words, const ReminderList& reminders,
                    const CalDate& today) {
    Probe probe = probeRequest(words, today);
    const std::string& current = words.back();
    // A word typed that would itself read as syntax ("Mon p", "12 d") is
    // taken as the start of a text, which then goes behind "--".
    if (probe.parsed.kind == LineKind::NewRequest && probe.typedText.size() < current.size()) {
        std::vector<std::string> before(words.begin(), words.end() - 1);
        before.emplace_back();
        probe = probeRequest(before, today);
        probe.typedText = current;
    }
    if (probe.parsed.kind != LineKind::NewRequest) return 0;
    const std::string& typed = probe.typedText;
    const uint32_t day = probe.parsed.record.next.dayNumber;
    const size_t kept = typed.size() - current.size();  // of the text, before the word typed
    const bool startsHere = kept == 0 && !dashesAmong(words, words.size() - 1);
    const std::string before = joined(words, words.size() - 1);

    std::vector<Named> named;
    std::vector<size_t> offered;
    for (const Reminder* r = reminders.head.link; r != &reminders.tail; r = r->link) {
        if (r->next.dayNumber == 0 || r->text.empty() || !carriesWhole(r->text)) continue;
        if (day != 0 && r->next.dayNumber != day) continue;
        if (startsFolded(r->text, typed)) offered.push_back(named.size());
        named.push_back(Named{r, {}});
    }
    const bool checkMatches = offered.size() * named.size() <= MatchBudget;
    if (checkMatches)
        for (Named& n : named) n.key = upperCase(n.reminder->text);
    std::unordered_set<std::string> seen;
    for (size_t index : offered) {
        const Reminder& reminder = *named[index].reminder;
        // The words of a line are joined with blanks: a text is offered up
        // to a tab in it, which still matches it.
        const std::string text = reminder.text.substr(0, reminder.text.find('\t'));
        if (text.size() < typed.size()) continue;
        std::string word = text.substr(kept);
        if (startsHere) {
            const bool several =
                checkMatches && day == 0 && matchesOthers(named, index, upperCase(text), today.dayNumber);
            const std::string date = several ? dateWordOf(before, reminder, text, today) : "";
            if (!date.empty())
                word = date + " -- " + word;
            else if (!readsAsRequest(before + ' ' + text, text, day, today))
                word = "-- " + word;
        }
        if (seen.insert(word).second)
            out.push_back(Completion{std::move(word), true, renderReminder(reminder, false, today.dayNumber)});
    }
    return day;
}

// True when the text of the line has begun before the last word: some word
// before it is neither a switch nor a word of the language, or "--" stands.
bool textBegun(const std::vector<std::string>& words) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "--" || !readsAsItem(words[i])) return true;
    return false;
}

bool requestAmong(const std::vector<std::string>& words) {
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") return false;
        if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) continue;
        const SwitchSpec* found = findSwitch(word[1]);
        if (found && (found->name == SwitchName::Delete || found->name == SwitchName::Forget)) return true;
    }
    return false;
}

}  // namespace

std::vector<Completion> completeKivo(const std::vector<std::string>& words, const ReminderList& reminders,
                                     const CalDate& today) {
    std::vector<Completion> out;
    if (words.empty()) return out;
    const std::string& typed = words.back();
    if (words.size() == 1 && typed.starts_with("--"))
        for (const WordHelp& entry : longOptions)
            if (std::string_view(entry.word).starts_with(typed))
                out.push_back(Completion{entry.word, true, entry.help});
    const bool begun = textBegun(words);
    if (!begun && !typed.empty() && (typed[0] == '/' || typed[0] == '-')) {
        offerSwitches(out, typed);
        return out;
    }
    if (requestAmong(words)) {
        // Beside the texts, the words of the language only once one is begun
        // and while the request names no day.
        const uint32_t day = offerTexts(out, words, reminders, today);
        if (!begun && day == 0 && !typed.empty()) offerWords(out, typed);
        return out;
    }
    if (!begun) offerWords(out, typed);
    return out;
}

std::vector<Completion> completeKivoVariable(const std::string& value) {
    std::vector<Completion> out;
    const size_t blank = value.find_last_of(" \t");
    const std::string head = blank == std::string::npos ? "" : value.substr(0, blank + 1);
    const std::string field = value.substr(head.size());
    if (field.find(':') != std::string::npos) return out;  // a value: the shell's own
    for (const WordHelp& entry : kivoFields) {
        if (!startsFolded(entry.word, field)) continue;
        const bool takesValue = entry.word[std::strlen(entry.word) - 1] == ':';
        out.push_back(Completion{head + entry.word, !takesValue, entry.help});
    }
    return out;
}

std::vector<Completion> completeIcs(const std::vector<std::string>& words) {
    std::vector<Completion> out;
    if (words.empty()) return out;
    const std::string& typed = words.back();
    if (words.size() == 1) {
        for (const WordHelp& entry : icsCommands)
            if (std::string_view(entry.word).starts_with(typed))
                out.push_back(Completion{entry.word, true, entry.help});
        return out;
    }
    const std::string& command = words[0];
    const std::string& previous = words[words.size() - 2];
    for (const IcsOption& entry : icsOptions) {
        if (command != entry.command || previous != entry.option) continue;
        if (entry.takes == Takes::Folder) out.push_back(Completion{"", false, "", CompletionKind::Folders});
        if (entry.takes == Takes::File) out.push_back(Completion{"", false, "", CompletionKind::Files});
        return out;
    }
    if (command == "import" && !typed.starts_with("-")) {
        out.push_back(Completion{"", false, "", CompletionKind::Files});
        return out;
    }
    for (const IcsOption& entry : icsOptions)
        if (command == entry.command && std::string_view(entry.option).starts_with(typed))
            out.push_back(Completion{entry.option, entry.takes == Takes::Nothing, entry.help});
    return out;
}

void printCompletions(const std::vector<Completion>& completions) {
    std::string out;
    for (const Completion& c : completions) {
        out += c.word;
        out += '\t';
        out += c.kind == CompletionKind::Folders ? 'd' : c.kind == CompletionKind::Files ? 'f' : c.space ? '1' : '0';
        out += '\t';
        // A description is one line of the shell's menu.
        for (char ch : c.description) out += ch == '\t' || ch == '\n' ? ' ' : ch;
        out += '\n';
    }
    writeOut(out);
}

}  // namespace kivo
