// Screen behaviour in real terminals: a pseudo-terminal whose other side the
// test drives itself (in this process and for the executable), and tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "console/console.h"
#include "support/harness.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string Query = "\x1b[6n";
const std::string Erase = "\b \b\b \b\b \b\b \b";
const std::string NoDriver = "kivo: ATTRIB specified, ANSI driver not responding\n";

// Environment entries that let a sanitizer build of the executable run under
// faketime's preloaded library, keeping the options the tests were given.
std::map<std::string, std::string> sanitizerEnvironment() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::map<std::string, std::string> env{
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"}};
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env["UBSAN_OPTIONS"] = ubsan;
    return env;
}

// One move of the terminal's side: once the program has written `after`
// (looked for behind the previous move's), type `send`, then send the run
// `signal` when one is given.
struct Step {
    std::string after;
    std::string send;
    int signal = 0;
    std::chrono::milliseconds wait{0};  // between seeing `after` and typing
};

// A pseudo-terminal. The program's side is its terminal; the test's side sees
// every byte written there and types keys and the terminal's answers. Output
// processing is off, so the bytes arrive exactly as written.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
        name_ = ptsname(master_);
        slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("no pty slave");
        struct termios settings;
        tcgetattr(slave_, &settings);
        settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
        tcsetattr(slave_, TCSANOW, &settings);
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal() {
        close(slave_);
        close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int slave() const { return slave_; }
    const std::string& name() const { return name_; }
    const std::string& screen() const { return screen_; }

    void script(std::vector<Step> steps) {
        steps_ = std::move(steps);
        nextStep_ = 0;
        searchFrom_ = screen_.size();
    }
    void type(const std::string& keys) {
        if (!keys.empty() && write(master_, keys.data(), keys.size()) < 0) throw std::runtime_error("pty write");
    }
    // Types keys ahead of the program and waits for their echo, so that they
    // stand in the terminal's input before the program looks at it.
    void typeAhead(const std::string& keys) {
        steps_.clear();
        size_t start = screen_.size();
        type(keys);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (screen_.find(keys, start) == std::string::npos && std::chrono::steady_clock::now() < deadline) pump(10);
    }
    // Collects what has arrived, waiting up to waitMs for it, and takes the
    // moves of the script that it allows.
    void pump(int waitMs) {
        struct pollfd request{master_, POLLIN, 0};
        poll(&request, 1, waitMs);
        char buffer[4096];
        ssize_t got;
        while ((got = read(master_, buffer, sizeof buffer)) > 0) screen_.append(buffer, static_cast<size_t>(got));
        while (nextStep_ < steps_.size()) {
            size_t at = screen_.find(steps_[nextStep_].after, searchFrom_);
            if (at == std::string::npos) break;
            searchFrom_ = at + steps_[nextStep_].after.size();
            const Step& step = steps_[nextStep_++];
            if (step.wait.count() > 0) std::this_thread::sleep_for(step.wait);
            type(step.send);
            if (step.signal && signalTarget > 0) ::kill(signalTarget, step.signal);
        }
    }
    // Everything the terminal holds for its next reader, a line not yet
    // ended included; taken, so that it is gone afterwards.
    std::string pendingInput() {
        struct termios settings, raw;
        tcgetattr(slave_, &settings);
        raw = settings;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &raw);
        std::string pending;
        char buffer[256];
        ssize_t got;
        while ((got = read(slave_, buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<size_t>(got));
        tcsetattr(slave_, TCSANOW, &settings);
        return pending;
    }
    // Collects what arrives until condition holds (up to 20 s); whether it does.
    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) pump(5);
        return condition();
    }
    // The run that steps with a signal are sent to.
    pid_t signalTarget = -1;
    // Canonical input and echo, as a shell leaves them for the program.
    bool cooked() const {
        struct termios settings;
        tcgetattr(slave_, &settings);
        return (settings.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    std::string screen_;
    std::vector<Step> steps_;
    size_t nextStep_ = 0;
    size_t searchFrom_ = 0;
};

// Runs body with the pseudo-terminal as standard input and output of the
// console, while a second thread plays the terminal's side.
void onTerminal(PseudoTerminal& terminal, std::vector<Step> steps, const std::function<void()>& body) {
    terminal.script(std::move(steps));
    std::FILE* out = fdopen(fcntl(terminal.slave(), F_DUPFD_CLOEXEC, 0), "w");
    setStreams(out, nullptr, terminal.slave());
    std::atomic<bool> done{false};
    std::thread side([&] {
        while (!done) terminal.pump(5);
    });
    body();
    flushOut();
    done = true;
    side.join();
    terminal.pump(0);
    setStreams(nullptr, nullptr, STDIN_FILENO);
    std::fclose(out);
}

// The calendar rows of November 1988 with today the 27th, in UTF-8.
std::vector<std::string> november1988(const std::string& today) {
    return {"┌──────────────────────╖", "│    November, 1988    ║", "│ Su Mo Tu We Th Fr Sa ║",
            "│        1  2  3  4  5 ║", "│  6  7  8  9 10 11 12 ║", "│ 13 14 15 16 17 18 19 ║",
            "│ 20 21 22 23 24 25 26 ║", "│" + today + " 28 29 30          ║", "╘══════════════════════╝"};
}

// Each row behind the cursor position sequence for its place.
std::string placed(const std::vector<std::string>& rows, int column, int row) {
    std::string text;
    for (const std::string& line : rows)
        text += "\x1b[" + std::to_string(++row) + ";" + std::to_string(column + 1) + "H" + line;
    return text;
}

// The rows beside the run's output, its first row being 0, when the cursor
// stands on row `here` of it at column 0: the room below made first, then each
// row from the saved cursor.
std::string besideRun(const std::vector<std::string>& rows, int column, int row, int here) {
    std::string text;
    const int last = row + static_cast<int>(rows.size()) - 1;
    if (last > here)
        text += std::string(static_cast<size_t>(last - here), '\n') + "\x1b[" + std::to_string(last - here) + "A\x1b[1G";
    text += "\x1b" "7";
    for (size_t i = 0; i < rows.size(); ++i) {
        const int at = row + static_cast<int>(i);
        text += "\x1b" "8";
        if (at < here) text += "\x1b[" + std::to_string(here - at) + "A";
        if (at > here) text += "\x1b[" + std::to_string(at - here) + "B";
        text += "\x1b[" + std::to_string(column + 1) + "G" + rows[i];
    }
    return text + "\x1b" "8";
}

// The same at the screen's own rows, the cursor saved and restored around it.
std::string atPlace(const std::vector<std::string>& rows, int column, int row) {
    return "\x1b" "7" + placed(rows, column, row) + "\x1b" "8";
}

// Where the system lets no program give typed keys back to its terminal,
// kivo asks the terminal nothing; the tests of the question and its answer
// need one that does.
#define KIVO_SKIP_WITHOUT_QUERY()                                                                    \
    do {                                                                                             \
        if (!inputGoesBack()) GTEST_SKIP() << "typed keys cannot go back to the terminal here: no query"; \
    } while (0)

struct Exchange : ::testing::Test {
    PseudoTerminal terminal;
    void TearDown() override { dropAttributes(); }
};

TEST_F(Exchange, AnsiCheckReadsTheTerminalsAnswer) {
    KIVO_SKIP_WITHOUT_QUERY();
    struct Row {
        const char* name;
        std::string typedAhead;
        std::string answer;
        int result;
        std::string screen;  // behind the echo of the keys typed ahead
        int waiting;         // keys left for the next reader
    };
    const Row rows[] = {
        {"answered", "", "\x1b[24;80R", 1, Query, 0},
        // A line typed while the login runs is the shell's: nothing is asked or read.
        {"keys typed ahead stay, unasked", "ab", "\x1b[1;1R", 1, "", 1},
        {"a whole line typed ahead", "ls -l\n", "\x1b[1;1R", 1, "", 1},
        {"a key typed after the query", "", "k\x1b[24;80R", 1, Query, 0},
        {"an arrow typed after the query", "", "\x1b[A\x1b[24;80R", 1, Query, 0},
        {"escape typed after the query", "", "\x1b\x1b[24;80R", 1, Query, 0},
        {"silent", "", "", 0, Query + Erase, 0},
        {"answer not beginning with ESC", "", "x", 0, Query + Erase, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        size_t start = terminal.screen().size();
        terminal.typeAhead(row.typedAhead);
        int result = -1, waiting = -1;
        onTerminal(terminal, {{Query, row.answer}}, [&] {
            result = detectAnsi();
            waiting = keyReady();
            finishConsole();
        });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(waiting, row.waiting);
        EXPECT_EQ(terminal.screen().substr(start), row.typedAhead + row.screen);
        EXPECT_TRUE(terminal.cooked());
        EXPECT_EQ(terminal.pendingInput(), row.waiting ? row.typedAhead : "");
    }
}

// Each row on a line of its own.
std::string rowsAfter(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& line : rows) text += line + "\n";
    return text;
}

TEST_F(Exchange, CalendarGoesWhereItsPlaceSays) {
    const std::string highlighted = " \x1b[1;33m27\x1b[0m";
    struct Row {
        const char* name;
        bool attributes;
        CalendarPlace place;
        std::string screen;
    };
    const Row rows[] = {
        {"beside the run, today highlighted", true, CalendarPlace::BesideRun,
         "\x1b[0m" + besideRun(november1988(highlighted), 56, 2, 1)},
        {"beside the run, plain", false, CalendarPlace::BesideRun, besideRun(november1988(" 27"), 56, 2, 1)},
        {"at its place", true, CalendarPlace::AtPlace, "\x1b[0m" + atPlace(november1988(highlighted), 56, 2)},
        {"after the listing", true, CalendarPlace::After, "\x1b[0m" + rowsAfter(november1988(highlighted))},
        {"after the listing, plain", false, CalendarPlace::After, rowsAfter(november1988(" 27"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.attributes)
            useAttributes("0", "1;33", "0");
        else
            dropAttributes();
        CalendarSettings settings;
        settings.month = 11;
        settings.year = 1988;
        settings.today = dayNumberOf(11, 27, 1988);
        settings.utf8Box = true;
        size_t start = terminal.screen().size();
        onTerminal(terminal, {}, [&] {
            writeOut("Sun 11/27/88 Pay the rent\n");  // the run's first row of output
            settings.look = runLook(true);
            showCalendar(settings, row.place);
            finishConsole();
        });
        EXPECT_EQ(terminal.screen().substr(start), "Sun 11/27/88 Pay the rent\n" + row.screen);
        EXPECT_EQ(terminal.pendingInput(), "") << "nothing asked, nothing read";
    }
}

// What a run of the executable on the pseudo-terminal left.
struct TerminalRun {
    int status = -1;
    std::string screen;  // written to the terminal
    std::string out;     // standard output when it is not the terminal
    std::string err;
    bool cookedAfter = false;
    std::string pendingInput;  // what the terminal still holds for the shell
};

// How a run meets the pseudo-terminal.
struct TerminalSetup {
    bool inputIsTerminal = true;   // else the command's input
    bool outputIsTerminal = true;  // else a pipe, or out
    int out = -1;                  // a descriptor to be standard output instead
    std::string typedAhead;        // typed, and echoed, before the run starts
    std::string keyWhileRaw;       // typed again and again while the terminal is out of its modes
    bool errorIsTerminal = false;  // standard error on the terminal too, else a pipe
};

// A process's state letter from /proc: R, S, T for stopped, ...; 0 when gone.
char processState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// Runs the executable under faketime with the pseudo-terminal as its
// controlling terminal and, as set up, its standard input and output;
// standard error is a pipe. TERM names a terminal unless the command says.
TerminalRun runOnTerminal(const Command& command, std::vector<Step> steps, const TerminalSetup& how) {
    PseudoTerminal terminal;
    terminal.typeAhead(how.typedAhead);
    terminal.script(std::move(steps));
    RunSetup setup = setupOf(command);
    setup.env.emplace("TERM", "xterm");
    setup.terminal = terminal.name();
    if (how.inputIsTerminal) setup.in = TerminalStream;
    if (how.outputIsTerminal) setup.out = TerminalStream;
    if (how.out >= 0) setup.out = how.out;
    if (how.errorIsTerminal) setup.err = TerminalStream;
    Running running = startRun(setup);
    terminal.signalTarget = running.pid;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto lastKey = std::chrono::steady_clock::now();
    while (!running.ended()) {
        terminal.pump(5);
        // Typed until the run ends: a key that came before the pause's discarding is lost.
        if (!how.keyWhileRaw.empty() && !terminal.cooked() && std::chrono::steady_clock::now() - lastKey > 100ms) {
            terminal.type(how.keyWhileRaw);
            lastKey = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end; the screen so far: " << terminal.screen();
            break;
        }
    }
    Outcome outcome = finish(running, 0ms);  // one still going is killed
    terminal.pump(50);
    TerminalRun result;
    result.status = outcome.status;
    result.out = std::move(outcome.out);
    result.err = std::move(outcome.err);
    result.screen = terminal.screen().substr(how.typedAhead.size());
    result.cookedAfter = terminal.cooked();
    result.pendingInput = terminal.pendingInput();
    return result;
}

// Starts the executable with the pseudo-terminal as its controlling terminal,
// standard input and output, for a test that plays the terminal's side itself.
Running startOn(PseudoTerminal& terminal, const Command& command) {
    RunSetup setup = setupOf(command);
    setup.env.emplace("TERM", "xterm");
    setup.terminal = terminal.name();
    setup.in = setup.out = TerminalStream;
    return startRun(setup);
}

TerminalRun runOnTerminal(const Command& command, std::vector<Step> steps, bool inputIsTerminal = true,
                          bool outputIsTerminal = true) {
    TerminalSetup how;
    how.inputIsTerminal = inputIsTerminal;
    how.outputIsTerminal = outputIsTerminal;
    return runOnTerminal(command, std::move(steps), how);
}

const std::string TodayLine = "(11/27/88)                      11/27/88  Pay the rent\n";
const std::string StaffLine = "(11/28/88)                  Mon */*/*     Staff meeting\n";
const std::string DentistLine = "(11/30/88)                      11/30/88  Dentist\n";
const std::string PlainListing = "Sun 11/27/88 Pay the rent\nMon 11/28/88 Staff meeting\nWed 11/30/88 Dentist\n";

struct OnTerminal : ::testing::Test {
    TempDir dir;
    Command command;
    void SetUp() override {
        writeFile(dir.file("kivo.dat"), TodayLine + StaffLine + DentistLine);
        command.dir = dir.path();
        command.date = "1988-11-27";
    }
};

// The looks are no part of the run's job: a terminal that does not answer
// (a slow link) gets the listing without them, and the run succeeds.
TEST_F(OnTerminal, SilentTerminalGetsThePlainRunAndOneWarning) {
    KIVO_SKIP_WITHOUT_QUERY();
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    command.env["LANG"] = "C.UTF-8";
    command.args = {"/L"};
    TerminalRun r = runOnTerminal(command, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen, Query + Erase + PlainListing + besideRun(november1988(" 27"), 56, 2, 3));
    EXPECT_EQ(r.err, NoDriver);
    EXPECT_TRUE(r.cookedAfter);
}

// `kivo | grep x`, `kivo > file`, `$(kivo)` and cron with ATTRIB in the login
// profile: no query, no escape character, no message; the very run without it.
TEST_F(OnTerminal, AttribWithoutTwoTerminalsIsTheRunWithoutIt) {
    struct Row {
        const char* name;
        bool input, output;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"input not a terminal, calendar", false, true, {"/L"}},
        {"output not a terminal, calendar", true, false, {"/L"}},
        {"neither, calendar", false, false, {"/L"}},
        {"output not a terminal, a reminder added", true, false, {"12/25", "Christmas", "party"}},
        {"neither, a reminder added", false, false, {"12/25", "Christmas", "party"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        command.args = row.args;
        auto runWith = [&](const std::map<std::string, std::string>& env) {
            writeFile(dir.file("kivo.dat"), TodayLine + StaffLine + DentistLine);
            command.env = env;
            TerminalRun r = runOnTerminal(command, {{Query, "\x1b[1;1R"}, {Query, "\x1b[1;1R"}}, row.input, row.output);
            return std::make_pair(r, readFile(dir.file("kivo.dat")));
        };
        const auto [plain, plainFile] = runWith({});
        const auto [attrib, attribFile] = runWith({{"KIVO", "ATTRIB:0,1;33,0;35"}});
        EXPECT_EQ(attrib.status, plain.status);
        EXPECT_EQ(attrib.out, plain.out);
        EXPECT_EQ(attrib.err, plain.err);
        EXPECT_EQ(attrib.screen, plain.screen) << "no query is sent where no terminal could answer";
        EXPECT_EQ(attribFile, plainFile);
        EXPECT_EQ(attrib.status, 0);
        EXPECT_EQ(attrib.out.find('\x1b'), std::string::npos);
    }
    // ATTRIB is still read and checked.
    command.args = {};
    command.env = {{"KIVO", "ATTRIB:1,2"}};
    TerminalRun bad = runOnTerminal(command, {}, false, false);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "kivo: invalid ATTRIB in KIVO variable\n");
}

// One query, at the start: the calendar places itself beside the listing
// without asking where the cursor is.
TEST_F(OnTerminal, AnsweredRunHighlightsAndEndsInExitLook) {
    KIVO_SKIP_WITHOUT_QUERY();
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    command.env["LANG"] = "C.UTF-8";
    command.args = {"/L"};
    TerminalRun r = runOnTerminal(command, {{Query, "\x1b[1;1R"}, {Query, "\x1b[4;1R"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.screen, Query + "\x1b[0m" + "\x1b[1;33mSun 11/27/88 Pay the rent\x1b[0m\n" +
                            "\x1b[1;33mMon 11/28/88 Staff meeting\x1b[0m\n" + "Wed 11/30/88 Dentist\n" + "\x1b[0m" +
                            besideRun(november1988(" \x1b[1;33m27\x1b[0m"), 56, 2, 3) + "\x1b[0;35m");
    EXPECT_TRUE(r.cookedAfter);
}

// A look at another day highlights that day and the day after, as a run on
// that day highlights today and tomorrow.
TEST_F(OnTerminal, AnotherDayHighlightsItAndTheDayAfter) {
    KIVO_SKIP_WITHOUT_QUERY();
    writeFile(dir.file("kivo.dat"), TodayLine + StaffLine + "(11/29/88)                      11/29/88  Haircut\n" +
                                        DentistLine);
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    command.args = {"11/28"};
    TerminalRun r = runOnTerminal(command, {{Query, "\x1b[1;1R"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.screen, Query + "\x1b[0m" + "\x1b[1;33mMon 11/28/88 Staff meeting\x1b[0m\n" +
                            "\x1b[1;33mTue 11/29/88 Haircut\x1b[0m\n" + "Wed 11/30/88 Dentist\n" + "\x1b[0;35m");
}

TEST_F(OnTerminal, PauseTakesOneKeyWithoutEcho) {
    command.args = {"/P"};
    TerminalRun r = runOnTerminal(command, {{"Strike any key to continue...", "k"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen,
              "Sun 11/27/88 Pay the rent\nMon 11/28/88 Staff meeting\nWed 11/30/88 Dentist\n"
              "\nStrike any key to continue...\n");
    EXPECT_TRUE(r.cookedAfter);
}

TEST_F(OnTerminal, InterruptAtPauseRestoresTerminal) {
    command.args = {"/P"};
    TerminalRun r = runOnTerminal(command, {{"Strike any key to continue...", "\x03"}});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.screen.find("Strike any key to continue...\n"), std::string::npos) << "the run did not go on";
    EXPECT_TRUE(r.cookedAfter);
}

// The check's answer is read up to its "R" and no further, and only what is
// the answer is taken: keys typed while a slow link (ssh) still carries the
// answer stay for the shell, and so does a key behind a doubled answer or one
// that came too late, which are dropped. One query for the whole run.
TEST_F(OnTerminal, OnlyTheAnswerIsTakenFromTheInput) {
    KIVO_SKIP_WITHOUT_QUERY();
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    command.env["LANG"] = "C.UTF-8";
    const std::string answer = "\x1b[1;1R";
    const std::string listing = "\x1b[1;33mSun 11/27/88 Pay the rent\x1b[0m\n"
                                "\x1b[1;33mMon 11/28/88 Staff meeting\x1b[0m\nWed 11/30/88 Dentist\n";
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::vector<Step> steps;
        std::string pending;  // left for the shell
        std::string err;
    };
    std::vector<Row> rows;
    for (int typedAfter : {10, 50, 150, 300}) {
        rows.push_back({"keys typed " + std::to_string(typedAfter) + " ms into a delayed answer", {"/L"},
                        {{Query, "ls -l", 0, std::chrono::milliseconds(typedAfter)},
                         {"", answer, 0, std::chrono::milliseconds(50)}},
                        "ls -l", ""});
    }
    rows.push_back({"an arrow typed before the answer", {}, {{Query, "\x1b[A" + answer}}, "\x1b[A", ""});
    rows.push_back({"an answer given twice, then a key", {}, {{Query, answer + answer + "x"}}, "x", ""});
    // Past the wait: the run goes on without the looks; the pause does not
    // take the late answer for its key, and the end of the run drops it too.
    rows.push_back({"a late answer", {"/P"},
                    {{Query, answer, 0, 2000ms}, {"continue...", "kx", 0, 300ms}}, "x", NoDriver});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        command.args = row.args;
        TerminalRun r = runOnTerminal(command, row.steps);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.pendingInput, row.pending);
        EXPECT_TRUE(r.cookedAfter);
        size_t queries = 0;
        for (size_t at = r.screen.find(Query); at != std::string::npos; at = r.screen.find(Query, at + 1)) ++queries;
        EXPECT_EQ(queries, 1u) << r.screen;
        if (row.err.empty()) {
            EXPECT_EQ(r.screen.substr(0, Query.size() + 4 + listing.size()), Query + "\x1b[0m" + listing);
        }
    }
}

// The pause and the creation prompt take what one key sends, all of it: an
// arrow left "[A" on the shell's command line.
TEST_F(Exchange, KeyPressIsTakenWhole) {
    struct Row {
        const char* name;
        std::string keys;
        int first;  // what the key press gives
        int next;   // the byte left for the next read; 0 for none
    };
    const Row rows[] = {
        {"letter", "k", 'k', 0},
        {"arrow", "\x1b[A", 0x1b, 0},
        {"function key with a modifier", "\x1b[15;2~", 0x1b, 0},
        {"function key of the keypad", "\x1bOP", 0x1b, 0},
        {"letter with Alt", "\x1bx", 0x1b, 0},
        {"escape alone", "\x1b", 0x1b, 0},
        {"two-byte character", "\xc3\xa9", 0xc3, 0},
        {"four-byte character", "\xf0\x9f\x98\x80", 0xf0, 0},
        {"a second key stays for the next read", "\x1b[Ay", 0x1b, 'y'},
        {"a byte that cannot continue a character", "\xe9x", 0xe9, 'x'},
        // A terminal that answers a query twice: its second report is no key.
        {"a cursor report before the key", "\x1b[5;1Rk", 'k', 0},
        {"an arrow is a key, though a report is not", "\x1b[5;1R\x1b[A", 0x1b, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        size_t start = terminal.screen().size();
        int first = -1, next = -1, more = -1;
        onTerminal(terminal, {{"Strike a key", row.keys}}, [&] {
            writeOut("Strike a key");
            first = readFreshKey();
            next = keyReady() ? readKey() : 0;
            more = keyReady();
            finishConsole();
        });
        EXPECT_EQ(first, row.first);
        EXPECT_EQ(next, row.next);
        EXPECT_EQ(more, 0);
        EXPECT_EQ(terminal.screen().substr(start), "Strike a key") << "nothing echoed";
        EXPECT_TRUE(terminal.cooked());
    }
}

TEST_F(Exchange, PauseLeavesNothingOfTheKeyForTheShell) {
    TempDir dir;
    writeFile(dir.file("kivo.dat"), TodayLine + StaffLine + DentistLine);
    Invocation invocation;
    invocation.args = {"/P"};
    invocation.kivoDir = dir.path();
    invocation.month = 11, invocation.day = 27, invocation.year = 1988;
    for (const char* key : {"\x1b[A", "\xe2\x82\xac"}) {
        SCOPED_TRACE(key);
        size_t start = terminal.screen().size();
        int status = -1, waiting = -1;
        onTerminal(terminal, {{"Strike any key to continue...", key}}, [&] {
            status = runKivo(invocation);
            waiting = keyReady();
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(waiting, 0);
        EXPECT_EQ(terminal.screen().substr(start),
                  "Sun 11/27/88 Pay the rent\nMon 11/28/88 Staff meeting\nWed 11/30/88 Dentist\n"
                  "\nStrike any key to continue...\n");
    }
}

// Keys other than Y and N are ignored whole: keypad "." in application mode
// sends ESC O n, which was once read as the answer N.
TEST_F(Exchange, CreationPromptIgnoresWholeKeys) {
    TempDir dir;
    const std::string path = dir.file("kivo.dat");
    std::FILE* out = fdopen(dup(terminal.slave()), "w");
    std::FILE* err = std::tmpfile();
    setStreams(out, err, terminal.slave());
    RunState state;
    state.dataPath = path;
    terminal.type("\x1bOn\x1b[B\xc3\xb1y");
    ensureDataFile(state);
    const int waiting = keyReady();
    finishConsole();
    setStreams(nullptr, nullptr, STDIN_FILENO);
    std::fclose(out);
    std::rewind(err);
    std::string errText;
    for (int c; (c = std::fgetc(err)) != EOF;) errText += static_cast<char>(c);
    std::fclose(err);
    EXPECT_EQ(errText, Banner + "kivo: " + path + " not found--create it (Y/N)? Y\n");
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(waiting, 0);
    EXPECT_TRUE(terminal.cooked());
}

// Once the normal look is set, the screen is left in the exit look however the
// run ends: an error, the end of the pause, or any signal that ends a run, each
// with the terminal back in its own modes.
TEST_F(OnTerminal, EveryEndAfterTheCheckLeavesTheExitLook) {
    KIVO_SKIP_WITHOUT_QUERY();
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    const std::string normal = "\x1b[0m", exitLook = "\x1b[0;35m";
    const std::string pausedListing = "\x1b[1;33mSun 11/27/88 Pay the rent\x1b[0m\n"
                                      "\x1b[1;33mMon 11/28/88 Staff meeting\x1b[0m\n"
                                      "Wed 11/30/88 Dentist\n\nStrike any key to continue...";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string keyAtPause;
        int status;
        std::string between;  // written between the normal and the exit look
        int signal = 0;       // sent at the pause
    };
    std::vector<Row> rows = {
        {"an error", {"/D", "nothing"}, "", 1, ""},
        {"an error with its place", {"13/45", "x"}, "", 1, ""},
        {"the usage text", {"/X"}, "", 1, ""},
        {"the version", {"/V"}, "", 0, ""},
        {"Ctrl-C at the pause", {"/P"}, "\x03", 128 + SIGINT, pausedListing},
        {"Ctrl-\\ at the pause", {"/P"}, "\x1c", 128 + SIGQUIT, pausedListing},
    };
    // SIGPIPE too when another process sends it; SIGXFSZ is ignored by the run.
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                       SIGPROF})
        rows.push_back({sigabbrev_np(signal), {"/P"}, "", 128 + signal, pausedListing, signal});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        command.args = row.args;
        TerminalRun r =
            runOnTerminal(command, {{Query, "\x1b[1;1R"}, {"continue...", row.keyAtPause, row.signal}});
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.screen, Query + normal + row.between + exitLook);
        EXPECT_TRUE(r.cookedAfter);
    }
    // The creation prompt comes before the check: an N leaves no look to undo.
    std::remove(dir.file("kivo.dat").c_str());
    command.args = {};
    TerminalRun r = runOnTerminal(command, {{"", "n"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen.find('\x1b'), std::string::npos) << r.screen;
}

// A key whose bytes come apart on a slow link (ssh, mosh) is still one key:
// nothing of it is left for the shell. The gaps are what is tested; a wait
// that runs out under a loaded machine is tried again, a short wait fails
// every time.
TEST_F(Exchange, KeySplitOnASlowLinkIsTakenWhole) {
    struct Row {
        const char* name;
        std::string head, tail;
        int first;
    };
    const Row rows[] = {
        {"arrow split after its ESC", "\x1b", "[A", 0x1b},
        {"arrow split after its ESC [", "\x1b[", "A", 0x1b},
        {"function key split in its parameters", "\x1b[15", ";2~", 0x1b},
        {"keypad key split after its ESC O", "\x1bO", "P", 0x1b},
        {"character split after its lead byte", "\xe2", "\x82\xac", 0xe2},
        {"character split before its last byte", "\xf0\x9f\x98", "\x80", 0xf0},
    };
    for (const Row& row : rows) {
        for (auto gap : {40ms, 90ms}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(gap.count()) + " ms apart");
            int first = -1, next = -1;
            for (int attempt = 0; attempt < 5 && next != 'z'; ++attempt) {
                onTerminal(terminal, {}, [&] {
                    terminal.type(row.head);
                    std::thread link([&] {
                        std::this_thread::sleep_for(gap);
                        terminal.type(row.tail + "z");  // z: the next key, which must come next
                    });
                    first = readKeyPress();
                    next = readKey();
                    for (int rest = next; rest != 'z' && rest != EndOfInput;) rest = readKey();  // none left over
                    link.join();
                    finishConsole();
                });
            }
            EXPECT_EQ(first, row.first);
            EXPECT_EQ(next, 'z') << "the key's tail was left over";
        }
    }
}

// A terminal left non-blocking by another program: the prompt and the pause
// wait for their key as on any other terminal.
TEST_F(Exchange, NonBlockingTerminalWaitsForTheKey) {
    const int flags = fcntl(terminal.slave(), F_GETFL);
    ASSERT_EQ(fcntl(terminal.slave(), F_SETFL, flags | O_NONBLOCK), 0);
    int key = -1;
    onTerminal(terminal, {{"Strike a key", "k"}}, [&] {
        writeOut("Strike a key");
        key = readFreshKey();
        finishConsole();
    });
    EXPECT_EQ(key, 'k');

    TempDir dir;
    RunState state;
    state.dataPath = dir.file("kivo.dat");
    onTerminal(terminal, {{"(Y/N)? ", "y"}}, [&] {
        std::FILE* err = fdopen(fcntl(terminal.slave(), F_DUPFD_CLOEXEC, 0), "w");
        setStreams(nullptr, err, terminal.slave());
        ensureDataFile(state);
        finishConsole();
        setStreams(nullptr, nullptr, STDIN_FILENO);
        std::fclose(err);
    });
    EXPECT_TRUE(fileExists(state.dataPath)) << "the prompt took the answer Y";
    EXPECT_TRUE(terminal.cooked());
    fcntl(terminal.slave(), F_SETFL, flags);
}

// Without TERM nothing knows the terminal's sequences: no query, no cursor
// positioning; the calendar follows the listing.
TEST_F(Exchange, UnsetTermGivesThePlainScreen) {
    TempDir dir;
    writeFile(dir.file("kivo.dat"), TodayLine + StaffLine + DentistLine);
    Invocation invocation;
    invocation.args = {"/L"};
    invocation.kivoDir = dir.path();
    invocation.kivo = "ATTRIB:0,1;33,0;35";
    invocation.utf8 = true;
    invocation.month = 11, invocation.day = 27, invocation.year = 1988;
    size_t start = terminal.screen().size();
    int status = -1;
    onTerminal(terminal, {{Query, "\x1b[1;1R"}}, [&] { status = runKivo(invocation); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(terminal.screen().substr(start), PlainListing + rowsAfter(november1988(" 27")));
}

// A line typed while the login runs stays for the shell, in a run with
// ATTRIB and the calendar: neither the check nor the calendar asks or reads.
TEST_F(OnTerminal, TypeAheadSurvivesTheRun) {
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    command.env["LANG"] = "C.UTF-8";
    command.args = {"/L"};
    for (const std::string typed : {"ls -l\n", "ls"}) {
        SCOPED_TRACE(typed);
        TerminalSetup how;
        how.typedAhead = typed;
        TerminalRun r = runOnTerminal(command, {{Query, "\x1b[1;1R"}, {Query, "\x1b[1;1R"}}, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.screen, "\x1b[0m" "\x1b[1;33mSun 11/27/88 Pay the rent\x1b[0m\n"
                            "\x1b[1;33mMon 11/28/88 Staff meeting\x1b[0m\n" "Wed 11/30/88 Dentist\n"
                            "\x1b[0m" + besideRun(november1988(" \x1b[1;33m27\x1b[0m"), 56, 2, 3) + "\x1b[0;35m");
        EXPECT_EQ(r.pendingInput, typed);
        EXPECT_TRUE(r.cookedAfter);
    }
}

// A terminal that answers the check twice: the second report does not end the
// pause, and the key that does is not left for the shell.
TEST_F(OnTerminal, SecondReportDoesNotEndThePause) {
    KIVO_SKIP_WITHOUT_QUERY();
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    command.args = {"/P"};
    TerminalRun r = runOnTerminal(command, {{Query, "\x1b[1;1R"}, {"continue...", "\x1b[1;1Rk"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen, Query + "\x1b[0m" "\x1b[1;33mSun 11/27/88 Pay the rent\x1b[0m\n"
                                "\x1b[1;33mMon 11/28/88 Staff meeting\x1b[0m\n"
                                "Wed 11/30/88 Dentist\n\nStrike any key to continue...\n\x1b[0;35m");
    EXPECT_EQ(r.pendingInput, "");
    EXPECT_TRUE(r.cookedAfter);
}

// NO_COLOR is the run without ATTRIB; a dumb terminal, or one TERM does not
// name, gets no escape sequence at all and the calendar after the listing.
TEST_F(OnTerminal, NoColorAndDumbTerminalsGetThePlainScreen) {
    KIVO_SKIP_WITHOUT_QUERY();
    command.env["LANG"] = "C.UTF-8";
    command.args = {"/L"};
    const std::string attrib = "ATTRIB:0,1;33,0;35";
    const std::string placedBox = besideRun(november1988(" 27"), 56, 2, 3);
    const std::string boxAfter = rowsAfter(november1988(" 27"));
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        std::string screen;
    };
    const Row rows[] = {
        {"NO_COLOR", {{"KIVO", attrib}, {"NO_COLOR", "1"}}, PlainListing + placedBox},
        {"TERM=dumb", {{"KIVO", attrib}, {"TERM", "dumb"}}, PlainListing + boxAfter},
        {"TERM=dumb without ATTRIB", {{"TERM", "dumb"}}, PlainListing + boxAfter},
        {"TERM empty", {{"KIVO", attrib}, {"TERM", ""}}, PlainListing + boxAfter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        command.env = row.env;
        command.env["LANG"] = "C.UTF-8";
        TerminalRun r = runOnTerminal(command, {{Query, "\x1b[1;1R"}, {Query, "\x1b[1;1R"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.screen, row.screen);
        EXPECT_EQ(r.err, "");
    }
    // An empty NO_COLOR is no request.
    command.env = {{"KIVO", attrib}, {"NO_COLOR", ""}};
    TerminalRun r = runOnTerminal(command, {{Query, "\x1b[1;1R"}, {Query, "\x1b[1;1R"}});
    EXPECT_EQ(r.screen.substr(0, Query.size() + 4), Query + "\x1b[0m");
}

// `kivo /P 12/25 party | nosuchcommand`: the pause and the listing write to a
// reader that has gone; the run goes on to save the reminder, then ends by
// SIGPIPE as a writer whose reader left does, saying nothing.
TEST_F(OnTerminal, AddIsSavedWhenStandardOutputIsGone) {
    command.args = {"/P", "12/25", "Christmas", "party"};
    int gone[2];
    ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
    close(gone[0]);
    TerminalSetup how;
    how.out = gone[1];
    how.keyWhileRaw = "k";
    TerminalRun r = runOnTerminal(command, {}, how);
    close(gone[1]);
    EXPECT_EQ(r.status, 128 + SIGPIPE) << "not ended by SIGPIPE";
    EXPECT_EQ(r.err, Banner);
    EXPECT_NE(readFile(dir.file("kivo.dat")).find("12/25/88  Christmas party"), std::string::npos);
    EXPECT_TRUE(r.cookedAfter);
}

// A stop at the pause gives the shell its look back while the run is
// stopped (the exit look), and the run's own look again when it goes on.
TEST_F(OnTerminal, StopLeavesTheShellsLookUntilTheRunGoesOn) {
    KIVO_SKIP_WITHOUT_QUERY();
    command.env["KIVO"] = "ATTRIB:0,1;33,0;35";
    command.args = {"/P"};
    const std::string normal = "\x1b[0m", exitLook = "\x1b[0;35m";
    PseudoTerminal terminal;
    terminal.script({{Query, "\x1b[1;1R"}});
    Running running = startOn(terminal, command);
    auto endsWith = [&](const std::string& tail) {
        const std::string& screen = terminal.screen();
        return screen.size() >= tail.size() && screen.compare(screen.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The stop comes while the pause waits for its key (raw mode on, the run
    // asleep in its wait): a stop before that would let the pause's own
    // discard of earlier keys take the key typed after the continue.
    ASSERT_TRUE(terminal.waitFor(
        [&] { return endsWith("continue...") && !terminal.cooked() && processState(running.pid) == 'S'; }));
    // The run's process group has no shell to stop it for (a stop is then
    // not carried out), but it does all a stop does for the terminal.
    ::kill(running.pid, SIGTSTP);
    EXPECT_TRUE(terminal.waitFor([&] { return endsWith("continue..." + exitLook) && terminal.cooked(); }));
    ::kill(running.pid, SIGCONT);
    EXPECT_TRUE(terminal.waitFor([&] { return endsWith(exitLook + normal); }));
    terminal.type("k");
    EXPECT_TRUE(terminal.waitFor([&] { return running.ended(); }));
    Outcome outcome = finish(running, 0ms);
    terminal.pump(50);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(terminal.screen(), Query + normal + "\x1b[1;33mSun 11/27/88 Pay the rent\x1b[0m\n"
                                                  "\x1b[1;33mMon 11/28/88 Staff meeting\x1b[0m\n"
                                                  "Wed 11/30/88 Dentist\n\nStrike any key to continue..." +
                                     exitLook + normal + "\n" + exitLook);
    EXPECT_TRUE(terminal.cooked());
}

// On a terminal, an add that the listing will not show, or whose date was
// read otherwise than typed, is confirmed on standard error with its next
// date; one the listing shows as typed needs no line.
TEST_F(OnTerminal, AddIsConfirmedWhereTheListingDoesNotShowIt) {
    struct Row {
        std::vector<std::string> args;
        std::string line;  // "" = none
    };
    const Row rows[] = {
        {{"12/25", "Christmas", "party"}, "kivo: added Sun 12/25/88 Christmas party"},
        {{"12/88", "Advent"}, "kivo: added Thu 12/01/88 Advent (12/88 read as every day of December 1988)"},
        {{"2/30", "Carnival"}, "kivo: added Tue  2/28/89 Carnival (2/30 read as 2/28, the month's last day)"},
        {{"1/5", "Epiphany"}, "kivo: added Thu  1/05/89 Epiphany (next in 1989)"},
        {{"11/29", "Choir"}, ""},
        // An interval's first date is read as the same date alone.
        {{"1m", "2/30", "Rent"}, "kivo: added Tue  2/28/89 Rent (2/30 read as 2/28, the month's last day)"},
        {{"2w", "1/5", "Bins"}, "kivo: added Thu  1/05/89 Bins (next in 1989)"},
    };
    TerminalSetup how;
    how.inputIsTerminal = how.outputIsTerminal = how.errorIsTerminal = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        writeFile(dir.file("kivo.dat"), TodayLine);
        command.args = row.args;
        const TerminalRun r = runOnTerminal(command, {}, how);
        EXPECT_EQ(r.status, 0);
        if (row.line.empty())
            EXPECT_EQ(r.screen.find("kivo: added"), std::string::npos) << r.screen;
        else
            EXPECT_NE(r.screen.find(row.line + "\n"), std::string::npos) << r.screen;
        EXPECT_NE(r.screen.find("Pay the rent"), std::string::npos) << r.screen;
    }
    // Standard error elsewhere: the output stays as it was.
    command.args = {"12/25", "Christmas", "party"};
    writeFile(dir.file("kivo.dat"), TodayLine);
    EXPECT_EQ(runOnTerminal(command, {}).err, Banner);
}

// A stop that cannot be caught: the continue puts the pause's mode back, which
// a shell may have changed meanwhile, and the pause takes one key again.
TEST_F(OnTerminal, ContinueAfterStopRestoresThePausesMode) {
    command.args = {"/P"};
    PseudoTerminal terminal;
    Running running = startOn(terminal, command);
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.screen().find("continue...") != std::string::npos; }));
    ASSERT_FALSE(terminal.cooked());
    ::kill(running.pid, SIGSTOP);
    ASSERT_TRUE(terminal.waitFor([&] { return processState(running.pid) == 'T'; }));
    struct termios shells;
    tcgetattr(terminal.slave(), &shells);
    shells.c_lflag |= ICANON | ECHO;
    tcsetattr(terminal.slave(), TCSANOW, &shells);  // as a shell sets it for itself
    ::kill(running.pid, SIGCONT);
    EXPECT_TRUE(terminal.waitFor([&] { return !terminal.cooked(); })) << "the pause's mode is back";
    terminal.type("k");
    EXPECT_TRUE(terminal.waitFor([&] { return running.ended(); }));
    Outcome outcome = finish(running, 0ms);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(terminal.cooked());
}

// ---- tmux ----

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string shellOutput(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

// kivo in a tmux pane (80 by 24 unless told) on a server of its own. The pane
// runs the program on the given date in a UTF-8 locale, then prints its exit
// status as "<status>" where the program left the cursor. Or the pane runs an
// interactive shell with job control, in which the test types.
class TmuxPane {
public:
    TmuxPane(const TempDir& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& date = "1988-11-27", int columns = 80, int rows = 24, const std::string& before = "")
        : socket_(freshSocket(dir)) {
        std::string script = "cd " + shellQuoted(dir.path()) + "\n" + before + "\n" + environment(env) + " " +
                             kivoCommand(args, date);
        script += "\nprintf '<%d>' $?\nexec sleep 600\n";
        start(dir, script, columns, rows, ">");
    }
    struct InteractiveShell {};
    TmuxPane(const TempDir& dir, InteractiveShell) : socket_(freshSocket(dir)) {
        // The capture drops the prompt's trailing blank.
        start(dir, "cd " + shellQuoted(dir.path()) + "\nexec " + environment({{"PS1", "$ "}}) + " sh -i\n", 80, 24,
              "$");
    }
    // A faketime wrapper ended by the server's hangup leaves its files in /dev/shm.
    ~TmuxPane() {
        tmux("kill-server");
        removeStaleFaketimeFiles();
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // The command line that runs kivo on date with args.
    static std::string kivoCommand(const std::vector<std::string>& args, const std::string& date = "1988-11-27") {
        std::string command = "faketime " + shellQuoted(date + " 12:00:00") + " " + shellQuoted(KIVO_BINARY);
        for (const std::string& arg : args) command += " " + shellQuoted(arg);
        return command;
    }

    // The pane's rows, trailing blanks dropped; with escapes, each row shows
    // its looks as tmux's own select-graphic-rendition sequences.
    std::vector<std::string> rows(bool escapes) { return lines(capture(escapes)); }
    std::string size() { return tmux("display -p '#{pane_width}x#{pane_height}'"); }
    std::string capture(bool escapes) { return tmux(std::string("capture-pane -p") + (escapes ? " -e" : "")); }
    // Types text as it stands, or presses keys named as tmux names them (C-z, Enter).
    void type(const std::string& text) { tmux("send-keys -l " + shellQuoted(text)); }
    void press(const std::string& keys) { tmux("send-keys " + keys); }
    // Waits (up to 20 s) until condition holds; whether it does.
    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return condition();
    }
    bool shows(const std::string& text) { return capture(false).find(text) != std::string::npos; }
    // Canonical input and echo on the pane's terminal, as a shell's command leaves it.
    bool cooked() {
        std::string tty = tmux("display -p '#{pane_tty}'");
        tty.erase(tty.find_last_not_of('\n') + 1);
        const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct termios settings{};
        const bool got = fd >= 0 && tcgetattr(fd, &settings) == 0;
        if (fd >= 0) close(fd);
        return got && (settings.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }

    // The session of the pane's shell: its process id, which leads the session.
    pid_t shell() { return static_cast<pid_t>(std::stol(tmux("display -p '#{pane_pid}'"))); }

private:
    // Each pane's server has a socket of its own: a server that is still
    // going away after kill-server must not take the next pane's session.
    static std::string freshSocket(const TempDir& dir) {
        static std::atomic<int> panes{0};
        return dir.file("tmux-" + std::to_string(++panes) + ".sock");
    }
    // A clean environment of a UTF-8 locale and the pane's own TERM, unless env sets another.
    static std::string environment(const std::map<std::string, std::string>& env) {
        std::string text = "env -i PATH=/usr/local/bin:/usr/bin:/bin TZ=UTC LANG=C.UTF-8 TERM=\"$TERM\"";
        for (const auto& [name, value] : sanitizerEnvironment()) text += " " + shellQuoted(name + "=" + value);
        for (const auto& [name, value] : env) text += " " + shellQuoted(name + "=" + value);
        return text;
    }
    void start(const TempDir& dir, const std::string& script, int columns, int rows, const std::string& ready) {
        writeFile(dir.file("tmux.conf"), "set -g status off\n");
        writeFile(dir.file("pane.sh"), script);
        tmux("-f " + shellQuoted(dir.file("tmux.conf")) + " new-session -d -x " + std::to_string(columns) + " -y " +
             std::to_string(rows) + " " + shellQuoted("sh " + shellQuoted(dir.file("pane.sh"))));
        waitFor([&] { return shows(ready); });
    }
    std::string tmux(const std::string& arguments) {
        return shellOutput("env -u TMUX tmux -u -S " + shellQuoted(socket_) + " " + arguments + " 2>&1");
    }
    std::string socket_;
};

// The box rows drawn from the given column, with what stands left of them.
std::vector<std::string> besides(std::vector<std::string> left, const std::vector<std::string>& box, size_t column,
                                 size_t row) {
    if (left.size() < row + box.size()) left.resize(row + box.size());
    for (size_t i = 0; i < box.size(); ++i) {
        std::string& line = left[row + i];
        line.resize(column, ' ');
        line += box[i];
    }
    return left;
}

std::vector<std::string> firstRows(const std::vector<std::string>& rows, size_t count) {
    return std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(std::min(count, rows.size())));
}

// The looks of a captured pane: tmux writes each change of look as its own
// select-graphic-rendition sequences, carried on from cell to cell and row to row.
class Looks {
public:
    explicit Looks(const std::string& capture) {
        std::set<int> active;
        size_t row = 0, column = 0;
        for (size_t i = 0; i < capture.size();) {
            unsigned char c = static_cast<unsigned char>(capture[i]);
            if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
                size_t end = capture.find('m', i);
                apply(capture.substr(i + 2, end - i - 2), active);
                i = end + 1;
            } else if (c == '\n') {
                ++row;
                column = 0;
                ++i;
            } else {
                if ((c & 0xC0) != 0x80) looks_[{row, column++}] = joined(active);  // UTF-8 lead bytes only
                ++i;
            }
        }
    }
    // The look at a 0-based row and column as "1;33"; "" for the normal look.
    std::string at(size_t row, size_t column) const {
        auto found = looks_.find({row, column});
        return found == looks_.end() ? "" : found->second;
    }

private:
    static void apply(const std::string& parameters, std::set<int>& active) {
        std::stringstream in(parameters);
        std::string part;
        if (parameters.empty()) active.clear();
        while (std::getline(in, part, ';')) {
            int code = part.empty() ? 0 : std::stoi(part);
            if (code == 0) {
                active.clear();
            } else if (code == 39 || code == 49) {  // default foreground or background
                for (int colour = code - 9; colour < code - 1; ++colour) active.erase(colour);
            } else {
                active.insert(code);
            }
        }
    }
    static std::string joined(const std::set<int>& active) {
        std::string text;
        for (int code : active) text += (text.empty() ? "" : ";") + std::to_string(code);
        return text;
    }
    std::map<std::pair<size_t, size_t>, std::string> looks_;
};

struct InTmux : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        if (!haveTmux()) KIVO_SKIP_WITHOUT_CHECKER("tmux is not installed (Debian package tmux)");
        writeFile(dir.file("kivo.dat"), TodayLine + StaffLine + DentistLine);
    }
};

TEST_F(InTmux, CalendarBesideListingWithTodayHighlighted) {
    TmuxPane pane(dir, {"/L"}, {{"KIVO", "ATTRIB:0,1;33,0;35"}});
    EXPECT_EQ(pane.size(), "80x24\n");
    const std::vector<std::string> listing{"Sun 11/27/88 Pay the rent", "Mon 11/28/88 Staff meeting",
                                           "Wed 11/30/88 Dentist", "<0>"};
    EXPECT_EQ(firstRows(pane.rows(false), 11), besides(listing, november1988(" 27"), 56, 2))
        << "the cursor is back below the listing";

    const Looks looks(pane.capture(true));
    EXPECT_EQ(looks.at(0, 0), "1;33") << "due today";
    EXPECT_EQ(looks.at(0, 24), "1;33");
    EXPECT_EQ(looks.at(1, 0), "1;33") << "due tomorrow";
    EXPECT_EQ(looks.at(2, 0), "") << "due in three days";
    EXPECT_EQ(looks.at(9, 57), "") << "the blank before today's digits";
    EXPECT_EQ(looks.at(9, 58), "1;33") << "today's cell";
    EXPECT_EQ(looks.at(9, 59), "1;33");
    EXPECT_EQ(looks.at(9, 61), "") << "the day after";
    EXPECT_EQ(looks.at(3, 0), "35") << "the screen is left in the exit look";
}

TEST_F(InTmux, NothingHighlightedWithoutAttrib) {
    TmuxPane pane(dir, {"/L"}, {});
    const std::vector<std::string> listing{"Sun 11/27/88 Pay the rent", "Mon 11/28/88 Staff meeting",
                                           "Wed 11/30/88 Dentist", "<0>"};
    EXPECT_EQ(firstRows(pane.rows(false), 11), besides(listing, november1988(" 27"), 56, 2));
    for (const std::string& row : pane.rows(true)) EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
}

TEST_F(InTmux, BoxGoesWhereCalOrZivuzeSays) {
    writeFile(dir.file("kivo.dat"), "");
    const std::vector<std::string> february1987{
        "┌──────────────────────╖", "│    February, 1987    ║", "│ Su Mo Tu We Th Fr Sa ║",
        "│  1  2  3  4  5  6  7 ║", "│  8  9 10 11 12 13 14 ║", "│ 15 16 17 18 19 20 21 ║",
        "│ 22 23 24 25 26 27 28 ║", "╘══════════════════════╝"};
    const std::vector<std::string> october1988{
        "┌──────────────────────╖", "│    October, 1988     ║", "│ Su Mo Tu We Th Fr Sa ║",
        "│                    1 ║", "│  2  3  4  5  6  7  8 ║", "│  9 10 11 12 13 14 15 ║",
        "│ 16 17 18 19 20 21 22 ║", "│ 23 24 25 26 27 28 29 ║", "│ 30 31                ║",
        "╘══════════════════════╝"};
    struct Row {
        const char* name;
        std::string calendar;
        std::map<std::string, std::string> env;
        const std::vector<std::string>& box;
        size_t column, row;
    };
    const Row rows[] = {
        {"CAL: field, four weeks", "/L(2/87)", {{"KIVO", "CAL:30,5 ATTRIB:0,1;33,0"}}, february1987, 30, 5},
        {"ZIVUZE, six weeks", "/L(10/88)", {{"ZIVUZE", "3,12"}}, october1988, 3, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TmuxPane pane(dir, {row.calendar}, row.env);
        EXPECT_EQ(firstRows(pane.rows(false), row.row + row.box.size()), besides({"<0>"}, row.box, row.column, row.row));
    }
}

// A box that would cross the screen's edge at its place comes as plain rows
// after the listing; one that just fits is drawn in place.
TEST_F(InTmux, CalendarThatDoesNotFitComesAfterTheListing) {
    const std::vector<std::string> listing{"Sun 11/27/88 Pay the rent", "Mon 11/28/88 Staff meeting",
                                           "Wed 11/30/88 Dentist"};
    std::vector<std::string> after = listing;
    for (const std::string& row : november1988(" 27")) after.push_back(row);
    after.push_back("<0>");
    struct Row {
        const char* name;
        int columns, rows;
        std::map<std::string, std::string> env;
        std::vector<std::string> screen;
    };
    const Row rows[] = {
        {"60 columns", 60, 24, {}, after},
        {"60 columns, with attributes", 60, 24, {{"KIVO", "ATTRIB:0,1;33,0;35"}}, after},
        {"a column short", 79, 24, {}, after},
        {"past the bottom row", 80, 24, {{"ZIVUZE", "56,16"}}, after},
        {"just fits at the bottom right", 80, 24, {{"ZIVUZE", "56,15"}},
         besides({listing[0], listing[1], listing[2], "<0>"}, november1988(" 27"), 56, 15)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TmuxPane pane(dir, {"/L"}, row.env, "1988-11-27", row.columns, row.rows);
        EXPECT_EQ(pane.size(), std::to_string(row.columns) + "x" + std::to_string(row.rows) + "\n");
        EXPECT_EQ(firstRows(pane.rows(false), row.screen.size()), row.screen);
        // Today as the box marks it: the digits of the cell in the box's last week.
        const bool attributes = row.env.count("KIVO") != 0;
        const size_t todayRow = row.screen == after ? 10 : 15 + 7, todayColumn = row.screen == after ? 2 : 58;
        const Looks looks(pane.capture(true));
        EXPECT_EQ(looks.at(todayRow, todayColumn), attributes ? "1;33" : "");
        EXPECT_EQ(looks.at(todayRow, todayColumn + 1), attributes ? "1;33" : "");
        EXPECT_EQ(looks.at(todayRow, todayColumn - 1), "");
    }
}

// The box's rows count from the run's first row: after a screenful of
// earlier output it stands beside the listing, and nothing written before
// the run is drawn over.
TEST_F(InTmux, BoxNeverCoversEarlierOutput) {
    std::string earlier;
    for (int i = 1; i <= 30; ++i) earlier += "printf 'earlier %d\\n' " + std::to_string(i) + "; ";
    TmuxPane pane(dir, {"/L"}, {}, "1988-11-27", 80, 24, earlier);
    std::vector<std::string> screen;
    for (int i = 18; i <= 30; ++i) screen.push_back("earlier " + std::to_string(i));
    screen.insert(screen.end(), {"Sun 11/27/88 Pay the rent", "Mon 11/28/88 Staff meeting", "Wed 11/30/88 Dentist",
                                 "<0>"});
    EXPECT_EQ(firstRows(pane.rows(false), 24), besides(screen, november1988(" 27"), 56, 15));
}

// Where the box and the listing do not fit the screen together, the box comes
// first, so the listing's first lines, today's, stay in view.
TEST_F(InTmux, TodaysLinesStayInViewOnASmallScreen) {
    std::string data = TodayLine + StaffLine;
    for (int day = 1; day <= 10; ++day) data += "(11/29/88)                      11/29/88  Errand " + std::to_string(day) + "\n";
    writeFile(dir.file("kivo.dat"), data);
    TmuxPane pane(dir, {"/L"}, {}, "1988-11-27", 60, 20);
    const std::vector<std::string> rows = pane.rows(false);
    // 9 rows of box, 12 of listing and the status: the box's top two rows have scrolled away.
    const std::vector<std::string> box = november1988(" 27");
    std::vector<std::string> expected(box.begin() + 2, box.end());
    expected.insert(expected.end(), {"Sun 11/27/88 Pay the rent", "Mon 11/28/88 Staff meeting"});
    for (int day = 1; day <= 10; ++day) expected.push_back("Tue 11/29/88 Errand " + std::to_string(day));
    expected.push_back("<0>");
    EXPECT_EQ(firstRows(rows, 20), expected);
}

// A locale of another character set gets the box in ASCII.
TEST_F(InTmux, CalendarInAsciiOutsideUtf8) {
    TmuxPane pane(dir, {"/L"}, {{"LC_ALL", "C"}});
    const std::vector<std::string> box{"+----------------------+", "|    November, 1988    |", "| Su Mo Tu We Th Fr Sa |",
                                       "|        1  2  3  4  5 |", "|  6  7  8  9 10 11 12 |", "| 13 14 15 16 17 18 19 |",
                                       "| 20 21 22 23 24 25 26 |", "| 27 28 29 30          |", "+----------------------+"};
    const std::vector<std::string> listing{"Sun 11/27/88 Pay the rent", "Mon 11/28/88 Staff meeting",
                                           "Wed 11/30/88 Dentist", "<0>"};
    EXPECT_EQ(firstRows(pane.rows(false), 11), besides(listing, box, 56, 2));
}

// The process running program in the session that leader leads; 0 for none.
pid_t processOf(const std::string& program, pid_t leader) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != program) continue;
        const std::string stat = readFile(entry.path() / "stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state, parent, group, session;
        fields >> state >> parent >> group >> session;
        if (session == std::to_string(leader)) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// Ctrl-Z at the pause under a shell with job control: the terminal has its
// modes while the run is stopped, and after fg the pause takes one key again.
TEST_F(InTmux, StopAndForegroundAtThePause) {
    TmuxPane pane(dir, TmuxPane::InteractiveShell{});
    ASSERT_TRUE(pane.shows("$"));
    pane.type(TmuxPane::kivoCommand({"/P"}));
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor([&] { return pane.shows("continue..."); }));
    ASSERT_FALSE(pane.cooked());
    pane.press("C-z");
    // The shell may report the job stopped before kivo itself has stopped.
    const pid_t kivo = processOf(KIVO_BINARY, pane.shell());
    ASSERT_GT(kivo, 0);
    ASSERT_TRUE(pane.waitFor([&] { return pane.shows("Stopped") && processState(kivo) == 'T'; }));
    EXPECT_TRUE(pane.cooked()) << "echo and lines while stopped";
    pane.type("fg");
    pane.press("Enter");
    EXPECT_TRUE(pane.waitFor([&] { return !pane.cooked(); })) << "the pause's mode again";
    pane.type("k");
    pane.type("echo \"<$?>\"");
    pane.press("Enter");
    EXPECT_TRUE(pane.waitFor([&] { return pane.shows("<0>"); })) << pane.capture(false);
    EXPECT_TRUE(pane.cooked());
}

// With ATTRIB the shell's own lines while the run is stopped ("Stopped") are
// in the exit look, not in the run's.
TEST_F(InTmux, StoppedRunLeavesTheShellItsLook) {
    TmuxPane pane(dir, TmuxPane::InteractiveShell{});
    ASSERT_TRUE(pane.shows("$"));
    // kivo alone in the job, without the faketime wrapper: a wrapper stopped
    // first would have the shell speak before kivo has set its look.
    pane.type("KIVO='ATTRIB:0,1;33,0;35' LD_PRELOAD=" + shellQuoted(fakeTimeLibrary()) +
              " FAKETIME='@1988-11-27 12:00:00' FAKETIME_DONT_FAKE_MONOTONIC=1 " + shellQuoted(KIVO_BINARY) + " /P");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor([&] { return pane.shows("continue..."); }));
    pane.press("C-z");
    ASSERT_TRUE(pane.waitFor([&] { return pane.shows("Stopped"); }));
    const std::vector<std::string> rows = pane.rows(false);
    size_t stopped = 0;
    while (stopped < rows.size() && rows[stopped].find("Stopped") == std::string::npos) ++stopped;
    ASSERT_LT(stopped, rows.size());
    const Looks looks(pane.capture(true));
    EXPECT_EQ(looks.at(stopped, rows[stopped].find("Stopped")), "35") << pane.capture(true);
    pane.type("fg");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor([&] { return !pane.cooked(); }));
    pane.type("k");
    pane.type("echo \"<$?>\"");
    pane.press("Enter");
    EXPECT_TRUE(pane.waitFor([&] { return pane.shows("<0>"); })) << pane.capture(false);
}

}  // namespace
}  // namespace kivo::test
