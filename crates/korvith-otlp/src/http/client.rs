//! A small HTTP/1.1 client: POSTs over one kept-alive `TcpStream`, every step bounded
//! by the request's deadline, the answer read with size limits.

use std::io::{self, BufReader, Read, Write};
use std::net::{SocketAddr, TcpStream, ToSocketAddrs};
use std::time::{Duration, Instant, SystemTime};

/// A parsed `http://` URL.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct Url {
    /// What the `Host` header says: host, and port when one was given.
    pub(crate) authority: String,
    pub(crate) host: String,
    pub(crate) port: u16,
    /// Path and query, at least `/`.
    pub(crate) path: String,
}

impl Url {
    pub(crate) fn parse(text: &str) -> Result<Url, String> {
        let rest = match text.get(..7) {
            Some(scheme) if scheme.eq_ignore_ascii_case("http://") => &text[7..],
            _ => {
                let hint = if text.len() >= 8 && text[..8].eq_ignore_ascii_case("https://") {
                    " (https is not supported: send to a local OpenTelemetry Collector over http, and let it forward over TLS)"
                } else {
                    ""
                };
                return Err(format!("endpoint {:?} is not an http:// URL{}", text, hint));
            }
        };
        let (authority, path) = match rest.find(['/', '?']) {
            Some(at) if rest.as_bytes()[at] == b'/' => (&rest[..at], rest[at..].to_owned()),
            Some(at) => (&rest[..at], format!("/{}", &rest[at..])),
            None => (rest, "/".to_owned()),
        };
        if authority.is_empty() || authority.contains('@') {
            return Err(format!(
                "endpoint {:?} has no host (or has user info)",
                text
            ));
        }
        let (host, port) = if let Some(inner) = authority.strip_prefix('[') {
            let close = inner
                .find(']')
                .ok_or_else(|| format!("endpoint {:?}: unclosed [", text))?;
            let host = &inner[..close];
            let after = &inner[close + 1..];
            (host, after.strip_prefix(':'))
        } else {
            match authority.rsplit_once(':') {
                Some((h, p)) => (h, Some(p)),
                None => (authority, None),
            }
        };
        let port = match port {
            None => 80,
            Some(p) => p
                .parse::<u16>()
                .map_err(|_| format!("endpoint {:?}: bad port {:?}", text, p))?,
        };
        if host.is_empty() || path.bytes().any(|b| b <= b' ' || b == 0x7f) {
            return Err(format!("endpoint {:?} is not a valid URL", text));
        }
        Ok(Url {
            authority: authority.to_owned(),
            host: host.to_owned(),
            port,
            path,
        })
    }
}

pub(crate) use crate::http::response::{Failure, Response};

/// Posts to one URL over a kept-alive connection (HTTP/1.1 persistent connections),
/// making a new one when there is none or the backend closed it.
pub(crate) struct Client {
    url: Url,
    /// The request head up to `Content-Length`'s value, the same for every request.
    head_start: String,
    connection: Option<BufReader<Deadlined>>,
}

impl Client {
    pub(crate) fn new(url: Url, headers: &[(String, String)], content_type: &str) -> Client {
        let mut head_start = format!(
            "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: {}\r\nUser-Agent: korvith-otlp/{}\r\n",
            url.path,
            url.authority,
            content_type,
            env!("CARGO_PKG_VERSION")
        );
        for (name, value) in headers {
            head_start.push_str(name);
            head_start.push_str(": ");
            head_start.push_str(value);
            head_start.push_str("\r\n");
        }
        head_start.push_str("Content-Length: ");
        Client {
            url,
            head_start,
            connection: None,
        }
    }

    /// Closes the kept connection, if any: after a failure whose cause is unknown.
    pub(crate) fn disconnect(&mut self) {
        self.connection = None;
    }

    /// Sends `body` and reads the answer, all before `deadline`.
    pub(crate) fn post(&mut self, body: &[u8], deadline: Instant) -> Result<Response, Failure> {
        let head = format!("{}{}\r\n\r\n", self.head_start, body.len());
        // A kept connection may have been closed by the backend since (an idle
        // timeout) in a way only the next request can see: when it ends before any
        // answer, the request goes once more, on a new connection.
        if let Some(kept) = self.connection.take().filter(still_open) {
            match exchange(kept, &head, body, deadline) {
                Ok((response, connection)) => {
                    self.connection = connection;
                    return Ok(response);
                }
                Err(Failure::Transport(e)) if e.kind() != io::ErrorKind::TimedOut => {}
                Err(e) => return Err(e),
            }
        }
        let stream = connect(&self.url, deadline)?;
        let fresh = BufReader::new(Deadlined { stream, deadline });
        let (response, connection) = exchange(fresh, &head, body, deadline)?;
        self.connection = connection;
        Ok(response)
    }
}

/// One request and its answer on `connection`, which comes back when it can carry the
/// next one.
fn exchange(
    mut connection: BufReader<Deadlined>,
    head: &str,
    body: &[u8],
    deadline: Instant,
) -> Result<(Response, Option<BufReader<Deadlined>>), Failure> {
    connection.get_mut().deadline = deadline;
    let stream = &mut connection.get_mut().stream;
    set_timeouts(stream, deadline)?;
    write_both(stream, head.as_bytes(), body)?;
    let response = crate::http::response::read_response(&mut connection, SystemTime::now())?;
    // Bytes beyond the answer were never asked for: the connection is out of step.
    let connection = (response.reusable && connection.buffer().is_empty()).then_some(connection);
    Ok((response, connection))
}

/// The head, then the body. Plain writes only: the standard library sends them with
/// `MSG_NOSIGNAL`, so a connection the backend closed is an error; a vectored write
/// (`writev`) raises SIGPIPE instead, which kills a program that has not ignored it.
fn write_both(stream: &mut TcpStream, head: &[u8], body: &[u8]) -> io::Result<()> {
    stream.write_all(head).map_err(timed_out)?;
    stream.write_all(body).map_err(timed_out)
}

/// Whether a kept connection is still open: no end of stream and no stray bytes
/// waiting on it, seen without blocking.
fn still_open(connection: &BufReader<Deadlined>) -> bool {
    let stream = &connection.get_ref().stream;
    if !connection.buffer().is_empty() || stream.set_nonblocking(true).is_err() {
        return false;
    }
    let idle =
        matches!(stream.peek(&mut [0u8; 1]), Err(e) if e.kind() == io::ErrorKind::WouldBlock);
    stream.set_nonblocking(false).is_ok() && idle
}

fn connect(url: &Url, deadline: Instant) -> io::Result<TcpStream> {
    let addrs: Vec<SocketAddr> = (url.host.as_str(), url.port).to_socket_addrs()?.collect();
    let mut last = io::Error::new(io::ErrorKind::NotFound, "the host has no address");
    for addr in addrs {
        let left = remaining(deadline)?;
        match TcpStream::connect_timeout(&addr, left) {
            Ok(stream) => {
                let _ = stream.set_nodelay(true);
                return Ok(stream);
            }
            Err(e) => last = e,
        }
    }
    Err(last)
}

fn remaining(deadline: Instant) -> io::Result<Duration> {
    let left = deadline.saturating_duration_since(Instant::now());
    if left < Duration::from_millis(1) {
        Err(io::Error::new(io::ErrorKind::TimedOut, "request timed out"))
    } else {
        Ok(left)
    }
}

fn set_timeouts(stream: &TcpStream, deadline: Instant) -> io::Result<()> {
    let left = remaining(deadline)?;
    stream.set_read_timeout(Some(left))?;
    stream.set_write_timeout(Some(left))
}

/// Every read first shortens the socket timeout to what is left before the deadline,
/// so a peer that trickles bytes cannot stretch the request.
struct Deadlined {
    stream: TcpStream,
    deadline: Instant,
}

impl Read for Deadlined {
    fn read(&mut self, buf: &mut [u8]) -> io::Result<usize> {
        set_timeouts(&self.stream, self.deadline)?;
        self.stream.read(buf).map_err(timed_out)
    }
}

/// A socket timeout, which Unix reports as `WouldBlock`, said as what it is.
fn timed_out(e: io::Error) -> io::Error {
    if e.kind() == io::ErrorKind::WouldBlock {
        io::Error::new(io::ErrorKind::TimedOut, "request timed out")
    } else {
        e
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    type UrlParts<'a> = Option<(&'a str, &'a str, u16, &'a str)>;

    /// Writing to a connection the backend closed, in a process where SIGPIPE has
    /// its default action (a program may restore it; a library cannot know), is an
    /// error. Run in a child process of this test program, whose SIGPIPE is reset.
    #[cfg(target_os = "linux")]
    #[test]
    fn a_closed_connection_is_an_error_not_a_signal() {
        const CHILD: &str = "KORVITH_OTLP_SIGPIPE_CHILD";
        if std::env::var_os(CHILD).is_none() {
            let out = std::process::Command::new(std::env::current_exe().unwrap())
                .args([
                    "--exact",
                    "http::tests::a_closed_connection_is_an_error_not_a_signal",
                ])
                .env(CHILD, "1")
                .output()
                .unwrap();
            assert!(out.status.success(), "the child died: {:?}", out.status);
            return;
        }
        extern "C" {
            fn signal(signum: i32, handler: usize) -> usize;
        }
        // SAFETY: SIGPIPE (13) back to SIG_DFL (0) in this child process, before any
        // other thread of it writes to a socket.
        unsafe { signal(13, 0) };
        let listener = std::net::TcpListener::bind("127.0.0.1:0").unwrap();
        let mut stream = TcpStream::connect(listener.local_addr().unwrap()).unwrap();
        drop(listener.accept().unwrap());
        std::thread::sleep(Duration::from_millis(50));
        // The first request goes out (the closed peer answers it with a reset); the
        // second meets the closed connection.
        let body = [0u8; 1000];
        let _ = write_both(&mut stream, b"POST / HTTP/1.1\r\n\r\n", &body);
        std::thread::sleep(Duration::from_millis(50));
        assert!(write_both(&mut stream, b"POST / HTTP/1.1\r\n\r\n", &body).is_err());
    }

    #[test]
    fn urls() {
        let ok = |s: &str| Url::parse(s).map(|u| (u.authority, u.host, u.port, u.path));
        let cases: &[(&str, UrlParts)] = &[
            (
                "http://127.0.0.1:4318/v1/traces",
                Some(("127.0.0.1:4318", "127.0.0.1", 4318, "/v1/traces")),
            ),
            (
                "HTTP://collector",
                Some(("collector", "collector", 80, "/")),
            ),
            (
                "http://[::1]:9/x?y=1",
                Some(("[::1]:9", "::1", 9, "/x?y=1")),
            ),
            ("http://h:1?q", Some(("h:1", "h", 1, "/?q"))),
            ("https://h/v1/traces", None),
            ("http://h:99999/", None),
            ("http://user@h/", None),
            ("http:///x", None),
            ("http://h/a b", None),
            ("ftp://h/", None),
        ];
        for (input, want) in cases {
            let want = want.map(|(a, h, p, path)| (a.to_owned(), h.to_owned(), p, path.to_owned()));
            assert_eq!(ok(input).ok(), want, "{input:?}");
        }
        assert!(Url::parse("https://h")
            .unwrap_err()
            .contains("local OpenTelemetry Collector"));
    }
}
