//! The HTTP client: a small HTTP/1.1 client over one kept-alive connection, reading the
//! backend's answer within limits (its status, `Retry-After`, the message of an error
//! body).

pub(crate) mod client;
pub(crate) mod response;
pub(crate) mod retry_after;
pub(crate) mod status_body;
