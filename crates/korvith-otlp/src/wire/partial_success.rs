//! A 2xx answer's partial success: how many of the batch's items the backend rejected,
//! and what it said (OTLP's `partial_success`, in protobuf or JSON; the same shape for
//! spans and log records).

use crate::http::status_body::{clean, BodyType};
use crate::wire::json_read::Json;
use crate::wire::protobuf::{Reader, Value};

/// What the backend said it did not keep.
#[derive(Debug, PartialEq, Eq)]
pub(crate) struct Partial {
    pub(crate) rejected: u64,
    pub(crate) message: Option<String>,
}

/// `None` when the answer holds no partial success (or nothing in it).
pub(crate) fn partial(body: &[u8], body_type: BodyType) -> Option<Partial> {
    let (rejected, message) = match body_type {
        BodyType::Protobuf => from_protobuf(body)?,
        BodyType::Text => from_json(body)?,
        BodyType::Other => return None,
    };
    let message = clean(&message);
    // A negative count is no count.
    let rejected = u64::try_from(rejected).unwrap_or(0);
    (rejected > 0 || message.is_some()).then_some(Partial { rejected, message })
}

/// Field 1 of the response (`partial_success`), whose field 1 is the rejected count
/// (an int64) and field 2 the message.
fn from_protobuf(body: &[u8]) -> Option<(i64, String)> {
    let inner = Reader::new(body).find_map(|field| match field {
        (1, Value::Len(inner)) => Some(inner),
        _ => None,
    })?;
    let (mut rejected, mut message) = (0, String::new());
    for field in Reader::new(inner) {
        match field {
            (1, Value::Varint(n)) => rejected = n as i64,
            (2, Value::Len(text)) => message = String::from_utf8_lossy(text).into_owned(),
            _ => {}
        }
    }
    Some((rejected, message))
}

/// `partialSuccess` (or its proto name), with `rejectedSpans` or `rejectedLogRecords`
/// and `errorMessage`.
fn from_json(body: &[u8]) -> Option<(i64, String)> {
    let response = Json::parse(body)?;
    let inner = response
        .get("partialSuccess")
        .or_else(|| response.get("partial_success"))?;
    let field = |names: &[&str]| names.iter().find_map(|name| inner.get(name));
    let rejected = field(&[
        "rejectedSpans",
        "rejected_spans",
        "rejectedLogRecords",
        "rejected_log_records",
    ])
    .and_then(Json::as_i64)
    .unwrap_or(0);
    let message = field(&["errorMessage", "error_message"])
        .and_then(Json::as_str)
        .unwrap_or("")
        .to_owned();
    Some((rejected, message))
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn partial_successes() {
        let p = |rejected, message: Option<&str>| {
            Some(Partial {
                rejected,
                message: message.map(str::to_owned),
            })
        };
        let cases: &[(&[u8], BodyType, Option<Partial>)] = &[
            (b"", BodyType::Protobuf, None),
            (b"\x0a\x00", BodyType::Protobuf, None),
            (
                b"\x0a\x07\x08\x03\x12\x03bad",
                BodyType::Protobuf,
                p(3, Some("bad")),
            ),
            (
                b"\x0a\x05\x12\x03old",
                BodyType::Protobuf,
                p(0, Some("old")),
            ),
            // A negative count (ten bytes of two's complement).
            (
                b"\x0a\x0b\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01",
                BodyType::Protobuf,
                None,
            ),
            (b"\x0a\x09\x08\x03", BodyType::Protobuf, None),
            (b"{}", BodyType::Text, None),
            (br#"{"partialSuccess":{}}"#, BodyType::Text, None),
            (
                br#"{"partialSuccess":{"rejectedSpans":"2","errorMessage":"too old"}}"#,
                BodyType::Text,
                p(2, Some("too old")),
            ),
            (
                br#"{"partial_success":{"rejected_log_records":5}}"#,
                BodyType::Text,
                p(5, None),
            ),
            (
                br#"{"partialSuccess":{"rejectedSpans":"x"}}"#,
                BodyType::Text,
                None,
            ),
            (
                br#"{"partialSuccess":{"rejectedSpans":2}"#,
                BodyType::Text,
                None,
            ),
            (b"ok", BodyType::Text, None),
            (b"\x0a\x07\x08\x03\x12\x03bad", BodyType::Other, None),
        ];
        for (body, body_type, want) in cases {
            assert_eq!(partial(body, *body_type), *want, "{body:?}");
        }
    }
}
