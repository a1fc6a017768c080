//! A recorder of everything a collector sees, for tests.
//!
//! ```
//! use korvith::recorder::{Entry, Recorder};
//! use korvith::Level;
//!
//! let rec = Recorder::install();
//! let span = korvith::span!(Level::INFO, "fetch", id = 7u64);
//! {
//!     let _entered = span.enter();
//!     korvith::event!(Level::WARN, "retrying");
//! }
//! let fetch = rec.span("fetch");
//! assert_eq!(fetch.value("id"), Some("7"));
//! assert_eq!(rec.events()[0].span, Some(fetch.id));
//! assert_eq!(rec.log()[1], Entry::Enter(fetch.id));
//! drop(span);
//! let timing = rec.timing(fetch.id).expect("closed spans have their timing");
//! assert_eq!(timing.busy() + timing.idle(), timing.closed().duration_since(timing.created()));
//! ```
//!
//! [`Recorder::install`] installs a recorder as the collector of the calling thread only
//! (see [`set_default`](crate::set_default)), so tests running in parallel threads each
//! see their own spans and events. It records:
//!
//! * the creation of each enabled span made on its thread, and everything that later
//!   happens to that span (enter, exit, follows-from links, recorded fields, close with
//!   its timing), whichever thread it happens on (a future may be polled elsewhere);
//! * each enabled event emitted on its thread.
//!
//! [`Recorder::collector`] gives the same recording as a [`Collector`] to install
//! anywhere else: on other threads, globally, or inside a
//! [`Fanout`](crate::fanout::Fanout).
//!
//! Dropping the [`Recorder`] uninstalls it and puts back what its thread had before:
//! the previous collector (recorders nest) and the per-thread level and `log`
//! compatibility overrides.

use crate::field::{Fields, Value};
use crate::DefaultGuard;
use crate::{Collector, Event, NewSpan, SpanRef};
mod settings;
use crate::{Id, Level, Timestamp, Timing};
use settings as recorder_settings;
use std::collections::HashMap;
use std::fmt;
use std::marker::PhantomData;
use std::sync::{Arc, Mutex, MutexGuard};

pub use crate::field::{Field, FieldKind};

/// A span as it was created.
///
/// ```
/// let rec = korvith::recorder::Recorder::install();
/// let _s = korvith::span!(korvith::Level::INFO, "s", n = 1u8);
/// let record: korvith::recorder::SpanRecord = rec.span("s");
/// assert_eq!(record.location.line, line!() - 2);
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
#[non_exhaustive]
pub struct SpanRecord {
    /// The span's id.
    pub id: Id,
    /// The span's name.
    pub name: String,
    /// The span's target (for `#[instrument]`, the module path unless another is given).
    pub target: String,
    /// The span's level.
    pub level: Level,
    /// The module the span was created in, its file and line.
    pub location: Location,
    /// The parent's id: the explicit `parent:` if one was given (`None` for a root made
    /// with `parent: None`), else the span current on the thread at creation.
    pub parent: Option<Id>,
    /// The fields in the order written, as they were at creation; same-named fields are
    /// all kept. Values given later by [`Span::record`](crate::Span::record) appear in
    /// the log as [`Entry::Record`].
    pub fields: Vec<Field>,
}

/// Where a span or event was written: module path, file and line.
///
/// ```
/// let rec = korvith::recorder::Recorder::install();
/// korvith::event!(korvith::Level::INFO, "e");
/// assert_eq!(rec.events()[0].location.module_path, module_path!());
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct Location {
    /// The module path.
    pub module_path: &'static str,
    /// The source file.
    pub file: &'static str,
    /// The line.
    pub line: u32,
}

impl Location {
    fn of(metadata: &crate::Metadata) -> Location {
        Location {
            module_path: metadata.module_path(),
            file: metadata.file(),
            line: metadata.line(),
        }
    }
}

/// An event.
///
/// ```
/// let rec = korvith::recorder::Recorder::install();
/// korvith::event!(target: "t", korvith::Level::WARN, "e");
/// let event: korvith::recorder::EventRecord = rec.events().remove(0);
/// assert_eq!((event.target.as_str(), event.level), ("t", korvith::Level::WARN));
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
#[non_exhaustive]
pub struct EventRecord {
    /// The event's target.
    pub target: String,
    /// The event's level.
    pub level: Level,
    /// The module the event was emitted in, its file and line.
    pub location: Location,
    /// The fields in the order written; a message is the `Display` field `message`.
    pub fields: Vec<Field>,
    /// The innermost span entered on the thread when the event happened.
    pub span: Option<Id>,
}

fn last_field<'a>(fields: &'a [Field], name: &str) -> Option<&'a Field> {
    fields.iter().rev().find(|field| field.name == name)
}

impl SpanRecord {
    /// The field named `name`; the last one when several have that name.
    ///
    /// ```
    /// use korvith::recorder::Recorder;
    /// use korvith::Level;
    ///
    /// let rec = Recorder::install();
    /// let _span = korvith::span!(Level::INFO, "load", id = 1u64, id = 2u64, path = "/x");
    /// let load = rec.span("load");
    /// assert_eq!(load.field("id").map(|f| f.value.as_str()), Some("2"));
    /// assert!(load.field("nope").is_none());
    /// ```
    pub fn field(&self, name: &str) -> Option<&Field> {
        last_field(&self.fields, name)
    }

    /// The rendering of the field named `name` (see [`SpanRecord::field`]).
    ///
    /// ```
    /// use korvith::recorder::Recorder;
    /// use korvith::Level;
    ///
    /// let rec = Recorder::install();
    /// let _span = korvith::span!(Level::INFO, "load", id = 1u64, id = 2u64, path = "/x");
    /// let load = rec.span("load");
    /// assert_eq!(load.value("path"), Some("/x"));
    /// ```
    pub fn value(&self, name: &str) -> Option<&str> {
        self.field(name).map(|field| field.value.as_str())
    }

    /// The fields' names, in order.
    ///
    /// ```
    /// use korvith::recorder::Recorder;
    /// use korvith::Level;
    ///
    /// let rec = Recorder::install();
    /// let _span = korvith::span!(Level::INFO, "load", id = 1u64, id = 2u64, path = "/x");
    /// let load = rec.span("load");
    /// assert_eq!(load.field_names(), ["id", "id", "path"]);
    /// ```
    pub fn field_names(&self) -> Vec<&str> {
        self.fields
            .iter()
            .map(|field| field.name.as_str())
            .collect()
    }
}

impl EventRecord {
    /// The field named `name`; the last one when several have that name.
    ///
    /// ```
    /// use korvith::recorder::Recorder;
    /// use korvith::Level;
    ///
    /// let rec = Recorder::install();
    /// korvith::event!(Level::INFO, code = 1u8, code = 2u8, "done");
    /// let event = &rec.events()[0];
    /// assert_eq!(event.field("code").map(|f| f.value.as_str()), Some("2"));
    /// ```
    pub fn field(&self, name: &str) -> Option<&Field> {
        last_field(&self.fields, name)
    }

    /// The rendering of the field named `name` (see [`EventRecord::field`]).
    ///
    /// ```
    /// use korvith::recorder::Recorder;
    /// use korvith::Level;
    ///
    /// let rec = Recorder::install();
    /// korvith::event!(Level::INFO, code = 1u8, code = 2u8, "done");
    /// let event = &rec.events()[0];
    /// assert_eq!(event.value("message"), Some("done"));
    /// ```
    pub fn value(&self, name: &str) -> Option<&str> {
        self.field(name).map(|field| field.value.as_str())
    }

    /// The event's message, if it has one.
    ///
    /// ```
    /// use korvith::recorder::Recorder;
    /// use korvith::Level;
    ///
    /// let rec = Recorder::install();
    /// korvith::event!(Level::INFO, "with a message");
    /// korvith::event!(Level::INFO, n = 1u8);
    /// let events = rec.events();
    /// assert_eq!(events[0].message(), Some("with a message"));
    /// assert_eq!(events[1].message(), None);
    /// ```
    pub fn message(&self) -> Option<&str> {
        self.value("message")
    }
}

/// One thing that happened, in the order it happened.
///
/// ```
/// use korvith::recorder::{Entry, Recorder};
/// use korvith::Level;
///
/// let rec = Recorder::install();
/// let span = korvith::span!(Level::INFO, "step");
/// span.in_scope(|| korvith::event!(Level::INFO, "inside"));
/// drop(span);
/// let id = rec.span("step").id;
/// let log = rec.log();
/// assert!(matches!(&log[0], Entry::NewSpan(s) if s.name == "step"));
/// assert_eq!(log[1], Entry::Enter(id));
/// assert!(matches!(&log[2], Entry::Event(e) if e.message() == Some("inside")));
/// assert_eq!(log[3..], [Entry::Exit(id), Entry::Close(id)]);
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
#[non_exhaustive]
pub enum Entry {
    /// A span was created.
    NewSpan(SpanRecord),
    /// A span was entered.
    Enter(Id),
    /// A span was exited.
    Exit(Id),
    /// `span` was linked to `cause` by `follows_from`.
    FollowsFrom {
        /// The span that follows.
        span: Id,
        /// The span it follows from.
        cause: Id,
    },
    /// A field was recorded on an existing span by [`Span::record`](crate::Span::record).
    Record {
        /// The span.
        span: Id,
        /// The field with its new value.
        field: Field,
    },
    /// An event happened.
    Event(EventRecord),
    /// A span's last handle dropped.
    Close(Id),
}

#[derive(Default)]
struct Log {
    entries: Vec<Entry>,
    timings: HashMap<Id, Timing>,
}

/// The recording as a [`Collector`]: what [`Recorder::collector`] returns. Clones share
/// the same log.
///
/// ```
/// use korvith::recorder::Recorder;
/// let rec = Recorder::install();
/// let collector = rec.collector();
/// std::thread::spawn(move || {
///     korvith::with_default(collector, || korvith::event!(korvith::Level::INFO, "elsewhere"));
/// })
/// .join()
/// .unwrap();
/// assert_eq!(rec.events()[0].message(), Some("elsewhere"));
/// ```
#[derive(Clone, Default)]
pub struct RecordingCollector {
    log: Arc<Mutex<Log>>,
}

impl fmt::Debug for RecordingCollector {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("RecordingCollector")
            .field("entries", &self.log().entries.len())
            .finish_non_exhaustive()
    }
}

impl fmt::Debug for Recorder {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Recorder")
            .field("collector", &self.collector)
            .field("installed", &self.installed.is_some())
            .finish()
    }
}

impl RecordingCollector {
    fn log(&self) -> MutexGuard<'_, Log> {
        self.log
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }

    fn push(&self, entry: Entry) {
        self.log().entries.push(entry);
    }
}

impl Collector for RecordingCollector {
    fn on_new_span(&self, span: &NewSpan<'_>) {
        let metadata = span.metadata();
        self.push(Entry::NewSpan(SpanRecord {
            id: span.id(),
            name: metadata.name().to_owned(),
            target: metadata.target().to_owned(),
            level: metadata.level(),
            location: Location::of(metadata),
            parent: span.parent(),
            fields: span.fields().to_vec(),
        }));
    }

    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        for field in fields.to_vec() {
            self.push(Entry::Record {
                span: span.id(),
                field,
            });
        }
    }

    fn on_follows_from(&self, span: SpanRef, cause: Id) {
        self.push(Entry::FollowsFrom {
            span: span.id(),
            cause,
        });
    }

    fn on_enter(&self, span: SpanRef, _at: Option<Timestamp>) {
        self.push(Entry::Enter(span.id()));
    }

    fn on_exit(&self, span: SpanRef, _at: Option<Timestamp>) {
        self.push(Entry::Exit(span.id()));
    }

    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        let mut log = self.log();
        log.entries.push(Entry::Close(span.id()));
        if let Some(timing) = timing {
            log.timings.insert(span.id(), timing);
        }
    }

    fn on_event(&self, event: &Event<'_>) {
        let metadata = event.metadata();
        self.push(Entry::Event(EventRecord {
            target: metadata.target().to_owned(),
            level: metadata.level(),
            location: Location::of(metadata),
            fields: event.fields().to_vec(),
            span: event.span(),
        }));
    }
}

/// A recorder installed on the current thread; uninstalled when dropped.
///
/// ```
/// use korvith::recorder::Recorder;
/// use korvith::Level;
///
/// {
///     let rec = Recorder::install();
///     korvith::event!(Level::INFO, "seen");
///     assert_eq!(rec.events().len(), 1);
/// }
/// // Dropped: the thread has no collector again, and nothing is enabled.
/// assert!(!korvith::level_enabled(Level::ERROR));
/// ```
#[must_use = "the recorder is uninstalled as soon as it drops"]
pub struct Recorder {
    collector: RecordingCollector,
    installed: Option<Installation>,
    // Installed on one thread's state: it must be dropped on that thread.
    _not_send: PhantomData<*const ()>,
}

/// What an installed recorder puts back when it drops.
struct Installation {
    guard: DefaultGuard,
    // Its entry among the thread's recorder overrides.
    settings: Option<u64>,
}

impl Default for Recorder {
    /// Same as [`Recorder::new`].
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::default();
    /// assert!(rec.log().is_empty());
    /// ```
    fn default() -> Recorder {
        Recorder::new()
    }
}

impl Recorder {
    /// Installs a new recorder on the current thread, in place of any collector in force
    /// there (which comes back when this one drops).
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// korvith::event!(korvith::Level::INFO, "seen");
    /// assert_eq!(rec.events().len(), 1);
    /// ```
    pub fn install() -> Recorder {
        let collector = RecordingCollector::default();
        let guard = crate::set_default(collector.clone());
        Recorder {
            collector,
            installed: Some(Installation {
                guard,
                settings: recorder_settings::push(),
            }),
            _not_send: PhantomData,
        }
    }

    /// A recorder that is not installed anywhere: install [`Recorder::collector`] where
    /// it should record (globally, on other threads, in a fan-out).
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::new();
    /// korvith::with_default(rec.collector(), || korvith::event!(korvith::Level::INFO, "x"));
    /// assert_eq!(rec.events().len(), 1);
    /// ```
    pub fn new() -> Recorder {
        Recorder {
            collector: RecordingCollector::default(),
            installed: None,
            _not_send: PhantomData,
        }
    }

    /// The recording as a collector, to install on other threads or combine with others;
    /// what it receives shows in this recorder.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// let _c: korvith::recorder::RecordingCollector = rec.collector();
    /// ```
    pub fn collector(&self) -> RecordingCollector {
        self.collector.clone()
    }

    /// Everything recorded so far, in order.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// assert!(rec.log().is_empty());
    /// ```
    pub fn log(&self) -> Vec<Entry> {
        self.collector.log().entries.clone()
    }

    /// The spans created so far, in order of creation.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// let _s = korvith::span!(korvith::Level::INFO, "a");
    /// assert_eq!(rec.spans()[0].name, "a");
    /// ```
    pub fn spans(&self) -> Vec<SpanRecord> {
        self.collector
            .log()
            .entries
            .iter()
            .filter_map(|entry| match entry {
                Entry::NewSpan(span) => Some(span.clone()),
                _ => None,
            })
            .collect()
    }

    /// The events so far, in order.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// korvith::event!(korvith::Level::INFO, n = 1u8);
    /// assert_eq!(rec.events()[0].value("n"), Some("1"));
    /// ```
    pub fn events(&self) -> Vec<EventRecord> {
        self.collector
            .log()
            .entries
            .iter()
            .filter_map(|entry| match entry {
                Entry::Event(event) => Some(event.clone()),
                _ => None,
            })
            .collect()
    }

    /// The follows-from links so far, as `(span, cause)` pairs in order.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// let (a, b) = (korvith::span!(korvith::Level::INFO, "a"), korvith::span!(korvith::Level::INFO, "b"));
    /// b.follows_from(&a);
    /// assert_eq!(rec.follows_from(), vec![(b.id().unwrap(), a.id().unwrap())]);
    /// ```
    pub fn follows_from(&self) -> Vec<(Id, Id)> {
        self.collector
            .log()
            .entries
            .iter()
            .filter_map(|entry| match entry {
                Entry::FollowsFrom { span, cause } => Some((*span, *cause)),
                _ => None,
            })
            .collect()
    }

    /// The first span created with the name `name`, if any.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// assert!(rec.find_span("missing").is_none());
    /// ```
    pub fn find_span(&self, name: &str) -> Option<SpanRecord> {
        self.spans().into_iter().find(|span| span.name == name)
    }

    /// The first span created with the name `name`.
    ///
    /// # Panics
    ///
    /// When there is none; the message lists the spans that were created.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// let _s = korvith::span!(korvith::Level::INFO, "here");
    /// assert_eq!(rec.span("here").name, "here");
    /// ```
    pub fn span(&self, name: &str) -> SpanRecord {
        match self.find_span(name) {
            Some(span) => span,
            None => {
                let names: Vec<String> = self.spans().into_iter().map(|s| s.name).collect();
                panic!("no span named {name:?} was recorded; spans: {names:?}")
            }
        }
    }

    /// Whether the span `id` has been closed (its last handle dropped).
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// let s = korvith::span!(korvith::Level::INFO, "s");
    /// let id = s.id().unwrap();
    /// drop(s);
    /// assert!(rec.is_closed(id));
    /// ```
    pub fn is_closed(&self, id: Id) -> bool {
        self.collector.log().entries.contains(&Entry::Close(id))
    }

    /// How the span `id` spent its life, once it is closed.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// let s = korvith::span!(korvith::Level::INFO, "s");
    /// let id = s.id().unwrap();
    /// assert!(rec.timing(id).is_none());
    /// drop(s);
    /// assert!(rec.timing(id).is_some());
    /// ```
    pub fn timing(&self, id: Id) -> Option<Timing> {
        self.collector.log().timings.get(&id).copied()
    }

    /// Forgets everything recorded so far.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// korvith::event!(korvith::Level::INFO, "x");
    /// rec.clear();
    /// assert!(rec.log().is_empty());
    /// ```
    pub fn clear(&self) {
        let mut log = self.collector.log();
        log.entries.clear();
        log.timings.clear();
    }

    /// Overrides the maximum level on this thread while the recorder is installed
    /// (`None`: everything off), leaving the process-wide setting and other threads
    /// alone. With several recorders installed on the thread, the overrides of the most
    /// recently installed one still alive are in force (each starts with those in force
    /// when it was installed), whatever order they drop in. A recorder made with
    /// [`Recorder::new`] is installed nowhere: then this does nothing.
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// rec.set_max_level(Some(korvith::Level::WARN));
    /// assert!(!korvith::level_enabled!(korvith::Level::INFO));
    /// ```
    pub fn set_max_level(&self, max: Option<Level>) {
        self.change_settings(|o| o.max_level = Some(max));
    }

    /// Overrides the `log` compatibility flag on this thread while the recorder is
    /// installed, leaving the process-wide setting and other threads alone. Does nothing
    /// on a recorder made with [`Recorder::new`].
    ///
    /// ```
    /// let rec = korvith::recorder::Recorder::install();
    /// rec.set_log_compat(true);
    /// assert!(korvith::effective_log_compat());
    /// ```
    pub fn set_log_compat(&self, on: bool) {
        self.change_settings(|o| o.log_compat = Some(on));
    }

    fn change_settings(&self, f: impl FnOnce(&mut recorder_settings::Overrides)) {
        if let Some(key) = self.installed.as_ref().and_then(|i| i.settings) {
            recorder_settings::change(key, f);
        }
    }

    /// Records a field value the way a span or event would: handy to state what a
    /// test expects (`Recorder::field("n", &5u8)`).
    ///
    /// ```
    /// assert_eq!(korvith::recorder::Recorder::field("n", &5u8).value, "5");
    /// ```
    pub fn field<V: Value + ?Sized>(name: &str, value: &V) -> Field {
        Field::new(name, value)
    }
}

impl Drop for Recorder {
    fn drop(&mut self) {
        if let Some(installed) = self.installed.take() {
            drop(installed.guard);
            if let Some(key) = installed.settings {
                recorder_settings::remove(key);
            }
        }
    }
}
