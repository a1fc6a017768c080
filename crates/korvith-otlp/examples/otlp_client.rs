//! The client half of the cross-process example: calls the server on 127.0.0.1 at the
//! port given as the first argument, sending its span's context as `traceparent` (and a
//! `tracestate`). Prints `span call TRACEPARENT` for its span.

use korvith::instrument;
use std::io::{Read, Write};
use std::net::TcpStream;
use std::time::Duration;

#[instrument(fields(otel.kind = "client"))]
fn call(port: u16) -> String {
    let ctx = korvith_otlp::current_context().expect("inside a span");
    println!("span call {}", ctx.traceparent());
    let mut stream = TcpStream::connect(("127.0.0.1", port)).expect("the server listens");
    stream
        .set_read_timeout(Some(Duration::from_secs(10)))
        .unwrap();
    let mut request = String::from("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (name, value) in korvith_otlp::inject() {
        request.push_str(&format!("{}: {}\r\n", name, value));
    }
    // A vendor's entry, to check that the server passes tracestate on.
    request.push_str("tracestate: korvith=client\r\n\r\n");
    stream.write_all(request.as_bytes()).unwrap();
    let mut answer = String::new();
    stream.read_to_string(&mut answer).unwrap();
    answer
}

fn main() {
    let port: u16 = std::env::args()
        .nth(1)
        .and_then(|p| p.parse().ok())
        .expect("usage: otlp_client PORT");
    let otlp = korvith_otlp::Builder::from_env()
        .install()
        .expect("the exporter starts");
    let answer = call(port);
    assert!(answer.ends_with("hello"), "{answer:?}");
    let stats = otlp.shutdown();
    println!(
        "stats exported={} dropped={} failed={}",
        stats.exported, stats.dropped, stats.failed
    );
}
