// A sync's tests: a data file and a vdir in a fresh temporary folder, the
// sync run in this process on a fixed day, and what each side holds after.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "ics/mapping.h"
#include "ics/source.h"
#include "support/ics_support.h"

namespace kivo::ics::test {

inline const CalDate Today = day(3, 15, 2024);

inline const std::string Staff = "Mon */*/* Staff meeting\n";
inline const std::string Rent = "*/1/* Pay rent\n";
inline const std::string Dentist = "4/2/24 Dentist\n";
inline const std::string Choir = "Wed */*/* Choir\n";

struct Sync : ::testing::Test {
    TempDir dir;
    std::string dataFile = dir.file("kivo.dat");
    std::string vdir = dir.file("calendar");
    std::optional<std::string> kivo;  // the KIVO variable
    std::string zone;                 // the user's zone's name; the clock is UTC's
    std::string kivoDir = dir.path(); // KIVODIR, where the data file is

    Outcome ics(std::vector<std::string> args) {
        return runIcs(Invocation{std::move(args), kivo, kivoDir, Today, {}, zone});
    }
    Outcome sync(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"sync", "--vdir", vdir};
        args.insert(args.end(), more.begin(), more.end());
        return ics(args);
    }
    // The texts of kivo's reminders, in the file's order.
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        const std::string content = readFile(dataFile);
        std::string error;
        for (size_t start = 0, end; start < content.size(); start = end + 1) {
            end = content.find('\n', start);
            if (const auto reminder = parseDataLine(content.substr(start, end - start), Today, error))
                found.push_back(renderReminder(*reminder, false, Today.dayNumber));
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // File name -> bytes of the calendar files in the vdir.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(vdir))
            if (entry.path().extension() == ".ics" && entry.path().filename().string()[0] != '.')
                found[entry.path().filename()] = readFile(entry.path());
        return found;
    }
    // The path of the file whose event has this SUMMARY.
    std::string fileWith(const std::string& summary) const {
        for (const auto& [name, bytes] : files())
            if (bytes.find("SUMMARY:" + summary + "\r\n") != std::string::npos) return vdir + "/" + name;
        return "";
    }
    // Edits a file in place as a client would: old text replaced by new.
    void edit(const std::string& path, const std::string& from, const std::string& to) {
        std::string bytes = readFile(path);
        const size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        writeFile(path, bytes.replace(at, from.size(), to));
    }
    void start(const std::string& data) {
        writeFile(dataFile, data);
        const Outcome first = sync();
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(first.err, "");
    }
    // A second sync that finds nothing to do, says nothing and writes nothing.
    void expectQuiet() {
        const auto before = files();
        const std::string data = readFile(dataFile);
        const Outcome again = sync();
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(files(), before);
        EXPECT_EQ(readFile(dataFile), data);
    }
};

}  // namespace kivo::ics::test
