//! Spans, their ids, and this thread's stack of entered spans.

use crate::field::{Field, Value};
use crate::recorder::{self, Entry, EventRecord, Sink, SpanRecord};
use crate::{printer, Level};
use std::cell::RefCell;
use std::fmt;
use std::marker::PhantomData;
use std::num::NonZeroU64;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Mutex, MutexGuard};

/// A span's identity, unique within the process.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Id(NonZeroU64);

impl Id {
    /// The id with the number `n`.
    ///
    /// # Panics
    ///
    /// When `n` is zero: ids start at one.
    pub fn from_u64(n: u64) -> Id {
        Id(NonZeroU64::new(n).expect("span ids are never zero"))
    }

    /// The id's number.
    pub fn into_u64(self) -> u64 {
        self.0.get()
    }
}

impl fmt::Debug for Id {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Id({})", self.0)
    }
}

impl fmt::Display for Id {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
    }
}

static NEXT_ID: AtomicU64 = AtomicU64::new(1);

fn next_id() -> Id {
    Id::from_u64(NEXT_ID.fetch_add(1, Ordering::Relaxed))
}

/// Anything that can stand for a span where a parent or a cause is expected: a [`Span`],
/// an [`Id`], an `Option<Id>` (such as [`Span::id`]'s result, or a bare `None`), and
/// references to any of these.
///
/// `None`, a disabled span and `Option<Id>::None` stand for no span at all: as a parent
/// they make a root span, as a cause they link nothing.
pub trait AsId {
    /// The id this stands for, if any.
    fn as_id(&self) -> Option<Id>;
}

impl AsId for Span {
    fn as_id(&self) -> Option<Id> {
        self.id()
    }
}

impl AsId for Id {
    fn as_id(&self) -> Option<Id> {
        Some(*self)
    }
}

// `Option<Id>` is the only `Option` implementing the trait, so that an unannotated
// `None` infers to it.
impl AsId for Option<Id> {
    fn as_id(&self) -> Option<Id> {
        *self
    }
}

impl<T: AsId + ?Sized> AsId for &T {
    fn as_id(&self) -> Option<Id> {
        (**self).as_id()
    }
}

impl<T: AsId + ?Sized> AsId for &mut T {
    fn as_id(&self) -> Option<Id> {
        (**self).as_id()
    }
}

/// Where a new span's parent comes from.
#[doc(hidden)]
#[derive(Clone, Copy, Debug)]
pub enum Parent {
    /// The innermost span entered on this thread, if any.
    Current,
    /// The given span; `None` makes a root span.
    Explicit(Option<Id>),
}

pub(crate) struct Inner {
    id: Id,
    level: Level,
    target: String,
    name: String,
    parent: Option<Id>,
    fields: Mutex<Vec<Field>>,
    // The recorder that was installed on the creating thread: everything that happens
    // to the span afterwards goes there, whichever thread it happens on.
    sink: Option<Sink>,
}

impl Inner {
    fn fields(&self) -> MutexGuard<'_, Vec<Field>> {
        self.fields
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }

    pub(crate) fn snapshot(&self) -> SpanRecord {
        SpanRecord {
            id: self.id,
            name: self.name.clone(),
            target: self.target.clone(),
            level: self.level,
            parent: self.parent,
            fields: self.fields().clone(),
        }
    }
}

impl Drop for Inner {
    fn drop(&mut self) {
        if let Some(sink) = &self.sink {
            sink.push(Entry::Close(self.id));
        }
    }
}

/// A handle to a span.
///
/// A span is *disabled* when its level was above the maximum level at creation (or it is
/// [`Span::none`]); a disabled span records nothing and its methods do nothing.
/// Otherwise it has an [`Id`], and it is *closed* when its last handle drops (handles
/// are cheap to clone).
///
/// A span's fields are kept in the order they were written; when two have the same
/// name both are kept, and lookups by name
/// ([`SpanRecord::field`](crate::recorder::SpanRecord::field)) return the later one.
#[derive(Clone, Default)]
pub struct Span {
    inner: Option<Arc<Inner>>,
}

thread_local! {
    static CURRENT: RefCell<Vec<Arc<Inner>>> = const { RefCell::new(Vec::new()) };
}

fn current_id() -> Option<Id> {
    CURRENT
        .try_with(|stack| stack.borrow().last().map(|inner| inner.id))
        .ok()
        .flatten()
}

/// Calls `f` with this thread's entered spans, outermost first.
pub(crate) fn with_context<R>(f: impl FnOnce(&[SpanRecord]) -> R) -> R {
    let spans: Vec<SpanRecord> = CURRENT
        .try_with(|stack| {
            stack
                .borrow()
                .iter()
                .map(|inner| inner.snapshot())
                .collect()
        })
        .unwrap_or_default();
    f(&spans)
}

pub(crate) fn new_span(
    level: Level,
    target: &str,
    name: &str,
    parent: Parent,
    fields: Vec<Field>,
) -> Span {
    let parent = match parent {
        Parent::Current => current_id(),
        Parent::Explicit(id) => id,
    };
    let inner = Arc::new(Inner {
        id: next_id(),
        level,
        target: target.to_owned(),
        name: name.to_owned(),
        parent,
        fields: Mutex::new(fields),
        sink: recorder::current_sink(),
    });
    if let Some(sink) = &inner.sink {
        sink.push(Entry::NewSpan(inner.snapshot()));
    }
    Span { inner: Some(inner) }
}

pub(crate) fn dispatch_event(level: Level, target: &str, fields: Vec<Field>) {
    let event = EventRecord {
        target: target.to_owned(),
        level,
        fields,
        span: current_id(),
    };
    if printer::active() {
        with_context(|spans| printer::print(&event, spans));
    }
    if let Some(sink) = recorder::current_sink() {
        sink.push(Entry::Event(event));
    }
}

impl Span {
    /// A disabled span, for code that needs a span but has none to give.
    pub fn none() -> Span {
        Span { inner: None }
    }

    /// The innermost span entered on this thread, or a disabled span if none is.
    pub fn current() -> Span {
        let inner = CURRENT
            .try_with(|stack| stack.borrow().last().cloned())
            .ok()
            .flatten();
        Span { inner }
    }

    /// Whether the span is disabled: created above the maximum level, or [`Span::none`].
    pub fn is_disabled(&self) -> bool {
        self.inner.is_none()
    }

    /// Same as [`Span::is_disabled`].
    pub fn is_none(&self) -> bool {
        self.inner.is_none()
    }

    /// The span's id; `None` for a disabled span.
    pub fn id(&self) -> Option<Id> {
        self.inner.as_ref().map(|inner| inner.id)
    }

    /// The span's name; `None` for a disabled span.
    pub fn name(&self) -> Option<&str> {
        self.inner.as_ref().map(|inner| inner.name.as_str())
    }

    /// The span's target; `None` for a disabled span.
    pub fn target(&self) -> Option<&str> {
        self.inner.as_ref().map(|inner| inner.target.as_str())
    }

    /// The span's level; `None` for a disabled span.
    pub fn level(&self) -> Option<Level> {
        self.inner.as_ref().map(|inner| inner.level)
    }

    /// Enters the span: it is this thread's current span until the returned guard
    /// drops, when it is exited. Entering a disabled span does nothing.
    pub fn enter(&self) -> Entered<'_> {
        if let Some(inner) = &self.inner {
            let _ = CURRENT.try_with(|stack| stack.borrow_mut().push(Arc::clone(inner)));
            if let Some(sink) = &inner.sink {
                sink.push(Entry::Enter(inner.id));
            }
        }
        Entered {
            span: self,
            _not_send: PhantomData,
        }
    }

    /// Runs `f` with the span entered.
    pub fn in_scope<R>(&self, f: impl FnOnce() -> R) -> R {
        let _entered = self.enter();
        f()
    }

    /// Records that this span follows from `cause` (a [`Span`], an [`Id`], an
    /// `Option<Id>`, or a reference to one). Nothing happens when either side is
    /// disabled or `None`.
    pub fn follows_from<C: AsId>(&self, cause: C) -> &Span {
        if let (Some(inner), Some(cause)) = (&self.inner, cause.as_id()) {
            if let Some(sink) = &inner.sink {
                sink.push(Entry::FollowsFrom {
                    span: inner.id,
                    cause,
                });
            }
        }
        self
    }

    /// Gives the field `name` the value `value`: the last field of that name (such as
    /// one declared [`Empty`](crate::field::Empty)) gets the new value, or the field is
    /// added when the span has none of that name.
    pub fn record<V: Value>(&self, name: &str, value: V) -> &Span {
        if let Some(inner) = &self.inner {
            let field = Field::new(name, &value);
            {
                let mut fields = inner.fields();
                match fields.iter_mut().rev().find(|f| f.name == name) {
                    Some(slot) => *slot = field.clone(),
                    None => fields.push(field.clone()),
                }
            }
            if let Some(sink) = &inner.sink {
                sink.push(Entry::Record {
                    span: inner.id,
                    field,
                });
            }
        }
        self
    }
}

impl fmt::Debug for Span {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match &self.inner {
            Some(inner) => f
                .debug_struct("Span")
                .field("id", &inner.id)
                .field("name", &inner.name)
                .field("level", &inner.level)
                .field("target", &inner.target)
                .finish(),
            None => f.write_str("Span::none()"),
        }
    }
}

/// The guard of an entered span: the span stays entered on this thread until the guard
/// drops. Returned by [`Span::enter`]; it cannot move to another thread.
#[must_use = "the span is exited as soon as the guard drops"]
pub struct Entered<'a> {
    span: &'a Span,
    _not_send: PhantomData<*const ()>,
}

impl Drop for Entered<'_> {
    fn drop(&mut self) {
        if let Some(inner) = &self.span.inner {
            let _ = CURRENT.try_with(|stack| {
                let mut stack = stack.borrow_mut();
                // Normally the top of the stack; searching keeps the stack right even
                // when guards are dropped out of order.
                if let Some(at) = stack.iter().rposition(|s| Arc::ptr_eq(s, inner)) {
                    stack.remove(at);
                }
            });
            if let Some(sink) = &inner.sink {
                sink.push(Entry::Exit(inner.id));
            }
        }
    }
}

impl fmt::Debug for Entered<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("Entered").field(self.span).finish()
    }
}
