//! Several collectors as one.

use crate::field::Fields;
use crate::filter::{Filter, Filtered};
use crate::{Collector, Event, NewSpan, SpanRef};
use crate::{Id, Level, Metadata, Timestamp, Timing};
use std::fmt;
use std::panic::{self, AssertUnwindSafe};

/// A collector that hands everything to several collectors, each of which gets only what
/// it (and its own filter, when added with [`Fanout::with_filtered`]) enables. A member
/// whose callback panics loses only that callback (a panicking `enabled` or
/// `max_level_hint` counts as "not wanted"): the other members are asked and told as if
/// it were not there.
///
/// ```
/// use korvith::fanout::Fanout;
/// use korvith::filter::Filter;
/// use korvith::recorder::Recorder;
///
/// let all = Recorder::install();
/// let warnings = Recorder::install();
/// let fanout = Fanout::new()
///     .with(all.collector())
///     .with_filtered(warnings.collector(), Filter::parse("warn").unwrap());
/// korvith::with_default(fanout, || {
///     korvith::event!(korvith::Level::INFO, "info");
///     korvith::event!(korvith::Level::WARN, "warning");
/// });
/// assert_eq!(all.events().len(), 2);
/// assert_eq!(warnings.events().len(), 1);
/// ```
#[derive(Default)]
pub struct Fanout {
    collectors: Vec<Box<dyn Collector>>,
}

impl Fanout {
    /// A fan-out to nothing yet.
    ///
    /// ```
    /// assert_eq!(korvith::fanout::Fanout::new().len(), 0);
    /// ```
    pub fn new() -> Fanout {
        Fanout::default()
    }

    /// Adds `collector`.
    ///
    /// ```
    /// struct Quiet;
    /// impl korvith::Collector for Quiet {}
    /// assert_eq!(korvith::fanout::Fanout::new().with(Quiet).len(), 1);
    /// ```
    #[must_use]
    pub fn with<C: Collector>(mut self, collector: C) -> Fanout {
        self.collectors.push(Box::new(collector));
        self
    }

    /// Adds `collector` behind `filter`.
    ///
    /// ```
    /// struct Quiet;
    /// impl korvith::Collector for Quiet {}
    /// let f = korvith::fanout::Fanout::new().with_filtered(Quiet, korvith::filter::Filter::everything());
    /// assert_eq!(f.len(), 1);
    /// ```
    #[must_use]
    pub fn with_filtered<C: Collector>(self, collector: C, filter: Filter) -> Fanout {
        self.with(Filtered::new(collector, filter))
    }

    /// How many collectors.
    ///
    /// ```
    /// assert!(korvith::fanout::Fanout::new().is_empty());
    /// ```
    pub fn len(&self) -> usize {
        self.collectors.len()
    }

    /// Whether there are none.
    ///
    /// ```
    /// assert!(korvith::fanout::Fanout::new().is_empty());
    /// ```
    pub fn is_empty(&self) -> bool {
        self.collectors.is_empty()
    }

    fn each(&self, metadata: &Metadata, mut f: impl FnMut(&dyn Collector)) {
        for collector in &self.collectors {
            if wants(&**collector, metadata) {
                isolated((), || f(&**collector));
            }
        }
    }
}

/// Runs one member's callback. A panic stops there and costs only that member: its
/// answer counts as `otherwise`, and the others are still asked and told.
fn isolated<R>(otherwise: R, f: impl FnOnce() -> R) -> R {
    panic::catch_unwind(AssertUnwindSafe(f)).unwrap_or(otherwise)
}

fn wants(collector: &dyn Collector, metadata: &Metadata) -> bool {
    isolated(false, || match collector.max_level_hint() {
        Some(max) => metadata.level() <= max && collector.enabled(metadata),
        None => false,
    })
}

impl fmt::Debug for Fanout {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Fanout({} collectors)", self.collectors.len())
    }
}

impl Collector for Fanout {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.collectors.iter().any(|c| wants(&**c, metadata))
    }
    fn max_level_hint(&self) -> Option<Level> {
        self.collectors
            .iter()
            .map(|c| isolated(None, || c.max_level_hint()))
            .max()
            .flatten()
    }
    fn wants_timing(&self) -> bool {
        self.collectors
            .iter()
            .any(|c| isolated(false, || c.wants_timing()))
    }
    fn on_new_span(&self, span: &NewSpan<'_>) {
        self.each(span.metadata(), |c| c.on_new_span(span));
    }
    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        self.each(span.metadata(), |c| c.on_record(span, fields));
    }
    fn on_follows_from(&self, span: SpanRef, cause: Id) {
        self.each(span.metadata(), |c| c.on_follows_from(span, cause));
    }
    fn on_enter(&self, span: SpanRef, at: Option<Timestamp>) {
        self.each(span.metadata(), |c| c.on_enter(span, at));
    }
    fn on_exit(&self, span: SpanRef, at: Option<Timestamp>) {
        self.each(span.metadata(), |c| c.on_exit(span, at));
    }
    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        self.each(span.metadata(), |c| c.on_close(span, timing));
    }
    fn on_event(&self, event: &Event<'_>) {
        self.each(event.metadata(), |c| c.on_event(event));
    }
}
