/*
 * Tests the order insertion gives a list and the status a reminder gets for a given today. Records
 * built with withDay are inserted, then read back along their links by walk, so an expectation is
 * a plain sequence of texts. Tables cover ties and the ends of the range; long random sequences
 * are compared with insertByWalk, a simple model kept beside the list. The tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "store/store.h"

namespace kivo {
namespace {

// insertSorted orders by next.dayNumber alone, so the month, day and year stay at their defaults
// and need not match the number.
Reminder withDay(uint32_t dayNumber, const std::string& text) {
    Reminder record;
    record.next.dayNumber = dayNumber;
    record.text = text;
    return record;
}

// The texts of a list from head to tail, checking that the walk ends at the tail.
std::vector<std::string> walk(const ReminderList& list) {
    std::vector<std::string> texts;
    const Reminder* at = list.head.link;
    for (size_t steps = 0; at != &list.tail; at = at->link) {
        // A sound list of n records takes n steps, so one more means the links run in a circle or
        // astray, and the loop might never end. Null is tested first because at is dereferenced
        // below.
        if (at == nullptr || ++steps > list.records.size()) {
            ADD_FAILURE() << "the walk does not end at the tail";
            break;
        }
        texts.push_back(at->text);
    }
    return texts;
}

TEST(InsertSorted, EmptyListLinksHeadRecordTail) {
    ReminderList list;
    Reminder& stored = insertSorted(list, withDay(726102, "only"));
    EXPECT_EQ(list.head.link, &stored);
    EXPECT_EQ(stored.link, &list.tail);
    EXPECT_FALSE(list.empty());
}

TEST(InsertSorted, SameDayRecordGoesFirstOrLast) {
    struct Row {
        const char* name;
        SameDay place;
        std::vector<uint32_t> days;  // inserted in this order; text = position
        std::vector<std::string> expected;
    };
    // For {5, 3, 5} with First, record 2 finds the group of day 5, steps back to the last record
    // of day 3, which is 1, and lands between 1 and 0. With Last it goes behind record 0, the end
    // of its own group. Compared as signed, 0xFFFFFFFF would wrongly sort before 1.
    const Row rows[] = {
        {"tie goes first", SameDay::First, {5, 3, 5}, {"1", "2", "0"}},
        {"largest goes last", SameDay::First, {5, 3, 9}, {"1", "0", "2"}},
        {"day number 0 comes first", SameDay::First, {4, 0, 2, 0}, {"3", "1", "2", "0"}},
        {"three of a day reverse", SameDay::First, {7, 7, 7}, {"2", "1", "0"}},
        {"between two groups", SameDay::First, {2, 2, 8, 8, 5}, {"1", "0", "4", "3", "2"}},
        {"top of the unsigned range", SameDay::First, {0xFFFFFFFF, 1, 0xFFFFFFFF}, {"1", "2", "0"}},
        {"tie goes last", SameDay::Last, {5, 3, 5}, {"1", "0", "2"}},
        {"three of a day keep their order", SameDay::Last, {7, 7, 7}, {"0", "1", "2"}},
        {"smaller day still goes before", SameDay::Last, {7, 7, 2}, {"2", "0", "1"}},
        {"groups interleaved", SameDay::Last, {8, 2, 8, 2, 5, 8}, {"1", "3", "4", "0", "2", "5"}},
        {"day number 0 in order", SameDay::Last, {0, 4, 0}, {"0", "2", "1"}},
        {"top of the unsigned range in order", SameDay::Last, {0xFFFFFFFF, 1, 0xFFFFFFFF}, {"1", "0", "2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReminderList list;
        for (size_t i = 0; i < row.days.size(); ++i)
            insertSorted(list, withDay(row.days[i], std::to_string(i)), row.place);
        EXPECT_EQ(walk(list), row.expected);
    }
}

// The place a walk from the head finds: before the first record whose day
// number is not below the new one (First), or above it (Last).
void insertByWalk(std::vector<std::pair<uint32_t, std::string>>& order, uint32_t day, const std::string& text,
                  SameDay place) {
    auto at = order.begin();
    while (at != order.end() && (at->first < day || (place == SameDay::Last && at->first == day))) ++at;
    // Among days 2, 5, 5, 8 a new 5 goes in at index 1 with First and at index 3 with Last; a 9 is
    // appended.
    order.insert(at, {day, text});
}

TEST(InsertSorted, AgreesWithWalkFromHeadOnRandomSequence) {
    struct Rule {
        const char* name;
        int lastOneIn;  // every how many'th record goes last of its day; 0 = none
    };
    const Rule rules[] = {{"all first", 0}, {"all last", 1}, {"every third last", 3}};
    // The fixed seed makes a failure repeatable. The generator runs on from one sequence to the
    // next, so an extra draw in one changes those after it.
    std::mt19937 random(20240611);
    for (const Rule& rule : rules) {
        // Below 3 nearly every insertion is a tie in a large group; below 100000 most records
        // start a group of their own.
        for (uint32_t spread : {3u, 40u, 100000u}) {
            SCOPED_TRACE(std::string(rule.name) + ", day numbers below " + std::to_string(spread));
            ReminderList list;
            std::vector<std::pair<uint32_t, std::string>> order;
            for (int i = 0; i < 2000; ++i) {
                const uint32_t day = random() % spread;
                // A lastOneIn of 0 must be caught before the remainder, which would divide by
                // zero. With 3, records 0, 3, 6 and so on go last.
                const SameDay place = rule.lastOneIn && i % rule.lastOneIn == 0 ? SameDay::Last : SameDay::First;
                insertSorted(list, withDay(day, std::to_string(i)), place);
                insertByWalk(order, day, std::to_string(i), place);
            }
            std::vector<std::string> expected;
            for (const auto& entry : order) expected.push_back(entry.second);
            EXPECT_EQ(walk(list), expected);
        }
    }
}

TEST(InsertRecord, RequestsAndRemindersGoToTheirOwnLists) {
    Store store;
    // The reminders share day 5 and the requests day 0, so the order inside a list rests on the
    // place, not the day: "entered" comes after "a" and "b" but First puts it in front.
    insertRecord(store, LineKind::NewReminder, withDay(5, "a"), SameDay::Last);
    insertRecord(store, LineKind::NewRequest, withDay(0, "delete"), SameDay::Last);
    insertRecord(store, LineKind::NewReminder, withDay(5, "b"), SameDay::Last);
    insertRecord(store, LineKind::NewReminder, withDay(5, "entered"), SameDay::First);
    insertRecord(store, LineKind::NewRequest, withDay(0, "forget"), SameDay::Last);
    EXPECT_EQ(walk(store.reminders), (std::vector<std::string>{"entered", "a", "b"}));
    // Requests always go first of their day.
    EXPECT_EQ(walk(store.requests), (std::vector<std::string>{"forget", "delete"}));
}

TEST(InsertSorted, StoredRecordIsTheOneInTheList) {
    ReminderList list;
    Reminder& first = insertSorted(list, withDay(10, "first"));
    // Days 0 to 19 come round 50 times, so records land before, behind and inside the group of day
    // 10. The links and lastOfDay hold pointers to stored records, so storage that moved them
    // while growing would break the list too.
    for (uint32_t day = 0; day < 1000; ++day) insertSorted(list, withDay(day % 20, "other"));
    // Later insertions neither move nor copy a stored record.
    first.text = "changed";
    std::vector<std::string> texts = walk(list);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "changed"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "first"), 0);
}

TEST(Classify, StatusAgainstToday) {
    struct Row {
        const char* name;
        uint32_t next;   // day number
        uint32_t until;  // day number, 0 = not forgotten
        uint16_t lookahead;
        uint16_t lookaheadDays;
        uint16_t lookaheadForced;
        int expected;
    };
    const uint32_t t = dayNumberOf(3, 15, 1988);
    // Rows are offsets from t because classify compares distances. The expired test runs before
    // the forgotten one, so next t - 1 with until t + 5 is still expired. An until of t counts, t
    // - 1 does not. Forced raises an own lookahead of 1 to the window's 3, making t + 3 due and t
    // + 4 not, but leaves an own 30 alone.
    const Row rows[] = {
        {"yesterday", t - 1, 0, NoLookahead, 10, 0, StatusExpired},
        {"deleted", 0, 0, NoLookahead, 10, 0, StatusExpired},
        {"expired even when forgotten", t - 1, t + 5, NoLookahead, 10, 0, StatusExpired},
        {"forgotten through today", t, t, NoLookahead, 10, 0, StatusForgotten},
        {"forgotten through later", t + 30, t + 2, 5, 10, 0, StatusForgotten},
        {"forgotten through yesterday", t, t - 1, NoLookahead, 10, 0, StatusDue},
        {"ten days ahead", t + 10, 0, NoLookahead, 10, 0, StatusDue},
        {"eleven days ahead", t + 11, 0, NoLookahead, 10, 0, 0},
        {"own lookahead larger", t + 11, 0, 30, 10, 0, StatusDue},
        {"own lookahead smaller", t + 2, 0, 1, 10, 0, 0},
        {"lookahead 0 on the day", t, 0, 0, 10, 0, StatusDue},
        {"lookahead 0 the day before", t + 1, 0, 0, 10, 0, 0},
        {"lookahead 65534 is a window", t + 65534, 0, 65534, 10, 0, StatusDue},
        {"beyond lookahead 65534", t + 65535, 0, 65534, 10, 0, 0},
        {"forced: own larger is kept", t + 30, 0, 30, 3, 1, StatusDue},
        {"forced: own smaller is raised", t + 3, 0, 1, 3, 1, StatusDue},
        {"forced: raised no further", t + 4, 0, 1, 3, 1, 0},
        {"forced: default applies", t + 3, 0, NoLookahead, 3, 1, StatusDue},
        {"forced: default ends", t + 4, 0, NoLookahead, 3, 1, 0},
        {"unforced: own replaces default", t + 4, 0, 1, 3, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Window window{t, row.lookaheadDays, row.lookaheadForced != 0};
        Reminder record;
        record.next.dayNumber = row.next;
        record.until.dayNumber = row.until;
        record.lookahead = row.lookahead;
        EXPECT_EQ(classify(record, window), row.expected);
    }
}

}  // namespace
}  // namespace kivo
