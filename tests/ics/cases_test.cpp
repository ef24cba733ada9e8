// kivo-ics's end-to-end cases kept as data: every folder of tests/ics/cases
// is one case, run here as a user would run it (the real executable, a fresh
// folder, a fixed day). The folder's layout is in tests/ics/cases/README.
//
// With KIVO_UPDATE_CASES=1 a case that fails is written back as it ran: its
// script's expected lines and its after/ folder, for review with git diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ics_support.h"

namespace kivo::ics::test {
namespace {

namespace fs = std::filesystem;

const fs::path CasesFolder = KIVO_ICS_CASES;
constexpr const char* DefaultDate = "2024-03-15";

// One run of a script and what it is expected to say.
struct Step {
    std::vector<std::string> assignments;  // NAME=value, before the program
    std::string program;                   // kivo-ics or kivo
    std::vector<std::string> args;
    std::string inputFile;  // "< FILE": standard input, read from the working folder
    std::string out, err;
    int status = 0;
};

// "$ ..." opens a run of kivo-ics or kivo; "> ", "! " and "? " lines are its standard output,
// standard error and exit status; "#" lines and blank ones are notes.
std::vector<Step> parseScript(const std::string& text) {
    std::vector<Step> runs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const char mark = line[0];
        const std::string rest = line.size() > 2 ? line.substr(2) : "";
        if (mark == '$') {
            Step run;
            std::vector<std::string> parts = kivo::test::words(rest);
            size_t at = 0;
            for (; at < parts.size(); ++at) {
                const size_t equals = parts[at].find('=');
                if (equals == std::string::npos || equals == 0 || parts[at][0] == '-') break;
                run.assignments.push_back(parts[at]);
            }
            if (parts.size() >= at + 2 && parts[parts.size() - 2] == "<") {
                run.inputFile = parts.back();
                parts.resize(parts.size() - 2);
            }
            if (at == parts.size() || (parts[at] != "kivo-ics" && parts[at] != "kivo"))
                throw std::runtime_error("a run of neither kivo-ics nor kivo: " + line);
            run.program = parts[at];
            run.args.assign(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1, parts.end());
            runs.push_back(run);
            continue;
        }
        if (runs.empty()) throw std::runtime_error("a script's line before its first run: " + line);
        if (mark == '>') runs.back().out += rest + "\n";
        else if (mark == '!') runs.back().err += rest + "\n";
        else if (mark == '?') runs.back().status = std::stoi(rest);
        else throw std::runtime_error("a script's line of no known kind: " + line);
    }
    return runs;
}

// The script again, its expected lines those of the runs as they went.
std::string scriptOf(const std::string& text, const std::vector<Step>& ran) {
    std::string result;
    std::istringstream lines(text);
    std::string line;
    size_t run = 0;
    const auto said = [&](size_t index) {
        const auto lined = [&](const std::string& stream, const char* mark) {
            std::istringstream each(stream);
            std::string one;
            while (std::getline(each, one)) result += one.empty() ? std::string(mark, 1) + "\n" : mark + one + "\n";
        };
        lined(ran[index].out, "> ");
        lined(ran[index].err, "! ");
        if (ran[index].status != 0) result += "? " + std::to_string(ran[index].status) + "\n";
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && (line[0] == '>' || line[0] == '!' || line[0] == '?')) continue;
        if (!line.empty() && line[0] == '$') {
            if (run > 0) said(run - 1);
            ++run;
        }
        result += line + "\n";
    }
    if (run > 0) said(run - 1);
    return result;
}

// A vdir's record holds where and when the data file was (its device, inode,
// time and path), which no folder can give twice; a case sees it through what
// the next run does.
constexpr const char* RecordName = ".kivo-ics-record";
// The vdir's file of other programs' events for kivo's listing, made anew at
// every sync: compared only in a case whose script names it.
constexpr const char* OthersName = ".calendar.tmp";

// Every file and link under root by its path there: a file's bytes, a link's
// target after "-> ". Folders count only through what they hold; records
// not at all, the file of other programs' events only with others.
std::map<std::string, std::string> treeOf(const fs::path& root, bool others = true) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == RecordName && !it->is_symlink()) continue;
        if (it->path().filename() == OthersName && !others) continue;
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) tree[name] = kivo::test::readFile(it->path());
    }
    return tree;
}

void copyTree(const fs::path& from, const fs::path& to) {
    if (fs::exists(from))
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                               fs::copy_options::overwrite_existing);
}

// What the runs' outputs are compared as: the working folder's path is $DIR.
std::string withDirNamed(std::string text, const std::string& dir) {
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at + 4))
        text.replace(at, dir.size(), "$DIR");
    return text;
}

Step runIn(const TempDir& dir, const Step& expected) {
    kivo::test::Launch launch;
    launch.args = expected.args;
    launch.date = DefaultDate;
    launch.dir = dir.path();
    launch.env["KIVODIR"] = dir.path();
    for (const std::string& assignment : expected.assignments) {
        const size_t equals = assignment.find('=');
        const std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
        if (name == "DATE") launch.date = value;
        else if (name == "KIVODIR") launch.env[name] = dir.file(value);
        else launch.env[name] = value;
    }
    if (!expected.inputFile.empty()) launch.input = kivo::test::readFile(dir.file(expected.inputFile));
    kivo::test::RunSetup setup = kivo::test::setupOf(launch);
    setup.program = expected.program == "kivo" ? KIVO_BINARY : KIVO_ICS_BINARY;
    kivo::test::Running running = kivo::test::startRun(setup);
    const kivo::test::Outcome outcome = kivo::test::finish(running);
    if (outcome.hung || outcome.signal) ADD_FAILURE() << kivo::test::describe(outcome);
    Step ran = expected;
    ran.out = withDirNamed(outcome.out, dir.path());
    ran.err = withDirNamed(outcome.err, dir.path());
    ran.status = outcome.status;
    return ran;
}

// The case folders as the build found them, so that the tests' list is the
// build's (and a folder added since is found by the next build).
const std::vector<std::string> CaseNames{
#include "ics_cases.inc"
};

struct Case : ::testing::TestWithParam<std::string> {};

TEST_P(Case, RunsAsItsFolderSays) {
    const fs::path folder = CasesFolder / GetParam();
    const std::string script = kivo::test::readFile(folder / "script");
    const std::vector<Step> runs = parseScript(script);
    ASSERT_FALSE(runs.empty()) << "no run in " << folder / "script";
    TempDir dir;
    copyTree(folder / "before", dir.path());
    std::vector<Step> ran;
    for (const Step& run : runs) {
        ran.push_back(runIn(dir, run));
        SCOPED_TRACE("$ " + run.program + " " + testing::PrintToString(run.args));
        EXPECT_EQ(ran.back().out, run.out);
        EXPECT_EQ(ran.back().err, run.err);
        EXPECT_EQ(ran.back().status, run.status);
    }
    const fs::path afterFolder = fs::exists(folder / "after") ? folder / "after" : folder / "before";
    const bool others = script.find(OthersName) != std::string::npos;
    const auto after = treeOf(dir.path(), others);
    EXPECT_EQ(after, treeOf(afterFolder, others));

    const char* update = std::getenv("KIVO_UPDATE_CASES");
    if (!HasFailure() || !update || std::string(update) != "1") return;
    kivo::test::writeFile(folder / "script", scriptOf(script, ran));
    fs::remove_all(folder / "after");
    if (after == treeOf(folder / "before", others)) return;
    copyTree(dir.path(), folder / "after");
    for (const auto& entry : fs::recursive_directory_iterator(folder / "after"))
        if ((entry.path().filename() == RecordName || (entry.path().filename() == OthersName && !others)) &&
            !entry.is_symlink())
            fs::remove(entry.path());
    // As a checkout makes them, whatever modes the run gave its files.
    fs::permissions(folder / "after", fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(folder / "after"))
        if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
}

// A folder's name as a test's: letters, digits and "_".
std::string testNameOf(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Folders, Case, testing::ValuesIn(CaseNames), testNameOf);

}  // namespace
}  // namespace kivo::ics::test
