#include "occurrence/occurrence.h"

#include <algorithm>

namespace kivo {
namespace {

uint32_t numberOf(const CalDate& date) { return dayNumberOf(date.month, date.day, date.year); }

// Day numbers are unsigned; only their order is compared.
bool isBefore(const CalDate& date, const CalDate& today) { return numberOf(date) < today.dayNumber; }

bool fallsOn(const CalDate& date, uint8_t weekday) { return weekdayOf(numberOf(date)) == weekday; }

bool inValidYears(const CalDate& date) { return date.year >= FirstValidYear && date.year <= LastValidYear; }

// A day beyond the end of the month becomes the month's last day.
void pullBack(CalDate& date) {
    const uint16_t length = daysInMonth(date.month, date.year);
    if (date.day > length) date.day = length;
}

// Moves to a date and gives it its day number, as a weekday search needs.
void startAt(CalDate& date, uint16_t month, uint16_t day, uint16_t year) {
    date.month = month;
    date.day = day;
    date.year = year;
    date.dayNumber = numberOf(date);
}

// 1 January 1981, which always lies behind today: the reminder has expired.
void endOccurrences(CalDate& date) { startAt(date, 1, 1, FirstValidYear); }

uint16_t yearAfter(uint16_t year) { return static_cast<uint16_t>(year + 1); }

// The given day of the month after the date's month, pulled back.
void stepMonth(CalDate& date, uint16_t day) {
    if (date.month == 12) {
        date.month = 1;
        date.year = yearAfter(date.year);
    } else {
        ++date.month;
    }
    date.day = day;
    pullBack(date);
}

// Steps day by day until the date falls on the weekday; a date already on it
// stays. date.dayNumber must be the number of the date held. Any weekday 1..7
// is met within six steps.
void searchWeekday(CalDate& date, uint8_t weekday) {
    for (int step = 0; step < 6 && weekdayOf(date.dayNumber) != weekday; ++step) nextDay(date);
}

// The rules of the kinds. next arrives holding the given month, day and year,
// today's in place of those not given, and today's day number.

void resolveMonth(CalDate& next, const CalDate& spec, const CalDate& today) {
    if (spec.month == today.month) return;
    next.day = 1;
    next.year = spec.month > today.month ? today.year : yearAfter(today.year);
}

void resolveDay(CalDate& next, const CalDate& spec, const CalDate& today) {
    if (spec.day >= today.day)
        pullBack(next);
    else
        stepMonth(next, spec.day);
}

void resolveMonthDay(CalDate& next, const CalDate& spec, const CalDate& today) {
    pullBack(next);
    if (!isBefore(next, today)) return;
    next.year = yearAfter(today.year);
    next.day = spec.day;
    pullBack(next);
}

// Before year Y the date lies ahead on today's month and day; from then on it
// is 1 January of Y, which is today only on that day. 29 February against a
// common year becomes 28 February either way.
void resolveYear(CalDate& next, const CalDate& spec, const CalDate& today) {
    const bool fitsYear = next.day <= daysInMonth(next.month, next.year);
    if (spec.year <= today.year && fitsYear) {
        next.month = 1;
        next.day = 1;
    } else {
        pullBack(next);
    }
}

void resolveMonthYear(CalDate& next, const CalDate& spec, const CalDate& today) {
    if (spec.month != today.month || spec.year != today.year) next.day = 1;
}

// A past result stands: D of February for a past Y, D of December when
// December of this year has passed it.
void resolveDayYear(CalDate& next, const CalDate& spec, const CalDate& today) {
    next.month = spec.year == today.year ? today.month : 1;
    pullBack(next);
    if (isBefore(next, today) && next.month != 12) stepMonth(next, spec.day);
}

// Only a one-time date starts tomorrow: "Mon" entered on a Monday
// means the next week's.
void resolveWeekday(CalDate& next, const CalDate& spec, bool floating) {
    if (!floating) nextDay(next);
    searchWeekday(next, spec.weekday);
}

void resolveMonthWeekday(CalDate& next, const CalDate& spec, const CalDate& today) {
    if (spec.month == today.month) {
        searchWeekday(next, spec.weekday);
        if (next.month == spec.month) return;
        startAt(next, spec.month, 1, yearAfter(today.year));
    } else {
        startAt(next, spec.month, 1, spec.month > today.month ? today.year : yearAfter(today.year));
    }
    searchWeekday(next, spec.weekday);
}

// A past year is not searched: today's month and day in it stand, expired.
void resolveYearWeekday(CalDate& next, const CalDate& spec, const CalDate& today) {
    if (spec.year < today.year) {
        pullBack(next);
        return;
    }
    if (spec.year > today.year) startAt(next, 1, 1, spec.year);
    searchWeekday(next, spec.weekday);
    if (next.year != spec.year) endOccurrences(next);
}

void resolveMonthYearWeekday(CalDate& next, const CalDate& spec, const CalDate& today) {
    if (spec.month != today.month || spec.year != today.year) startAt(next, spec.month, 1, spec.year);
    searchWeekday(next, spec.weekday);
    if (next.month != spec.month || next.year != spec.year) endOccurrences(next);
}

// A floating day with a weekday: from the kind's own date on, the first one
// with the given day (pulled back) that falls on the weekday. Each step moves
// a month or a year ahead, and no search goes past the valid years, whose
// dates alone can be kept; a date left outside them is refused afterwards.

void searchMonthly(CalDate& next, const CalDate& spec) {
    while (inValidYears(next) && !fallsOn(next, spec.weekday)) stepMonth(next, spec.day);
}

void searchYearly(CalDate& next, const CalDate& spec) {
    while (inValidYears(next) && !fallsOn(next, spec.weekday)) {
        next.year = yearAfter(next.year);
        next.day = spec.day;
        pullBack(next);
    }
}

// The months of the given year only; none left on the weekday means expired.
void searchMonthsOfYear(CalDate& next, const CalDate& spec) {
    while (inValidYears(next) && !fallsOn(next, spec.weekday)) {
        if (next.month == 12) {
            endOccurrences(next);
            return;
        }
        stepMonth(next, spec.day);
    }
}

// A one-time month, day and weekday is checked for the weekday before the date
// is validated; false when that has given the final answer.
bool resolveMonthDayWeekday(CalDate& next, const CalDate& spec, bool floating, const CalDate& today) {
    resolveMonthDay(next, spec, today);
    if (floating) {
        searchYearly(next, spec);
        return true;
    }
    if (fallsOn(next, spec.weekday)) return true;
    next.dayNumber = MismatchMark;
    return false;
}

// Applies the kind's rule to next; false when the rule has already given the
// final answer.
bool applyRule(unsigned kind, CalDate& next, const CalDate& spec, bool floating, const CalDate& today) {
    switch (kind) {
        case KindMonth: resolveMonth(next, spec, today); break;
        case KindDay: resolveDay(next, spec, today); break;
        case KindMonth | KindDay: resolveMonthDay(next, spec, today); break;
        case KindYear: resolveYear(next, spec, today); break;
        case KindMonth | KindYear: resolveMonthYear(next, spec, today); break;
        case KindDay | KindYear: resolveDayYear(next, spec, today); break;
        case KindWeekday: resolveWeekday(next, spec, floating); break;
        case KindMonth | KindWeekday: resolveMonthWeekday(next, spec, today); break;
        case KindDay | KindWeekday:
            resolveDay(next, spec, today);
            if (floating) searchMonthly(next, spec);
            break;
        case KindMonth | KindDay | KindWeekday: return resolveMonthDayWeekday(next, spec, floating, today);
        case KindYear | KindWeekday: resolveYearWeekday(next, spec, today); break;
        case KindMonth | KindYear | KindWeekday: resolveMonthYearWeekday(next, spec, today); break;
        case KindDay | KindYear | KindWeekday:
            resolveDayYear(next, spec, today);
            if (floating) searchMonthsOfYear(next, spec);
            break;
        default: break;  // nothing given, or a full date: it stands as it is
    }
    return true;
}

// Where the date comes from the day alone, the weekday only confirms it. A
// floating day with a weekday has been searched for already, and ends on the
// weekday or on the end of occurrences.
bool weekdayConfirms(unsigned kind, bool floating) {
    switch (kind) {
        case KindDay | KindWeekday:
        case KindDay | KindYear | KindWeekday: return !floating;
        case KindMonth | KindDay | KindYear | KindWeekday: return true;
        default: return false;
    }
}

// The ordinal-th weekday of a month (OrdinalLast: its last), with its day
// number; dayNumber 0 when the month has no such day or lies outside the
// valid years.
CalDate nthWeekdayOf(uint16_t month, uint16_t year, uint8_t weekday, uint8_t ordinal) {
    if (year < FirstValidYear || year > LastValidYear) return CalDate{};
    const uint16_t length = daysInMonth(month, year);
    const uint32_t first = dayNumberOf(month, 1, year);
    unsigned day = 0;
    if (ordinal == OrdinalLast) {
        day = length - (weekdayOf(first + length - 1) + 7u - weekday) % 7u;
    } else {
        day = 1 + (weekday + 7u - weekdayOf(first)) % 7u + 7u * (ordinal - 1u);
        if (day > length) return CalDate{};
    }
    return dateOf(month, static_cast<uint16_t>(day), year);
}

// The nth weekday of each month from the given one on, the first on or after
// day from; no month after the valid years is tried (dayNumber 0 then). A
// fifth weekday comes within three months, so a search is short.
CalDate nthWeekdayFrom(uint16_t month, uint16_t year, uint32_t from, const CalDate& spec, uint8_t ordinal) {
    for (; year <= LastValidYear; month = static_cast<uint16_t>(month == 12 ? 1 : month + 1),
                                  year = static_cast<uint16_t>(month == 1 ? year + 1 : year)) {
        const CalDate date = nthWeekdayOf(month, year, spec.weekday, ordinal);
        if (date.dayNumber >= from) return date;
    }
    return CalDate{};
}

// An nth weekday: of every month, of one month every year, of the months of
// one year, or of one month.
void resolveOrdinal(const CalDate& spec, uint8_t ordinal, CalDate& next, bool floating, const CalDate& today) {
    const uint32_t from = today.dayNumber + (floating ? 0 : 1);
    switch (kindOf(spec)) {
        case KindWeekday:
            next = nthWeekdayFrom(today.month, today.year, from, spec, ordinal);
            return;
        case KindMonth | KindWeekday:
            next = CalDate{};
            for (uint16_t year = today.year; year <= LastValidYear && next.dayNumber == 0; ++year) {
                const CalDate date = nthWeekdayOf(spec.month, year, spec.weekday, ordinal);
                if (date.dayNumber >= from) next = date;
            }
            return;
        case KindYear | KindWeekday: {
            // A year no date can have is no year: the data file could not
            // write it back.
            if (spec.year < FirstValidYear || spec.year > LastValidYear) {
                next = CalDate{};
                return;
            }
            if (spec.year < today.year) {
                endOccurrences(next);
                completeDate(next);
                return;
            }
            const uint16_t month = spec.year == today.year ? today.month : 1;
            next = nthWeekdayFrom(month, spec.year, from, spec, ordinal);
            if (next.dayNumber != 0 && next.year != spec.year) next.dayNumber = 0;
            if (next.dayNumber == 0) {
                endOccurrences(next);
                completeDate(next);
            }
            return;
        }
        case KindMonth | KindYear | KindWeekday:
            next = nthWeekdayOf(spec.month, spec.year, spec.weekday, ordinal);
            if (next.dayNumber == 0 && spec.year >= FirstValidYear && spec.year <= LastValidYear)
                next.dayNumber = NoSuchWeekdayMark;
            return;
        default:  // a day of the month names no nth weekday
            next = CalDate{};
            return;
    }
}

// Of the dates each weekday of a list gives, the first that has not passed;
// else the latest one passed; else no valid date, or, when every weekday
// contradicts the day given, the mismatch mark.
void resolveList(const CalDate& spec, uint8_t weekdays, CalDate& next, bool floating, const CalDate& today) {
    CalDate best;
    bool mismatchOnly = true;
    for (uint8_t weekday = 1; weekday <= 7; ++weekday) {
        if (!(weekdays & (1u << weekday))) continue;
        CalDate one = spec;
        one.weekday = weekday;
        CalDate found;
        resolveNext(one, found, floating, today);
        if (found.dayNumber != MismatchMark) mismatchOnly = false;
        if (found.dayNumber <= MismatchMark) continue;
        const bool ahead = found.dayNumber >= today.dayNumber;
        const bool bestAhead = best.dayNumber >= today.dayNumber;
        if (best.dayNumber == 0 || (ahead && (!bestAhead || found.dayNumber < best.dayNumber)) ||
            (!ahead && !bestAhead && found.dayNumber > best.dayNumber))
            best = found;
    }
    next = best;
    if (best.dayNumber == 0 && mismatchOnly) next.dayNumber = MismatchMark;
}

// The date count months after the first, its day pulled back to the month's
// length (so an interval from the 31st comes back to the 31st).
CalDate monthsAfter(const CalDate& first, uint32_t count) {
    const uint32_t months = first.month - 1u + count;
    const uint32_t year = first.year + months / 12u;
    if (year > LastValidYear) return CalDate{};
    const uint16_t month = static_cast<uint16_t>(months % 12u + 1u);
    const uint16_t length = daysInMonth(month, static_cast<uint16_t>(year));
    return dateOf(month, first.day < length ? first.day : length, static_cast<uint16_t>(year));
}

// An interval's first date on or after today, from its first date in next;
// dayNumber 0 past the valid years.
void stepInterval(CalDate& next, const Recurrence& recurrence, const CalDate& today) {
    if (next.dayNumber >= today.dayNumber) return;
    if (recurrence.unit == 'd' || recurrence.unit == 'w') {
        const uint32_t step = recurrence.count * (recurrence.unit == 'w' ? 7u : 1u);
        const uint32_t steps = (today.dayNumber - next.dayNumber + step - 1) / step;
        const CalDate date = dateOfDayNumber(next.dayNumber + steps * step);
        next = dateOf(date.month, date.day, date.year);
        return;
    }
    const uint32_t step = recurrence.count * (recurrence.unit == 'y' ? 12u : 1u);
    const uint32_t behind = (today.year - next.year) * 12u + today.month - next.month;  // next lies before today
    const CalDate first = next;
    uint32_t count = behind / step * step;
    for (next = monthsAfter(first, count); next.dayNumber != 0 && next.dayNumber < today.dayNumber;)
        next = monthsAfter(first, count += step);
}

}  // namespace

void resolveNext(const CalDate& spec, const Recurrence& recurrence, CalDate& next, bool floating,
                 const CalDate& today) {
    if (recurrence.empty()) {
        resolveNext(spec, next, floating, today);
    } else if (recurrence.ordinal != 0) {
        resolveOrdinal(spec, recurrence.ordinal, next, floating, today);
    } else if (recurrence.weekdays != 0) {
        resolveList(spec, recurrence.weekdays, next, floating, today);
    } else {
        // The first date as the date alone gives it, then the interval's.
        resolveNext(spec, next, floating, today);
        if (next.dayNumber > NoSuchWeekdayMark) stepInterval(next, recurrence, today);
    }
}

void resolveNext(const CalDate& spec, CalDate& next, bool floating, const CalDate& today) {
    next.month = spec.month ? spec.month : today.month;
    next.day = spec.day ? spec.day : today.day;
    next.year = spec.year ? spec.year : today.year;
    next.weekday = spec.weekday;
    next.dayNumber = today.dayNumber;
    // No table is consulted with a month outside 1..12. A day above 31 is no
    // day of any month: pulled back, it would pass for the last one, and the
    // data file could not hold it.
    if (spec.month > 12 || spec.day > 31) {
        next.dayNumber = 0;
        return;
    }
    const unsigned kind = kindOf(spec);
    if (!applyRule(kind, next, spec, floating, today)) return;
    completeDate(next);
    if (next.dayNumber != 0 && weekdayConfirms(kind, floating) && next.weekday != spec.weekday)
        next.dayNumber = MismatchMark;
}

std::vector<CalDate> occurrencesWithin(const CalDate& spec, const Recurrence& recurrence, uint32_t end, uint32_t first,
                                       uint32_t last) {
    std::vector<CalDate> found;
    if (end != 0 && end < last) last = end;
    const bool whole = spec.month && spec.day && spec.year && spec.weekday == 0;
    if (whole && end != 0 && recurrence.empty()) {
        for (uint32_t day = std::max(first, dayNumberOf(spec.month, spec.day, spec.year)); day <= last; ++day)
            found.push_back(dateOfDayNumber(day));
        return found;
    }
    for (uint32_t from = first; from <= last;) {
        const CalDate day = dateOfDayNumber(from);
        if (day.dayNumber == 0 || day.year > LastValidYear) break;
        CalDate next;
        // Stored dates float as written or are whole: whole ones stand.
        resolveNext(spec, recurrence, next, true, day);
        // No valid date, a mismatch mark, the end of occurrences and a date
        // that stands behind from all end the chain.
        if (next.dayNumber < from || next.dayNumber > last) break;
        found.push_back(next);
        from = next.dayNumber + 1;
    }
    return found;
}

}  // namespace kivo
