#!/usr/bin/python3
"""The occurrences of every event of an iCalendar file, as python3-icalendar
and python3-recurring-ical-events expand them.

usage: expand.py FILE FROM TO     (days as YYYYMMDD)

Prints one line "UID YYYYMMDD" for each occurrence that starts on a day from
FROM through TO (for an all-day occurrence of several days, one for each of
its days), and for each event its first occurrence after TO, if any, so
that the first occurrence on or after every day of the range can be read off.
A timed occurrence's line goes on with its wall-clock start in its own zone
and its length in minutes of that clock: "UID YYYYMMDD HHMM+MINUTES".
Run it with the system's own python3, which holds the Debian modules.
"""
import datetime
import sys

import icalendar
import recurring_ical_events

ONE_DAY = datetime.timedelta(days=1)
# Windows after TO in which to look for the next occurrence, growing; the last
# reaches past any date the export can hold.
LATER_WINDOWS = (31, 400, 4100, 40000)


def day_of(text):
    return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:8]))


def start_day(event):
    start = event["DTSTART"].dt
    return start.date() if isinstance(start, datetime.datetime) else start


def clock_of(event):
    """" HHMM+MINUTES" of a timed occurrence, "" of a day."""
    start = event["DTSTART"].dt
    if not isinstance(start, datetime.datetime):
        return ""
    end = event["DTEND"].dt
    minutes = (end.replace(tzinfo=None) - start.replace(tzinfo=None)) // datetime.timedelta(minutes=1)
    return " %02d%02d+%d" % (start.hour, start.minute, minutes)


def days_of(event):
    """The days an occurrence is on: its start's, or each day of an all-day
    one that lasts several."""
    start = event["DTSTART"].dt
    if isinstance(start, datetime.datetime) or "DTEND" not in event:
        return [start_day(event)]
    count = max((event["DTEND"].dt - start).days, 1)
    return [start + datetime.timedelta(days=n) for n in range(count)]


def starts_between(unfolded, first, last):
    """(UID, day, clock) of each occurrence that starts from first through last."""
    for event in unfolded.between(first, last + ONE_DAY):
        for day in days_of(event):
            if first <= day <= last:
                yield str(event["UID"]), day, clock_of(event)


def unfolded_alone(event):
    """The event in a calendar of its own, unfolded once, so that its
    expansion is remembered from one window to the next."""
    calendar = icalendar.Calendar()
    calendar.add_component(event)
    return recurring_ical_events.of(calendar)


def main():
    path, first, last = sys.argv[1], day_of(sys.argv[2]), day_of(sys.argv[3])
    with open(path, "rb") as source:
        calendar = icalendar.Calendar.from_ical(source.read())
    lines = set(starts_between(recurring_ical_events.of(calendar), first, last))
    waiting = [unfolded_alone(event) for event in calendar.walk("VEVENT")]
    for length in LATER_WINDOWS:
        if not waiting:
            break
        window_last = min(last + datetime.timedelta(days=length), datetime.date(9999, 12, 30))
        still = []
        for unfolded in waiting:
            later = sorted(starts_between(unfolded, last + ONE_DAY, window_last), key=lambda line: line[1])
            if later:
                lines.add(later[0])
            else:
                still.append(unfolded)
        waiting = still
    for uid, start, clock in sorted(lines):
        print("%s %04d%02d%02d%s" % (uid, start.year, start.month, start.day, clock))


if __name__ == "__main__":
    main()
