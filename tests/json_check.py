"""kivo --json read by Python's json module, every field checked against the
listing of the same run on the same day: every kind of date, TIMES, AGENDA,
a /Y year, an ALSO file, texts with quotes, a backslash and bytes that are not
UTF-8; then the runs that change the file, a missing file and another run's
lock.

    python3 tests/json_check.py KIVO_BINARY
"""
import calendar
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

KIVO = os.path.abspath(sys.argv[1])
DAY = "2027-01-03 12:00:00"  # a Sunday
FAILURES = []

# Each line of the data file as kivo writes it; the comment and the line of
# switches alone count in the line numbers.
DATA = [
    b"# kept above the switches",
    b"/20",
    b"(01/04/27)                  Mon */*/*     9:30-10:15 Staff meeting",
    b"(01/05/27)                      01/05/27  Call \"Ann\" about C:\\temp",
    b"(01/15/27)                      */15/*    Pay rent",
    b"(01/06/27)                      01/06/*   /Y1950 Mum's birthday",
    b"(01/07/27)                      01/07/27  caf\xe9 in Latin-1",
    b"(01/08/27)                      01/08/27  /E01/10/27 Hamburg trip",
    b"(01/13/27)                      01/13/27  13:00 lunch",
    b"(01/04/27) /~01/04/27       Mon */*/*     evening course",
    b"(01/12/27)                      01/12/27  Gr\xc3\xb6\xc3\x9fe \xf0\x9f\x8e\x89",
    b"(01/14/27)                      01/14/27  over\xc0\xaflong, surrogate \xed\xa0\x80, cut \xe2\x82",
    b"(01/16/27)                      01/16/27  a\ttab and \x01 a control character",
    b"(12/31/26)                      12/31/26  long past",
]
ALSO = [b"(01/09/27)                      01/09/27  8:00 from the phone"]

LISTED = re.compile(rb"^(\w{3}) ([ 0-9]\d)/(\d\d)/(\d{2,4}) (.*?)( \(day \d+ of \d+\))?( \[[^]]*\])?$")
TIME = re.compile(r"^(\d{1,2}):(\d\d)(?:-(\d{1,2}):(\d\d))? ")


def fail(what):
    FAILURES.append(what)


def run(args, kivo_var, cwd, stdin=subprocess.DEVNULL):
    env = {k: v for k, v in os.environ.items() if k not in ("KIVO", "KIVODIR", "ZIVUZE")}
    # A sanitized kivo runs under faketime's preload all the same.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    env["KIVO"] = kivo_var
    return subprocess.run(["faketime", DAY, KIVO] + args, cwd=cwd, env=env, capture_output=True, stdin=stdin,
                          timeout=30)


def per_byte(raw):
    """The text as UTF-8 with U+FFFD for each byte that is no part of a
    character, as Python's strict decoder tells characters."""
    out, at = "", 0
    while at < len(raw):
        for length in (1, 2, 3, 4):
            try:
                char = raw[at:at + length].decode("utf-8")
            except UnicodeDecodeError:
                continue
            out, at = out + char, at + length
            break
        else:
            out, at = out + "\ufffd", at + 1
    return out


def clock(text):
    return "%02d:%02d" % (int(text[0]), int(text[1]))


def check_row(row, listed, path_lines):
    """One JSON object against its listing line."""
    weekday, month, day, year, text, span, _mark = LISTED.match(listed).groups()
    date = datetime.date.fromisoformat(row["date"])
    if (date.month, date.day) != (int(month), int(day)):
        fail("date %s against %r" % (row["date"], listed))
    if row["weekday"] != calendar.day_abbr[date.weekday()]:
        fail("weekday %s is not that of %s" % (row["weekday"], row["date"]))
    if "display_year" in row:
        shown = datetime.date(row["display_year"], date.month, date.day)
        if int(year) != row["display_year"] or weekday.decode() != calendar.day_abbr[shown.weekday()]:
            fail("display year %s against %r" % (row["display_year"], listed))
    elif int(year) != date.year % 100 or weekday.decode() != row["weekday"]:
        fail("year or weekday of %s against %r" % (row["date"], listed))
    raw = bytes.fromhex(row["text_hex"]) if "text_hex" in row else row["text"].encode()
    if raw != text:
        fail("text %r against %r" % (row, listed))
    if row["text"] != per_byte(raw) or ("text_hex" in row) != (per_byte(raw) != raw.decode("utf-8", "ignore")):
        fail("text without its bad bytes replaced: %r" % row)
    time = TIME.match(row["text"])
    if (time and clock(time.groups()[:2])) != row.get("time", None):
        fail("time %r" % row)
    if (time and time.group(3) and clock(time.groups()[2:])) != row.get("end", None):
        fail("end %r" % row)
    if span:
        numbers = re.findall(rb"\d+", span)
        if [row.get("span_day"), row.get("span_days")] != [int(n) for n in numbers]:
            fail("span %r against %r" % (row, listed))
    if not path_lines[row["file"]][row["line"] - 1].endswith(raw):
        fail("line %s of %s is not %r" % (row["line"], row["file"], row))


def compare(kivo_var, cwd, args=()):
    listing = run(list(args), kivo_var, cwd)
    out = run(["--json"] + list(args), kivo_var, cwd)
    if listing.returncode != 0 or not listing.stdout:
        fail("the listing for %s: %r" % (kivo_var, listing))
    if out.returncode != listing.returncode or out.stderr != listing.stderr:
        fail("status or standard error differ for %s: %r %r" % (kivo_var, listing, out))
    rows = [json.loads(line) for line in out.stdout.decode().splitlines()]
    lines = listing.stdout.splitlines()
    if len(rows) != len(lines):
        fail("%s: %d rows for %d listed lines" % (kivo_var, len(rows), len(lines)))
    files = {}
    for row in rows:
        if row["file"] not in files:
            files[row["file"]] = open(os.path.join(cwd, row["file"]), "rb").read().splitlines()
    for row, listed in zip(rows, lines):
        check_row(row, listed, files)
    return rows


work = tempfile.mkdtemp()
try:
    data = os.path.join(work, "kivo.dat")
    def fresh():
        with open(data, "wb") as f:
            f.write(b"\n".join(DATA) + b"\n")
    fresh()
    with open(os.path.join(work, "phone.dat"), "wb") as f:
        f.write(b"\n".join(ALSO) + b"\n")
    before = open(data, "rb").read()

    # The listing rewrites the file (its passed reminder dropped) before the
    # JSON run reads it.
    for kivo_var in ("", "TIMES", "AGENDA ALSO:phone.dat", "TIMES AGENDA ALSO:phone.dat LOOK:30"):
        fresh()
        rows = compare(kivo_var, work)
        if "AGENDA" in kivo_var:
            forgotten = [r["date"] for r in rows if r["text"] == "evening course"]
            if not forgotten or any(not r["forgotten"] for r in rows if r["text"] == "evening course"):
                fail("the course forgotten through 1/4 is not forgotten in its later rows: %r" % forgotten)
            if not any(r["file"] == "phone.dat" and r["line"] == 1 for r in rows):
                fail("no row of the ALSO file with its line")
        elif any(r["text"] == "evening course" for r in rows):
            fail("a forgotten reminder is listed")
    fresh()
    compare("", work, ["1/20"])  # another day's view

    # Runs that change nothing read without the lock and leave the file as
    # it was, its passed reminder kept; a missing file is not offered.
    fresh()
    rows = [json.loads(line) for line in run(["--json"], "", work).stdout.decode().splitlines()]
    if [r["line"] for r in rows if r["file"] == "kivo.dat"] != [3, 4, 6, 7, 8, 11, 9, 12, 5, 13]:
        fail("lines as read: %r" % rows)
    if open(data, "rb").read() != before:
        fail("a --json run changed the data file")
    with open(data) as held:
        import fcntl
        fcntl.flock(held, fcntl.LOCK_EX)
        locked = run(["--json"], "", work)
        if locked.returncode != 0 or not locked.stdout:
            fail("--json waited for or failed under another run's lock: %r" % locked)
    missing = run(["--json"], "FILE:none.dat", work, stdin=None)
    if (missing.returncode, missing.stdout, missing.stderr) != (
            1, b"", b"kivo: can't open data file none.dat: No such file or directory\n"):
        fail("a missing data file: %r" % missing)
    if os.path.exists(os.path.join(work, "none.dat")):
        fail("--json created the data file")

    # A run that adds or deletes does so, says nothing on standard output
    # but the rows, and names the lines of the file it wrote.
    added = run(["--json", "1/6", "dentist"], "", work)
    rows = [json.loads(line) for line in added.stdout.decode().splitlines()]
    written = open(data, "rb").read().splitlines()
    if not any(r["text"] == "dentist" for r in rows) or b"long past" in b"\n".join(written):
        fail("adding with --json: %r" % added)
    for r in rows:
        raw = bytes.fromhex(r["text_hex"]) if "text_hex" in r else r["text"].encode()
        if r["file"] == "kivo.dat" and not written[r["line"] - 1].endswith(raw):
            fail("line %d of the rewritten file is not %r" % (r["line"], r))
    deleted = run(["--json", "/D", "Hamburg"], "", work)
    if deleted.returncode != 0 or b"[deleted]" not in deleted.stderr or b"Hamburg" in deleted.stdout:
        fail("deleting with --json: %r" % deleted)
    for line in deleted.stdout.decode().splitlines():
        json.loads(line)
finally:
    shutil.rmtree(work)

for failure in FAILURES:
    print("FAIL:", failure)
print("json: %s" % ("%d checks failed" % len(FAILURES) if FAILURES else "every check passed"))
sys.exit(1 if FAILURES else 0)
