"""End-to-end tests of korvith-otlp against the receiver generated from the OTLP .proto
files: the example programs run as separate processes exporting to it over loopback.

Usage: python3 e2e.py EXAMPLES_DIR   (the directory holding the built otlp_* examples)
Prints one line per test and `N passed, M failed` last; exit status 1 on any failure.
Every process gets a timeout, every wait is bounded.
"""
import os
import re
import socket
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receiver  # noqa: E402

EXAMPLES = sys.argv[1] if len(sys.argv) > 1 else "target/debug/examples"
TESTS = []


def test(fn):
    TESTS.append(fn)
    return fn


def run(name, args=(), env=None, timeout=30, wait=True):
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("OTEL_")}
    full_env.update(env or {})
    cmd = [os.path.join(EXAMPLES, name)] + [str(a) for a in args]
    if not wait:
        return subprocess.Popen(cmd, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    t0 = time.time()
    p = subprocess.run(cmd, env=full_env, capture_output=True, text=True, timeout=timeout)
    elapsed = time.time() - t0
    assert p.returncode == 0, "%s exited %d: %s" % (name, p.returncode, p.stderr[-2000:])
    return p.stdout, elapsed


def stats(stdout):
    m = re.search(r"^stats (.*)$", stdout, re.M)
    assert m, stdout
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))}


def printed_spans(stdout):
    """name -> (trace id, span id) from the `span NAME TRACEPARENT` lines."""
    out = {}
    for name, tp in re.findall(r"^span (\S+) (\S+)$", stdout, re.M):
        _, trace, span, flags = tp.split("-")
        out[name] = (trace, span, flags)
    return out


def attrs(kvs):
    """Attributes as {key: (type, value)}."""
    out = {}
    for kv in kvs or []:
        ((kind, value),) = kv["value"].items()
        out[kv["key"]] = (kind, value)
    return out


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def check_demo(protocol, service_env):
    r = receiver.Receiver()
    try:
        env = {
            "OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:%d" % r.port,
            "OTEL_RESOURCE_ATTRIBUTES": "deployment.environment=test,team=a%2Cb",
            "OTEL_EXPORTER_OTLP_HEADERS": "x-api-key=k%3D1",
            "OTEL_BSP_SCHEDULE_DELAY": "100",
            "OTEL_EXPORTER_OTLP_PROTOCOL": protocol,
        }
        env.update(service_env)
        t0 = time.time_ns()
        out, _ = run("otlp_demo", env=env)
        t1 = time.time_ns()
        assert not r.errors, r.errors
        assert stats(out) == {"exported": 8, "dropped": 0, "failed": 0, "outside": 0,
                              "logs_exported": 1, "logs_dropped": 0, "logs_failed": 0}, out
        want_type = "application/json" if protocol == "http/json" else "application/x-protobuf"
        for req in r.requests:
            assert req["content_type"] == want_type
            assert req["canonical"], "the protobuf body is not what the library would write"
            assert req["headers"]["x-api-key"] == "k=1"
        spans = r.spans()
        printed = printed_spans(out)
        by_id = {s["span_id"]: s for s in spans}
        assert len(by_id) == len(spans) == 8, [s["name"] for s in spans]
        got = {}
        for label, (trace, span_id, flags) in printed.items():
            s = by_id[span_id]
            # Sampled, and the trace id random (this crate made it).
            assert s["trace_id"] == trace and flags == "03", (label, s)
            got[label] = s
        assert sorted(s["name"] for s in spans) == sorted(
            ["handle", "lookup", "lookup", "compute", "fetch", "inner_async", "cause", "later"])
        assert {label: got[label]["name"] for label in got} == {
            "handle": "handle", "lookup": "lookup", "lookup-13": "lookup", "compute": "compute",
            "fetch": "fetch", "inner_async": "inner_async", "cause": "cause", "later": "later"}

        def parent(label):
            return got[label].get("parent_span_id")

        # Parents and traces.
        for child, par in [("lookup", "handle"), ("lookup-13", "handle"), ("compute", "handle"),
                           ("inner_async", "fetch")]:
            assert parent(child) == got[par]["span_id"], child
            assert got[child]["trace_id"] == got[par]["trace_id"], child
        for root in ["handle", "fetch", "cause", "later"]:
            assert parent(root) is None, root
        assert len({got[r_]["trace_id"] for r_ in ["handle", "fetch", "cause", "later"]}) == 4
        # Kinds.
        kinds = {label: got[label]["kind"] for label in got}
        assert kinds["handle"] == "SPAN_KIND_SERVER" and kinds["compute"] == "SPAN_KIND_CLIENT", kinds
        assert all(kinds[x] == "SPAN_KIND_INTERNAL" for x in ["lookup", "fetch", "inner_async", "cause", "later"])
        # Attributes with their types.
        assert attrs(got["handle"]["attributes"]) == {
            "id": ("int_value", 4), "name": ("string_value", "four"), "flag": ("bool_value", True),
            "count": ("int_value", -3), "big": ("int_value", 7), "ratio": ("double_value", 0.5),
            "label": ("string_value", "x"), "query": ("string_value", 'Query { table: "rows" }'),
            "shown": ("string_value", "displayed")}, attrs(got["handle"]["attributes"])
        assert attrs(got["lookup-13"]["attributes"]) == {"id": ("int_value", 13)}
        assert attrs(got["inner_async"]["attributes"]) == {"n": ("int_value", 3)}
        later = attrs(got["later"]["attributes"])
        assert later.pop("cause")[0] == "string_value"
        assert later == {"empty": ("string_value", ""), "off": ("bool_value", False), "zero": ("int_value", 0),
                         "nan": ("double_value", "NaN"), "text": ("string_value", 'q"\n\\\u00e9'),
                         "huge": ("string_value", str(2**128 - 1)), "single": ("double_value", 1.5)}, later
        # Events and status.
        ev = got["handle"]["events"]
        assert len(ev) == 1 and ev[0]["name"] == "looking up four", ev
        assert attrs(ev[0]["attributes"]) == {"attempt": ("int_value", 2), "level": ("string_value", "INFO"),
                                              "target": ("string_value", "otlp_demo")}
        assert "status" not in got["handle"] and "status" not in got["lookup"]
        assert got["lookup-13"]["status"] == {"code": "STATUS_CODE_ERROR", "message": "no row 13"}
        (err,) = got["lookup-13"]["events"]
        assert attrs(err["attributes"])["error"] == ("string_value", "no row 13")
        assert attrs(err["attributes"])["level"] == ("string_value", "ERROR")
        (ret,) = got["compute"]["events"]
        assert attrs(ret["attributes"])["return"] == ("string_value", "10")
        # Links.
        assert got["later"]["links"] == [{"trace_id": got["cause"]["trace_id"], "span_id": got["cause"]["span_id"]}]
        assert all("links" not in got[x] for x in got if x != "later")
        # Times: Unix nanoseconds within the run, children inside parents, events inside spans.
        for label, s in got.items():
            assert t0 <= s["start_time_unix_nano"] <= s["end_time_unix_nano"] <= t1, label
            for e in s.get("events", []):
                assert s["start_time_unix_nano"] <= e["time_unix_nano"] <= s["end_time_unix_nano"], label
        for child, par in [("lookup", "handle"), ("compute", "handle"), ("inner_async", "fetch")]:
            assert got[par]["start_time_unix_nano"] <= got[child]["start_time_unix_nano"]
            assert got[child]["end_time_unix_nano"] <= got[par]["end_time_unix_nano"]
        # Resource and scope.
        resource = spans[0]["_resource"]
        want_service = service_env.get("OTEL_SERVICE_NAME", "otlp_demo")
        assert resource["service.name"] == {"string_value": want_service}, resource
        assert resource["deployment.environment"] == {"string_value": "test"}
        assert resource["team"] == {"string_value": "a,b"}
        assert spans[0]["_scope"] == {"name": "korvith", "version": "0.1.0"}
        # The event outside any span, as a log record with the spans' resource and scope.
        (log,) = r.logs()
        assert (log["severity_number"], log["severity_text"]) == ("SEVERITY_NUMBER_WARN", "WARN"), log
        assert log["body"] == {"string_value": "nobody's event"}, log
        assert log["_resource"] == resource and log["_scope"] == spans[0]["_scope"]
        assert "trace_id" not in log and "span_id" not in log and "flags" not in log, log
    finally:
        r.close()


@test
def demo_over_protobuf():
    check_demo("http/protobuf", {"OTEL_SERVICE_NAME": "demo-svc"})


@test
def demo_over_json_with_the_program_name_as_service():
    check_demo("http/json", {})


def client_and_server(r, client_env):
    """Runs the server, then the client against it; returns their outputs."""
    base = {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT": r.url, "OTEL_BSP_SCHEDULE_DELAY": "100"}
    server = run("otlp_server", env=dict(base, OTEL_SERVICE_NAME="server"), wait=False)
    try:
        port = server.stdout.readline().split()[1]
        client_out, _ = run("otlp_client", [port], env=dict(base, OTEL_SERVICE_NAME="client", **client_env))
        server_out, _ = server.communicate(timeout=20)
    finally:
        server.kill()
    assert server.returncode == 0, server.stderr
    assert not r.errors, r.errors
    return client_out, server_out


@test
def client_and_server_processes_make_one_trace():
    r = receiver.Receiver()
    try:
        client_out, server_out = client_and_server(r, {})
        assert stats(client_out)["exported"] == 1 and stats(server_out)["exported"] == 1
        spans = {s["_resource"]["service.name"]["string_value"]: s for s in r.spans()}
        client, srv = spans["client"], spans["server"]
        assert client["trace_id"] == srv["trace_id"]
        assert srv["parent_span_id"] == client["span_id"]
        assert "parent_span_id" not in client
        assert srv["trace_state"] == "korvith=client"
        assert (client["kind"], srv["kind"]) == ("SPAN_KIND_CLIENT", "SPAN_KIND_SERVER")
        assert attrs(srv["attributes"])["http.method"] == ("string_value", "GET")
        assert printed_spans(server_out)["serve"] == (srv["trace_id"], srv["span_id"], "03")
        assert printed_spans(client_out)["call"] == (client["trace_id"], client["span_id"], "03")
    finally:
        r.close()


@test
def an_unsampled_caller_makes_the_server_skip_the_trace():
    r = receiver.Receiver()
    try:
        client_out, server_out = client_and_server(r, {"OTEL_TRACES_SAMPLER": "always_off"})
        assert stats(client_out)["exported"] == 0 and stats(server_out)["exported"] == 0
        # Not sampled, the random flag kept; the server continues the client's trace.
        call, serve = printed_spans(client_out)["call"], printed_spans(server_out)["serve"]
        assert (call[2], serve[2]) == ("02", "02"), (call, serve)
        assert serve[0] == call[0] and serve[1] != call[1], (call, serve)
        assert r.spans() == [], r.spans()
    finally:
        r.close()


@test
def receiver_not_running():
    port = closed_port()
    env = {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT": "http://127.0.0.1:%d/v1/traces" % port,
           "OTEL_BSP_SCHEDULE_DELAY": "50", "OTEL_EXPORTER_OTLP_TIMEOUT": "500"}
    out, elapsed = run("otlp_load", [5000, "--attempts", 100, "--backoff-ms", 100, "--shutdown-ms", 1000], env=env)
    st = stats(out)
    assert st["exported"] == 0 and st["dropped"] + st["failed"] == 5000, st
    shutdown_ms = int(re.search(r"^shutdown (\d+) ms", out, re.M).group(1))
    assert shutdown_ms < 1000 + 300, shutdown_ms  # kept to its deadline
    assert elapsed < 10, elapsed


def retried(status, retry_after):
    calls = []

    def behaviour(n):
        calls.append(time.time())
        return ("status", status, retry_after) if n < 2 else ("status", 200, None)

    r = receiver.Receiver(behaviour)
    try:
        env = {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT": r.url, "OTEL_BSP_SCHEDULE_DELAY": "50",
               "OTEL_BSP_MAX_EXPORT_BATCH_SIZE": "1000"}
        out, _ = run("otlp_load", [300, "--attempts", 5, "--backoff-ms", 20, "--shutdown-ms", 10000], env=env)
        st = stats(out)
        assert st == {"exported": 300, "dropped": 0, "failed": 0}, st
        ids = [s["span_id"] for s in r.spans()]
        assert len(ids) == len(set(ids)) == 300
        assert r.attempts == 3, r.attempts
        if retry_after:
            gaps = [b - a for a, b in zip(calls, calls[1:])]
            assert all(g >= retry_after - 0.05 for g in gaps), gaps
    finally:
        r.close()


@test
def answers_503_then_200_with_retry_after():
    retried(503, 1)


@test
def answers_429_then_200():
    retried(429, None)


def refused(behaviour_kind, extra_env, attempts_per_batch):
    r = receiver.Receiver(lambda n: behaviour_kind)
    try:
        env = {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT": r.url, "OTEL_BSP_SCHEDULE_DELAY": "50",
               "OTEL_BSP_MAX_EXPORT_BATCH_SIZE": "1000"}
        env.update(extra_env)
        out, elapsed = run("otlp_load", [100, "--attempts", 2, "--backoff-ms", 20, "--shutdown-ms", 5000], env=env)
        st = stats(out)
        assert st == {"exported": 0, "dropped": 0, "failed": 100}, (st, out)
        assert r.attempts == attempts_per_batch, r.attempts
        assert elapsed < 10
        return out
    finally:
        r.close()


@test
def never_answers_times_out_and_retries():
    out = refused(("silent",), {"OTEL_EXPORTER_OTLP_TIMEOUT": "300"}, 2)
    assert "timed out" in out or "WouldBlock" in out or "Resource temporarily unavailable" in out, out


@test
def answers_garbage_without_retrying():
    out = refused(("garbage",), {}, 1)
    assert "malformed HTTP response" in out, out


@test
def answers_400_without_retrying():
    out = refused(("status", 400, None), {}, 1)
    assert "status 400" in out, out


@test
def queue_overflow_drops_exactly_what_did_not_fit():
    def slow(n):
        time.sleep(0.3)
        return ("status", 200, None)

    r = receiver.Receiver(slow)
    try:
        env = {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT": r.url, "OTEL_BSP_SCHEDULE_DELAY": "50",
               "OTEL_BSP_MAX_QUEUE_SIZE": "64", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE": "64"}
        out, _ = run("otlp_load", [20000, "--shutdown-ms", 10000], env=env)
        st = stats(out)
        received = r.spans()
        ids = {s["span_id"] for s in received}
        assert st["failed"] == 0 and st["dropped"] > 0, st
        assert st["exported"] + st["dropped"] == 20000, st
        assert len(received) == len(ids) == st["exported"], (len(received), st)
    finally:
        r.close()


def logs_run(mode, env, receivers):
    """Runs otlp_logs in `mode` with `env` (endpoints included); returns its stats, the
    trace context it printed for each of its spans, and its output."""
    full = {"OTEL_BSP_SCHEDULE_DELAY": "100"}
    full.update(env)
    out, _ = run("otlp_logs", [mode], env=full)
    for r in receivers:
        assert not r.errors, r.errors
    return stats(out), printed_spans(out), out


OUTSIDE = [  # (severity, text, body, attributes) of the events outside the span, in order
    ("SEVERITY_NUMBER_TRACE", "TRACE", "starting", {}),
    ("SEVERITY_NUMBER_ERROR", "ERROR", "payment failed: card declined", {
        "code": ("int_value", 7), "ok": ("bool_value", False), "ratio": ("double_value", 0.25),
        "who": ("string_value", "me"), "order": ("string_value", "Order { id: 9 }"),
        "huge": ("string_value", str(2**128 - 1))}),
    ("SEVERITY_NUMBER_WARN", "WARN", None, {"retry": ("bool_value", True)}),
]
INSIDE = [  # the same, and the span each happens in
    ("SEVERITY_NUMBER_INFO", "INFO", "checking out 3 items", {"items": ("int_value", 3)}, "checkout"),
    ("SEVERITY_NUMBER_DEBUG", "DEBUG", None, {"step": ("string_value", "pay")}, "checkout"),
    ("SEVERITY_NUMBER_ERROR", "ERROR", None, {"error": ("string_value", "card declined")}, "pay"),
]


def check_log(log, want, printed):
    """`log` against `want`; an event inside a span carries the ids `printed` for it."""
    severity, text, body, attributes = want[:4]
    span = printed[want[4]] if len(want) > 4 else None
    assert (log["severity_number"], log["severity_text"]) == (severity, text), log
    assert log.get("body") == ({"string_value": body} if body is not None else None), log
    got = attrs(log.get("attributes"))
    assert got.pop("target") == ("string_value", "otlp_logs"), log
    assert got == attributes, (got, attributes)
    assert log["time_unix_nano"] == log["observed_time_unix_nano"] > 1_600_000_000 * 10**9, log
    if span is None:
        assert not {"trace_id", "span_id", "flags"} & set(log), log
    else:
        trace, span_id, flags = span
        assert (log["trace_id"], log["span_id"], log.get("flags", 0)) == (trace, span_id, int(flags, 16)), log


@test
def events_become_log_records_over_protobuf_and_json():
    """Events outside spans were counted and dropped; they are log records now, and by
    the builder's option events inside spans too, beside or instead of span events."""
    cases = [  # (protocol, mode, sampler, inside spans as logs, as span events)
        ("http/protobuf", "span-events", "always_on", False, True),
        ("http/json", "span-events", "always_on", False, True),
        ("http/protobuf", "both", "always_on", True, True),
        ("http/json", "logs", "always_on", True, False),
        # An unsampled span's events still carry its ids, with its flags.
        ("http/protobuf", "logs", "always_off", True, False),
    ]
    for protocol, mode, sampler, inside_logs, inside_events in cases:
        r = receiver.Receiver()
        try:
            env = {"OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:%d" % r.port,
                   "OTEL_EXPORTER_OTLP_PROTOCOL": protocol, "OTEL_SERVICE_NAME": "shop",
                   "OTEL_TRACES_SAMPLER": sampler}
            st, printed, _ = logs_run(mode, env, [r])
            sampled = sampler == "always_on"
            assert (int(printed["checkout"][2], 16) & 1) == sampled, printed
            want = OUTSIDE[:1] + (INSIDE if inside_logs else []) + OUTSIDE[1:]
            assert st == {"exported": 2 * sampled, "dropped": 0, "failed": 0, "outside": 0,
                          "logs_exported": len(want), "logs_dropped": 0, "logs_failed": 0}, (mode, st)
            logs = sorted(r.logs(), key=lambda log: log["time_unix_nano"])
            assert len(logs) == len(want), (mode, logs)
            for log, w in zip(logs, want):
                check_log(log, w, printed)
            if not sampled:
                assert r.spans() == []
                continue
            spans = {s["name"]: s for s in r.spans()}
            s, pay = spans["checkout"], spans["pay"]
            assert len(s.get("events", [])) == (2 if inside_events else 0), (mode, s)
            assert len(pay.get("events", [])) == (1 if inside_events else 0), (mode, pay)
            # The error ends its span in error, whether it is a span event or a log record.
            assert pay["status"] == {"code": "STATUS_CODE_ERROR", "message": "card declined"}, (mode, pay)
            assert logs[0]["_resource"] == s["_resource"] and logs[0]["_scope"] == s["_scope"]
            assert logs[0]["_resource"]["service.name"] == {"string_value": "shop"}
            want_type = "application/json" if protocol == "http/json" else "application/x-protobuf"
            assert all(req["content_type"] == want_type and req["canonical"] for req in r.requests)
        finally:
            r.close()


@test
def logs_have_their_own_endpoint_headers_protocol_and_switch():
    traces, logs = receiver.Receiver(), receiver.Receiver()
    try:
        env = {"OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:%d" % traces.port,
               "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT": logs.logs_url,
               "OTEL_EXPORTER_OTLP_HEADERS": "x-all=1", "OTEL_EXPORTER_OTLP_LOGS_HEADERS": "x-logs=2",
               "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL": "http/json", "OTEL_EXPORTER_OTLP_LOGS_TIMEOUT": "2000"}
        st, _, _ = logs_run("logs", env, [traces, logs])
        assert (st["exported"], st["logs_exported"]) == (2, 6), st
        assert traces.paths() == ["/v1/traces"] and set(logs.paths()) == {"/v1/logs"}
        for req in logs.requests:
            assert req["content_type"] == "application/json"
            assert (req["headers"]["x-all"], req["headers"]["x-logs"]) == ("1", "2")
        assert traces.requests[0]["content_type"] == "application/x-protobuf"
        assert "x-logs" not in traces.requests[0]["headers"]
    finally:
        traces.close()
        logs.close()
    r = receiver.Receiver()
    try:
        env = {"OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:%d" % r.port, "OTEL_LOGS_EXPORTER": "none"}
        st, _, _ = logs_run("logs", env, [r])
        # Off, events outside spans are counted, and those inside stay span events.
        assert st["outside"] == 3 and st["logs_exported"] == 0, st
        checkout = [s for s in r.spans() if s["name"] == "checkout"]
        assert r.paths() == ["/v1/traces"] and len(checkout[0]["events"]) == 2
    finally:
        r.close()


@test
def log_requests_are_retried_and_counted_apart_from_spans():
    def behaviour(n):
        return ("status", 503, None) if n < 2 else ("status", 200, None)

    traces, logs = receiver.Receiver(), receiver.Receiver(behaviour)
    try:
        env = {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT": traces.url, "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT": logs.logs_url,
               "OTEL_BSP_MAX_EXPORT_BATCH_SIZE": "1000"}
        st, _, _ = logs_run("both", env, [traces, logs])
        assert st == {"exported": 2, "dropped": 0, "failed": 0, "outside": 0,
                      "logs_exported": 6, "logs_dropped": 0, "logs_failed": 0}, st
        assert (traces.attempts, logs.attempts) == (1, 3), (traces.attempts, logs.attempts)
    finally:
        traces.close()
        logs.close()
    refusing = receiver.Receiver(lambda n: ("status", 400, None))
    try:
        env = {"OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:%d" % refusing.port}
        st, _, out = logs_run("logs", env, [])
        assert (st["failed"], st["logs_failed"], st["logs_exported"]) == (2, 6, 0), st
        assert "refused the log records with status 400" in out, out
    finally:
        refusing.close()


def main():
    passed = failed = 0
    for fn in TESTS:
        t0 = time.time()
        try:
            fn()
            passed += 1
            print("ok     %-55s %.1fs" % (fn.__name__, time.time() - t0), flush=True)
        except Exception:
            failed += 1
            print("FAILED %-55s %.1fs" % (fn.__name__, time.time() - t0), flush=True)
            traceback.print_exc()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
