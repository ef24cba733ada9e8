// Events of other calendars taken in as reminders: only an event that a line
// of kivo's language says exactly, and only after the core has read that line
// back as the very reminder meant. Everything else is left out with its
// reason; nothing already in the data file is touched.
#include <dirent.h>
#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ics/ics.h"
#include "ics/reading.h"
#include "language/language.h"
#include "store/store.h"

namespace kivo::ics {
namespace {

// One input: a file named on the command line, standard input, or a file of
// the vdir.
struct Input {
    std::string name;   // as the user names it in messages
    std::string path;   // the vdir file to take over; empty for other inputs
    bool ours = false;  // a calendar of it carries kivo-ics's PRODID
    bool partial = false;  // it ends inside a component: never taken over
};

// What became of one event.
enum class Fate : uint8_t { Added, Present, Skipped };

// One event as kivo would hold it, or the reason it cannot.
struct Candidate {
    std::string summary;
    std::string date;    // DTSTART as YYYY-MM-DD, for the messages
    std::string uid;
    std::string reason;  // empty: record is the reminder meant
    Reminder record;
    size_t input = 0;    // index of its input
    Fate fate = Fate::Skipped;
    bool early = false;  // refused before its exceptions were looked at
};

bool isOurs(icalcomponent* calendar) {
    icalproperty* product = icalcomponent_get_first_property(calendar, ICAL_PRODID_PROPERTY);
    const char* value = product ? icalproperty_get_prodid(product) : nullptr;
    return value && std::strcmp(value, ProductId) == 0;
}

std::string isoDate(const icaltimetype& time) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.month, time.day);
    return text;
}

// The date of an iCalendar time as it is written: the local date of a timed
// event in its own time zone (or in UTC when it is given so).
CalDate dateOfTime(const icaltimetype& time) {
    if (time.year < FirstValidYear || time.year > LastValidYear || time.month < 1 || time.month > 12) return {};
    return dateOf(static_cast<uint16_t>(time.month), static_cast<uint16_t>(time.day), static_cast<uint16_t>(time.year));
}

// The values of one BY part, up to its end mark.
std::vector<short> partValues(const short* values, size_t size) {
    std::vector<short> result;
    for (size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) result.push_back(values[i]);
    return result;
}

// A lookahead from the event's alarms: the first one that goes off whole days
// (or at once) before the start. Alarms at some hours or minutes say nothing
// kivo can hold; the default lookahead then stands.
uint16_t lookaheadOf(icalcomponent* event) {
    for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
        icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
        if (!trigger) continue;
        icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
        if (related && icalparameter_get_related(related) == ICAL_RELATED_END) continue;
        const icaltriggertype value = icalproperty_get_trigger(trigger);
        if (!icaltime_is_null_time(value.time)) continue;
        const icaldurationtype duration = value.duration;
        if (duration.hours || duration.minutes || duration.seconds) continue;
        const unsigned days = duration.weeks * 7 + duration.days;
        if (days != 0 && !duration.is_neg) continue;
        if (days < NoLookahead) return static_cast<uint16_t>(days);
    }
    return NoLookahead;
}

// The first occurrence of the rule on or after today, as a date; none (day
// number 0) when the rule has none left.
CalDate firstOccurrenceFrom(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today) {
    icalrecur_iterator* walk = icalrecur_iterator_new(rule, start);
    if (!walk) return {};
    // An open rule starts in 1981: begin the walk at today rather than step
    // through every occurrence before it. A rule the iterator cannot start
    // later (one with COUNT) is walked from its start.
    if (rule.count == 0 && dateOfTime(start).dayNumber < today.dayNumber) {
        icaltimetype from = start;
        from.year = today.year;
        from.month = today.month;
        from.day = today.day;
        icalrecur_iterator_set_start(walk, from);
    }
    CalDate found;
    for (int step = 0; step < 200000; ++step) {
        const icaltimetype next = icalrecur_iterator_next(walk);
        if (icaltime_is_null_time(next) || next.year > LastValidYear) break;
        const CalDate date = dateOfTime(next);
        if (date.dayNumber >= today.dayNumber) {
            found = date;
            break;
        }
    }
    icalrecur_iterator_free(walk);
    return found;
}

// What the first date from today of a rule depends on, as bytes: every part
// of the rule and the start with its zone. Events share few rules (a weekly
// reminder exported starts on the first such weekday of 1981), and each walk
// of libical's iterator costs some microseconds.
std::string ruleKey(const icalrecurrencetype& rule, const icaltimetype& start) {
    std::string key;
    auto put = [&key](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    auto putTime = [&put](const icaltimetype& time) {
        for (const int part : {time.year, time.month, time.day, time.hour, time.minute, time.second, time.is_date,
                               time.is_daylight})
            put(part);
        put(time.zone);
    };
    auto putPart = [&put](const short* values, size_t size) {
        for (size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) put(values[i]);
        put(static_cast<short>(ICAL_RECURRENCE_ARRAY_MAX));
    };
    put(rule.freq);
    putTime(rule.until);
    put(rule.count);
    put(rule.interval);
    put(rule.week_start);
    putPart(rule.by_second, ICAL_BY_SECOND_SIZE);
    putPart(rule.by_minute, ICAL_BY_MINUTE_SIZE);
    putPart(rule.by_hour, ICAL_BY_HOUR_SIZE);
    putPart(rule.by_day, ICAL_BY_DAY_SIZE);
    putPart(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    putPart(rule.by_year_day, ICAL_BY_YEARDAY_SIZE);
    putPart(rule.by_week_no, ICAL_BY_WEEKNO_SIZE);
    putPart(rule.by_month, ICAL_BY_MONTH_SIZE);
    putPart(rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
    key += rule.rscale ? rule.rscale : "";
    key += '\0';
    put(rule.skip);
    putTime(start);
    return key;
}

// The first dates from today found so far, by ruleKey.
using FirstDates = std::unordered_map<std::string, CalDate>;

CalDate firstOccurrenceFrom(const icalrecurrencetype& rule, const icaltimetype& start, const CalDate& today,
                            FirstDates& found) {
    std::string key = ruleKey(rule, start);
    const auto known = found.find(key);
    if (known != found.end()) return known->second;
    const CalDate date = firstOccurrenceFrom(rule, start, today);
    found.emplace(std::move(key), date);
    return date;
}

// The date as given of a rule kivo can say, with the reason when it cannot.
// spec's year bounds the rule when UNTIL ends a year.
std::string specOfRule(const icalrecurrencetype& rule, const icaltimetype& start, CalDate& spec) {
    if (rule.interval > 1) return "it repeats at an interval above 1 (INTERVAL), which kivo cannot say";
    if (rule.count > 0) return "its rule ends after a count (COUNT), which kivo cannot bound";
    const std::vector<short> days = partValues(rule.by_day, ICAL_BY_DAY_SIZE);
    const std::vector<short> monthDays = partValues(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    const std::vector<short> months = partValues(rule.by_month, ICAL_BY_MONTH_SIZE);
    if (!partValues(rule.by_set_pos, ICAL_BY_SETPOS_SIZE).empty() ||
        !partValues(rule.by_year_day, ICAL_BY_YEARDAY_SIZE).empty() ||
        !partValues(rule.by_week_no, ICAL_BY_WEEKNO_SIZE).empty() ||
        partValues(rule.by_hour, ICAL_BY_HOUR_SIZE).size() > 1 ||
        partValues(rule.by_minute, ICAL_BY_MINUTE_SIZE).size() > 1 ||
        partValues(rule.by_second, ICAL_BY_SECOND_SIZE).size() > 1)
        return "its rule has parts kivo cannot say (BYSETPOS, BYYEARDAY, BYWEEKNO or several times a day)";
    if (days.size() > 1) return "it repeats on several weekdays, which kivo cannot say in one reminder";
    if (monthDays.size() > 1) return "it repeats on several days of the month, which kivo cannot say in one reminder";
    if (months.size() > 1) return "it repeats in several months, which kivo cannot say in one reminder";
    if (!days.empty() && icalrecurrencetype_day_position(days[0]) != 0)
        return "it repeats on an nth weekday of the month, which kivo cannot say";
    const auto weekday = static_cast<uint8_t>(days.empty() ? 0 : icalrecurrencetype_day_day_of_week(days[0]));
    const short monthDay = monthDays.empty() ? 0 : monthDays[0];
    const auto month = static_cast<uint16_t>(months.empty() ? 0 : months[0]);
    spec = CalDate{};
    switch (rule.freq) {
        case ICAL_DAILY_RECURRENCE:
            if (weekday || monthDay) return "its daily rule is limited to some days, which kivo cannot say";
            spec.month = month;  // 0: every day; else every day of that month
            break;
        case ICAL_WEEKLY_RECURRENCE:
            if (monthDay || month) return "its weekly rule is limited to some days or months, which kivo cannot say";
            spec.weekday = weekday ? weekday : static_cast<uint8_t>(icaltime_day_of_week(start));
            break;
        case ICAL_MONTHLY_RECURRENCE: {
            if (month) return "its monthly rule is limited to some months, which kivo cannot say";
            if (weekday && !monthDay) return "it repeats on a weekday of every month, which kivo cannot say";
            const int day = monthDay ? monthDay : start.day;
            // kivo pulls a day past a month's end back to its last day;
            // such a rule skips the short months instead.
            if (day == -1 && !weekday)
                spec.day = 31;
            else if (day >= 1 && day <= 28)
                spec.day = static_cast<uint16_t>(day);
            else
                return "it repeats on a day some months lack, which kivo would move to the month's last day";
            spec.weekday = weekday;
            break;
        }
        case ICAL_YEARLY_RECURRENCE: {
            const int theMonth = month ? month : start.month;
            if (weekday && !monthDay) {  // every such weekday of that month
                if (!month) return "it repeats on a weekday of every year, which kivo cannot say";
                spec.month = month;
                spec.weekday = weekday;
                break;
            }
            const int day = monthDay ? monthDay : start.day;
            const int longest = theMonth == 2 ? 29 : monthLengths[theMonth];
            if (day == -1 && !weekday)
                spec.day = static_cast<uint16_t>(longest);
            else if (day >= 1 && day <= monthLengths[theMonth])
                spec.day = static_cast<uint16_t>(day);
            else
                return "it repeats on a day some years lack, which kivo would move to the month's last day";
            spec.month = static_cast<uint16_t>(theMonth);
            spec.weekday = weekday;
            break;
        }
        default:
            return "it repeats more often than daily, which kivo cannot say";
    }
    if (!icaltime_is_null_time(rule.until)) {
        const int untilValue = rule.until.year * 10000 + rule.until.month * 100 + rule.until.day;
        const bool endOfYear = rule.until.month == 12 && rule.until.day == 31;
        if (untilValue >= LastValidYear * 10000 + 1231) {
            // kivo's own end: the last valid year
        } else if (endOfYear && (rule.freq == ICAL_WEEKLY_RECURRENCE || rule.freq == ICAL_MONTHLY_RECURRENCE) &&
                   rule.until.year >= FirstValidYear) {
            spec.year = static_cast<uint16_t>(rule.until.year);
        } else {
            return "its rule ends on " + isoDate(rule.until) + " (UNTIL), which kivo cannot bound";
        }
    }
    return "";
}

// Why an event's text cannot stand in a line, or empty.
std::string textProblem(const std::string& text) {
    if (text.empty()) return "it has no text (SUMMARY)";
    if (text.find_first_of("\r\n") != std::string::npos) return "its text holds a line break, which ends a line of kivo's";
    return "";
}

// The reason the text's first word would be read as part of the date or as a
// switch, when that is what went wrong in a line read back.
std::string readBackProblem(const std::string& text) {
    const char* first = text.c_str();
    if (*first == ' ' || *first == '\t') return "its text begins with a blank, which kivo would not keep";
    if (*first == '-' || *first == '/') return "its text begins with \"" + std::string(1, *first) +
                                                "\", which kivo would read as a switch";
    if (matchWeekday(first)) return "its text begins with a weekday, which kivo would read as the reminder's weekday";
    return "kivo would read its line back as another reminder";
}

// The properties of an event that decide what it becomes, found in one walk
// over them: of each kind the first, as libical's getters of a component
// find it.
struct EventFacts {
    icalcomponent* event = nullptr;
    icalproperty* summary = nullptr;
    icalproperty* uid = nullptr;
    icalproperty* start = nullptr;
    icalproperty* status = nullptr;
    icalproperty* rule = nullptr;
    bool severalRules = false;
    bool changesOne = false;  // RECURRENCE-ID
    bool exceptions = false;  // EXDATE, RDATE or EXRULE
};

EventFacts factsOf(icalcomponent* event) {
    EventFacts facts;
    facts.event = event;
    auto first = [](icalproperty*& slot, icalproperty* property) {
        if (!slot) slot = property;
    };
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        switch (icalproperty_isa(property)) {
            case ICAL_SUMMARY_PROPERTY: first(facts.summary, property); break;
            case ICAL_UID_PROPERTY: first(facts.uid, property); break;
            case ICAL_DTSTART_PROPERTY: first(facts.start, property); break;
            case ICAL_STATUS_PROPERTY: first(facts.status, property); break;
            case ICAL_RRULE_PROPERTY:
                if (facts.rule) facts.severalRules = true;
                first(facts.rule, property);
                break;
            case ICAL_RECURRENCEID_PROPERTY: facts.changesOne = true; break;
            case ICAL_EXDATE_PROPERTY:
            case ICAL_RDATE_PROPERTY:
            case ICAL_EXRULE_PROPERTY: facts.exceptions = true; break;
            default: break;
        }
    }
    return facts;
}

constexpr const char* ExceptionsReason =
    "it has an exception list (EXDATE, RDATE or changed occurrences), which kivo cannot say";

// The event as a candidate reminder, or with the reason it is none.
Candidate candidateOf(const EventFacts& facts, const CalDate& today,
                      const std::unordered_set<std::string>& changedUids, FirstDates& firstDates) {
    icalcomponent* event = facts.event;
    Candidate candidate;
    const char* summary = facts.summary ? icalproperty_get_summary(facts.summary) : nullptr;
    candidate.summary = summary ? summary : "";
    const char* uid = facts.uid ? icalproperty_get_uid(facts.uid) : nullptr;
    candidate.uid = uid ? uid : "";
    // The start in its own time zone, found among the calendar's.
    const icaltimetype start =
        facts.start ? icalproperty_get_datetime_with_component(facts.start, event) : icaltime_null_time();
    candidate.date = icaltime_is_null_time(start) ? "no date" : isoDate(start);
    Reminder& record = candidate.record;
    record.text = candidate.summary;
    auto refuse = [&candidate](const std::string& why) {
        candidate.reason = why;
        return std::move(candidate);
    };
    if (icaltime_is_null_time(start)) return refuse("it has no start (DTSTART)");
    if (facts.status && icalproperty_get_status(facts.status) == ICAL_STATUS_CANCELLED)
        return refuse("it is cancelled");
    if (facts.changesOne) return refuse("it changes one occurrence of another event (RECURRENCE-ID)");
    if (facts.exceptions || changedUids.count(candidate.uid))
        return refuse(ExceptionsReason);
    const std::string textFault = textProblem(candidate.summary);
    if (!textFault.empty()) return refuse(textFault);
    record.lookahead = lookaheadOf(event);
    if (!facts.rule) {
        const CalDate startDate = dateOfTime(start);
        if (startDate.dayNumber == 0) return refuse("its date lies outside the years kivo knows (1981 to 2080)");
        if (startDate.dayNumber < today.dayNumber) return refuse("it has passed");
        record.spec = CalDate{startDate.month, startDate.day, startDate.year, 0, 0};
        record.next = startDate;
        return candidate;
    }
    if (facts.severalRules) return refuse("it has several rules (RRULE), which kivo cannot say in one reminder");
    const icalrecurrencetype rule = icalproperty_get_rrule(facts.rule);
    const std::string ruleFault = specOfRule(rule, start, record.spec);
    if (!ruleFault.empty()) return refuse(ruleFault);
    record.next = firstOccurrenceFrom(rule, start, today, firstDates);
    if (record.next.dayNumber == 0) return refuse("it has passed");
    return candidate;
}

// The events of one input as they are parsed, each a candidate, the input
// marked as ours when a calendar of it is. An event beside a changed
// occurrence of itself is refused once all are known.
void gatherEvents(const std::string& text, Input& input, size_t index, const CalDate& today,
                  FirstDates& firstDates, std::vector<Candidate>& into, InputShape& shape) {
    const size_t first = into.size();
    std::unordered_set<std::string> changedUids;  // events with a changed occurrence beside them
    const std::unordered_set<std::string> none;
    shape = eachComponent(text, [&](icalcomponent* calendar, icalcomponent* component) {
        if (isOurs(calendar)) input.ours = true;
        // A vdir file of our own is the export of a reminder kivo holds.
        if (input.ours && !input.path.empty()) return;
        if (icalcomponent_isa(component) != ICAL_VEVENT_COMPONENT) return;
        const EventFacts facts = factsOf(component);
        const char* uid = facts.uid ? icalproperty_get_uid(facts.uid) : nullptr;
        if (uid && facts.changesOne) changedUids.insert(uid);
        Candidate candidate = candidateOf(facts, today, none, firstDates);
        candidate.input = index;
        // Refused before its exceptions are looked at: no start, cancelled,
        // or a changed occurrence itself.
        candidate.early = !candidate.reason.empty() &&
                          (!facts.start || facts.changesOne ||
                           (facts.status && icalproperty_get_status(facts.status) == ICAL_STATUS_CANCELLED));
        into.push_back(std::move(candidate));
    });
    if (input.ours && !input.path.empty()) into.resize(first);
    for (size_t at = first; at < into.size(); ++at) {
        Candidate& candidate = into[at];
        if (!candidate.early && changedUids.count(candidate.uid))
            candidate.reason = ExceptionsReason;
    }
}

std::string isoDate(const CalDate& date) {
    icaltimetype time = icaltime_null_date();
    time.year = date.year;
    time.month = date.month;
    time.day = date.day;
    return isoDate(time);
}

bool sameDate(const CalDate& a, const CalDate& b) {
    return a.month == b.month && a.day == b.day && a.year == b.year && a.weekday == b.weekday;
}

// The record as the core reads its data-file line back, when that is the
// reminder meant: the same date as given, next date, text and lookahead, and
// nothing else. Empty on success, else the reason.
std::string readBack(const std::string& line, const Reminder& meant, const CalDate& today, Reminder& read) {
    ParsedLine parsed = parseLine(line.c_str(), kivo::dataFileLine(1), today);
    const Reminder& got = parsed.record;
    const bool same = parsed.kind == LineKind::NewReminder && sameDate(got.spec, meant.spec) &&
                      got.text == meant.text && got.lookahead == meant.lookahead && got.displayYear == 0 &&
                      got.until.dayNumber == 0 && got.flags == 0;
    if (!same) return readBackProblem(meant.text);
    // A rule that starts later than kivo's next date of the same reminder.
    if (got.next.dayNumber != meant.next.dayNumber)
        return "its first date from today on (" + isoDate(meant.next) + ") is not the one kivo would give (" +
               isoDate(got.next) + ")";
    read = std::move(parsed.record);
    read.link = nullptr;
    return "";
}

void say(std::string& stream, const std::string& message) { stream += "kivo-ics: " + message + "\n"; }

// The inputs, read and parsed, their events gathered as candidates; false
// (the reason said) when one cannot be. leftOut: a part of an input could not
// be read (the reason said).
bool readInputs(const std::string& standardInput, const ImportRequest& request, const CalDate& today,
                std::vector<Input>& inputs, std::vector<Candidate>& candidates, bool& leftOut, std::string& err) {
    std::vector<std::pair<std::string, std::string>> named;  // name, vdir path
    if (!request.vdir.empty()) {
        DIR* listing = opendir(request.vdir.c_str());
        if (!listing) {
            say(err, "can't read the vdir " + request.vdir + ": " + std::strerror(errno));
            return false;
        }
        std::vector<std::string> files;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ics") == 0 && name[0] != '.')
                files.push_back(name);
        }
        closedir(listing);
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            const std::string path = pathIn(request.vdir, file);
            named.emplace_back(path, path);
        }
    }
    for (const std::string& file : request.files) named.emplace_back(file, "");
    const std::string ownHeader = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:" + std::string(ProductId) + "\r\n";
    FirstDates firstDates;
    for (const auto& [name, path] : named) {
        std::string text;
        const bool standard = name == "-" && path.empty();
        if (standard) {
            text = standardInput;
        } else if (const std::string error = readInputFile(name, text); !error.empty()) {
            say(err, error);
            return false;
        }
        // A vdir file that kivo-ics wrote, as it wrote it, is the export of a
        // reminder kivo holds: not parsed, and left out as the parsed one is.
        if (!path.empty() && text.compare(0, ownHeader.size(), ownHeader) == 0) continue;
        const std::string shown = standard ? std::string("standard input") : name;
        Input& input = inputs.emplace_back(Input{name, path, false});
        InputShape shape;
        gatherEvents(text, input, inputs.size() - 1, today, firstDates, candidates, shape);
        if (!shape.refusal.empty()) {
            say(err, shown + " " + shape.refusal);
            return false;
        }
        if (shape.unclosed) {
            say(err, shown + " ends inside a component, which is left out");
            input.partial = true;
            leftOut = true;
        }
    }
    return true;
}

}  // namespace

Outcome runImport(const Invocation& invocation, const ImportRequest& request, const std::string& standardInput) {
    Outcome outcome;
    outcome.status = 1;
    const CalDate& today = invocation.today;
    std::vector<Input> inputs;
    std::vector<Candidate> candidates;
    bool leftOut = false;
    if (!readInputs(standardInput, request, today, inputs, candidates, leftOut, outcome.err)) return outcome;

    const DataFileSetting setting = locateDataFile(invocation.kivoDir, invocation.kivo);
    if (!setting.error.empty()) {
        say(outcome.err, setting.error);
        return outcome;
    }
    Store store;
    DataLock lock;
    try {
        lockDataFile(setting.path, lock, LockPatience::AsLongAsItTakes);
        const FileRead read = readDataFile(setting.path, today, store, lock);
        if (read.stop.kind != LineKind::Empty) {
            say(outcome.err, "line " + std::to_string(read.stopLine) +
                                 " of the data file is not one kivo accepts; nothing imported");
            return outcome;
        }
        // The rewrite holds reminders only: a line of switches would be lost.
        if (asksAnything(read.settings)) {
            say(outcome.err, "the data file holds a line of switches alone, which a rewrite would drop; "
                             "nothing imported");
            return outcome;
        }
    } catch (const StoreFailure& failure) {
        say(outcome.err, failure.message);
        return outcome;
    }
    if (!store.requests.empty()) {
        say(outcome.err, "the data file holds delete or forget requests; run kivo first, nothing imported");
        return outcome;
    }

    // What is present: the lines of the data file and the UIDs kivo-ics gives
    // its reminders.
    std::vector<Reminder> present(store.reminders.records.begin(), store.reminders.records.end());
    for (Reminder& reminder : present) reminder.link = nullptr;
    const std::vector<std::string> uidList = uniqueUids(present);
    const std::unordered_set<std::string> ownUids(uidList.begin(), uidList.end());
    std::unordered_set<std::string> lines;
    lines.reserve(present.size() + candidates.size());
    for (const Reminder& reminder : present) lines.insert(dataFileLine(reminder, today));

    int added = 0;
    bool skipped = leftOut;
    for (Candidate& candidate : candidates) {
        std::string reason = candidate.reason;
        std::string line;
        if (reason.empty()) line = dataFileLine(candidate.record, today);
        // An event kivo-ics exported for a reminder present, whatever its
        // shape; once another program has changed it, only when it still
        // gives the same line: a change made elsewhere is not taken for one.
        if (ownUids.count(candidate.uid)) {
            if (inputs[candidate.input].ours || (reason.empty() && lines.count(line))) {
                candidate.fate = Fate::Present;
                continue;
            }
            reason = "it is the event of a reminder kivo holds, changed in another program; change the reminder "
                     "in kivo";
        }
        if (reason.empty()) {
            if (lines.count(line)) {
                candidate.fate = Fate::Present;
                continue;
            }
            Reminder read;
            reason = readBack(line, candidate.record, today, read);
            if (reason.empty()) {
                outcome.out += line;
                outcome.out += '\n';
                lines.insert(std::move(line));
                insertSorted(store.reminders, std::move(read), SameDay::First);
                candidate.fate = Fate::Added;
                ++added;
                continue;
            }
        }
        skipped = true;
        say(outcome.err, "skipped \"" + candidate.summary + "\" (" + candidate.date + "): " + reason);
    }

    if (request.dryRun) {
        outcome.status = skipped ? 2 : 0;
        return outcome;
    }
    // kivo's rewrite, keeping every reminder as it stands (an expired one too).
    if (added > 0 && !writeDataFile(setting.path, store.reminders, today.dayNumber, true, lock)) {
        say(outcome.err, "can't rewrite the data file " + setting.path + "; nothing imported");
        outcome.out.clear();
        return outcome;
    }
    // The take-over: a synced-down file whose every event kivo now holds goes,
    // so that the server drops it and the next export's file stands in for it.
    bool leftBehind = false;
    for (size_t at = 0; at < inputs.size(); ++at) {
        if (inputs[at].path.empty() || inputs[at].ours || inputs[at].partial) continue;
        bool taken = true;
        bool any = false;
        for (const Candidate& candidate : candidates) {
            if (candidate.input != at) continue;
            any = true;
            taken = taken && candidate.fate != Fate::Skipped;
        }
        if (!any || !taken) continue;
        if (unlink(inputs[at].path.c_str()) != 0 && errno != ENOENT) {
            say(outcome.err, "can't remove " + inputs[at].path + ", whose event kivo now holds: " +
                                 std::strerror(errno));
            leftBehind = true;
        }
    }
    if (!request.vdir.empty()) syncDirectory(request.vdir);
    outcome.status = skipped || leftBehind ? 2 : 0;
    return outcome;
}

}  // namespace kivo::ics
