//! The collector interface: what receives spans and events.

use crate::engine::field::Fields;
use crate::engine::id::Id;
use crate::engine::level::Level;
use crate::engine::metadata::Metadata;
use crate::engine::time::Timestamp;
use crate::engine::time::Timing;
use std::any::Any;
use std::fmt;
use std::sync::Arc;

/// Receives spans and events.
///
/// A [`Collector`] gets a callback for everything that happens to an enabled span (its
/// creation, fields recorded later, follows-from links, enter, exit, close) and for every
/// enabled event. Nothing is enabled until one is installed, process-wide with
/// [`set_global`](crate::set_global) or on one thread with
/// [`set_default`](crate::set_default) / [`with_default`](crate::with_default).
///
/// ```
/// use korvith::{Collector, Event, NewSpan};
/// use std::sync::atomic::{AtomicUsize, Ordering};
/// use std::sync::Arc;
///
/// /// Counts spans and events.
/// #[derive(Default)]
/// struct Count {
///     spans: AtomicUsize,
///     events: AtomicUsize,
/// }
///
/// impl Collector for Count {
///     fn on_new_span(&self, _span: &NewSpan<'_>) {
///         self.spans.fetch_add(1, Ordering::Relaxed);
///     }
///     fn on_event(&self, _event: &Event<'_>) {
///         self.events.fetch_add(1, Ordering::Relaxed);
///     }
/// }
///
/// let count = Arc::new(Count::default());
/// korvith::with_default(Arc::clone(&count), || {
///     let span = korvith::span!(korvith::Level::INFO, "work", n = 1u8);
///     let _entered = span.enter();
///     korvith::event!(korvith::Level::INFO, "inside");
/// });
/// assert_eq!(count.spans.load(Ordering::Relaxed), 1);
/// assert_eq!(count.events.load(Ordering::Relaxed), 1);
/// ```
///
/// Callbacks run on the thread where the thing happened, never while the runtime holds a
/// lock. While a callback runs, everything it would make the runtime report on that
/// thread is dropped: a collector that creates spans or events in a callback (itself, or
/// through code it calls, such as an instrumented writer) gets disabled spans, and so
/// neither deadlocks nor recurses. One thing is not dropped: a span whose last handle a
/// callback drops is closed, and its collector told, once the callback has returned. A
/// callback that panics is stopped at the runtime: the panic does not reach the
/// instrumented code, and the runtime goes on working.
///
/// Every method has a default that does nothing (or, for
/// [`enabled`](Collector::enabled), accepts everything), so a collector writes only what
/// it needs.
///
/// Ids are unique within the process; a collector keeps whatever state it wants per span,
/// keyed by [`Id`] (creation to close), and reads fields with a
/// [`Visit`](crate::field::Visit)or.
///
/// ```
/// struct Nothing;
/// impl korvith::Collector for Nothing {
///     fn enabled(&self, metadata: &korvith::Metadata) -> bool {
///         metadata.target().starts_with("app")
///     }
/// }
/// korvith::with_default(Nothing, || {
///     assert!(!korvith::span!(target: "app", korvith::Level::INFO, "s").is_disabled());
///     assert!(korvith::span!(target: "other", korvith::Level::INFO, "s").is_disabled());
/// });
/// ```
pub trait Collector: Send + Sync + 'static {
    /// Whether spans or events with this metadata are wanted. For the global collector
    /// the answer is cached per call site and level, so it must depend only on the
    /// metadata (call [`rebuild_interest`](crate::rebuild_interest) when it changes).
    ///
    /// ```
    /// struct OnlyApp;
    /// impl korvith::Collector for OnlyApp {
    ///     fn enabled(&self, metadata: &korvith::Metadata) -> bool {
    ///         metadata.target() == "app"
    ///     }
    /// }
    /// korvith::with_default(OnlyApp, || {
    ///     assert!(korvith::span!(target: "lib", korvith::Level::INFO, "s").is_disabled());
    /// });
    /// ```
    fn enabled(&self, metadata: &Metadata) -> bool {
        let _ = metadata;
        true
    }

    /// The most verbose level this collector may enable (`None`: nothing at all); the
    /// runtime rejects anything more verbose with a single comparison.
    ///
    /// ```
    /// struct Warnings;
    /// impl korvith::Collector for Warnings {
    ///     fn max_level_hint(&self) -> Option<korvith::Level> {
    ///         Some(korvith::Level::WARN)
    ///     }
    /// }
    /// korvith::with_default(Warnings, || {
    ///     assert!(korvith::level_enabled!(korvith::Level::WARN));
    ///     assert!(!korvith::level_enabled!(korvith::Level::INFO));
    /// });
    /// ```
    fn max_level_hint(&self) -> Option<Level> {
        Some(Level::TRACE)
    }

    /// Whether spans are timed: read when the collector is installed. With `false`, the
    /// runtime never reads the clock for this collector's spans and events (on many
    /// machines the clock costs more than the rest of a span), and the callbacks get
    /// `None` in place of timestamps and timings.
    ///
    /// ```
    /// struct Untimed;
    /// impl korvith::Collector for Untimed {
    ///     fn wants_timing(&self) -> bool {
    ///         false
    ///     }
    ///     fn on_close(&self, _: korvith::SpanRef, timing: Option<korvith::Timing>) {
    ///         assert!(timing.is_none());
    ///     }
    /// }
    /// korvith::with_default(Untimed, || drop(korvith::span!(korvith::Level::INFO, "s")));
    /// ```
    fn wants_timing(&self) -> bool {
        true
    }

    /// An enabled span was created.
    ///
    /// ```
    /// struct Names;
    /// impl korvith::Collector for Names {
    ///     fn on_new_span(&self, span: &korvith::NewSpan<'_>) {
    ///         assert_eq!(span.metadata().name(), "made");
    ///     }
    /// }
    /// korvith::with_default(Names, || drop(korvith::span!(korvith::Level::INFO, "made")));
    /// ```
    fn on_new_span(&self, span: &NewSpan<'_>) {
        let _ = span;
    }

    /// `fields` were recorded on `span` by [`Span::record`](crate::Span::record).
    ///
    /// ```
    /// struct Later;
    /// impl korvith::Collector for Later {
    ///     fn on_record(&self, _: korvith::SpanRef, fields: &korvith::field::Fields<'_>) {
    ///         assert_eq!(fields.to_vec()[0].value, "5");
    ///     }
    /// }
    /// korvith::with_default(Later, || {
    ///     korvith::span!(korvith::Level::INFO, "s", n = korvith::field::Empty).record("n", 5u8);
    /// });
    /// ```
    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        let _ = (span, fields);
    }

    /// `span` follows from `cause` ([`Span::follows_from`](crate::Span::follows_from)).
    ///
    /// ```
    /// struct Links;
    /// impl korvith::Collector for Links {
    ///     fn on_follows_from(&self, span: korvith::SpanRef, cause: korvith::Id) {
    ///         assert_ne!(span.id(), cause);
    ///     }
    /// }
    /// korvith::with_default(Links, || {
    ///     let a = korvith::span!(korvith::Level::INFO, "a");
    ///     korvith::span!(korvith::Level::INFO, "b").follows_from(&a);
    /// });
    /// ```
    fn on_follows_from(&self, span: SpanRef, cause: Id) {
        let _ = (span, cause);
    }

    /// `span` was entered on this thread (at `at`, when timed).
    ///
    /// ```
    /// struct Enters;
    /// impl korvith::Collector for Enters {
    ///     fn on_enter(&self, span: korvith::SpanRef, at: Option<korvith::Timestamp>) {
    ///         assert_eq!(korvith::Span::current().id(), Some(span.id()));
    ///         assert!(at.is_some());
    ///     }
    /// }
    /// korvith::with_default(Enters, || korvith::span!(korvith::Level::INFO, "s").in_scope(|| ()));
    /// ```
    fn on_enter(&self, span: SpanRef, at: Option<Timestamp>) {
        let _ = (span, at);
    }

    /// `span` was exited on this thread (at `at`, when timed).
    ///
    /// ```
    /// struct Exits;
    /// impl korvith::Collector for Exits {
    ///     fn on_exit(&self, span: korvith::SpanRef, _: Option<korvith::Timestamp>) {
    ///         assert_eq!(span.metadata().name(), "s");
    ///     }
    /// }
    /// korvith::with_default(Exits, || korvith::span!(korvith::Level::INFO, "s").in_scope(|| ()));
    /// ```
    fn on_exit(&self, span: SpanRef, at: Option<Timestamp>) {
        let _ = (span, at);
    }

    /// The last handle of `span` dropped; `timing` says how its life was spent (when
    /// timed). Nothing more happens to the span after this.
    ///
    /// ```
    /// struct Closes;
    /// impl korvith::Collector for Closes {
    ///     fn on_close(&self, _: korvith::SpanRef, timing: Option<korvith::Timing>) {
    ///         let t = timing.unwrap();
    ///         assert_eq!(t.busy() + t.idle(), t.closed().duration_since(t.created()));
    ///     }
    /// }
    /// korvith::with_default(Closes, || drop(korvith::span!(korvith::Level::INFO, "s")));
    /// ```
    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        let _ = (span, timing);
    }

    /// An enabled event happened.
    ///
    /// ```
    /// struct Events;
    /// impl korvith::Collector for Events {
    ///     fn on_event(&self, event: &korvith::Event<'_>) {
    ///         assert_eq!(event.metadata().level(), korvith::Level::ERROR);
    ///     }
    /// }
    /// korvith::with_default(Events, || korvith::event!(korvith::Level::ERROR, "failed"));
    /// ```
    fn on_event(&self, event: &Event<'_>) {
        let _ = event;
    }
}

macro_rules! forward {
    ($($ty:ty),*) => {$(
        impl<C: Collector + ?Sized> Collector for $ty {
            fn enabled(&self, metadata: &Metadata) -> bool {
                (**self).enabled(metadata)
            }
            fn max_level_hint(&self) -> Option<Level> {
                (**self).max_level_hint()
            }
            fn wants_timing(&self) -> bool {
                (**self).wants_timing()
            }
            fn on_new_span(&self, span: &NewSpan<'_>) {
                (**self).on_new_span(span)
            }
            fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
                (**self).on_record(span, fields)
            }
            fn on_follows_from(&self, span: SpanRef, cause: Id) {
                (**self).on_follows_from(span, cause)
            }
            fn on_enter(&self, span: SpanRef, at: Option<Timestamp>) {
                (**self).on_enter(span, at)
            }
            fn on_exit(&self, span: SpanRef, at: Option<Timestamp>) {
                (**self).on_exit(span, at)
            }
            fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
                (**self).on_close(span, timing)
            }
            fn on_event(&self, event: &Event<'_>) {
                (**self).on_event(event)
            }
        }
    )*};
}

forward!(Arc<C>, Box<C>);

/// A span as the callbacks name it: its id and metadata.
///
/// ```
/// struct Names;
/// impl korvith::Collector for Names {
///     fn on_enter(&self, span: korvith::SpanRef, _at: Option<korvith::Timestamp>) {
///         assert_eq!(span.metadata().name(), "s");
///         assert!(span.id().into_u64() > 0);
///     }
/// }
/// korvith::with_default(Names, || korvith::span!(korvith::Level::INFO, "s").in_scope(|| ()));
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct SpanRef {
    id: Id,
    metadata: &'static Metadata,
}

impl SpanRef {
    pub(crate) fn new(id: Id, metadata: &'static Metadata) -> SpanRef {
        SpanRef { id, metadata }
    }

    /// The span's id.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C {
    /// #     fn on_exit(&self, span: korvith::SpanRef, _: Option<korvith::Timestamp>) { let _ = span.id(); }
    /// # }
    /// ```
    pub fn id(&self) -> Id {
        self.id
    }

    /// The span's metadata.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C {
    /// #     fn on_exit(&self, span: korvith::SpanRef, _: Option<korvith::Timestamp>) { let _ = span.metadata().level(); }
    /// # }
    /// ```
    pub fn metadata(&self) -> &'static Metadata {
        self.metadata
    }
}

/// A span's creation, as [`Collector::on_new_span`] receives it.
///
/// ```
/// struct Show;
/// impl korvith::Collector for Show {
///     fn on_new_span(&self, span: &korvith::NewSpan<'_>) {
///         assert_eq!(span.metadata().name(), "child");
///         assert!(span.parent().is_some());
///         assert_eq!(span.fields().len(), 1);
///     }
/// }
/// korvith::with_default(Show, || {
///     let parent = korvith::span!(korvith::Level::INFO, "parent");
///     korvith::span!(parent: &parent, korvith::Level::INFO, "child", n = 3u8);
/// });
/// ```
#[derive(Clone, Copy, Debug)]
pub struct NewSpan<'a> {
    pub(crate) span: SpanRef,
    pub(crate) parent: Option<Id>,
    pub(crate) remote_parent: Option<&'a RemoteParent>,
    pub(crate) explicit_parent: bool,
    pub(crate) fields: &'a Fields<'a>,
    pub(crate) created: Option<Timestamp>,
}

impl<'a> NewSpan<'a> {
    /// The new span.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.span().id(); } }
    /// ```
    pub fn span(&self) -> SpanRef {
        self.span
    }

    /// The new span's id.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.id(); } }
    /// ```
    pub fn id(&self) -> Id {
        self.span.id
    }

    /// The new span's metadata.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.metadata().target(); } }
    /// ```
    pub fn metadata(&self) -> &'static Metadata {
        self.span.metadata
    }

    /// The parent span in this process: the one given with `parent:`, or else the span
    /// current on this thread; `None` for a root span (and for a span whose parent is
    /// remote, see [`NewSpan::remote_parent`]).
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.parent(); } }
    /// ```
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The parent in another process, when `parent:` gave one (see [`RemoteParent`]).
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.remote_parent(); } }
    /// ```
    pub fn remote_parent(&self) -> Option<&'a RemoteParent> {
        self.remote_parent
    }

    /// Whether the parent was given with `parent:` (`false`: taken from the thread).
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.is_explicit_parent(); } }
    /// ```
    pub fn is_explicit_parent(&self) -> bool {
        self.explicit_parent
    }

    /// The fields given at creation.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.fields().to_vec(); } }
    /// ```
    pub fn fields(&self) -> &'a Fields<'a> {
        self.fields
    }

    /// When the span was created (when timed).
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_new_span(&self, s: &korvith::NewSpan<'_>) { let _ = s.created(); } }
    /// ```
    pub fn created(&self) -> Option<Timestamp> {
        self.created
    }
}

/// An event, as [`Collector::on_event`] receives it.
///
/// ```
/// struct Show;
/// impl korvith::Collector for Show {
///     fn on_event(&self, event: &korvith::Event<'_>) {
///         assert_eq!(event.metadata().level(), korvith::Level::WARN);
///         assert_eq!(event.fields().to_vec()[0].value, "hello 1");
///     }
/// }
/// korvith::with_default(Show, || korvith::event!(korvith::Level::WARN, "hello {}", 1));
/// ```
#[derive(Clone, Copy, Debug)]
pub struct Event<'a> {
    pub(crate) metadata: &'static Metadata,
    pub(crate) fields: &'a Fields<'a>,
    pub(crate) span: Option<Id>,
    pub(crate) timestamp: Option<Timestamp>,
}

impl<'a> Event<'a> {
    /// The event's metadata.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_event(&self, e: &korvith::Event<'_>) { let _ = e.metadata(); } }
    /// ```
    pub fn metadata(&self) -> &'static Metadata {
        self.metadata
    }

    /// The event's fields; a message is the `Display` field `message`.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_event(&self, e: &korvith::Event<'_>) { let _ = e.fields(); } }
    /// ```
    pub fn fields(&self) -> &'a Fields<'a> {
        self.fields
    }

    /// The innermost span entered on this thread when the event happened.
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_event(&self, e: &korvith::Event<'_>) { let _ = e.span(); } }
    /// ```
    pub fn span(&self) -> Option<Id> {
        self.span
    }

    /// When the event happened (when timed).
    ///
    /// ```
    /// # struct C;
    /// # impl korvith::Collector for C { fn on_event(&self, e: &korvith::Event<'_>) { let _ = e.timestamp(); } }
    /// ```
    pub fn timestamp(&self) -> Option<Timestamp> {
        self.timestamp
    }
}

/// A parent span living in another process (a trace context received over the network),
/// for collectors that continue distributed traces. The runtime only carries it from
/// `parent:` to [`NewSpan::remote_parent`]; what it holds is between the code that made it
/// and the collector that reads it ([`RemoteParent::downcast_ref`]).
///
/// ```
/// use korvith::{AsParent, Parent, RemoteParent};
/// #[derive(Debug, PartialEq)]
/// struct Context(u128);
/// impl AsParent for Context {
///     fn as_parent(&self) -> Parent {
///         Parent::Remote(RemoteParent::new(Context(self.0)))
///     }
/// }
/// match Context(7).as_parent() {
///     Parent::Remote(r) => assert_eq!(r.downcast_ref::<Context>(), Some(&Context(7))),
///     _ => unreachable!(),
/// }
/// ```
#[derive(Clone)]
pub struct RemoteParent(Arc<dyn Any + Send + Sync>);

impl RemoteParent {
    /// Wraps `context`.
    ///
    /// ```
    /// let r = korvith::RemoteParent::new(5u32);
    /// assert_eq!(r.downcast_ref::<u32>(), Some(&5));
    /// ```
    pub fn new<T: Any + Send + Sync>(context: T) -> RemoteParent {
        RemoteParent(Arc::new(context))
    }

    /// The context, if it is a `T`.
    ///
    /// ```
    /// assert_eq!(korvith::RemoteParent::new(5u32).downcast_ref::<u8>(), None);
    /// ```
    pub fn downcast_ref<T: Any>(&self) -> Option<&T> {
        self.0.downcast_ref::<T>()
    }
}

impl fmt::Debug for RemoteParent {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("RemoteParent(..)")
    }
}

/// Where a new span's parent comes from.
///
/// ```
/// use korvith::{AsParent, Parent};
/// assert!(matches!(None.as_parent(), Parent::Root));
/// ```
#[derive(Clone, Debug)]
#[non_exhaustive]
pub enum Parent {
    /// The innermost span entered on this thread, if any (no `parent:`).
    Current,
    /// No parent: a root span.
    Root,
    /// A span of this process.
    Span(Id),
    /// A span of another process.
    Remote(RemoteParent),
}

/// What `parent:` accepts: anything that names a span of this process (everything that
/// implements [`AsId`](crate::AsId): `&Span`, `Span`, `Id`, `Option<Id>`, `None`...), and
/// any type of a remote context that implements this trait itself.
///
/// ```
/// use korvith::{AsParent, Parent, Span};
/// assert!(matches!(Span::none().as_parent(), Parent::Root));
/// ```
pub trait AsParent {
    /// The parent this stands for.
    ///
    /// ```
    /// use korvith::{AsParent, Id, Parent};
    /// assert!(matches!(Id::from_u64(3).as_parent(), Parent::Span(id) if id == Id::from_u64(3)));
    /// ```
    fn as_parent(&self) -> Parent;
}

impl<T: crate::engine::id::AsId + ?Sized> AsParent for T {
    fn as_parent(&self) -> Parent {
        match self.as_id() {
            Some(id) => Parent::Span(id),
            None => Parent::Root,
        }
    }
}
