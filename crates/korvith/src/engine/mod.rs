//! The core of the runtime: what the generated code calls and what every collector is
//! called by. Its modules stand in this order, each using only those before it
//! (scripts/checks/14-rust-layers.sh reads the list below and checks it), so that none of
//! them knows any collector:
//!
//! - `once`: a value set once, read without locking;
//! - `tsc`: the CPU's counter, where it keeps time;
//! - `clock`: the clock readings and their calibration;
//! - `time`: `Timestamp` and `Timing`;
//! - `level`: `Level`, its names and ranks;
//! - `ceiling`: the levels' compile-time ceiling;
//! - `max_level`: the maximum level and the `log` flag, process-wide and per thread
//!   (their one owner);
//! - `field`: field values, `Fields` and the `Visit` trait;
//! - `id`: span ids;
//! - `metadata`: `Metadata` and `Kind`;
//! - `interest`: the interest word, the maximum level and the generation of the call
//!   sites' caches in one load (their one owner);
//! - `collector`: the `Collector` trait and what its callbacks receive;
//! - `dispatch`: which collector receives what, installing, the guard every callback
//!   runs under;
//! - `callsite`: the call sites and their cached answers;
//! - `slot`: the pool of span records;
//! - `span`: spans, entering and exiting, closing;
//! - `instrument`: futures inside a span.

pub(crate) mod callsite;
pub(crate) mod ceiling;
pub(crate) mod clock;
pub(crate) mod collector;
pub(crate) mod dispatch;
pub mod field;
pub(crate) mod id;
pub mod instrument;
pub(crate) mod interest;
pub(crate) mod level;
pub(crate) mod max_level;
pub(crate) mod metadata;
pub(crate) mod once;
pub(crate) mod slot;
pub(crate) mod span;
pub(crate) mod time;
pub(crate) mod tsc;
