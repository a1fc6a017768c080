"""Checks a JSON-lines output file against expected records.

    python3 json_lines.py FILE PATTERN...

Every line must be one JSON object with the members every record has (a `timestamp` in
RFC 3339 UTC, `level`, `target`, `kind` of "event" or "span", `fields` an object, `spans`
a list of the enclosing spans); there must be as many lines as patterns, and line i must
match pattern i (a JSON text; see matching.mismatch). Prints one line per record read.
"""

import sys
from datetime import datetime, timedelta, timezone

from matching import loads, mismatch

LEVELS = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"}


def check_record(record):
    assert isinstance(record, dict), f"not an object: {record!r}"
    stamp = record.get("timestamp")
    assert isinstance(stamp, str) and stamp.endswith("Z"), f"timestamp {stamp!r}"
    when = datetime.fromisoformat(stamp.replace("Z", "+00:00"))
    assert when.tzinfo == timezone.utc, stamp
    assert abs((datetime.now(timezone.utc) - when).total_seconds()) < 86400, stamp
    assert record.get("level") in LEVELS, record
    assert isinstance(record.get("target"), str), record
    assert record.get("kind") in ("event", "span"), record
    assert isinstance(record.get("fields"), dict), record
    spans = record.get("spans")
    assert isinstance(spans, list), record
    for span in spans:
        assert isinstance(span.get("id"), int) and isinstance(span.get("name"), str), span
        assert isinstance(span.get("fields"), dict), span
    if record["kind"] == "span":
        assert isinstance(record.get("id"), int), record
        for key in ("time.busy_ns", "time.idle_ns"):
            assert isinstance(record.get(key), int) and record[key] >= 0, record
        created = datetime.fromisoformat(record["created"].replace("Z", "+00:00"))
        life_us = (when - created) / timedelta(microseconds=1)
        timed_us = (record["time.busy_ns"] + record["time.idle_ns"]) / 1000
        # Both timestamps are rounded down to microseconds.
        assert abs(life_us - timed_us) <= 1, f"life {life_us}us, busy + idle {timed_us}us"


def main():
    path, patterns = sys.argv[1], [loads(p) for p in sys.argv[2:]]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert text.endswith("\n") or not text, "the last line has no newline"
    # Lines end at "\n" only: str.splitlines would also split inside strings that hold
    # U+2028 or other characters Unicode counts as line breaks.
    lines = text.split("\n")[:-1] if text else []
    records = []
    for number, line in enumerate(lines, 1):
        try:
            record = loads(line)
            check_record(record)
        except Exception as e:
            sys.exit(f"line {number}: {e}: {line}")
        records.append(record)
        print(f"{number}: {record['kind']} {record.get('name')!r}")
    if len(records) != len(patterns):
        sys.exit(f"{len(records)} records, {len(patterns)} expected:\n" + "\n".join(lines))
    for number, (record, pattern) in enumerate(zip(records, patterns), 1):
        why = mismatch(record, pattern)
        if why:
            sys.exit(f"line {number}: {why}\n  line: {lines[number - 1]}")
    print(f"{len(records)} records ok")


if __name__ == "__main__":
    main()
