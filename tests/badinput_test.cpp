// Bad input of every kind: data files holding NUL bytes, bytes that are not
// UTF-8, a 1 MB line, 200,000 lines and random binary; command lines of
// 100 KB and of control characters; KIVO, KIVODIR and ZIVUZE values of
// 100 KB, with unterminated fields and keywords in odd case and spacing.
// Every case has one exact outcome; none crashes, hangs, writes beside the
// data file or changes the data file when it ends with an error.
//
// KIVO_LONG_TESTS=1 makes the random data files many more (tests/long/faults.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/datafiles.h"
#include "support/harness.h"
#include "support/process.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Starts the program on damaged input and compares the whole result with the expected one. In the
// table tests a Case goes to expectOutcome, which writes the files into a new directory, takes a
// snapshot, runs the program through runBounded and then checks exit status, both output streams,
// the data file and its neighbours. The random test has no exact answer to compare with, so it
// builds files from seeded generators and checks properties: the run ends, errors leave the file
// alone, rewrites read back. Tests share nothing but the constants below.
const std::string StaffLine = fileLine("11/28/88", "Mon", "*/*/*", "Staff meeting");
const std::string ChristmasLine = oneTimeLine("12/25/88", "Christmas party");
const std::string ExpiredLine = oneTimeLine("11/20/88", "Old news");
// Listed lines leave out the state group, the switches and the date pattern of the stored line and
// show weekday, day and text, so they have to be spelled apart from StaffLine and ChristmasLine.
const std::string StaffListed = "Mon 11/28/88 Staff meeting\n";
const std::string ChristmasListed = "Sun 12/25/88 Christmas party\n";
const std::string NoDate = "kivo: no date found for reminder (in command line)\n";
const std::string NotAField = "kivo: field in KIVO variable not FILE, ATTRIB, CAL, or LOOK\n";

// A reference copies nothing and does not read the string while the globals are being set up.
const std::string& Usage = UsageText;

// Gives the same bytes for the same size, seed and range, because each call seeds its own
// generator. Both limits are included and have to stay within 0 to 255. The distribution works on
// int since the standard does not define it for character types. A size of 0 gives an empty
// string.
std::string randomBytes(size_t size, unsigned seed, int low = 0, int high = 255) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(low, high);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    return bytes;
}

// The reserve gets the full length at once, so 12,800 copies of the 8 byte field "LOOK:30 " make
// 102,400 bytes without growing the string step by step.
std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// One run in a fresh directory holding the data file (and any other files);
// the outcome must match exactly and nothing beside the data file may change.
struct Case {
    // The tables fill these members by position, so a new member in the middle shifts the meaning
    // of the rows below. The data file may hold NUL bytes, which is why rows build it as
    // std::string and not from a plain literal.
    std::string content;                          // the data file kivo.dat
    std::vector<std::string> args;                // the command line's words
    std::map<std::string, std::string> env;       // KIVO, KIVODIR, ZIVUZE
    std::string input;                            // standard input
    std::map<std::string, std::string> others;    // more files in the directory
    int status;
    std::string out;
    std::string err;
    // An {} here means "same as content", not "empty". A row that expects an emptied data file has
    // to give an explicit empty string.
    std::optional<std::string> after;             // the data file afterwards; none = unchanged
};

// Uses EXPECT and not ASSERT throughout, so one failing row still reports its status, both streams
// and the files together, and the rows after it still run.
void expectOutcome(const Case& c) {
    TempDir dir;
    const std::string dataFile = dir.file("kivo.dat");
    writeFile(dataFile, c.content);
    for (const auto& [name, content] : c.others) writeFile(dir.file(name), content);
    // Taken after the other files are written and before the start; otherwise those files would
    // count as changes made by the run.
    const Tree before = snapshot(dir.path());

    Launch launch;
    launch.args = c.args;
    launch.env = c.env;
    launch.input = c.input;
    launch.dir = dir.path();
    Outcome r = runBounded(launch);

    EXPECT_FALSE(r.hung) << "still running after a minute";
    EXPECT_EQ(r.status, c.status) << describe(r);
    // Compared inside EXPECT_TRUE with a short extract as message. EXPECT_EQ would print both
    // strings in full and try to show their difference, which for outputs of a megabyte or 200,000
    // lines buries the report.
    EXPECT_TRUE(r.out == c.out) << "standard output differs: " << r.out.size() << " bytes, expected "
                                << c.out.size() << "; begins " << r.out.substr(0, 200);
    EXPECT_TRUE(r.err == c.err) << "standard error differs: " << r.err.substr(0, 400);
    const std::string expected = c.after.value_or(c.content);
    EXPECT_TRUE(readFile(dataFile) == expected) << "the data file holds " << readFile(dataFile).size()
                                                << " bytes, expected " << expected.size();
    // The data file is taken out on both sides because its content is compared above and a rewrite
    // may rightly change it. What remains shows leftovers such as a temporary file, and changes to
    // the other files.
    EXPECT_EQ(without(snapshot(dir.path()), {"kivo.dat"}), without(before, {"kivo.dat"}))
        << "the run changed something beside the data file";
}

TEST(BadInput, DataFileContent) {
    const std::string& B = Banner;
    const std::string megabyte(1 << 20, 'x');
    // Each group breaks UTF-8 in its own way: a lead byte before a blank, bytes that the encoding
    // does not have, a lead byte before an ordinary character, a surrogate, a five-byte form and a
    // continuation byte on its own.
    const std::string oddBytes = "caf\xe9 \xff\xfe \xc3\x28 \xed\xa0\x80 \xf8\x88\x80\x80\x80 \x80";

    std::string brokenLast, tied, tiedListed;
    for (int i = 0; i < 199999; ++i) brokenLast += ChristmasLine;
    brokenLast += "(12/25/88 broken\n";
    // The tasks fall on one day, so the date gives the program nothing to order them by. The
    // numbers show the order kept: "task 10" must follow "task 9", where sorting by text would put
    // it behind "task 1".
    for (int i = 0; i < 200000; ++i) {
        tied += fileLine("11/28/88", "Mon", "*/*/*", "task " + std::to_string(i));
        tiedListed += "Mon 11/28/88 task " + std::to_string(i) + "\n";
    }
    // Random bytes shaped so that the first line's fate is known.
    std::string openGroup = "(" + randomBytes(65536, 7);
    // With each closing parenthesis removed, the group opened at column 1 cannot end, wherever a
    // random newline, NUL or Ctrl-Z happens to cut the first line.
    std::erase(openGroup, ')');
    std::string noAscii = randomBytes(65536, 11, 0x80, 0xff);
    for (size_t i = 0; i < noAscii.size(); i += 97) noAscii[i] = "\x01\x07\x0b\x0c\x1b\x7f"[i % 6];
    std::string nulInText = StaffLine, nulInGroup = StaffLine;
    // The blank before "meeting" is overwritten, so the line keeps its length and its newline. The
    // text ends at "Staff" and the rest of the line is dropped from the listing, but stays in the
    // file because nothing is rewritten.
    nulInText[nulInText.find(" meeting")] = '\0';
    // Index 6 is the second slash of "(11/28/88)", so the NUL lands between "28" and "/88", before
    // the group is closed.
    nulInGroup.insert(6, 1, '\0');
    const std::string afterCtrlZ = StaffLine + "\x1a" + randomBytes(65536, 13);

    // File columns count from 1 and name the start of the bad item, not the bad byte. The group
    // "(11/28/88)" takes 10 columns and a blank the 11th, so the damaged date is at 12; behind
    // 1,048,576 blanks it is at 1048577. Rows with /U force a rewrite, which is what shows that
    // odd or long texts survive being written. The row that starts with a NUL passes the length 12
    // itself, as a string made from the bare literal would be empty.
    const std::pair<const char*, Case> cases[] = {
        {"a NUL byte ends the text",
         {nulInText, {}, {}, "", {}, 0,
          "Mon 11/28/88 Staff\n", "", {}}},
        {"a NUL byte first leaves an empty line",
         {std::string("\0junk words\n", 12) + StaffLine, {}, {}, "", {}, 0, StaffListed, "", {}}},
        {"a NUL byte inside the state group",
         {nulInGroup, {}, {}, "", {}, 1, "",
          B + "kivo: invalid data (in file, line 1 near column 1)\n", {}}},
        {"bytes that are not UTF-8 stay in the text through a rewrite",
         {fileLine("11/28/88", "Mon", "*/*/*", oddBytes), {"/U"}, {}, "", {}, 0, "Mon 11/28/88 " + oddBytes + "\n", B,
          {}}},
        {"a byte-order mark begins the text of the first line",
         {"\xef\xbb\xbf" + StaffLine, {}, {}, "", {}, 1, "",
          B + "kivo: no date found for reminder (in file, line 1)\n", {}}},
        {"a high byte inside a date",
         {StaffLine + "(11/28/88) 12/2\xb5 party\n", {}, {}, "", {}, 1, "",
          B + "kivo: bad date specified (in file, line 2 near column 12)\n", {}}},
        {"a 1 MB line is read whole and written back whole",
         {fileLine("11/28/88", "Mon", "*/*/*", megabyte), {"/U"}, {}, "", {}, 0, "Mon 11/28/88 " + megabyte + "\n", B,
          {}}},
        {"1 MB of blanks before a bad date",
         {std::string(1 << 20, ' ') + "12/25x party\n", {}, {}, "", {}, 1, "",
          B + "kivo: bad date specified (in file, line 1 near column 1048577)\n", {}}},
        {"a 1 MB line without its closing parenthesis",
         {StaffLine + "(" + megabyte + "\n", {}, {}, "", {}, 1, "",
          B + "kivo: invalid data (in file, line 2 near column 1)\n", {}}},
        {"200,000 lines, the last one broken",
         {brokenLast, {}, {}, "", {}, 1, "", B + "kivo: invalid data (in file, line 200000 near column 1)\n", {}}},
        {"200,000 reminders of one day are listed and rewritten in file order",
         {tied, {"/U"}, {}, "", {}, 0, tiedListed, B, tied}},
        {"random bytes behind a Ctrl-Z are not read", {afterCtrlZ, {}, {}, "", {}, 0, StaffListed, "", {}}},
        {"a rewrite ends the file where Ctrl-Z ended the data",
         {afterCtrlZ, {"/U"}, {}, "", {}, 0, StaffListed, B, StaffLine}},
        {"random bytes behind an opening parenthesis",
         {openGroup, {}, {}, "", {}, 1, "", B + "kivo: invalid data (in file, line 1 near column 1)\n", {}}},
        {"random bytes outside ASCII",
         {noAscii, {}, {}, "", {}, 1, "", B + "kivo: no date found for reminder (in file, line 1)\n", {}}},
        {"a carriage return inside a line cuts it",
         {fileLine("11/28/88", "Mon", "*/*/*", "Staff\rjunk"), {}, {}, "", {}, 0, "Mon 11/28/88 Staff\n", "", {}}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        expectOutcome(c);
    }
}

TEST(BadInput, CommandLine) {
    const std::string& B = Banner;
    const std::string base = StaffLine + ChristmasLine;
    // Linux with 4 KB pages refuses a single argument or environment string of 128 KB, and then
    // the program would not start at all. The 102,400 bytes here stay below that; check the limit
    // before raising the size.
    const std::string longText(100 * 1024, 'y');
    // The percent signs catch a text used as a printf format: "%s" or "%d" would then come out as
    // something else, or the run would crash.
    const std::string controls = "ring\x01\x07\x1b[2J\x7f%s%n%d";
    // Counted with one separator each, 20,480 words of 4 letters and 25,600 switches of 3
    // characters both come to 102,400 bytes.
    std::vector<std::string> manyWords(20 * 1024, "word");
    std::vector<std::string> manySwitches(25 * 1024, "/30");

    // Columns on the command line are one higher than the position: a date at the very start is
    // reported at column 2, and one behind 100,000 blanks at 100002. An added reminder goes in
    // front of those of the same day, so the long text is expected before ChristmasLine and the
    // 11/28 one before StaffLine. The 30 day switch brings Christmas into the listing, which the
    // default range leaves out.
    const std::pair<const char*, Case> cases[] = {
        {"a 100 KB text is stored whole",
         {base, {"12/25", longText}, {}, "", {}, 0, StaffListed, B,
          StaffLine + oneTimeLine("12/25/88", longText) + ChristmasLine}},
        {"100 KB of words and no date", {base, manyWords, {}, "", {}, 1, "", B + NoDate, {}}},
        {"100 KB of blanks before a bad date",
         {base, {std::string(100000, ' ') + "12/25x"}, {}, "", {}, 1, "",
          B + "kivo: bad date specified (in command line near column 100002)\n", {}}},
        {"100 KB of lookahead switches", {base, manySwitches, {}, "", {}, 0, StaffListed + ChristmasListed, "", {}}},
        {"control characters and a format stay in the text",
         {base, {"11/28", controls}, {}, "", {}, 0, "Mon 11/28/88 " + controls + "\n" + StaffListed, B,
          oneTimeLine("11/28/88", controls) + base}},
        {"only control characters", {base, {"\x01\x02\x03\x1b"}, {}, "", {}, 1, "", B + NoDate, {}}},
        // Named with the control byte shown as "?", which no terminal acts on.
        {"an escape as a switch letter",
         {base, {"/\x1b[2J"}, {}, "", {}, 1, "", B + "kivo: unknown switch /?[2J (in command line)\n" + Usage, {}}},
        {"high bytes as a word", {base, {"\xff\xfe"}, {}, "", {}, 1, "", B + NoDate, {}}},
        {"a high byte inside a date",
         {base, {"12/2\xb5", "party"}, {}, "", {}, 1, "",
          B + "kivo: bad date specified (in command line near column 2)\n", {}}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        expectOutcome(c);
    }
}

TEST(BadInput, Environment) {
    const std::string base = StaffLine + ChristmasLine;
    const std::string withExpired = StaffLine + ChristmasLine + ExpiredLine;
    const std::string longName(100000, 'n');
    // The path still names the run's own directory, however often "./" is repeated, so its length
    // is the one thing that can make the open fail.
    const std::string longDir = repeated("./", 50000);
    const std::string both = StaffListed + ChristmasListed;
    auto kivo = [](const std::string& value) { return std::map<std::string, std::string>{{"KIVO", value}}; };
    // Errors in the environment variables are expected without the banner that precedes errors in
    // the command line or the data file.
    auto badField = [](const char* field) { return "kivo: invalid " + std::string(field) + " in KIVO variable\n"; };

    // LOOK:30 serves as a probe: Christmas is listed when the field was reached and read, so it
    // shows that junk behind "CAL:5,5" is skipped up to the next blank. The expired line does the
    // same for NOUPDATE: it stays when the field works and is dropped when a tab hides it. The "y"
    // given to the overlong file name would accept an offer to create the file, yet the run has to
    // end with the open error. A keyword needs its value directly behind it, so a blank after
    // "LOOK:" is an error.
    const std::pair<const char*, Case> cases[] = {
        // 100 KB values
        {"KIVO: 100 KB of blanks before a field",
         {base, {}, kivo(std::string(100000, ' ') + "LOOK:30"), "", {}, 0, both, "", {}}},
        {"KIVO: one field 12,800 times", {base, {}, kivo(repeated("LOOK:30 ", 12800)), "", {}, 0, both, "", {}}},
        {"KIVO: 100 KB that is no field", {base, {}, kivo(std::string(100000, 'x')), "", {}, 1, "", NotAField, {}}},
        {"KIVO: a file name of 100 KB is used whole, and too long to look up",
         {base, {}, kivo("FILE:" + longName), "y", {}, 1, "",
          "kivo: can't open data file " + longName + ": File name too long\n", {}}},
        {"KIVO: 100 KB behind the calendar numbers",
         {base, {}, kivo("CAL:5,5" + std::string(100000, 'x') + " LOOK:30"), "", {}, 0, both, "", {}}},
        {"KIVO: an attribute part of 100 KB, where no terminal could show it",
         {base, {}, kivo("ATTRIB:" + std::string(100000, '1') + ",1,1"), "", {}, 0, StaffListed, "", {}}},
        {"KIVODIR: a directory of 100 KB is used whole, and too long to look up",
         {base, {}, {{"KIVODIR", longDir}}, "", {}, 1, "",
          "kivo: can't open data file " + longDir + "kivo.dat: File name too long\n", {}}},
        {"ZIVUZE: 100 KB behind the numbers",
         {base, {}, {{"ZIVUZE", "10,5" + std::string(100000, 'x')}}, "", {}, 0, StaffListed, "", {}}},
        {"ZIVUZE: 100 KB of blanks before the numbers",
         {base, {}, {{"ZIVUZE", std::string(100000, ' ') + "1,2"}}, "", {}, 0, StaffListed, "", {}}},
        {"ZIVUZE: 100 KB that is no number",
         {base, {}, {{"ZIVUZE", std::string(100000, 'x')}}, "", {}, 1, "", "kivo: invalid ZIVUZE value\n\n", {}}},
        // unterminated fields
        {"KIVO: FILE: with no name", {base, {}, kivo("FILE:"), "", {}, 1, "", badField("FILE"), {}}},
        {"KIVO: FILE: with no name after a good field",
         {base, {}, kivo("LOOK:30 FILE:"), "", {}, 1, "", badField("FILE"), {}}},
        {"KIVO: FILE: followed by a blank", {base, {}, kivo("FILE: kivo.dat"), "", {}, 1, "", badField("FILE"), {}}},
        {"KIVO: CAL: with no numbers", {base, {}, kivo("CAL:"), "", {}, 1, "", badField("CAL"), {}}},
        {"KIVO: CAL: with one number", {base, {}, kivo("CAL:5"), "", {}, 1, "", badField("CAL"), {}}},
        {"KIVO: CAL: ending at its comma", {base, {}, kivo("CAL:5,"), "", {}, 1, "", badField("CAL"), {}}},
        {"KIVO: LOOK: with no number",
         {base, {}, kivo("FILE:kivo.dat LOOK:"), "", {}, 1, "", "kivo: invalid LOOK value in KIVO variable\n", {}}},
        {"KIVO: LOOK:-1", {base, {}, kivo("LOOK:-1"), "", {}, 1, "", "kivo: invalid LOOK value in KIVO variable\n", {}}},
        {"KIVO: LOOK:65535",
         {base, {}, kivo("LOOK:65535"), "", {}, 1, "", "kivo: invalid LOOK value in KIVO variable\n", {}}},
        {"KIVO: ATTRIB: with nothing", {base, {}, kivo("ATTRIB:"), "", {}, 1, "", badField("ATTRIB"), {}}},
        {"KIVO: ATTRIB: with one part", {base, {}, kivo("ATTRIB:1"), "", {}, 1, "", badField("ATTRIB"), {}}},
        {"KIVO: ATTRIB: with two parts", {base, {}, kivo("ATTRIB:1,2"), "", {}, 1, "", badField("ATTRIB"), {}}},
        {"KIVO: ATTRIB: ending at its second comma",
         {base, {}, kivo("ATTRIB:1,2,"), "", {}, 1, "", badField("ATTRIB"), {}}},
        {"KIVO: NOUPDATE followed by a tab", {base, {}, kivo("NOUPDATE\t"), "", {}, 1, "", NotAField, {}}},
        {"KIVO: NOUPDATE run into another word", {base, {}, kivo("NOUPDATEX"), "", {}, 1, "", NotAField, {}}},
        {"ZIVUZE: empty", {base, {}, {{"ZIVUZE", ""}}, "", {}, 1, "", "kivo: invalid ZIVUZE value\n\n", {}}},
        {"ZIVUZE: one number", {base, {}, {{"ZIVUZE", "5"}}, "", {}, 1, "", "kivo: invalid ZIVUZE value\n\n", {}}},
        {"ZIVUZE: ending at its comma",
         {base, {}, {{"ZIVUZE", "5,"}}, "", {}, 1, "", "kivo: invalid ZIVUZE value\n\n", {}}},
        // keywords in odd case and spacing
        {"KIVO: look:30", {base, {}, kivo("look:30"), "", {}, 0, both, "", {}}},
        {"KIVO: LoOk:30 between blanks and tabs", {base, {}, kivo(" \t LoOk:30 \t "), "", {}, 0, both, "", {}}},
        {"KIVO: cal:5,5 and Look:30", {base, {}, kivo("cal:5,5 Look:30"), "", {}, 0, both, "", {}}},
        {"KIVO: a blank behind LOOK:", {base, {}, kivo("LOOK: 30"), "", {}, 1, "", NotAField, {}}},
        {"KIVO: a blank behind the comma of CAL:", {base, {}, kivo("Cal:10, 5"), "", {}, 1, "", NotAField, {}}},
        {"KIVO: fIlE: names another file",
         {base, {}, kivo("fIlE:other.dat"), "", {{"other.dat", fileLine("11/28/88", "Mon", "*/*/*", "Other")}}, 0,
          "Mon 11/28/88 Other\n", "", {}}},
        {"KIVO: nOuPdAtE keeps an expired reminder",
         {withExpired, {}, kivo("nOuPdAtE"), "", {}, 0, StaffListed, "", {}}},
        {"KIVO: NoUpdate before LOOK:30", {withExpired, {}, kivo("NoUpdate LOOK:30"), "", {}, 0, both, "", {}}},
        {"KIVO: a tab between LOOK:5 and NOUPDATE hides NOUPDATE",
         {withExpired, {}, kivo("LOOK:5\tNOUPDATE"), "", {}, 0, StaffListed, "", base}},
        {"KIVO: set and empty", {withExpired, {}, kivo(""), "", {}, 0, StaffListed, "", base}},
        {"KIVODIR: . without its slash", {base, {}, {{"KIVODIR", "."}}, "", {}, 0, StaffListed, "", {}}},
        {"KIVODIR: ./ with its slash", {base, {}, {{"KIVODIR", "./"}}, "", {}, 0, StaffListed, "", {}}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        expectOutcome(c);
    }
}

// Texts that hold the bytes which end a line or the data when the file is read
// back: whatever the adding run does with them, the reminders around them stay
// and the next runs read the file without error.
TEST(BadInput, LineBreakInTextLosesNoReminder) {
    const std::string& B = Banner;
    const std::string later = oneTimeLine("01/05/89", "Later");
    const std::string base = StaffLine + ChristmasLine + later;
    // The last text is written as two literals because a hex escape takes as many hex digits as
    // follow, and "b" is one; joined, "\x1ab" would be a single character out of range.
    for (const char* text : {"a\nb", "a\n(b", "a\nEVERY Mon injected", "a\rb", "a\x1a" "b"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        TempDir dir;
        const std::string dataFile = dir.file("kivo.dat");
        writeFile(dataFile, base);
        Launch launch;
        launch.dir = dir.path();
        launch.args = {"11/29", text};
        // The status is left unchecked, since refusing the text and storing part of it are both
        // allowed here. A hang or death by a signal is not.
        Outcome added = runBounded(launch);
        EXPECT_FALSE(added.hung);
        EXPECT_EQ(added.signal, 0);

        launch.args = {"/U"};
        // The second pass reads what the first one wrote, so a rewrite that spoils the file shows
        // up as an error there.
        for (int run = 0; run < 2; ++run) {
            Outcome next = runBounded(launch);
            EXPECT_EQ(next.status, 0) << describe(next);
            EXPECT_EQ(next.err, B);
        }
        const std::string content = readFile(dataFile);
        for (const std::string& line : {StaffLine, ChristmasLine, later})
            EXPECT_NE(content.find(line), std::string::npos) << "lost: " << line;
        // One of the texts holds this word, behind a line break and a valid "EVERY Mon". The word
        // may not turn up anywhere in the file, on a line of its own or within another.
        EXPECT_EQ(content.find("injected"), std::string::npos) << "a text became a reminder of its own";
    }
}

// Pieces of the reminder language in random order.
std::string randomPieces(std::mt19937& random) {
    static const std::string pieces[] = {
        "(",    ")",   "/",   "*",   " ",   "\t",  "\n",  "\r\n", "\x1a", "1",      "12",     "31",   "88",
        "2000", "/~",  "/D ", "/F ", "/U",  "/P",  "/L(", "/Y",   "/3 ",  "-",      "EVERY ", "TODAY ",
        "Mon ", "fri ", "12/25 ", "*/15/* ", "2/29/* ", "1/1/0 ", "6/90 ", "x", "party", "\xff", "\xc3\xa9", "am",
        "pm",   "%s",  std::string(1, '\0')};
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::string content;
    // The count is drawn once, in the loop's initialiser, and gives 1 to 400 pieces.
    for (size_t i = std::uniform_int_distribution<size_t>(1, 400)(random); i > 0; --i) content += pieces[pick(random)];
    return content;
}

// Lines shaped like reminders (state, switches, weekday, date, text), now and
// then with one byte damaged.
std::string reminderLikeLines(std::mt19937& random) {
    static const std::vector<std::string> groups = {"", "(11/28/88) ", "(12/25/88)   ", "(01/01/100) ", "(x) "};
    static const std::vector<std::string> switches = {"",        "",        "",     "/~11/30/88 ", "/~11/20/88 ",
                                                      "/5 ",     "/0 ",     "/65535 ", "/Y1950 ", "/U ",
                                                      "/P ",     "/D ",     "/F ",  "/L "};
    static const std::vector<std::string> days = {"", "", "Mon ", "sat ", "EVERY ", "EVERY fri ", "TODAY "};
    static const std::vector<std::string> dates = {"12/25 ",  "12/25/88 ", "*/15/* ",   "2/29/* ", "*/*/* ",
                                                   "11/20/88 ", "1/1/0 ",   "6/90 ",     "13 ",     "31 ",
                                                   "6/*/89 ",  "12/31/80 ", "1/1/81 ",   ""};
    static const std::vector<std::string> texts = {"party", "Staff meeting", "5 pm dentist", "x", "", "\xc3\xa9t\xc3\xa9",
                                                   "%s%n"};
    static const std::vector<std::string> ends = {"\n", "\n", "\r\n", ""};
    auto any = [&random](const std::vector<std::string>& choices) {
        return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
    };
    std::string content;
    for (size_t i = std::uniform_int_distribution<size_t>(1, 6)(random); i > 0; --i) {
        // The parts are joined in this order, but C++ does not fix the order in which they are
        // drawn. Another compiler may therefore build other lines from the same seed.
        std::string line = any(groups) + any(switches) + any(days) + any(dates) + any(texts);
        // The empty check has to come first: each part can be empty, and a length of 0 would make
        // the modulus below divide by zero. About one line in twenty is damaged.
        if (!line.empty() && random() % 20 == 0)
            line[random() % line.size()] = static_cast<char>(random() % 256);
        content += line + any(ends);
    }
    return content;
}

// Random data files of three kinds (raw bytes, pieces of the language, lines
// shaped like reminders): every run ends by itself with status 0 or 1, an
// error leaves the file as it was, and a file the program rewrote reads back
// without error.
TEST(BadInput, RandomDataFilesEndCleanly) {
    const size_t files = longTests() ? 3000 : 60;
    // The fixed seed gives the same files on each run of one build. The standard fixes the output
    // of mt19937 but not that of the distributions, so a file number from a failure may stand for
    // other content under another library.
    std::mt19937 random(5);
    size_t errors = 0, rewrites = 0;
    for (size_t n = 0; n < files; ++n) {
        std::string content;
        // The three kinds take turns, 20 files each in the short run and 1,000 each in the long
        // one. Raw files are seeded with their own number and may be empty.
        if (n % 3 == 0)
            content = randomBytes(std::uniform_int_distribution<size_t>(0, 4096)(random), static_cast<unsigned>(n));
        else if (n % 3 == 1)
            content = randomPieces(random);
        else
            content = reminderLikeLines(random);
        SCOPED_TRACE("file " + std::to_string(n) + ": " + testing::PrintToString(content.substr(0, 300)));
        TempDir dir;
        const std::string dataFile = dir.file("kivo.dat");
        writeFile(dataFile, content);
        const Tree before = snapshot(dir.path());
        Launch launch;
        launch.dir = dir.path();
        Outcome r = runBounded(launch, std::chrono::seconds(30));
        // Stops the test at once, as status and file content mean nothing for a run that had to be
        // cut off.
        ASSERT_FALSE(r.hung) << "still running after 30 seconds";
        ASSERT_EQ(r.signal, 0) << describe(r);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << describe(r);
        EXPECT_EQ(without(snapshot(dir.path()), {"kivo.dat"}), without(before, {"kivo.dat"}));
        const std::string after = readFile(dataFile);
        // A plain listing can change the file too, for example by dropping expired reminders. A
        // rewrite that gives the same bytes is not counted, and neither is a run that leaves the
        // file alone, so the two counters need not add up to the number of files.
        if (r.status == 1) {
            ++errors;
            EXPECT_TRUE(after == content) << "a run that ended with an error changed the data file";
        } else if (after != content) {
            ++rewrites;
            Outcome again = runBounded(launch, std::chrono::seconds(30));
            EXPECT_EQ(again.status, 0) << "the rewritten file does not read back: " << describe(again)
                                       << "\nfile: " << testing::PrintToString(after.substr(0, 600));
        }
        // Failed EXPECTs do not leave the loop by themselves. Stopping at the first bad file keeps
        // the long run from repeating one failure thousands of times.
        if (HasFailure()) break;
    }
    if (longTests())
        std::printf("kivo-long: random data files: %zu runs, %zu ended with an error and left the file, %zu rewrote it "
                    "and the rewrite read back\n",
                    files, errors, rewrites);
}

}  // namespace
}  // namespace kivo::test
