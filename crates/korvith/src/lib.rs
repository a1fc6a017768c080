#![doc = include_str!("../README.md")]
//!
//! ## The runtime
//!
//! Spans and events go to a [`Collector`]. Until one is installed nothing is enabled, and
//! an instrumented function costs two loads and two branches more than the plain
//! function (the level, then the `log` compatibility flag its generated code also
//! checks):
//!
//! ```
//! use korvith::recorder::Recorder;
//! use korvith::{span, Level};
//!
//! fn double(n: u64) -> u64 {
//!     let span = span!(Level::INFO, "double", n = n);
//!     let _entered = span.enter();
//!     n * 2
//! }
//!
//! assert_eq!(double(2), 4); // nothing installed: no span at all
//! let rec = Recorder::install(); // a collector on this thread
//! double(3);
//! assert_eq!(rec.span("double").value("n"), Some("3"));
//! ```
//!
//! * [`span!`], [`event!`], [`level_enabled!`] and [`if_log_enabled!`] build and filter
//!   spans and events; every invocation is a [`Callsite`] with static [`Metadata`] and a
//!   cached answer to "is it enabled?";
//! * [`Span`] is a handle to a span; [`Span::enter`] makes it current on this thread
//!   until the returned guard drops; [`Instrument`] runs a future inside a span;
//! * [`Collector`] receives everything; install one with [`set_global`] (the process,
//!   once) or [`set_default`] / [`with_default`] (one thread, for tests and libraries);
//!   [`filter`] filters by target and level (`KORVITH_LOG`), [`fanout`] combines
//!   collectors;
//! * [`field`] holds the values a field can record and the [`field::Visit`] trait that
//!   reads them without formatting;
//! * [`recorder`] captures everything, for tests; three outputs write what happens:
//!   [`printer`] for people (events with their span context, optional timestamps, close
//!   lines with `time.busy`/`time.idle`, colour on a terminal), [`json_lines`] for log
//!   pipelines (one JSON object per event and per closed span, fields typed) and
//!   [`chrome_trace`] for a timeline (Chrome trace-event JSON, for Perfetto).
//!
//! Guides in the repository (`docs/`): `collecting.md` (installing collectors, filters,
//! writing a collector), `outputs.md` (the printer, JSON lines, the Chrome trace),
//! `otlp.md` (exporting to a tracing backend), `performance.md` (what a span costs) and
//! `runtime.md` (how the runtime is built, from the generated code to a collector, and
//! how to add an output).
//!
//! [`set_max_level`] sets the most verbose level that is still enabled (everything,
//! [`Level::TRACE`], by default); collectors narrow it with their own filters. Cargo
//! features set a ceiling at compile time, [`STATIC_MAX_LEVEL`] (`max_level_info`,
//! `release_max_level_warn`, ...), above which spans and events are compiled out.
#![warn(missing_docs)]

// The core, in dependency order (engine/mod.rs), and the collectors built on its public
// collector API (collectors/mod.rs); the public paths below are the crate's interface.
mod collectors;
mod engine;
mod macros;

pub use collectors::{chrome_trace, fanout, filter, json_lines, printer, recorder};
pub use engine::{field, instrument};

#[doc(hidden)]
pub mod __private;

pub use engine::callsite::Callsite;
pub use engine::ceiling::STATIC_MAX_LEVEL;
pub use engine::collector::{AsParent, Collector, Event, NewSpan, Parent, RemoteParent, SpanRef};
pub use engine::dispatch::{
    has_global, rebuild_interest, set_default, set_global, set_max_level, with_default,
    DefaultGuard, SetGlobalError,
};
pub use engine::field::Value;
pub use engine::id::{AsId, Id, ZeroIdError};
pub use engine::instrument::{Instrument, Instrumented};
pub use engine::level::{Level, ParseLevelError};
pub use engine::max_level::{
    effective_log_compat, effective_max_level, log_compat, max_level, set_log_compat,
};
pub use engine::metadata::{Kind, Metadata};
pub use engine::span::{entered_spans, for_each_entered_span, Entered, EnteredSpan, Span};
pub use engine::time::{Timestamp, Timing};

/// The `#[instrument]` attribute: runs the annotated function inside a span.
///
/// Brought by the default feature `attributes`, which builds the C++ core of the macro.
#[cfg(feature = "attributes")]
pub use korvith_macros::instrument;

/// Whether spans and events at `level` may be enabled on this thread (see
/// [`level_enabled!`]).
///
/// ```
/// assert!(!korvith::level_enabled(korvith::Level::ERROR), "nothing is installed");
/// ```
#[inline]
pub fn level_enabled(level: Level) -> bool {
    __private::level_enabled(level)
}
