// Data files for the fault and bad-input tests: lines in the file form,
// generated files of many reminders, and a record of a directory tree that
// shows what a run changed. Header-only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/process.h"

namespace kivo::test {

// One reminder in the file form: the next occurrence, the forgotten-through
// date or eleven blanks, the lookahead, the weekday field from column 29, the
// date and the text from column 43, and the line end. Dates are MM/DD/YY.
inline std::string fileLine(const std::string& next, const std::string& weekday, const std::string& date,
                            const std::string& text, const std::string& until = "", int lookahead = -1) {
    auto fillTo = [](std::string& line, size_t column) {
        if (line.size() < column) line.append(column - line.size(), ' ');
    };
    std::string line = "(" + next + ") ";
    line += until.empty() ? std::string(11, ' ') : "/~" + until + " ";
    if (lookahead >= 0) line += "/" + std::to_string(lookahead);
    fillTo(line, 28);
    line += weekday.empty() ? std::string(4, ' ') : weekday + " ";
    line += date + " ";
    fillTo(line, 42);
    return line + text + "\n";
}

// A one-time reminder on date (MM/DD/YY), as the file form writes it.
inline std::string oneTimeLine(const std::string& date, const std::string& text, const std::string& until = "") {
    return fileLine(date, "", date, text, until);
}

// n reminders of mixed kinds (weekly, monthly, yearly, one-time, some with
// their own lookahead), none passed on 27 November 1988; texts are unique.
inline std::string sampleReminders(size_t n) {
    static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    auto two = [](unsigned value) {
        std::string digits = std::to_string(value);
        return digits.size() < 2 ? "0" + digits : digits;
    };
    std::string content;
    content.reserve(n * 64);
    for (size_t i = 0; i < n; ++i) {
        unsigned k = static_cast<unsigned>(i / 4);
        unsigned month = 1 + k % 12, day = 1 + k % 28, year = 89 + k % 11;  // 1989 to 1999
        std::string date = two(month) + "/" + two(day) + "/" + two(year);
        std::string text = "task " + std::to_string(i);
        int lookahead = i % 10 == 0 ? static_cast<int>(k % 40) : -1;
        switch (i % 4) {
        case 0:
            content += fileLine("11/28/88", weekdays[k % 7], "*/*/*", text, "", lookahead);
            break;
        case 1:
            content += fileLine("12/" + two(day) + "/88", "", "*/" + two(day) + "/*", text, "", lookahead);
            break;
        case 2:
            content += fileLine(two(month) + "/" + two(day) + "/89", "", two(month) + "/" + two(day) + "/*", text, "",
                                lookahead);
            break;
        default:
            content += fileLine(date, "", date, text, "", lookahead);
            break;
        }
    }
    return content;
}

// The content of a file the test owns even when its bits forbid reading.
inline std::string readAnyway(const std::string& path) {
    struct stat status;
    if (access(path.c_str(), R_OK) == 0 || stat(path.c_str(), &status) != 0) return readFile(path);
    chmod(path.c_str(), (status.st_mode & 07777) | S_IRUSR);
    std::string content = readFile(path);
    chmod(path.c_str(), status.st_mode & 07777);
    return content;
}

// What a tree holds: for every path below the root, its kind, permission
// bits, and the content of a file or the target of a link.
using Tree = std::map<std::string, std::string>;

inline Tree snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    Tree tree;
    auto describe = [](const fs::path& path) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) return std::string("gone");
        std::string mode = std::to_string(status.st_mode & 07777);
        if (S_ISLNK(status.st_mode)) return "link -> " + fs::read_symlink(path).string();
        if (S_ISDIR(status.st_mode)) return "dir " + mode;
        if (S_ISREG(status.st_mode)) return "file " + mode + " " + readAnyway(path.string());
        return "other " + mode;
    };
    tree["."] = describe(root);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        tree[it->path().lexically_relative(root).string()] = describe(it->path());
    }
    return tree;
}

// The tree without the given paths, to compare what should not have changed.
inline Tree without(Tree tree, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) tree.erase(path);
    return tree;
}

inline unsigned modeOf(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

}  // namespace kivo::test
