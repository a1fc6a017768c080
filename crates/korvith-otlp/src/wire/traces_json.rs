//! `ExportTraceServiceRequest` in OTLP's JSON form: protobuf's JSON mapping with
//! lowerCamelCase names, enums as numbers, 64-bit integers as decimal strings, and trace
//! and span ids as hex (not base64), as OTLP/HTTP asks.

use crate::propagation::ids::{SpanId, TraceId};
use crate::wire::model::{AttrValue, KeyValue, Resource, SpanRecord, SCOPE_NAME, SCOPE_VERSION};
use std::fmt::Write;

pub(crate) fn request(resource: &Resource, spans: &[SpanRecord]) -> Vec<u8> {
    let mut out = String::new();
    out.push_str("{\"resourceSpans\":[{\"resource\":{\"attributes\":");
    attributes(&mut out, &resource.attributes);
    out.push_str("},\"scopeSpans\":[{\"scope\":{\"name\":");
    string(&mut out, SCOPE_NAME);
    out.push_str(",\"version\":");
    string(&mut out, SCOPE_VERSION);
    out.push_str("},\"spans\":");
    list(&mut out, spans, span);
    out.push_str("}]}]}");
    out.into_bytes()
}

/// Opens a span's or a link's object with the context they both carry.
fn context(out: &mut String, trace_id: &TraceId, span_id: &SpanId, trace_state: &str) {
    let _ = write!(
        out,
        "{{\"traceId\":\"{}\",\"spanId\":\"{}\"",
        trace_id, span_id
    );
    if !trace_state.is_empty() {
        out.push_str(",\"traceState\":");
        string(out, trace_state);
    }
}

fn span(out: &mut String, s: &SpanRecord) {
    context(out, &s.trace_id, &s.span_id, &s.trace_state);
    if let Some(parent) = s.parent_span_id {
        let _ = write!(out, ",\"parentSpanId\":\"{}\"", parent);
    }
    out.push_str(",\"name\":");
    string(out, &s.name);
    let _ = write!(
        out,
        ",\"kind\":{},\"startTimeUnixNano\":\"{}\",\"endTimeUnixNano\":\"{}\",\"attributes\":",
        s.kind as u8, s.start_unix_nano, s.end_unix_nano
    );
    attributes(out, &s.attributes);
    if s.dropped_attributes > 0 {
        let _ = write!(out, ",\"droppedAttributesCount\":{}", s.dropped_attributes);
    }
    out.push_str(",\"events\":");
    list(out, &s.events, |out, e| {
        let _ = write!(out, "{{\"timeUnixNano\":\"{}\",\"name\":", e.time_unix_nano);
        string(out, &e.name);
        out.push_str(",\"attributes\":");
        attributes(out, &e.attributes);
        out.push('}');
    });
    if s.dropped_events > 0 {
        let _ = write!(out, ",\"droppedEventsCount\":{}", s.dropped_events);
    }
    out.push_str(",\"links\":");
    list(out, &s.links, |out, l| {
        context(out, &l.trace_id, &l.span_id, &l.trace_state);
        out.push('}');
    });
    if s.dropped_links > 0 {
        let _ = write!(out, ",\"droppedLinksCount\":{}", s.dropped_links);
    }
    if let Some(message) = &s.error {
        out.push_str(",\"status\":{\"message\":");
        string(out, message);
        out.push_str(",\"code\":2}");
    }
    out.push('}');
}

/// `[item,item,...]`, each item written by `f`.
pub(crate) fn list<T>(out: &mut String, items: &[T], f: impl Fn(&mut String, &T)) {
    out.push('[');
    for (i, item) in items.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        f(out, item);
    }
    out.push(']');
}

pub(crate) fn attributes(out: &mut String, kvs: &[KeyValue]) {
    list(out, kvs, |out, kv| {
        out.push_str("{\"key\":");
        string(out, &kv.key);
        out.push_str(",\"value\":{");
        match &kv.value {
            AttrValue::Str(s) => {
                out.push_str("\"stringValue\":");
                string(out, s);
            }
            AttrValue::Bool(b) => {
                let _ = write!(out, "\"boolValue\":{}", b);
            }
            AttrValue::Int(i) => {
                let _ = write!(out, "\"intValue\":\"{}\"", i);
            }
            AttrValue::Double(d) => {
                out.push_str("\"doubleValue\":");
                double(out, *d);
            }
        }
        out.push_str("}}");
    });
}

// JSON has no NaN or infinities; protobuf's mapping spells them as strings.
fn double(out: &mut String, d: f64) {
    if d.is_nan() {
        out.push_str("\"NaN\"");
    } else if d.is_infinite() {
        out.push_str(if d > 0.0 {
            "\"Infinity\""
        } else {
            "\"-Infinity\""
        });
    } else {
        let _ = write!(out, "{:?}", d);
    }
}

pub(crate) fn string(out: &mut String, s: &str) {
    out.push('"');
    for c in s.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            '\n' => out.push_str("\\n"),
            '\r' => out.push_str("\\r"),
            '\t' => out.push_str("\\t"),
            c if (c as u32) < 0x20 || c == '\u{2028}' || c == '\u{2029}' => {
                let _ = write!(out, "\\u{:04x}", c as u32);
            }
            c => out.push(c),
        }
    }
    out.push('"');
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn strings_and_doubles_are_valid_json() {
        let cases: &[(&str, &str)] = &[
            ("plain", "\"plain\""),
            ("q\"b\\", "\"q\\\"b\\\\\""),
            ("a\nb\t\u{1}", "\"a\\nb\\t\\u0001\""),
            ("é✓", "\"é✓\""),
        ];
        for (input, want) in cases {
            let mut out = String::new();
            string(&mut out, input);
            assert_eq!(out, *want);
        }
        for (d, want) in [
            (1.0, "1.0"),
            (-0.5, "-0.5"),
            (1e300, "1e300"),
            (f64::NAN, "\"NaN\""),
            (f64::NEG_INFINITY, "\"-Infinity\""),
        ] {
            let mut out = String::new();
            double(&mut out, d);
            assert_eq!(out, want);
        }
    }
}
