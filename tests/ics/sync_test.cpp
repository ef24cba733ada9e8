// kivo-ics sync: each row of the decision table in a temporary folder, the
// record that makes a second run quiet, the guard on deletions, and that a
// dry run changes nothing.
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

TEST_F(Sync, OtherSettingsMakeEveryFileAgainAndKeepTheRecord) {
    start(Staff + Rent);
    writeFile(dataFile, Staff);
    const Outcome run = sync({"--alarms"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(texts(), std::vector<std::string>{"Mon */*/* Staff meeting"});  // the deleted one stays deleted
    ASSERT_EQ(files().size(), 1u);
    EXPECT_NE(files().begin()->second.find("BEGIN:VALARM"), std::string::npos);
}

TEST_F(Sync, AnEditInTheFolderFlowsIntoKivoWhenKivoCanSayIt) {
    struct Row {
        const char* what;
        std::string from, to;
        std::vector<std::string> expected;
        bool rewritten = true;  // the file becomes kivo's again
        const char* held = "";  // a part of the data file's lines beside the texts
    } rows[] = {
        {"the text", "SUMMARY:Dentist", "SUMMARY:Dentist 9:45", {"4/2/24 Dentist 9:45", "Mon */*/* Staff meeting"}},
        {"the date", "DTSTART;VALUE=DATE:20240402\r\nDTEND;VALUE=DATE:20240403",
         "DTSTART;VALUE=DATE:20240409\r\nDTEND;VALUE=DATE:20240410", {"4/9/24 Dentist", "Mon */*/* Staff meeting"}},
        {"the alarm", "END:VEVENT", "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-P3D\r\nEND:VALARM\r\nEND:VEVENT",
         {"4/2/24 Dentist", "Mon */*/* Staff meeting"}, true, "/3        04/02/24  Dentist"},
        {"the product too, as a phone writes it", "PRODID:-//KIVO//kivo-ics//EN\r\nBEGIN:VEVENT",
         "PRODID:-//Phone//EN\r\nBEGIN:VEVENT", {"4/2/24 Dentist", "Mon */*/* Staff meeting"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(vdir);
        ASSERT_NO_FATAL_FAILURE(start(Staff + Dentist));
        ASSERT_NO_FATAL_FAILURE(edit(fileWith("Dentist"), row.from, row.to));
        const Outcome run = sync();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(texts(), row.expected);
        EXPECT_NE(readFile(dataFile).find(row.held), std::string::npos) << readFile(dataFile);
        // The folder holds each reminder once, as kivo writes it; a change
        // that says nothing new in kivo's language stays as the client wrote it.
        EXPECT_EQ(files().size(), 2u);
        for (const auto& [name, bytes] : files())
            EXPECT_EQ(bytes.find("PRODID:-//KIVO//kivo-ics//EN") != std::string::npos,
                      row.rewritten || bytes.find("Staff") != std::string::npos);
        expectQuiet();
    }
}

// A client that drops X-KIVO-DATE, writes an all-day rule's UNTIL as a time
// or deletes the next occurrence leaves the event's meaning the reminder's:
// the line stays as it was (and what only the line says with it), or takes
// the deletion as /F does.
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
        {"an all-day UNTIL written as a time", "*/30/30 Rent", "UNTIL=20301231;", "UNTIL=20301231T235959Z;"},
        {"the next occurrence deleted", "Mon */*/* Staff", "SUMMARY:Staff",
         "EXDATE;VALUE=DATE:20240318\r\nSUMMARY:Staff", std::nullopt, "/~03/18/24"},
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

// A reminder with a time of day comes back from the folder as its very line
// while its event is unchanged (here rewritten by a phone, which changes the
// product alone); an edit of its time, with TIMES, or of its date, without,
// is taken. With TIMES in a zone and floating, and without TIMES.
TEST_F(Sync, ATimedReminderComesBackExactlyAndTakesAnEditedTime) {
    const std::string dentist = "4/2/24 9:30-10:15 Dentist\n";
    const std::string choir = "Wed */*/* 19:30 Choir\n";
    const std::vector<std::string> asBefore{"4/2/24 9:30-10:15 Dentist", "Wed */*/* 19:30 Choir"};
    struct Edit {
        std::string summary, from, to;
    };
    struct Row {
        const char* what;
        std::optional<std::string> kivo;
        std::string zone;
        std::vector<Edit> edits;
        std::vector<std::string> expected;
    } rows[] = {
        {"TIMES in UTC, unchanged", "TIMES", "UTC",
         {{"Dentist", "PRODID:-//KIVO//kivo-ics//EN", "PRODID:-//Phone//EN"},
          {"Choir", "PRODID:-//KIVO//kivo-ics//EN", "PRODID:-//Phone//EN"}},
         asBefore},
        {"TIMES floating, unchanged", "TIMES", "",
         {{"Dentist", "PRODID:-//KIVO//kivo-ics//EN", "PRODID:-//Phone//EN"},
          {"Choir", "PRODID:-//KIVO//kivo-ics//EN", "PRODID:-//Phone//EN"}},
         asBefore},
        {"without TIMES, unchanged", std::nullopt, "UTC",
         {{"9:30-10:15 Dentist", "PRODID:-//KIVO//kivo-ics//EN", "PRODID:-//Phone//EN"},
          {"19:30 Choir", "PRODID:-//KIVO//kivo-ics//EN", "PRODID:-//Phone//EN"}},
         asBefore},
        {"TIMES in UTC, times edited", "TIMES", "UTC",
         {{"Dentist", "T093000", "T110000"},
          {"Dentist", "T101500", "T114500"},
          {"Choir", "T193000", "T180000"},
          {"Choir", "T203000", "T190000"}},
         {"4/2/24 11:00-11:45 Dentist", "Wed */*/* 18:00-19:00 Choir"}},
        {"TIMES floating, time edited", "TIMES", "",
         {{"Dentist", "T093000", "T080000"}, {"Dentist", "T101500", "T084500"}},
         {"4/2/24 08:00-08:45 Dentist", "Wed */*/* 19:30 Choir"}},
        {"without TIMES, date edited", std::nullopt, "UTC",
         {{"9:30-10:15 Dentist", "DTSTART;VALUE=DATE:20240402\r\nDTEND;VALUE=DATE:20240403",
           "DTSTART;VALUE=DATE:20240409\r\nDTEND;VALUE=DATE:20240410"}},
         {"4/9/24 9:30-10:15 Dentist", "Wed */*/* 19:30 Choir"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(vdir);
        kivo = row.kivo;
        zone = row.zone;
        ASSERT_NO_FATAL_FAILURE(start(dentist + choir));
        for (const Edit& edit : row.edits) ASSERT_NO_FATAL_FAILURE(this->edit(fileWith(edit.summary), edit.from, edit.to));
        const Outcome run = sync();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(texts(), row.expected);
        EXPECT_EQ(files().size(), 2u);
        expectQuiet();
    }
}

// TIMES and the zone decide a timed reminder's bytes: the record names them,
// and a change of either makes the file again; the reminder stays. A file
// made again as it was is left untouched.
TEST_F(Sync, TimesAndTheZoneAreSettingsThatMakeTheFilesAgain) {
    kivo = "TIMES";
    zone = "UTC";
    ASSERT_NO_FATAL_FAILURE(start("4/2/24 9:30-10:15 Dentist\n" + Staff));
    const std::string record = readFile(vdir + "/.kivo-ics-record");
    EXPECT_NE(record.find("\nsettings no-alarms lookahead 10 times UTC\n"), std::string::npos) << record;
    EXPECT_NE(readFile(fileWith("Dentist")).find("DTSTART:20240402T093000Z\r\n"), std::string::npos);
    struct stat before {}, after {};
    ASSERT_EQ(stat(fileWith("Staff meeting").c_str(), &before), 0);
    zone = "";
    EXPECT_EQ(sync().status, 0);
    EXPECT_NE(readFile(fileWith("Dentist")).find("DTSTART:20240402T093000\r\n"), std::string::npos);
    ASSERT_EQ(stat(fileWith("Staff meeting").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    kivo = std::nullopt;
    EXPECT_EQ(sync().status, 0);
    EXPECT_NE(readFile(fileWith("9:30-10:15 Dentist")).find("DTSTART;VALUE=DATE:20240402\r\n"), std::string::npos);
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 9:30-10:15 Dentist", "Mon */*/* Staff meeting"}));
    expectQuiet();
}

TEST_F(Sync, AnEditKivoCannotSayIsLeftAndSaidOnce) {
    start(Staff + Dentist);
    const std::string dentist = fileWith("Dentist");
    ASSERT_NO_FATAL_FAILURE(edit(dentist, "DTSTART;VALUE=DATE:20240402\r\nDTEND;VALUE=DATE:20240403",
                                 "DTSTART:20240402T094500Z\r\nDTEND:20240402T101500Z"));
    const std::string edited = readFile(dentist);
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + dentist +
                           ": changed in another program as kivo cannot say (it has a time of day); the reminder and "
                           "the file both stay as they are\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 Dentist", "Mon */*/* Staff meeting"}));
    EXPECT_EQ(readFile(dentist), edited);
    expectQuiet();
}

TEST_F(Sync, AConflictKeepsKivosReminderAndTheFileAndIsNamedOnce) {
    start("/2 " + Dentist + Staff);
    const std::string dentist = fileWith("Dentist");
    ASSERT_NO_FATAL_FAILURE(edit(dentist, "SUMMARY:Dentist", "SUMMARY:Dentist moved"));
    const std::string edited = readFile(dentist);
    writeFile(dataFile, "/5 " + Dentist + Staff);  // the same UID, changed in kivo
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + dentist +
                           ": changed in another program and in kivo; kivo's reminder stays as it is in kivo, and so "
                           "does the file\n");
    EXPECT_EQ(readFile(dentist), edited);
    EXPECT_NE(readFile(dataFile).find("/5"), std::string::npos);
    expectQuiet();
}

TEST_F(Sync, DeletionsInTheFolderDeleteInKivoUnlessMostAreGoneAtOnce) {
    start(Staff + Rent + Dentist + Choir);
    // One gone: deleted in kivo.
    ASSERT_EQ(unlink(fileWith("Choir").c_str()), 0);
    Outcome run = sync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(texts(), (std::vector<std::string>{"*/1/* Pay rent", "4/2/24 Dentist", "Mon */*/* Staff meeting"}));
    expectQuiet();
    // All three gone at once: nothing deleted, and one line says why.
    for (const auto& [name, bytes] : files()) ASSERT_EQ(unlink((vdir + "/" + name).c_str()), 0);
    const std::string data = readFile(dataFile);
    run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: 3 of the 3 events kivo-ics keeps in " + vdir +
                           " are gone from it at once; nothing deleted in kivo (kivo-ics sync --force-delete deletes "
                           "them, kivo-ics export --vdir writes them again)\n");
    EXPECT_EQ(readFile(dataFile), data);
    EXPECT_TRUE(files().empty());
    // The dry run with --force-delete says what it would delete.
    run = sync({"--force-delete", "--dry-run"});
    EXPECT_EQ(run.out, "would delete in kivo: */01/*    Pay rent\n"  // in the order of their UIDs
                       "would delete in kivo: Mon */*/*     Staff meeting\n"
                       "would delete in kivo: 04/02/24  Dentist\n");
    EXPECT_EQ(readFile(dataFile), data);
    run = sync({"--force-delete"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(texts(), std::vector<std::string>{});
    expectQuiet();
}

TEST_F(Sync, DeletionsInKivoDoNotLetTheRestGoUnguarded) {
    const std::string more = "Tue */*/* Bins\n" "Thu */*/* Yoga\n";
    start(Staff + Rent + Dentist + Choir + more);
    // Three deleted in kivo and the other three gone from the folder at once:
    // the three kivo still holds are most of what it holds.
    writeFile(dataFile, Staff + Rent + Dentist);
    for (const std::string summary : {"Pay rent", "Dentist", "Staff meeting"})
        ASSERT_EQ(unlink(fileWith(summary).c_str()), 0);
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: 3 of the 3 events kivo-ics keeps in " + vdir +
                           " are gone from it at once; nothing deleted in kivo (kivo-ics sync --force-delete deletes "
                           "them, kivo-ics export --vdir writes them again)\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"*/1/* Pay rent", "4/2/24 Dentist", "Mon */*/* Staff meeting"}));
}

TEST_F(Sync, AFileAboveTheInputBoundIsNamedAndNotRead) {
    start(Staff);
    const std::string big = vdir + "/big.ics";
    writeFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), (off_t{256} << 20) + 1), 0);  // sparse: no disk is used
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + big + ": is larger than 256 MiB, more than kivo-ics imports; left as it is\n");
    EXPECT_EQ(texts(), std::vector<std::string>{"Mon */*/* Staff meeting"});
}

TEST_F(Sync, FilesOfOtherProgramsAreTakenOverWhenWholeElseLeftOnce) {
    start(Staff);
    const std::string plain = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:p1\r\n"
                              "DTSTART;VALUE=DATE:20240420\r\nSUMMARY:Concert\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string timed = plain;
    timed.replace(timed.find("UID:p1"), 6, "UID:p2");
    timed.replace(timed.find("DTSTART;VALUE=DATE:20240420"), 27, "DTSTART:20240420T180000Z");
    writeFile(vdir + "/p1.ics", plain);
    writeFile(vdir + "/p2.ics", timed);
    writeFile(vdir + "/p3.ics", "not a calendar");
    // A file of several events: each is named with its own reason.
    writeFile(vdir + "/p4.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\n"
                                "BEGIN:VEVENT\r\nUID:s1\r\nDTSTART:20240421T180000Z\r\nSUMMARY:Talk\r\nEND:VEVENT\r\n"
                                "BEGIN:VEVENT\r\nUID:s2\r\nDTSTART;VALUE=DATE:20240422\r\nSUMMARY:Dinner\r\n"
                                "LOCATION:Home\r\nEND:VEVENT\r\n"
                                "BEGIN:VEVENT\r\nUID:s3\r\nDTSTART;VALUE=DATE:20240423\r\nSUMMARY:Fair\r\nEND:VEVENT\r\n"
                                "END:VCALENDAR\r\n");
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "add to kivo: 04/20/24  Concert\n");
    EXPECT_EQ(run.err, "kivo-ics: kept in the calendar \"Concert\" (2024-04-20): it has a time of day\n"
                       "kivo-ics: " + vdir + "/p3.ics holds no iCalendar data libical can read; left alone\n"
                       "kivo-ics: kept in the calendar \"Talk\" (2024-04-21): it has a time of day\n"
                       "kivo-ics: kept in the calendar \"Dinner\" (2024-04-22): it has a LOCATION, which a reminder "
                       "does not keep\n"
                       "kivo-ics: kept in the calendar \"Fair\" (2024-04-23): another event of its file stays there\n");
    EXPECT_FALSE(std::filesystem::exists(vdir + "/p1.ics"));
    EXPECT_EQ(readFile(vdir + "/p2.ics"), timed);
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/20/24 Concert", "Mon */*/* Staff meeting"}));
    EXPECT_EQ(files().size(), 5u);  // kivo's two, the timed one, the one that is no calendar, the one of several
    expectQuiet();
}

TEST_F(Sync, ACopyOfAKivoEventIsNamedAndLeftAlone) {
    start(Staff);
    const std::string own = fileWith("Staff meeting");
    const std::string copy = vdir + "/copy-of-staff.ics";
    writeFile(copy, readFile(own));
    const std::string uid = std::filesystem::path(own).stem();
    for (int time = 0; time < 2; ++time) {
        const Outcome run = sync();
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "kivo-ics: " + copy + ": a copy of the event of a kivo reminder (UID " + uid + ", in " + own +
                               "); left as it is\n");
        EXPECT_TRUE(std::filesystem::exists(copy));
        EXPECT_TRUE(std::filesystem::exists(own));
        EXPECT_EQ(texts(), std::vector<std::string>{"Mon */*/* Staff meeting"});
    }
}

TEST_F(Sync, DryRunPrintsEveryDecisionAndChangesNothing) {
    writeFile(dataFile, Staff);
    const Outcome fresh = sync({"--dry-run"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out.rfind("would write " + vdir + "/kivo-", 0), 0u) << fresh.out;
    EXPECT_FALSE(std::filesystem::exists(vdir));  // not even the folder made
    start(Staff + Rent);
    ASSERT_EQ(unlink(fileWith("Pay rent").c_str()), 0);
    writeFile(dataFile, Staff + Rent + Dentist);
    const auto before = files();
    const std::string record = readFile(vdir + "/.kivo-ics-record");
    const Outcome run = sync({"--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "would delete in kivo: */01/*    Pay rent\n");
    EXPECT_NE(run.out.find("would write " + vdir + "/kivo-"), std::string::npos) << run.out;
    EXPECT_EQ(files(), before);
    EXPECT_EQ(readFile(dataFile), Staff + Rent + Dentist);
    EXPECT_EQ(readFile(vdir + "/.kivo-ics-record"), record);
}

TEST_F(Sync, ADataFileKivoRefusesOrThatWaitsForKivoChangesNothing) {
    start(Staff + Rent);
    const auto before = files();
    // A line kivo refuses: the core's words, with the place; nothing written.
    writeFile(dataFile, Staff + "13/45/* Never\n");
    const Outcome refused = sync();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, ics({"export"}).err);
    EXPECT_NE(refused.err.find("line 2"), std::string::npos) << refused.err;
    EXPECT_EQ(files(), before);
    // A delete request waiting for kivo: the folder's deletion is not made.
    writeFile(dataFile, Staff + Rent + "/D Staff meeting\n");
    ASSERT_EQ(unlink(fileWith("Pay rent").c_str()), 0);
    const Outcome waiting = sync();
    EXPECT_EQ(waiting.status, 2);
    EXPECT_EQ(waiting.err, "kivo-ics: the data file holds delete or forget requests; run kivo first; nothing changed "
                           "in kivo\n");
    EXPECT_EQ(readFile(dataFile), Staff + Rent + "/D Staff meeting\n");
}

TEST_F(Sync, TheRecordIsNeverWrittenThroughALink) {
    writeFile(dir.file("elsewhere"), "keep");
    std::filesystem::create_directories(vdir);
    std::filesystem::create_symlink(dir.file("elsewhere"), vdir + "/.kivo-ics-record");
    start(Staff);
    EXPECT_EQ(readFile(dir.file("elsewhere")), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(vdir + "/.kivo-ics-record"));
    expectQuiet();
    // Nor an event's file: a link of its name is named and left alone.
    const std::string staff = fileWith("Staff meeting");
    ASSERT_EQ(unlink(staff.c_str()), 0);
    std::filesystem::create_symlink(dir.file("elsewhere"), staff);
    writeFile(dataFile, "/3 " + Staff);
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + staff +
                           ": not a regular file (a link is never followed out of the folder); left as it is\n");
    EXPECT_EQ(readFile(dir.file("elsewhere")), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(staff));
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
