//! What the export thread needs of the items it sends (spans, log records): their name
//! in messages, and how a batch of them becomes a request body.

use crate::config::Protocol;
use crate::model::{Resource, SpanRecord};
use crate::{encode, encode_json};

pub(crate) trait Signal: Send + Sized + 'static {
    /// The items in messages: "the backend refused the spans".
    const NOUN: &'static str;
    /// The export thread's name.
    const THREAD_NAME: &'static str;
    /// The request body that carries `batch`.
    fn encode(resource: &Resource, batch: &[Self], protocol: Protocol) -> Vec<u8>;
}

pub(crate) fn content_type(protocol: Protocol) -> &'static str {
    match protocol {
        Protocol::HttpProtobuf => "application/x-protobuf",
        Protocol::HttpJson => "application/json",
    }
}

impl Signal for SpanRecord {
    const NOUN: &'static str = "spans";
    const THREAD_NAME: &'static str = "korvith-otlp";
    fn encode(resource: &Resource, batch: &[SpanRecord], protocol: Protocol) -> Vec<u8> {
        match protocol {
            Protocol::HttpProtobuf => encode::request(resource, batch),
            Protocol::HttpJson => encode_json::request(resource, batch),
        }
    }
}
