//! What a service built the README's way (an `#[instrument(parent = remote)]` handler
//! calling `inject()`) passes on for each incoming `traceparent` and `tracestate`.

use korvith::instrument;
use korvith_otlp::{Extracted, Sampler};
use std::time::Duration;

#[instrument(parent = remote, skip(remote))]
fn handle(remote: Extracted) -> Vec<(&'static str, String)> {
    // Two outgoing calls of one request carry the same trace.
    let first = korvith_otlp::inject();
    assert_eq!(korvith_otlp::inject()[0].1, first[0].1);
    first
}

#[instrument(parent = remote, skip(remote))]
fn handle_context(remote: &korvith_otlp::SpanContext) -> Vec<(&'static str, String)> {
    korvith_otlp::inject()
}

#[instrument]
fn local_root() -> Vec<(&'static str, String)> {
    local_child()
}

#[instrument]
fn local_child() -> Vec<(&'static str, String)> {
    korvith_otlp::inject()
}

const T: &str = "4bf92f3577b34da6a3ce929d0e0e4736";
const S: &str = "00f067aa0ba902b7";

/// What the service must send on: the caller's trace with these flags and tracestate, or
/// (`None`) a trace of its own with these flags.
struct Want {
    same_trace: bool,
    flags: &'static str,
    tracestate: String,
}

fn keep(flags: &'static str, tracestate: &str) -> Want {
    Want {
        same_trace: true,
        flags,
        tracestate: tracestate.to_owned(),
    }
}

fn restart(flags: &'static str) -> Want {
    Want {
        same_trace: false,
        flags,
        tracestate: String::new(),
    }
}

fn exporter(sampler: Sampler) -> korvith_otlp::OtlpCollector {
    korvith_otlp::Builder::new()
        .endpoint("http://127.0.0.1:9/v1/traces")
        .sampler(sampler)
        .retry(1, Duration::from_millis(1), Duration::from_millis(1))
        .build()
        .unwrap()
}

/// (trace id, span id, flags) of a `traceparent` this crate wrote.
fn parts(traceparent: &str) -> (String, String, String) {
    let p: Vec<&str> = traceparent.split('-').collect();
    assert_eq!((p.len(), p[0]), (4, "00"), "{traceparent}");
    (p[1].to_owned(), p[2].to_owned(), p[3].to_owned())
}

fn check(got: &[(&'static str, String)], want: &Want, what: &str) {
    assert_eq!(got[0].0, "traceparent", "{what}");
    let (trace, span, flags) = parts(&got[0].1);
    assert_eq!(trace == T, want.same_trace, "{what}: {got:?}");
    assert_ne!(span, S, "{what}: the span passes on an id of its own");
    assert_eq!(flags, want.flags, "{what}: {got:?}");
    let state = got.get(1).map(|(name, v)| {
        assert_eq!(*name, "tracestate", "{what}");
        v.clone()
    });
    assert_eq!(
        state.unwrap_or_default(),
        want.tracestate,
        "{what}: {got:?}"
    );
}

#[test]
fn what_a_participant_sends_on() {
    let tp = |flags: &str| format!("00-{T}-{S}-{flags}");
    let key_242 = format!("{}@v", "t".repeat(240));
    let members = |n: usize| {
        (0..n)
            .map(|i| format!("k{i}=v"))
            .collect::<Vec<_>>()
            .join(",")
    };
    let always = exporter(Sampler::Always);
    let never = exporter(Sampler::Never);
    let cases: Vec<(
        &korvith_otlp::OtlpCollector,
        Option<String>,
        Option<String>,
        Want,
    )> = vec![
        (
            &always,
            Some(tp("01")),
            Some("nodec=no".into()),
            keep("01", "nodec=no"),
        ),
        // An unsampled caller: the trace and its tracestate go on, unsampled.
        (
            &always,
            Some(tp("00")),
            Some("nodec=no".into()),
            keep("00", "nodec=no"),
        ),
        (&never, Some(tp("00")), None, keep("00", "")),
        (&never, Some(tp("01")), None, keep("01", "")),
        // The random-trace-id flag stays with its trace; reserved bits go.
        (&always, Some(tp("03")), None, keep("03", "")),
        (
            &always,
            Some(tp("02")),
            Some("a=1".into()),
            keep("02", "a=1"),
        ),
        (&always, Some(tp("ff")), None, keep("03", "")),
        (&always, Some(tp("09")), None, keep("01", "")),
        // Blanks around the values.
        (
            &always,
            Some(format!(" {}\t", tp("01"))),
            Some(" a=1 ,\t, b=2 ".into()),
            keep("01", "a=1,b=2"),
        ),
        // A later version's extra fields are dropped; the version sent is 00.
        (
            &always,
            Some(format!("01-{T}-{S}-01-extra")),
            None,
            keep("01", ""),
        ),
        // Every key form, and a bad member going alone.
        (
            &always,
            Some(tp("01")),
            Some("foo@=1,bar=2".into()),
            keep("01", "foo@=1,bar=2"),
        ),
        (
            &always,
            Some(tp("01")),
            Some("foo@@bar=1".into()),
            keep("01", "foo@@bar=1"),
        ),
        (
            &always,
            Some(tp("01")),
            Some(format!("{key_242}=1")),
            keep("01", &format!("{key_242}=1")),
        ),
        (
            &always,
            Some(tp("01")),
            Some("1a=x,t@v=y".into()),
            keep("01", "1a=x,t@v=y"),
        ),
        (
            &always,
            Some(tp("01")),
            Some("FOO=1,bar=2".into()),
            keep("01", "bar=2"),
        ),
        (
            &always,
            Some(tp("01")),
            Some("foo =1,bar=2".into()),
            keep("01", "bar=2"),
        ),
        (
            &always,
            Some(tp("01")),
            Some("foo=1,foo=2".into()),
            keep("01", "foo=1"),
        ),
        // Member limits: 32 pass, 33 are no list.
        (
            &always,
            Some(tp("01")),
            Some(members(32)),
            keep("01", &members(32)),
        ),
        (&always, Some(tp("01")), Some(members(33)), keep("01", "")),
        // No valid caller: a trace of our own, random and sampled by the sampler.
        (&always, None, Some("a=1".into()), restart("03")),
        (&never, None, None, restart("02")),
        (
            &always,
            Some(tp("01").to_uppercase()),
            Some("a=1".into()),
            restart("03"),
        ),
        (&always, Some(format!("ff-{T}-{S}-01")), None, restart("03")),
        (
            &always,
            Some(format!("00-{T}-{S}-01-extra")),
            None,
            restart("03"),
        ),
        (
            &always,
            Some(format!("00-{}-{S}-01", "0".repeat(32))),
            None,
            restart("03"),
        ),
        (
            &always,
            Some(format!("00-{T}-{}-01", "0".repeat(16))),
            None,
            restart("03"),
        ),
    ];
    for (otlp, traceparent, tracestate, want) in &cases {
        let what = format!("{traceparent:?} {tracestate:?}");
        let remote = korvith_otlp::extract(traceparent.as_deref(), tracestate.as_deref());
        let sent = korvith::with_default((*otlp).clone(), || handle(remote));
        check(&sent, want, &what);
    }
    // Local spans: an unsampled root and its child make one trace with the flags kept.
    let sent = korvith::with_default(never.clone(), || (local_root(), local_root()));
    let (a, b) = (parts(&sent.0[0].1), parts(&sent.1[0].1));
    assert_eq!((a.2.as_str(), b.2.as_str()), ("02", "02"));
    assert_ne!(a.0, b.0, "two roots, two traces");
    korvith::with_default(never.clone(), || {
        korvith::span!(korvith::Level::INFO, "root").in_scope(|| {
            let root = korvith_otlp::current_context().unwrap();
            let child = parts(&local_child()[0].1);
            assert_eq!(child.0, root.trace_id().to_string());
            assert_ne!(child.1, root.span_id().to_string());
        })
    });
    // A context made by hand: its tracestate cannot carry a header of its own.
    let trace = korvith_otlp::TraceId::from_hex(T).unwrap();
    let span = korvith_otlp::SpanId::from_hex(S).unwrap();
    let flags = korvith_otlp::TraceFlags::SAMPLED;
    let forged = korvith_otlp::SpanContext::new(trace, span, flags, "a=b\r\nX-Injected: 1,c=d");
    let sent = korvith::with_default(always.clone(), || handle_context(&forged));
    check(&sent, &keep("01", "c=d"), "a tracestate with a line break");
    for otlp in [always, never] {
        otlp.shutdown(Duration::from_millis(200));
    }
}
