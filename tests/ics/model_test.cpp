// kivo-ics sync against a model: random changes on kivo's side (added,
// deleted, renamed reminders) and the folder's (events added, edited and
// deleted as a client does, by rename; a removed file brought back changed,
// as a sync tool that lets an edit beat a deletion does), the same event
// changed on both sides at times, syncs and one-way exports in between, some
// killed at a random change they make to a file, some days passing. After every sync that
// ends, each reminder is held once in kivo and its event once in the folder,
// a conflict's other side once in the folder alone, nothing is lost, an edit
// made in the folder keeps its file, and a second sync finds nothing to do.
// A failure names its seed; KIVO_MODEL_SEED runs one seed, KIVO_LONG_TESTS=1
// runs many, long.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/ics_support.h"
#include "support/process.h"

namespace kivo::ics::test {
namespace {

using kivo::test::Outcome;

// What the model holds of one item: its text, and the file its event is in
// once an edit in the folder has fixed it.
struct Item {
    std::string text;
    std::string date;  // as kivo's line gives it
    std::string file;  // the event's file name, when an edit in the folder must keep it; else empty
    bool folderOnly = false;  // a conflict's other side, or a file brought back: another program's now
    // Changed since the last sync that ended, on each side: "" none, else
    // the new text, or "-" for deleted.
    std::string inKivo, inFolder;
    bool added = false;  // made since the last sync that ended, on one side
};

// A file the sync removed, as it was: a sync tool may bring it back.
struct Removed {
    std::string name, bytes, text;
};

struct Model {
    std::mt19937 random;
    kivo::test::TempDir dir;
    std::string vdir = dir.file("calendar");
    std::map<int, Item> items;  // by number
    std::map<std::string, std::string> lastFiles;  // the folder after the last sync that ended, by name
    std::vector<Removed> removed;
    int deletedInKivo = 0, deletedInFolder = 0;
    // A sync was killed, or an export ran, since the last sync that ended:
    // either side's changes may have been carried part way, so no item
    // changed on one side is changed on the other until a sync ends.
    bool carried = false;
    int made = 0;
    int date = 15;              // of March 2024
    std::string log;            // the steps so far, for a failure

    explicit Model(unsigned seed) : random(seed) {}

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); }
    std::string day() const { return "2024-03-" + std::to_string(date); }

    std::string newText() {
        char text[16];
        std::snprintf(text, sizeof text, "Item %03d", made++);
        return text;
    }
    std::string newDate() {
        switch (pick(3)) {
            case 0: return "4/" + std::to_string(1 + pick(28)) + "/24";
            case 1: return std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri"}[pick(5)] + " */*/*";
            default: return "*/" + std::to_string(1 + pick(28)) + "/*";
        }
    }

    // An item both sides hold that the side asked for has not changed since
    // the last sync that ended; -1 for none.
    int unchangedIn(bool kivoSide) {
        std::vector<int> free;
        for (const auto& [number, item] : items)
            if (!item.folderOnly && !item.added && (kivoSide ? item.inKivo : item.inFolder).empty() &&
                (!carried || (kivoSide ? item.inFolder : item.inKivo).empty()))
                free.push_back(number);
        return free.empty() ? -1 : free[pick(static_cast<int>(free.size()))];
    }

    std::vector<std::string> dataLines() const {
        std::vector<std::string> lines;
        const std::string content = readFile(dir.file("kivo.dat"));
        for (size_t start = 0, end; start < content.size(); start = end + 1) {
            end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            lines.push_back(content.substr(start, end - start));
        }
        return lines;
    }
    void writeLines(const std::vector<std::string>& lines) {
        std::string content;
        for (const std::string& line : lines) content += line + "\n";
        writeFile(dir.file("kivo.dat"), content);
    }
    // The data file's line of the item's text (its text ends the line).
    size_t lineOf(const std::vector<std::string>& lines, const std::string& text) const {
        for (size_t at = 0; at < lines.size(); ++at)
            if (lines[at].size() >= text.size() && lines[at].compare(lines[at].size() - text.size(), text.size(), text) == 0 &&
                (lines[at].size() == text.size() || lines[at][lines[at].size() - text.size() - 1] == ' '))
                return at;
        return std::string::npos;
    }
    // The event file whose SUMMARY is text.
    std::string fileOf(const std::string& text) const {
        for (const auto& entry : std::filesystem::directory_iterator(vdir)) {
            const std::string name = entry.path().filename();
            if (name[0] != '.' && readFile(entry.path()).find("SUMMARY:" + text + "\r\n") != std::string::npos)
                return name;
        }
        return "";
    }
    // A client's write: a temporary beside the file, renamed over it.
    void clientWrite(const std::string& name, const std::string& bytes) {
        writeFile(vdir + "/.client-tmp", bytes);
        std::filesystem::rename(vdir + "/.client-tmp", vdir + "/" + name);
    }

    void kivoAdds() {
        const int number = made;
        items[number].text = newText();
        items[number].date = newDate();
        items[number].added = true;
        std::vector<std::string> lines = dataLines();
        lines.push_back(items[number].date + " " + items[number].text);
        writeLines(lines);
        log += "kivo adds " + items[number].text + "; ";
    }
    void kivoDeletes(int number) {
        std::vector<std::string> lines = dataLines();
        const size_t at = lineOf(lines, items[number].text);
        ASSERT_NE(at, std::string::npos) << items[number].text << "\n" << log;
        lines.erase(lines.begin() + static_cast<long>(at));
        writeLines(lines);
        log += "kivo deletes " + items[number].text + "; ";
        items[number].inKivo = "-";
        ++deletedInKivo;
    }
    void kivoRenames(int number) {
        std::vector<std::string> lines = dataLines();
        const size_t at = lineOf(lines, items[number].text);
        ASSERT_NE(at, std::string::npos) << items[number].text << "\n" << log;
        lines[at] += " k";
        writeLines(lines);
        log += "kivo renames " + items[number].text + "; ";
        items[number].inKivo = items[number].text + " k";
    }
    void folderAdds() {
        const int number = made;
        const std::string text = newText();
        const int dayOfMonth = 1 + pick(28);
        const std::string start = std::string("202404") + (dayOfMonth < 10 ? "0" : "") + std::to_string(dayOfMonth);
        const std::string uid = "phone-" + std::to_string(number);
        clientWrite(uid + ".ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
                                      "\r\nDTSTAMP:20240301T000000Z\r\nDTSTART;VALUE=DATE:" + start +
                                      "\r\nSUMMARY:" + text + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        items[number].text = text;
        items[number].added = true;
        log += "folder adds " + text + "; ";
    }
    void folderEdits(int number) {
        const std::string name = fileOf(items[number].text);
        ASSERT_FALSE(name.empty()) << items[number].text << "\n" << log;
        std::string bytes = readFile(vdir + "/" + name);
        const std::string from = "SUMMARY:" + items[number].text + "\r\n";
        bytes.replace(bytes.find(from), from.size(), "SUMMARY:" + items[number].text + " p\r\n");
        clientWrite(name, bytes);
        items[number].inFolder = items[number].text + " p";
        items[number].file = name;
        log += "folder edits " + name + "; ";
    }
    void folderDeletes(int number) {
        const std::string name = fileOf(items[number].text);
        ASSERT_FALSE(name.empty()) << items[number].text << "\n" << log;
        std::filesystem::remove(vdir + "/" + name);
        log += "folder deletes " + items[number].text + "; ";
        items[number].inFolder = "-";
        ++deletedInFolder;
    }
    // A file the sync removed comes back, edited on the phone meanwhile.
    void folderBringsBack() {
        const size_t at = static_cast<size_t>(pick(static_cast<int>(removed.size())));
        const Removed back = removed[at];
        removed.erase(removed.begin() + static_cast<long>(at));
        if (std::filesystem::exists(vdir + "/" + back.name)) return;
        std::string bytes = back.bytes;
        const std::string from = "SUMMARY:" + back.text + "\r\n";
        bytes.replace(bytes.find(from), from.size(), "SUMMARY:" + back.text + " b\r\n");
        clientWrite(back.name, bytes);
        const int number = made++;
        items[number].text = back.text + " b";
        items[number].file = back.name;
        items[number].folderOnly = true;
        log += "folder brings back " + back.name + " changed; ";
    }

    // export --vdir between two syncs, killed now and then: the folder's
    // changes wait for the next sync, but a file deleted there is written
    // again (where it is, that deletion is undone).
    void exportVdir() {
        const long killAt = pick(2) ? 1 + pick(40) : 0;
        const Outcome outcome = sync(killAt, "export");
        if (outcome.signal == SIGKILL) {
            log += "export killed at change " + std::to_string(killAt) + "; ";
        } else {
            log += "export; ";
            ASSERT_EQ(outcome.status, 0) << kivo::test::describe(outcome) << "\n" << log;
        }
        carried = true;
        // Killed, it may have left the file staged beside its name, which the
        // next run puts in place.
        for (auto& [number, item] : items) {
            const std::string name = fileNamed(item.text);
            const bool staged = !name.empty() && std::filesystem::exists(vdir + "/." + name + ".kivo-ics-aside");
            if (item.inFolder == "-" && item.inKivo.empty() && (staged || !fileOf(item.text).empty()))
                item.inFolder.clear();
        }
    }

    // The items as the sync that ended leaves them: each side's change taken,
    // a conflict's two sides both kept, a removed file remembered.
    void settle() {
        std::map<int, Item> next;
        for (auto& [number, item] : items) {
            Item kept = item;
            kept.inKivo.clear();
            kept.inFolder.clear();
            kept.added = false;
            const bool kivoGone = item.inKivo == "-", folderGone = item.inFolder == "-";
            const bool kivoRenamed = !item.inKivo.empty() && !kivoGone;
            const bool folderEdited = !item.inFolder.empty() && !folderGone;
            if (kivoRenamed || kivoGone) {
                const std::string name = fileNamed(item.text);
                if (!name.empty() && item.inFolder.empty())
                    removed.push_back({name, lastFiles.at(name), item.text});
            }
            if (folderEdited && (kivoRenamed || kivoGone)) {
                Item other = kept;
                other.text = item.inFolder;
                other.folderOnly = true;
                next[made++] = other;
            }
            if (kivoRenamed) {
                kept.text = item.inKivo;
                kept.file.clear();
                next[number] = kept;
            } else if (folderEdited && !kivoGone) {
                kept.text = item.inFolder;
                next[number] = kept;
            } else if (!kivoGone && !folderGone) {
                next[number] = kept;
            }
        }
        items = std::move(next);
    }
    // The name in lastFiles of the file whose SUMMARY is text.
    std::string fileNamed(const std::string& text) const {
        for (const auto& [name, bytes] : lastFiles)
            if (bytes.find("SUMMARY:" + text + "\r\n") != std::string::npos) return name;
        return "";
    }

    Outcome sync(long killAt, const std::string& command = "sync") {
        std::map<std::string, std::string> env{{"KIVODIR", dir.path()}};
#ifdef KIVO_CHANGE_AT
        if (killAt > 0) {
            env["LD_PRELOAD"] = kivo::test::fakeTimeLibrary() + ":" + KIVO_CHANGE_AT;
            env["KIVO_KILL_AT"] = std::to_string(killAt);
        }
#else
        (void)killAt;
#endif
        return runIcsBinary({command, "--vdir", vdir}, day(), env, dir.path());
    }

    std::map<std::string, std::string> folderFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(vdir))
            if (entry.path().filename().string()[0] != '.') files[entry.path().filename()] = readFile(entry.path());
        return files;
    }

    // The invariant after a sync that ended: each item once on each side,
    // nothing else, every edit made in the folder in the file it was made in.
    void check() {
        std::multiset<std::string> kivoTexts, folderTexts, expected, inFolder;
        for (const auto& [number, item] : items) {
            if (!item.folderOnly) expected.insert(item.text);
            inFolder.insert(item.text);
        }
        for (const std::string& line : dataLines()) {
            const size_t at = line.find(" Item ");
            if (at != std::string::npos) kivoTexts.insert(line.substr(at + 1));
        }
        for (const auto& entry : std::filesystem::directory_iterator(vdir)) {
            const std::string name = entry.path().filename();
            EXPECT_TRUE(name[0] != '.' || name == ".kivo-ics-record" || name == ".calendar.tmp")
                << "left in the folder: " << name;
            if (name[0] == '.') continue;
            const std::string bytes = readFile(entry.path());
            const size_t at = bytes.find("SUMMARY:");
            ASSERT_NE(at, std::string::npos) << name;
            folderTexts.insert(bytes.substr(at + 8, bytes.find("\r\n", at) - at - 8));
        }
        EXPECT_EQ(kivoTexts, expected);
        EXPECT_EQ(folderTexts, inFolder);
        for (const auto& [number, item] : items)
            if (!item.file.empty()) {
                EXPECT_EQ(fileOf(item.text), item.file) << item.text;
            }
    }

    // Random steps; each sync killed at a random change now and then, and
    // the runs after a kill finish its work.
    void run(int steps) {
        writeFile(dir.file("kivo.dat"), "");
        for (int i = 0; i < 6; ++i) kivoAdds();
        ASSERT_EQ(sync(0).status, 0);
        settle();
        lastFiles = folderFiles();
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            const int what = pick(12);
            const int inKivo = unchangedIn(true), inFolder = unchangedIn(false);
            // At most one deletion a side between syncs, so that no guard holds them.
            if (what == 0) kivoAdds();
            if (what == 1 && inKivo >= 0 && deletedInKivo == 0 && items.size() > 6) kivoDeletes(inKivo);
            if (what == 2 && inKivo >= 0) kivoRenames(inKivo);
            if (what == 3) folderAdds();
            if (what == 4 && inFolder >= 0) folderEdits(inFolder);
            if (what == 5 && inFolder >= 0 && deletedInFolder == 0 && items.size() > 6) folderDeletes(inFolder);
            if (what == 6 && date < 28) {
                ++date;
                log += "a day passes; ";
            }
            if (what == 7 && !removed.empty()) folderBringsBack();
            if (what == 8) exportVdir();
            if (what < 9) continue;
            const long killAt = pick(2) ? 1 + pick(40) : 0;
            const Outcome outcome = sync(killAt);
            if (outcome.signal == SIGKILL) {
                log += "sync killed at change " + std::to_string(killAt) + "; ";
                carried = true;
                continue;
            }
            log += "sync; ";
            // 2 for a conflict or a file brought back, each named.
            ASSERT_TRUE(outcome.status == 0 || outcome.status == 2) << describe(outcome) << "\n" << log;
            if (outcome.status == 0) {
                ASSERT_EQ(outcome.err, "") << log;
            }
            deletedInKivo = deletedInFolder = 0;
            carried = false;
            settle();
            SCOPED_TRACE(log);
            check();
            lastFiles = folderFiles();
            const Outcome again = sync(0);
            EXPECT_EQ(again.status, 0) << describe(again);
            EXPECT_EQ(again.out + again.err, "") << "a second sync found something to do";
        }
    }
};

TEST(SyncModel, NothingIsLostOrDoubledInAnyOrderUnderKills) {
    std::vector<unsigned> seeds;
    if (const char* seed = std::getenv("KIVO_MODEL_SEED"))
        seeds.push_back(static_cast<unsigned>(std::strtoul(seed, nullptr, 10)));
    else
        for (unsigned seed = 1; seed <= (kivo::test::longTests() ? 200u : 4u); ++seed) seeds.push_back(seed);
    const int steps = kivo::test::longTests() ? 400 : 60;
    for (const unsigned seed : seeds) {
        SCOPED_TRACE("KIVO_MODEL_SEED=" + std::to_string(seed));
        Model model(seed);
        model.run(steps);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace kivo::ics::test
