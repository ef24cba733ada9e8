#!/usr/bin/python3
"""The occurrences of every event of iCalendar files where the user is, as
python3-icalendar and python3-recurring-ical-events expand them.

usage: others.py ZONE FIRST LAST FILE...     (days as YYYY-MM-DD)

Prints one line for each occurrence that reaches a day from FIRST through
LAST in ZONE, a cancelled one left out: "YYYY-MM-DD SUMMARY" for an all-day one (its first day, which
may lie before FIRST), "YYYY-MM-DD HH:MM SUMMARY" for a timed one, its start
in ZONE (a floating time as written). Run it with the system's own python3,
which holds the Debian modules.
"""
import datetime
import sys
import zoneinfo

import icalendar
import recurring_ical_events

zone = zoneinfo.ZoneInfo(sys.argv[1])
first = datetime.date.fromisoformat(sys.argv[2])
last = datetime.date.fromisoformat(sys.argv[3])
margin = datetime.timedelta(days=3)
for path in sys.argv[4:]:
    with open(path, "rb") as file:
        calendar = icalendar.Calendar.from_ical(file.read())
    for event in recurring_ical_events.of(calendar).between(first - margin, last + margin):
        if str(event.get("STATUS", "")).upper() == "CANCELLED":
            continue  # a cancelled occurrence is none
        start = event["DTSTART"].dt
        summary = str(event.get("SUMMARY"))
        if isinstance(start, datetime.datetime):
            here = start.astimezone(zone) if start.tzinfo else start
            if first <= here.date() <= last:
                print(here.strftime("%Y-%m-%d %H:%M"), summary)
            continue
        end = event["DTEND"].dt if "DTEND" in event else start + datetime.timedelta(days=1)
        if start <= last and end > first:
            print(start.isoformat(), summary)
