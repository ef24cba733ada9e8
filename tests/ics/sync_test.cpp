// kivo-ics sync where a data folder cannot show it: that a quiet run leaves
// the files untouched (their inode and time), the record's form, an input
// above the bound, and every kind of kivo's own event coming back (the
// sync's other cases are folders of tests/ics/cases).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "ics/mapping.h"
#include "ics/source.h"
#include "support/ics_support.h"
#include "support/sync_fixture.h"

namespace kivo::ics::test {
namespace {

TEST_F(Sync, KivosChangesReachTheFolderAndAQuietRunWritesNothing) {
    start(Staff + Rent);
    ASSERT_EQ(files().size(), 2u);
    const std::string rent = fileWith("Pay rent");
    struct stat before {}, after {};
    ASSERT_EQ(stat(rent.c_str(), &before), 0);
    expectQuiet();
    ASSERT_EQ(stat(rent.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // A changed lookahead keeps the UID and rewrites that file; a deleted
    // reminder's file goes; a new one's comes.
    writeFile(dataFile, "/3 " + Staff + Dentist);
    const Outcome changed = sync();
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.err, "");
    EXPECT_EQ(fileWith("Pay rent"), "");
    EXPECT_NE(readFile(fileWith("Staff meeting")).find("X-KIVO-DATE:/3 Mon */*/*"), std::string::npos);
    EXPECT_NE(fileWith("Dentist"), "");
    expectQuiet();
    // The record is a text of one line per file, the removed one's kept as gone.
    const std::string record = readFile(vdir + "/.kivo-ics-record");
    EXPECT_EQ(record.rfind("kivo-ics record 2\nsettings no-alarms lookahead 10\ndata ", 0), 0u) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 7);
    EXPECT_NE(record.find(" */01/*    Pay rent\n"), std::string::npos) << record;
}

// A client that drops X-KIVO-DATE, writes an all-day rule's UNTIL as a time
// or deletes the next occurrence leaves the event's meaning the reminder's:
// the line stays as it was (and what only the line says with it), or takes
// the deletion as /F does.
// Two data files that sync one collection (two machines) and hold the same
// reminder with other switches would give its UID two contents: the file that
// came from the other is named once and left, never written over.
TEST_F(Sync, TheSameReminderOfAnotherDataFileIsNamedAndLeft) {
    TempDir other;
    const std::string otherVdir = other.file("calendar");
    writeFile(other.file("kivo.dat"), Staff);
    ASSERT_EQ(runIcs(Invocation{{"sync", "--vdir", otherVdir}, kivo, other.path(), Today, {}, zone}).status, 0);
    ASSERT_NO_FATAL_FAILURE(start(""));  // this folder's record, before the other's file comes
    std::string name;  // the one event's file
    for (const auto& entry : std::filesystem::directory_iterator(otherVdir))
        if (entry.path().extension() == ".ics") name = entry.path().filename();
    const std::string theirs = readFile(otherVdir + "/" + name);
    writeFile(vdir + "/" + name, theirs);  // brought down by a sync tool
    writeFile(dataFile, "/3 " + Staff);
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + vdir + "/" + name +
                           " (/3    Mon */*/*     Staff meeting): the event of another data file that syncs this folder "
                           "(Mon */*/*     Staff meeting), the same reminder with other content; left as it is (make "
                           "the two reminders the same, or their texts differ)\n");
    EXPECT_EQ(readFile(vdir + "/" + name), theirs);
    expectQuiet();
}

TEST_F(Sync, AnEventWhoseMeaningIsTheRecordedLinesKeepsTheLine) {
    struct Row {
        const char* what;
        std::string line;  // kivo's line, without the next date
        std::string from, to;
        std::optional<std::string> kivo = std::nullopt;
        std::string held = "";  // a part of the data file's line afterwards; empty: as before
    } rows[] = {
        {"a display year, X-KIVO-DATE dropped", "/Y1985 12/28/* Birthday", "X-KIVO-DATE:/Y1985 12/28/*\r\n", ""},
        {"a pulled-back day, X-KIVO-DATE dropped", "*/30/* Rent", "X-KIVO-DATE:*/30/*\r\n", ""},
        {"a time with its default end, X-KIVO-DATE dropped", "Wed */*/* 19:30 Choir",
         "X-KIVO-DATE:Wed */*/* 19:30\r\n", "", "TIMES"},
        {"X-KIVO-DATE changed", "Mon */*/* Staff", "X-KIVO-DATE:Mon */*/*", "X-KIVO-DATE:Mon 1/*/*"},
        {"the end written as a length", "Wed */*/* 19:30 Choir", "DTEND:20240320T203000Z",
         "DURATION:PT1H", "TIMES"},
        {"an all-day UNTIL written as a time", "*/30/30 Rent", "UNTIL=20301231;", "UNTIL=20301231T235959Z;"},
        {"the next occurrence deleted", "Mon */*/* Staff", "SUMMARY:Staff",
         "EXDATE;VALUE=DATE:20240318\r\nSUMMARY:Staff", std::nullopt, "/~03/18/24"},
        // The recurrence words and /E, read from their rules alone.
        {"an interval, X-KIVO-DATE dropped", "2w 3/19/24 Bins", "X-KIVO-DATE:2w 3/19/2024\r\n", ""},
        {"the last Friday, X-KIVO-DATE dropped", "last Fri */*/* Drinks", "X-KIVO-DATE:last Fri */*/*\r\n", ""},
        {"a span, X-KIVO-DATE dropped", "3/25/24 /E3/27/24 Trip", "X-KIVO-DATE:/E3/27/2024 3/25/2024\r\n", ""},
        {"a weekday list that ends, X-KIVO-DATE dropped", "/E6/24/24 EVERY Mon,Wed Course",
         "X-KIVO-DATE:/E6/24/2024 Mon,Wed */*/*\r\n", ""},
        {"an end written as a count", "/E4/15/24 EVERY Mon Course", "UNTIL=20240415;", "COUNT=5;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(vdir);
        kivo = row.kivo;
        zone = "UTC";
        ASSERT_NO_FATAL_FAILURE(start(row.line + "\n"));
        const std::string before = readFile(dataFile);
        const std::string path = vdir + "/" + files().begin()->first;
        ASSERT_NO_FATAL_FAILURE(edit(path, "PRODID:-//KIVO//kivo-ics//EN", "PRODID:-//Phone//EN"));
        ASSERT_NO_FATAL_FAILURE(edit(path, row.from, row.to));
        const Outcome run = sync();
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        if (row.held.empty()) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(readFile(dataFile), before);
        } else {
            EXPECT_NE(run.out, "");
            EXPECT_NE(readFile(dataFile).find(row.held), std::string::npos) << readFile(dataFile);
        }
        EXPECT_EQ(files().size(), 1u);
        expectQuiet();
    }
}

// TIMES and the zone decide a timed reminder's bytes: the record names them,
// and a change of either makes the file again (of the zone, once --zone asks
// for it); the reminder stays. A file made again as it was is left untouched.
TEST_F(Sync, TimesAndTheZoneAreSettingsThatMakeTheFilesAgain) {
    kivo = "TIMES";
    zone = "UTC";
    ASSERT_NO_FATAL_FAILURE(start("4/2/24 9:30-10:15 Dentist\n" + Staff));
    const std::string record = readFile(vdir + "/.kivo-ics-record");
    EXPECT_NE(record.find("\nsettings no-alarms lookahead 10 times UTC\n"), std::string::npos) << record;
    EXPECT_NE(readFile(fileWith("Dentist")).find("DTSTART:20240402T093000Z\r\n"), std::string::npos);
    struct stat before {}, after {};
    ASSERT_EQ(stat(fileWith("Staff meeting").c_str(), &before), 0);
    // Elsewhere, the folder's zone stays until the user moves the events.
    zone = "";
    const std::string dentist = readFile(fileWith("Dentist"));
    for (const bool dry : {false, true}) {
        const Outcome away = sync(dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
        EXPECT_EQ(away.status, 0);
        EXPECT_EQ(away.err, "kivo-ics: the time zone here is floating, the events in " + vdir +
                                " are in UTC: timed reminders stay in UTC (kivo-ics sync --zone floating moves them)\n");
        EXPECT_EQ(away.out, "");
        EXPECT_EQ(readFile(fileWith("Dentist")), dentist);
    }
    const Outcome moved = sync({"--zone", "floating"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.err, "");
    EXPECT_NE(readFile(fileWith("Dentist")).find("DTSTART:20240402T093000\r\n"), std::string::npos);
    ASSERT_EQ(stat(fileWith("Staff meeting").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // TIMES turned off keeps the folder's events as they are until asked.
    kivo = std::nullopt;
    const std::string timed = readFile(fileWith("Dentist"));
    for (const bool dry : {false, true}) {
        const Outcome kept = sync(dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
        EXPECT_EQ(kept.status, 0);
        EXPECT_EQ(kept.err, "kivo-ics: TIMES is off, the events in " + vdir +
                                " were written with it, in floating: they stay so (kivo-ics sync --zone none writes "
                                "the timed events again as all-day events)\n");
        EXPECT_EQ(kept.out, "");
        EXPECT_EQ(readFile(fileWith("Dentist")), timed);
    }
    const Outcome off = sync({"--zone", "none"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err, "kivo-ics: TIMES is off: the timed events in " + vdir +
                           " (in floating) are written again as all-day events\n");
    EXPECT_NE(readFile(fileWith("9:30-10:15 Dentist")).find("DTSTART;VALUE=DATE:20240402\r\n"), std::string::npos);
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 9:30-10:15 Dentist", "Mon */*/* Staff meeting"}));
    expectQuiet();
}

// TIMES turned on keeps the folder's all-day events until --zone asks for
// timed ones; a phone's edit made meanwhile is taken, not written over.
TEST_F(Sync, TimesTurnedOnWaitsForTheZone) {
    zone = "UTC";
    ASSERT_NO_FATAL_FAILURE(start("4/2/24 9:30 Dentist\n" + Staff));
    const std::string dentist = readFile(fileWith("Dentist"));
    kivo = "TIMES";
    const Outcome kept = sync();
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "kivo-ics: TIMES is on, the events in " + vdir +
                            " were written without it: they stay so (kivo-ics sync --zone UTC writes the timed "
                            "reminders as timed events)\n");
    EXPECT_EQ(readFile(fileWith("Dentist")), dentist);
    edit(fileWith("Staff meeting"), "SUMMARY:Staff meeting", "SUMMARY:Staff meeting moved");
    EXPECT_EQ(sync({"--zone", "none"}).status, 1);  // TIMES is on: none is no zone for it
    const Outcome moved = sync({"--zone", "UTC"});
    EXPECT_EQ(moved.status, 0);
    EXPECT_EQ(moved.err, "kivo-ics: TIMES is on: the timed reminders' events in " + vdir +
                             " are written again as timed events in UTC\n");
    EXPECT_NE(readFile(fileWith("Dentist")).find("DTSTART:20240402T093000Z\r\n"), std::string::npos);
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 9:30 Dentist", "Mon */*/* Staff meeting moved"}));
    expectQuiet();
}

TEST_F(Sync, AFileAboveTheInputBoundIsNamedAndNotRead) {
    start(Staff);
    const std::string big = vdir + "/big.ics";
    writeFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), (off_t{64} << 20) + 1), 0);  // sparse: no disk is used
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + big + ": is larger than 64 MiB, more than kivo-ics imports; left as it is\n");
    EXPECT_EQ(texts(), std::vector<std::string>{"Mon */*/* Staff meeting"});
}

// An unchanged event of kivo's own comes back as the very line it was
// exported from, for every kind of date and switch, with a time of day
// (written as kivo reads it, with or without an end) and without; with
// TIMES, whose timed events name the user's zone, and without.
TEST(OwnEvents, ExportThenImportGivesTheSameLines) {
    std::string lines;
    for (const char* date : {"*/*/*", "3/*/*", "*/15/*", "3/17/*", "*/*/24", "3/*/24", "*/15/24", "4/2/24",
                             "Mon */*/*", "Mon 3/*/*", "Fri */13/*", "Mon 3/18/*", "Mon */*/24", "Mon 6/*/24",
                             "Fri */13/24", "Mon 6/3/24", "*/29/*", "*/30/*", "Mon */31/*", "6/*/30", "Mon 6/*/30"})
        for (const char* switches : {"", "/3 ", "/~3/20/24 ", "/Y1985 "})
            for (const char* time : {"", "9:30 ", "09:30-10:15 ", "23:30 "})
                lines += std::string(switches) + date + " " + time + "Event " + date + "\n";
    // kivo's own lines, as it writes them after reading them.
    std::set<std::string> written;
    std::string error;
    for (size_t start = 0, end; start < lines.size(); start = end + 1) {
        end = lines.find('\n', start);
        if (const auto reminder = parseDataLine(lines.substr(start, end - start), Today, error))
            if (planEvent(*reminder, AlarmSetting{})) written.insert(dataFileLine(*reminder, Today));
    }
    for (const std::optional<std::string>& kivo : {std::optional<std::string>(), std::optional<std::string>("TIMES")})
        for (const char* zone : {"UTC", "Europe/Berlin", ""}) {
            SCOPED_TRACE(std::string(kivo ? "TIMES in " : "without TIMES in ") + zone);
            TempDir dir;
            writeFile(dir.file("kivo.dat"), lines);
            const auto run = [&](std::vector<std::string> args) {
                return runIcs(Invocation{std::move(args), kivo, dir.path(), Today, {}, zone});
            };
            const Outcome exported = run({"export", "-o", dir.file("all.ics")});
            ASSERT_EQ(exported.status, 0) << exported.err;
            writeFile(dir.file("kivo.dat"), "");
            const Outcome imported = run({"import", dir.file("all.ics")});
            EXPECT_EQ(imported.err, "");
            std::set<std::string> read;
            const std::string back = readFile(dir.file("kivo.dat"));
            for (size_t start = 0, end; start < back.size(); start = end + 1) {
                end = back.find('\n', start);
                read.insert(back.substr(start, end - start));
            }
            EXPECT_EQ(read, written);
        }
}

}  // namespace
}  // namespace kivo::ics::test
