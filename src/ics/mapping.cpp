// One reminder as one all-day event. A reminder that floats becomes a
// recurrence rule (rules.h) whose occurrences are exactly the dates kivo
// resolves it to from day to day; one that does not is a single date. Every rule ends with
// the valid years, past which kivo gives no date. A forgotten-through date
// takes out the occurrence it silences and keeps the rest. The table of the
// forms is in docs/icalendar.md. With TIMES a reminder whose text opens with
// a time of day is the same event at that time, in the user's zone.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "ics/mapping.h"
#include "ics/rules.h"
#include "ics/text.h"
#include "ics/uid.h"
#include "ics/source.h"
#include "ics/writer.h"
#include "language/language.h"
#include "occurrence/occurrence.h"

namespace kivo::ics {
namespace {

CalDate firstValidDate() { return gregorianDate(1, 1, FirstValidYear); }

std::string number(unsigned value) { return std::to_string(value); }

// A rule of the start alone, for dates that are all listed.
constexpr const char* StartAlone = "FREQ=DAILY;COUNT=1";

// What decides a reminder's dates: its date as given and its kind, the
// recurrence beside it, and the day number of its /E date (0: none).
struct DateForm {
    unsigned kind = 0;
    CalDate spec;
    Recurrence recurrence;
    uint32_t end = 0;
};

DateForm formOf(const Reminder& reminder) {
    return DateForm{kindOf(reminder.spec), reminder.spec, reminder.recurrence, reminder.end.dayNumber};
}

// True when a weekday is the date's own, or one of its list.
bool onWeekday(const DateForm& form, uint8_t weekday) {
    if (form.recurrence.weekdays) return (form.recurrence.weekdays & (1u << weekday)) != 0;
    return !form.spec.weekday || weekday == form.spec.weekday;
}

// kivo's next date of a floating date on the given day; dayNumber 0 when none
// is left (past a series' end too).
CalDate resolvedOn(const DateForm& form, uint32_t day) {
    CalDate next;
    resolveNext(form.spec, form.recurrence, next, true, dateOfDayNumber(day));
    if (next.dayNumber <= NoSuchWeekdayMark || next.dayNumber < day || (form.end && next.dayNumber > form.end))
        next.dayNumber = 0;
    return next;
}

// The last day a reminder can have: that of its kind (an interval's whole
// date ends nothing), or its /E date.
CalDate lastDayOf(const DateForm& form) {
    const CalDate last = form.recurrence.unit ? endOfValidYears() : ics::lastDayOf(form.kind, form.spec);
    return form.end && form.end < last.dayNumber ? dateOfDayNumber(form.end) : last;
}

// kivo's own occurrences of a floating date after start, through last.
std::vector<CalDate> occurrencesAfter(const DateForm& form, const CalDate& start, const CalDate& last) {
    std::vector<CalDate> dates;
    for (uint32_t from = start.dayNumber + 1; from <= last.dayNumber;) {
        const CalDate next = resolvedOn(form, from);
        if (next.dayNumber == 0 || next.dayNumber > last.dayNumber) break;
        dates.push_back(next);
        from = next.dayNumber + 1;
    }
    return dates;
}

// The last date before the given day that a rule on the day itself holds
// (a month with that day, on the weekday if one is given), not before the
// first of the year given; dayNumber 0 when there is none.
CalDate ruleDateBefore(const DateForm& form, uint32_t day) {
    const CalDate& spec = form.spec;
    const CalDate before = dateOfDayNumber(day - 1);
    const uint16_t firstYear = form.kind & KindYear ? spec.year : 1;
    for (uint16_t year = before.year, month = before.month; year >= firstYear && year > 0;) {
        if (spec.day <= gregorianMonthLength(month, year)) {
            const CalDate date = gregorianDate(month, spec.day, year);
            if (date.dayNumber < day && onWeekday(form, date.weekday)) return date;
        }
        if (--month == 0) {
            month = 12;
            --year;
        }
    }
    return CalDate{};
}

// The first occurrence on or after the given day; dayNumber 0 when none is left.
CalDate firstOccurrence(const DateForm& form, uint32_t from) {
    const CalDate& spec = form.spec;
    CalDate none;
    if (from > endOfValidYears().dayNumber) return none;
    if (!form.recurrence.empty()) return resolvedOn(form, from);
    if (spec.month && spec.day && spec.year) {
        const CalDate date = gregorianDate(spec.month, spec.day, spec.year);
        return date.dayNumber >= from ? date : none;
    }
    if (form.kind == KindYear) {
        // kivo lists a year given alone only on its 1 January; before that
        // year its next date moves on with today, which no event can do.
        const CalDate date = gregorianDate(1, 1, spec.year);
        return date.dayNumber >= from ? date : none;
    }
    return resolvedOn(form, from);
}

// A monthly interval from the 29th or 30th: a rule on the day itself from
// its first date, which skips the months without that day, and kivo's
// pulled-back dates listed beside it. A choice of the last among days
// (BYSETPOS) would say it in the rule, but some calendar programs do not
// choose so.
bool intervalPullsBack(const DateForm& form) {
    return form.recurrence.unit == 'm' && (form.spec.day == 29 || form.spec.day == 30);
}

// A yearly date with a display year starts in that year, so that a calendar
// can count the years (an age); the occurrences before it are left out.
bool startsInDisplayYear(unsigned kind, const Reminder& reminder) {
    return kind == (KindMonth | KindDay) && reminder.displayYear != 0 && reminder.displayYear <= LastValidYear;
}

// The pulled-back dates listed beside a rule on the day itself. The start
// must be a date of the rule: where the first occurrence is a pulled-back one,
// the event starts at the rule's last date before it, which is excluded; in a
// year given, where the rule has no such date, every date is listed.
void listPulledBack(EventPlan& plan, const DateForm& form, uint32_t from) {
    const CalDate& spec = form.spec;
    const CalDate first = plan.start;
    const std::vector<CalDate> later = occurrencesAfter(form, first, lastDayOf(form));
    if (first.day == spec.day) {
        for (const CalDate& date : later)
            if (date.day != spec.day) plan.moreDates.push_back(date);
        return;
    }
    const CalDate before = ruleDateBefore(form, from);
    if (before.dayNumber == 0) {
        plan.rule = StartAlone;
        plan.moreDates = later;
        return;
    }
    plan.start = before;
    plan.exceptDates.push_back(before);
    plan.moreDates.push_back(first);
    for (const CalDate& date : later)
        if (date.day != spec.day) plan.moreDates.push_back(date);
}

// The 28 Februaries of leap years that a yearly rule on February's last day
// and a weekday also holds.
void leapYearExclusions(EventPlan& plan, const DateForm& form) {
    for (uint16_t year = plan.start.year; year <= LastValidYear; ++year) {
        const CalDate date = gregorianDate(2, 28, year);
        if (daysInMonth(2, year) == 29 && onWeekday(form, date.weekday) && date.dayNumber > plan.start.dayNumber)
            plan.exceptDates.push_back(date);
    }
}

int32_t alarmDaysOf(const Reminder& reminder, const AlarmSetting& alarm) {
    if (reminder.lookahead != NoLookahead)
        return alarm.lookaheadForced ? std::max(reminder.lookahead, alarm.lookaheadDays) : reminder.lookahead;
    return alarm.alarms ? alarm.lookaheadDays : -1;
}

// 64-bit FNV-1a: a fixed hash, the same on every machine and in every run.
class Fnv1a {
public:
    void add(const char* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            hash_ ^= static_cast<unsigned char>(bytes[i]);
            hash_ *= 1099511628211ull;
        }
    }
    void add(const std::string& bytes) { add(bytes.data(), bytes.size()); }
    void add(char byte) { add(&byte, 1); }
    void addNumber(unsigned value) {
        char digits[12];
        size_t at = sizeof digits;
        do {
            digits[--at] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        add(digits + at, sizeof digits - at);
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 14695981039346656037ull;
};

// The hash of what names a reminder: its date as given and its text, as
// "month/day/year weekday text".
uint64_t identityHash(const Reminder& reminder) {
    const CalDate& spec = reminder.spec;
    Fnv1a hash;
    hash.addNumber(spec.month);
    hash.add('/');
    hash.addNumber(spec.day);
    hash.add('/');
    hash.addNumber(spec.year);
    hash.add(' ');
    hash.addNumber(spec.weekday);
    hash.add(' ');
    // A weekday list, an nth weekday or an interval is part of the date as
    // given; the plain language's hash stays what it always was.
    const Recurrence& recurrence = reminder.recurrence;
    if (!recurrence.empty()) {
        hash.addNumber(recurrence.weekdays);
        hash.add(',');
        hash.addNumber(recurrence.ordinal);
        hash.add(',');
        hash.addNumber(recurrence.count);
        hash.add(recurrence.unit);
        hash.add(' ');
    }
    hash.add(reminder.text);
    return hash.value();
}

// The rest of what a reminder holds, to order reminders of one identity: one
// without switches first, so that adding a second copy with switches leaves
// the first one's UID as it was.
auto restOf(const Reminder& reminder) {
    const CalDate& until = reminder.until;
    const auto lookahead = static_cast<uint16_t>(reminder.lookahead + 1);  // none (all bits set) first
    return std::make_tuple(lookahead, reminder.displayYear, until.dayNumber, until.year, until.month, until.day,
                           reminder.flags, reminder.end.dayNumber);
}

// What names one reminder: the hash of its identity, and which copy of that
// identity it is (1, 2 ..).
struct Name {
    uint64_t hash = 0;
    uint32_t copy = 1;
    size_t index = 0;  // of the reminder
};

// The names of the reminders in the order of their UIDs.
std::vector<Name> nameReminders(const std::vector<Reminder>& reminders) {
    std::vector<Name> names(reminders.size());
    for (size_t i = 0; i < reminders.size(); ++i) names[i] = {identityHash(reminders[i]), 1, i};
    // Reminders of one identity side by side, ordered by the rest of their
    // content; reminders equal in everything are interchangeable, and keep
    // their order.
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
    });
    const auto byRest = [&](const Name& a, const Name& b) { return restOf(reminders[a.index]) < restOf(reminders[b.index]); };
    for (auto run = names.begin(); run != names.end();) {
        auto end = run + 1;
        while (end != names.end() && end->hash == run->hash) ++end;
        if (end - run > 1) std::stable_sort(run, end, byRest);
        run = end;
    }
    bool copies = false;
    for (size_t k = 1; k < names.size(); ++k) {
        if (names[k].hash != names[k - 1].hash) continue;
        names[k].copy = names[k - 1].copy + 1;
        copies = true;
    }
    // The hash leads every UID in digits of one width, so the order by hash is
    // the order by UID but among copies, whose numbers order as text ("-10"
    // before "-2").
    if (copies)
        std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
            if (a.hash != b.hash) return a.hash < b.hash;
            if (a.copy == 1 || b.copy == 1) return a.copy < b.copy;
            return number(a.copy) < number(b.copy);
        });
    return names;
}

// The occurrence a forgotten-through date silences: the reminder's last date
// on or before it, not before the day given; dayNumber 0 when there is none.
// The first occurrence on or after a day never goes back as the day goes on,
// so the days whose first occurrence lies through until are those up to the
// silenced one, which is found between them and the rest by halves.
CalDate silencedOccurrence(const DateForm& form, uint32_t from, uint32_t until) {
    const auto throughUntil = [&](uint32_t day) {
        const CalDate first = firstOccurrence(form, day);
        return first.dayNumber != 0 && first.dayNumber <= until;
    };
    if (from > until || !throughUntil(from)) return CalDate{};
    uint32_t low = from, high = until;  // throughUntil(low) holds
    while (low < high) {
        const uint32_t middle = low + (high - low + 1) / 2;
        if (throughUntil(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return firstOccurrence(form, low);
}

// Takes the silenced occurrence out of the plan: a listed date is no longer
// listed, a date of the rule becomes an exception, in date order.
void silence(EventPlan& plan, const CalDate& date) {
    const auto same = [&](const CalDate& other) { return other.dayNumber == date.dayNumber; };
    const auto listed = std::find_if(plan.moreDates.begin(), plan.moreDates.end(), same);
    if (listed != plan.moreDates.end()) {
        plan.moreDates.erase(listed);
        return;
    }
    const auto at = std::find_if(plan.exceptDates.begin(), plan.exceptDates.end(),
                                 [&](const CalDate& other) { return other.dayNumber > date.dayNumber; });
    plan.exceptDates.insert(at, date);
}

// A rule part with the values of its list in order ("BYDAY=MO,SA,SU").
std::string sortedValues(const std::string& part) {
    const size_t equals = part.find('=');
    if (equals == std::string::npos || part.find(',', equals) == std::string::npos) return part;
    std::vector<std::string> values;
    for (size_t at = equals + 1; at <= part.size();) {
        size_t end = part.find(',', at);
        if (end == std::string::npos) end = part.size();
        values.push_back(part.substr(at, end - at));
        at = end + 1;
    }
    std::sort(values.begin(), values.end());
    std::string sorted = part.substr(0, equals + 1);
    for (size_t i = 0; i < values.size(); ++i) sorted += (i ? "," : "") + values[i];
    return sorted;
}

// The parts of a rule, in any order, and the values of each list in any
// order: a client may write them back in its own (libical writes a week's
// days from Monday).
std::vector<std::string> ruleParts(const std::string& rule) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= rule.size() && !rule.empty();) {
        size_t end = rule.find(';', at);
        if (end == std::string::npos) end = rule.size();
        parts.push_back(sortedValues(rule.substr(at, end - at)));
        at = end + 1;
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

// Dates as sorted (year, month, day), whatever order a list was written in.
std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> sortedDates(const std::vector<CalDate>& dates) {
    std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> parts;
    for (const CalDate& date : dates) parts.emplace_back(date.year, date.month, date.day);
    std::sort(parts.begin(), parts.end());
    return parts;
}

bool sameDay(const CalDate& a, const CalDate& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

// The parts of an all-day event's rule with its UNTIL as a date: a client
// that writes the last date as a time (at midnight, at its end) means that
// date.
std::vector<std::string> dayRuleParts(const std::string& rule) {
    std::vector<std::string> parts = ruleParts(rule);
    constexpr size_t DatePart = 6 + 8;  // "UNTIL=" and YYYYMMDD
    for (std::string& part : parts)
        if (part.rfind("UNTIL=", 0) == 0 && part.size() > DatePart && part[DatePart] == 'T') part.resize(DatePart);
    std::sort(parts.begin(), parts.end());
    return parts;
}

bool sameDates(const EventPlan& plan, const EventDates& dates) {
    const bool sameRule = plan.startMinute < 0 ? dayRuleParts(plan.rule) == dayRuleParts(dates.rule)
                                               : ruleParts(plan.rule) == ruleParts(dates.rule);
    return sameDay(plan.start, dates.start) && sameRule && plan.days == dates.days &&
           sortedDates(plan.moreDates) == sortedDates(dates.moreDates) &&
           sortedDates(plan.exceptDates) == sortedDates(dates.exceptDates);
}

// The plan's alarms as EventDates holds them, sorted.
std::vector<int64_t> alarmsOf(const EventPlan& plan) {
    std::vector<int64_t> alarms;
    if (plan.alarmDays >= 0) alarms.push_back(int64_t{plan.alarmDays} * 86400);
    if (plan.alarmMinutes >= 0) alarms.push_back(int64_t{plan.alarmMinutes} * 60);
    std::sort(alarms.begin(), alarms.end());
    return alarms;
}

bool sameAlarms(const EventPlan& plan, const EventDates& dates) {
    std::vector<int64_t> alarms = dates.alarms;
    std::sort(alarms.begin(), alarms.end());
    return alarmsOf(plan) == alarms;
}

// True when a line kivo wrote for meant reads back as it: the same date as
// given, text, lookahead and display year, and the same forgotten-through date
// unless it had passed (kivo then writes none).
bool readsBackAs(const std::string& line, const Reminder& meant, const CalDate& today) {
    std::string error;
    const std::optional<Reminder> read = parseDataLine(line, today, error);
    if (!read) return false;
    const bool untilKept = sameDay(read->until, meant.until) && read->until.dayNumber == meant.until.dayNumber;
    const bool untilPassed = meant.until.dayNumber < today.dayNumber && read->until.dayNumber == 0;
    const Recurrence& got = read->recurrence;
    const Recurrence& want = meant.recurrence;
    const bool sameRecurrence = got.weekdays == want.weekdays && got.ordinal == want.ordinal &&
                                got.unit == want.unit && got.count == want.count;
    return sameDay(read->spec, meant.spec) && read->spec.weekday == meant.spec.weekday && read->text == meant.text &&
           read->lookahead == meant.lookahead && read->displayYear == meant.displayYear && (untilKept || untilPassed) &&
           sameRecurrence && read->end.dayNumber == meant.end.dayNumber;
}

// With --alarms a timed event alarms this long before its start.
constexpr int StartAlarmMinutes = 15;

// A reminder whose text opens with a time of day, and says more, as a timed
// event: the times from the text, the end one hour on (midnight at the
// latest) when the text gives none, the SUMMARY the text after the time. A
// rule's UNTIL is then a time too: after the last date's start, in UTC for a
// zone.
void makeTimed(EventPlan& plan, const Reminder& reminder, const AlarmSetting& alarm) {
    const std::optional<TimeOfDay> time = timeOfDay(reminder.text);
    if (!time || time->length >= reminder.text.size()) return;
    plan.startMinute = time->start;
    plan.endMinute = time->end ? *time->end : std::min(time->start + DefaultMinutes, 1440);
    plan.zone = alarm.zone;
    if (alarm.alarms) plan.alarmMinutes = StartAlarmMinutes;
    plan.summary = summaryText(reminder.text.substr(time->length));
    // The time as written goes with the date, so that the line comes back
    // exactly (the UID is made of the text).
    plan.kivoDate += " " + reminder.text.substr(0, time->length - 1);
    const size_t at = plan.rule.find("UNTIL=");
    if (at == std::string::npos) return;
    const size_t value = at + 6;
    const CalDate last = gregorianDate(static_cast<uint16_t>(std::stoi(plan.rule.substr(value + 4, 2))),
                                       static_cast<uint16_t>(std::stoi(plan.rule.substr(value + 6, 2))),
                                       static_cast<uint16_t>(std::stoi(plan.rule.substr(value, 4))));
    plan.rule.replace(value, 8, untilValue(last, plan.startMinute, plan.zone));
}

// True when the reminder exports to exactly these dates, times, alarms and
// this SUMMARY. An alarm changed elsewhere is an edit too: restoring the line
// would take it back at the next export.
bool exportsFrom(const Reminder& reminder, const EventDates& dates, const std::string& summary,
                 const AlarmSetting& setting, uint32_t from) {
    const std::optional<EventPlan> plan = planEvent(reminder, setting, from);
    if (!plan || plan->summary != summary || !sameDates(*plan, dates) || !sameAlarms(*plan, dates)) return false;
    return plan->startMinute == dates.startMinute && plan->endMinute == dates.endMinute &&
           (plan->startMinute < 0 || plan->zone == dates.zone);
}

// The same from any day the export may have started the rule on: 1 January
// 1981, the event's start, or the day after it (where the first date is a
// pulled-back one, the rule starts at an excepted date before it).
// The day it starts from, or nullopt when it exports to none of them.
std::optional<uint32_t> exportsTo(const Reminder& reminder, const EventDates& dates, const std::string& summary,
                                  const AlarmSetting& setting) {
    if (exportsFrom(reminder, dates, summary, setting, 0)) return 0;
    const uint32_t start = dates.start.year ? dayNumberOf(dates.start.month, dates.start.day, dates.start.year) : 0;
    if (start == 0) return std::nullopt;
    for (const uint32_t from : {start, start + 1})
        if (exportsFrom(reminder, dates, summary, setting, from)) return from;
    return std::nullopt;
}

// The reminder as /F leaves it on day today, when the event's exceptions
// hold its next date: forgotten through that date.
std::optional<Reminder> forgottenByException(const Reminder& reminder, const EventDates& dates,
                                             const CalDate& today) {
    const CalDate& next = reminder.next;
    if (next.dayNumber < today.dayNumber || reminder.until.dayNumber >= next.dayNumber) return std::nullopt;
    const bool excepted = std::any_of(dates.exceptDates.begin(), dates.exceptDates.end(),
                                      [&next](const CalDate& date) { return sameDay(date, next); });
    if (!excepted) return std::nullopt;
    Reminder forgotten = reminder;
    forgotten.until = next;
    return forgotten;
}

// The reminder's data-file line on day today, when it reads back as it.
std::optional<std::string> lineIfReadBack(const Reminder& reminder, const CalDate& today) {
    std::string line = dataFileLine(reminder, today);
    if (!readsBackAs(line, reminder, today)) return std::nullopt;
    return line;
}

}  // namespace

std::string kivoDateOf(const Reminder& reminder) {
    const auto datePart = [](uint16_t value) { return value ? number(value) : std::string("*"); };
    const CalDate& spec = reminder.spec;
    const CalDate& until = reminder.until;
    std::string text;
    if (until.dayNumber != 0)
        text += "/~" + number(until.month) + "/" + number(until.day) + "/" + number(until.year) + " ";
    if (reminder.lookahead != NoLookahead) text += "/" + number(reminder.lookahead) + " ";
    if (reminder.displayYear != 0) text += "/Y" + number(reminder.displayYear) + " ";
    const CalDate& end = reminder.end;
    if (end.dayNumber != 0) text += "/E" + number(end.month) + "/" + number(end.day) + "/" + number(end.year) + " ";
    const Recurrence& recurrence = reminder.recurrence;
    if (recurrence.unit) text += number(recurrence.count) + recurrence.unit + " ";
    if (recurrence.ordinal) text += std::string(ordinalWord(recurrence.ordinal)) + " ";
    if (recurrence.weekdays) {
        appendWeekdayList(text, recurrence.weekdays);
        text += " ";
    } else if (spec.weekday != 0 && spec.weekday < weekdayNames.size()) {
        text += std::string(weekdayNames[spec.weekday]) + " ";
    }
    return text + datePart(spec.month) + "/" + datePart(spec.day) + "/" + datePart(spec.year);
}

// The UID of a name.
std::string uidOf(const Name& name) { return Uid{name.hash, name.copy}.text(); }

std::optional<std::string> lineOfOwnEvent(const std::string& kivoDate, const EventDates& dates,
                                          const std::string& summary, const CalDate& today,
                                          const AlarmSetting& setting, uint32_t* start) {
    // The value holds the date and switches alone, on one line.
    if (std::any_of(kivoDate.begin(), kivoDate.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::nullopt;
    if (dates.startMinute >= 0 && !setting.times) return std::nullopt;
    std::string error;
    const std::optional<Reminder> reminder = parseDataLine(kivoDate + " " + summary, today, error);
    // A value that held text, or a SUMMARY that begins with what kivo reads as
    // a switch or a date, gives another text; a timed event's value ends with
    // its time as written.
    if (!reminder) return std::nullopt;
    const std::optional<TimeOfDay> time = timeOfDay(reminder->text);
    const bool timedText = dates.startMinute >= 0 && time && reminder->text.substr(time->length) == summary;
    if (!timedText && reminder->text != summary) return std::nullopt;
    std::optional<uint32_t> from = exportsTo(*reminder, dates, summary, setting);
    const Reminder* meant = &*reminder;
    // An occurrence deleted in another program, the reminder's next one, is
    // what /F does in kivo: forgotten through that date.
    const std::optional<Reminder> forgotten = from ? std::nullopt : forgottenByException(*reminder, dates, today);
    if (forgotten) {
        from = exportsTo(*forgotten, dates, summary, setting);
        meant = &*forgotten;
    }
    if (!from) return std::nullopt;
    if (start) *start = *from;
    return lineIfReadBack(*meant, today);
}

namespace {

// True when the reminder's text opens with a time of day and says more: with
// TIMES a timed event.
bool opensWithTime(const Reminder& reminder) {
    const std::optional<TimeOfDay> time = timeOfDay(reminder.text);
    return time && time->length < reminder.text.size();
}

// A span's days from its first one, or from the day after its
// forgotten-through date: one all-day event over them, or with TIMES and a
// time of day one timed event on each of them. False when none is left.
bool planSpan(EventPlan& plan, const Reminder& reminder, const AlarmSetting& alarm) {
    const uint32_t first = std::max(spanStart(reminder), reminder.until.dayNumber + 1);
    const uint32_t last = reminder.end.dayNumber;
    if (first > last) return false;
    plan.start = dateOfDayNumber(first);
    if (alarm.times && opensWithTime(reminder)) {
        if (last > first) plan.rule = "FREQ=DAILY;COUNT=" + number(last - first + 1);
    } else {
        plan.days = static_cast<int32_t>(last - first + 1);
    }
    return true;
}

// The event's dates: a rule and the dates beside it, or a single date.
bool planDates(EventPlan& plan, const Reminder& reminder, uint32_t from) {
    const DateForm form = formOf(reminder);
    const CalDate& spec = form.spec;
    const unsigned kind = form.kind;
    const uint32_t firstValid = firstValidDate().dayNumber;
    const uint32_t until = reminder.until.dayNumber;
    // Nothing left once every occurrence lies through the forgotten date.
    if (firstOccurrence(form, std::max(firstValid, until + 1)).dayNumber == 0) return false;
    // A rule starts at its first occurrence from the day given; a date
    // with none left from then starts where it is.
    uint32_t since = std::max(firstValid, from);
    if (firstOccurrence(form, since).dayNumber == 0 || intervalPullsBack(form)) since = firstValid;
    plan.start = firstOccurrence(form, since);
    plan.rule = ruleOf(kind, spec, form.recurrence);
    if (form.end) plan.rule = ruleEndingBy(plan.rule, lastDayOf(form));
    if (startsInDisplayYear(kind, reminder)) {
        const uint16_t year = reminder.displayYear;
        plan.start = gregorianDate(spec.month, std::min(spec.day, gregorianMonthLength(spec.month, year)), year);
    } else if (listsPulledBack(kind, spec) || intervalPullsBack(form)) {
        listPulledBack(plan, form, since);
    } else if (kind == (KindMonth | KindDay | KindWeekday) && spec.month == 2 && spec.day > 28) {
        leapYearExclusions(plan, form);
    }
    // Forgetting keeps the series' past: only the occurrence it silences goes.
    if (until != 0) {
        const uint32_t from = std::max(firstValid, plan.start.dayNumber);
        const CalDate silenced = silencedOccurrence(form, from, until);
        if (silenced.dayNumber != 0) silence(plan, silenced);
    }
    return true;
}

}  // namespace

std::optional<EventPlan> planEvent(const Reminder& reminder, const AlarmSetting& alarm, uint32_t from) {
    EventPlan plan;
    if (!(isSpan(reminder) ? planSpan(plan, reminder, alarm) : planDates(plan, reminder, from))) return std::nullopt;
    plan.alarmDays = alarmDaysOf(reminder, alarm);
    plan.summary = summaryText(reminder.text);
    plan.kivoDate = kivoDateOf(reminder);
    if (alarm.times) makeTimed(plan, reminder, alarm);
    return plan;
}

uint32_t startDayOf(const Reminder& reminder, const AlarmSetting& alarm, uint32_t from) {
    const std::optional<EventPlan> plan = planEvent(reminder, alarm, from);
    const std::optional<EventPlan> first = planEvent(reminder, alarm, 0);
    if (!plan || !first) return 0;
    const auto same = [](const EventPlan& a, const EventPlan& b) {
        return sameDay(a.start, b.start) && a.rule == b.rule && a.days == b.days && sortedDates(a.moreDates) == sortedDates(b.moreDates) &&
               sortedDates(a.exceptDates) == sortedDates(b.exceptDates);
    };
    if (same(*plan, *first)) return 0;
    const uint32_t start = plan->start.dayNumber;
    const std::optional<EventPlan> fromStart = planEvent(reminder, alarm, start);
    return fromStart && same(*plan, *fromStart) ? start : start + 1;
}

std::vector<std::string> uniqueUids(const std::vector<Reminder>& reminders) {
    std::vector<std::string> uids(reminders.size());
    for (const Name& name : nameReminders(reminders)) uids[name.index] = uidOf(name);
    return uids;
}

struct EventStream::State {
    const std::vector<Reminder>& reminders;
    AlarmSetting alarm;
    uint32_t from;
    std::vector<Name> names;
    size_t at = 0;
};

EventStream::EventStream(const std::vector<Reminder>& reminders, const AlarmSetting& alarm, uint32_t from)
    : state_(new State{reminders, alarm, from, nameReminders(reminders), 0}) {}

EventStream::~EventStream() = default;

const AlarmSetting& EventStream::setting() const { return state_->alarm; }

bool EventStream::next(EventPlan& plan) {
    State& state = *state_;
    while (state.at < state.names.size()) {
        const Name& name = state.names[state.at++];
        std::optional<EventPlan> made = planEvent(state.reminders[name.index], state.alarm, state.from);
        if (!made) continue;
        plan = std::move(*made);
        plan.uid = uidOf(name);
        return true;
    }
    return false;
}

}  // namespace kivo::ics
