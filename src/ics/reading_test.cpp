// The reading of a calendar to import: lines unfolded as libical reads them,
// each calendar handed over whole with each of its components, and inputs
// refused whole (too large, nested too deep, too many zones) before libical
// sees them, with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ics/component.h"
#include "ics/ics.h"
#include "ics/reading.h"
#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

// What one visit saw: the calendar's number and PRODID, the component's kind
// and SUMMARY, and the TZIDs of the zones beside it, sorted.
struct Seen {
    size_t number = 0;  // of the calendar
    // Empty when the calendar has no PRODID, as for a bare component, whose made-up calendar
    // carries no properties.
    std::string product;
    std::string kind;
    std::string summary;
    std::vector<std::string> zones;
    // Compares all five fields, so an expected list fails on a wrong calendar number or a missing
    // zone as well as on a wrong summary.
    bool operator==(const Seen&) const = default;
};
// GoogleTest prints a Seen through this when a comparison fails; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    out << seen.number << " " << seen.product << " " << seen.kind << " \"" << seen.summary << "\" zones";
    for (const std::string& zone : seen.zones) out << " " << zone;
    return out;
}

// Runs eachComponent over text and returns what its visits saw, in their order; shape is filled on
// the way, so a caller looks at it after this call. The strings are copied into Seen because the
// calendar's tree is freed after its last visit.
std::vector<Seen> visitAll(const std::string& text, InputShape& shape) {
    std::vector<Seen> seen;
    shape = eachComponent(text, [&](icalcomponent* calendar, icalcomponent* component, size_t number) {
        Seen one;
        one.number = number;
        icalproperty* product = icalcomponent_get_first_property(calendar, ICAL_PRODID_PROPERTY);
        one.product = product ? icalproperty_get_prodid(product) : "";
        one.kind = icalcomponent_kind_to_string(icalcomponent_isa(component));
        icalproperty* summary = icalcomponent_get_first_property(component, ICAL_SUMMARY_PROPERTY);
        one.summary = summary ? icalproperty_get_summary(summary) : "";
        // This walk moves the calendar's own component iterator. That is allowed in a visit
        // because eachComponent gathers the components of a calendar before it calls the first
        // one.
        for (icalcomponent* zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone;
             zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT))
            one.zones.emplace_back(icalproperty_get_tzid(icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY)));
        // Sorted as text, so that expected lists need not follow the order of the zones in the
        // calendar. "Zone/10" comes before "Zone/2".
        std::sort(one.zones.begin(), one.zones.end());
        // Holds for a bare event too: it is handed over inside the calendar that parseRoot put
        // around it.
        EXPECT_EQ(icalcomponent_get_parent(component), calendar);
        seen.push_back(std::move(one));
    });
    return seen;
}

// A whole VTIMEZONE with a single STANDARD part, ready to stand between the lines of a calendar.
// Its times don't matter here, since the tests that use it look at the TZID alone.
std::string zone(const std::string& tzid) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
           "\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
           "END:STANDARD\r\nEND:VTIMEZONE\r\n";
}

// Each row gives a text and the visits it must lead to. In the first, the breaks before the space
// and the tab go together with that one character, so "Gr", "üß" and "e" join to "Grüße". With two
// carriage returns at a line's end, unfolding drops the one before the line feed and leaves the
// other, which must not keep BEGIN and END lines from being recognised. In the row of three roots
// the numbers run 0, 1, 2, the bare event counting as a calendar of its own.
TEST(Reading, EachComponentIsHandedOverAloneWithItsCalendar) {
    // Leaves the calendar open: a row that starts with it must add its own END:VCALENDAR.
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//A//B//EN\r\n";
    // 1 MiB in one line, to show that a line's length has no bound of its own below the input's.
    const std::string longText(1 << 20, 'x');
    struct Row {
        const char* what;
        std::string text;
        std::vector<Seen> seen;
    } rows[] = {
        {"folded with CR LF and a space, LF and a tab",
         head + "BEGIN:VEVENT\r\nSUMMARY:Gr\r\n \xC3\xBC\xC3\x9F\r\n\te\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{0, "-//A//B//EN", "VEVENT", "Gr\xC3\xBC\xC3\x9F" "e", {}}}},
        {"LF only, no line end at the end, lower case",
         "begin:vcalendar\nprodid:x\nbegin:vevent\nsummary:Lf\nend:vevent\nend:vcalendar",
         {{0, "x", "VEVENT", "Lf", {}}}},
        {"lines ending in two carriage returns",
         "BEGIN:VCALENDAR\r\r\nPRODID:cr\r\r\nBEGIN:VEVENT\r\r\nSUMMARY:Cr\r\r\nEND:VEVENT\r\r\nEND:VCALENDAR\r\r\n",
         {{0, "cr", "VEVENT", "Cr", {}}}},
        {"a NUL byte, which would end libical's text, becomes U+FFFD",
         head + "BEGIN:VEVENT\r\nSUMMARY:a" + std::string(1, '\0') + "b\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{0, "-//A//B//EN", "VEVENT", "a\xEF\xBF\xBD" "b", {}}}},
        {"a long unfolded line whole",
         head + "BEGIN:VEVENT\r\nSUMMARY:" + longText + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{0, "-//A//B//EN", "VEVENT", longText, {}}}},
        {"every zone of its calendar, also one given after it; properties between components",
         head + zone("Zone/A") + "BEGIN:VEVENT\r\nSUMMARY:one\r\nDTSTART;TZID=Zone/B:20270301T100000\r\nEND:VEVENT\r\n" +
             "X-WR-CALNAME:between\r\nBEGIN:VTODO\r\nSUMMARY:two\r\nDUE;TZID=\"Zone/A\":20270301T100000\r\n"
             "BEGIN:VALARM\r\nTRIGGER;VALUE=DATE-TIME;TZID=Zone/B:20270301T090000\r\nEND:VALARM\r\nEND:VTODO\r\n" +
             zone("Zone/B") + "BEGIN:VJOURNAL\r\nSUMMARY:three\r\nEND:VJOURNAL\r\nEND:VCALENDAR\r\n",
         {{0, "-//A//B//EN", "VEVENT", "one", {"Zone/A", "Zone/B"}},
          {0, "-//A//B//EN", "VTODO", "two", {"Zone/A", "Zone/B"}},
          {0, "-//A//B//EN", "VJOURNAL", "three", {"Zone/A", "Zone/B"}}}},
        {"two calendars one after the other, and an event with none around it",
         head + "BEGIN:VEVENT\r\nSUMMARY:first\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n" +
             "BEGIN:VCALENDAR\r\nPRODID:other\r\nBEGIN:VEVENT\r\nSUMMARY:second\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n" +
             "BEGIN:VEVENT\r\nSUMMARY:bare\r\nEND:VEVENT\r\n",
         {{0, "-//A//B//EN", "VEVENT", "first", {}}, {1, "other", "VEVENT", "second", {}}, {2, "", "VEVENT", "bare", {}}}},
        {"a byte order mark first", "\xEF\xBB\xBF" + head + "BEGIN:VEVENT\r\nSUMMARY:marked\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{0, "-//A//B//EN", "VEVENT", "marked", {}}}},
        {"a folded BEGIN line is one",
         head + "BEG\r\n IN:VEVENT\r\nSUMMARY:folded\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{0, "-//A//B//EN", "VEVENT", "folded", {}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InputShape shape;
        EXPECT_EQ(visitAll(row.text, shape), row.seen);
        EXPECT_EQ(shape.refusal, "");
        EXPECT_FALSE(shape.unclosed);
    }
}

// libical frees a calendar's zones at the cost of their square: up to the
// bound a calendar is read, its event finding its zone; past it, refused.
TEST(Reading, ACalendarOfMoreTimeZonesThanTheBoundIsRefused) {
    // The bound itself, 10000, must pass and 10001 must not: eachComponent refuses when the count
    // is greater than ZoneLimit, not when it is equal.
    for (const size_t count : {ZoneLimit, ZoneLimit + 1}) {
        SCOPED_TRACE(count);
        std::string text = "BEGIN:VCALENDAR\r\nPRODID:p\r\n";
        for (size_t i = 0; i < count; ++i) text += zone("Zone/" + std::to_string(i));
        // Names the last zone, "Zone/9999" at the bound, so the event depends on the zone furthest
        // down the list.
        text += "BEGIN:VEVENT\r\nSUMMARY:last\r\nDTSTART;TZID=Zone/" + std::to_string(count - 1) +
                ":20270301T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        InputShape shape;
        const std::vector<Seen> seen = visitAll(text, shape);
        if (count > ZoneLimit) {
            // The number is spelled out as the user reads it, so a change of ZoneLimit has to be
            // made here too.
            EXPECT_EQ(shape.refusal, "holds more than 10000 time zones (VTIMEZONE) in one calendar");
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_EQ(shape.refusal, "");
        // Stops the test here on a wrong count, since the next line reads the first element.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].zones.size(), count);
    }
}

// The depth counts the calendar itself: VCALENDAR and VEVENT make two, so six nested X reach the
// allowed eight and seven reach nine. The row with parameters, folds and lower case has three
// BEGIN lines of each sort, nine together, so missing any one sort would let it through.
TEST(Reading, InputsOutsideTheBoundsAreRefusedBeforeLibicalSeesThem) {
    // Opens depth components with the line begin, which must bring its own line end, then closes
    // as many. The END lines can all say X because scanLines counts depth and does not match an
    // END's name to its BEGIN.
    const auto nested = [](size_t depth, const std::string& begin) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += begin;
        for (size_t i = 0; i < depth; ++i) text += "END:X\n";
        return text;
    };
    const std::string deep = "nests components more than 8 deep, deeper than any calendar";
    struct Row {
        const char* what;
        std::string text;
        // Empty for a text that is accepted.
        std::string refusal;
        size_t visits;
        // False for a refused text even if it ends inside a component, as the 300,000 BEGIN lines
        // do: eachComponent returns on a refusal before it sets this. In the row cut short, the
        // calendar ends before its second event, so one visit remains and this is true.
        bool unclosed;
    } rows[] = {
        {"eight deep", "BEGIN:VCALENDAR\nBEGIN:VEVENT\n" + nested(6, "BEGIN:X\n") + "END:VEVENT\nEND:VCALENDAR\n", "",
         1, false},
        {"nine deep", "BEGIN:VCALENDAR\nBEGIN:VEVENT\n" + nested(7, "BEGIN:X\n") + "END:VEVENT\nEND:VCALENDAR\n", deep,
         0, false},
        // libical's recursive free overflowed the stack on these.
        {"300,000 nested BEGIN lines, never closed", "BEGIN:VCALENDAR\n" + std::string() + [] {
             std::string text;
             for (int i = 0; i < 300000; ++i) text += "BEGIN:VEVENT\n";
             return text;
         }(),
         deep, 0, false},
        {"nesting with parameters, folded and in lower case",
         "BEGIN;X=1:X\nBEGIN;X=1:X\nBEGIN;X=1:X\nBE\r\n GIN:X\nBE\r\n GIN:X\nBE\r\n GIN:X\n" + nested(3, "begin :x\n") +
             "END:X\nEND:X\nEND:X\nEND:X\nEND:X\nEND:X\n",
         deep, 0, false},
        {"BEGIN with more white space than a line's first bytes",
         "BEGIN:VCALENDAR\n" + [] {
             std::string text;
             for (int i = 0; i < 9; ++i) text += "BEGIN" + std::string(200, ' ') + "\t\f\v\r:X\n";
             return text;
         }(),
         deep, 0, false},
        {"a property named longer than BEGIN, BEGIN with more, white space before it",
         "BEGIN:VCALENDAR\nBEGINS:X\nBEGIN X:Y\n\fBEGIN:X\n"
         "BEGIN:VEVENT\nSUMMARY:kept\nEND:VEVENT\nEND:VCALENDAR\n", "", 1, false},
        {"no calendar", "hello\n", "holds no iCalendar data libical can read", 0, false},
        {"a calendar cut short", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:whole\nEND:VEVENT\nBEGIN:VEVENT\nSUMMARY:cut",
         "", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InputShape shape;
        // Must come first: the call inside fills the shape that the next two checks read.
        EXPECT_EQ(visitAll(row.text, shape).size(), row.visits);
        EXPECT_EQ(shape.refusal, row.refusal);
        EXPECT_EQ(shape.unclosed, row.unclosed);
    }
}

// Gives each test a fresh folder with a data file of one known line, against which a test can show
// that an import changed nothing.
struct ImportReading : ::testing::Test {
    TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::string dataFile = dir.file("kivo.dat");
    const std::string present = "(04/01/24)                      04/01/24  Dentist\n";
    void SetUp() override { writeFile(dataFile, present); }
    // Runs the import with the day fixed at March 15, 2024, so that results don't depend on the
    // day the tests are run.
    Outcome ics(std::vector<std::string> args) {
        return runIcs(Invocation{std::move(args), std::nullopt, dir.path(), day(3, 15, 2024), {}, ""}, "");
    }
};

TEST_F(ImportReading, RefusedInputsWriteNothing) {
    std::string deep = "BEGIN:VCALENDAR\r\n";
    // Each event has a date and a summary, so there would be something to import if the text got
    // through. At 56 bytes a round the text is about 16.8 million bytes, well under the 64 MiB
    // bound, so it is the nesting that refuses it.
    for (int i = 0; i < 300000; ++i) deep += "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20240402\r\nSUMMARY:New\r\n";
    writeFile(dir.file("deep.ics"), deep);
    const Outcome run = ics({"import", dir.file("deep.ics")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kivo-ics: " + dir.file("deep.ics") + " nests components more than 8 deep, deeper than any calendar\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(dataFile), present);
}

// A device is not a regular file; readInputFile takes it because it reads with regularOnly off.
// Reaching the limit comes back as EFBIG, which gives the message about the size instead of "can't
// read".
TEST_F(ImportReading, EndlessInputIsReadNoFurtherThanTheBound) {
    // /dev/zero never ends: the reading stops at the bound, not at the memory's end.
    const RunResult run = runIcsBinary({"import", "/dev/zero"}, "2024-03-15", {{"KIVODIR", dir.path()}}, "/");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kivo-ics: /dev/zero is larger than 64 MiB, more than kivo-ics imports\n");
    EXPECT_EQ(readFile(dataFile), present);
}

TEST_F(ImportReading, AFileCutShortIsNeverTakenOver) {
    const std::string vdir = dir.file("vdir");
    std::filesystem::create_directory(vdir);
    // The first event is complete and the second has no END line, so scanLines ends the calendar
    // before the second and reports the text as unclosed.
    const std::string cut = "BEGIN:VCALENDAR\r\nPRODID:phone\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20240402\r\n"
                            "SUMMARY:Whole\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:2\r\nSUMMARY:Cut";
    writeFile(vdir + "/phone.ics", cut);
    const Outcome run = ics({"import", "--vdir", vdir});
    // Not the 1 of a refused input: here the file is read, and part of it is left out.
    EXPECT_EQ(run.status, 2);
    // The file stays in the calendar, and so its whole event is not added.
    EXPECT_EQ(run.err, "kivo-ics: " + vdir + "/phone.ics ends inside a component, which is left out\n"
                       "kivo-ics: kept in the calendar \"Whole\" (2024-04-02): another event of its file stays there\n");
    EXPECT_EQ(readFile(vdir + "/phone.ics"), cut);
    EXPECT_EQ(readFile(dataFile), present);
}

// Each calendar's zones are its own: the same TZID in two calendars is two
// zones, and each of many zones of one calendar is its own.
TEST_F(ImportReading, EachCalendarsZoneGivesItsOwnDates) {
    // The same offset before and after the change makes a zone that stays at one offset all year,
    // so the expected times follow by plain subtraction.
    const auto zoneOf = [](const std::string& tzid, const std::string& offset) {
        return "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" +
               offset + "\r\nTZOFFSETTO:" + offset + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    };
    // Starts on Monday, March 18, 2024 at 06:00 in the zone tzid; the summary serves as the UID
    // too, which keeps the events distinct.
    const auto weekly = [](const std::string& tzid, const std::string& summary) {
        return "BEGIN:VEVENT\r\nUID:" + summary + "\r\nDTSTART;TZID=" + tzid +
               ":20240318T060000\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
    };
    std::string text;
    // Monday 06:00 at +14:00 is Sunday 16:00 in UTC; at -11:00 Monday 17:00.
    for (const auto& [offset, summary] : {std::pair{"+1400", "East"}, std::pair{"-1100", "West"}})
        text += "BEGIN:VCALENDAR\r\nPRODID:p\r\n" + zoneOf("Custom", offset) + weekly("Custom", summary) +
                "END:VCALENDAR\r\n";
    // Twenty zones in one calendar, each its own.
    text += "BEGIN:VCALENDAR\r\nPRODID:p\r\n";
    // Zones 0 to 9 lie at +14:00 and 10 to 19 at -11:00, so an event given a zone from the other
    // half shows a wrong day and hour.
    for (int i = 0; i < 20; ++i) text += zoneOf("Z" + std::to_string(i), i < 10 ? "+1400" : "-1100");
    for (int i = 0; i < 20; ++i) text += weekly("Z" + std::to_string(i), "Zone" + std::to_string(i));
    text += "END:VCALENDAR\r\n";
    // Replaces the line SetUp wrote with an empty data file.
    writeFile(dataFile, "");
    writeFile(dir.file("zones.ics"), text);
    const Outcome run = ics({"import", "--dry-run", dir.file("zones.ics")});
    // The weekday of the repeat has to move with the date: East falls on Sunday, March 17, West
    // stays on Monday, March 18. If the second calendar's "Custom" were taken for the first's,
    // West would come out on Sunday at 16:00 like East.
    std::string expected = "(03/17/24)                  Sun */*/*     16:00 East\n"
                           "(03/18/24)                  Mon */*/*     17:00 West\n";
    for (int i = 0; i < 20; ++i)
        expected += i < 10 ? "(03/17/24)                  Sun */*/*     16:00 Zone" + std::to_string(i) + "\n"
                          : "(03/18/24)                  Mon */*/*     17:00 Zone" + std::to_string(i) + "\n";
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
}

}  // namespace
}  // namespace kivo::ics::test
