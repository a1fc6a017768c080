//! The collectors the runtime ships, each built on the public collector API alone, as a
//! user's own collector would be (scripts/checks/14-rust-layers.sh checks it): none of
//! them uses the core's internals (`crate::engine`) or another collector's. What the
//! outputs share (JSON, text of fields and times, the writer, the span store) is in
//! `support`.

pub mod chrome_trace;
pub mod fanout;
pub mod filter;
pub mod json_lines;
pub mod printer;
pub mod recorder;

mod support;
