//! A service that continues its caller's trace and passes it on, built the way the
//! README shows: for each request to `/forward/PORT` on 127.0.0.1 (its own port is
//! printed as `port N`), an `#[instrument(parent = remote)]` handler calls
//! `127.0.0.1:PORT` with the headers of `korvith_otlp::inject()`, then answers 200.
//! A request to `/quit` ends it.

use korvith::instrument;
use korvith_otlp::Extracted;
use std::io::{BufRead, BufReader, Read, Write};
use std::net::{TcpListener, TcpStream};
use std::time::Duration;

#[instrument(parent = remote, skip(remote), fields(otel.kind = "server"))]
fn handle(remote: Extracted, next: u16) {
    let mut request = String::from("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
    for (name, value) in korvith_otlp::inject() {
        request.push_str(&format!("{}: {}\r\n", name, value));
    }
    request.push_str("\r\n");
    let mut stream = TcpStream::connect(("127.0.0.1", next)).expect("the next hop listens");
    stream
        .set_read_timeout(Some(Duration::from_secs(10)))
        .unwrap();
    stream.write_all(request.as_bytes()).unwrap();
    let mut answer = Vec::new();
    let _ = stream.read_to_end(&mut answer);
}

/// The request line and every header, repeated ones included, in order.
fn read_request(stream: &TcpStream) -> (String, Vec<(String, String)>) {
    let mut reader = BufReader::new(stream);
    let mut request_line = String::new();
    reader.read_line(&mut request_line).unwrap();
    let mut headers = Vec::new();
    loop {
        let mut line = String::new();
        if reader.read_line(&mut line).unwrap() == 0 || line.trim().is_empty() {
            break;
        }
        if let Some((name, value)) = line.split_once(':') {
            let blank = |c| c == ' ' || c == '\t' || c == '\r' || c == '\n';
            headers.push((name.to_owned(), value.trim_matches(blank).to_owned()));
        }
    }
    (request_line, headers)
}

fn main() {
    let otlp = korvith_otlp::Builder::from_env()
        .install()
        .expect("the exporter starts");
    let listener = TcpListener::bind("127.0.0.1:0").expect("bind");
    println!("port {}", listener.local_addr().unwrap().port());
    for stream in listener.incoming() {
        let mut stream = stream.expect("accept");
        stream
            .set_read_timeout(Some(Duration::from_secs(10)))
            .unwrap();
        let (request_line, headers) = read_request(&stream);
        let path = request_line.split(' ').nth(1).unwrap_or("");
        if let Some(port) = path.strip_prefix("/forward/").and_then(|p| p.parse().ok()) {
            let pairs = headers.iter().map(|(n, v)| (n.as_str(), v.as_str()));
            handle(korvith_otlp::extract_headers(pairs), port);
        }
        stream
            .write_all(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            .unwrap();
        if path == "/quit" {
            break;
        }
    }
    let stats = otlp.shutdown();
    println!(
        "stats exported={} dropped={} failed={}",
        stats.exported, stats.dropped, stats.failed
    );
}
