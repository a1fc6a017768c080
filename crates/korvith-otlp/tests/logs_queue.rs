//! Log records have a queue, batches, retries and counters of their own: a backend that
//! holds the log requests fills and overflows the logs' queue, and the spans do not notice.

mod backend;

use korvith::Level;
use std::net::TcpListener;
use std::time::{Duration, Instant};

#[test]
fn a_stuck_logs_backend_drops_and_counts_log_records_only() {
    let spans = backend::Backend::start(vec![backend::Act::Answer(backend::OK)]);
    // Connections are taken (by the kernel) and never answered.
    let stuck = TcpListener::bind("127.0.0.1:0").unwrap();
    let ms = Duration::from_millis;
    let otlp = korvith_otlp::Builder::new()
        .endpoint(&spans.url)
        .logs_endpoint(&format!("http://{}/v1/logs", stuck.local_addr().unwrap()))
        .logs_timeout(ms(300))
        .queue_size(8)
        .batch_size(8)
        .retry(1, ms(10), ms(10))
        .report_errors(false)
        .build()
        .unwrap();
    korvith::with_default(otlp.clone(), || {
        korvith::span!(Level::INFO, "work").in_scope(|| {});
        for i in 0..100 {
            korvith::event!(Level::INFO, i, "event outside spans");
        }
    });
    let t0 = Instant::now();
    let stats = otlp.shutdown(Duration::from_secs(3));
    assert!(t0.elapsed() < Duration::from_secs(4), "{:?}", t0.elapsed());
    assert_eq!(
        (
            stats.exported,
            stats.dropped,
            stats.failed,
            stats.events_outside_spans
        ),
        (1, 0, 0, 0),
        "{stats:?}"
    );
    assert_eq!(stats.last_error, None);
    let logs = &stats.logs;
    assert_eq!(logs.exported, 0, "{logs:?}");
    assert_eq!(logs.dropped + logs.failed, 100, "{logs:?}");
    // At most one batch in flight and one queue full of them got past the limit.
    assert!(logs.dropped >= 100 - 16 && logs.failed >= 8, "{logs:?}");
    assert!(logs.last_error.is_some(), "{logs:?}");
}
