//! Reading the backend's answer: a bounded number of interim (1xx) answers skipped in a
//! loop, the head parsed with every number checked, and the body read within limits so
//! that the connection can carry the next request.

use crate::http::retry_after::parse_retry_after;
use crate::http::status_body::BodyType;
use std::io::{self, BufRead, Read};
use std::time::{Duration, SystemTime};

/// What came back.
#[derive(Debug)]
pub(crate) struct Response {
    pub(crate) status: u16,
    /// `Retry-After`, as a delay from now.
    pub(crate) retry_after: Option<Duration>,
    /// The body was read to its end and the backend did not ask to close: the
    /// connection can carry the next request.
    pub(crate) reusable: bool,
    /// The body's first bytes (an ExportTraceServiceResponse or an error Status).
    pub(crate) body: Vec<u8>,
    pub(crate) body_type: BodyType,
}

/// Why no answer was read.
#[derive(Debug)]
pub(crate) enum Failure {
    /// Nothing was answered: the connection could not be made, or it ended, reset or
    /// timed out before a whole head came. The backend may be back for another try.
    Transport(io::Error),
    /// What came is not an HTTP answer, or breaks its limits: trying again would get
    /// the same.
    Malformed(&'static str),
}

impl From<io::Error> for Failure {
    fn from(e: io::Error) -> Failure {
        Failure::Transport(e)
    }
}

/// The head's limit, shared by the interim answers and the final one.
const MAX_HEAD: usize = 16 * 1024;
/// A longer body is not read: the connection is closed instead.
const MAX_BODY: u64 = 64 * 1024;
/// Interim answers (`100 Continue`, `103 Early Hints`) allowed before the final one.
const MAX_INTERIM: usize = 8;
/// How much of a body is kept, for what the backend says in it.
const KEPT_BODY: usize = 1024;

/// Reads one answer; `now` dates `Retry-After`.
pub(crate) fn read_response(
    reader: &mut impl BufRead,
    now: SystemTime,
) -> Result<Response, Failure> {
    let mut budget = MAX_HEAD;
    for _ in 0..=MAX_INTERIM {
        let head = read_head(reader, &mut budget, now)?;
        if head.status == 101 {
            return Err(Failure::Malformed(
                "switching protocols, which was not asked for",
            ));
        }
        if head.status >= 200 {
            let mut kept = Kept {
                bytes: Vec::new(),
                room: KEPT_BODY,
            };
            let complete = skip_body(reader, &head, &mut budget, &mut kept);
            return Ok(Response {
                status: head.status,
                retry_after: head.retry_after,
                reusable: complete && head.keep_alive,
                body: kept.bytes,
                body_type: head.body_type,
            });
        }
    }
    Err(Failure::Malformed("too many interim (1xx) answers"))
}

struct Head {
    status: u16,
    retry_after: Option<Duration>,
    length: Option<u64>,
    chunked: bool,
    /// Some framing other than chunked or a length: the body ends when the connection does.
    until_close: bool,
    keep_alive: bool,
    body_type: BodyType,
}

/// One line without its CRLF. The connection ending in the middle of a line is a
/// transport failure (the answer was cut, not wrong), unless what came of a status line
/// cannot be the start of one.
fn read_line(
    reader: &mut impl BufRead,
    budget: &mut usize,
    status_line: bool,
) -> Result<Vec<u8>, Failure> {
    let mut line = Vec::new();
    let limit = *budget as u64 + 1;
    let read = reader.by_ref().take(limit).read_until(b'\n', &mut line);
    if let Err(e) = read {
        return Err(cut(&line, status_line, e));
    }
    if line.last() != Some(&b'\n') {
        if line.len() as u64 >= limit {
            return Err(Failure::Malformed("head too long"));
        }
        let ended = io::Error::new(
            io::ErrorKind::UnexpectedEof,
            "the connection ended before a whole answer",
        );
        return Err(cut(&line, status_line, ended));
    }
    *budget -= line.len();
    line.pop();
    if line.last() == Some(&b'\r') {
        line.pop();
    }
    Ok(line)
}

fn cut(partial: &[u8], status_line: bool, e: io::Error) -> Failure {
    let prefix = &b"HTTP/1."[..partial.len().min(7)];
    if !status_line || partial.starts_with(b"HTTP/1.") || partial == prefix {
        Failure::Transport(e)
    } else {
        Failure::Malformed("not an HTTP answer")
    }
}

fn read_head(
    reader: &mut impl BufRead,
    budget: &mut usize,
    now: SystemTime,
) -> Result<Head, Failure> {
    let status_line = read_line(reader, budget, true)?;
    let mut parts = status_line.splitn(3, |&b| b == b' ');
    let version = parts.next().unwrap_or(b"");
    let code = parts.next().unwrap_or(b"");
    let http11 = match version {
        b"HTTP/1.1" => true,
        b"HTTP/1.0" => false,
        _ => return Err(Failure::Malformed("not an HTTP answer")),
    };
    let status = digits(code)
        .filter(|_| code.len() == 3)
        .filter(|s| (100..600).contains(s))
        .ok_or(Failure::Malformed("status code"))? as u16;
    let mut head = Head {
        status,
        retry_after: None,
        length: None,
        chunked: false,
        until_close: false,
        keep_alive: http11,
        body_type: BodyType::Other,
    };
    loop {
        let line = read_line(reader, budget, false)?;
        if line.is_empty() {
            break;
        }
        let line = std::str::from_utf8(&line).map_err(|_| Failure::Malformed("header line"))?;
        let (name, value) = line
            .split_once(':')
            .ok_or(Failure::Malformed("header line"))?;
        let value = value.trim_matches(|c| c == ' ' || c == '\t');
        if name.eq_ignore_ascii_case("retry-after") {
            head.retry_after = parse_retry_after(value, now);
        } else if name.eq_ignore_ascii_case("content-length") {
            let n = digits(value.as_bytes()).ok_or(Failure::Malformed("content-length"))?;
            if head.length.map_or(false, |old| old != n) {
                return Err(Failure::Malformed("two different content-lengths"));
            }
            head.length = Some(n);
        } else if name.eq_ignore_ascii_case("transfer-encoding") {
            // Chunked is the last coding when it is there at all.
            let last = value.rsplit(',').next().unwrap_or("").trim();
            head.chunked = last.eq_ignore_ascii_case("chunked");
            head.until_close = !head.chunked;
        } else if name.eq_ignore_ascii_case("content-type") {
            head.body_type = BodyType::of(value);
        } else if name.eq_ignore_ascii_case("connection") {
            for option in value.split(',').map(str::trim) {
                if option.eq_ignore_ascii_case("close") {
                    head.keep_alive = false;
                } else if option.eq_ignore_ascii_case("keep-alive") {
                    head.keep_alive = true;
                }
            }
        }
    }
    Ok(head)
}

/// A decimal number of ASCII digits only (no sign, no space), checked for overflow.
fn digits(text: &[u8]) -> Option<u64> {
    if text.is_empty() || !text.iter().all(u8::is_ascii_digit) {
        return None;
    }
    text.iter().try_fold(0u64, |n, &d| {
        n.checked_mul(10)?.checked_add(u64::from(d - b'0'))
    })
}

/// A chunk size: hex digits only, checked for overflow.
fn hex(text: &[u8]) -> Option<u64> {
    if text.is_empty() || !text.iter().all(u8::is_ascii_hexdigit) {
        return None;
    }
    text.iter().try_fold(0u64, |n, &d| {
        let digit = (d as char).to_digit(16)?;
        n.checked_mul(16)?.checked_add(u64::from(digit))
    })
}

/// Reads the body, its first bytes into `kept`, so that the peer sees a complete
/// exchange. The status is known by now and
/// stands whatever the body holds; false when the body could not be read to its end
/// within limits, and so the connection cannot be used again.
fn skip_body(reader: &mut impl BufRead, head: &Head, budget: &mut usize, kept: &mut Kept) -> bool {
    if head.status == 204 || head.status == 304 {
        return true;
    }
    if head.chunked {
        return skip_chunks(reader, budget, kept).is_some();
    }
    match head.length {
        _ if head.until_close => false,
        Some(n) if n > MAX_BODY => false,
        Some(n) => skip_exactly(reader, n, kept).is_some(),
        // Neither a length nor chunks: the body ends when the connection does.
        None => false,
    }
}

/// The body's first bytes, as many as there is room for; the rest is read and let go.
struct Kept {
    bytes: Vec<u8>,
    room: usize,
}

impl io::Write for Kept {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        let take = buf.len().min(self.room - self.bytes.len());
        self.bytes.extend_from_slice(&buf[..take]);
        Ok(buf.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

fn skip_exactly(reader: &mut impl BufRead, n: u64, kept: &mut Kept) -> Option<()> {
    let got = io::copy(&mut reader.by_ref().take(n), kept).ok()?;
    (got == n).then_some(())
}

fn skip_chunks(reader: &mut impl BufRead, budget: &mut usize, kept: &mut Kept) -> Option<()> {
    let mut total = 0u64;
    loop {
        let line = read_line(reader, budget, false).ok()?;
        let size_text = line.split(|&b| b == b';').next().unwrap_or(b"");
        let size = hex(size_text.trim_ascii_end_compat())?;
        if size == 0 {
            break;
        }
        total = total.checked_add(size).filter(|&t| t <= MAX_BODY)?;
        skip_exactly(reader, size, kept)?;
        if !read_line(reader, budget, false).ok()?.is_empty() {
            return None;
        }
    }
    // Trailer fields, up to the empty line.
    while !read_line(reader, budget, false).ok()?.is_empty() {}
    Some(())
}

/// `trim_ascii_end` for the minimum Rust version, which lacks it: chunk sizes may be
/// followed by spaces before an extension.
trait TrimEnd {
    fn trim_ascii_end_compat(&self) -> &[u8];
}

impl TrimEnd for [u8] {
    fn trim_ascii_end_compat(&self) -> &[u8] {
        let end = self
            .iter()
            .rposition(|b| !matches!(b, b' ' | b'\t'))
            .map_or(0, |i| i + 1);
        &self[..end]
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    /// (status, Retry-After seconds, reusable), or what failed: "transport" or the
    /// malformed part.
    type Answer = Result<(u16, Option<u64>, bool), &'static str>;

    fn parse(raw: &[u8]) -> Answer {
        let mut reader = raw;
        match read_response(&mut reader, SystemTime::UNIX_EPOCH) {
            Ok(r) => Ok((r.status, r.retry_after.map(|d| d.as_secs()), r.reusable)),
            Err(Failure::Transport(_)) => Err("transport"),
            Err(Failure::Malformed(what)) => Err(what),
        }
    }

    #[test]
    fn answers() {
        let cases: &[(&str, Answer)] = &[
            ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Ok((200, None, true))),
            ("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", Ok((200, None, true))),
            ("HTTP/1.1 200 OK\r\n\r\n", Ok((200, None, false))),
            ("HTTP/1.1 204 No Content\r\n\r\n", Ok((204, None, true))),
            ("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", Ok((200, None, false))),
            ("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", Ok((200, None, false))),
            ("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", Ok((200, None, true))),
            ("HTTP/1.0 503 Service Unavailable\r\nretry-after: 7\r\n\r\n", Ok((503, Some(7), false))),
            ("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 429 Too Many\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n", Ok((429, Some(2), true))),
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", Ok((200, None, true))),
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nTrailer: 1\r\n\r\n", Ok((200, None, true))),
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", Ok((200, None, false))),
            // Bodies that break their framing: the status stands, the connection goes.
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\nffffffffffffffff\r\n", Ok((200, None, false))),
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", Ok((200, None, false))),
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+3\r\nabc\r\n0\r\n\r\n", Ok((200, None, false))),
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", Ok((200, None, false))),
            ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", Ok((200, None, false))),
            ("HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\n", Ok((200, None, false))),
            // Numbers in the head that cannot be used.
            ("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", Err("content-length")),
            ("HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\nx", Err("content-length")),
            ("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nx", Err("two different content-lengths")),
            ("HTTP/1.1 503 Busy\r\nRetry-After: Sun, 06 Nov 999999999999 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n", Ok((503, None, true))),
            ("HTTP/1.1 503 Busy\r\nRetry-After: 99999999999999999999999\r\nContent-Length: 0\r\n\r\n", Ok((503, Some(u64::MAX), true))),
            // Not HTTP: final.
            ("HTTP/1.1 200 OK\r\nno colon\r\n\r\n", Err("header line")),
            ("garbage\r\n\r\n", Err("not an HTTP answer")),
            ("\u{0}\u{1}\u{2}", Err("not an HTTP answer")),
            ("HTTP/1.1 2000 OK\r\n\r\n", Err("status code")),
            ("HTTP/1.1 +20 OK\r\n\r\n", Err("status code")),
            ("HTTP/1.1 101 Switching Protocols\r\n\r\n", Err("switching protocols, which was not asked for")),
            // Cut before the head was whole: nothing was answered.
            ("", Err("transport")),
            ("HTT", Err("transport")),
            ("HTTP/1.1 200 OK\r\nContent-Length: 1", Err("transport")),
            ("HTTP/1.1 100 Continue\r\n\r\n", Err("transport")),
        ];
        for (raw, want) in cases {
            assert_eq!(parse(raw.as_bytes()), *want, "{raw:?}");
        }
    }

    /// Answers cut, with bytes changed, and with long numbers put in: every one is read
    /// to an outcome, none panics (overflow checks are on in tests).
    #[test]
    fn mangled_answers_never_panic() {
        let templates = [
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\nRetry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 2\r\n\r\nok",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n3;a=b\r\nabc\r\n0\r\nT: 1\r\n\r\n",
        ];
        let inserts: [&[u8]; 5] = [
            b"ffffffffffffffff",
            b"99999999999999999999",
            b"\r\n",
            b":",
            b" ",
        ];
        let mut seed = 0x9e37_79b9_7f4a_7c15u64;
        let mut next = move |bound: usize| {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            (seed % bound as u64) as usize
        };
        for _ in 0..20_000 {
            let mut raw = templates[next(templates.len())].as_bytes().to_vec();
            for _ in 0..1 + next(3) {
                if raw.is_empty() {
                    break;
                }
                let at = next(raw.len());
                match next(3) {
                    0 => raw[at] = next(256) as u8,
                    1 => {
                        let insert = inserts[next(inserts.len())];
                        raw.splice(at..at, insert.iter().copied());
                    }
                    _ => raw.truncate(at),
                }
            }
            if let Ok((status, _, _)) = parse(&raw) {
                assert!(
                    (200..600).contains(&status),
                    "{:?}",
                    String::from_utf8_lossy(&raw)
                );
            }
        }
    }

    #[test]
    fn interim_answers_and_the_head_are_bounded() {
        let interim = "HTTP/1.1 100 Continue\r\n\r\n";
        let final_answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        let cases: &[(String, Answer)] = &[
            (
                interim.repeat(MAX_INTERIM) + final_answer,
                Ok((200, None, true)),
            ),
            (
                interim.repeat(MAX_INTERIM + 1) + final_answer,
                Err("too many interim (1xx) answers"),
            ),
            // Far more than any stack would hold were they read by recursion.
            (
                interim.repeat(1_000_000),
                Err("too many interim (1xx) answers"),
            ),
            (
                format!("HTTP/1.1 200 OK\r\nX: {}\r\n\r\n", "a".repeat(MAX_HEAD)),
                Err("head too long"),
            ),
        ];
        for (raw, want) in cases {
            assert_eq!(
                parse(raw.as_bytes()),
                *want,
                "{}",
                &raw[..60.min(raw.len())]
            );
        }
    }
}
