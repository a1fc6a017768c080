//! A scripted OTLP backend on 127.0.0.1 for the tests: request `n` (counted over all
//! connections) gets `script[n]`, the last entry repeating; connections are kept open
//! between requests unless the entry ends them.
// Each test program uses the part it needs.
#![allow(dead_code)]

use std::io::{BufRead, BufReader, Read, Write};
use std::net::{TcpListener, TcpStream};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;
use std::thread;
use std::time::Duration;

/// What the backend does with one request.
#[derive(Clone, Copy, Debug)]
pub enum Act {
    /// Writes these bytes, and keeps the connection.
    Answer(&'static str),
    /// Writes these bytes, and closes the connection.
    AnswerAndClose(&'static str),
    /// Writes these bytes again and again until the client goes away.
    Endless(&'static str),
    /// Closes the connection without a byte of answer.
    Close,
    /// Resets the connection (closes it with the request's body unread).
    Reset,
}

pub const OK: &str = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

pub struct Backend {
    pub url: String,
    requests: Arc<AtomicUsize>,
    connections: Arc<AtomicUsize>,
}

impl Backend {
    pub fn start(script: Vec<Act>) -> Backend {
        let listener = TcpListener::bind("127.0.0.1:0").unwrap();
        let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
        let requests = Arc::new(AtomicUsize::new(0));
        let connections = Arc::new(AtomicUsize::new(0));
        let (r, c) = (Arc::clone(&requests), Arc::clone(&connections));
        let script = Arc::new(script);
        thread::spawn(move || {
            for stream in listener.incoming().flatten() {
                c.fetch_add(1, Ordering::SeqCst);
                let (r, script) = (Arc::clone(&r), Arc::clone(&script));
                thread::spawn(move || serve(stream, &r, &script));
            }
        });
        Backend {
            url,
            requests,
            connections,
        }
    }

    /// Requests whose head arrived.
    pub fn requests(&self) -> usize {
        self.requests.load(Ordering::SeqCst)
    }

    pub fn connections(&self) -> usize {
        self.connections.load(Ordering::SeqCst)
    }
}

fn serve(stream: TcpStream, requests: &AtomicUsize, script: &[Act]) {
    let _ = stream.set_read_timeout(Some(Duration::from_secs(20)));
    let mut reader = BufReader::new(stream.try_clone().unwrap());
    let mut stream = stream;
    loop {
        let mut length = 0usize;
        let mut lines = 0;
        loop {
            let mut line = String::new();
            if reader.read_line(&mut line).unwrap_or(0) == 0 {
                return;
            }
            if line == "\r\n" {
                break;
            }
            lines += 1;
            if let Some(v) = line.to_ascii_lowercase().strip_prefix("content-length:") {
                length = v.trim().parse().unwrap();
            }
        }
        if lines == 0 {
            return;
        }
        let n = requests.fetch_add(1, Ordering::SeqCst);
        let act = script[n.min(script.len() - 1)];
        if let Act::Reset = act {
            // Unread bytes in the receive buffer make the close a reset.
            thread::sleep(Duration::from_millis(20));
            return;
        }
        let mut body = vec![0; length];
        if reader.read_exact(&mut body).is_err() {
            return;
        }
        match act {
            Act::Answer(bytes) => {
                if stream.write_all(bytes.as_bytes()).is_err() {
                    return;
                }
            }
            Act::AnswerAndClose(bytes) => {
                let _ = stream.write_all(bytes.as_bytes());
                return;
            }
            Act::Endless(bytes) => while stream.write_all(bytes.as_bytes()).is_ok() {},
            Act::Close | Act::Reset => return,
        }
    }
}
