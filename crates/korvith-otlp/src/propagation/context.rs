//! W3C trace context: the `traceparent` and `tracestate` headers.

use crate::propagation::flags::TraceFlags;
use crate::propagation::ids::{decode_hex, SpanId, TraceId};
use crate::propagation::tracestate;
use std::fmt;
use std::sync::Arc;

/// A span's identity as it travels between processes: trace id, span id, the trace
/// flags, and the `tracestate` list.
///
/// Made by [`SpanContext::extract`] from incoming headers, by [`SpanContext::new`], or
/// by [`crate::current_context`] for the span running now; written out by
/// [`SpanContext::traceparent`] and [`SpanContext::tracestate`].
///
/// ```
/// use korvith_otlp::SpanContext;
/// let ctx = SpanContext::extract(
///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
///     Some("congo=t61rcWkgMzE"),
/// )
/// .unwrap();
/// assert!(ctx.is_sampled() && ctx.is_remote());
/// assert_eq!(ctx.span_id().to_string(), "00f067aa0ba902b7");
/// assert_eq!(ctx.traceparent(), "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
/// assert_eq!(ctx.tracestate(), "congo=t61rcWkgMzE");
/// ```
#[derive(Clone, PartialEq, Eq, Hash)]
pub struct SpanContext {
    trace_id: TraceId,
    span_id: SpanId,
    flags: TraceFlags,
    // Shared: every span of a trace carries the same list; `None` when it is empty.
    trace_state: Option<Arc<str>>,
    remote: bool,
}

impl SpanContext {
    /// A context made here (not remote). `trace_state` goes through the same rules as
    /// an incoming header's: members off the grammar (a line break, a bad key) are left
    /// out, so nothing given here can break the header it is sent in.
    ///
    /// ```
    /// use korvith_otlp::{SpanContext, SpanId, TraceFlags, TraceId};
    /// let ctx = SpanContext::new(TraceId::random(), SpanId::random(), TraceFlags::SAMPLED, "a=1");
    /// assert!(ctx.traceparent().ends_with("-01") && !ctx.is_remote());
    /// let bad = SpanContext::new(TraceId::random(), SpanId::random(), TraceFlags::NONE, "a=b\r\nX-Injected: 1");
    /// assert_eq!(bad.tracestate(), "");
    /// ```
    pub fn new(
        trace_id: TraceId,
        span_id: SpanId,
        flags: TraceFlags,
        trace_state: &str,
    ) -> SpanContext {
        SpanContext::from_parts(trace_id, span_id, flags, clean_state(trace_state))
    }

    /// A context from parts already checked: the list is one that `tracestate::clean`
    /// gave (through another context).
    pub(crate) fn from_parts(
        trace_id: TraceId,
        span_id: SpanId,
        flags: TraceFlags,
        trace_state: Option<Arc<str>>,
    ) -> SpanContext {
        SpanContext {
            trace_id,
            span_id,
            flags,
            trace_state,
            remote: false,
        }
    }

    /// Reads a `traceparent` header value and, optionally, the `tracestate` that came
    /// with it (repeated `tracestate` headers joined with commas). `None` when
    /// `traceparent` is invalid (then the caller starts a new trace); `tracestate`
    /// members that are invalid are left out, the context kept.
    ///
    /// Version `00` must be exactly `00-<32 hex>-<16 hex>-<2 hex>`; a later version may
    /// append `-...` fields, which are ignored; version `ff`, uppercase hex and all-zero
    /// ids are invalid. Of the flags, the sampled and random-trace-id bits are kept.
    ///
    /// ```
    /// use korvith_otlp::SpanContext;
    /// assert!(SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", None)
    ///     .map_or(false, |c| !c.is_sampled()));
    /// assert!(SpanContext::extract("garbage", None).is_none());
    /// ```
    pub fn extract(traceparent: &str, tracestate: Option<&str>) -> Option<SpanContext> {
        let value = traceparent.trim_matches(|c| c == ' ' || c == '\t');
        let bytes = value.as_bytes();
        if bytes.len() < 55 || bytes[2] != b'-' || bytes[35] != b'-' || bytes[52] != b'-' {
            return None;
        }
        let mut version = [0u8; 1];
        if !decode_hex(&value[0..2], &mut version) || version[0] == 0xff {
            return None;
        }
        if version[0] == 0 && bytes.len() != 55 {
            return None;
        }
        if bytes.len() > 55 && bytes[55] != b'-' {
            return None;
        }
        let trace_id = TraceId::from_hex(&value[3..35])?;
        let span_id = SpanId::from_hex(&value[36..52])?;
        let mut flags = [0u8; 1];
        if !decode_hex(&value[53..55], &mut flags) {
            return None;
        }
        Some(SpanContext {
            trace_id,
            span_id,
            flags: TraceFlags::from_bits(flags[0]),
            trace_state: tracestate.and_then(clean_state),
            remote: true,
        })
    }

    /// The `traceparent` header value for this context (version `00`).
    ///
    /// ```
    /// # use korvith_otlp::{SpanContext, SpanId, TraceFlags, TraceId};
    /// let ctx = SpanContext::new(TraceId::from_hex("4bf92f3577b34da6a3ce929d0e0e4736").unwrap(), SpanId::from_hex("00f067aa0ba902b7").unwrap(), TraceFlags::RANDOM, "");
    /// assert_eq!(ctx.traceparent(), "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-02");
    /// ```
    pub fn traceparent(&self) -> String {
        format!("00-{}-{}-{}", self.trace_id, self.span_id, self.flags)
    }

    /// The `tracestate` header value (empty when there is none): send the header only
    /// when this is not empty.
    ///
    /// ```
    /// let ctx = korvith_otlp::SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", Some(" a=1 ,b=2")).unwrap();
    /// assert_eq!(ctx.tracestate(), "a=1,b=2");
    /// ```
    pub fn tracestate(&self) -> &str {
        self.trace_state.as_deref().unwrap_or("")
    }

    /// The trace's id.
    ///
    /// ```
    /// let ctx = korvith_otlp::SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", None).unwrap();
    /// assert_eq!(ctx.trace_id().to_string(), "4bf92f3577b34da6a3ce929d0e0e4736");
    /// ```
    pub fn trace_id(&self) -> TraceId {
        self.trace_id
    }

    /// The span's id.
    ///
    /// ```
    /// let ctx = korvith_otlp::SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", None).unwrap();
    /// assert_eq!(ctx.span_id().to_string(), "00f067aa0ba902b7");
    /// ```
    pub fn span_id(&self) -> SpanId {
        self.span_id
    }

    /// The trace flags.
    ///
    /// ```
    /// let ctx = korvith_otlp::SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-03", None).unwrap();
    /// assert!(ctx.flags().is_random());
    /// ```
    pub fn flags(&self) -> TraceFlags {
        self.flags
    }

    /// Whether the trace is sampled: its spans are recorded and exported.
    ///
    /// ```
    /// let ctx = korvith_otlp::SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", None).unwrap();
    /// assert!(!ctx.is_sampled());
    /// ```
    pub fn is_sampled(&self) -> bool {
        self.flags.is_sampled()
    }

    /// Whether the context came from another process ([`SpanContext::extract`]).
    ///
    /// ```
    /// # use korvith_otlp::{SpanContext, SpanId, TraceFlags, TraceId};
    /// assert!(!SpanContext::new(TraceId::random(), SpanId::random(), TraceFlags::SAMPLED, "").is_remote());
    /// ```
    pub fn is_remote(&self) -> bool {
        self.remote
    }
}

impl fmt::Debug for SpanContext {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("SpanContext")
            .field("traceparent", &self.traceparent())
            .field("tracestate", &self.tracestate())
            .field("remote", &self.remote)
            .finish()
    }
}

fn clean_state(raw: &str) -> Option<Arc<str>> {
    let list = tracestate::clean(raw);
    if list.is_empty() {
        None
    } else {
        Some(Arc::from(list))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    const TRACE: &str = "4bf92f3577b34da6a3ce929d0e0e4736";
    const SPAN: &str = "00f067aa0ba902b7";

    #[test]
    fn traceparent_table() {
        let ok = |s: &str| SpanContext::extract(s, None).map(|c| (c.traceparent(), c.is_sampled()));
        let cases: &[(&str, Option<(&str, bool)>)] = &[
            (
                "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
                Some((
                    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
                    true,
                )),
            ),
            (
                "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00",
                Some((
                    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00",
                    false,
                )),
            ),
            // Unknown flags are not passed on; surrounding blanks are allowed.
            (
                " 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-09\t",
                Some((
                    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
                    true,
                )),
            ),
            // The random-trace-id flag is kept, with or without the sampled flag.
            (
                "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-03",
                Some((
                    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-03",
                    true,
                )),
            ),
            (
                "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-fe",
                Some((
                    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-02",
                    false,
                )),
            ),
            // A later version may carry more fields after a dash.
            (
                "01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-what-ever",
                Some((
                    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
                    true,
                )),
            ),
            (
                "01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01x",
                None,
            ),
            (
                "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-",
                None,
            ),
            (
                "ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
                None,
            ),
            (
                "00-00000000000000000000000000000000-00f067aa0ba902b7-01",
                None,
            ),
            (
                "00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01",
                None,
            ),
            (
                "00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01",
                None,
            ),
            (
                "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-0g",
                None,
            ),
            (
                "00_4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
                None,
            ),
            (
                "00-4bf92f3577b34da6a3ce929d0e0e473-600f067aa0ba902b7-01",
                None,
            ),
            ("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7", None),
            ("", None),
        ];
        for (input, want) in cases {
            let got = ok(input);
            let want = want.map(|(s, b)| (s.to_owned(), b));
            assert_eq!(got, want, "{input:?}");
        }
        let c = SpanContext::extract(&format!("00-{TRACE}-{SPAN}-01"), None).unwrap();
        assert_eq!(
            (c.trace_id().to_string(), c.span_id().to_string()),
            (TRACE.into(), SPAN.into())
        );
    }
}
