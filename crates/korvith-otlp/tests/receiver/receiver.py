"""A test OTLP/HTTP receiver of traces and logs generated from the official .proto files.

Listens on 127.0.0.1 (an ephemeral port), takes POST /v1/traces and /v1/logs with protobuf
or JSON bodies, decodes each strictly with the classes protoc generated (unknown fields and
malformed bodies are refused with 400 and recorded as errors), and answers as a collector
does: 200 with an empty ExportTraceServiceResponse or ExportLogsServiceResponse. A behaviour function can make it
answer otherwise (a status with Retry-After, garbage, or nothing at all) per request.
"""
import base64
import http.server
import json
import os
import sys
import threading
import time

GEN = os.environ.get("KORVITH_OTLP_GEN")
if GEN:
    sys.path.insert(0, GEN)
from google.protobuf import json_format  # noqa: E402
from opentelemetry.proto.collector.logs.v1 import logs_service_pb2  # noqa: E402
from opentelemetry.proto.collector.trace.v1 import trace_service_pb2  # noqa: E402

# What each path takes and answers.
SERVICES = {
    "/v1/traces": (trace_service_pb2.ExportTraceServiceRequest, trace_service_pb2.ExportTraceServiceResponse),
    "/v1/logs": (logs_service_pb2.ExportLogsServiceRequest, logs_service_pb2.ExportLogsServiceResponse),
}

ID_FIELDS = ("traceId", "spanId", "parentSpanId")


def ok(n):
    return ("status", 200, None)


def hex_ids_to_base64(node):
    """OTLP/JSON writes trace and span ids as hex; protobuf's JSON mapping reads bytes
    as base64. Converts them (strictly: exact length, lowercase hex) before parsing."""
    if isinstance(node, list):
        for item in node:
            hex_ids_to_base64(item)
    elif isinstance(node, dict):
        for key, value in list(node.items()):
            if key in ID_FIELDS:
                size = 16 if key == "traceId" else 8
                if not isinstance(value, str) or len(value) != 2 * size or value != value.lower():
                    raise ValueError("%s is not %d bytes of lowercase hex: %r" % (key, size, value))
                node[key] = base64.b64encode(bytes.fromhex(value)).decode()
            else:
                hex_ids_to_base64(value)


def unknown_fields(message, path="request"):
    """Paths of sub-messages that carry fields the .proto files do not define."""
    found = []
    if len(message.UnknownFields()):
        found.append(path)
    for field, value in message.ListFields():
        if field.message_type is None:
            continue
        if field.label == field.LABEL_REPEATED:
            for i, item in enumerate(value):
                found += unknown_fields(item, "%s.%s[%d]" % (path, field.name, i))
        else:
            found += unknown_fields(value, "%s.%s" % (path, field.name))
    return found


def as_dict(message):
    """The request as plain data, with ids in hex, int64 values as ints."""
    data = json_format.MessageToDict(message, preserving_proto_field_name=True)

    def fix(node):
        if isinstance(node, list):
            return [fix(x) for x in node]
        if isinstance(node, dict):
            out = {}
            for key, value in node.items():
                if key in ("trace_id", "span_id", "parent_span_id"):
                    out[key] = base64.b64decode(value).hex()
                elif key in ("int_value", "start_time_unix_nano", "end_time_unix_nano", "time_unix_nano",
                             "observed_time_unix_nano"):
                    out[key] = int(value)
                else:
                    out[key] = fix(value)
            return out
        return node

    return fix(data)


class Receiver:
    def __init__(self, behaviour=ok):
        self.behaviour = behaviour
        self.requests = []  # every decoded request, in arrival order
        self.errors = []  # what could not be decoded strictly
        self.attempts = 0  # every POST, decoded or not
        self.lock = threading.Lock()
        self.closing = threading.Event()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                receiver.handle(self)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d/v1/traces" % self.port
        self.logs_url = "http://127.0.0.1:%d/v1/logs" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def handle(self, h):
        with self.lock:
            n = self.attempts
            self.attempts += 1
        length = int(h.headers.get("Content-Length", "0"))
        body = h.rfile.read(length)
        kind = self.behaviour(n)
        if kind[0] == "silent":
            # Never answers: holds the connection until the receiver closes.
            self.closing.wait(60)
            h.close_connection = True
            return
        if kind[0] == "garbage":
            h.wfile.write(b"\x00\xffthis is not HTTP\r\n\r\n\x01\x02")
            h.wfile.flush()
            h.close_connection = True
            return
        _, status, retry_after = kind
        content_type = h.headers.get("Content-Type", "")
        if status == 200:
            record, error = self.decode(h.path, content_type, body)
            with self.lock:
                if error:
                    self.errors.append(error)
                else:
                    record["headers"] = {k.lower(): v for k, v in h.headers.items()}
                    self.requests.append(record)
            if error:
                return self.answer(h, 400, content_type, None)
        self.answer(h, status, content_type, retry_after)

    def paths(self):
        """The path of every request decoded, in arrival order."""
        with self.lock:
            return [r["path"] for r in self.requests]

    def decode(self, path, content_type, body):
        if path not in SERVICES:
            return None, "path %r" % path
        request = SERVICES[path][0]()
        try:
            if content_type == "application/x-protobuf":
                request.ParseFromString(body)
                canonical = request.SerializeToString() == body
            elif content_type == "application/json":
                data = json.loads(body.decode("utf-8"))
                hex_ids_to_base64(data)
                json_format.ParseDict(data, request, ignore_unknown_fields=False)
                canonical = True
            else:
                return None, "content type %r" % content_type
        except Exception as e:  # a strict decoder refuses anything malformed
            return None, "%s: %s" % (type(e).__name__, e)
        unknown = unknown_fields(request)
        if unknown:
            return None, "unknown fields in " + ", ".join(unknown)
        return {"path": path, "content_type": content_type, "canonical": canonical, "request": as_dict(request)}, None

    def answer(self, h, status, content_type, retry_after):
        if content_type == "application/json":
            body, ctype = b"{}", "application/json"
        else:
            body = SERVICES.get(h.path, SERVICES["/v1/traces"])[1]().SerializeToString()
            ctype = "application/x-protobuf"
        h.send_response(status)
        h.send_header("Content-Type", ctype)
        h.send_header("Content-Length", str(len(body)))
        if retry_after is not None:
            h.send_header("Retry-After", str(retry_after))
        h.end_headers()
        h.wfile.write(body)

    def spans(self):
        """Every span received, each with its resource and scope."""
        out = []
        with self.lock:
            for r in self.requests:
                for rs in r["request"].get("resource_spans", []):
                    resource = {kv["key"]: kv["value"] for kv in rs.get("resource", {}).get("attributes", [])}
                    for ss in rs.get("scope_spans", []):
                        for s in ss.get("spans", []):
                            out.append(dict(s, _resource=resource, _scope=ss.get("scope", {})))
        return out

    def logs(self):
        """Every log record received, each with its resource and scope."""
        out = []
        with self.lock:
            for r in self.requests:
                for rl in r["request"].get("resource_logs", []):
                    resource = {kv["key"]: kv["value"] for kv in rl.get("resource", {}).get("attributes", [])}
                    for sl in rl.get("scope_logs", []):
                        for record in sl.get("log_records", []):
                            out.append(dict(record, _resource=resource, _scope=sl.get("scope", {})))
        return out

    def wait_for(self, predicate, timeout=10.0):
        until = time.time() + timeout
        while time.time() < until:
            if predicate(self):
                return True
            time.sleep(0.02)
        return predicate(self)

    def close(self):
        self.closing.set()
        self.server.shutdown()
        self.server.server_close()
