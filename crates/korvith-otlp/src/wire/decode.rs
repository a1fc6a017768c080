//! Encoded spans read back into their parts: for the JSON form of a request, which the
//! export thread writes from the spans' protobuf, and for tests.

use crate::propagation::flags::TraceFlags;
use crate::propagation::ids::{SpanId, TraceId};
use crate::wire::model::{AttrValue, KeyValue, SpanEvent, SpanKind, SpanLink, SpanRecord};
use crate::wire::protobuf::{Reader, Value};

fn text(bytes: &[u8]) -> String {
    String::from_utf8_lossy(bytes).into_owned()
}

fn trace_id(bytes: &[u8]) -> Option<TraceId> {
    TraceId::from_bytes(bytes.try_into().ok()?)
}

fn span_id(bytes: &[u8]) -> Option<SpanId> {
    SpanId::from_bytes(bytes.try_into().ok()?)
}

fn count(v: Value<'_>) -> u32 {
    match v {
        Value::Varint(n) => u32::try_from(n).unwrap_or(u32::MAX),
        _ => 0,
    }
}

fn key_value(kv: &[u8]) -> KeyValue {
    let mut key = String::new();
    let mut value = AttrValue::Str(String::new());
    for (field, v) in Reader::new(kv) {
        match (field, v) {
            (1, Value::Len(k)) => key = text(k),
            (2, Value::Len(any)) => {
                for (field, v) in Reader::new(any) {
                    value = match (field, v) {
                        (1, Value::Len(s)) => AttrValue::Str(text(s)),
                        (2, Value::Varint(b)) => AttrValue::Bool(b != 0),
                        (3, Value::Varint(i)) => AttrValue::Int(i as i64),
                        (4, Value::Fixed64(d)) => AttrValue::Double(f64::from_bits(d)),
                        _ => continue,
                    };
                }
            }
            _ => {}
        }
    }
    KeyValue { key, value }
}

fn event(bytes: &[u8]) -> SpanEvent {
    let mut e = SpanEvent {
        time_unix_nano: 0,
        name: String::new(),
        attributes: Vec::new(),
    };
    for (field, v) in Reader::new(bytes) {
        match (field, v) {
            (1, Value::Fixed64(t)) => e.time_unix_nano = t,
            (2, Value::Len(n)) => e.name = text(n),
            (3, Value::Len(kv)) => e.attributes.push(key_value(kv)),
            _ => {}
        }
    }
    e
}

fn link(bytes: &[u8]) -> Option<SpanLink> {
    let (mut trace, mut span, mut state) = (None, None, String::new());
    for (field, v) in Reader::new(bytes) {
        match (field, v) {
            (1, Value::Len(t)) => trace = trace_id(t),
            (2, Value::Len(s)) => span = span_id(s),
            (3, Value::Len(s)) => state = text(s),
            _ => {}
        }
    }
    Some(SpanLink {
        trace_id: trace?,
        span_id: span?,
        trace_state: state,
    })
}

/// One `Span` message.
fn span(bytes: &[u8]) -> Option<SpanRecord> {
    let (mut trace, mut id) = (None, None);
    let mut s = SpanRecord {
        trace_id: TraceId::from_bytes([1; 16])?,
        span_id: SpanId::from_bytes([1; 8])?,
        parent_span_id: None,
        flags: TraceFlags::SAMPLED,
        trace_state: String::new(),
        name: String::new(),
        kind: SpanKind::Internal,
        start_unix_nano: 0,
        end_unix_nano: 0,
        attributes: Vec::new(),
        events: Vec::new(),
        links: Vec::new(),
        error: None,
        dropped_attributes: 0,
        dropped_events: 0,
        dropped_links: 0,
    };
    for (field, v) in Reader::new(bytes) {
        match (field, v) {
            (1, Value::Len(t)) => trace = trace_id(t),
            (2, Value::Len(b)) => id = span_id(b),
            (3, Value::Len(b)) => s.trace_state = text(b),
            (4, Value::Len(b)) => s.parent_span_id = span_id(b),
            (5, Value::Len(b)) => s.name = text(b),
            (6, Value::Varint(k)) => s.kind = SpanKind::from_number(k)?,
            (7, Value::Fixed64(t)) => s.start_unix_nano = t,
            (8, Value::Fixed64(t)) => s.end_unix_nano = t,
            (9, Value::Len(kv)) => s.attributes.push(key_value(kv)),
            (10, v) => s.dropped_attributes = count(v),
            (11, Value::Len(e)) => s.events.push(event(e)),
            (12, v) => s.dropped_events = count(v),
            (13, Value::Len(l)) => s.links.extend(link(l)),
            (14, v) => s.dropped_links = count(v),
            (16, Value::Fixed32(f)) => s.flags = TraceFlags::from_bits(f as u8),
            (15, Value::Len(status)) => {
                let mut message = String::new();
                for (field, v) in Reader::new(status) {
                    if let (2, Value::Len(m)) = (field, v) {
                        message = text(m);
                    }
                }
                s.error = Some(message);
            }
            _ => {}
        }
    }
    s.trace_id = trace?;
    s.span_id = id?;
    Some(s)
}

/// The spans of a run of `ScopeSpans.spans` fields, appended to `out`.
pub(crate) fn spans(bytes: &[u8], out: &mut Vec<SpanRecord>) {
    for (field, v) in Reader::new(bytes) {
        if let (2, Value::Len(s)) = (field, v) {
            out.extend(span(s));
        }
    }
}
