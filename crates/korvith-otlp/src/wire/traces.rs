//! `ExportTraceServiceRequest` in protobuf, with the field numbers of OTLP's
//! `trace.proto`, `common.proto`, `resource.proto` and `trace_service.proto`. A span is
//! encoded when it closes, on its own thread (its attributes and events already are);
//! a request is the resource and scope written once, then the spans' bytes as they are.

use crate::record::{Body, Ids};
use crate::wire::model::{AttrValue, KeyValue, Resource, SpanKind, SCOPE_NAME, SCOPE_VERSION};
use crate::wire::protobuf::{append_exact, bytes_len, uint_len, varint_len, Out, Writer};

const STATUS_CODE_ERROR: u64 = 2;

/// Writes a finished span as a `ScopeSpans.spans` field (number 2). Its length is
/// worked out first and written ahead, so nothing is moved afterwards.
pub(crate) fn span(w: &mut Writer, ids: &Ids, b: &Body, end_unix_nano: u64) {
    let kind = b.kind.unwrap_or(SpanKind::Internal) as u64;
    let status = bytes_len(b.status.len()) + uint_len(STATUS_CODE_ERROR);
    let status_len = if b.error {
        1 + varint_len(status as u64) + status
    } else {
        0
    };
    let len = 18 // trace id
        + 10 // span id
        + bytes_len(b.trace_state.len())
        + if b.parent.is_some() { 10 } else { 0 }
        + bytes_len(b.name.len())
        + uint_len(kind)
        + 18 // start and end
        + b.attributes.len()
        + uint_len(u64::from(b.dropped_attributes))
        + b.events.len()
        + uint_len(u64::from(b.dropped_events))
        + b.links.len()
        + uint_len(u64::from(b.dropped_links))
        + status_len;
    w.len_prefix(2, len);
    append_exact(w.buf(), len, |o| {
        o.put_bytes(1, &ids.trace_id.to_bytes());
        o.put_bytes(2, &ids.span_id.to_bytes());
        o.put_bytes(3, b.trace_state.as_bytes());
        if let Some(parent) = b.parent {
            o.put_bytes(4, &parent.to_bytes());
        }
        o.put_bytes(5, b.name.as_bytes());
        o.put_uint(6, kind);
        o.put_fixed64(7, b.start_unix_nano);
        o.put_fixed64(8, end_unix_nano);
        // Span.attributes = 9, Span.events = 11 and Span.links = 13, written as the span
        // went.
        o.slice(&b.attributes);
        o.put_uint(10, u64::from(b.dropped_attributes));
        o.slice(&b.events);
        o.put_uint(12, u64::from(b.dropped_events));
        o.slice(&b.links);
        o.put_uint(14, u64::from(b.dropped_links));
        if b.error {
            // Status { message = 2, code = 3 }
            o.tag(15, 2);
            o.varint(status as u64);
            o.put_bytes(2, b.status.as_bytes());
            o.put_uint(3, STATUS_CODE_ERROR);
        }
    });
}

/// What every request carries before its spans: `ResourceSpans.resource` and
/// `ScopeSpans.scope`, each a whole field.
pub(crate) struct Head {
    resource: Vec<u8>,
    scope: Vec<u8>,
}

impl Head {
    pub(crate) fn new(resource: &Resource) -> Head {
        let mut w = Writer::new();
        // ResourceSpans.resource = 1, Resource.attributes = 1
        w.message(1, |w| attributes(w, 1, &resource.attributes));
        let resource = w.finish();
        let mut w = Writer::new();
        // ScopeSpans.scope = 1: InstrumentationScope { name = 1, version = 2 }
        w.message(1, |w| {
            w.bytes(1, SCOPE_NAME.as_bytes());
            w.bytes(2, SCOPE_VERSION.as_bytes());
        });
        Head {
            resource,
            scope: w.finish(),
        }
    }

    /// The request for `spans` (each a run of encoded `ScopeSpans.spans` fields), into
    /// `out` (cleared first; its room is kept).
    pub(crate) fn request<'a>(
        &self,
        spans: impl Iterator<Item = &'a [u8]> + Clone,
        out: &mut Vec<u8>,
    ) {
        let spans_len: usize = spans.clone().map(<[u8]>::len).sum();
        let scope_spans = self.scope.len() + spans_len;
        let mut w = Writer::with(std::mem::take(out));
        w.truncate(0);
        let mut prefix = Writer::new();
        prefix.len_prefix(2, scope_spans);
        let resource_spans = self.resource.len() + prefix.len() + scope_spans;
        // ExportTraceServiceRequest.resource_spans = 1
        w.len_prefix(1, resource_spans);
        w.raw(&self.resource);
        // ResourceSpans.scope_spans = 2
        w.len_prefix(2, scope_spans);
        w.raw(&self.scope);
        for s in spans {
            w.raw(s);
        }
        *out = w.finish();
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
