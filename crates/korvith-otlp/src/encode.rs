//! `ExportTraceServiceRequest` in protobuf, with the field numbers of OTLP's
//! `trace.proto`, `common.proto`, `resource.proto` and `trace_service.proto`.

use crate::model::{AttrValue, KeyValue, Resource, SpanRecord, SCOPE_NAME, SCOPE_VERSION};
use crate::proto::Writer;

const STATUS_CODE_ERROR: u64 = 2;

pub(crate) fn request(resource: &Resource, spans: &[SpanRecord]) -> Vec<u8> {
    let mut w = Writer::new();
    // ExportTraceServiceRequest.resource_spans = 1
    w.message(1, |w| {
        // ResourceSpans.resource = 1, Resource.attributes = 1
        w.message(1, |w| attributes(w, 1, &resource.attributes));
        // ResourceSpans.scope_spans = 2
        w.message(2, |w| {
            // ScopeSpans.scope = 1: InstrumentationScope { name = 1, version = 2 }
            w.message(1, |w| {
                w.bytes(1, SCOPE_NAME.as_bytes());
                w.bytes(2, SCOPE_VERSION.as_bytes());
            });
            for s in spans {
                // ScopeSpans.spans = 2
                w.message(2, |w| span(w, s));
            }
        });
    });
    w.finish()
}

fn span(w: &mut Writer, s: &SpanRecord) {
    w.bytes(1, &s.trace_id.to_bytes());
    w.bytes(2, &s.span_id.to_bytes());
    w.bytes(3, s.trace_state.as_bytes());
    if let Some(parent) = s.parent_span_id {
        w.bytes(4, &parent.to_bytes());
    }
    w.bytes(5, s.name.as_bytes());
    w.uint(6, s.kind as u64);
    w.fixed64(7, s.start_unix_nano);
    w.fixed64(8, s.end_unix_nano);
    attributes(w, 9, &s.attributes);
    w.uint(10, u64::from(s.dropped_attributes));
    for e in &s.events {
        // Span.Event { time_unix_nano = 1, name = 2, attributes = 3 }
        w.message(11, |w| {
            w.fixed64(1, e.time_unix_nano);
            w.bytes(2, e.name.as_bytes());
            attributes(w, 3, &e.attributes);
        });
    }
    w.uint(12, u64::from(s.dropped_events));
    for l in &s.links {
        // Span.Link { trace_id = 1, span_id = 2, trace_state = 3 }
        w.message(13, |w| {
            w.bytes(1, &l.trace_id.to_bytes());
            w.bytes(2, &l.span_id.to_bytes());
            w.bytes(3, l.trace_state.as_bytes());
        });
    }
    w.uint(14, u64::from(s.dropped_links));
    if let Some(message) = &s.error {
        // Status { message = 2, code = 3 }
        w.message(15, |w| {
            w.bytes(2, message.as_bytes());
            w.uint(3, STATUS_CODE_ERROR);
        });
    }
}

pub(crate) fn attributes(w: &mut Writer, field: u32, list: &[KeyValue]) {
    for kv in list {
        // KeyValue { key = 1, value = 2 }; AnyValue's oneof: string 1, bool 2, int 3, double 4
        w.message(field, |w| {
            w.bytes(1, kv.key.as_bytes());
            w.message(2, |w| match &kv.value {
                AttrValue::Str(s) => w.string_always(1, s),
                AttrValue::Bool(b) => w.bool(2, *b),
                AttrValue::Int(i) => w.int64(3, *i),
                AttrValue::Double(d) => w.double(4, *d),
            });
        });
    }
}
