//! W3C trace context: the `traceparent` and `tracestate` headers.

use crate::ids::{decode_hex, SpanId, TraceId};
use std::fmt;

/// A span's identity as it travels between processes: trace id, span id, the sampled
/// flag, and the `tracestate` list passed through unchanged.
///
/// Made by [`SpanContext::extract`] from incoming headers, or by
/// [`crate::current_context`] for the span running now; written out by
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
    flags: u8,
    trace_state: String,
    remote: bool,
}

const SAMPLED: u8 = 0x01;
const MAX_TRACESTATE_MEMBERS: usize = 32;
const MAX_TRACESTATE_LEN: usize = 512;

impl SpanContext {
    /// A context made here (not remote).
    ///
    /// ```
    /// use korvith_otlp::{SpanContext, SpanId, TraceId};
    /// let ctx = SpanContext::new(TraceId::random(), SpanId::random(), true, "");
    /// assert!(ctx.traceparent().ends_with("-01") && !ctx.is_remote());
    /// ```
    pub fn new(
        trace_id: TraceId,
        span_id: SpanId,
        sampled: bool,
        trace_state: &str,
    ) -> SpanContext {
        SpanContext {
            trace_id,
            span_id,
            flags: if sampled { SAMPLED } else { 0 },
            trace_state: trace_state.to_owned(),
            remote: false,
        }
    }

    /// Reads a `traceparent` header value and, optionally, the `tracestate` that came
    /// with it. `None` when `traceparent` is invalid (then the caller starts a new trace);
    /// an invalid `tracestate` is dropped, the context kept.
    ///
    /// Version `00` must be exactly `00-<32 hex>-<16 hex>-<2 hex>`; a later version may
    /// append `-...` fields, which are ignored; version `ff`, uppercase hex and all-zero
    /// ids are invalid.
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
            // Only the sampled flag is defined; the others are not passed on.
            flags: flags[0] & SAMPLED,
            trace_state: tracestate.and_then(clean_tracestate).unwrap_or_default(),
            remote: true,
        })
    }

    /// The `traceparent` header value for this context (version `00`).
    ///
    /// ```
    /// # use korvith_otlp::{SpanContext, SpanId, TraceId};
    /// let ctx = SpanContext::new(TraceId::from_hex("4bf92f3577b34da6a3ce929d0e0e4736").unwrap(), SpanId::from_hex("00f067aa0ba902b7").unwrap(), false, "");
    /// assert_eq!(ctx.traceparent(), "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00");
    /// ```
    pub fn traceparent(&self) -> String {
        format!("00-{}-{}-{:02x}", self.trace_id, self.span_id, self.flags)
    }

    /// The `tracestate` header value, as it came in (empty when there was none): send
    /// the header only when this is not empty.
    ///
    /// ```
    /// let ctx = korvith_otlp::SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", Some(" a=1 ,b=2")).unwrap();
    /// assert_eq!(ctx.tracestate(), "a=1,b=2");
    /// ```
    pub fn tracestate(&self) -> &str {
        &self.trace_state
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

    /// Whether the trace is sampled: its spans are recorded and exported.
    ///
    /// ```
    /// let ctx = korvith_otlp::SpanContext::extract("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", None).unwrap();
    /// assert!(!ctx.is_sampled());
    /// ```
    pub fn is_sampled(&self) -> bool {
        self.flags & SAMPLED != 0
    }

    /// Whether the context came from another process ([`SpanContext::extract`]).
    ///
    /// ```
    /// # use korvith_otlp::{SpanContext, SpanId, TraceId};
    /// assert!(!SpanContext::new(TraceId::random(), SpanId::random(), true, "").is_remote());
    /// ```
    pub fn is_remote(&self) -> bool {
        self.remote
    }
}

impl fmt::Debug for SpanContext {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("SpanContext")
            .field("traceparent", &self.traceparent())
            .field("tracestate", &self.trace_state)
            .field("remote", &self.remote)
            .finish()
    }
}

/// The `tracestate` list with blank members removed, or `None` when a member is not a
/// valid `key=value`, there are more than 32 members, or it is longer than 512
/// characters (then the whole list is dropped, as the format asks).
fn clean_tracestate(raw: &str) -> Option<String> {
    let members: Vec<&str> = raw
        .split(',')
        .map(|m| m.trim_matches(|c| c == ' ' || c == '\t'))
        .filter(|m| !m.is_empty())
        .collect();
    if members.len() > MAX_TRACESTATE_MEMBERS || !members.iter().all(|m| valid_member(m)) {
        return None;
    }
    let joined = members.join(",");
    if joined.len() > MAX_TRACESTATE_LEN {
        return None;
    }
    Some(joined)
}

fn valid_member(member: &str) -> bool {
    let (key, value) = match member.split_once('=') {
        Some(kv) => kv,
        None => return false,
    };
    valid_key(key) && valid_value(value)
}

// key = simple-key / multi-tenant-key, where simple-key is lcalpha followed by up to 255
// of lcalpha, digits, `_-*/`, and a multi-tenant key is `tenant@system`.
fn valid_key(key: &str) -> bool {
    let part = |s: &str, max: usize, first_digit_ok: bool| {
        let b = s.as_bytes();
        !b.is_empty()
            && b.len() <= max
            && (b[0].is_ascii_lowercase() || (first_digit_ok && b[0].is_ascii_digit()))
            && b.iter().all(|&c| {
                c.is_ascii_lowercase()
                    || c.is_ascii_digit()
                    || matches!(c, b'_' | b'-' | b'*' | b'/')
            })
    };
    match key.split_once('@') {
        None => part(key, 256, false),
        Some((tenant, system)) => part(tenant, 241, true) && part(system, 14, false),
    }
}

// value = up to 256 printable ASCII characters except `,` and `=`, not ending in a space.
fn valid_value(value: &str) -> bool {
    let b = value.as_bytes();
    !b.is_empty()
        && b.len() <= 256
        && b[b.len() - 1] != b' '
        && b.iter()
            .all(|&c| (0x20..=0x7e).contains(&c) && c != b',' && c != b'=')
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

    #[test]
    fn tracestate_is_passed_through_cleaned_or_dropped_whole() {
        let parent = format!("00-{TRACE}-{SPAN}-01");
        let state = |s: &str| {
            SpanContext::extract(&parent, Some(s))
                .unwrap()
                .tracestate()
                .to_owned()
        };
        let many: Vec<String> = (0..33).map(|i| format!("k{i}=v")).collect();
        let cases: &[(&str, &str)] = &[
            (
                "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7",
                "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7",
            ),
            (" congo=t61 , ,rojo=1 ", "congo=t61,rojo=1"),
            ("tenant1@vendor=x", "tenant1@vendor=x"),
            ("Upper=x", ""),
            ("novalue", ""),
            ("a=b=c", ""),
            ("a=ok,b=trailing ", "a=ok,b=trailing"),
            (&many.join(","), ""),
        ];
        for (input, want) in cases {
            assert_eq!(state(input), *want, "{input:?}");
        }
        let thirty_two: Vec<String> = (0..32).map(|i| format!("k{i}=v")).collect();
        assert_eq!(state(&thirty_two.join(",")), thirty_two.join(","));
    }
}
