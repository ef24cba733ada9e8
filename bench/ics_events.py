#!/usr/bin/env python3
"""The events of an iCalendar file as comparable lines, one an event, for
bench/budget.sh: DTSTART, RRULE (its parts sorted), EXDATE and RDATE (dates
sorted; a date-valued one cut to its date, since some writers add a time of
day to it) and SUMMARY, joined by |. Two files whose sorted lines are equal
hold the same events, whatever else each writer adds.

    ics_events.py FILE
"""
import sys


def events(path):
    out=[]; cur=None; key=None
    lines=open(path,encoding='utf-8').read().replace('\r\n','\n').replace('\n ','').split('\n')
    for line in lines:
        if line=='BEGIN:VEVENT': cur={}; continue
        if line=='END:VEVENT':
            out.append(cur); cur=None; continue
        if cur is None or ':' not in line: continue
        name,value=line.split(':',1)
        base=name.split(';')[0]
        if base in('BEGIN','END') : continue
        if base=='RRULE': value=';'.join(sorted(value.split(';')))
        if base in('EXDATE','RDATE'):
            parts=value.split(',')
            if 'VALUE=DATE' in name.split(';'): parts=[p[:8] for p in parts]
            value=','.join(sorted(parts))
        cur.setdefault(base,[]).append(name+':'+value)
    return out
for e in events(sys.argv[1]):
    print('|'.join(sorted(x for k in ('DTSTART','RRULE','EXDATE','RDATE','SUMMARY') for x in e.get(k,[]))))
