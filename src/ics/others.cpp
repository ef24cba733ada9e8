// The events other programs keep in the vdir, each occurrence of the coming
// year as one line of a kivo data file. kivo reads the file as a read-only
// calendar (ALSO), so the listing and the cron mail show the haircut, the
// dinner and the conference that no reminder of kivo's can stand for.
//
// Each event is walked in its own zone (libical's iterator from shortly
// before today, where the rule allows), its exceptions taken out and its
// changed occurrences put in their place, and every occurrence is placed
// where the user is. A line is written only once the core reads it back as
// the occurrence meant.
#include "ics/others.h"

#include <libical/ical.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ics/files.h"
#include "ics/reading.h"
#include "ics/record.h"
#include "ics/source.h"
#include "ics/text.h"
#include "ics/times.h"
#include "ics/writer.h"
#include "language/language.h"
#include "store/readfile.h"
#include "store/replace.h"

namespace kivo::ics {
namespace {

// The most steps one rule is walked, as the import walks one: a daily rule
// with a count, walked from its start, reaches 500 years.
constexpr int WalkLimit = 200000;

// One occurrence as the file holds it: its first and last day here (day
// counts), its start's minute here for the order (-1 for all day), and
// the reminder's text, a timed one's time first.
struct Line {
    int64_t first = 0;
    int64_t last = 0;
    int minute = -1;
    std::string text;
    bool operator<(const Line& other) const {
        return std::tie(first, minute, last, text) < std::tie(other.first, other.minute, other.last, other.text);
    }
};

// The window of the file, in day counts, both ends included.
struct Window {
    int64_t from = 0;
    int64_t to = 0;
};

// One VEVENT of a file: an event or one changed occurrence of it
// (RECURRENCE-ID), with its occurrences in the window, each by the key of
// the occurrence it is.
struct EventPart {
    std::string uid;
    bool changesOne = false;
    int64_t recurrence = 0;  // the key of the occurrence it changes
    int sequence = 0;
    bool cancelled = false;
    std::vector<std::pair<int64_t, Line>> lines;
};

// What tells one occurrence from another: the moment it starts (UTC
// seconds), a floating or all-day one its time as written.
int64_t keyOf(const icaltimetype& time) {
    const int64_t day = dayCount(time.year, time.month, time.day) * 86400;
    if (time.is_date) return day;
    if (icaltime_is_utc(time) || time.zone)
        return icaltime_as_timet_with_zone(time, icaltime_is_utc(time) ? nullptr : time.zone);
    return day + time.hour * 3600 + time.minute * 60 + time.second;
}

std::string clockOf(const WallClock& wall) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", wall.hour % 24, wall.minute % 60);
    return text;
}

// How an event lasts: whole days for an all-day one, seconds for a timed
// one. False when it ends before it starts or its end is no time.
struct Length {
    int64_t days = 1;
    int64_t seconds = 0;
};
bool lengthOf(icalcomponent* event, const icaltimetype& start, Length& length) {
    bool named = false;
    const icaltimetype end = timeOf(icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY), event, named);
    const icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
    int64_t seconds = start.is_date ? 86400 : 0;
    if (!icaltime_is_null_time(end)) {
        if (!isRealTime(end)) return false;
        seconds = start.is_date ? (dayCount(end.year, end.month, end.day) -
                                   dayCount(start.year, start.month, start.day)) * 86400
                                : icaltime_as_timet_with_zone(end, icaltime_is_utc(end) ? nullptr : end.zone) -
                                      icaltime_as_timet_with_zone(start, icaltime_is_utc(start) ? nullptr : start.zone);
    } else if (duration) {
        seconds = icaldurationtype_as_int(icalproperty_get_duration(duration));
    }
    if (seconds < 0) return false;
    length.seconds = seconds;
    length.days = std::max<int64_t>(1, (seconds + 86399) / 86400);
    return true;
}

// The occurrence that starts at time (in its event's zone) placed here:
// false when it cannot be (a zone the clock cannot say).
bool place(const icaltimetype& time, bool zoneNamed, const Length& length, const LocalClock& clock, Line& line) {
    if (time.is_date) {
        line.first = dayCount(time.year, time.month, time.day);
        line.last = line.first + length.days - 1;
        return true;
    }
    WallClock start, end;
    if (!wallClockOf(time, zoneNamed, clock, start) || !wallAfter(time, length.seconds, clock, end)) return false;
    line.first = dayCount(start.year, start.month, start.day);
    line.minute = start.hour * 60 + start.minute;
    const int64_t endDay = dayCount(end.year, end.month, end.day);
    const int endMinute = end.hour * 60 + end.minute;
    line.last = line.first;
    std::string times = clockOf(start);
    if (endDay == line.first && endMinute > line.minute) {
        times += "-" + clockOf(end);
    } else if (length.seconds >= 86400) {
        // A day or more: each of its days, from its start's time; one that
        // ends at midnight is over before the day that begins there.
        line.last = endMinute == 0 ? endDay - 1 : endDay;
    }
    // Otherwise it runs past midnight, or has no length: by its start alone.
    line.text = times + " ";
    return true;
}

// The event's text as a line may hold it; empty for one that none can.
std::string textOf(icalcomponent* event) {
    icalproperty* summary = icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY);
    if (!summary) return "";
    const char* value = icalproperty_get_summary(summary);
    const char* charset = icalproperty_get_parameter_as_string(summary, "CHARSET");
    std::string text;
    if (!importedText(value ? value : "", charset ? charset : "", text).empty()) return "";
    if (text.find_first_of("\r\n") != std::string::npos || text[0] == ' ' || text[0] == '\t') return "";
    return text;
}

// The starts of an event's occurrences that may reach the window, each in
// its start's zone: DTSTART, its rules' dates and its RDATEs, without its
// EXDATEs. False for a rule of hours, minutes or seconds, which no line of
// one day says.
bool startsOf(icalcomponent* event, const icaltimetype& start, const Length& length, const Window& window,
              std::vector<icaltimetype>& starts) {
    // A little before the window: an occurrence of several days, or one a
    // zone puts on the day before, may still reach it.
    const int64_t begin = window.from - length.days - 2;
    const auto reaches = [&](const icaltimetype& time) {
        const int64_t day = dayCount(time.year, time.month, time.day);
        return day >= begin && day <= window.to + 1;
    };
    std::map<int64_t, icaltimetype> found;
    if (isRealTime(start) && reaches(start)) found.emplace(keyOf(start), start);
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
            rule.freq == ICAL_HOURLY_RECURRENCE)
            return false;
        icalrecur_iterator* walk = icalrecur_iterator_new(rule, start);
        if (!walk) continue;
        if (dayCount(start.year, start.month, start.day) < begin) {
            const WallClock day = wallOfDayCount(begin);
            beginWalkAt(walk, rule, start, day.year, day.month, day.day);
        }
        for (int step = 0; step < WalkLimit; ++step) {
            icaltimetype next = icalrecur_iterator_next(walk);
            if (icaltime_is_null_time(next) || !isRealTime(next)) break;
            next.zone = start.zone;
            if (dayCount(next.year, next.month, next.day) > window.to + 1) break;
            if (reaches(next)) found.emplace(keyOf(next), next);
        }
        icalrecur_iterator_free(walk);
    }
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
        icaltimetype time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
        // The dates of one event are written in its start's zone.
        if (!time.is_date && !icaltime_is_utc(time)) time.zone = start.zone;
        if (isRealTime(time) && reaches(time)) found.emplace(keyOf(time), time);
    }
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        bool named = false;
        const icaltimetype time = timeOf(property, event, named);
        if (!isRealTime(time)) continue;
        if (!time.is_date || start.is_date) {
            found.erase(keyOf(time));
            continue;
        }
        // A date excepts the timed occurrence on that date as written.
        for (auto at = found.begin(); at != found.end();)
            at = at->second.year == time.year && at->second.month == time.month && at->second.day == time.day
                     ? found.erase(at)
                     : std::next(at);
    }
    for (const auto& [key, time] : found) starts.push_back(time);
    return true;
}

// One VEVENT as its part of the file's events.
EventPart partOf(icalcomponent* event, const Window& window, const LocalClock& clock) {
    EventPart part;
    const char* uid = icalcomponent_get_uid(event);
    part.uid = uid ? uid : "";
    if (icalproperty* sequence = icalcomponent_get_first_property(event, ICAL_SEQUENCE_PROPERTY))
        part.sequence = icalproperty_get_sequence(sequence);
    part.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
    bool named = false;
    if (icalproperty* changed = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        const icaltimetype recurrence = timeOf(changed, event, named);
        part.changesOne = true;
        part.recurrence = isRealTime(recurrence) ? keyOf(recurrence) : 0;
    }
    const std::string text = textOf(event);
    const icaltimetype start = timeOf(icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY), event, named);
    Length length;
    std::vector<icaltimetype> starts;
    if (part.cancelled || text.empty() || !isRealTime(start) || !lengthOf(event, start, length)) return part;
    if (part.changesOne)
        starts.push_back(start);  // its own date alone
    else if (!startsOf(event, start, length, window, starts))
        return part;
    for (const icaltimetype& time : starts) {
        Line line;
        if (!place(time, named, length, clock, line) || line.last < window.from || line.first > window.to) continue;
        line.text += text;
        part.lines.emplace_back(part.changesOne ? part.recurrence : keyOf(time), std::move(line));
    }
    return part;
}

// Of the versions of one thing, the later: the higher SEQUENCE, else the
// later in the file.
void keepLater(EventPart& kept, EventPart&& part) {
    if (part.sequence >= kept.sequence) kept = std::move(part);
}

// The lines of one calendar text: per UID its event's occurrences, a
// changed one in the place of the occurrence it changes, a cancelled one
// taken out.
void linesOfText(const std::string& text, const Window& window, const LocalClock& clock, std::set<Line>& lines) {
    std::map<std::string, EventPart> events;
    std::map<std::pair<std::string, int64_t>, EventPart> changes;
    eachComponent(text, [&](icalcomponent*, icalcomponent* component, size_t) {
        if (icalcomponent_isa(component) != ICAL_VEVENT_COMPONENT) return;
        EventPart part = partOf(component, window, clock);
        if (part.changesOne) {
            const auto key = std::make_pair(part.uid, part.recurrence);
            if (const auto found = changes.find(key); found != changes.end())
                keepLater(found->second, std::move(part));
            else
                changes.emplace(key, std::move(part));
        } else if (const auto found = events.find(part.uid); found != events.end()) {
            keepLater(found->second, std::move(part));
        } else {
            events.emplace(part.uid, std::move(part));
        }
    });
    for (auto& [uid, event] : events) {
        if (event.cancelled) continue;
        for (auto& [key, line] : event.lines)
            if (!changes.count({uid, key})) lines.insert(std::move(line));
    }
    for (auto& [key, change] : changes) {
        const auto event = events.find(key.first);
        if (event == events.end() || event->second.cancelled) continue;  // the event itself is gone
        for (auto& [at, line] : change.lines) lines.insert(std::move(line));
    }
}

// The line's data-file form, once the core reads it back as the occurrence
// meant (its date, its span and its text); empty when it does not.
std::string fileLineOf(const Line& line, const CalDate& today) {
    const CalDate first = dateOfDayCount(line.first);
    const CalDate last = dateOfDayCount(line.last);
    if (first.dayNumber == 0 || last.dayNumber == 0) return "";
    std::string source = std::to_string(first.month) + "/" + std::to_string(first.day) + "/" +
                         std::to_string(first.year);
    if (line.last != line.first)
        source += " /E" + std::to_string(last.month) + "/" + std::to_string(last.day) + "/" + std::to_string(last.year);
    source += " -- " + line.text;
    // Read as kivo reads the file's lines: the core's parse.
    const ParsedLine parsed = parseLine(source.c_str(), kivo::dataFileLine(1), today);
    const Reminder& read = parsed.record;
    if (parsed.kind != LineKind::NewReminder || read.text != line.text || recurs(read) ||
        read.spec.month != first.month || read.spec.day != first.day || read.spec.year != first.year ||
        read.end.dayNumber != (line.last != line.first ? last.dayNumber : 0))
        return "";
    return dataFileLine(read, today);
}

}  // namespace

std::string othersPath(const std::string& dir) { return pathIn(dir, OthersName); }

std::string othersText(const std::vector<std::string>& texts, const CalDate& today, const LocalClock& clock) {
    const Window window{today.dayNumber, static_cast<int64_t>(today.dayNumber) + OthersDays - 1};
    std::set<Line> lines;
    for (const std::string& text : texts)
        if (!isOwnCalendar(text)) linesOfText(text, window, clock, lines);
    std::string out = std::string(OthersHeader) + "\n";
    for (const Line& line : lines) {
        const std::string written = fileLineOf(line, today);
        if (!written.empty()) out += written + "\n";
    }
    return out;
}

std::string writeOthers(const std::string& dir, const std::vector<std::string>& files, const CalDate& today,
                        const LocalClock& clock) {
    std::vector<std::string> texts;
    std::string buffer;
    for (const std::string& file : files) {
        const ReadResult read = readWholeFile(file, buffer, ReadOptions{.followLink = false, .limit = InputLimit});
        if (read) texts.push_back(buffer);
    }
    const std::string text = othersText(texts, today, clock);
    struct stat record {};
    const bool recorded = lstat(recordPath(dir).c_str(), &record) == 0 && S_ISREG(record.st_mode);
    const std::string path = othersPath(dir);
    const ReplaceResult written = replaceFile(
        path, text,
        ReplaceOptions{.syncDirectory = true, .removeStale = true, .followLink = false,
                       .keptFrom = recorded ? &record : nullptr});
    return written ? std::string() : replaceFailure(path, written);
}

}  // namespace kivo::ics
