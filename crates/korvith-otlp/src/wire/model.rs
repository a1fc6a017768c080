//! The spans the exporter sends, as OTLP describes them.

use crate::propagation::flags::TraceFlags;
use crate::propagation::ids::{SpanId, TraceId};

/// An attribute's value, with the types OTLP's `AnyValue` gives them.
#[derive(Clone, Debug, PartialEq)]
pub(crate) enum AttrValue {
    Bool(bool),
    Int(i64),
    Double(f64),
    Str(String),
}

#[derive(Clone, Debug, PartialEq)]
pub(crate) struct KeyValue {
    pub(crate) key: String,
    pub(crate) value: AttrValue,
}

impl KeyValue {
    pub(crate) fn new(key: &str, value: AttrValue) -> KeyValue {
        KeyValue {
            key: key.to_owned(),
            value,
        }
    }
}

/// OTLP's `Span.SpanKind` numbers.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum SpanKind {
    Internal = 1,
    Server = 2,
    Client = 3,
    Producer = 4,
    Consumer = 5,
}

impl SpanKind {
    /// The kind a field `otel.kind` names (any case), if it names one.
    pub(crate) fn parse(text: &str) -> Option<SpanKind> {
        let kinds = [
            ("internal", SpanKind::Internal),
            ("server", SpanKind::Server),
            ("client", SpanKind::Client),
            ("producer", SpanKind::Producer),
            ("consumer", SpanKind::Consumer),
        ];
        kinds
            .iter()
            .find(|(name, _)| name.eq_ignore_ascii_case(text))
            .map(|&(_, kind)| kind)
    }

    /// The kind with this number on the wire.
    pub(crate) fn from_number(n: u64) -> Option<SpanKind> {
        [
            SpanKind::Internal,
            SpanKind::Server,
            SpanKind::Client,
            SpanKind::Producer,
            SpanKind::Consumer,
        ]
        .into_iter()
        .find(|&k| k as u64 == n)
    }
}

#[derive(Clone, Debug, PartialEq)]
pub(crate) struct SpanEvent {
    pub(crate) time_unix_nano: u64,
    pub(crate) name: String,
    pub(crate) attributes: Vec<KeyValue>,
}

#[derive(Clone, Debug, PartialEq)]
pub(crate) struct SpanLink {
    pub(crate) trace_id: TraceId,
    pub(crate) span_id: SpanId,
    pub(crate) trace_state: String,
}

/// One finished span, read back from its encoding (for the JSON form and tests).
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct SpanRecord {
    pub(crate) trace_id: TraceId,
    pub(crate) span_id: SpanId,
    pub(crate) parent_span_id: Option<SpanId>,
    /// The W3C trace flags the span passes on (sampled, and whether the trace id is
    /// random).
    pub(crate) flags: TraceFlags,
    pub(crate) trace_state: String,
    pub(crate) name: String,
    pub(crate) kind: SpanKind,
    pub(crate) start_unix_nano: u64,
    pub(crate) end_unix_nano: u64,
    pub(crate) attributes: Vec<KeyValue>,
    pub(crate) events: Vec<SpanEvent>,
    pub(crate) links: Vec<SpanLink>,
    /// `Some(message)`: the span ended in error (status code ERROR).
    pub(crate) error: Option<String>,
    pub(crate) dropped_attributes: u32,
    pub(crate) dropped_events: u32,
    pub(crate) dropped_links: u32,
}

/// What every request carries besides the spans: the resource's attributes (the
/// service) and the instrumentation scope.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct Resource {
    pub(crate) attributes: Vec<KeyValue>,
}

pub(crate) const SCOPE_NAME: &str = "korvith";
pub(crate) const SCOPE_VERSION: &str = env!("CARGO_PKG_VERSION");
