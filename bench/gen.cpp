// Writes one reminder set twice: as a KIVO data file in its fixed-column form,
// and as the same reminders in remind(1)'s language, for side-by-side timing.
//
//   kivo_bench_gen COUNT SEED KIVO_FILE REMIND_FILE [YYYY-MM-DD]
//
// The set is the same for the same COUNT, SEED and date on every machine (own
// generator, no std::random distributions, whose output differs between
// libraries). The date is the "today" the files are made for (default
// 2026-12-22); run the programs under faketime at that date.
//
// Mix: 15 % weekly (Mon */*/*), 25 % monthly (*/15/*), 30 % yearly (12/25/*),
// 30 % one-time within two years; 30 % carry their own advance warning of 0 to
// 30 days (/N, remind's +N), the rest the default of 10; 5 % are silenced
// through their next occurrence (/~; for remind, the reminder inside an
// IF today() > date block). Nothing is expired and no silencing date has
// passed, so a listing run finds nothing to rewrite and every timed run sees
// the same file. Lines are in date order, as KIVO itself writes them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

constexpr int DefaultLookahead = 10;

// splitmix64: small, fast, and the same sequence everywhere.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1; the bias is irrelevant here.
    int below(int bound) { return static_cast<int>(next() % static_cast<uint64_t>(bound)); }
};

enum class Kind { Weekly, Monthly, Yearly, Once };

struct Entry {
    Kind kind;
    int weekday = 0;  // 1 = Sunday .. 7 = Saturday, weekly only
    int month = 0;    // yearly and one-time
    int day = 0;      // monthly, yearly and one-time
    int year = 0;     // one-time
    int lookahead = -1;
    bool forgotten = false;
    sys_days next;
    std::string text;
};

// First words may not read as a weekday name, a date or a keyword.
constexpr const char* verbs[] = {"Call", "Pay", "Renew", "Book", "Buy", "Send", "Check",
                                 "Water", "Clean", "Return", "Visit", "Collect", "Order",
                                 "Submit", "Review", "Back up", "Email", "Phone", "Meet",
                                 "Bring", "Post", "Plan", "Ask about", "Fix"};
constexpr const char* objects[] = {"rent", "the plants", "car insurance", "the dentist",
                                   "library books", "car service", "Anna", "Bob",
                                   "tax return", "the garage", "passport", "train tickets",
                                   "mother", "the bank", "invoices", "team report",
                                   "vet appointment", "gym fee", "phone bill", "school forms"};
constexpr const char* endings[] = {"", "", "", " before noon", " online", " at the office",
                                   " for the trip", " and confirm", " again", " with Sam"};
constexpr const char* remindWeekdays[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* remindMonths[] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <class T, std::size_t N>
const T& pick(Random& random, const T (&table)[N]) {
    return table[random.below(static_cast<int>(N))];
}

int weekdayNumber(sys_days date) { return static_cast<int>(weekday{date}.c_encoding()) + 1; }

sys_days dateOf(int y, int m, int d) {
    return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
}

// Next occurrence on or after today.
sys_days nextOccurrence(const Entry& e, sys_days today) {
    year_month_day t{today};
    int ty = static_cast<int>(t.year());
    int tm = static_cast<int>(static_cast<unsigned>(t.month()));
    switch (e.kind) {
    case Kind::Weekly:
        return today + days{(e.weekday - weekdayNumber(today) + 7) % 7};
    case Kind::Monthly: {
        sys_days here = dateOf(ty, tm, e.day);
        if (here >= today) return here;
        return tm == 12 ? dateOf(ty + 1, 1, e.day) : dateOf(ty, tm + 1, e.day);
    }
    case Kind::Yearly: {
        sys_days here = dateOf(ty, e.month, e.day);
        return here >= today ? here : dateOf(ty + 1, e.month, e.day);
    }
    case Kind::Once:
        break;
    }
    return dateOf(e.year, e.month, e.day);
}

Entry makeEntry(Random& random, sys_days today) {
    constexpr int monthDays[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Entry e{};
    int roll = random.below(100);
    if (roll < 15) {
        e.kind = Kind::Weekly;
        e.weekday = 1 + random.below(7);
    } else if (roll < 40) {
        e.kind = Kind::Monthly;
        e.day = 1 + random.below(28);  // a day every month has
    } else if (roll < 70) {
        e.kind = Kind::Yearly;
        e.month = 1 + random.below(12);
        e.day = 1 + random.below(monthDays[e.month]);  // no 29 February
    } else {
        e.kind = Kind::Once;
        year_month_day date{today + days{random.below(731)}};
        e.year = static_cast<int>(date.year());
        e.month = static_cast<int>(static_cast<unsigned>(date.month()));
        e.day = static_cast<int>(static_cast<unsigned>(date.day()));
    }
    if (random.below(100) < 30) e.lookahead = random.below(31);
    e.forgotten = random.below(100) < 5;
    e.next = nextOccurrence(e, today);
    e.text = std::string(pick(random, verbs)) + " " + pick(random, objects) + pick(random, endings);
    if (random.below(4) == 0) e.text += " no. " + std::to_string(random.below(10000));
    return e;
}

int shortYear(int y) { return y <= 2000 ? y - 1900 : y - 2000; }

void padTo(std::string& line, std::size_t column) {
    if (line.size() < column) line.append(column - line.size(), ' ');
}

std::string twoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

std::string slashDate(sys_days date) {
    year_month_day d{date};
    return twoDigits(static_cast<int>(static_cast<unsigned>(d.month()))) + "/" +
           twoDigits(static_cast<int>(static_cast<unsigned>(d.day()))) + "/" +
           twoDigits(shortYear(static_cast<int>(d.year())));
}

// The data-file line exactly as KIVO writes it: next occurrence, the silencing
// date or eleven blanks, the own lookahead, the date from column 29,
// the text from column 43.
std::string kivoLine(const Entry& e) {
    std::string line = "(";
    line += slashDate(e.next);
    line += ") ";
    if (e.forgotten) {
        line += "/~";
        line += slashDate(e.next);
        line += ' ';
    } else {
        line.append(11, ' ');
    }
    if (e.lookahead >= 0) {
        line += '/';
        line += std::to_string(e.lookahead);
    }
    padTo(line, 28);
    if (e.kind == Kind::Weekly) {
        line += remindWeekdays[e.weekday];
        line += ' ';
    } else {
        line += "    ";
    }
    line += e.month ? twoDigits(e.month) : "*";
    line += '/';
    line += e.day ? twoDigits(e.day) : "*";
    line += '/';
    line += e.year ? twoDigits(shortYear(e.year)) : "*";
    line += ' ';
    padTo(line, 42);
    return line + e.text;
}

std::string isoDate(sys_days date) {
    year_month_day d{date};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buffer;
}

// The same reminder for remind: the same recurrence, the same warning window
// (both count today and the N following days), and a silenced reminder shows
// nothing, not even its advance warning, until the date it was silenced
// through has passed.
std::string remindLine(const Entry& e) {
    std::string line = "REM ";
    switch (e.kind) {
    case Kind::Weekly: line += remindWeekdays[e.weekday]; break;
    case Kind::Monthly: line += std::to_string(e.day); break;
    case Kind::Yearly: line += std::string(remindMonths[e.month]) + " " + std::to_string(e.day); break;
    case Kind::Once:
        line += std::to_string(e.day) + " " + remindMonths[e.month] + " " + std::to_string(e.year);
        break;
    }
    line += " +" + std::to_string(e.lookahead >= 0 ? e.lookahead : DefaultLookahead);
    line += " MSG ";
    line += e.text;
    if (!e.forgotten) return line;
    // Silenced: not even an advance warning before the day after that date.
    return "IF today() > '" + isoDate(e.next) + "'\n" + line + "\nENDIF";
}

bool parseToday(const char* text, sys_days& today) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    if (std::sscanf(text, "%d-%u-%u", &y, &m, &d) != 3) return false;
    year_month_day date{year{y} / month{m} / day{d}};
    if (!date.ok()) return false;
    today = sys_days{date};
    return true;
}

bool writeFile(const char* path, const std::vector<Entry>& entries,
               std::string (*render)(const Entry&)) {
    std::FILE* out = std::fopen(path, "w");
    if (!out) return false;
    for (const Entry& e : entries) {
        std::string line = render(e);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
    }
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    sys_days today = dateOf(2026, 12, 22);
    if (argc < 5 || argc > 6 || (argc == 6 && !parseToday(argv[5], today))) {
        std::fprintf(stderr, "usage: kivo_bench_gen COUNT SEED KIVO_FILE REMIND_FILE [YYYY-MM-DD]\n");
        return 2;
    }
    long count = std::strtol(argv[1], nullptr, 10);
    Random random{std::strtoull(argv[2], nullptr, 10)};
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::max(count, 0L)));
    for (long i = 0; i < count; ++i) entries.push_back(makeEntry(random, today));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.next < b.next; });
    if (!writeFile(argv[3], entries, kivoLine) || !writeFile(argv[4], entries, remindLine)) {
        std::perror("kivo_bench_gen");
        return 1;
    }
    return 0;
}
