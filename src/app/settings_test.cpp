/*
 * Pins down how the text of the KIVO and ZIVUZE settings turns into fields of RunState, and which
 * message refuses a bad value. Most tests are tables: each row gets a fresh RunState, runs the
 * parser inside capture, and compares the error text and the resulting fields. The ATTRIB test
 * goes one step further and feeds the parsed sequences to the console, whose look is shared by the
 * whole process and so has to be dropped again afterwards. The data path test depends on the order
 * of its calls: folder first, then the variable, then the completion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "console/console.h"
#include "support/harness.h"

namespace kivo {
namespace {

using test::capture;

// What the console writes for the three ATTRIB parts of a run.
struct Sequences {
    std::string normal, highlight, exit;
};
// Installs the state's three sequences in the console and records what comes out, so the tests
// compare the bytes a terminal would receive rather than the stored fields.
Sequences sequencesOf(const RunState& state) {
    Sequences sequences;
    const auto use = [&] { useAttributes(state.attrNormal, state.attrHighlight, state.attrExit); };
    sequences.normal = capture([&] {
                           use();
                           writeNormal();
                           // The highlight is read from the look, not from captured output; this
                           // has to follow use(), so that the look reflects this state's
                           // sequences.
                           sequences.highlight = runLook(true).highlight;
                       }).out;
    // The exit sequence is the last thing a run's end writes.
    sequences.exit = capture([&] {
                         // Installed again so that this capture, too, runs with the state's
                         // sequences in force when the console is finished.
                         use();
                         finishConsole();
                     }).out;
    // The console holds the sequences outside RunState; left in place, they could show up in the
    // output of a later test.
    dropAttributes();
    return sequences;
}

// The empty value shows the defaults: column 56, row 2, lookahead 10. Field names match in either
// case, a repeated FILE keeps the last path, and 65534 is the largest lookahead accepted, since
// 65535 is refused in the table of bad fields.
TEST(KivoVariable, FieldsTakeEffect) {
    struct Row {
        const char* value;
        uint16_t column, row, lookahead, noUpdate;
        const char* path;
        // Defaulted and last, so that only the rows with BACKUP need to give it.
        uint16_t backup = 0;
    };
    const Row rows[] = {
        {"", 56, 2, 10, 0, ""},
        {"cal:5,7", 5, 7, 10, 0, ""},
        {"Cal:5,7 LOOK:0", 5, 7, 0, 0, ""},
        {"LOOK:65534", 56, 2, 65534, 0, ""},
        {"  FILE:/tmp/x.dat\tNoUpdate", 56, 2, 10, 1, "/tmp/x.dat"},
        {"FILE:a FILE:b", 56, 2, 10, 0, "b"},
        {"CAL:1,2junk LOOK:3", 1, 2, 3, 0, ""},
        // The skip to the next space passes over the tab and the word.
        {"LOOK:5\tNOUPDATE", 56, 2, 5, 0, ""},
        {"LOOK:+7", 56, 2, 7, 0, ""},
        {"BACKUP", 56, 2, 10, 0, "", 1},
        {"backup NOUPDATE LOOK:3", 56, 2, 3, 1, "", 1},
        {"LOOK:3 BackUp", 56, 2, 3, 0, "", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        RunState state;
        EXPECT_EQ(capture([&] { applyKivoVariable(state, r.value); }).err, "");
        EXPECT_EQ(state.calColumn, r.column);
        EXPECT_EQ(state.calRow, r.row);
        EXPECT_EQ(state.lookaheadDays, r.lookahead);
        EXPECT_EQ(state.noUpdate, r.noUpdate);
        EXPECT_EQ(state.dataPath, r.path);
        EXPECT_EQ(state.backup, r.backup);
    }
}

// A tab may follow TIMES or AGENDA, whereas NOUPDATE and BACKUP followed by a tab are refused.
// ALSO collects its paths in the order written, where a second FILE replaces the first, and a path
// already given to FILE is still kept.
TEST(KivoVariable, ListingFieldsAreWordsOfTheirOwn) {
    struct Row {
        const char* value;
        uint16_t times, lookahead, noUpdate;
        uint16_t agenda = 0;
        std::vector<std::string> also = {};
    };
    const Row rows[] = {
        {"", 0, 10, 0},
        {"TIMES", 1, 10, 0},
        {"times LOOK:3", 1, 3, 0},
        {"NOUPDATE Times\tLOOK:3", 1, 3, 1},
        {"LOOK:3 TIMES NOUPDATE", 1, 3, 1},
        // The skip to the next space passes over the tab and the word.
        {"LOOK:3\tTIMES", 0, 3, 0},
        {"AGENDA", 0, 10, 0, 1},
        {"agenda\tTIMES LOOK:14", 1, 14, 0, 1},
        {"ALSO:phone.dat", 0, 10, 0, 0, {"phone.dat"}},
        {"also:/a/b.dat\tALSO:c AGENDA", 0, 10, 0, 1, {"/a/b.dat", "c"}},
        {"FILE:x.dat ALSO:x.dat LOOK:2", 0, 2, 0, 0, {"x.dat"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        RunState state;
        EXPECT_EQ(capture([&] { applyKivoVariable(state, r.value); }).err, "");
        EXPECT_EQ(state.times, r.times);
        EXPECT_EQ(state.lookaheadDays, r.lookahead);
        EXPECT_EQ(state.noUpdate, r.noUpdate);
        EXPECT_EQ(state.agenda, r.agenda);
        EXPECT_EQ(state.alsoPaths, r.also);
    }
}

// A slash is put in only when the folder does not end in one; an absolute path or an empty folder
// leaves the path as written.
TEST(KivoVariable, AlsoPathIsKivoDirsWhenRelative) {
    EXPECT_EQ(alsoPathOf("phone.dat", ""), "phone.dat");
    EXPECT_EQ(alsoPathOf("phone.dat", "/home/a"), "/home/a/phone.dat");
    EXPECT_EQ(alsoPathOf("cal/phone.dat", "/home/a/"), "/home/a/cal/phone.dat");
    EXPECT_EQ(alsoPathOf("/etc/phone.dat", "/home/a"), "/etc/phone.dat");
}

TEST(KivoVariable, BadFieldsAreRefusedInOrder) {
    constexpr const char* notAField = "kivo: field in KIVO variable not FILE, ATTRIB, CAL, or LOOK\n";
    constexpr const char* badAttrib = "kivo: invalid ATTRIB in KIVO variable\n";
    const std::pair<const char*, const char*> rows[] = {
        {"CAL:5", "kivo: invalid CAL in KIVO variable\n"},
        {"CAL:x,5", "kivo: invalid CAL in KIVO variable\n"},
        {"CAL:10, 5", notAField},  // the scan stops at the blank; "5" is a field
        {"LOOK: 5", notAField},
        {"LOOK:", "kivo: invalid LOOK value in KIVO variable\n"},
        {"LOOK:65535", "kivo: invalid LOOK value in KIVO variable\n"},
        {"LOOK:-1", "kivo: invalid LOOK value in KIVO variable\n"},
        {"FILE:", "kivo: invalid FILE in KIVO variable\n"},
        {"FILE: x", "kivo: invalid FILE in KIVO variable\n"},
        {"NOUPDATE\tLOOK:3", notAField},
        {"NOUPDATEX", notAField},
        {"BACKUP\tLOOK:3", notAField},
        {"BACKUPS", notAField},
        {"TIMESX", notAField},
        {"TIMES:", notAField},
        {"TIME", notAField},
        {"AGENDA:", notAField},
        {"AGENDAS", notAField},
        {"ALSO", notAField},
        {"ALSO:", "kivo: invalid ALSO in KIVO variable\n"},
        {"ALSO: x", "kivo: invalid ALSO in KIVO variable\n"},
        {"ATTRIB: 1,2,3", badAttrib},
        {"ATTRIB:1", badAttrib},
        {"ATTRIB:1, 2,3", badAttrib},
        {"ATTRIB:1,2", badAttrib},
        {"ATTRIB:1,2,", badAttrib},
        {"ATTRIB:1,2, 3", badAttrib},
        {"ATTRIB:1 CAL:2,3", badAttrib},
        {"FILE:x.dat bogus LOOK:x", notAField},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        RunState state;
        // Message and exit status are taken from one capture, as a refused field ends the run with
        // status 1.
        const test::Captured step = capture([&] { applyKivoVariable(state, row.first); });
        EXPECT_EQ(step.err, row.second);
        EXPECT_EQ(step.status, 1);
    }
}

// Commas part the three sequences, while a semicolon stays inside its part: "0,1;33,0" gives 0,
// 1;33 and 0.
TEST(KivoVariable, AttribBuildsThreeSequences) {
    RunState one;
    EXPECT_EQ(capture([&] { applyKivoVariable(one, "ATTRIB:0,1;33,0 LOOK:4"); }).err, "");
    const Sequences single = sequencesOf(one);
    EXPECT_EQ(single.normal, "\x1b[0m");
    EXPECT_EQ(single.highlight, "\x1b[1;33m");
    EXPECT_EQ(single.exit, "\x1b[0m");
    EXPECT_EQ(one.attributesOn, 1);
    EXPECT_EQ(one.lookaheadDays, 4);

    RunState two;
    // A second ATTRIB adds to the first without a new escape prefix: the empty first part gives
    // ESC[m, and the 1 then appends "1m", making ESC[m1m.
    EXPECT_EQ(capture([&] { applyKivoVariable(two, "ATTRIB:,,7 ATTRIB:1,2,3"); }).err, "");
    const Sequences twice = sequencesOf(two);
    EXPECT_EQ(twice.normal, "\x1b[m1m");
    EXPECT_EQ(twice.highlight, "\x1b[m2m");
    EXPECT_EQ(twice.exit, "\x1b[7m3m");
}

// Blanks before either number and text after the second are accepted; a missing number or a
// separator other than the comma is not.
TEST(Zivuze, ReadsColumnAndRow) {
    RunState state;
    EXPECT_EQ(capture([&] { applyZivuze(state, " 40, 3 trailing"); }).err, "");
    EXPECT_EQ(state.calColumn, 40);
    EXPECT_EQ(state.calRow, 3);
    for (const char* bad : {"", "40", "40;3", "x,3", "40,"}) {
        SCOPED_TRACE(bad);
        RunState refused;
        // The message carries its own newline, so an empty line follows it.
        EXPECT_EQ(capture([&] { applyZivuze(refused, bad); }).err, "kivo: invalid ZIVUZE value\n\n");
    }
}

// The name kivo.dat is added when the path is empty or ends in a slash. Unlike an ALSO path, a
// relative FILE path is not joined to the folder: /home/ann with FILE:other.dat stays other.dat.
TEST(DataPath, IsCompletedFromDirectoryAndFile) {
    struct Row {
        const char* kivoDir;  // null: not set
        const char* kivo;
        const char* path;
    };
    const Row rows[] = {
        {nullptr, "", "kivo.dat"},
        {"/home/ann", "", "/home/ann/kivo.dat"},
        {"/home/ann/", "", "/home/ann/kivo.dat"},
        {"", "", "kivo.dat"},  // set but empty: not the root
        {"/home/ann", "FILE:other.dat", "other.dat"},
        {nullptr, "FILE:notes/", "notes/kivo.dat"},
        {nullptr, "FILE:a:", "a:"},  // a colon is an ordinary character here
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kivo);
        RunState state;
        EXPECT_EQ(capture([&] {
                      // Skipped for null, so that a folder never set is tested apart from one set
                      // to an empty string.
                      if (r.kivoDir) readKivoDir(state, r.kivoDir);
                      applyKivoVariable(state, r.kivo);
                      completeDataPath(state);
                  }).err,
                  "");
        EXPECT_EQ(state.dataPath, r.path);
    }
}

}  // namespace
}  // namespace kivo
