// kivo-ics sync: what the folder's record remembers and what that buys. A
// folder synced by the first form of the record, a run killed before its
// record or the record lost, the files it removed coming back, kivo's past
// left in the folder, and the guards of kivo's side. (A damaged or lost
// record on its own: the cases' folders.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sync_fixture.h"

namespace kivo::ics::test {
namespace {

std::string recordOf(const std::string& vdir) { return readFile(vdir + "/.kivo-ics-record"); }

// A folder and data file as the first form of the record left them: five
// reminders, one other program's task, on 2024-03-15.
struct Upgrade : Sync {
    void SetUp() override {
        const std::string from = std::string(KIVO_ICS_CASES) + "/sync-a-record-of-the-first-form-neither-doubles-nor-deletes/before";
        std::filesystem::copy(from + "/calendar", vdir);
        std::filesystem::copy_file(from + "/kivo.dat", dataFile);
    }
};

TEST_F(Upgrade, TheFirstSyncAfterTheOldRecordNeitherDoublesNorDeletes) {
    const auto before = files();
    ASSERT_EQ(before.size(), 7u);
    expectQuiet();
    EXPECT_EQ(recordOf(vdir).rfind("kivo-ics record 2\n", 0), 0u) << recordOf(vdir);
    // And the sides still meet: an edit in the folder flows in, a deletion in
    // kivo removes the file.
    edit(fileWith("Dentist"), "SUMMARY:Dentist", "SUMMARY:Dentist 9:45");
    writeFile(dataFile, readFile(dataFile).substr(readFile(dataFile).find('\n') + 1));  // no Staff meeting
    const Outcome run = sync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fileWith("Staff meeting"), "");
    EXPECT_EQ(texts(), (std::vector<std::string>{"*/1/* Pay rent", "12/25/* Christmas", "3/20/24 Pay the plumber",
                                                 "4/2/24 Dentist 9:45", "Wed */*/* Choir"}));
    EXPECT_EQ(files().size(), 6u);
    expectQuiet();
}

// The record a run found, put back: as if the run had been killed after
// its changes and before its record.
struct Killed : Sync {
    std::string saved;
    void keep() { saved = recordOf(vdir); }
    void lose() { writeFile(vdir + "/.kivo-ics-record", saved); }
};

TEST_F(Killed, AnEditTakenIntoKivoIsNotDoubledNorAConflict) {
    start(Staff + Dentist + Choir);
    const std::string dentist = fileWith("Dentist");
    edit(dentist, "SUMMARY:Dentist", "SUMMARY:Dentist 9:45");
    keep();
    ASSERT_EQ(sync().status, 0);
    // The phone's edit keeps its UID: the same file holds it.
    EXPECT_EQ(fileWith("Dentist 9:45"), dentist);
    for (const bool recordLost : {false, true}) {
        SCOPED_TRACE(recordLost ? "record lost" : "record of the run before");
        if (recordLost)
            std::filesystem::remove(vdir + "/.kivo-ics-record");
        else
            lose();
        const Outcome again = sync();
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 Dentist 9:45", "Mon */*/* Staff meeting", "Wed */*/* Choir"}));
        EXPECT_EQ(files().size(), 3u);
        EXPECT_EQ(fileWith("Dentist 9:45"), dentist);
        expectQuiet();
    }
}

TEST_F(Sync, ARemovedFileThatComesBackChangedIsANamedConflictNeverAnAddition) {
    start(Staff + Dentist);
    const std::string dentist = fileWith("Dentist");
    const std::string phone = [&] {
        std::string bytes = readFile(dentist);
        return bytes.replace(bytes.find("SUMMARY:Dentist"), 15, "SUMMARY:Dentist at 10");
    }();
    // kivo moves the reminder; the folder's copy of the phone's edit comes back
    // after the sync removed the old file, as a sync tool run after it brings it.
    writeFile(dataFile, Staff + "4/9/24 Dentist\n");
    ASSERT_EQ(sync().status, 0);
    ASSERT_FALSE(std::filesystem::exists(dentist));
    writeFile(dentist, phone);
    const Outcome run = sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + dentist +
                           ": changed in another program after kivo-ics removed it (04/02/24  Dentist), its reminder "
                           "deleted or changed in kivo; left as it is\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/9/24 Dentist", "Mon */*/* Staff meeting"}));
    EXPECT_EQ(readFile(dentist), phone);
    expectQuiet();
    // Resolved for the phone's side: its event comes into kivo under its UID.
    const Outcome taken = sync({"--take", dentist});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out, "add to kivo: 04/02/24  Dentist at 10\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 Dentist at 10", "4/9/24 Dentist", "Mon */*/* Staff meeting"}));
    EXPECT_EQ(fileWith("Dentist at 10"), dentist);
    expectQuiet();
}

TEST_F(Sync, TakeResolvesAConflictOnOneEventForTheFolder) {
    start("/2 " + Dentist + Staff);
    const std::string dentist = fileWith("Dentist");
    edit(dentist, "SUMMARY:Dentist", "SUMMARY:Dentist moved");
    writeFile(dataFile, "/5 " + Dentist + Staff);
    ASSERT_EQ(sync().status, 2);
    const Outcome taken = sync({"--take", std::filesystem::path(dentist).filename()});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.err, "");
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 Dentist moved", "Mon */*/* Staff meeting"}));
    EXPECT_EQ(fileWith("Dentist moved"), dentist);
    EXPECT_EQ(files().size(), 2u);
    expectQuiet();
    const Outcome missing = sync({"--take", "nothing.ics"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "kivo-ics: " + vdir + "/nothing.ics: no such file in the folder to take\n");
}

TEST_F(Sync, TombstonesGoOnceTheirFileStayedAwayADay) {
    start(Staff + Dentist);
    writeFile(dataFile, Staff);
    ASSERT_EQ(sync().status, 0);
    EXPECT_NE(recordOf(vdir).find("\ngone "), std::string::npos);
    expectQuiet();  // the same day: kept
    const Outcome later = runIcs(Invocation{{"sync", "--vdir", vdir}, kivo, dir.path(), day(3, 16, 2024), {}, zone});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(recordOf(vdir).find("\ngone "), std::string::npos) << recordOf(vdir);
}

TEST_F(Sync, KivosPastStaysInTheFolderAndNeverComesBack) {
    const std::string plumber = "3/20/24 Pay the plumber\n";
    const std::string vet = "3/22/24 Vet\n";
    start(Staff + plumber + vet);
    const std::string plumberFile = fileWith("Pay the plumber");
    const std::string vetFile = fileWith("Vet");
    const std::string vetBytes = readFile(vetFile);
    // The vet's visit forgotten through its day: its event stays as it was.
    writeFile(dataFile, Staff + plumber + "/~03/22/24 03/22/24 Vet\n");
    const auto at = [&](uint16_t date) {
        return runIcs(Invocation{{"sync", "--vdir", vdir}, kivo, dir.path(), day(3, date, 2024), {}, zone});
    };
    Outcome run = at(15);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(vetFile), vetBytes);
    // Both expired and gone from the data file: their events stay, nothing comes back.
    writeFile(dataFile, Staff);
    for (const uint16_t date : {25, 26}) {
        run = at(date);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(texts(), std::vector<std::string>{"Mon */*/* Staff meeting"});
        EXPECT_TRUE(std::filesystem::exists(plumberFile));
        EXPECT_EQ(readFile(vetFile), vetBytes);
    }
    // Postponed on the phone into the future: named once, not lost.
    edit(plumberFile, "20240320", "20240410");
    run = at(26);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("kivo-ics: " + plumberFile + ": kivo's past event (03/20/24  Pay the plumber), changed", 0),
              0u)
        << run.err;
    EXPECT_EQ(at(26).err, "");
}

TEST_F(Sync, AOneTimeReminderForgottenAndThenChangedGetsItsFileAgain) {
    ASSERT_NO_FATAL_FAILURE(start(Staff + "03/22/24 Vet\n"));
    writeFile(dataFile, Staff + "/~03/22/24 03/22/24 Vet\n");
    ASSERT_EQ(sync().status, 0);
    ASSERT_NE(recordOf(vdir).find("\npast "), std::string::npos) << recordOf(vdir);
    writeFile(dataFile, Staff + "/2 03/22/24 Vet\n");
    const Outcome run = sync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(readFile(fileWith("Vet")).find("X-KIVO-DATE:/2 3/22/2024"), std::string::npos) << readFile(fileWith("Vet"));
    expectQuiet();
}

TEST_F(Sync, AForgottenOccurrenceStaysExceptedOnceItsDayHasPassed) {
    ASSERT_NO_FATAL_FAILURE(start("/~03/18/24 " + Staff));
    const std::string staff = fileWith("Staff meeting");
    const std::string bytes = readFile(staff);
    ASSERT_NE(bytes.find("EXDATE;VALUE=DATE:20240318\r\n"), std::string::npos) << bytes;
    // The day passed, before and after kivo's own rewrite drops the date.
    for (const std::string& data : {"/~03/18/24 " + Staff, Staff}) {
        SCOPED_TRACE(data);
        writeFile(dataFile, data);
        const Outcome run = runIcs(Invocation{{"sync", "--vdir", vdir}, kivo, dir.path(), day(3, 19, 2024), {}, zone});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(readFile(staff), bytes);
    }
}

// Another program replaces a file by rename while the sync runs, at each
// change the run makes in turn: its version is never written over nor
// removed, and reaches kivo or stays in the folder, named.
TEST_F(Sync, AnotherWriterDuringTheSyncLosesNothing) {
#ifndef KIVO_CHANGE_AT
    GTEST_SKIP() << "no write preload in this build (a sanitized one)";
#else
    ASSERT_NO_FATAL_FAILURE(start(Staff + Dentist));
    const std::string dentist = fileWith("Dentist");
    std::string theirs = readFile(dentist);
    theirs.replace(theirs.find("SUMMARY:Dentist"), 15, "SUMMARY:Dentist moved");
    const auto synced = files();
    const std::string record = readFile(vdir + "/.kivo-ics-record");
    for (int change = 1; change <= 12; ++change) {
        SCOPED_TRACE("written at change " + std::to_string(change));
        std::filesystem::remove_all(vdir);
        std::filesystem::create_directories(vdir);
        for (const auto& [name, bytes] : synced) writeFile(vdir + "/" + name, bytes);
        writeFile(vdir + "/.kivo-ics-record", record);
        writeFile(dataFile, "/3 " + Dentist + Staff);  // the same UID, a new file to write
        writeFile(dir.file("theirs"), theirs);
        const kivo::test::Outcome run = runIcsBinary(
            {"sync", "--vdir", vdir}, "2024-03-15",
            {{"KIVODIR", dir.path()}, {"LD_PRELOAD", kivo::test::fakeTimeLibrary() + ":" + KIVO_CHANGE_AT},
             {"KIVO_WRITE_AT", std::to_string(change)}, {"KIVO_WRITE_FROM", dir.file("theirs")},
             {"KIVO_WRITE_TO", dentist}},
            dir.path());
        EXPECT_TRUE(run.status == 0 || run.status == 2) << kivo::test::describe(run);
        if (std::filesystem::exists(dir.file("theirs"))) std::filesystem::rename(dir.file("theirs"), dentist);
        const Outcome after = sync();
        EXPECT_TRUE(after.status == 0 || after.status == 2) << after.err;
        const bool inKivo = readFile(dataFile).find("Dentist moved") != std::string::npos;
        EXPECT_TRUE(inKivo || readFile(dentist) == theirs) << run.err << after.err;
        EXPECT_EQ(files().size(), 2u);
        EXPECT_EQ(texts().size(), 2u);
    }
#endif
}

TEST_F(Sync, ExportLeavesTheFoldersChangesWaitingForTheNextSync) {
    start(Staff + Dentist);
    edit(fileWith("Dentist"), "SUMMARY:Dentist", "SUMMARY:Dentist 9:45");
    writeFile(vdir + "/phone.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:phone"
                                   "\r\nDTSTART;VALUE=DATE:20240420\r\nSUMMARY:Concert\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    for (int time = 0; time < 2; ++time) {
        const Outcome exported = ics({"export", "--vdir", vdir});
        EXPECT_EQ(exported.status, 0) << exported.err;
    }
    const Outcome run = sync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 Dentist 9:45", "4/20/24 Concert", "Mon */*/* Staff meeting"}));
}

TEST_F(Sync, KivosSideIsGuardedAsTheFoldersIs) {
    const std::string more = "Tue */*/* Bins\n";
    struct Row {
        const char* what;
        std::function<void(Sync&)> change;
        std::string said;  // after "kivo-ics: "
    } rows[] = {
        {"most reminders gone at once", [](Sync& s) { writeFile(s.dataFile, Staff); },
         "3 of the 4 reminders kivo-ics keeps in VDIR are gone from the data file at once"},
        {"another data file",
         [](Sync& s) {
             std::filesystem::create_directories(s.dir.file("other"));
             writeFile(s.dir.file("other/kivo.dat"), Staff + Rent + Dentist);
             s.kivoDir = s.dir.file("other");
         },
         "the data file DIR/other/kivo.dat is not the one of the last sync, DIR/kivo.dat"},
        {"an older copy put back",
         [](Sync& s) {
             writeFile(s.dataFile, Staff + Rent + Dentist);
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, s.dataFile.c_str(), times, 0), 0);
         },
         "the data file DIR/kivo.dat is older than at the last sync (restored?)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(vdir);
        kivoDir = dir.path();
        ASSERT_NO_FATAL_FAILURE(start(Staff + Rent + Dentist + more));
        const auto before = files();
        row.change(*this);
        std::string said = row.said;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"VDIR", vdir}, {"DIR", dir.path()}})
            for (size_t at; (at = said.find(from)) != std::string::npos;) said.replace(at, from.size(), to);
        const size_t gone = row.what[0] == 'm' ? 3 : 1;
        const std::string expected = "kivo-ics: " + said + "; nothing removed from " + vdir +
                                     " (kivo-ics sync --force-delete removes the events of the " +
                                     std::to_string(gone) + " reminders it lacks)\n";
        for (int time = 0; time < 2; ++time) {
            const Outcome run = sync();
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, expected);
            EXPECT_EQ(files(), before);
        }
        EXPECT_EQ(sync({"--force-delete"}).status, 0);
        EXPECT_EQ(files().size(), 4 - gone);
    }
}

TEST_F(Sync, AHeldBackRestoreStaysHeldOnceTheSyncRewroteTheDataFile) {
    ASSERT_NO_FATAL_FAILURE(start(Staff + Rent + Dentist + "Tue */*/* Bins\n"));
    writeFile(dataFile, Staff + Rent + Dentist);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dataFile.c_str(), times, 0), 0);
    // The phone's edit taken in the same run rewrites the data file.
    edit(fileWith("Staff meeting"), "SUMMARY:Staff meeting", "SUMMARY:Staff meeting moved");
    ASSERT_EQ(sync().status, 2);
    ASSERT_EQ(texts().size(), 3u);
    const Outcome again = sync();
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, "kivo-ics: the data file " + dataFile + " still lacks reminders held back at an earlier sync; "
                         "nothing removed from " + vdir + " (kivo-ics sync --force-delete removes the events of the 1 "
                         "reminders it lacks)\n");
    EXPECT_EQ(files().size(), 4u);
    EXPECT_EQ(sync({"--force-delete"}).status, 0);
    EXPECT_EQ(files().size(), 3u);
    expectQuiet();
}

}  // namespace
}  // namespace kivo::ics::test

namespace kivo::ics::test {
namespace {

// On a trip the folder's zone stays: a phone's edit made meanwhile comes in
// at the hour it has at home, and kivo's own files are not made again.
TEST_F(Sync, OnATripTimedEventsStayInTheFoldersZone) {
    kivo = "TIMES";
    zone = "Europe/Berlin";
    ASSERT_NO_FATAL_FAILURE(start("Mon */*/* 9:30 Standup\n" + Dentist));
    const std::string standup = fileWith("Standup");
    const std::string dentist = readFile(fileWith("Dentist"));
    zone = "Europe/Lisbon";
    edit(standup, "SUMMARY:Standup", "SUMMARY:Standup call");
    const Outcome run = sync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kivo-ics: the time zone here is Europe/Lisbon, the events in " + vdir +
                           " are in Europe/Berlin: timed reminders stay in Europe/Berlin (kivo-ics sync --zone "
                           "Europe/Lisbon moves them)\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"4/2/24 Dentist", "Mon */*/* 9:30 Standup call"}));
    EXPECT_EQ(fileWith("Standup call"), standup);
    EXPECT_NE(readFile(standup).find("DTSTART;TZID=Europe/Berlin:"), std::string::npos);
    EXPECT_EQ(readFile(fileWith("Dentist")), dentist);
}

TEST_F(Sync, ARecordsZoneThatCannotBeReadIsNoZone) {
    kivo = "TIMES";
    zone = "UTC";
    ASSERT_NO_FATAL_FAILURE(start("4/2/24 9:30 Dentist\n"));
    std::string record = readFile(vdir + "/.kivo-ics-record");
    record.replace(record.find(" times UTC\n"), 11, " times U%zz\n");
    writeFile(vdir + "/.kivo-ics-record", record);
    const Outcome run = sync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kivo-ics: TIMES is on: the timed reminders' events in " + vdir +
                           " are written again as timed events in UTC\n");
    expectQuiet();
}

}  // namespace
}  // namespace kivo::ics::test
