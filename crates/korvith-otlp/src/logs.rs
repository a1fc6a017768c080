//! Events as OTLP log records: the severity from the level, the body from the message,
//! the other fields as attributes, and the span's ids when the event happened inside a
//! sampled span. They have an export thread of their own, with its own queue, batches,
//! retries and counters.

use crate::propagation::context::SpanContext;
use crate::propagation::ids::{SpanId, TraceId};
use crate::queue::Exporter;
use crate::spans::{now_unix_nano, Table, MAX_ATTRIBUTES};
use crate::wire::fields::Attributes;
use crate::wire::model::{AttrValue, KeyValue};
use korvith::{Event, Level};

/// What an event inside a span becomes ([`Builder::events_in_spans`](crate::Builder::events_in_spans)).
/// An event outside any span is a log record whenever logs are exported.
///
/// ```
/// let b = korvith_otlp::Builder::new().events_in_spans(korvith_otlp::EventsInSpans::SpanEventsAndLogs);
/// # drop(b);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum EventsInSpans {
    /// A span event of its span, as before logs existed (the default).
    SpanEvents,
    /// A span event, and a log record that carries the span's trace and span ids.
    SpanEventsAndLogs,
    /// Only a log record that carries the span's trace and span ids.
    Logs,
}

/// The log records' counters: as [`Stats`](crate::Stats) counts spans, each log record
/// handed to the exporter ends up in one of them.
///
/// ```
/// let logs = korvith_otlp::LogStats::default();
/// assert_eq!(logs.exported + logs.dropped + logs.failed, 0);
/// ```
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct LogStats {
    /// Log records the backend accepted.
    pub exported: u64,
    /// Log records never sent: the queue was full, or the shutdown deadline passed.
    pub dropped: u64,
    /// Log records sent without success (refused, rejected by a partial success, or
    /// every retry failed).
    pub failed: u64,
    /// What went wrong last with log records, if anything did.
    pub last_error: Option<String>,
}

impl From<crate::Stats> for LogStats {
    fn from(s: crate::Stats) -> LogStats {
        LogStats {
            exported: s.exported,
            dropped: s.dropped,
            failed: s.failed,
            last_error: s.last_error,
        }
    }
}

/// One event, ready to be sent.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct LogRecord {
    pub(crate) time_unix_nano: u64,
    pub(crate) level: Level,
    /// The `message` field, when the event has one.
    pub(crate) body: Option<String>,
    /// The other fields; the target is written after them.
    pub(crate) attributes: Vec<KeyValue>,
    pub(crate) dropped_attributes: u32,
    pub(crate) target: &'static str,
    /// The span the event happened in, when its ids are known, and its W3C trace flags.
    pub(crate) span: Option<(TraceId, SpanId, u8)>,
}

/// OTLP's `SeverityNumber` for a level: the first number of each of its ranges.
pub(crate) fn severity_number(level: Level) -> u64 {
    match level {
        Level::TRACE => 1,
        Level::DEBUG => 5,
        Level::INFO => 9,
        Level::WARN => 13,
        _ => 17,
    }
}

impl LogRecord {
    pub(crate) fn new(event: &Event<'_>, span: Option<SpanContext>) -> LogRecord {
        let meta = event.metadata();
        let mut visited = Attributes(Vec::with_capacity(event.fields().len()));
        event.fields().visit(&mut visited);
        let mut fields = visited.0;
        let message = fields
            .iter()
            .position(|(k, v)| k == "message" && matches!(v, AttrValue::Str(_)));
        let body = match message.map(|i| fields.remove(i).1) {
            Some(AttrValue::Str(s)) => Some(s),
            _ => None,
        };
        let dropped_attributes = fields.len().saturating_sub(MAX_ATTRIBUTES) as u32;
        fields.truncate(MAX_ATTRIBUTES);
        // The same layout: the list is turned into attributes where it is, not copied.
        let attributes = fields
            .into_iter()
            .map(|(key, value)| KeyValue { key, value })
            .collect();
        LogRecord {
            time_unix_nano: now_unix_nano(),
            level: meta.level(),
            body,
            attributes,
            dropped_attributes,
            target: meta.target(),
            span: span.map(|c| (c.trace_id(), c.span_id(), c.flags().bits())),
        }
    }
}

/// The exporter's log side: where events go, and the export thread of log records.
pub(crate) struct Logs {
    pub(crate) exporter: Exporter<LogRecord>,
    pub(crate) in_spans: EventsInSpans,
}

impl Logs {
    /// Sends `event` as a log record when it should be one; whether it is still to be
    /// a span event (only ever for an event inside a span).
    pub(crate) fn take(&self, event: &Event<'_>, span: Option<u64>, table: &Table) -> bool {
        match (span, self.in_spans) {
            (None, _) => {
                self.exporter.push(LogRecord::new(event, None));
                false
            }
            (Some(_), EventsInSpans::SpanEvents) => true,
            (Some(id), both_or_logs) => {
                self.exporter.push(LogRecord::new(event, table.context(id)));
                if both_or_logs == EventsInSpans::SpanEventsAndLogs {
                    return true;
                }
                // Not a span event, but an error still ends its span in error.
                table.event_status(id, event.metadata().level(), event.fields());
                false
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn severity_numbers_are_the_start_of_each_range() {
        let cases = [
            (Level::TRACE, 1, "TRACE"),
            (Level::DEBUG, 5, "DEBUG"),
            (Level::INFO, 9, "INFO"),
            (Level::WARN, 13, "WARN"),
            (Level::ERROR, 17, "ERROR"),
        ];
        for (level, number, text) in cases {
            assert_eq!((severity_number(level), level.as_str()), (number, text));
        }
    }
}
