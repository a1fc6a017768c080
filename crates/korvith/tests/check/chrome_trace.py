"""Checks a Chrome trace-event file.

    python3 chrome_trace.py FILE [EXPECTATION...]

The file must be one JSON object whose `traceEvents` is a list of complete events
(`"ph":"X"`), instant events (`"i"`, thread scope) and name records (`"M"`), each with
the members its kind needs. On each thread, complete events must nest: two either do not
overlap or one lies inside the other. A span's slices carry `span.id` (and `span.parent`
when it has one) in their args; a slice whose parent has slices on the same thread must
lie inside one of them. Expectations:

    slices:NAME=N       N complete events are named NAME
    spans=N             N distinct spans have slices
    threads=N           complete events come from N threads
    instants:NAME=N     N instant events are named NAME
    args:NAME=JSON      every slice named NAME has args matching JSON (matching.mismatch)
    iargs:NAME=JSON     the same for instant events
    within:NAME=PARENT  every slice NAME lies inside a slice PARENT on its thread
"""

import sys
from collections import Counter, defaultdict

from matching import loads, mismatch


def number(event, key):
    value = event.get(key)
    assert isinstance(value, (int, type(loads("1.5")))), f"{key} is no number: {event}"
    assert value >= 0, f"{key} is negative: {event}"
    return value


def check_event(event):
    assert isinstance(event, dict), event
    phase = event.get("ph")
    assert isinstance(event.get("pid"), int) and isinstance(event.get("tid"), int), event
    assert isinstance(event.get("name"), str), event
    if phase == "M":
        assert event["name"] in ("process_name", "thread_name"), event
        assert isinstance(event["args"]["name"], str), event
        return
    assert phase in ("X", "i"), f"unexpected phase: {event}"
    assert isinstance(event.get("cat"), str), event
    assert isinstance(event.get("args"), dict), event
    number(event, "ts")
    if phase == "X":
        number(event, "dur")
        assert isinstance(event["args"].get("span.id"), int), event
    else:
        assert event.get("s") == "t", event


def end(event):
    return event["ts"] + event["dur"]


def inside(inner, outer):
    return outer["ts"] <= inner["ts"] and end(inner) <= end(outer)


def check_nesting(slices):
    """Slices of one thread: sorted by start (longer first), each must fit inside
    whatever still encloses its start."""
    stack = []
    for event in sorted(slices, key=lambda e: (e["ts"], -e["dur"])):
        while stack and end(stack[-1]) <= event["ts"]:
            stack.pop()
        if stack:
            assert end(event) <= end(stack[-1]), f"overlap: {stack[-1]} and {event}"
        stack.append(event)


def main():
    path, expectations = sys.argv[1], sys.argv[2:]
    with open(path, encoding="utf-8") as f:
        doc = loads(f.read())
    assert isinstance(doc, dict), "the document is no object"
    events = doc.get("traceEvents")
    assert isinstance(events, list), "no traceEvents list"
    for event in events:
        check_event(event)
    slices = [e for e in events if e["ph"] == "X"]
    instants = [e for e in events if e["ph"] == "i"]
    by_thread = defaultdict(list)
    for event in slices:
        by_thread[(event["pid"], event["tid"])].append(event)
    for thread in by_thread.values():
        check_nesting(thread)
    by_span = defaultdict(list)
    for event in slices:
        by_span[(event["pid"], event["tid"], event["args"]["span.id"])].append(event)
    for event in slices:
        parent = event["args"].get("span.parent")
        if parent is None:
            continue
        candidates = by_span.get((event["pid"], event["tid"], parent), [])
        if candidates:
            assert any(inside(event, p) for p in candidates), f"outside its parent: {event}"

    names = Counter(e["name"] for e in slices)
    instant_names = Counter(e["name"] for e in instants)
    spans = {e["args"]["span.id"] for e in slices}
    print(f"{len(slices)} slices of {len(spans)} spans on {len(by_thread)} threads, "
          f"{len(instants)} instant events; slices: {dict(names)}; instants: {dict(instant_names)}")
    for expectation in expectations:
        key, _, want = expectation.partition("=")
        kind, _, name = key.partition(":")
        if kind == "slices":
            assert names[name] == int(want), f"{names[name]} slices named {name!r}, not {want}"
        elif kind == "instants":
            got = instant_names[name]
            assert got == int(want), f"{got} instant events named {name!r}, not {want}"
        elif kind == "spans":
            assert len(spans) == int(want), f"{len(spans)} spans, not {want}"
        elif kind == "threads":
            assert len(by_thread) == int(want), f"{len(by_thread)} threads, not {want}"
        elif kind in ("args", "iargs"):
            pool = slices if kind == "args" else instants
            chosen = [e for e in pool if e["name"] == name]
            assert chosen, f"no event named {name!r}"
            for event in chosen:
                why = mismatch(event["args"], loads(want), f"{name}.args")
                assert not why, why
        elif kind == "within":
            for event in (e for e in slices if e["name"] == name):
                thread = by_thread[(event["pid"], event["tid"])]
                assert any(p["name"] == want and p is not event and inside(event, p)
                           for p in thread), f"{name} is not inside {want}: {event}"
        else:
            sys.exit(f"unknown expectation {expectation!r}")
    print("trace ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        sys.exit(f"{sys.argv[1]}: {e}")
