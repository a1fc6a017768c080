#![doc = include_str!("../README.md")]
//!
//! The `korvith` instrumentation runtime.
//!
//! Code annotated with `#[korvith::instrument]` runs inside *spans*: named, levelled
//! regions of execution that carry fields and know their parent. *Events* record
//! something that happened, inside whatever span is current on the thread.
//!
//! The runtime is deliberately small:
//!
//! * [`span!`], [`event!`], [`level_enabled!`] and [`if_log_enabled!`] build and filter
//!   spans and events;
//! * [`Span`] is a handle to a span; [`Span::enter`] makes it current on this thread
//!   until the returned guard drops; [`Instrument`] runs a future inside a span;
//! * [`field`] holds the values a field can record ([`field::debug`],
//!   [`field::display`], [`field::Empty`] and everything implementing [`Value`]);
//! * [`recorder`] captures everything that happens on a thread, for tests;
//! * [`printer`] writes events with their span context to stderr or any writer.
//!
//! Filtering is by level only: [`set_max_level`] sets the most verbose level that is
//! still enabled (everything, [`Level::TRACE`], by default). A span or event above it is
//! disabled and costs one comparison: its fields are not even evaluated.
//!
//! The only process-wide state is four atomics: the span id counter, the maximum level,
//! the `log` compatibility flag and the stderr printer switch. Everything else (the
//! current span stack, recorders, printers writing to a custom writer, per-thread
//! overrides of the level and the flag) is per thread.
#![warn(missing_docs)]

mod level;
mod macros;
mod span;

pub mod field;
pub mod instrument;
pub mod printer;
pub mod recorder;

#[doc(hidden)]
pub mod __private;

pub use field::Value;
pub use instrument::{Instrument, Instrumented};
pub use level::{
    effective_log_compat, effective_max_level, log_compat, max_level, set_log_compat,
    set_max_level, Level,
};
pub use span::{AsId, Entered, Id, Span};

/// The `#[instrument]` attribute: runs the annotated function inside a span.
///
/// Brought by the default feature `attributes`, which builds the C++ core of the macro.
#[cfg(feature = "attributes")]
pub use korvith_macros::instrument;

/// Whether a span or event at `level` is enabled on this thread: `level` is at most as
/// verbose as the effective maximum level (see [`effective_max_level`]).
///
/// This is what [`level_enabled!`] evaluates.
#[inline]
pub fn level_enabled(level: Level) -> bool {
    level::enabled(level)
}
