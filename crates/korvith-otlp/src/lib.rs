#![doc = include_str!("../README.md")]
#![warn(missing_docs)]

// The collector side (collector, spans, live, record, logs) encodes spans as they close;
// queue/ hands batches to the export thread, which sends them with http/ in the format
// of wire/; propagation/ is W3C trace context and the ids; builder and config read the
// settings.
mod builder;
mod collector;
mod config;
mod config_logs;
mod error;
mod http;
mod live;
mod logs;
mod padded;
mod propagation;
mod queue;
mod record;
mod sampler;
mod spans;
mod wire;

use std::fmt;
use std::sync::{Arc, Mutex, Weak};
use std::time::{Duration, Instant};

pub use builder::Builder;
pub use config::Protocol;
pub use error::{Error, ErrorKind};
pub use logs::{EventsInSpans, LogStats};
pub use propagation::context::SpanContext;
pub use propagation::flags::TraceFlags;
pub use propagation::ids::{InvalidId, SpanId, TraceId};
pub use queue::Stats;
pub use sampler::{Ratio, Sampler};

pub(crate) struct Inner {
    pub(crate) table: spans::Table,
    pub(crate) exporter: queue::Exporter,
    /// `None` when log records are not exported.
    pub(crate) logs: Option<logs::Logs>,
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

// Every collector built, so that `current_context` finds a span whichever of them
// (global or scoped to a thread) holds it.
static BUILT: Mutex<Vec<Weak<Inner>>> = Mutex::new(Vec::new());

impl OtlpCollector {
    fn new(
        table: spans::Table,
        exporter: queue::Exporter,
        logs: Option<logs::Logs>,
    ) -> OtlpCollector {
        let inner = Arc::new(Inner {
            table,
            exporter,
            logs,
        });
        let mut built = BUILT.lock().unwrap_or_else(|p| p.into_inner());
        built.retain(|w| w.strong_count() > 0);
        built.push(Arc::downgrade(&inner));
        OtlpCollector { inner }
    }

    /// The context of `span` (its trace id, span id and sampled flag), if this
    /// collector holds it.
    ///
    /// ```
    /// use std::time::Duration;
    /// let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    /// korvith::with_default(otlp.clone(), || {
    ///     let span = korvith::span!(korvith::Level::INFO, "work");
    ///     assert!(otlp.context(&span).unwrap().is_sampled());
    /// });
    /// # otlp.shutdown(Duration::from_millis(10));
    /// ```
    pub fn context(&self, span: &korvith::Span) -> Option<SpanContext> {
        self.inner.table.context(span.id()?.into_u64())
    }

    /// The counters: spans exported, dropped, failed, events outside spans, and the same
    /// for log records (`logs`).
    ///
    /// ```
    /// let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    /// assert_eq!(otlp.stats(), korvith_otlp::Stats::default());
    /// # otlp.shutdown(std::time::Duration::from_millis(10));
    /// ```
    pub fn stats(&self) -> Stats {
        let mut stats = self.inner.exporter.stats();
        if let Some(logs) = &self.inner.logs {
            stats.logs = logs.exporter.stats().into();
        }
        stats
    }

    /// Sends everything queued now and waits at most `timeout` for it; whether it was
    /// all dealt with (sent, or given up on) in time.
    ///
    /// ```
    /// let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    /// assert!(otlp.flush(std::time::Duration::from_secs(1))); // nothing queued
    /// # otlp.shutdown(std::time::Duration::from_millis(10));
    /// ```
    pub fn flush(&self, timeout: Duration) -> bool {
        let until = Instant::now() + timeout;
        let spans = self.inner.exporter.flush(timeout);
        let logs = self.inner.logs.as_ref().map_or(true, |logs| {
            logs.exporter
                .flush(until.saturating_duration_since(Instant::now()))
        });
        spans && logs
    }

    /// Sends what is queued and stops the export threads (spans, log records), returning
    /// by `deadline` at the latest (what is not sent by then is counted as dropped);
    /// spans that close and events that happen later are dropped. Returns the final
    /// counters.
    ///
    /// ```
    /// let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    /// let stats = otlp.shutdown(std::time::Duration::from_millis(100));
    /// assert_eq!(stats.exported, 0);
    /// ```
    pub fn shutdown(&self, deadline: Duration) -> Stats {
        let until = Instant::now() + deadline;
        // Both export threads send what they hold at the same time.
        if let Some(logs) = &self.inner.logs {
            logs.exporter.stop_by(until);
        }
        self.inner.exporter.shutdown(deadline);
        if let Some(logs) = &self.inner.logs {
            logs.exporter
                .shutdown(until.saturating_duration_since(Instant::now()));
        }
        self.stats()
    }
}

impl fmt::Debug for OtlpCollector {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("OtlpCollector")
            .field("stats", &self.stats())
            .finish()
    }
}

/// The installed exporter, from [`Builder::install`]: keep it for as long as the program
/// runs, and end with [`OtlpGuard::shutdown`], which sends what is queued and returns the
/// final counters.
///
/// Dropping the guard shuts the exporter down too, and **blocks** the dropping thread
/// until the queued spans are sent or the builder's
/// [`shutdown_timeout`](Builder::shutdown_timeout) has passed (5 s by default). It is
/// the only handle whose drop waits: dropping an [`OtlpCollector`] never does.
///
/// ```
/// let otlp = korvith_otlp::Builder::new()
///     .endpoint("http://127.0.0.1:9/v1/traces")
///     .shutdown_timeout(std::time::Duration::from_millis(100))
///     .install()
///     .unwrap();
/// assert_eq!(otlp.collector().stats().dropped, 0);
/// let stats = otlp.shutdown(); // sends what is left, then stops
/// assert_eq!(stats.exported, 0);
/// ```
///
/// A guard that is not kept is a warning (here made an error), since the exporter would
/// stop at once:
///
/// ```compile_fail
/// #![deny(unused_must_use)]
/// korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").install().unwrap();
/// ```
#[must_use = "dropping the guard shuts the exporter down at once; bind it (`let otlp = ...`) and call `shutdown()` at the end"]
pub struct OtlpGuard {
    collector: OtlpCollector,
    timeout: Duration,
}

impl OtlpGuard {
    pub(crate) fn new(collector: OtlpCollector, timeout: Duration) -> OtlpGuard {
        OtlpGuard { collector, timeout }
    }

    /// The installed collector: its counters, `flush`, the context of a span.
    ///
    /// ```
    /// # let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").shutdown_timeout(std::time::Duration::from_millis(10)).install().unwrap();
    /// assert!(otlp.collector().flush(std::time::Duration::from_secs(1)));
    /// # otlp.shutdown();
    /// ```
    pub fn collector(&self) -> &OtlpCollector {
        &self.collector
    }

    /// Sends what is queued and stops the export thread, waiting at most the builder's
    /// [`shutdown_timeout`](Builder::shutdown_timeout) (spans not sent by then are
    /// counted as dropped). Returns the final counters.
    ///
    /// ```
    /// # let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").shutdown_timeout(std::time::Duration::from_millis(10)).install().unwrap();
    /// let stats = otlp.shutdown();
    /// println!("{} spans exported, {} dropped, {} failed", stats.exported, stats.dropped, stats.failed);
    /// ```
    pub fn shutdown(self) -> Stats {
        // The drop that follows finds the exporter stopped and returns at once.
        self.collector.shutdown(self.timeout)
    }
}

impl Drop for OtlpGuard {
    fn drop(&mut self) {
        self.collector.shutdown(self.timeout);
    }
}

impl fmt::Debug for OtlpGuard {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.collector, f)
    }
}

/// The context of the span current on this thread, as the OTLP exporter knows it;
/// `None` outside any span, or when the span is not one an exporter saw open. An
/// unsampled span has a context too: its trace's id, flags and `tracestate`, an id of
/// its own and the sampled flag cleared, so that the next process continues the trace
/// and skips it too.
///
/// ```
/// let otlp = korvith_otlp::Builder::new()
///     .endpoint("http://127.0.0.1:9/v1/traces")
///     .sampler(korvith_otlp::Sampler::Never)
///     .build()
///     .unwrap();
/// korvith::with_default(otlp.clone(), || {
///     assert!(korvith_otlp::current_context().is_none());
///     korvith::span!(korvith::Level::INFO, "work").in_scope(|| {
///         let ctx = korvith_otlp::current_context().unwrap();
///         assert!(!ctx.is_sampled() && ctx.flags().is_random());
///         // The same trace for every call made inside the span.
///         assert_eq!(korvith_otlp::current_context(), Some(ctx));
///     });
/// });
/// # otlp.shutdown(std::time::Duration::from_millis(10));
/// ```
pub fn current_context() -> Option<SpanContext> {
    let id = korvith::Span::current().id()?.into_u64();
    let built: Vec<Arc<Inner>> = BUILT
        .lock()
        .unwrap_or_else(|p| p.into_inner())
        .iter()
        .filter_map(Weak::upgrade)
        .collect();
    built.iter().find_map(|inner| inner.table.context(id))
}

/// The headers that carry the current span's context to another process: `traceparent`,
/// and `tracestate` when there is one. Empty outside any span.
///
/// ```
/// assert!(korvith_otlp::inject().is_empty());
/// ```
pub fn inject() -> Vec<(&'static str, String)> {
    let mut headers = Vec::new();
    if let Some(ctx) = current_context() {
        headers.push(("traceparent", ctx.traceparent()));
        if !ctx.tracestate().is_empty() {
            headers.push(("tracestate", ctx.tracestate().to_owned()));
        }
    }
    headers
}

/// The parent for the span that handles an incoming request: the caller's context when
/// `traceparent` is present and valid, else none (a new trace). Use it as
/// `span!(parent: &extracted, ...)` or `#[instrument(parent = extracted)]`.
///
/// ```
/// let parent = korvith_otlp::extract(
///     Some("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"),
///     None,
/// );
/// assert!(parent.context().unwrap().is_remote());
/// assert!(korvith_otlp::extract(None, None).context().is_none());
/// ```
pub fn extract(traceparent: Option<&str>, tracestate: Option<&str>) -> Extracted {
    Extracted(traceparent.and_then(|tp| SpanContext::extract(tp, tracestate)))
}

/// [`extract`] from a request's headers as they came, names in any case: several
/// `tracestate` headers are one list, joined in order; more than one `traceparent` is
/// no valid parent (a new trace).
///
/// ```
/// let headers = [
///     ("TraceParent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"),
///     ("tracestate", "a=1"),
///     ("Tracestate", "b=2"),
///     ("host", "example"),
/// ];
/// let parent = korvith_otlp::extract_headers(headers);
/// assert_eq!(parent.context().unwrap().tracestate(), "a=1,b=2");
/// ```
pub fn extract_headers<'a, I>(headers: I) -> Extracted
where
    I: IntoIterator<Item = (&'a str, &'a str)>,
{
    let mut traceparent = Vec::new();
    let mut tracestate: Vec<&str> = Vec::new();
    for (name, value) in headers {
        if name.eq_ignore_ascii_case("traceparent") {
            traceparent.push(value);
        } else if name.eq_ignore_ascii_case("tracestate") {
            tracestate.push(value);
        }
    }
    if traceparent.len() != 1 {
        return Extracted(None);
    }
    let state = (!tracestate.is_empty()).then(|| tracestate.join(","));
    extract(Some(traceparent[0]), state.as_deref())
}

/// What [`extract`] found: a remote parent, or none.
///
/// ```
/// let none = korvith_otlp::extract(Some("not a traceparent"), None);
/// assert!(none.context().is_none());
/// ```
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct Extracted(Option<SpanContext>);

impl Extracted {
    /// The remote context, if there was a valid one.
    ///
    /// ```
    /// let remote = korvith_otlp::extract(Some("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"), None);
    /// assert_eq!(remote.context().map(|c| c.is_sampled()), Some(true));
    /// ```
    pub fn context(&self) -> Option<&SpanContext> {
        self.0.as_ref()
    }
}
