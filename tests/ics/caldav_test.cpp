// The export in real clients: khal lists the events kivo lists, day by day,
// and a vdir kept by kivo-ics syncs with a CalDAV server (Radicale, on
// 127.0.0.1 in a temporary folder) through vdirsyncer, both ways. Every
// program runs through the tests' one runner; the server is killed, with its
// process group, when its object goes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ics_support.h"
#include "ics/mapping.h"
#include "ics/source.h"
#include "ics/uid.h"
#include "language/language.h"

namespace kivo::ics::test {
namespace {

using kivo::test::Outcome;
using kivo::test::Running;
using kivo::test::RunSetup;
using namespace std::chrono_literals;

// A program of the system by its absolute path; "" when it is not installed.
std::string systemProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// What the outside tools get: the test's folder as their home and every
// place they keep things, so that no configuration of the user is read or
// touched.
std::map<std::string, std::string> toolEnvironment(const std::string& home) {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", home},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", "C.UTF-8"},
            {"TZ", "UTC"},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_CACHE_HOME", home + "/.cache"}};
}

Outcome runTool(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                const std::string& input = "", std::chrono::milliseconds limit = 60s) {
    RunSetup setup;
    setup.program = program;
    setup.args = args;
    setup.env = toolEnvironment(home);
    setup.input = input;
    setup.dir = home;
    Running running = kivo::test::startRun(setup);
    return kivo::test::finish(running, limit);
}

// kivo-ics on the day the data file is read.
constexpr const char* Day = "2024-03-15";

Outcome icsIn(const std::string& dir, const std::vector<std::string>& args, const std::string& date = Day,
              const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> variables{{"KIVODIR", dir}};
    variables.insert(more.begin(), more.end());
    return runIcsBinary(args, date, variables, dir);
}

Outcome kivoIn(const std::string& dir, const std::vector<std::string>& args, const std::string& date = Day,
               const std::string& kivoVariable = "") {
    kivo::test::Launch launch;
    launch.args = args;
    launch.date = date;
    launch.env = {{"KIVODIR", dir}};
    if (!kivoVariable.empty()) launch.env["KIVO"] = kivoVariable;
    launch.dir = dir;
    return kivo::test::runBounded(launch);
}

bool icsHasImport() {
    static const bool has = [] {
        TempDir dir;
        return icsIn(dir.path(), {"--help"}).out.find("import") != std::string::npos;
    }();
    return has;
}

// UID -> the event's properties, for every calendar file (*.ics, not hidden)
// in a folder.
std::map<std::string, std::vector<std::string>> eventsIn(const std::string& folder) {
    std::map<std::string, std::vector<std::string>> events;
    if (!std::filesystem::is_directory(folder)) return events;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name[0] == '.' || entry.path().extension() != ".ics") continue;
        std::string text = readFile(entry.path());
        // Some writers end lines with LF alone; the unfolding reads CR LF.
        if (text.find("\r\n") == std::string::npos) text = std::regex_replace(text, std::regex("\n"), "\r\n");
        for (const auto& event : eventsOf(text)) events[valueOf(event, "UID")] = event;
    }
    return events;
}

// An event's properties in a fixed order: a server may store them in another.
std::multiset<std::string> propertiesOf(const std::vector<std::string>& event) { return {event.begin(), event.end()}; }

std::set<std::string> uidsOf(const std::map<std::string, std::vector<std::string>>& events) {
    std::set<std::string> uids;
    for (const auto& [uid, event] : events) uids.insert(uid);
    return uids;
}

// A port on 127.0.0.1 that nothing listens on just now.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    if (!ok) throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The user the server knows (it takes any password) and its one calendar.
constexpr const char* User = "kivo";
constexpr const char* Password = "kivo";
constexpr const char* CalendarPath = "/kivo/calendar/";

// Starts the server (argv[1] on) in a session of its own, so that its whole
// group can be killed, and asks the kernel to kill it when the tests'
// process ends, so that even a test killed from outside leaves no server.
const char* const ServerStart =
    "import ctypes, os, sys\n"
    "ctypes.CDLL(None, use_errno=True).prctl(1, 9, 0, 0, 0)  # PR_SET_PDEATHSIG, SIGKILL\n"
    "os.setsid()\n"
    "os.execv(sys.argv[1], sys.argv[1:])\n";

// Radicale in a folder of its own, without authentication, its calendar
// made before it starts; killed with its group when the object goes,
// whatever happened.
class Radicale {
public:
    Radicale(const std::string& program, const std::string& folder) : folder_(folder) {
        std::filesystem::create_directories(calendarFolder());
        writeFile(calendarFolder() + "/.Radicale.props", "{\"tag\": \"VCALENDAR\"}");
        std::string failures;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            writeFile(folder_ + "/config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) +
                                               "\n[auth]\ntype = none\n[rights]\ntype = owner_only\n"
                                               "[storage]\nfilesystem_folder = " + folder_ + "/collections\n"
                                               "[logging]\nlevel = warning\n");
            RunSetup setup;
            setup.program = "/usr/bin/python3";
            setup.args = {"-c", ServerStart, program, "--config", folder_ + "/config"};
            setup.env = toolEnvironment(folder_);
            setup.dir = folder_;
            server_ = kivo::test::startRun(setup);
            // Ready when it accepts a connection; a start that fails (the
            // port taken meanwhile) ends the process, and another port is tried.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!server_.ended() && !accepts(port_) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            if (!server_.ended() && accepts(port_)) {
                if (getpgid(server_.pid) != server_.pid) throw std::runtime_error("the server has no group of its own");
                return;
            }
            stop();
            failures += kivo::test::describe(kivo::test::finish(server_, 10s)) + "\n";
        }
        throw std::runtime_error("Radicale did not start:\n" + failures);
    }
    ~Radicale() { stop(); }
    Radicale(const Radicale&) = delete;
    Radicale& operator=(const Radicale&) = delete;

    std::string url(const std::string& path = CalendarPath) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Where the server keeps the calendar's items, one file each.
    std::string calendarFolder() const { return folder_ + "/collections/collection-root/kivo/calendar"; }
    std::map<std::string, std::vector<std::string>> events() const { return eventsIn(calendarFolder()); }

private:
    void stop() {
        if (server_.pid > 0 && getpgid(server_.pid) == server_.pid) ::kill(-server_.pid, SIGKILL);
        if (server_.pid > 0) ::kill(server_.pid, SIGKILL);
    }

    std::string folder_;
    int port_ = 0;
    Running server_;
};

// One HTTP request to the server by python3's own library; the status code
// is the first line of the output.
const char* const HttpScript = R"(import base64, sys, urllib.request, urllib.error
method, url, user = sys.argv[1], sys.argv[2], sys.argv[3]
body = sys.stdin.buffer.read()
request = urllib.request.Request(url, data=body or None, method=method, headers={
    "Authorization": "Basic " + base64.b64encode(user.encode()).decode(),
    "Content-Type": "text/calendar; charset=utf-8"})
try:
    with urllib.request.urlopen(request, timeout=30) as response:
        print(response.status)
except urllib.error.HTTPError as error:
    print(error.code)
)";

// The fixture of the CalDAV tests: a data file, a vdir that kivo-ics keeps,
// the server and vdirsyncer's configuration, all in one temporary folder.
struct CalDav : ::testing::Test {
    TempDir dir;
    std::string vdir = dir.file("calendar");
    std::string vdirsyncer = systemProgram("vdirsyncer");
    std::optional<Radicale> server;

    void SetUp() override {
        const std::string radicale = systemProgram("radicale");
        if (radicale.empty() || vdirsyncer.empty())
            KIVO_SKIP_WITHOUT_CHECKER("radicale or vdirsyncer is not installed (Debian packages radicale, vdirsyncer)");
        std::filesystem::create_directories(dir.file("server"));
        server.emplace(radicale, dir.file("server"));
        std::filesystem::create_directories(vdir);
        writeFile(dir.file("vdirsyncer.conf"),
                  "[general]\nstatus_path = \"" + dir.file("status") + "/\"\n\n"
                  "[pair kivo]\na = \"local\"\nb = \"server\"\ncollections = null\n"
                  "conflict_resolution = \"a wins\"\n\n"
                  "[storage local]\ntype = \"filesystem\"\npath = \"" + vdir + "/\"\nfileext = \".ics\"\n\n"
                  "[storage server]\ntype = \"caldav\"\nurl = \"" + server->url() + "\"\n"
                  "username = \"" + User + "\"\npassword = \"" + Password + "\"\n");
    }

    void sync() {
        const std::vector<std::string> config = {"-c", dir.file("vdirsyncer.conf")};
        if (!discovered_) {
            std::vector<std::string> args = config;
            args.push_back("discover");
            const Outcome discover = runTool(vdirsyncer, args, dir.path(), "y\ny\ny\n");
            ASSERT_EQ(discover.status, 0) << describe(discover) << discover.out;
            discovered_ = true;
        }
        std::vector<std::string> args = config;
        args.push_back("sync");
        const Outcome run = runTool(vdirsyncer, args, dir.path(), "", 10min);
        ASSERT_EQ(run.status, 0) << describe(run) << run.out;
    }
    void exportVdir() {
        const Outcome run = icsIn(dir.path(), {"export", "--vdir", vdir});
        ASSERT_EQ(run.status, 0) << describe(run);
    }
    void kivo(const std::vector<std::string>& args) {
        const Outcome run = kivoIn(dir.path(), args);
        ASSERT_EQ(run.status, 0) << describe(run);
    }
    int http(const std::string& method, const std::string& path, const std::string& body) {
        const Outcome run = runTool("/usr/bin/python3",
                                    {"-c", HttpScript, method, server->url(path), std::string(User) + ":" + Password},
                                    dir.path(), body);
        EXPECT_EQ(run.status, 0) << describe(run);
        return std::atoi(run.out.c_str());
    }
    // An event made elsewhere, as a phone's calendar would send it: its
    // properties beside its UID and DTSTAMP.
    int putPhoneItem(const std::string& uid, const std::string& body) {
        return http("PUT", std::string(CalendarPath) + uid + ".ics",
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test phone//calendar 1.0//EN\r\n"
                    "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240310T090000Z\r\n" + body +
                    "END:VEVENT\r\nEND:VCALENDAR\r\n");
    }
    int putPhoneEvent(const std::string& uid, const std::string& date, const std::string& summary) {
        return putPhoneItem(uid, "DTSTART;VALUE=DATE:" + date + "\r\nSUMMARY:" + summary + "\r\n");
    }

private:
    bool discovered_ = false;
};

const std::string Reminders =
    "(03/18/24)                  Mon */*/*     Staff meeting\n"
    "(04/01/24)                      */01/*    Pay rent\n"
    "(03/17/24)                      03/17/*   Birthday of Ann\n"
    "(04/02/24)                      04/02/24  Dentist, 9:30; bring the card\n"
    "(09/13/24)                  Fri */13/*    Unlucky day\n"
    "(03/31/24)                      */31/*    Accounts close\n";

// The files kivo-ics wrote in the vdir, by UID.
std::map<std::string, std::vector<std::string>> ownEvents(const std::string& vdir) {
    auto events = eventsIn(vdir);
    std::erase_if(events, [](const auto& entry) { return !Uid::parse(entry.first); });
    return events;
}

TEST_F(CalDav, ChangesOnEitherSideReachTheOther) {
    writeFile(dir.file("kivo.dat"), Reminders);
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    const auto exported = ownEvents(vdir);
    ASSERT_EQ(exported.size(), 6u);
    auto held = server->events();
    ASSERT_EQ(uidsOf(held), uidsOf(exported));
    for (const auto& [uid, event] : exported) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(propertiesOf(held[uid]), propertiesOf(event));
    }

    // Forgetting the next staff meeting changes that one event (its UID
    // stays): that meeting is excepted, the series keeps its start and past.
    ASSERT_NO_FATAL_FAILURE(kivo({"/F", "Mon", "Staff", "meeting"}));
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    const auto forgotten = ownEvents(vdir);
    ASSERT_EQ(uidsOf(forgotten), uidsOf(exported));
    std::string staff;
    for (const auto& [uid, event] : forgotten)
        if (valueOf(event, "SUMMARY") == "Staff meeting") staff = uid;
    ASSERT_FALSE(staff.empty());
    EXPECT_EQ(valueOf(forgotten.at(staff), "DTSTART"), valueOf(exported.at(staff), "DTSTART"));
    EXPECT_EQ(valuesOf(forgotten.at(staff), "EXDATE"), std::vector<std::string>{"20240318"});
    held = server->events();
    EXPECT_EQ(propertiesOf(held[staff]), propertiesOf(forgotten.at(staff)));
    for (const auto& [uid, event] : forgotten)
        if (uid != staff) {
            EXPECT_EQ(propertiesOf(held[uid]), propertiesOf(exported.at(uid))) << uid;
        }

    // A deleted reminder leaves the vdir and then the server.
    ASSERT_NO_FATAL_FAILURE(kivo({"/D", "EVERY", "1", "Pay", "rent"}));
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    const auto afterDelete = ownEvents(vdir);
    EXPECT_EQ(afterDelete.size(), 5u);
    EXPECT_EQ(uidsOf(server->events()), uidsOf(afterDelete));
    for (const auto& [uid, event] : server->events()) EXPECT_NE(valueOf(event, "SUMMARY"), "Pay rent");

    // An event made on the server comes down into the vdir, and the next
    // export leaves its file as it is.
    ASSERT_EQ(putPhoneEvent("phone-4f1c", "20240420", "Concert"), 201);
    ASSERT_NO_FATAL_FAILURE(sync());
    std::string phoneFile;
    for (const auto& entry : std::filesystem::directory_iterator(vdir))
        if (readFile(entry.path()).find("UID:phone-4f1c") != std::string::npos) phoneFile = entry.path();
    ASSERT_FALSE(phoneFile.empty()) << "the server's event did not come down";
    const std::string synced = readFile(phoneFile);
    const auto mtime = std::filesystem::last_write_time(phoneFile);
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    EXPECT_EQ(readFile(phoneFile), synced);
    EXPECT_EQ(std::filesystem::last_write_time(phoneFile), mtime);
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(uidsOf(server->events()).count("phone-4f1c"), 1u);
    EXPECT_EQ(server->events().size(), 6u);
}

// The summaries on the server, with how often each is there.
std::map<std::string, int> summariesOn(const Radicale& server) {
    std::map<std::string, int> counts;
    for (const auto& [uid, event] : server.events()) ++counts[valueOf(event, "SUMMARY")];
    return counts;
}

TEST_F(CalDav, TheTwoWayLoopHoldsEachReminderOnce) {
    if (!icsHasImport()) GTEST_SKIP() << "kivo-ics has no import in this build: the loop through import is not checked";
    writeFile(dir.file("kivo.dat"), Reminders);
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(putPhoneEvent("phone-77aa", "20240420", "Concert"), 201);
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome imported = icsIn(dir.path(), {"import", "--vdir", vdir});
    ASSERT_EQ(imported.status, 0) << describe(imported);
    EXPECT_NE(readFile(dir.file("kivo.dat")).find("Concert"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    // And once more, to see that nothing grows. (The summaries below are as
    // iCalendar writes them, escaped.)
    const Outcome again = icsIn(dir.path(), {"import", "--vdir", vdir});
    ASSERT_FALSE(again.hung || again.signal) << describe(again);
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    std::map<std::string, int> once;
    for (const char* summary : {"Staff meeting", "Pay rent", "Birthday of Ann", R"(Dentist\, 9:30\; bring the card)",
                                "Unlucky day", "Accounts close", "Concert"})
        once[summary] = 1;
    EXPECT_EQ(summariesOn(*server), once);
    const std::string data = readFile(dir.file("kivo.dat"));
    size_t concerts = 0;
    for (size_t at = data.find("Concert"); at != std::string::npos; at = data.find("Concert", at + 1)) ++concerts;
    EXPECT_EQ(concerts, 1u);
}

// The bytes of the server's item that holds the UID, "" when there is none.
std::string serverItem(const Radicale& server, const std::string& uid) {
    for (const auto& entry : std::filesystem::directory_iterator(server.calendarFolder())) {
        if (entry.path().filename().string()[0] == '.') continue;
        const std::string text = readFile(entry.path());
        if (text.find("UID:" + uid + "\r\n") != std::string::npos) return text;
    }
    return "";
}

// Events kivo cannot keep whole go through import, export and sync as they
// came: the server holds them byte for byte, and kivo does not hold them.
TEST_F(CalDav, EventsKivoCannotKeepWholeStayOnTheServerByteForByte) {
    if (!icsHasImport()) GTEST_SKIP() << "kivo-ics has no import in this build: the loop through import is not checked";
    struct Row {
        const char* what;
        std::string uid;
        std::string event;
    } rows[] = {
        {"a timed event with a phone's alarm", "phone-yoga",
         "DTSTART:20240320T180000Z\r\nDTEND:20240320T190000Z\r\nSUMMARY:Yoga\r\n"
         "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Yoga\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"},
        {"an invitation", "groupware-offsite",
         "DTSTART;VALUE=DATE:20240404\r\nDTEND;VALUE=DATE:20240405\r\nSUMMARY:Offsite\r\n"
         "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
         "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:me@example.com\r\n"},
    };
    writeFile(dir.file("kivo.dat"), Reminders);
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    for (const Row& row : rows)
        ASSERT_EQ(http("PUT", std::string(CalendarPath) + row.uid + ".ics",
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test phone//calendar 1.0//EN\r\n"
                       "BEGIN:VEVENT\r\nUID:" + row.uid + "\r\nDTSTAMP:20240310T090000Z\r\n" + row.event +
                           "END:VEVENT\r\nEND:VCALENDAR\r\n"),
                  201)
            << row.what;
    ASSERT_NO_FATAL_FAILURE(sync());
    std::map<std::string, std::string> before;
    for (const Row& row : rows) {
        before[row.uid] = serverItem(*server, row.uid);
        ASSERT_NE(before[row.uid], "") << row.what;
    }
    const Outcome imported = icsIn(dir.path(), {"import", "--vdir", vdir});
    EXPECT_EQ(imported.status, 2) << describe(imported);
    EXPECT_NE(imported.err.find("kept in the calendar \"Yoga\" (2024-03-20): it has a time of day"),
              std::string::npos)
        << imported.err;
    EXPECT_NE(imported.err.find("kept in the calendar \"Offsite\" (2024-04-04): it is an invitation"),
              std::string::npos)
        << imported.err;
    EXPECT_EQ(readFile(dir.file("kivo.dat")), Reminders);
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(serverItem(*server, row.uid), before[row.uid]);
    }
    EXPECT_EQ(server->events().size(), 8u);
}

// Europe/Berlin as a phone sends it beside its events.
const char* const BerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// With TIMES a timed event made on a phone is taken over by the sync, and
// the export gives it back with its time: after the loop the server holds it
// once, kivo's own, at the same start and end in the user's zone.
TEST_F(CalDav, ATimedEventFromAPhoneIsTakenOverAndKeepsItsTime) {
    if (!icsHasImport()) GTEST_SKIP() << "kivo-ics has no import in this build: the loop through import is not checked";
    const std::map<std::string, std::string> times{{"KIVO", "TIMES"}, {"TZ", "Europe/Berlin"}};
    const auto syncKivo = [&] { return icsIn(dir.path(), {"sync", "--vdir", vdir}, Day, times); };
    writeFile(dir.file("kivo.dat"), Reminders);
    ASSERT_EQ(syncKivo().status, 0);
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(http("PUT", std::string(CalendarPath) + "phone-yoga.ics",
                   std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test phone//calendar 1.0//EN\r\n") +
                       BerlinZone +
                       "BEGIN:VEVENT\r\nUID:phone-yoga\r\nDTSTAMP:20240310T090000Z\r\n"
                       "DTSTART;TZID=Europe/Berlin:20240320T180000\r\nDTEND;TZID=Europe/Berlin:20240320T190000\r\n"
                       "SUMMARY:Yoga\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"),
              201);
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome taken = syncKivo();
    EXPECT_EQ(taken.status, 0) << describe(taken);
    EXPECT_EQ(taken.out, "add to kivo: 03/20/24  18:00-19:00 Yoga\n");
    EXPECT_NE(readFile(dir.file("kivo.dat")).find("03/20/24  18:00-19:00 Yoga\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(sync());
    // A second round finds nothing to do on either side.
    const Outcome again = syncKivo();
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "");
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(serverItem(*server, "phone-yoga"), "");
    EXPECT_EQ(summariesOn(*server)["Yoga"], 1);
    EXPECT_EQ(server->events().size(), 7u);
    std::string yoga;
    for (const auto& entry : std::filesystem::directory_iterator(server->calendarFolder()))
        if (entry.path().filename().string()[0] != '.' && readFile(entry.path()).find("SUMMARY:Yoga\r\n") != std::string::npos)
            yoga = readFile(entry.path());
    EXPECT_NE(yoga.find("DTSTART;TZID=Europe/Berlin:20240320T180000\r\n"), std::string::npos) << yoga;
    EXPECT_NE(yoga.find("DTEND;TZID=Europe/Berlin:20240320T190000\r\n"), std::string::npos) << yoga;
}

// The sync loop as a login runs it: kivo-ics sync, then vdirsyncer sync.
struct SyncLoop : CalDav {
    void SetUp() override {
        CalDav::SetUp();
        if (IsSkipped()) return;
        writeFile(dir.file("kivo.dat"), Reminders);
        ASSERT_NO_FATAL_FAILURE(loop());
        ASSERT_EQ(server->events().size(), 6u);
    }
    Outcome syncKivo(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"sync", "--vdir", vdir};
        args.insert(args.end(), more.begin(), more.end());
        return icsIn(dir.path(), args);
    }
    void loop() {
        const Outcome run = syncKivo();
        ASSERT_EQ(run.status, 0) << describe(run);
        ASSERT_NO_FATAL_FAILURE(sync());
    }
    // The server's item of the event with this SUMMARY, as a client would
    // send it back: its UID's path and its text.
    std::pair<std::string, std::string> serverEvent(const std::string& summary) {
        for (const auto& entry : std::filesystem::directory_iterator(server->calendarFolder())) {
            const std::string text = readFile(entry.path());
            if (entry.path().filename().string()[0] != '.' && text.find("SUMMARY:" + summary + "\r\n") != std::string::npos)
                return {std::string(CalendarPath) + entry.path().filename().string(), text};
        }
        return {};
    }
    // A client's PUT over the item: Radicale answers 201 or 204.
    void replaceOnServer(const std::string& path, const std::string& text) {
        const int status = http("PUT", path, text);
        ASSERT_TRUE(status == 201 || status == 204) << status;
        ASSERT_EQ(server->events().size(), 6u);
    }
    // kivo's reminders as it lists them in full (texts), sorted.
    std::multiset<std::string> kivoTexts() {
        std::multiset<std::string> texts;
        const std::string data = readFile(dir.file("kivo.dat"));
        std::string error;
        for (size_t start = 0, end; start < data.size(); start = end + 1) {
            end = data.find('\n', start);
            if (const auto reminder = parseDataLine(data.substr(start, end - start), day(3, 15, 2024), error))
                texts.insert(reminder->text);
        }
        return texts;
    }
    // Each reminder once in kivo and once on the server.
    void expectOnceEach(const std::multiset<std::string>& texts, const std::map<std::string, int>& summaries) {
        EXPECT_EQ(kivoTexts(), texts);
        EXPECT_EQ(summariesOn(*server), summaries);
    }
};

const std::multiset<std::string> Texts = {"Staff meeting", "Pay rent", "Birthday of Ann",
                                          "Dentist, 9:30; bring the card", "Unlucky day", "Accounts close"};
std::map<std::string, int> onceEach(std::multiset<std::string> texts) {
    std::map<std::string, int> counts;
    for (std::string text : texts) {
        // As iCalendar writes them, escaped.
        for (size_t at = 0; (at = text.find_first_of(",;", at)) != std::string::npos; at += 2) text.insert(at, "\\");
        ++counts[text];
    }
    return counts;
}

TEST_F(SyncLoop, AnEventEditedOnTheServerFlowsIntoKivo) {
    auto [path, text] = serverEvent(R"(Dentist\, 9:30\; bring the card)");
    ASSERT_NE(path, "");
    text.replace(text.find("9:30"), 4, "9:45");
    text.replace(text.find("DTSTART;VALUE=DATE:20240402"), 27, "DTSTART;VALUE=DATE:20240403");
    text.replace(text.find("DTEND;VALUE=DATE:20240403"), 25, "DTEND;VALUE=DATE:20240404");
    ASSERT_NO_FATAL_FAILURE(replaceOnServer(path, text));
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "change in kivo: 04/02/24  Dentist, 9:30; bring the card\n"
                       "            to: 04/03/24  Dentist, 9:45; bring the card\n");
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_NO_FATAL_FAILURE(loop());
    std::multiset<std::string> texts = Texts;
    texts.erase(texts.find("Dentist, 9:30; bring the card"));
    texts.insert("Dentist, 9:45; bring the card");
    expectOnceEach(texts, onceEach(texts));
    EXPECT_NE(readFile(dir.file("kivo.dat")).find("04/03/24  Dentist, 9:45"), std::string::npos);
}

// Every other week, the last Friday and a three-day trip, made on the
// server by a phone, come into kivo as its own words, go back to the server
// as kivo's events of the same dates, and an edit of the trip there flows
// into kivo; a second round finds nothing to do.
TEST_F(SyncLoop, EveryOtherWeekTheLastFridayAndATripMadeOnTheServerComeIntoKivo) {
    ASSERT_EQ(putPhoneItem("bins",
                           "DTSTART;VALUE=DATE:20240319\r\nRRULE:FREQ=WEEKLY;INTERVAL=2\r\n"
                           "SUMMARY:Bins\r\n"),
              201);
    ASSERT_EQ(putPhoneItem("drinks",
                           "DTSTART;VALUE=DATE:20240329\r\nRRULE:FREQ=MONTHLY;BYDAY=-1FR\r\n"
                           "SUMMARY:Team drinks\r\n"),
              201);
    ASSERT_EQ(putPhoneItem("trip",
                           "DTSTART;VALUE=DATE:20240401\r\nDTEND;VALUE=DATE:20240404\r\n"
                           "SUMMARY:Hamburg trip\r\n"),
              201);
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome taken = syncKivo();
    EXPECT_EQ(taken.status, 0) << describe(taken);
    EXPECT_EQ(taken.err, "");
    const std::string data = readFile(dir.file("kivo.dat"));
    for (const char* line : {"2w        03/19/24  Bins\n", "last  Fri */*/*     Team drinks\n",
                             "04/01/24  /E04/03/24 Hamburg trip\n"})
        EXPECT_NE(data.find(line), std::string::npos) << line << " in\n" << data;
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_NO_FATAL_FAILURE(loop());
    for (const char* uid : {"bins", "drinks", "trip"}) EXPECT_EQ(serverItem(*server, uid), "") << uid;
    std::multiset<std::string> texts = Texts;
    texts.insert({"Bins", "Team drinks", "Hamburg trip"});
    expectOnceEach(texts, onceEach(texts));
    EXPECT_NE(serverEvent("Bins").second.find("RRULE:FREQ=WEEKLY;UNTIL=20801231;INTERVAL=2\r\n"), std::string::npos);
    EXPECT_NE(serverEvent("Team drinks").second.find("RRULE:FREQ=MONTHLY;UNTIL=20801231;BYDAY=-1FR\r\n"),
              std::string::npos);

    // The trip made a day longer on the server is a day longer in kivo.
    auto [path, text] = serverEvent("Hamburg trip");
    ASSERT_NE(path, "");
    text.replace(text.find("DTEND;VALUE=DATE:20240404"), 25, "DTEND;VALUE=DATE:20240405");
    const int put = http("PUT", path, text);
    ASSERT_TRUE(put == 201 || put == 204) << put;
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome changed = syncKivo();
    EXPECT_EQ(changed.status, 0) << describe(changed);
    EXPECT_NE(readFile(dir.file("kivo.dat")).find("04/01/24  /E04/04/24 Hamburg trip\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_NO_FATAL_FAILURE(loop());
    const Outcome again = syncKivo();
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "");
    expectOnceEach(texts, onceEach(texts));
}

TEST_F(SyncLoop, AnEventDeletedOnTheServerIsDeletedInKivo) {
    const auto [path, text] = serverEvent("Pay rent");
    ASSERT_NE(path, "");
    ASSERT_EQ(http("DELETE", path, ""), 200);
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "delete in kivo: */01/*    Pay rent\n");
    ASSERT_NO_FATAL_FAILURE(sync());
    std::multiset<std::string> texts = Texts;
    texts.erase("Pay rent");
    expectOnceEach(texts, onceEach(texts));
}

TEST_F(SyncLoop, AFolderEmptiedByAccidentDeletesNothingWithoutForce) {
    for (const auto& entry : std::filesystem::directory_iterator(vdir))
        if (entry.path().extension() == ".ics") std::filesystem::remove(entry.path());
    const std::string data = readFile(dir.file("kivo.dat"));
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: 6 of the 6 events kivo-ics keeps in " + vdir +
                           " are gone from it at once; nothing deleted in kivo (kivo-ics sync --force-delete deletes "
                           "them, kivo-ics export --vdir writes them again)\n");
    EXPECT_EQ(readFile(dir.file("kivo.dat")), data);
    // The export puts them back before the sync tool sees the folder empty.
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_NO_FATAL_FAILURE(loop());
    expectOnceEach(Texts, onceEach(Texts));
}

// khal's edit, scripted: the event loaded, its SUMMARY changed and the file
// written back by khal's own event and vdir code, which `khal edit` uses.
const char* const KhalEdit = R"(import sys, pytz
from khal.khalendar import vdir
from khal.khalendar.event import Event
folder, summary, new = sys.argv[1], sys.argv[2], sys.argv[3]
storage = vdir.Vdir(folder, '.ics')
locale = {'local_timezone': pytz.UTC, 'default_timezone': pytz.UTC, 'timeformat': '%H:%M',
          'dateformat': '%Y-%m-%d', 'longdateformat': '%Y-%m-%d', 'datetimeformat': '%Y-%m-%d %H:%M',
          'longdatetimeformat': '%Y-%m-%d %H:%M', 'unicode_symbols': False, 'weeknumbers': False,
          'firstweekday': 0}
for name, etag in storage.list():
    item, etag = storage.get(name)
    event = Event.fromString(item.raw, locale=locale, href=name, calendar='kivo', etag=etag)
    if event.summary == summary:
        event.update_summary(new)
        event.increment_sequence()
        storage.update(name, vdir.Item(event.raw), etag)
)";

TEST_F(SyncLoop, AnEditInKhalFlowsIntoKivo) {
    if (systemProgram("khal").empty()) KIVO_SKIP_WITHOUT_CHECKER("khal is not installed (Debian package khal)");
    const Outcome edit = runTool("/usr/bin/python3", {"-c", KhalEdit, vdir, "Unlucky day", "Lucky day"}, dir.path());
    ASSERT_EQ(edit.status, 0) << describe(edit);
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "change in kivo: Fri */13/*    Unlucky day\n            to: Fri */13/*    Lucky day\n");
    ASSERT_NO_FATAL_FAILURE(sync());
    std::multiset<std::string> texts = Texts;
    texts.erase("Unlucky day");
    texts.insert("Lucky day");
    expectOnceEach(texts, onceEach(texts));
}

TEST_F(SyncLoop, AConflictIsNamedOnce) {
    // Changed in kivo (its lookahead: the same UID) and on the server.
    std::string data = readFile(dir.file("kivo.dat"));
    const std::string ann = "(03/17/24)                      03/17/*   Birthday of Ann\n";
    data.replace(data.find(ann), ann.size(), "/7 3/17/* Birthday of Ann\n");
    writeFile(dir.file("kivo.dat"), data);
    auto [path, text] = serverEvent("Birthday of Ann");
    ASSERT_NE(path, "");
    text.replace(text.find("SUMMARY:Birthday of Ann"), 23, "SUMMARY:Ann's birthday");
    ASSERT_NO_FATAL_FAILURE(replaceOnServer(path, text));
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 2);
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(vdir))
        if (readFile(entry.path()).find("SUMMARY:Ann's birthday") != std::string::npos) file = entry.path();
    EXPECT_EQ(run.err, "kivo-ics: " + file +
                           " (03/17/*   Birthday of Ann): changed in another program and in kivo; kivo's reminder "
                           "stays as it is in kivo, and so "
                           "does the file\n");
    const Outcome again = syncKivo();
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.err, "");
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(readFile(dir.file("kivo.dat")), data);
    std::map<std::string, int> summaries = onceEach(Texts);
    summaries.erase("Birthday of Ann");
    summaries["Ann's birthday"] = 1;
    expectOnceEach(Texts, summaries);
}

TEST_F(SyncLoop, AForeignCopyOfAKivoEventIsLeftAloneAndNamed) {
    std::string own;
    for (const auto& entry : std::filesystem::directory_iterator(vdir))
        if (readFile(entry.path()).find("SUMMARY:Staff meeting") != std::string::npos) own = entry.path();
    ASSERT_NE(own, "");
    const std::string copy = vdir + "/copy.ics";
    std::filesystem::copy_file(own, copy);
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivo-ics: " + copy + ": a copy of the event of a kivo reminder (UID " +
                           std::filesystem::path(own).stem().string() + ", in " + own + "); left as it is\n");
    EXPECT_EQ(readFile(copy), readFile(own));
    // The user removes the copy the line names; the loop goes on.
    std::filesystem::remove(copy);
    ASSERT_NO_FATAL_FAILURE(loop());
    expectOnceEach(Texts, onceEach(Texts));
}

// A reminder renamed in kivo while the phone edits its event: whichever of
// the two runs first, the meeting is named once and neither side doubles.
// kivo-ics first (the README's loop): it removes the old file, vdirsyncer
// lets the phone's edit beat that deletion and brings it back, and the next
// sync names it rather than adding it.
TEST_F(SyncLoop, EitherOrderOfTheLoopNamesARenameThatMetAPhoneEdit) {
    struct Row {
        const char* text;
        const char* phone;
        bool kivoFirst;
        const char* said;  // after the file's path
    } rows[] = {
        {"Pay rent", "Pay the rent", true,
         ": changed in another program after kivo-ics removed it (*/01/*    Pay rent), its reminder deleted or "
         "changed in kivo; left as it is\n"},
        {"Unlucky day", "Lucky day", false,
         " (Fri */13/*    Unlucky day): changed in another program and deleted in kivo; kivo's reminder stays "
         "as it is in kivo, and so does the file\n"},
    };
    std::multiset<std::string> texts = Texts;
    std::map<std::string, int> summaries = onceEach(Texts);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto [path, text] = serverEvent(row.text);
        ASSERT_NE(path, "");
        text.replace(text.find(std::string("SUMMARY:") + row.text), 8 + std::strlen(row.text),
                     std::string("SUMMARY:") + row.phone);
        const int put = http("PUT", path, text);
        ASSERT_TRUE(put == 201 || put == 204) << put;
        std::string data = readFile(dir.file("kivo.dat"));
        data.replace(data.find(std::string(row.text) + "\n"), std::strlen(row.text), std::string(row.text) + " now");
        writeFile(dir.file("kivo.dat"), data);
        if (row.kivoFirst) {
            ASSERT_EQ(syncKivo().status, 0);
            ASSERT_NO_FATAL_FAILURE(sync());
        } else {
            ASSERT_NO_FATAL_FAILURE(sync());
        }
        const Outcome named = syncKivo();
        EXPECT_EQ(named.status, 2);
        const std::string file = vdir + "/" + path.substr(path.rfind('/') + 1);
        EXPECT_EQ(named.err, "kivo-ics: " + file + row.said);
        ASSERT_NO_FATAL_FAILURE(sync());
        const Outcome again = syncKivo();
        EXPECT_EQ(again.status, 0) << describe(again);
        EXPECT_EQ(again.err, "");
        texts.erase(row.text);
        texts.insert(std::string(row.text) + " now");
        summaries.erase(row.text);
        ++summaries[std::string(row.text) + " now"];
        ++summaries[row.phone];
        expectOnceEach(texts, summaries);
    }
}

// kivo's side guards the server: an emptied data file, or an older copy put
// back, removes nothing there, not even the one reminder made since.
TEST_F(SyncLoop, AnEmptiedOrRestoredDataFileRemovesNothingFromTheServer) {
    const std::string data = dir.file("kivo.dat");
    std::filesystem::copy_file(data, dir.file("kivo.dat.old"));
    writeFile(data, readFile(data) + "4/20/24 Concert\n");
    ASSERT_NO_FATAL_FAILURE(loop());
    ASSERT_EQ(server->events().size(), 7u);
    struct Row {
        const char* what;
        std::function<void()> change;
        std::string said;
    } rows[] = {
        {"emptied", [&] { writeFile(data, ""); },
         "kivo-ics: 7 of the 7 reminders kivo-ics keeps in " + vdir + " are gone from the data file at once; "
         "nothing removed from " + vdir + " (kivo-ics sync --force-delete removes the events of the 7 reminders it "
         "lacks)\n"},
        {"an older copy put back",
         [&] {
             std::filesystem::copy_file(dir.file("kivo.dat.old"), data, std::filesystem::copy_options::overwrite_existing);
             std::filesystem::last_write_time(data, std::filesystem::last_write_time(data) - std::chrono::hours(1));
         },
         "kivo-ics: the data file " + data + " is older than at the last sync (restored?); nothing removed from " +
             vdir + " (kivo-ics sync --force-delete removes the events of the 1 reminders it lacks)\n"},
    };
    const std::string whole = readFile(data);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.change();
        const Outcome run = syncKivo();
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, row.said);
        ASSERT_NO_FATAL_FAILURE(sync());
        EXPECT_EQ(server->events().size(), 7u);
        EXPECT_EQ(summariesOn(*server)["Concert"], 1);
        writeFile(data, whole);
        ASSERT_NO_FATAL_FAILURE(loop());
    }
}

// A sync killed again and again at each change it makes, then the record
// lost: a phone's edit is taken once, and no event is doubled on the server.
TEST_F(SyncLoop, AKilledSyncOrALostRecordDoublesNothing) {
#ifndef KIVO_CHANGE_AT
    GTEST_SKIP() << "no kill preload in this build (a sanitized one)";
#else
    auto [path, text] = serverEvent(R"(Dentist\, 9:30\; bring the card)");
    ASSERT_NE(path, "");
    text.replace(text.find("9:30"), 4, "9:45");
    ASSERT_NO_FATAL_FAILURE(replaceOnServer(path, text));
    writeFile(dir.file("kivo.dat"), readFile(dir.file("kivo.dat")) + "4/20/24 Concert\n");
    ASSERT_NO_FATAL_FAILURE(sync());
    for (int change = 1; change < 40; ++change) {
        const Outcome killed =
            icsIn(dir.path(), {"sync", "--vdir", vdir}, Day,
                  {{"LD_PRELOAD", kivo::test::fakeTimeLibrary() + ":" + KIVO_CHANGE_AT},
                   {"KIVO_KILL_AT", std::to_string(change)}});
        if (killed.signal != SIGKILL) break;
    }
    std::filesystem::remove(vdir + "/.kivo-ics-record");
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "");
    ASSERT_NO_FATAL_FAILURE(sync());
    std::multiset<std::string> texts = Texts;
    texts.erase(texts.find("Dentist, 9:30; bring the card"));
    texts.insert("Dentist, 9:45; bring the card");
    texts.insert("Concert");
    expectOnceEach(texts, onceEach(texts));
    EXPECT_NE(serverItem(*server, path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 5)), "");
#endif
}

// The phone deletes the next meeting only ("delete this occurrence": an
// EXDATE on it): kivo forgets the meeting through that day, and the event
// keeps its UID and its EXDATE on the server.
TEST_F(SyncLoop, AnOccurrenceDeletedOnThePhoneIsForgottenInKivo) {
    auto [path, text] = serverEvent("Staff meeting");
    ASSERT_NE(path, "");
    text.insert(text.find("SUMMARY:Staff meeting"), "EXDATE;VALUE=DATE:20240318\r\n");
    ASSERT_NO_FATAL_FAILURE(replaceOnServer(path, text));
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome run = syncKivo();
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "change in kivo: Mon */*/*     Staff meeting\n"
                       "            to: /~03/18/24       Mon */*/*     Staff meeting\n");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(readFile(dir.file("kivo.dat")).find("/~03/18/24       Mon */*/*     Staff meeting\n"), std::string::npos)
        << readFile(dir.file("kivo.dat"));
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_NO_FATAL_FAILURE(loop());
    const Outcome again = syncKivo();
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.out + again.err, "");
    expectOnceEach(Texts, onceEach(Texts));
    const auto [kept, meeting] = serverEvent("Staff meeting");
    EXPECT_EQ(kept, path);
    EXPECT_NE(meeting.find("EXDATE;VALUE=DATE:20240318\r\n"), std::string::npos) << meeting;
}

// Another program replaces a file by rename while the sync runs, at each
// change the sync makes in turn (and once after it), and the file is the one
// of the reminder whose text kivo has just changed: whichever came first, the
// meeting is named, the other program's edit reaches the server beside
// kivo's new event, and each reminder and event is held once.
TEST_F(SyncLoop, AnotherWritersEditDuringASyncIsKept) {
#ifndef KIVO_CHANGE_AT
    GTEST_SKIP() << "no change preload in this build (a sanitized one)";
#else
    std::multiset<std::string> texts = Texts;
    std::map<std::string, int> summaries = onceEach(Texts);
    const std::string other = dir.file("other.ics");
    for (int change = 1;; ++change) {
        SCOPED_TRACE("the other program writes at change " + std::to_string(change));
        ASSERT_LT(change, 60) << "the sync never ran out of changes";
        const std::string chore = "Chore " + std::to_string(change);
        writeFile(dir.file("kivo.dat"), readFile(dir.file("kivo.dat")) + "Sat */*/* " + chore + "\n");
        ASSERT_NO_FATAL_FAILURE(loop());
        std::string file;
        for (const auto& entry : std::filesystem::directory_iterator(vdir))
            if (readFile(entry.path()).find("SUMMARY:" + chore + "\r\n") != std::string::npos) file = entry.path();
        ASSERT_NE(file, "");
        std::string edit = readFile(file);
        edit.replace(edit.find("SUMMARY:" + chore + "\r\n"), 8 + chore.size(), "SUMMARY:" + chore + " by phone");
        writeFile(other, edit);
        std::string data = readFile(dir.file("kivo.dat"));
        data.replace(data.find(chore + "\n"), chore.size(), chore + " now");
        writeFile(dir.file("kivo.dat"), data);

        const Outcome raced = icsIn(dir.path(), {"sync", "--vdir", vdir}, Day,
                                    {{"LD_PRELOAD", kivo::test::fakeTimeLibrary() + ":" + KIVO_CHANGE_AT},
                                     {"KIVO_WRITE_AT", std::to_string(change)},
                                     {"KIVO_WRITE_FROM", other},
                                     {"KIVO_WRITE_TO", file}});
        ASSERT_TRUE(raced.status == 0 || raced.status == 2) << describe(raced);
        const bool wrote = !std::filesystem::exists(other);
        // The run made fewer changes than this: the other program writes after it.
        if (!wrote) std::filesystem::rename(other, file);
        std::string said = raced.out + raced.err;
        for (int round = 0; round < 2; ++round) {
            ASSERT_NO_FATAL_FAILURE(sync());
            const Outcome run = syncKivo();
            ASSERT_TRUE(run.status == 0 || run.status == 2) << describe(run);
            said += run.out + run.err;
        }
        const Outcome quiet = syncKivo();
        EXPECT_EQ(quiet.status, 0) << describe(quiet);
        EXPECT_EQ(quiet.out + quiet.err, "");
        // The new text is a new event; the old one, edited by the other
        // program, stays beside it on the server as that program's, named.
        EXPECT_NE(said.find(file), std::string::npos) << said;
        texts.insert(chore + " now");
        ++summaries[chore + " now"];
        ++summaries[chore + " by phone"];
        expectOnceEach(texts, summaries);
        if (!wrote) break;
    }
#endif
}

// With TIMES, a trip to another zone keeps the server's times at home: the
// standup stays at 9:30 Berlin, and the phone's edit made meanwhile comes in
// at that hour, not an hour off.
TEST_F(SyncLoop, OnATripTheServersTimesStayAtHome) {
    writeFile(dir.file("kivo.dat"), readFile(dir.file("kivo.dat")) + "Mon */*/* 9:30 Standup\n");
    const std::map<std::string, std::string> home{{"KIVO", "TIMES"}, {"TZ", "Europe/Berlin"}};
    const std::map<std::string, std::string> away{{"KIVO", "TIMES"}, {"TZ", "Europe/Lisbon"}};
    // TIMES turned on: the events are timed once the sync is asked to.
    const Outcome first = icsIn(dir.path(), {"sync", "--zone", "Europe/Berlin", "--vdir", vdir}, Day, home);
    ASSERT_EQ(first.status, 0) << describe(first);
    ASSERT_NO_FATAL_FAILURE(sync());
    auto [path, text] = serverEvent("Standup");
    ASSERT_NE(path, "");
    text.replace(text.find("SUMMARY:Standup"), 15, "SUMMARY:Standup call");
    const int put = http("PUT", path, text);
    ASSERT_TRUE(put == 201 || put == 204) << put;
    ASSERT_NO_FATAL_FAILURE(sync());
    const Outcome trip = icsIn(dir.path(), {"sync", "--vdir", vdir}, Day, away);
    EXPECT_EQ(trip.status, 0) << describe(trip);
    EXPECT_EQ(trip.err, "kivo-ics: the time zone here is Europe/Lisbon, the events in " + vdir +
                            " are in Europe/Berlin: timed reminders stay in Europe/Berlin (kivo-ics sync --zone "
                            "Europe/Lisbon moves them)\n");
    EXPECT_NE(readFile(dir.file("kivo.dat")).find("Mon */*/*     9:30 Standup call\n"), std::string::npos)
        << readFile(dir.file("kivo.dat"));
    ASSERT_NO_FATAL_FAILURE(sync());
    const std::string standup = serverEvent("Standup call").second;
    EXPECT_NE(standup.find("DTSTART;TZID=Europe/Berlin:"), std::string::npos) << standup;
    EXPECT_NE(standup.find("T093000\r\n"), std::string::npos) << standup;
    EXPECT_EQ(server->events().size(), 7u);
}

// A one-time reminder that expires stays on the server as kivo's past, and
// nothing brings it back into kivo.
TEST_F(SyncLoop, AnExpiredReminderStaysOnTheServer) {
    for (const char* date : {"2024-04-05", "2024-04-06"}) {
        SCOPED_TRACE(date);
        ASSERT_EQ(kivoIn(dir.path(), {}, date).status, 0);  // kivo's own run drops the expired line
        const Outcome run = icsIn(dir.path(), {"sync", "--vdir", vdir}, date);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out + run.err, "");
        ASSERT_NO_FATAL_FAILURE(sync());
        EXPECT_EQ(summariesOn(*server), onceEach(Texts));
        EXPECT_EQ(kivoTexts().count("Dentist, 9:30; bring the card"), 0u);
    }
}

// The calendar's other events in kivo's listing, under the README's profile
// with the sync's file of them (ALSO): a located dinner, an alarmed haircut
// and a two-day conference in a hall sent by a phone, and a weekly timed swim made in
// khal, each on its days and at its times in the user's zone (the swim
// stays at 7:00 across the changes of summer time), until they are deleted
// on the server.
TEST_F(SyncLoop, OtherProgramsEventsAreListedByKivoUntilDeletedOnTheServer) {
    const std::string khal = systemProgram("khal");
    if (khal.empty()) KIVO_SKIP_WITHOUT_CHECKER("khal is not installed (Debian package khal)");
    ASSERT_EQ(putPhoneItem("dinner",
                           "DTSTART;TZID=Europe/Berlin:20240322T190000\r\n"
                           "DTEND;TZID=Europe/Berlin:20240322T213000\r\n"
                           "SUMMARY:Dinner with Ann\r\nLOCATION:Trattoria\r\n"),
              201);
    ASSERT_EQ(putPhoneItem("haircut",
                           "DTSTART:20240320T100000Z\r\nDTEND:20240320T104500Z\r\n"
                           "SUMMARY:Haircut\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                           "DESCRIPTION:Haircut\r\nTRIGGER:-PT30M\r\nEND:VALARM\r\n"),
              201);
    ASSERT_EQ(putPhoneItem("conference",
                           "DTSTART;VALUE=DATE:20240325\r\nDTEND;VALUE=DATE:20240327\r\n"
                           "SUMMARY:Conference\r\nLOCATION:Hall 3\r\n"),
              201);
    writeFile(dir.file("khal.conf"),
              "[calendars]\n[[kivo]]\npath = " + vdir +
                  "\ntype = calendar\n"
                  "[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                  "datetimeformat = %Y-%m-%d %H:%M\nlongdatetimeformat = %Y-%m-%d %H:%M\n"
                  "local_timezone = Europe/Berlin\ndefault_timezone = Europe/Berlin\n"
                  "[sqlite]\npath = " +
                  dir.file("khal.db") + "\n");
    const Outcome swim = runTool(khal, {"-c", dir.file("khal.conf"), "new", "-a", "kivo", "-r", "weekly",
                                        "2024-03-19", "07:00", "08:00", "Swim"}, dir.path());
    ASSERT_EQ(swim.status, 0) << describe(swim) << swim.out;

    const std::map<std::string, std::string> home{{"TZ", "Europe/Berlin"}};
    const auto loopHere = [&] {
        ASSERT_NO_FATAL_FAILURE(sync());
        const Outcome run = icsIn(dir.path(), {"sync", "--vdir", vdir}, Day, home);
        ASSERT_NE(run.status, 1) << describe(run);
        ASSERT_NO_FATAL_FAILURE(sync());
    };
    ASSERT_NO_FATAL_FAILURE(loopHere());
    const std::string profile = "LOOK:14 BACKUP AGENDA ALSO:calendar/.calendar.tmp";
    const auto listed = [&](const std::vector<std::string>& args) {
        const Outcome run = kivoIn(dir.path(), args, Day, profile);
        EXPECT_EQ(run.status, 0) << describe(run);
        std::vector<std::string> lines;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);)
            if (line.find(" [calendar]") != std::string::npos) lines.push_back(line);
        return lines;
    };
    EXPECT_EQ(listed({}), (std::vector<std::string>{"Tue  3/19/24 07:00-08:00 Swim [calendar]",
                                                    "Wed  3/20/24 11:00-11:45 Haircut [calendar]",
                                                    "Fri  3/22/24 19:00-21:30 Dinner with Ann [calendar]",
                                                    "Mon  3/25/24 Conference (day 1 of 2) [calendar]",
                                                    "Tue  3/26/24 Conference (day 2 of 2) [calendar]",
                                                    "Tue  3/26/24 07:00-08:00 Swim [calendar]"}));
    // Another day's view: after the change to summer time, and back.
    EXPECT_EQ(listed({"4/1"}), (std::vector<std::string>{"Tue  4/02/24 07:00-08:00 Swim [calendar]",
                                                         "Tue  4/09/24 07:00-08:00 Swim [calendar]"}));
    EXPECT_EQ(listed({"11/1"}), (std::vector<std::string>{"Tue 11/05/24 07:00-08:00 Swim [calendar]",
                                                          "Tue 11/12/24 07:00-08:00 Swim [calendar]"}));
    EXPECT_EQ(kivoTexts(), Texts);  // none of them became a reminder

    for (const char* summary : {"Dinner with Ann", "Haircut", "Conference", "Swim"}) {
        const auto [path, text] = serverEvent(summary);
        ASSERT_NE(path, "") << summary;
        EXPECT_EQ(http("DELETE", path, ""), 200) << summary;
    }
    ASSERT_NO_FATAL_FAILURE(loopHere());
    EXPECT_EQ(listed({}), std::vector<std::string>{});
    EXPECT_EQ(kivoTexts(), Texts);
}

// The long version: thousands of reminders up, a third changed, a third
// deleted, and back. KIVO_LONG_TESTS=1 runs it.
TEST_F(CalDav, ThousandsOfRemindersSync) {
    if (!kivo::test::longTests()) GTEST_SKIP() << "a long test: KIVO_LONG_TESTS=1 runs it";
    constexpr int Count = 2000;
    auto dataFile = [](int changedFrom, int end) {
        std::string text;
        for (int k = 0; k < end; ++k) {
            const int month = k % 12 + 1, dayOfMonth = k % 28 + 1;
            char line[96];
            std::snprintf(line, sizeof line, "%s*/%02d/* Reminder %d\n", k >= changedFrom ? "/3 " : "", dayOfMonth, k);
            text += k % 3 == 0 ? line : std::to_string(month) + "/" + std::to_string(dayOfMonth) + "/* Yearly " +
                                            std::to_string(k) + (k >= changedFrom ? " again" : "") + "\n";
        }
        return text;
    };
    writeFile(dir.file("kivo.dat"), dataFile(Count, Count));
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(ownEvents(vdir).size(), static_cast<size_t>(Count));
    EXPECT_EQ(uidsOf(server->events()), uidsOf(ownEvents(vdir)));
    writeFile(dir.file("kivo.dat"), dataFile(Count / 3, 2 * Count / 3));
    ASSERT_NO_FATAL_FAILURE(exportVdir());
    ASSERT_NO_FATAL_FAILURE(sync());
    const auto events = ownEvents(vdir);
    EXPECT_EQ(events.size(), static_cast<size_t>(2 * Count / 3));
    const auto held = server->events();
    ASSERT_EQ(uidsOf(held), uidsOf(events));
    for (const auto& [uid, event] : events) EXPECT_EQ(propertiesOf(held.at(uid)), propertiesOf(event)) << uid;
}

// Lines listed, by ISO date.
using Days = std::map<std::string, std::multiset<std::string>>;

// khal configured in dir/khal in `zone`, dir/all.ics imported into a vdir
// calendar of its own: the lines it lists in `format` for each day of
// first..last.
void listByKhal(const std::string& khal, const TempDir& dir, const std::string& zone, CalDate first, CalDate last,
                const std::string& format, Days& khalDays) {
    std::filesystem::create_directories(dir.file("khal/calendar"));
    writeFile(dir.file("khal/config"),
              "[calendars]\n[[kivo]]\npath = " + dir.file("khal/calendar") + "\ntype = calendar\n"
              "[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
              "datetimeformat = %Y-%m-%d %H:%M\nlongdatetimeformat = %Y-%m-%d %H:%M\n"
              "local_timezone = " + zone + "\ndefault_timezone = " + zone + "\n"
              "[sqlite]\npath = " + dir.file("khal/khal.db") + "\n");
    const std::vector<std::string> config = {"-c", dir.file("khal/config")};
    std::vector<std::string> args = config;
    args.insert(args.end(), {"import", "--batch", "-a", "kivo", dir.file("all.ics")});
    const Outcome imported = runTool(khal, args, dir.path());
    ASSERT_EQ(imported.status, 0) << describe(imported) << imported.out;

    args = config;
    args.insert(args.end(), {"list", "--day-format", "= {date}", "--format", format,
                             dateText(first).insert(6, "-").insert(4, "-"), dateText(last).insert(6, "-").insert(4, "-")});
    const Outcome listed = runTool(khal, args, dir.path());
    ASSERT_EQ(listed.status, 0) << describe(listed);
    std::string current;
    std::istringstream khalLines(listed.out);
    for (std::string line; std::getline(khalLines, line);) {
        if (line.rfind("= ", 0) == 0)
            current = line.substr(2);
        else if (!line.empty())
            khalDays[current].insert(line);
    }
}

// kivo run on each day of first..last with KIVO=`settings`: the text of
// each reminder it lists for that very day, as `entry` makes it a line.
void listByKivo(const TempDir& dir, const std::string& settings, CalDate first, CalDate last,
                const std::function<std::string(const std::string&)>& entry, Days& kivoDays) {
    const std::regex listing(R"(^\w{3} +(\d+)/(\d+)/(\d+) (.*)$)");
    for (uint32_t number = first.dayNumber; number <= last.dayNumber; ++number) {
        const CalDate today = dateOfNumber(number);
        char iso[32];
        std::snprintf(iso, sizeof iso, "%04u-%02u-%02u", unsigned{today.year}, unsigned{today.month}, unsigned{today.day});
        const Outcome run = kivoIn(dir.path(), {}, iso, settings);
        ASSERT_EQ(run.status, 0) << iso << ": " << describe(run);
        std::istringstream lines(run.out);
        std::smatch match;
        for (std::string line; std::getline(lines, line);) {
            if (!std::regex_match(line, match, listing)) continue;
            if (std::stoi(match[1]) == today.month && std::stoi(match[2]) == today.day &&
                std::stoi(match[3]) == today.year % 100)
                kivoDays[iso].insert(entry(match[4]));
        }
    }
}

// khal, configured in a folder of its own with the export as a vdir
// calendar, lists for every day of a range the events kivo lists for that
// day: kivo on that day with a lookahead of 0 days (and no rewrite), its
// reminders of that date.
TEST(Khal, ListsTheEventsKivoListsEachDay) {
    const std::string khal = systemProgram("khal");
    if (khal.empty()) KIVO_SKIP_WITHOUT_CHECKER("khal is not installed (Debian package khal)");
    TempDir dir;
    writeFile(dir.file("kivo.dat"),
              Reminders + "(03/15/24)                      03/*/24   March, every day\n"
                          "(02/21/24) /~02/21/24 /3    Wed */*/*     Choir\n"
                          "(02/28/25)                      02/29/*   Leap day\n");
    const Outcome exported = icsIn(dir.path(), {"export", "-o", dir.file("all.ics")});
    ASSERT_EQ(exported.status, 0) << describe(exported);
    const CalDate first = day(2, 20, 2024), last = day(5, 5, 2024);
    Days khalDays, kivoDays;
    ASSERT_NO_FATAL_FAILURE(listByKhal(khal, dir, "UTC", first, last, "{title}", khalDays));
    ASSERT_NO_FATAL_FAILURE(listByKivo(dir, "LOOK:0 NOUPDATE", first, last,
                                       [](const std::string& text) { return text; }, kivoDays));
    EXPECT_EQ(khalDays, kivoDays);
    EXPECT_GT(kivoDays.size(), 20u);  // the range is not empty of events
}

// With TIMES khal shows each timed reminder at its time in the user's zone,
// across a change of daylight saving time: "start|end|title" as khal lists
// it is the time kivo lists, its end the text's or an hour on (midnight at
// the latest); an all-day reminder has no times.
TEST(Khal, ListsTheTimesKivoListsEachDay) {
    const std::string khal = systemProgram("khal");
    if (khal.empty()) KIVO_SKIP_WITHOUT_CHECKER("khal is not installed (Debian package khal)");
    TempDir dir;
    writeFile(dir.file("kivo.dat"), "EVERY Mon 19:30 Choir\n04/02/24 9:30-10:15 Dentist\n*/15/* 7:05-7:35 Pay\n"
                                    "03/*/24 12:00 Lunch\nEVERY Wed Bins\n*/28/* 23:30 Late\nEVERY Sat 3:16 John\n");
    const Outcome exported =
        icsIn(dir.path(), {"export", "-o", dir.file("all.ics")}, Day, {{"KIVO", "TIMES"}, {"TZ", "Europe/Berlin"}});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const CalDate first = day(3, 20, 2024), last = day(4, 20, 2024);
    Days khalDays, kivoDays;
    ASSERT_NO_FATAL_FAILURE(
        listByKhal(khal, dir, "Europe/Berlin", first, last, "{start-time}|{end-time}|{title}", khalDays));

    const auto clock = [](int minutes) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 24, minutes % 60);
        return std::string(text);
    };
    ASSERT_NO_FATAL_FAILURE(listByKivo(dir, "LOOK:0 NOUPDATE TIMES", first, last, [&](const std::string& text) {
        const std::optional<TimeOfDay> time = timeOfDay(text);
        if (!time) return "||" + text;
        const int end = time->end ? *time->end : std::min(time->start + 60, 1440);
        return clock(time->start) + "|" + clock(end) + "|" + text.substr(time->length);
    }, kivoDays));
    EXPECT_EQ(khalDays, kivoDays);
    EXPECT_GT(kivoDays.size(), 20u);
}

}  // namespace
}  // namespace kivo::ics::test
