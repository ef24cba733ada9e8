/*
 * Checks how delete and forget requests pick a reminder and what they change, at two levels. The
 * fixture tests build a store in memory, queue requests in it and call applyRequests directly,
 * then look at the records, the captured output and the failure message. The run tests write a
 * data file, carry out a whole command line on a fixed date and compare exit status, both streams
 * and the file afterwards. Expected texts are compared exactly, so a change in wording, spacing or
 * match order shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "calendar/calendar.h"
#include "commands/commands.h"
#include "support/harness.h"

namespace kivo {
namespace {

using test::Banner;
using test::capture;

// A request: delete or forget, a date (month 0 = none) and a text.
struct Request {
    // FlagDelete or FlagForget; carryOut tests only for FlagDelete and treats anything else as
    // forget.
    uint8_t flags;
    CalDate date;
    // May be empty when a date is given: an empty key matches any text, so the date alone decides.
    const char* text;
};

struct Outcome {
    bool carriedOut = false;  // every request was carried out, so the run rewrites its file
    std::string failure;      // the message of the request that could not be
    // Text written before a failure counts too: candidates are echoed before a request is rejected
    // as ambiguous.
    std::string out, err;
};

// Today is Sunday 27 November 1988; the reminders are every Monday's staff
// meeting, Christmas shopping on 12/24 and the Christmas party on 12/25.
struct Requests : ::testing::Test {
    const CalDate today = dateOf(11, 27, 1988);
    std::unique_ptr<Store> store;
    // These three point at records inside store, so they are valid only until SetUp replaces it.
    Reminder* staff = nullptr;
    Reminder* shopping = nullptr;
    Reminder* party = nullptr;

    // Also called by the table tests before each row, so it must rebuild everything: a new store
    // drops the old records and requests, and the three pointers are set again.
    void SetUp() override {
        store = std::make_unique<Store>();
        Reminder weekly;
        weekly.spec.weekday = 2;
        // Set by hand because nothing here computes next occurrences: the Monday after today,
        // 11/28/1988.
        weekly.next = dateOf(11, 28, 1988);
        weekly.text = "Staff meeting";
        staff = &insertSorted(store->reminders, std::move(weekly));
        shopping = &addDated(dateOf(12, 24, 1988), "Christmas shopping");
        party = &addDated(dateOf(12, 25, 1988), "Christmas party");
    }

    // Adds a reminder for one fixed date and returns the stored record, not the local one that was
    // moved from.
    Reminder& addDated(CalDate date, const char* text) {
        Reminder reminder;
        reminder.spec = date;
        // The spec keeps just month, day and year; the day number that matches() compares stays in
        // next.
        reminder.spec.dayNumber = 0;
        reminder.spec.weekday = 0;
        reminder.next = date;
        reminder.text = text;
        return insertSorted(store->reminders, std::move(reminder));
    }

    // Queues the requests and applies them all in one call. They run in the order of the sorted
    // list, which need not be the order of the vector.
    Outcome apply(const std::vector<Request>& requests) {
        for (const Request& request : requests) {
            Reminder record;
            record.flags = request.flags;
            // Without a date, next.dayNumber stays 0, which matches() reads as no restriction on
            // the day.
            if (request.date.month) record.spec = record.next = request.date;
            record.text = request.text;
            insertSorted(store->requests, std::move(record));
        }
        Outcome outcome;
        const test::Captured step = capture([&] {
            // Caught inside the captured step, so that what was written before the failure still
            // reaches the outcome.
            try {
                applyRequests(*store, today.dayNumber);
                outcome.carriedOut = true;
            } catch (const RequestFailure& failure) {
                outcome.failure = failure.message;
            }
        });
        outcome.out = step.out;
        outcome.err = step.err;
        return outcome;
    }
};

TEST_F(Requests, SingleMatchIsDeletedOrForgotten) {
    struct Row {
        const char* name;
        Request request;
        const char* out;
        const char* changed;  // "staff" or "party"
    };
    // Each key fits one reminder only: "mas pA" becomes "MAS PA", found in "CHRISTMAS PARTY" but
    // not in "CHRISTMAS SHOPPING".
    const Row rows[] = {
        {"delete by part of the text", {FlagDelete, {}, "party"}, "12/25/88 Christmas party [deleted]\n", "party"},
        {"upper-case key", {FlagDelete, {}, "PARTY"}, "12/25/88 Christmas party [deleted]\n", "party"},
        {"mixed-case key", {FlagDelete, {}, "mas pA"}, "12/25/88 Christmas party [deleted]\n", "party"},
        {"date alone", {FlagDelete, dateOf(12, 25, 1988), ""}, "12/25/88 Christmas party [deleted]\n", "party"},
        {"date and text", {FlagDelete, dateOf(12, 25, 1988), "christmas"}, "12/25/88 Christmas party [deleted]\n",
         "party"},
        {"forget a weekly one", {FlagForget, {}, "staff"}, "Mon */*/* Staff meeting [forgotten]\n", "staff"},
        // A dated request compares with the next occurrence, not with the date as given.
        {"forget by the coming Monday", {FlagForget, dateOf(11, 28, 1988), ""},
         "Mon */*/* Staff meeting [forgotten]\n", "staff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before has changed its reminder and left its request queued, so each row starts
        // from a new store.
        SetUp();
        Outcome outcome = apply({row.request});
        EXPECT_TRUE(outcome.carriedOut);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, "");
        Reminder& changed = std::string(row.changed) == "staff" ? *staff : *party;
        if (row.request.flags & FlagDelete) {
            // A deleted record stays in the list with day number 0, which is why it can still be
            // read here.
            EXPECT_EQ(changed.next.dayNumber, 0u);
            EXPECT_EQ(changed.until.dayNumber, 0u);
        } else {
            // Neither reminder is a span, so the silence lasts through the next occurrence:
            // 11/28/1988 for the staff meeting.
            EXPECT_EQ(changed.until.month, changed.next.month);
            EXPECT_EQ(changed.until.day, changed.next.day);
            EXPECT_EQ(changed.until.year, changed.next.year);
            EXPECT_EQ(changed.until.dayNumber, changed.next.dayNumber);
            EXPECT_EQ(changed.until.weekday, 0) << "the weekday is not copied";
        }
        // No row aims at the shopping reminder, so a change to it would mean a request hit more
        // than its match.
        EXPECT_EQ(shopping->next.dayNumber, dateOf(12, 24, 1988).dayNumber);
        EXPECT_EQ(shopping->until.dayNumber, 0u);
    }
}

TEST_F(Requests, MissingOrAmbiguousMatchEndsRunUnchanged) {
    struct Row {
        const char* name;
        Request request;
        std::string out, err, failure;
    };
    // The line of the last candidate shown is ended on standard error, where
    // the message follows.
    const Row rows[] = {
        {"no text matches", {FlagDelete, {}, "dentist"}, "", "", "reminder not found"},
        {"date matches, text does not", {FlagDelete, dateOf(12, 25, 1988), "shopping"}, "", "",
         "reminder not found"},
        {"no reminder on that day", {FlagForget, dateOf(12, 26, 1988), ""}, "", "", "reminder not found"},
        {"two candidates", {FlagDelete, {}, "christmas"}, "12/24/88 Christmas shopping\n12/25/88 Christmas party",
         "\n", "ambiguous /F or /D"},
        {"three candidates", {FlagForget, {}, "s"},
         "Mon */*/* Staff meeting\n12/24/88 Christmas shopping\n12/25/88 Christmas party", "\n",
         "ambiguous /F or /D"},
    };
    // The key "s" finds all three, since matching ignores case and looks anywhere in the text;
    // they are not written alike, so the request is refused.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        Outcome outcome = apply({row.request});
        EXPECT_FALSE(outcome.carriedOut);
        EXPECT_EQ(outcome.failure, row.failure);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, row.err);
        // The check for ambiguity comes before carryOut, so even the last candidate, the one match
        // points at, is unchanged.
        for (const Reminder* reminder : {staff, shopping, party}) {
            EXPECT_NE(reminder->next.dayNumber, 0u);
            EXPECT_EQ(reminder->until.dayNumber, 0u);
        }
    }
}

TEST_F(Requests, LaterRequestStillFindsReminderDeletedBefore) {
    // Requests without a date share day number 0, so the one inserted last comes first.
    Outcome outcome = apply({{FlagForget, {}, "party"}, {FlagDelete, {}, "party"}});
    EXPECT_TRUE(outcome.carriedOut);
    // Deleting clears only the day number, so the second request still matches by text and still
    // shows 12/25/88. A dated request would no longer match, as its day number differs from 0.
    EXPECT_EQ(outcome.out, "12/25/88 Christmas party [deleted]\n12/25/88 Christmas party [forgotten]\n");
    // Forgetting copies next into until and leaves next alone, so the deletion stands.
    EXPECT_EQ(party->next.dayNumber, 0u);
}

// A whole run of commandLine on 11/27/1988 against a data file holding
// before, and the file afterwards.
struct RequestRun {
    test::RunResult result;
    std::string after;
};
// The file is read back while the temporary directory is still in scope.
RequestRun runRequest(const std::string& before, const char* commandLine) {
    test::TempDir dir;
    test::writeFile(dir.file("kivo.dat"), before);
    Invocation invocation;
    invocation.args = test::words(commandLine);
    // The date is fixed because next occurrences, and so the expected file lines, depend on it.
    invocation.month = 11;
    invocation.day = 27;
    invocation.year = 1988;
    RequestRun run;
    run.result = test::runInProcess(dir.path(), invocation);
    run.after = test::readFile(dir.file("kivo.dat"));
    return run;
}

// Whole runs against a data file: what reaches the file.
TEST(RequestRuns, FileKeepsOnlyWhatASucceedingRunChanged) {
    const std::string staff = "(11/28/88)                  Mon */*/*     Staff meeting\n";
    const std::string shopping = "(12/24/88)                      12/24/88  Christmas shopping\n";
    const std::string party = "(12/25/88)                      12/25/88  Christmas party\n";
    struct Row {
        const char* commandLine;
        int status;
        std::string out, err, file;
    };
    // Forgetting writes "/~" and the silent-through date into the gap after the next date; the
    // columns behind it do not move.
    const Row rows[] = {
        {"/D party", 0, "12/25/88 Christmas party [deleted]\n", Banner, staff + shopping},
        {"/F staff", 0, "Mon */*/* Staff meeting [forgotten]\n", Banner,
         "(11/28/88) /~11/28/88       Mon */*/*     Staff meeting\n" + shopping + party},
        {"/D christmas", 1, "12/24/88 Christmas shopping\n12/25/88 Christmas party",
         Banner + "\nkivo: ambiguous /F or /D\n", staff + shopping + party},
        {"/F dentist", 1, "", Banner + "kivo: reminder not found\n", staff + shopping + party},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine);
        const RequestRun run = runRequest(staff + shopping + party, row.commandLine);
        EXPECT_EQ(run.result.status, row.status);
        EXPECT_EQ(run.result.out, row.out);
        EXPECT_EQ(run.result.err, row.err);
        // For the rows with status 1 this is the whole original text: a failed request leaves the
        // file as it was.
        EXPECT_EQ(run.after, row.file);
    }
}

// Copies of one line, from hand edits or older runs, are one reminder to the
// user: a request that matches them all acts on one and says so, whatever
// state is kept in front of each; copies that differ stay ambiguous.
TEST(RequestRuns, CopiesOfOneLineAreOneReminder) {
    const std::string staff = "(11/28/88)                  Mon */*/*     Staff meeting\n";
    const std::string party = "(12/25/88)                      12/25/88  Christmas party\n";
    // The same line as party apart from the kept state, here silent through 11/30/88.
    const std::string forgottenParty = "(12/25/88) /~11/30/88           12/25/88  Christmas party\n";
    const std::string shopping = "(12/24/88)                      12/24/88  Christmas shopping\n";
    const std::string copies = "kivo: the 2 reminders that match are the same line; one of them was ";
    struct Row {
        const char* commandLine;
        std::string file;
        int status;
        std::string out, err, after;
    };
    // findMatches leaves match at the last reminder it meets, so that copy is the one changed: in
    // the second row the plain copy goes and the forgotten one stays. In the last row two of three
    // candidates are alike, but shopping differs, so the request is still ambiguous.
    const Row rows[] = {
        {"/D party", staff + party + party, 0, "12/25/88 Christmas party\n12/25/88 Christmas party [deleted]\n",
         Banner + copies + "deleted\n", staff + party},
        {"/D party", staff + forgottenParty + party, 0,
         "12/25/88 Christmas party\n12/25/88 Christmas party [deleted]\n", Banner + copies + "deleted\n",
         staff + forgottenParty},
        {"/F 12/25 party", staff + party + party, 0,
         "12/25/88 Christmas party\n12/25/88 Christmas party [forgotten]\n", Banner + copies + "forgotten\n",
         staff + party + "(12/25/88) /~12/25/88           12/25/88  Christmas party\n"},
        {"/D christmas", staff + shopping + party + party, 1,
         "12/24/88 Christmas shopping\n12/25/88 Christmas party\n12/25/88 Christmas party",
         Banner + "\nkivo: ambiguous /F or /D\n", staff + shopping + party + party},
    };
    for (const Row& row : rows) {
        // The file is part of the trace because "/D party" appears in two rows.
        SCOPED_TRACE(row.commandLine + (" on " + row.file));
        const RequestRun run = runRequest(row.file, row.commandLine);
        EXPECT_EQ(run.result.status, row.status);
        EXPECT_EQ(run.result.out, row.out);
        EXPECT_EQ(run.result.err, row.err);
        EXPECT_EQ(run.after, row.after);
    }
}

}  // namespace
}  // namespace kivo
