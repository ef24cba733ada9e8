// The occurrences of every event of an iCalendar file, as ical.js expands
// them.
//
// usage: node expand.mjs FILE FROM TO     (days as YYYYMMDD)
//
// Prints one line "UID YYYYMMDD" for each occurrence that starts on a day from
// FROM through TO (for an all-day occurrence of several days, one for each of
// its days), and for each event its first occurrence after TO, if any,
// so that the first occurrence on or after every day of the range can be read
// off. A timed occurrence's line goes on with its wall-clock start in its own
// zone and its length in minutes of that clock: "UID YYYYMMDD HHMM+MINUTES". ical.js is installed beside this file (npm ci in tests/ics).
import { readFileSync } from 'node:fs';
import ICAL from 'ical.js';

const [file, from, to] = process.argv.slice(2);

function dayText(time) {
  return String(time.year).padStart(4, '0') + String(time.month).padStart(2, '0') +
         String(time.day).padStart(2, '0');
}

function wallMinutes(time) {
  return Date.UTC(time.year, time.month - 1, time.day, time.hour, time.minute) / 60000;
}

function clockText(event, start) {
  if (start.isDate) return '';
  const end = event.getOccurrenceDetails(start).endDate;
  return ' ' + String(start.hour).padStart(2, '0') + String(start.minute).padStart(2, '0') + '+' +
         (wallMinutes(end) - wallMinutes(start));
}

// The days an occurrence is on: its start's, or each day of an all-day one
// that lasts several.
function daysOf(event, start) {
  if (!start.isDate) return [start];
  const end = event.getOccurrenceDetails(start).endDate;
  const days = [start];
  for (let day = start.clone(); ; days.push(day.clone())) {
    day.adjust(1, 0, 0, 0);
    if (day.compare(end) >= 0) break;
  }
  return days;
}

const calendar = new ICAL.Component(ICAL.parse(readFileSync(file, 'utf8')));
const lines = [];
for (const component of calendar.getAllSubcomponents('vevent')) {
  const event = new ICAL.Event(component);
  const iterator = event.iterator();
  let beyond = false;
  for (let next = iterator.next(); next && !beyond; next = iterator.next()) {
    for (const time of daysOf(event, next)) {
      const day = dayText(time);
      beyond = day > to;
      if (day >= from) lines.push(event.uid + ' ' + day + clockText(event, next));
      if (beyond) break;
    }
  }
}
lines.sort();
process.stdout.write(lines.map((line) => line + '\n').join(''));
