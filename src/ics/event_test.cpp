// The events of a calendar's text: a text libical would read only in part is
// refused whole, for an import and for a vdir file alike.
#include <gtest/gtest.h>

#include <string>

#include "ics/event.h"
#include "ics/import.h"

namespace kivo::ics::test {
namespace {

// libical stops at a NUL byte, so the event before it would come in and the
// rest be lost without a word.
TEST(EventsOfText, ANulByteRefusesTheWholeText) {
    const CalDate today = dateOf(3, 18, 2024);
    const std::string event = "BEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:20240320\r\nSUMMARY:Bins\r\nEND:VEVENT\r\n";
    const std::string whole = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\n" + event + "END:VCALENDAR\r\n";
    const std::string cut = std::string(whole).insert(whole.find("END:VCALENDAR"), 1, '\0');
    const EventReading reading{today, {}, {}, false};
    EXPECT_EQ(eventsOfText(whole, reading).candidates.size(), 1u);
    const TextEvents read = eventsOfText(cut, reading);
    EXPECT_EQ(read.refusal, "holds a NUL byte, which iCalendar text cannot hold");
    EXPECT_TRUE(read.candidates.empty());
    std::string error;
    EXPECT_TRUE(readFolderEvents(cut, today, {}, {}, error).empty());
    EXPECT_EQ(error, read.refusal);
}

}  // namespace
}  // namespace kivo::ics::test
