#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "commands/commands.h"
#include "language/language.h"

namespace kivo {
namespace {

// The words offered, joined with "|"; a folder or file completion as
// "<folders>" or "<files>", a word without a blank behind it ending in "^".
std::string offered(const std::vector<Completion>& completions) {
    std::string joined;
    for (const Completion& c : completions) {
        if (!joined.empty()) joined += '|';
        if (c.kind == CompletionKind::Folders) joined += "<folders>";
        if (c.kind == CompletionKind::Files) joined += "<files>";
        joined += c.word;
        if (c.kind == CompletionKind::Word && !c.space) joined += '^';
    }
    return joined;
}

// Today is Sunday 3 January 2027.
struct CompleteKivo : ::testing::Test {
    const CalDate today = dateOf(1, 3, 2027);
    Store store;

    void SetUp() override {
        // One line a reminder, as the data file holds them.
        const char* lines[] = {
            "Mon */*/*     Staff meeting",
            "12/25/*   Christmas party",
            "12/24/*   Christmas shopping",
            "01/15/27  Pay bill",
            "02/15/27  Pay bill",
            "01/20/27  Pay rent",
            "01/20/27  Pay rent",  // a copy: one reminder to the user
            "03/01/29  dentist",
            "01/22/27  dentist check",
            "01/05/27  -- Mon party",
        };
        uint32_t number = 0;
        for (const char* line : lines) {
            ParsedLine parsed = parseLine(line, dataFileLine(++number), today);
            ASSERT_EQ(parsed.kind, LineKind::NewReminder) << line;
            insertSorted(store.reminders, std::move(parsed.record), SameDay::Last);
        }
    }
};

TEST_F(CompleteKivo, OffersWhatTheLineReadsAtTheWordTyped) {
    struct Row {
        std::vector<std::string> words;
        const char* expected;
    } rows[] = {
        {{"/d"}, "/d"},
        {{"-"}, "-C^|-D|-F|-L^|-P|-U|-V|-Y^|-~^|-E^|--"},
        {{"/D", "christ"}, "Christmas shopping|Christmas party"},
        // The text begun before the word: only the rest of it, as it stands.
        {{"/D", "Christmas", "pa"}, "party"},
        // Behind "--" nothing needs another one.
        {{"/D", "--", "Mon"}, "Mon party"},
        {{"/F", "12/25", ""}, "Christmas party"},
        // The same text on two days: each with its date; copies alike once.
        {{"/D", "Pay"}, "1/15 -- Pay bill|Pay rent|2/15 -- Pay bill"},
        {{"/D", "Pay r"}, "Pay rent"},
        // Only the text that another one holds needs a date, here one that
        // would come sooner without its year.
        {{"/D", "dent"}, "dentist check|3/1/2029 -- dentist"},
        {{"/D", "1/22", "dent"}, "dentist check"},
        {{"/D", "Mon p"}, "-- Mon party"},
        {{"/D", "nothing"}, ""},
        // The words of the language where a date may stand, not in a text.
        {{"TO"}, "TODAY|TOMORROW"},
        {{"EVERY", "l"}, "last"},
        {{"EVERY", "Mon,W"}, "Mon,Wed"},
        {{"EVERY", "Mon-"}, "Mon-Sun|Mon-Tue|Mon-Wed|Mon-Thu|Mon-Fri|Mon-Sat"},
        {{"EVERY", "Moon,"}, ""},
        {{"Meet", "T"}, ""},
        {{"--v"}, "--version"},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& word : row.words) trace += "[" + word + "]";
        SCOPED_TRACE(trace);
        EXPECT_EQ(offered(completeKivo(row.words, store.reminders, today)), row.expected);
    }
}

TEST_F(CompleteKivo, LeavesOutDeletedReminders) {
    for (Reminder* r = store.reminders.head.link; r != &store.reminders.tail; r = r->link)
        if (r->text == "dentist check") r->next.dayNumber = 0;
    EXPECT_EQ(offered(completeKivo({"/D", "dent"}, store.reminders, today)), "dentist");
}

TEST(CompleteOthers, KivoVariableAndKivoIcs) {
    EXPECT_EQ(offered(completeKivoVariable("TIMES AG")), "TIMES AGENDA");
    EXPECT_EQ(offered(completeKivoVariable("f")), "FILE:^");
    EXPECT_EQ(offered(completeKivoVariable("FILE:x")), "");
    struct Row {
        std::vector<std::string> words;
        const char* expected;
    } rows[] = {
        {{"s"}, "sync"},
        {{"export", "-"}, "--alarms|-o^|--vdir^"},
        {{"export", "-o", ""}, "<files>"},
        {{"sync", "--vdir", ""}, "<folders>"},
        {{"sync", "--zone", ""}, ""},
        {{"import", ""}, "<files>"},
        {{"import", "--d"}, "--dry-run"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words.back());
        EXPECT_EQ(offered(completeIcs(row.words)), row.expected);
    }
}

}  // namespace
}  // namespace kivo
