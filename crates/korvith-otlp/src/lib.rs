//! OTLP export of korvith spans, and W3C trace context across processes.
#![warn(missing_docs)]

mod config;
mod context;
mod encode;
mod encode_json;
mod export;
mod http;
mod ids;
mod model;
mod proto;
mod sampler;

pub use config::Protocol;
pub use context::SpanContext;
pub use export::Stats;
pub use ids::{SpanId, TraceId};
pub use sampler::Sampler;
