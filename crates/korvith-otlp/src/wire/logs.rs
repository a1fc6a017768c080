//! `ExportLogsServiceRequest` in protobuf (the field numbers of OTLP's `logs.proto` and
//! `logs_service.proto`) and in OTLP's JSON form, with the resource and scope the spans
//! carry.

use crate::config::Protocol;
use crate::logs::{severity_number, LogRecord};
use crate::queue::signal::{Direct, Signal};
use crate::wire::model::{Resource, SCOPE_NAME, SCOPE_VERSION};
use crate::wire::protobuf::Writer;
use crate::wire::traces as encode;
use crate::wire::traces_json as encode_json;
use std::fmt::Write as _;

impl Signal for LogRecord {
    const NOUN: &'static str = "log records";
    const THREAD_NAME: &'static str = "korvith-otlp-logs";
    type Front = Direct;
    fn front(_capacity: usize, _batch_size: usize) -> Direct {
        Direct
    }
    fn encode(resource: &Resource, batch: &[LogRecord], protocol: Protocol, body: &mut Vec<u8>) {
        *body = match protocol {
            Protocol::HttpProtobuf => protobuf(resource, batch),
            Protocol::HttpJson => json(resource, batch),
        };
    }
}

fn protobuf(resource: &Resource, logs: &[LogRecord]) -> Vec<u8> {
    let mut w = Writer::new();
    // ExportLogsServiceRequest.resource_logs = 1
    w.message(1, |w| {
        // ResourceLogs.resource = 1, Resource.attributes = 1
        w.message(1, |w| encode::attributes(w, 1, &resource.attributes));
        // ResourceLogs.scope_logs = 2
        w.message(2, |w| {
            // ScopeLogs.scope = 1: InstrumentationScope { name = 1, version = 2 }
            w.message(1, |w| {
                w.bytes(1, SCOPE_NAME.as_bytes());
                w.bytes(2, SCOPE_VERSION.as_bytes());
            });
            for r in logs {
                // ScopeLogs.log_records = 2
                w.message(2, |w| record(w, r));
            }
        });
    });
    w.finish()
}

/// A `LogRecord`, its fields in number order (as protobuf writers emit them).
fn record(w: &mut Writer, r: &LogRecord) {
    w.fixed64(1, r.time_unix_nano);
    w.uint(2, severity_number(r.level));
    w.bytes(3, r.level.as_str().as_bytes());
    if let Some(body) = &r.body {
        // AnyValue.string_value = 1
        w.message(5, |w| w.string_always(1, body));
    }
    encode::attributes(w, 6, &r.attributes);
    // KeyValue { key = 1, value = 2: AnyValue.string_value = 1 }
    w.message(6, |w| {
        w.bytes(1, b"target");
        w.message(2, |w| w.string_always(1, r.target));
    });
    w.uint(7, u64::from(r.dropped_attributes));
    if let Some((trace_id, span_id, flags)) = r.span {
        // The low byte of `flags` holds the W3C trace flags.
        w.fixed32(8, u32::from(flags));
        w.bytes(9, &trace_id.to_bytes());
        w.bytes(10, &span_id.to_bytes());
    }
    // observed_time_unix_nano = 11: the exporter saw the event when it happened.
    w.fixed64(11, r.time_unix_nano);
}

fn json(resource: &Resource, logs: &[LogRecord]) -> Vec<u8> {
    let mut out = String::new();
    out.push_str("{\"resourceLogs\":[{\"resource\":{\"attributes\":");
    encode_json::attributes(&mut out, &resource.attributes);
    out.push_str("},\"scopeLogs\":[{\"scope\":{\"name\":");
    encode_json::string(&mut out, SCOPE_NAME);
    out.push_str(",\"version\":");
    encode_json::string(&mut out, SCOPE_VERSION);
    out.push_str("},\"logRecords\":");
    encode_json::list(&mut out, logs, json_record);
    out.push_str("}]}]}");
    out.into_bytes()
}

fn json_record(out: &mut String, r: &LogRecord) {
    let _ = write!(
        out,
        "{{\"timeUnixNano\":\"{t}\",\"observedTimeUnixNano\":\"{t}\",\"severityNumber\":{},\"severityText\":\"{}\"",
        severity_number(r.level),
        r.level.as_str(),
        t = r.time_unix_nano,
    );
    if let Some(body) = &r.body {
        out.push_str(",\"body\":{\"stringValue\":");
        encode_json::string(out, body);
        out.push('}');
    }
    out.push_str(",\"attributes\":");
    encode_json::attributes(out, &r.attributes);
    // The target goes last, inside the list.
    out.pop();
    if !r.attributes.is_empty() {
        out.push(',');
    }
    out.push_str("{\"key\":\"target\",\"value\":{\"stringValue\":");
    encode_json::string(out, r.target);
    out.push_str("}}]");
    if r.dropped_attributes > 0 {
        let _ = write!(out, ",\"droppedAttributesCount\":{}", r.dropped_attributes);
    }
    if let Some((trace_id, span_id, flags)) = r.span {
        let _ = write!(
            out,
            ",\"flags\":{},\"traceId\":\"{}\",\"spanId\":\"{}\"",
            flags, trace_id, span_id
        );
    }
    out.push('}');
}
