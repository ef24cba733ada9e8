#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "app/app.h"
#include "console/console.h"
#include "support/harness.h"

namespace kivo {
namespace {

// Runs one settings step on fresh run records; returns what it wrote to
// standard error ("" when it went through).
std::string settingsStep(const std::function<void()>& step) {
    resetRun();
    std::FILE* err = std::tmpfile();
    setStreams(nullptr, err, STDIN_FILENO);
    try {
        step();
    } catch (const RunEnded&) {
    }
    setStreams(nullptr, nullptr, STDIN_FILENO);
    std::rewind(err);
    std::string text;
    for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
    std::fclose(err);
    return text;
}

TEST(KivoVariable, FieldsTakeEffect) {
    struct Row {
        const char* value;
        uint16_t column, row, lookahead, noUpdate;
        const char* path;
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
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(settingsStep([&] { applyKivoVariable(r.value); }), "");
        EXPECT_EQ(run().calColumn, r.column);
        EXPECT_EQ(run().calRow, r.row);
        EXPECT_EQ(run().options.lookaheadDays, r.lookahead);
        EXPECT_EQ(run().options.noUpdate, r.noUpdate);
        EXPECT_EQ(run().dataPath, r.path);
    }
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
        EXPECT_EQ(settingsStep([&] { applyKivoVariable(row.first); }), row.second);
    }
}

TEST(KivoVariable, AttribBuildsThreeSequences) {
    EXPECT_EQ(settingsStep([] { applyKivoVariable("ATTRIB:0,1;33,0 LOOK:4"); }), "");
    EXPECT_EQ(run().attrNormal, "\x1b[0m");
    EXPECT_EQ(run().attrHighlight, "\x1b[1;33m");
    EXPECT_EQ(run().attrExit, "\x1b[0m");
    EXPECT_EQ(run().options.attributesOn, 1);
    EXPECT_EQ(run().options.lookaheadDays, 4);

    EXPECT_EQ(settingsStep([] { applyKivoVariable("ATTRIB:,,7 ATTRIB:1,2,3"); }), "");
    EXPECT_EQ(run().attrNormal, "\x1b[m1m");
    EXPECT_EQ(run().attrHighlight, "\x1b[m2m");
    EXPECT_EQ(run().attrExit, "\x1b[7m3m");
}

TEST(Zivuze, ReadsColumnAndRow) {
    EXPECT_EQ(settingsStep([] { applyZivuze(" 40, 3 trailing"); }), "");
    EXPECT_EQ(run().calColumn, 40);
    EXPECT_EQ(run().calRow, 3);
    for (const char* bad : {"", "40", "40;3", "x,3", "40,"}) {
        SCOPED_TRACE(bad);
        // The message carries its own newline, so an empty line follows it.
        EXPECT_EQ(settingsStep([&] { applyZivuze(bad); }), "kivo: invalid ZIVUZE value\n\n");
    }
}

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
        {"", "", "/kivo.dat"},
        {"/home/ann", "FILE:other.dat", "other.dat"},
        {nullptr, "FILE:notes/", "notes/kivo.dat"},
        {nullptr, "FILE:a:", "a:"},  // a colon is an ordinary character here
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kivo);
        EXPECT_EQ(settingsStep([&] {
                      if (r.kivoDir) applyKivoDir(r.kivoDir);
                      applyKivoVariable(r.kivo);
                      completeDataPath();
                  }),
                  "");
        EXPECT_EQ(run().dataPath, r.path);
    }
}

}  // namespace
}  // namespace kivo
