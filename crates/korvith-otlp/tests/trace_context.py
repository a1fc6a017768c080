"""W3C Trace Context across a real service: the otlp_forward example (an
`#[instrument(parent = remote)]` handler forwarding `korvith_otlp::inject()`, as the README
shows) gets each table row's incoming headers, written on the wire as they stand (names
in any case, repeated headers, blanks), and this script, as the next hop, checks what it
passes on.

Usage: python3 trace_context.py EXAMPLES_DIR
Prints one line per row that fails and `N passed, M failed` last; exit status 1 on any
failure. Every process has a timeout and every wait is bounded.
"""
import os
import queue
import socket
import subprocess
import sys
import threading

EXAMPLES = sys.argv[1] if len(sys.argv) > 1 else "target/debug/examples"
T = "4bf92f3577b34da6a3ce929d0e0e4736"
S = "00f067aa0ba902b7"


def tp(flags, version="00", trace=T, span=S, rest=""):
    return "%s-%s-%s-%s%s" % (version, trace, span, flags, rest)


def members(n, start=0):
    return ",".join("k%d=v" % i for i in range(start, start + n))


KEY_242 = "t" * 240 + "@v"

# (sampler, incoming headers, what must go on: (same trace, flags, tracestate))
KEEP, NEW = True, False
CASES = [
    ("always_on", [("traceparent", tp("01")), ("tracestate", "nodec=no")], (KEEP, "01", "nodec=no")),
    # An unsampled hop keeps the trace and its tracestate.
    ("always_on", [("traceparent", tp("00")), ("tracestate", "nodec=no")], (KEEP, "00", "nodec=no")),
    ("always_off", [("traceparent", tp("00")), ("tracestate", "a=1")], (KEEP, "00", "a=1")),
    ("always_off", [("traceparent", tp("01"))], (KEEP, "01", "")),
    # Flags: random-trace-id kept, reserved bits cleared.
    ("always_on", [("traceparent", tp("03"))], (KEEP, "03", "")),
    ("always_on", [("traceparent", tp("02"))], (KEEP, "02", "")),
    ("always_off", [("traceparent", tp("03"))], (KEEP, "03", "")),
    ("always_on", [("traceparent", tp("ff"))], (KEEP, "03", "")),
    ("always_on", [("traceparent", tp("0c"))], (KEEP, "00", "")),
    # Header names in any case; blanks around values and members.
    ("always_on", [("TraceParent", tp("01")), ("TRACESTATE", "a=1")], (KEEP, "01", "a=1")),
    ("always_on", [("traceparent", " \t" + tp("01") + " "), ("tracestate", " a=1 ,\t,, b=2 ")], (KEEP, "01", "a=1,b=2")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "")], (KEEP, "01", "")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "a= x")], (KEEP, "01", "a= x")),
    # Repeated tracestate headers are one list, in order.
    ("always_on", [("traceparent", tp("01")), ("tracestate", "a=1"), ("Tracestate", "b=2,c=3")], (KEEP, "01", "a=1,b=2,c=3")),
    ("always_on", [("tracestate", "a=1"), ("traceparent", tp("01")), ("tracestate", "")], (KEEP, "01", "a=1")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "a=1"), ("tracestate", "a=2")], (KEEP, "01", "a=1")),
    # Member limits, counted over the combined list.
    ("always_on", [("traceparent", tp("01")), ("tracestate", members(32))], (KEEP, "01", members(32))),
    ("always_on", [("traceparent", tp("01")), ("tracestate", members(16)), ("tracestate", members(16, 16))], (KEEP, "01", members(32))),
    ("always_on", [("traceparent", tp("01")), ("tracestate", members(33))], (KEEP, "01", "")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", members(17)), ("tracestate", members(16, 17))], (KEEP, "01", "")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "a=" + "v" * 256)], (KEEP, "01", "a=" + "v" * 256)),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "a=" + "v" * 257 + ",b=1")], (KEEP, "01", "b=1")),
    # Every key form.
    ("always_on", [("traceparent", tp("01")), ("tracestate", "foo@=1,bar=2")], (KEEP, "01", "foo@=1,bar=2")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "foo@@bar=1")], (KEEP, "01", "foo@@bar=1")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", KEY_242 + "=1")], (KEEP, "01", KEY_242 + "=1")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "a" * 256 + "=1")], (KEEP, "01", "a" * 256 + "=1")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "a" * 257 + "=1,b=2")], (KEEP, "01", "b=2")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "1tenant@vendor=x,0=y,a_-*/@z=w")], (KEEP, "01", "1tenant@vendor=x,0=y,a_-*/@z=w")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "FOO=1,bar=2")], (KEEP, "01", "bar=2")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "@foo=1,_a=2,foo.bar=3,foo =4,b=5")], (KEEP, "01", "b=5")),
    ("always_on", [("traceparent", tp("01")), ("tracestate", "novalue,a=b=c,=x,c=")], (KEEP, "01", "")),
    # traceparent versions and invalid values: a trace of the service's own.
    ("always_on", [("traceparent", tp("01", version="cc", rest="-what-ever"))], (KEEP, "01", "")),
    ("always_on", [("traceparent", tp("01", rest="-what-ever")), ("tracestate", "a=1")], (NEW, "03", "")),
    ("always_on", [("traceparent", tp("01", version="ff"))], (NEW, "03", "")),
    ("always_on", [("traceparent", tp("01", trace=T.upper()))], (NEW, "03", "")),
    ("always_on", [("traceparent", tp("01", trace="0" * 32))], (NEW, "03", "")),
    ("always_on", [("traceparent", tp("01", span="0" * 16))], (NEW, "03", "")),
    ("always_on", [("traceparent", tp("0g"))], (NEW, "03", "")),
    ("always_on", [("traceparent", tp("01")[:-1])], (NEW, "03", "")),
    ("always_on", [("traceparent", tp("01")), ("traceparent", tp("01", span="1234567890123456"))], (NEW, "03", "")),
    ("always_on", [("tracestate", "a=1")], (NEW, "03", "")),
    ("always_on", [], (NEW, "03", "")),
    ("always_off", [], (NEW, "02", "")),
]


def listen(handle):
    """A port on 127.0.0.1 whose connections each go to `handle(conn)` on a thread."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)

    def accept():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return sock.getsockname()[1]


def read_head(conn, data=b""):
    """(request head, bytes after it), or None when the connection ends first."""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return tuple(data.split(b"\r\n\r\n", 1))


class NextHop:
    """Accepts the service's outgoing calls and queues the headers of each."""

    def __init__(self):
        self.requests = queue.Queue()
        self.port = listen(self.answer)

    def answer(self, conn):
        with conn:
            conn.settimeout(10)
            got = read_head(conn)
            if got is None:
                return
            lines = got[0].decode("latin-1").split("\r\n")[1:]
            self.requests.put([tuple(p.strip() for p in l.split(":", 1)) for l in lines])
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class Sink:
    """Answers 200 to every export request, so the services never retry."""

    def __init__(self):
        self.url = "http://127.0.0.1:%d/v1/traces" % listen(self.answer)

    def answer(self, conn):
        with conn:
            conn.settimeout(10)
            data = b""
            try:
                while True:
                    got = read_head(conn, data)
                    if got is None:
                        return
                    head, data = got
                    length = 0
                    for line in head.split(b"\r\n")[1:]:
                        name, _, value = line.partition(b":")
                        if name.strip().lower() == b"content-length":
                            length = int(value)
                    while len(data) < length:
                        chunk = conn.recv(65536)
                        if not chunk:
                            return
                        data += chunk
                    data = data[length:]
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            except OSError:
                return


def request(port, path, headers):
    raw = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % path
    raw += "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(raw.encode("latin-1"))
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 200"), answer


def check(sent, want):
    """Problems with the headers `sent` on, against `want`; empty when right."""
    same, flags, state = want
    parents = [v for n, v in sent if n.lower() == "traceparent"]
    states = [v for n, v in sent if n.lower() == "tracestate"]
    if len(parents) != 1 or len(states) > 1:
        return "headers sent: %r" % sent
    if any(n.lower() in ("traceparent", "tracestate") and n != n.lower() for n, _ in sent):
        return "header names not lowercase: %r" % sent
    p = parents[0].split("-")
    if len(p) != 4 or p[0] != "00" or len(p[1]) != 32 or len(p[2]) != 16:
        return "traceparent %r" % parents[0]
    problems = []
    if (p[1] == T) != same:
        problems.append("trace id %s" % p[1])
    if p[2] == S:
        problems.append("the caller's span id passed on")
    if p[3] != flags:
        problems.append("flags %s, want %s" % (p[3], flags))
    got_state = states[0] if states else ""
    if got_state != state:
        problems.append("tracestate %r, want %r" % (got_state, state))
    if states and not states[0]:
        problems.append("an empty tracestate header")
    return "; ".join(problems)


def main():
    hop, sink = NextHop(), Sink()
    env = {k: v for k, v in os.environ.items() if not k.startswith("OTEL_")}
    env.update(OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=sink.url, OTEL_BSP_SCHEDULE_DELAY="100")
    services = {}
    try:
        for sampler in ("always_on", "always_off"):
            p = subprocess.Popen([os.path.join(EXAMPLES, "otlp_forward")], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=dict(env, OTEL_TRACES_SAMPLER=sampler))
            services[sampler] = (p, int(p.stdout.readline().split()[1]))
        passed = failed = 0
        for sampler, headers, want in CASES:
            _, port = services[sampler]
            request(port, "/forward/%d" % hop.port, headers)
            problem = check(hop.requests.get(timeout=10), want)
            if problem:
                failed += 1
                print("FAILED %s %r: %s" % (sampler, headers, problem), flush=True)
            else:
                passed += 1
        for p, port in services.values():
            request(port, "/quit", [])
            out, err = p.communicate(timeout=20)
            if p.returncode != 0:
                failed += 1
                print("FAILED the service exited %d: %s" % (p.returncode, err[-2000:]))
    finally:
        for p, _ in services.values():
            p.kill()
    print("trace context: %d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
