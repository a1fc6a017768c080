//! The exporter's handles: which of them may wait for the export thread, and which must not.

use std::io::Read;
use std::net::TcpListener;
use std::sync::mpsc;
use std::thread;
use std::time::Duration;

/// A backend that accepts connections, reads the requests and never answers. The
/// returned receiver gets one message per connection, once its first bytes arrived.
fn silent_backend() -> (String, mpsc::Receiver<()>) {
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
    let (tx, rx) = mpsc::channel();
    thread::spawn(move || {
        let mut held = Vec::new();
        for stream in listener.incoming().flatten() {
            let mut stream = stream;
            let mut buf = [0u8; 1];
            if stream.read(&mut buf).map_or(false, |n| n > 0) {
                let _ = tx.send(());
            }
            held.push(stream);
        }
    });
    (url, rx)
}

/// Runs `f` on another thread; whether it returned within `limit`.
fn returns_within(limit: Duration, f: impl FnOnce() + Send + 'static) -> bool {
    let (tx, rx) = mpsc::channel();
    thread::spawn(move || {
        f();
        let _ = tx.send(());
    });
    rx.recv_timeout(limit).is_ok()
}

#[test]
fn dropping_the_last_collector_handle_returns_while_a_request_hangs() {
    let (url, requests) = silent_backend();
    let otlp = korvith_otlp::Builder::new()
        .endpoint(&url)
        .batch_size(1)
        .timeout(Duration::from_secs(60))
        .shutdown_timeout(Duration::from_secs(60))
        .build()
        .unwrap();
    korvith::with_default(otlp.clone(), || {
        korvith::span!(korvith::Level::INFO, "queued").in_scope(|| {});
    });
    // The export thread is now waiting for an answer that never comes.
    requests.recv_timeout(Duration::from_secs(10)).unwrap();
    // The span that held the collector's last clone closes on some thread: it must not
    // wait for the export thread.
    assert!(returns_within(Duration::from_secs(5), move || drop(otlp)));
}
