//! The wire format: OTLP's messages in protobuf (a small writer of its own) and in OTLP's
//! JSON form, the spans and log records as OTLP describes them, and what a backend's
//! answer says back (partial success, read from protobuf or JSON).

pub(crate) mod decode;
pub(crate) mod fields;
pub(crate) mod json_read;
pub(crate) mod logs;
pub(crate) mod model;
pub(crate) mod partial_success;
pub(crate) mod protobuf;
pub(crate) mod span_fields;
pub(crate) mod traces;
pub(crate) mod traces_json;
