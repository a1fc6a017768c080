//! A small HTTP/1.1 client: one POST per connection over `TcpStream`, every step
//! bounded by the request's deadline, the response read with size limits.

use std::io::{self, BufRead, BufReader, Read, Write};
use std::net::{SocketAddr, TcpStream, ToSocketAddrs};
use std::time::{Duration, Instant, SystemTime, UNIX_EPOCH};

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

/// What came back.
#[derive(Debug)]
pub(crate) struct Response {
    pub(crate) status: u16,
    /// `Retry-After`, as a delay from now.
    pub(crate) retry_after: Option<Duration>,
}

const MAX_HEAD: usize = 16 * 1024;
const MAX_BODY: usize = 64 * 1024;

/// Sends `body` and reads the response, all before `deadline`.
pub(crate) fn post(
    url: &Url,
    headers: &[(String, String)],
    content_type: &str,
    body: &[u8],
    deadline: Instant,
) -> io::Result<Response> {
    let mut stream = connect(url, deadline)?;
    let mut head = format!(
        "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\nUser-Agent: korvith-otlp/{}\r\n",
        url.path,
        url.authority,
        content_type,
        body.len(),
        env!("CARGO_PKG_VERSION")
    );
    for (name, value) in headers {
        head.push_str(name);
        head.push_str(": ");
        head.push_str(value);
        head.push_str("\r\n");
    }
    head.push_str("\r\n");
    set_timeouts(&stream, deadline)?;
    stream.write_all(head.as_bytes())?;
    set_timeouts(&stream, deadline)?;
    stream.write_all(body)?;
    stream.flush()?;
    read_response(BufReader::new(Deadlined { stream, deadline }))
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
        self.stream.read(buf)
    }
}

fn bad(what: &str) -> io::Error {
    io::Error::new(
        io::ErrorKind::InvalidData,
        format!("malformed HTTP response: {}", what),
    )
}

fn read_line(reader: &mut impl BufRead, budget: &mut usize) -> io::Result<String> {
    let mut line = Vec::new();
    let limit = (*budget as u64) + 1;
    reader.by_ref().take(limit).read_until(b'\n', &mut line)?;
    if line.last() != Some(&b'\n') {
        return Err(if line.len() as u64 >= limit {
            bad("head too long")
        } else {
            bad("truncated")
        });
    }
    *budget -= line.len().min(*budget);
    line.pop();
    if line.last() == Some(&b'\r') {
        line.pop();
    }
    String::from_utf8(line).map_err(|_| bad("not text"))
}

pub(crate) fn read_response(mut reader: impl BufRead) -> io::Result<Response> {
    let mut budget = MAX_HEAD;
    let status_line = read_line(&mut reader, &mut budget)?;
    let mut parts = status_line.splitn(3, ' ');
    let version = parts.next().unwrap_or("");
    let code = parts.next().unwrap_or("");
    if !(version == "HTTP/1.1" || version == "HTTP/1.0") || code.len() != 3 {
        return Err(bad("status line"));
    }
    let status: u16 = code.parse().map_err(|_| bad("status code"))?;
    if !(100..600).contains(&status) {
        return Err(bad("status code"));
    }
    let mut retry_after = None;
    let mut length: Option<usize> = None;
    let mut chunked = false;
    loop {
        let line = read_line(&mut reader, &mut budget)?;
        if line.is_empty() {
            break;
        }
        let (name, value) = line.split_once(':').ok_or_else(|| bad("header line"))?;
        let value = value.trim();
        if name.eq_ignore_ascii_case("retry-after") {
            retry_after = parse_retry_after(value, SystemTime::now());
        } else if name.eq_ignore_ascii_case("content-length") {
            length = Some(value.parse().map_err(|_| bad("content-length"))?);
        } else if name.eq_ignore_ascii_case("transfer-encoding") {
            chunked = value.to_ascii_lowercase().contains("chunked");
        }
    }
    // 1xx responses (such as 100 Continue) come before the real one.
    if status < 200 {
        return read_response(reader);
    }
    // The body (an ExportTraceServiceResponse or an error Status) is read so the peer
    // sees a complete exchange, within limits, and is not otherwise needed.
    if chunked {
        let mut total = 0usize;
        loop {
            let size_line = read_line(&mut reader, &mut budget)?;
            let size_text = size_line.split(';').next().unwrap_or("").trim();
            let size = usize::from_str_radix(size_text, 16).map_err(|_| bad("chunk size"))?;
            if size == 0 {
                break;
            }
            total += size;
            if total > MAX_BODY {
                return Err(bad("body too long"));
            }
            io::copy(&mut reader.by_ref().take(size as u64 + 2), &mut io::sink())?;
        }
    } else if let Some(n) = length {
        if n > MAX_BODY {
            return Err(bad("body too long"));
        }
        let got = io::copy(&mut reader.by_ref().take(n as u64), &mut io::sink())?;
        if got != n as u64 {
            return Err(bad("body truncated"));
        }
    }
    Ok(Response {
        status,
        retry_after,
    })
}

/// `Retry-After`: a number of seconds, or an HTTP date (IMF-fixdate,
/// `Sun, 06 Nov 1994 08:49:37 GMT`) turned into the delay from `now`.
pub(crate) fn parse_retry_after(value: &str, now: SystemTime) -> Option<Duration> {
    if let Ok(seconds) = value.parse::<u64>() {
        return Some(Duration::from_secs(seconds));
    }
    let at = parse_http_date(value)?;
    let now = now.duration_since(UNIX_EPOCH).ok()?.as_secs();
    Some(Duration::from_secs(at.saturating_sub(now)))
}

fn parse_http_date(value: &str) -> Option<u64> {
    let fields: Vec<&str> = value.split(' ').collect();
    if fields.len() != 6 || !fields[0].ends_with(',') || fields[5] != "GMT" {
        return None;
    }
    let day: u64 = fields[1].parse().ok()?;
    const MONTHS: [&str; 12] = [
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
    ];
    let month = MONTHS.iter().position(|&m| m == fields[2])? as u64 + 1;
    let year: u64 = fields[3].parse().ok()?;
    let hms: Vec<u64> = fields[4]
        .split(':')
        .map(|p| p.parse().ok())
        .collect::<Option<_>>()?;
    if hms.len() != 3
        || hms[0] > 23
        || hms[1] > 59
        || hms[2] > 60
        || !(1..=31).contains(&day)
        || year < 1970
    {
        return None;
    }
    // Days from the civil date (the proleptic Gregorian calendar), then seconds.
    let (y, m) = if month <= 2 {
        (year - 1, month + 9)
    } else {
        (year, month - 3)
    };
    let era = y / 400;
    let yoe = y - era * 400;
    let doy = (153 * m + 2) / 5 + day - 1;
    let doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    let days = era * 146_097 + doe - 719_468;
    Some(days * 86_400 + hms[0] * 3600 + hms[1] * 60 + hms[2])
}

#[cfg(test)]
mod tests {
    use super::*;

    type UrlParts<'a> = Option<(&'a str, &'a str, u16, &'a str)>;
    type Answer = Option<(u16, Option<u64>)>;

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

    #[test]
    fn responses() {
        let parse = |raw: &str| {
            read_response(raw.as_bytes()).map(|r| (r.status, r.retry_after.map(|d| d.as_secs())))
        };
        let cases: &[(&str, Answer)] = &[
            ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Some((200, None))),
            ("HTTP/1.1 200 OK\r\n\r\n", Some((200, None))),
            ("HTTP/1.0 503 Service Unavailable\r\nretry-after: 7\r\n\r\n", Some((503, Some(7)))),
            ("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 429 Too Many\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n", Some((429, Some(2)))),
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", Some((200, None))),
            ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", None),
            ("HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\n", None),
            ("HTTP/1.1 200 OK\r\nno colon\r\n\r\n", None),
            ("garbage\r\n\r\n", None),
            ("\u{0}\u{1}\u{2}", None),
            ("HTTP/1.1 2000 OK\r\n\r\n", None),
            ("HTTP/1.1 200 OK\r\nContent-Length: 1", None),
        ];
        for (raw, want) in cases {
            assert_eq!(parse(raw).ok(), *want, "{raw:?}");
        }
        let long = format!("HTTP/1.1 200 OK\r\nX: {}\r\n\r\n", "a".repeat(MAX_HEAD));
        assert!(parse(&long).is_err());
    }

    #[test]
    fn retry_after_in_seconds_or_as_a_date() {
        let now = UNIX_EPOCH + Duration::from_secs(784_111_777); // Sun, 06 Nov 1994 08:49:37 GMT
        let cases: &[(&str, Option<u64>)] = &[
            ("120", Some(120)),
            ("Sun, 06 Nov 1994 08:49:37 GMT", Some(0)),
            ("Sun, 06 Nov 1994 08:50:07 GMT", Some(30)),
            (
                "Tue, 01 Mar 2000 00:00:00 GMT",
                Some(951_868_800 - 784_111_777),
            ),
            ("Sun, 06 Nov 1994 07:00:00 GMT", Some(0)),
            ("Sunday, 06-Nov-94 08:49:37 GMT", None),
            ("-1", None),
            ("soon", None),
        ];
        for (value, want) in cases {
            assert_eq!(
                parse_retry_after(value, now).map(|d| d.as_secs()),
                *want,
                "{value:?}"
            );
        }
    }
}
