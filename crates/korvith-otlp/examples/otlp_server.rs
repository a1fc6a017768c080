//! The server half of the cross-process example: answers one HTTP request on 127.0.0.1
//! (the port is printed as `port N`), continuing the trace its `traceparent` header
//! names. Prints `span NAME TRACEPARENT` for the span that handled it.

use korvith::instrument;
use korvith_otlp::Extracted;
use std::io::{BufRead, BufReader, Write};
use std::net::TcpListener;
use std::time::Duration;

#[instrument(parent = remote, skip(remote), fields(otel.kind = "server", http.method = method))]
fn serve(remote: Extracted, method: &str) -> &'static str {
    let ctx = korvith_otlp::current_context().expect("inside a span");
    println!("span serve {}", ctx.traceparent());
    "hello"
}

fn main() {
    let otlp = korvith_otlp::Builder::from_env()
        .install()
        .expect("the exporter starts");
    let listener = TcpListener::bind("127.0.0.1:0").expect("bind");
    println!("port {}", listener.local_addr().unwrap().port());
    let (stream, _) = listener.accept().expect("accept");
    stream
        .set_read_timeout(Some(Duration::from_secs(10)))
        .unwrap();
    let mut reader = BufReader::new(stream.try_clone().unwrap());
    let mut request_line = String::new();
    reader.read_line(&mut request_line).unwrap();
    let (mut traceparent, mut tracestate) = (None, None);
    loop {
        let mut line = String::new();
        if reader.read_line(&mut line).unwrap() == 0 || line.trim().is_empty() {
            break;
        }
        if let Some((name, value)) = line.split_once(':') {
            match name.trim().to_ascii_lowercase().as_str() {
                "traceparent" => traceparent = Some(value.trim().to_owned()),
                "tracestate" => tracestate = Some(value.trim().to_owned()),
                _ => {}
            }
        }
    }
    let remote = korvith_otlp::extract(traceparent.as_deref(), tracestate.as_deref());
    assert!(remote.context().is_some(), "the client sends its context");
    let method = request_line.split(' ').next().unwrap_or("").to_owned();
    let body = serve(remote, &method);
    let mut stream = stream;
    write!(
        stream,
        "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.len(),
        body
    )
    .unwrap();
    let stats = otlp.shutdown();
    println!(
        "stats exported={} dropped={} failed={}",
        stats.exported, stats.dropped, stats.failed
    );
}
