//! A backend that answers each request with a hostile answer drawn at random (a seeded
//! generator: a failure names its seed): every batch ends up exported or failed, every
//! flush finishes, and the export thread outlives them all. The short run is part of
//! `cargo test`; `scripts/checks/49-otlp-hostile-soak.sh` runs the long one.

mod backend;

use backend::{Act, Backend, OK};
use std::time::Duration;

#[korvith::instrument]
fn work(n: u64) -> u64 {
    n + 1
}

/// What the backend may do with a request.
const ACTS: &[Act] = &[
    Act::Answer(OK),
    Act::Answer(OK),
    Act::Answer(OK),
    Act::AnswerAndClose(OK),
    Act::Answer("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"),
    Act::Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"),
    Act::Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\nffffffffffffffff\r\n"),
    // A body cut short (kept open, it would hold the client until its timeout).
    Act::AnswerAndClose("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab"),
    Act::Answer("HTTP/1.1 200 OK\r\n\r\n"),
    Act::Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
    Act::Endless("HTTP/1.1 100 Continue\r\n\r\n"),
    Act::Answer("HTTP/1.1 503 Busy\r\nRetry-After: Sun, 06 Nov 999999999999 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n"),
    Act::Answer("HTTP/1.1 429 Slow down\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n"),
    Act::Answer("HTTP/1.1 400 Bad\r\nContent-Type: application/x-protobuf\r\nContent-Length: 5\r\n\r\n\x12\x03bad"),
    Act::Answer("HTTP/1.1 400 Bad\r\nContent-Type: application/x-protobuf\r\nContent-Length: 3\r\n\r\n\x12\x7f\x7f"),
    Act::Answer("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"),
    Act::Answer("HTTP/1.1 101 Switching Protocols\r\n\r\n"),
    Act::Answer("SSH-2.0-OpenSSH_9.2\r\n"),
    Act::Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nstray bytes"),
    Act::AnswerAndClose("HTTP/1.1 200 OK\r\nContent-"),
    Act::Close,
    Act::Reset,
];

/// `batches` batches of one span each to a backend acting by `seed`.
fn soak(batches: usize, seed: u64) {
    let mut state = seed | 1;
    let script: Vec<Act> = (0..batches * 3)
        .map(|_| {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            ACTS[(state % ACTS.len() as u64) as usize]
        })
        .collect();
    let backend = Backend::start(script);
    let otlp = korvith_otlp::Builder::new()
        .endpoint(&backend.url)
        .timeout(Duration::from_millis(500))
        .retry(2, Duration::from_millis(1), Duration::from_millis(1))
        .report_errors(false)
        .build()
        .unwrap();
    for n in 0..batches {
        korvith::with_default(otlp.clone(), || work(n as u64));
        assert!(
            otlp.flush(Duration::from_secs(10)),
            "seed {seed}: batch {n} not flushed"
        );
    }
    let stats = otlp.shutdown(Duration::from_secs(5));
    assert_eq!(
        stats.exported + stats.failed + stats.dropped,
        batches as u64,
        "seed {seed}: {stats:?}"
    );
    assert_eq!(stats.dropped, 0, "seed {seed}: {stats:?}");
}

#[test]
fn random_hostile_answers_cost_at_most_their_batches() {
    for seed in [1, 0x5eed, 0xdead_beef] {
        soak(100, seed);
    }
}

/// The long run, in a release build: `cargo test --release --test hostile_soak --
/// --ignored`.
#[test]
#[ignore]
fn random_hostile_answers_at_length() {
    let batches = std::env::var("KORVITH_OTLP_SOAK_BATCHES")
        .ok()
        .and_then(|v| v.parse().ok())
        .unwrap_or(5_000);
    for seed in 1..=4u64 {
        soak(batches / 4, seed.wrapping_mul(0x9e37_79b9_7f4a_7c15));
    }
}
