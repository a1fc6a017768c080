//! What the outputs share: JSON writing, the text of fields and times, colour and the
//! terminal, the writer several threads write lines to, the store of the spans an output
//! has seen, and the text of a call site rendered once. Built on the public API only.

pub(crate) mod ansi;
pub(crate) mod callsite_text;
pub(crate) mod field_text;
pub(crate) mod flusher;
pub(crate) mod fork;
pub(crate) mod json;
pub(crate) mod json_fields;
pub(crate) mod mutex_wait;
pub(crate) mod padded;
pub(crate) mod shared_writer;
pub(crate) mod span_store;
pub(crate) mod spin_lock;
pub(crate) mod terminal;
pub(crate) mod time_text;
