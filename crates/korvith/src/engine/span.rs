//! Spans, their timing, and this thread's stack of entered spans.

use crate::engine::collector::Event;
use crate::engine::collector::{NewSpan, Parent, SpanRef};
use crate::engine::dispatch::{self, Dispatch};
use crate::engine::field::{Fields, Value};
use crate::engine::id::{AsId, Id};
use crate::engine::level::Level;
use crate::engine::metadata::Metadata;
use crate::engine::slot::{Handle, LocalFree, Pool, Pooled, Weak};
use crate::engine::time::Timestamp;
use crate::engine::time::Timing;
use std::cell::{Cell, RefCell};
use std::fmt;
use std::marker::PhantomData;
use std::panic::{RefUnwindSafe, UnwindSafe};
use std::sync::atomic::{AtomicU64, AtomicUsize, Ordering};

// Ids are handed to threads in blocks, so making a span touches no shared counter except
// once per block.
const ID_BLOCK: u64 = 4096;
static NEXT_BLOCK: AtomicU64 = AtomicU64::new(1);

/// One span entered on this thread: its id, and an uncounted pointer to it (its guard
/// keeps it alive; a leaked guard leaves a pointer that no longer upgrades).
struct Current {
    id: Id,
    span: Weak<Inner>,
}

thread_local! {
    // The next id of this thread's block and the end of the block.
    static IDS: Cell<(u64, u64)> = const { Cell::new((0, 0)) };
    static CURRENT: RefCell<Vec<Current>> = const { RefCell::new(Vec::new()) };
    static FREE: LocalFree<Inner> = const { LocalFree::new() };
}

static POOL: Pool<Inner> = Pool::new();

impl Pooled for Inner {
    fn pool() -> &'static Pool<Inner> {
        &POOL
    }

    fn with_local<R>(f: impl FnOnce(Option<&LocalFree<Inner>>) -> R) -> R {
        let mut f = Some(f);
        match FREE.try_with(|local| (f.take().expect("called once"))(Some(local))) {
            Ok(out) => out,
            Err(_) => (f.take().expect("not called yet"))(None),
        }
    }
}

fn next_id() -> Id {
    let n = IDS
        .try_with(|ids| {
            let (next, end) = ids.get();
            if next < end {
                ids.set((next + 1, end));
                next
            } else {
                let start = NEXT_BLOCK.fetch_add(ID_BLOCK, Ordering::Relaxed);
                ids.set((start + 1, start + ID_BLOCK));
                start
            }
        })
        .unwrap_or_else(|_| NEXT_BLOCK.fetch_add(1, Ordering::Relaxed));
    Id::from_u64(n)
}

impl AsId for Span {
    fn as_id(&self) -> Option<Id> {
        self.id()
    }
}

/// Busy time of a timed span. `depth` counts the enters in force on all threads; busy
/// time runs from the enter that made it non-zero to the exit that made it zero again.
/// Untimed spans leave it at zero.
///
/// Each enter and exit takes one locked instruction (on this path they cost as much as a
/// clock reading). `since` is written only by the enter that makes `depth` non-zero,
/// before any other enter can make it zero again; `busy` only by an exit that finds
/// `depth` at one, that is, by the one thread entered, and that exit writes it before it
/// takes `depth` to zero: whoever makes `depth` non-zero next sees it, so `busy` needs no
/// read-modify-write of its own.
struct Clock {
    created: Timestamp,
    depth: AtomicUsize,
    since: AtomicU64,
    busy: AtomicU64,
}

impl Clock {
    fn enter(&self, now: Timestamp) {
        if self.depth.fetch_add(1, Ordering::AcqRel) == 0 {
            self.since.store(now.as_nanos(), Ordering::Relaxed);
        }
    }

    fn exit(&self, now: Timestamp) {
        let mut depth = self.depth.load(Ordering::Acquire);
        loop {
            if depth == 1 {
                // The last enter in force, unless another thread enters meanwhile: then
                // the compare fails and the busy time is put back.
                let busy = self.busy.load(Ordering::Relaxed);
                let since = self.since.load(Ordering::Relaxed);
                let until = busy + now.as_nanos().saturating_sub(since);
                self.busy.store(until, Ordering::Relaxed);
                match self
                    .depth
                    .compare_exchange(1, 0, Ordering::AcqRel, Ordering::Acquire)
                {
                    Ok(_) => return,
                    Err(now_depth) => {
                        self.busy.store(busy, Ordering::Relaxed);
                        depth = now_depth;
                    }
                }
            } else {
                match self.depth.compare_exchange_weak(
                    depth,
                    depth - 1,
                    Ordering::AcqRel,
                    Ordering::Acquire,
                ) {
                    Ok(_) => return,
                    Err(now_depth) => depth = now_depth,
                }
            }
        }
    }
}

struct Inner {
    id: Id,
    metadata: &'static Metadata,
    dispatch: Dispatch,
    clock: Clock,
    // The close's time when it is known before the close (see `exit_and_release`).
    closed_at: Option<Timestamp>,
}

impl Inner {
    fn span_ref(&self) -> SpanRef {
        SpanRef::new(self.id, self.metadata)
    }

    fn now(&self) -> Option<Timestamp> {
        if self.dispatch.timed() {
            Some(Timestamp::now())
        } else {
            None
        }
    }
}

impl Drop for Inner {
    fn drop(&mut self) {
        let closed = if self.dispatch.timed() {
            Some(self.closed_at.unwrap_or_else(Timestamp::now))
        } else {
            None
        };
        let (created, busy) = (self.clock.created, self.clock.busy.load(Ordering::Relaxed));
        dispatch::close(&self.dispatch, self.span_ref(), || {
            closed.map(|closed| Timing::from_nanos(created, closed, busy))
        });
    }
}

/// A handle to a span.
///
/// A span is *disabled* when no collector wanted it (nothing installed, its level above
/// the maximum, a filter said no) or it is [`Span::none`]; a disabled span records
/// nothing and its methods do nothing. Otherwise it has an [`Id`], reports everything
/// that happens to it to the collector that was in force where it was created, and is
/// *closed* when its last handle drops (handles are cheap to clone).
///
/// ```
/// let rec = korvith::recorder::Recorder::install();
/// let span = korvith::span!(korvith::Level::INFO, "s");
/// assert!(!span.is_disabled());
/// assert!(korvith::Span::none().is_disabled());
/// ```
#[derive(Clone, Default)]
pub struct Span {
    inner: Option<Handle<Inner>>,
}

// A panic leaves a span as it was: its count and clock change by single atomic
// operations, and the collector's callbacks, which might hold state of their own, run
// behind `catch_unwind` in the runtime.
impl UnwindSafe for Span {}
impl RefUnwindSafe for Span {}

impl Drop for Span {
    #[inline]
    fn drop(&mut self) {
        if let Some(handle) = self.inner.take() {
            release(handle);
        }
    }
}

/// Drops a handle; the last one closes the span (the `Drop` of `Inner`).
fn release(handle: Handle<Inner>) {
    handle.release();
}

fn current_id() -> Option<Id> {
    CURRENT
        .try_with(|stack| stack.borrow().last().map(|current| current.id))
        .ok()
        .flatten()
}

/// The ids of the spans entered on this thread, outermost first.
///
/// ```
/// let rec = korvith::recorder::Recorder::install();
/// let s = korvith::span!(korvith::Level::INFO, "s");
/// let _e = s.enter();
/// assert_eq!(korvith::entered_spans(), vec![s.id().unwrap()]);
/// ```
pub fn entered_spans() -> Vec<Id> {
    CURRENT
        .try_with(|stack| stack.borrow().iter().map(|current| current.id).collect())
        .unwrap_or_default()
}

/// Calls `f` with the id of each span entered on this thread, outermost first, as
/// [`entered_spans`] lists them, without building a `Vec` (the ids are copied out first,
/// so `f` may enter and exit spans; up to 32 deep nothing is allocated).
///
/// ```
/// let rec = korvith::recorder::Recorder::install();
/// let s = korvith::span!(korvith::Level::INFO, "s");
/// let _e = s.enter();
/// let mut seen = Vec::new();
/// korvith::for_each_entered_span(|id| seen.push(id));
/// assert_eq!(seen, korvith::entered_spans());
/// ```
pub fn for_each_entered_span(mut f: impl FnMut(Id)) {
    const NEAR: usize = 32;
    let mut near = [None; NEAR];
    let mut far = Vec::new();
    let _ = CURRENT.try_with(|stack| {
        let stack = stack.borrow();
        for (i, current) in stack.iter().enumerate() {
            match near.get_mut(i) {
                Some(place) => *place = Some(current.id),
                None => far.push(current.id),
            }
        }
    });
    near.iter().map_while(|id| *id).chain(far).for_each(&mut f);
}

#[inline]
pub(crate) fn new_span(metadata: &'static Metadata, parent: Parent, fields: &Fields<'_>) -> Span {
    if dispatch::in_callback() {
        return Span::none();
    }
    let dispatch = match dispatch::current() {
        Some(dispatch) => dispatch,
        None => return Span::none(),
    };
    let (parent, remote_parent, explicit_parent) = match &parent {
        Parent::Current => (current_id(), None, false),
        Parent::Root => (None, None, true),
        Parent::Span(id) => (Some(*id), None, true),
        Parent::Remote(remote) => (None, Some(remote), true),
    };
    let created = if dispatch.timed() {
        Some(Timestamp::now())
    } else {
        None
    };
    let id = next_id();
    let inner = Handle::new_with(|| Inner {
        id,
        metadata,
        clock: Clock {
            created: created.unwrap_or(Timestamp::from_nanos(0)),
            depth: AtomicUsize::new(0),
            since: AtomicU64::new(0),
            busy: AtomicU64::new(0),
        },
        dispatch,
        closed_at: None,
    });
    let new = NewSpan {
        span: SpanRef::new(id, metadata),
        parent,
        remote_parent,
        explicit_parent,
        fields,
        created,
    };
    let collector = inner.get().dispatch.collector();
    dispatch::guarded(|| collector.on_new_span(&new));
    Span { inner: Some(inner) }
}

#[inline]
pub(crate) fn dispatch_event(metadata: &'static Metadata, fields: &Fields<'_>) {
    if dispatch::in_callback() {
        return;
    }
    let dispatch = match dispatch::current() {
        Some(dispatch) => dispatch,
        None => return,
    };
    let event = Event {
        metadata,
        fields,
        span: current_id(),
        timestamp: if dispatch.timed() {
            Some(Timestamp::now())
        } else {
            None
        },
    };
    let collector = dispatch.collector();
    dispatch::guarded(|| collector.on_event(&event));
}

impl Span {
    /// A disabled span, for code that needs a span but has none to give.
    ///
    /// ```
    /// assert!(korvith::Span::none().id().is_none());
    /// ```
    pub fn none() -> Span {
        Span { inner: None }
    }

    /// The innermost span entered on this thread, or a disabled span if none is.
    ///
    /// ```
    /// assert!(korvith::Span::current().is_disabled());
    /// ```
    pub fn current() -> Span {
        let inner = CURRENT
            .try_with(|stack| {
                stack
                    .borrow()
                    .last()
                    .and_then(|current| current.span.upgrade())
            })
            .ok()
            .flatten();
        Span { inner }
    }

    /// Whether the span is disabled (see [`Span`]).
    ///
    /// ```
    /// assert!(korvith::span!(korvith::Level::INFO, "nobody listens").is_disabled());
    /// ```
    pub fn is_disabled(&self) -> bool {
        self.inner.is_none()
    }

    /// Same as [`Span::is_disabled`].
    ///
    /// ```
    /// assert!(korvith::Span::none().is_none());
    /// ```
    pub fn is_none(&self) -> bool {
        self.inner.is_none()
    }

    /// The span's id; `None` for a disabled span.
    ///
    /// ```
    /// assert_eq!(korvith::Span::none().id(), None);
    /// ```
    pub fn id(&self) -> Option<Id> {
        self.inner.as_ref().map(|inner| inner.get().id)
    }

    /// The span's metadata; `None` for a disabled span.
    ///
    /// ```
    /// assert!(korvith::Span::none().metadata().is_none());
    /// ```
    pub fn metadata(&self) -> Option<&'static Metadata> {
        self.inner.as_ref().map(|inner| inner.get().metadata)
    }

    /// The span's name; `None` for a disabled span.
    ///
    /// ```
    /// let _rec = korvith::recorder::Recorder::install();
    /// assert_eq!(korvith::span!(korvith::Level::INFO, "n").name(), Some("n"));
    /// ```
    pub fn name(&self) -> Option<&'static str> {
        self.metadata().map(Metadata::name)
    }

    /// The span's target; `None` for a disabled span.
    ///
    /// ```
    /// let _rec = korvith::recorder::Recorder::install();
    /// assert_eq!(korvith::span!(target: "t", korvith::Level::INFO, "n").target(), Some("t"));
    /// ```
    pub fn target(&self) -> Option<&'static str> {
        self.metadata().map(Metadata::target)
    }

    /// The span's level; `None` for a disabled span.
    ///
    /// ```
    /// let _rec = korvith::recorder::Recorder::install();
    /// assert_eq!(korvith::span!(korvith::Level::WARN, "n").level(), Some(korvith::Level::WARN));
    /// ```
    pub fn level(&self) -> Option<Level> {
        self.metadata().map(Metadata::level)
    }

    /// Enters the span: it is this thread's current span until the returned guard
    /// drops, when it is exited. Entering a disabled span does nothing.
    ///
    /// Bind the guard to a named variable: `let _ = span.enter();` drops it at once, so
    /// the span is exited on the same line (`let _entered = span.enter();` keeps it).
    /// To enter a span made on the same line, use [`Span::entered`], which owns it:
    /// `let _e = span!(..).enter();` does not compile, the span being a temporary.
    ///
    /// ```
    /// let _rec = korvith::recorder::Recorder::install();
    /// let span = korvith::span!(korvith::Level::INFO, "s");
    /// let entered = span.enter();
    /// assert_eq!(korvith::Span::current().id(), span.id());
    /// drop(entered);
    /// assert!(korvith::Span::current().is_disabled());
    /// ```
    #[inline]
    pub fn enter(&self) -> Entered<'_> {
        if let Some(handle) = &self.inner {
            enter(handle);
        }
        Entered {
            span: self,
            _not_send: PhantomData,
        }
    }

    /// Enters the span and keeps it in the returned guard: the span is exited when the
    /// guard drops, and closed then if the guard held its last handle. For a span made
    /// on the same line: `let _span = span!(Level::INFO, "work").entered();`.
    ///
    /// ```
    /// let _rec = korvith::recorder::Recorder::install();
    /// let entered = korvith::span!(korvith::Level::INFO, "s").entered();
    /// assert_eq!(korvith::Span::current().name(), Some("s"));
    /// let span = entered.exit();
    /// assert!(korvith::Span::current().is_disabled());
    /// assert_eq!(span.name(), Some("s"));
    /// ```
    #[inline]
    pub fn entered(self) -> EnteredSpan {
        if let Some(handle) = &self.inner {
            enter(handle);
        }
        EnteredSpan {
            span: self,
            _not_send: PhantomData,
        }
    }

    /// Runs `f` with the span entered.
    ///
    /// ```
    /// assert_eq!(korvith::Span::none().in_scope(|| 5), 5);
    /// ```
    pub fn in_scope<R>(&self, f: impl FnOnce() -> R) -> R {
        let _entered = self.enter();
        f()
    }

    /// Records that this span follows from `cause` (a [`Span`], an [`Id`], an
    /// `Option<Id>`, or a reference to one). Nothing happens when either side is
    /// disabled or `None`.
    ///
    /// ```
    /// let _rec = korvith::recorder::Recorder::install();
    /// let (a, b) = (korvith::span!(korvith::Level::INFO, "a"), korvith::span!(korvith::Level::INFO, "b"));
    /// b.follows_from(&a);
    /// ```
    pub fn follows_from<C: AsId>(&self, cause: C) -> &Span {
        if let (Some(inner), Some(cause)) = (&self.inner, cause.as_id()) {
            let inner = inner.get();
            let span = inner.span_ref();
            let collector = inner.dispatch.collector();
            dispatch::guarded(|| collector.on_follows_from(span, cause));
        }
        self
    }

    /// Gives the field `name` the value `value`: the collector is told (a collector that
    /// keeps fields gives the new value to the last field of that name, such as one
    /// declared [`Empty`](crate::field::Empty), or adds the field).
    ///
    /// ```
    /// let _rec = korvith::recorder::Recorder::install();
    /// let span = korvith::span!(korvith::Level::INFO, "s", result = korvith::field::Empty);
    /// span.record("result", 5u8);
    /// ```
    pub fn record<V: Value>(&self, name: &str, value: V) -> &Span {
        if let Some(inner) = &self.inner {
            let inner = inner.get();
            if dispatch::in_callback() {
                return self;
            }
            let entries = [Fields::entry(name, &value)];
            let fields = Fields::new(&entries);
            let span = inner.span_ref();
            let collector = inner.dispatch.collector();
            dispatch::guarded(|| collector.on_record(span, &fields));
        }
        self
    }
}

impl fmt::Debug for Span {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self.inner.as_ref().map(Handle::get) {
            Some(inner) => f
                .debug_struct("Span")
                .field("id", &inner.id)
                .field("name", &inner.metadata.name())
                .field("level", &inner.metadata.level())
                .field("target", &inner.metadata.target())
                .finish(),
            None => f.write_str("Span::none()"),
        }
    }
}

/// The guard of an entered span: the span stays entered on this thread until the guard
/// drops. Returned by [`Span::enter`]; it cannot move to another thread. Bind it to a
/// name: `let _ = span.enter();` drops it, and exits the span, at once.
///
/// ```
/// let span = korvith::Span::none();
/// let _entered: korvith::Entered<'_> = span.enter();
/// ```
#[must_use = "the span is exited as soon as the guard drops"]
pub struct Entered<'a> {
    span: &'a Span,
    _not_send: PhantomData<*const ()>,
}

impl Drop for Entered<'_> {
    #[inline]
    fn drop(&mut self) {
        if let Some(handle) = &self.span.inner {
            exit(handle);
        }
    }
}

/// The guard of [`Span::entered`]: owns the span, entered on this thread until the
/// guard drops or [`EnteredSpan::exit`] hands the span back. It cannot move to another
/// thread. As with [`Entered`], `let _ = span.entered();` exits (and closes) at once.
/// A drop that exits the span and releases its last handle closes it at the same
/// moment: the exit and the close get one timestamp.
///
/// ```
/// let _entered: korvith::EnteredSpan = korvith::Span::none().entered();
/// ```
#[must_use = "the span is exited as soon as the guard drops"]
pub struct EnteredSpan {
    span: Span,
    _not_send: PhantomData<*const ()>,
}

impl EnteredSpan {
    /// The span entered.
    ///
    /// ```
    /// assert!(korvith::Span::none().entered().span().is_none());
    /// ```
    pub fn span(&self) -> &Span {
        &self.span
    }

    /// Exits the span and hands it back.
    ///
    /// ```
    /// let span = korvith::Span::none().entered().exit();
    /// assert!(span.is_none());
    /// ```
    pub fn exit(mut self) -> Span {
        if let Some(handle) = &self.span.inner {
            exit(handle);
        }
        // The guard left holds no span: its drop exits nothing.
        std::mem::take(&mut self.span)
    }
}

impl Drop for EnteredSpan {
    #[inline]
    fn drop(&mut self) {
        if let Some(handle) = self.span.inner.take() {
            exit_and_release(handle);
        }
    }
}

impl fmt::Debug for EnteredSpan {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("EnteredSpan").field(&self.span).finish()
    }
}

fn enter(handle: &Handle<Inner>) {
    let inner = handle.get();
    let current = Current {
        id: inner.id,
        span: handle.weak(),
    };
    let _ = CURRENT.try_with(|stack| stack.borrow_mut().push(current));
    let at = inner.now();
    if let Some(at) = at {
        inner.clock.enter(at);
    }
    let span = inner.span_ref();
    let collector = inner.dispatch.collector();
    dispatch::guarded(|| collector.on_enter(span, at));
}

fn exit(handle: &Handle<Inner>) {
    exit_at(handle, handle.get().now());
}

/// Exits the span and drops `handle`. When it is the span's last handle, the span closes
/// at the moment it exits, and one clock reading serves both: the two are one step of
/// the caller's. That holds only while no other handle is made in between (a collector's
/// `on_exit` may take one with `Span::current`, give it to another thread and wait for it
/// to come back): then the close reads the clock when it happens, as any other does.
fn exit_and_release(mut handle: Handle<Inner>) {
    if !handle.get().dispatch.timed() || !handle.watch_only() {
        exit(&handle);
        return release(handle);
    }
    let at = Timestamp::now();
    exit_at(&handle, Some(at));
    if let Some(inner) = handle.only_mut() {
        inner.closed_at = Some(at);
    }
    release(handle);
}

// Inlined into both callers: `Entered`'s drop went through two calls to get here.
#[inline(always)]
fn exit_at(handle: &Handle<Inner>, at: Option<Timestamp>) {
    let inner = handle.get();
    if let Some(at) = at {
        inner.clock.exit(at);
    }
    let span = inner.span_ref();
    let collector = inner.dispatch.collector();
    dispatch::guarded(|| collector.on_exit(span, at));
    let weak = handle.weak();
    let _ = CURRENT.try_with(|stack| {
        let mut stack = stack.borrow_mut();
        // Normally the top of the stack; searching keeps the stack right even when
        // guards are dropped out of order.
        if stack.last().map_or(false, |current| current.span == weak) {
            stack.pop();
        } else if let Some(at) = stack.iter().rposition(|current| current.span == weak) {
            stack.remove(at);
        }
    });
}

impl fmt::Debug for Entered<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("Entered").field(self.span).finish()
    }
}
