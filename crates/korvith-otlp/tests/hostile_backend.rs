//! Backends that answer badly, or not at all: whatever they send, the span is
//! exported, retried or counted as failed, and the export thread goes on.

mod backend;

use backend::{Act, Backend, OK};
use std::time::Duration;

#[korvith::instrument]
fn work(n: u64) -> u64 {
    n + 1
}

/// Exports `spans` spans, one batch each, to `backend`; whether every flush finished,
/// and the counters after shutdown.
fn export(backend: &Backend, spans: usize) -> (bool, korvith_otlp::Stats) {
    let otlp = korvith_otlp::Builder::new()
        .endpoint(&backend.url)
        .timeout(Duration::from_secs(3))
        .retry(3, Duration::from_millis(10), Duration::from_millis(50))
        .build()
        .unwrap();
    let mut flushed = true;
    for n in 0..spans {
        korvith::with_default(otlp.clone(), || work(n as u64));
        flushed &= otlp.flush(Duration::from_secs(10));
    }
    (flushed, otlp.shutdown(Duration::from_secs(1)))
}

const CONTINUE: &str = "HTTP/1.1 100 Continue\r\n\r\n";

#[test]
fn hostile_answers_cost_at_most_their_batch() {
    // (what the backend does, spans exported, spans failed, requests it got, what
    // the last error says)
    let cases: &[(&[Act], u64, u64, usize, &str)] = &[
        (&[Act::Endless(CONTINUE)], 0, 1, 1, "too many interim"),
        (
            &[Act::Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\nffffffffffffffff\r\n")],
            1, 0, 1, "",
        ),
        (
            &[Act::Answer("HTTP/1.1 503 Busy\r\nRetry-After: Sun, 06 Nov 999999999999 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n"), Act::Answer(OK)],
            1, 0, 2, "",
        ),
        (
            &[Act::Answer("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n")],
            0, 1, 1, "content-length",
        ),
        // Nothing answered: tried again, like a refused connection.
        (&[Act::Close, Act::Answer(OK)], 1, 0, 2, ""),
        (&[Act::Reset, Act::Answer(OK)], 1, 0, 2, ""),
        (&[Act::AnswerAndClose("HTTP/1.1 200 OK\r\nContent-"), Act::Answer(OK)], 1, 0, 2, ""),
        (&[Act::Close], 0, 1, 3, "gave up after 3 attempts"),
        // What the backend says with a refusal ends up in the error.
        (
            &[Act::Answer("HTTP/1.1 400 Bad Request\r\nContent-Type: application/x-protobuf\r\nContent-Length: 15\r\n\r\n\x08\x03\x12\x0bbad request")],
            0, 1, 1, "status 400: bad request",
        ),
        (
            &[Act::Answer("HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nno key\r\n\r\n0\r\n\r\n")],
            0, 1, 1, "status 401: no key",
        ),
        // Accepted but for what the backend's partial success rejected.
        (
            &[Act::Answer("HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nContent-Length: 13\r\n\r\n\x0a\x0b\x08\x01\x12\x07too old")],
            0, 1, 1, "the backend rejected 1 of 1 spans: too old",
        ),
        (
            &[Act::Answer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 59\r\n\r\n{\"partialSuccess\":{\"rejectedSpans\":\"1\",\"errorMessage\":\"x\"}}")],
            0, 1, 1, "the backend rejected 1 of 1 spans: x",
        ),
        (
            &[Act::Answer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 47\r\n\r\n{\"partialSuccess\":{\"errorMessage\":\"slow down\"}}")],
            1, 0, 1, "",
        ),
        // An answer that is not HTTP: final.
        (&[Act::Answer("SSH-2.0-OpenSSH_9.2\r\n"), Act::Answer(OK)], 0, 1, 1, "not an HTTP answer"),
    ];
    for (script, exported, failed, requests, error) in cases {
        let backend = Backend::start(script.to_vec());
        let (flushed, stats) = export(&backend, 1);
        let case = format!("{script:?}: {stats:?}");
        assert!(flushed, "{case}");
        assert_eq!(
            (stats.exported, stats.failed),
            (*exported, *failed),
            "{case}"
        );
        assert_eq!(backend.requests(), *requests, "{case}");
        let last = stats.last_error.unwrap_or_default();
        assert!(last.contains(error), "{case}");
    }
}

#[test]
fn one_connection_carries_every_batch_and_a_closed_one_is_replaced() {
    // (what the backend does, connections it saw for three batches)
    let cases: &[(&[Act], usize)] = &[
        (&[Act::Answer(OK)], 1),
        (&[Act::AnswerAndClose(OK)], 3),
        (
            &[Act::Answer(
                "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
            )],
            3,
        ),
        // The kept connection ends under the second request: sent again at once on a
        // new one, not counted as a failed try.
        (&[Act::Answer(OK), Act::Close, Act::Answer(OK)], 2),
    ];
    for (script, connections) in cases {
        let backend = Backend::start(script.to_vec());
        let (flushed, stats) = export(&backend, 3);
        let case = format!("{script:?}: {stats:?}");
        assert!(flushed, "{case}");
        assert_eq!((stats.exported, stats.failed), (3, 0), "{case}");
        assert_eq!(backend.connections(), *connections, "{case}");
    }
}
