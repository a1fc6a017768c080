//! OTLP export of korvith spans, and W3C trace context across processes.
#![warn(missing_docs)]

mod builder;
mod config;
mod context;
mod encode;
mod encode_json;
mod export;
mod http;
mod ids;
mod model;
mod proto;
mod sampler;
mod spans;

use std::fmt;
use std::sync::Arc;
use std::time::Duration;

pub use builder::Builder;
pub use config::Protocol;
pub use context::SpanContext;
pub use export::Stats;
pub use ids::{SpanId, TraceId};
pub use sampler::Sampler;

/// A builder that starts from the standard `OTEL_*` environment variables
/// ([`Builder::from_env`]).
///
/// ```
/// let otlp = korvith_otlp::builder().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
/// # otlp.shutdown(std::time::Duration::from_millis(10));
/// ```
pub fn builder() -> Builder {
    Builder::from_env()
}

/// Why the exporter could not be built or installed.
///
/// ```
/// let err = korvith_otlp::builder().endpoint("https://backend/v1/traces").build().unwrap_err();
/// assert!(err.to_string().contains("https"));
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Error(String);

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.0)
    }
}

impl std::error::Error for Error {}

pub(crate) struct Inner {
    pub(crate) table: spans::Table,
    pub(crate) exporter: export::Exporter,
}

/// The OTLP exporter as a korvith collector: every closed, sampled span is queued and
/// sent by a background thread. Cheap to clone (clones share everything).
///
/// ```
/// use std::time::Duration;
/// let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
/// assert!(otlp.flush(Duration::from_secs(1)));
/// let stats = otlp.shutdown(Duration::from_millis(100));
/// assert_eq!(stats.failed + stats.dropped, 0);
/// ```
#[derive(Clone)]
pub struct OtlpCollector {
    inner: Arc<Inner>,
}

impl OtlpCollector {
    fn new(table: spans::Table, exporter: export::Exporter) -> OtlpCollector {
        OtlpCollector {
            inner: Arc::new(Inner { table, exporter }),
        }
    }

    /// The counters: spans exported, dropped, failed, and events outside spans.
    pub fn stats(&self) -> Stats {
        self.inner.exporter.stats()
    }

    /// Sends everything queued now and waits at most `timeout` for it; whether it was
    /// all dealt with (sent, or given up on) in time.
    pub fn flush(&self, timeout: Duration) -> bool {
        self.inner.exporter.flush(timeout)
    }

    /// Sends what is queued and stops the export thread, returning by `deadline` at the
    /// latest (spans not sent by then are counted as dropped); spans that close later
    /// are dropped. Returns the final counters.
    pub fn shutdown(&self, deadline: Duration) -> Stats {
        self.inner.exporter.shutdown(deadline)
    }
}

impl fmt::Debug for OtlpCollector {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("OtlpCollector").field("stats", &self.stats()).finish()
    }
}
