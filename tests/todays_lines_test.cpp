// Lines that the language took before it learnt the recurrence words keep
// their meaning: tests/todays_lines.txt holds such lines (the fuzz targets'
// corpora and random mixes of old and new words), each with what the parser
// of that time made of it on a given day. Only lines it refused are free for
// the new words; none of those are kept here.
//
// The file was written by this test with KIVO_TODAYS_LINES_WRITE=1 on a build
// of the parser before the recurrence words (KIVO_TODAYS_LINES_MORE=FILE adds
// a file of lines, as a fuzzing run's corpus gives them). A mismatch is a
// line that changed meaning: a fault, unless the change is meant, and then
// the file is written again and the diff read line by line before it is kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo {
namespace {

const std::string FixturePath = std::string(KIVO_TEST_DATA) + "/todays_lines.txt";

// The days the lines are read on: an old Sunday, a Tuesday of the years the
// new words are made for, a leap day, a month's end and the last valid year.
constexpr uint16_t Days[][3] = {{11, 27, 1988}, {1, 5, 2027}, {2, 29, 2000}, {1, 31, 2027}, {12, 25, 2080}};

std::string escaped(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string dateText(const CalDate& date) {
    return std::to_string(date.month) + "/" + std::to_string(date.day) + "/" + std::to_string(date.year) + "#" +
           std::to_string(date.dayNumber) + "w" + std::to_string(date.weekday);
}

// Everything a line gives that a run can see: the record, its lines in both
// forms, and the settings. A refused line is described as such alone.
std::string outcomeOf(const std::string& line, bool commandLine, const CalDate& today) {
    const LineSource source = commandLine ? CommandLineSource : dataFileLine(1);
    const ParsedLine parsed = parseLine(line.c_str(), source, today);
    std::string out;
    switch (parsed.kind) {
        case LineKind::Failed: return "refused";
        case LineKind::Usage: return "usage";
        case LineKind::Version: return "version";
        case LineKind::Empty: out = "empty"; break;
        case LineKind::NewReminder: out = "reminder"; break;
        case LineKind::NewRequest: out = "request"; break;
    }
    if (parsed.kind != LineKind::Empty) {
        const Reminder& r = parsed.record;
        out += " spec=" + dateText(r.spec) + " next=" + dateText(r.next) + " until=" + dateText(r.until) +
               " look=" + std::to_string(r.lookahead) + " year=" + std::to_string(r.displayYear) +
               " flags=" + std::to_string(r.flags) + " text=[" + escaped(r.text) + "]";
        out += " short=[" + escaped(renderReminder(r, false, today.dayNumber)) + "]";
        if (parsed.kind == LineKind::NewReminder)
            out += " file=[" + escaped(renderReminder(r, true, today.dayNumber)) + "]";
    }
    const LineSettings& s = parsed.settings;
    out += " set=" + std::to_string(s.lookahead) + "," + std::to_string(s.calendarWanted) + "," +
           std::to_string(s.calMonth) + "/" + std::to_string(s.calYear) + "," + std::to_string(s.pauseAfter) +
           "," + std::to_string(s.forceUpdate);
    return out;
}

struct Case {
    bool commandLine = false;
    size_t day = 0;  // index into Days
    std::string line;
    std::string outcome;
};

CalDate dayOf(size_t index) { return dateOf(Days[index][0], Days[index][1], Days[index][2]); }

// Writing only: the candidate lines. splitmix64, so that the same lines come
// on every machine.
struct Random {
    uint64_t state = 2027;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
};

// Words of today's language beside the words of the new forms and their
// near misses, so that random lines meet them everywhere a line can.
const char* const Vocabulary[] = {
    "EVERY", "every", "TODAY", "TOMORROW", "tomorrow", "Mon", "tue", "Fri", "Sat", "Sun", "Mon,Wed", "Mon,Wed,Fri",
    "Mon-Fri", "Sat-Sun", "Mon,", "Fri-", "last", "LAST", "1st", "2nd", "3rd", "4th", "5th", "6th", "2", "5", "13",
    "15", "31", "2w", "3m", "10d", "1y", "2W", "0w", "1000d", "12/25", "1/12/27", "11/*", "5/*", "*/15", "*/*/*",
    "2/29", "3/27", "11/88", "12/25/88", "1/5/27", "2027-02-07", "1988-11-30", "2027-2-7", "2000-02-29", "*14",
    "1/19/27+2", "1/19/27-1/21/27", "-1", "/3", "-7", "/D", "/F", "/~1/1/27", "/~12/31/88", "/~2027-02-07",
    "/Y1950", "/E3/31/27", "/E", "--", "weeks", "until", "x", "bins", "pm", "am", "5 pm", "(01/12/27)", "*",
    "/P", "/U", "/C", "/L", "/L(2/27)", "\t", "Monday"};

std::vector<std::string> randomLines(size_t count) {
    Random random;
    std::vector<std::string> lines;
    const size_t words = std::size(Vocabulary);
    for (size_t i = 0; i < count; ++i) {
        std::string line;
        if (random.below(4) == 0) line = "(01/05/27)            ";
        const size_t length = 1 + random.below(6);
        for (size_t w = 0; w < length; ++w) {
            if (w > 0) line += random.below(10) == 0 ? "  " : " ";
            line += Vocabulary[random.below(words)];
        }
        if (random.below(3) != 0) line += " text";
        lines.push_back(line);
    }
    return lines;
}

// Writing only: the lines of the fuzz corpora, each line of a data file on
// its own; a line target's first byte chooses its day there, here any.
std::vector<std::string> corpusLines() {
    std::vector<std::string> lines;
    const std::filesystem::path root = std::filesystem::path(KIVO_TEST_DATA) / ".." / "fuzz";
    for (const char* folder : {"corpus/line", "corpus/datafile", "regressions/line", "regressions/datafile"}) {
        const std::filesystem::path dir = root / folder;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            std::string text = content.str();
            if (std::string(folder).find("line") != std::string::npos && !text.empty()) text.erase(0, 1);
            std::istringstream split(text);
            for (std::string line; std::getline(split, line);) {
                line = line.substr(0, line.find_first_of(std::string("\0\r\x1a", 3)));
                lines.push_back(line);
            }
        }
    }
    if (const char* more = std::getenv("KIVO_TODAYS_LINES_MORE")) {
        std::ifstream in(more, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

void writeFixture() {
    std::vector<std::string> lines = corpusLines();
    for (std::string& line : randomLines(5000)) lines.push_back(std::move(line));
    std::ofstream out(FixturePath, std::ios::binary);
    Random random;
    for (const std::string& line : lines) {
        const bool commandLine = line.empty() || line[0] != '(' ? random.below(2) == 0 : false;
        const size_t day = random.below(std::size(Days));
        const std::string outcome = outcomeOf(line, commandLine, dayOf(day));
        if (outcome == "refused" || outcome == "usage") continue;
        out << (commandLine ? 'c' : 'f') << day << '\t' << escaped(line) << '\t' << outcome << '\n';
    }
}

std::vector<Case> readFixture() {
    std::vector<Case> cases;
    std::ifstream in(FixturePath, std::ios::binary);
    for (std::string row; std::getline(in, row);) {
        const size_t tab = row.find('\t');
        const size_t second = row.find('\t', tab + 1);
        if (row.empty() || tab == std::string::npos || second == std::string::npos) continue;
        Case c;
        c.commandLine = row[0] == 'c';
        c.day = static_cast<size_t>(row[1] - '0');
        c.line = unescaped(row.substr(tab + 1, second - tab - 1));
        c.outcome = row.substr(second + 1);
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(TodaysLines, KeepTheirMeaning) {
    if (std::getenv("KIVO_TODAYS_LINES_WRITE")) writeFixture();
    const std::vector<Case> cases = readFixture();
    ASSERT_GT(cases.size(), 1000u);
    size_t changed = 0;
    for (const Case& c : cases) {
        const std::string now = outcomeOf(c.line, c.commandLine, dayOf(c.day));
        if (now == c.outcome) continue;
        if (++changed <= 20)
            ADD_FAILURE() << (c.commandLine ? "command line" : "file line") << " [" << escaped(c.line) << "] on "
                          << Days[c.day][0] << "/" << Days[c.day][1] << "/" << Days[c.day][2] << "\n was: " << c.outcome
                          << "\n now: " << now;
    }
    EXPECT_EQ(changed, 0u);
}

}  // namespace
}  // namespace kivo
