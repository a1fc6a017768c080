//! What the body of an error answer says, for the error the user reads: the `message`
//! of a `google.rpc.Status` (what OTLP backends answer a protobuf request with), or the
//! text of a JSON or plain-text body; cleaned of control characters and cut to a length
//! fit for one log line. Every length in the body is checked.

use crate::wire::protobuf::{Reader, Value};

/// The body's format, from its `Content-Type`.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum BodyType {
    Protobuf,
    /// JSON or plain text: shown as it is.
    Text,
    /// HTML pages and the like: not shown.
    Other,
}

impl BodyType {
    pub(crate) fn of(content_type: &str) -> BodyType {
        let media = content_type.split(';').next().unwrap_or("").trim();
        let media = media.to_ascii_lowercase();
        if media == "application/x-protobuf" || media == "application/protobuf" {
            BodyType::Protobuf
        } else if media == "text/plain" || media == "application/json" || media.ends_with("+json") {
            BodyType::Text
        } else {
            BodyType::Other
        }
    }
}

/// The longest message shown, in characters.
const MAX_CHARS: usize = 200;

pub(crate) fn message(body: &[u8], body_type: BodyType) -> Option<String> {
    let text = match body_type {
        BodyType::Protobuf => status_message(body)?,
        BodyType::Text => body,
        BodyType::Other => return None,
    };
    clean(&String::from_utf8_lossy(text))
}

/// Control characters (a line break could forge a log line) and runs of blanks as one
/// space, and at most `MAX_CHARS` characters.
pub(crate) fn clean(text: &str) -> Option<String> {
    let words: Vec<&str> = text
        .split(|c: char| c.is_control() || c.is_whitespace())
        .filter(|w| !w.is_empty())
        .collect();
    let joined = words.join(" ");
    match joined.char_indices().nth(MAX_CHARS) {
        _ if joined.is_empty() => None,
        Some((at, _)) => Some(format!("{}...", joined[..at].trim_end())),
        None => Some(joined),
    }
}

/// Field 2 (`message`, a string) of a `google.rpc.Status`; the other fields are skipped.
fn status_message(body: &[u8]) -> Option<&[u8]> {
    Reader::new(body).find_map(|field| match field {
        (2, Value::Len(message)) => Some(message),
        _ => None,
    })
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn messages_from_bodies() {
        let long = "x".repeat(300);
        let status: &[u8] = b"\x08\x03\x12\x0bbad request\x1a\x02\x0a\x00";
        let cases: &[(&[u8], BodyType, Option<&str>)] = &[
            (status, BodyType::Protobuf, Some("bad request")),
            // The message after a fixed64, a fixed32 and a length-delimited field.
            (
                b"\x09\x01\x02\x03\x04\x05\x06\x07\x08\x15\x01\x02\x03\x04\x1a\x01z\x12\x02ok",
                BodyType::Protobuf,
                Some("ok"),
            ),
            // Cut short (only the body's first bytes are kept).
            (b"\x12\x0bbad re", BodyType::Protobuf, None),
            (b"\x08\x03", BodyType::Protobuf, None),
            (
                b"\x12\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01",
                BodyType::Protobuf,
                None,
            ),
            (b"\x0f", BodyType::Protobuf, None),
            (
                b"{\"code\":3,\"message\":\"bad\"}",
                BodyType::Text,
                Some("{\"code\":3,\"message\":\"bad\"}"),
            ),
            (
                b"line one\r\nX-Forged: 1\x1b[31m",
                BodyType::Text,
                Some("line one X-Forged: 1 [31m"),
            ),
            (b"  \r\n ", BodyType::Text, None),
            (
                long.as_bytes(),
                BodyType::Text,
                Some(&*format!("{}...", "x".repeat(200))),
            ),
            (b"<html>404</html>", BodyType::Other, None),
        ];
        for (body, body_type, want) in cases {
            assert_eq!(message(body, *body_type).as_deref(), *want, "{body:?}");
        }
    }

    #[test]
    fn body_types() {
        let cases = [
            ("application/x-protobuf", BodyType::Protobuf),
            ("Application/Protobuf; charset=x", BodyType::Protobuf),
            ("application/json", BodyType::Text),
            ("application/problem+json", BodyType::Text),
            ("text/plain; charset=utf-8", BodyType::Text),
            ("text/html", BodyType::Other),
            ("", BodyType::Other),
        ];
        for (value, want) in cases {
            assert_eq!(BodyType::of(value), want, "{value:?}");
        }
    }
}
