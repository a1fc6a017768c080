//! A recorder of everything that happens on a thread, for tests.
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
//! ```
//!
//! A recorder is installed on the calling thread only, so tests running in parallel
//! threads each see their own spans and events. It records:
//!
//! * the creation of each enabled span made on its thread, and everything that later
//!   happens to that span (enter, exit, follows-from links, recorded fields, close),
//!   whichever thread it happens on (a future may be polled elsewhere);
//! * each enabled event emitted on its thread.
//!
//! Dropping the [`Recorder`] uninstalls it and puts back what its thread had before:
//! the previous recorder (recorders nest) and the per-thread level and `log`
//! compatibility overrides.

use crate::field::Value;
use crate::{level, Id, Level};
use std::cell::RefCell;
use std::marker::PhantomData;
use std::sync::{Arc, Mutex, MutexGuard};

pub use crate::field::{Field, FieldKind};

/// A span as it was created.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct SpanRecord {
    /// The span's id.
    pub id: Id,
    /// The span's name.
    pub name: String,
    /// The span's target (for `#[instrument]`, the module path unless another is given).
    pub target: String,
    /// The span's level.
    pub level: Level,
    /// The parent's id: the explicit `parent:` if one was given (`None` for a root made
    /// with `parent: None`), else the span current on the thread at creation.
    pub parent: Option<Id>,
    /// The fields in the order written, as they were at creation; same-named fields are
    /// all kept. Values given later by [`Span::record`](crate::Span::record) appear in
    /// the log as [`Entry::Record`].
    pub fields: Vec<Field>,
}

/// An event.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct EventRecord {
    /// The event's target.
    pub target: String,
    /// The event's level.
    pub level: Level,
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
    pub fn field(&self, name: &str) -> Option<&Field> {
        last_field(&self.fields, name)
    }

    /// The rendering of the field named `name` (see [`SpanRecord::field`]).
    pub fn value(&self, name: &str) -> Option<&str> {
        self.field(name).map(|field| field.value.as_str())
    }

    /// The fields' names, in order.
    pub fn field_names(&self) -> Vec<&str> {
        self.fields
            .iter()
            .map(|field| field.name.as_str())
            .collect()
    }
}

impl EventRecord {
    /// The field named `name`; the last one when several have that name.
    pub fn field(&self, name: &str) -> Option<&Field> {
        last_field(&self.fields, name)
    }

    /// The rendering of the field named `name` (see [`EventRecord::field`]).
    pub fn value(&self, name: &str) -> Option<&str> {
        self.field(name).map(|field| field.value.as_str())
    }

    /// The event's message, if it has one.
    pub fn message(&self) -> Option<&str> {
        self.value("message")
    }
}

/// One thing that happened, in the order it happened.
#[derive(Clone, Debug, PartialEq, Eq)]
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

/// Where a recorder's entries go; shared by the recorder and the spans it recorded.
#[derive(Clone)]
pub(crate) struct Sink(Arc<Mutex<Vec<Entry>>>);

impl Sink {
    fn entries(&self) -> MutexGuard<'_, Vec<Entry>> {
        self.0
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }

    pub(crate) fn push(&self, entry: Entry) {
        self.entries().push(entry);
    }
}

thread_local! {
    static CURRENT: RefCell<Option<Sink>> = const { RefCell::new(None) };
}

/// The recorder installed on this thread, if any.
pub(crate) fn current_sink() -> Option<Sink> {
    CURRENT
        .try_with(|current| current.borrow().clone())
        .ok()
        .flatten()
}

/// A recorder installed on the current thread; uninstalled when dropped.
#[must_use = "the recorder is uninstalled as soon as it drops"]
pub struct Recorder {
    sink: Sink,
    previous: Option<Sink>,
    previous_max_level: Option<Option<Level>>,
    previous_log_compat: Option<bool>,
    // Installed on one thread's state: it must be dropped on that thread.
    _not_send: PhantomData<*const ()>,
}

impl Recorder {
    /// Installs a new recorder on the current thread, in place of any recorder already
    /// installed there (which comes back when this one drops).
    pub fn install() -> Recorder {
        let sink = Sink(Arc::new(Mutex::new(Vec::new())));
        let previous = CURRENT
            .try_with(|current| current.replace(Some(sink.clone())))
            .ok()
            .flatten();
        let previous_max_level = level::swap_thread_max_level(None);
        level::swap_thread_max_level(previous_max_level);
        let previous_log_compat = level::swap_thread_log_compat(None);
        level::swap_thread_log_compat(previous_log_compat);
        Recorder {
            sink,
            previous,
            previous_max_level,
            previous_log_compat,
            _not_send: PhantomData,
        }
    }

    /// Everything recorded so far, in order.
    pub fn log(&self) -> Vec<Entry> {
        self.sink.entries().clone()
    }

    /// The spans created so far, in order of creation.
    pub fn spans(&self) -> Vec<SpanRecord> {
        self.sink
            .entries()
            .iter()
            .filter_map(|entry| match entry {
                Entry::NewSpan(span) => Some(span.clone()),
                _ => None,
            })
            .collect()
    }

    /// The events so far, in order.
    pub fn events(&self) -> Vec<EventRecord> {
        self.sink
            .entries()
            .iter()
            .filter_map(|entry| match entry {
                Entry::Event(event) => Some(event.clone()),
                _ => None,
            })
            .collect()
    }

    /// The follows-from links so far, as `(span, cause)` pairs in order.
    pub fn follows_from(&self) -> Vec<(Id, Id)> {
        self.sink
            .entries()
            .iter()
            .filter_map(|entry| match entry {
                Entry::FollowsFrom { span, cause } => Some((*span, *cause)),
                _ => None,
            })
            .collect()
    }

    /// The first span created with the name `name`, if any.
    pub fn find_span(&self, name: &str) -> Option<SpanRecord> {
        self.spans().into_iter().find(|span| span.name == name)
    }

    /// The first span created with the name `name`.
    ///
    /// # Panics
    ///
    /// When there is none; the message lists the spans that were created.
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
    pub fn is_closed(&self, id: Id) -> bool {
        self.sink.entries().contains(&Entry::Close(id))
    }

    /// Forgets everything recorded so far.
    pub fn clear(&self) {
        self.sink.entries().clear();
    }

    /// Overrides the maximum level on this thread while the recorder is installed
    /// (`None`: everything off), leaving the process-wide setting and other threads
    /// alone.
    pub fn set_max_level(&self, max: Option<Level>) {
        level::swap_thread_max_level(Some(max));
    }

    /// Overrides the `log` compatibility flag on this thread while the recorder is
    /// installed, leaving the process-wide setting and other threads alone.
    pub fn set_log_compat(&self, on: bool) {
        level::swap_thread_log_compat(Some(on));
    }

    /// Records a field value the way a span or event would: handy to state what a
    /// test expects (`Recorder::field("n", &5u8)`).
    pub fn field<V: Value + ?Sized>(name: &str, value: &V) -> Field {
        Field::new(name, value)
    }
}

impl Drop for Recorder {
    fn drop(&mut self) {
        let previous = self.previous.take();
        let _ = CURRENT.try_with(|current| current.replace(previous));
        level::swap_thread_max_level(self.previous_max_level);
        level::swap_thread_log_compat(self.previous_log_compat);
    }
}
