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

/// A backend that answers 200 to every request; the receiver gets one message per
/// request.
fn answering_backend() -> (String, mpsc::Receiver<()>) {
    use std::io::{BufRead, BufReader, Write};
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
    let (tx, rx) = mpsc::channel();
    thread::spawn(move || {
        for stream in listener.incoming().flatten() {
            let tx = tx.clone();
            thread::spawn(move || {
                let mut reader = BufReader::new(stream.try_clone().unwrap());
                let mut length = 0;
                loop {
                    let mut line = String::new();
                    if reader.read_line(&mut line).unwrap_or(0) == 0 {
                        return;
                    }
                    let lower = line.to_ascii_lowercase();
                    if let Some(v) = lower.strip_prefix("content-length:") {
                        length = v.trim().parse().unwrap_or(0);
                    }
                    if line == "\r\n" {
                        let mut body = vec![0; length];
                        if reader.read_exact(&mut body).is_err() {
                            return;
                        }
                        let _ = tx.send(());
                        let mut out = &stream;
                        let _ = out.write_all(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                        length = 0;
                    }
                }
            });
        }
    });
    (url, rx)
}

#[test]
fn spans_queued_when_the_last_handle_drops_are_still_sent() {
    let (url, requests) = answering_backend();
    let otlp = korvith_otlp::Builder::new()
        .endpoint(&url)
        .delay(Duration::from_secs(60))
        .build()
        .unwrap();
    korvith::with_default(otlp.clone(), || {
        korvith::span!(korvith::Level::INFO, "queued").in_scope(|| {});
    });
    assert!(returns_within(Duration::from_secs(5), move || drop(otlp)));
    // Nothing asked for a flush and the batch delay is a minute away: the drop did.
    requests.recv_timeout(Duration::from_secs(10)).unwrap();
}
