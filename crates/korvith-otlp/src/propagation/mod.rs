//! Context propagation: W3C trace context (`traceparent`, `tracestate`), its flags, and
//! the trace and span ids.

pub(crate) mod context;
pub(crate) mod flags;
pub(crate) mod ids;
pub(crate) mod tracestate;
