//! Running futures inside spans.

use crate::engine::span::Span;
use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

/// Runs a future inside a span.
///
/// `future.instrument(span)` (or `Instrument::instrument(future, span)`) returns a future
/// with the same output that enters `span` around every poll of `future`, and exits it
/// when the poll returns. The inner future is dropped with the span entered: at the end
/// of the poll that completes it, or, if it never completes, when the [`Instrumented`]
/// drops. The `Instrumented` holds its span handle until it drops.
///
/// ```
/// # use std::future::Future;
/// # use std::sync::Arc;
/// # use std::task::{Context, Poll, Wake, Waker};
/// # fn block_on<F: Future>(f: F) -> F::Output {
/// #     struct Noop;
/// #     impl Wake for Noop { fn wake(self: Arc<Self>) {} }
/// #     let waker = Waker::from(Arc::new(Noop));
/// #     let mut cx = Context::from_waker(&waker);
/// #     let mut f = Box::pin(f);
/// #     loop { if let Poll::Ready(v) = f.as_mut().poll(&mut cx) { return v; } }
/// # }
/// use korvith::recorder::Recorder;
/// use korvith::{Instrument, Level};
///
/// let rec = Recorder::install();
/// let work = async {
///     korvith::event!(Level::INFO, "polled");
///     5
/// };
/// assert_eq!(block_on(work.instrument(korvith::span!(Level::INFO, "job"))), 5);
/// assert_eq!(rec.events()[0].span, Some(rec.span("job").id));
/// ```
pub trait Instrument: Sized {
    /// Wraps `self` so that it runs inside `span`.
    ///
    /// ```
    /// # use std::future::Future;
    /// # use std::sync::Arc;
    /// # use std::task::{Context, Poll, Wake, Waker};
    /// # fn block_on<F: Future>(f: F) -> F::Output {
    /// #     struct Noop;
    /// #     impl Wake for Noop { fn wake(self: Arc<Self>) {} }
    /// #     let waker = Waker::from(Arc::new(Noop));
    /// #     let mut cx = Context::from_waker(&waker);
    /// #     let mut f = Box::pin(f);
    /// #     loop { if let Poll::Ready(v) = f.as_mut().poll(&mut cx) { return v; } }
    /// # }
    /// use korvith::recorder::{Entry, Recorder};
    /// use korvith::{Instrument, Level};
    ///
    /// let rec = Recorder::install();
    /// let fut = async { 1 + 1 }.instrument(korvith::span!(Level::DEBUG, "sum"));
    /// assert_eq!(block_on(fut), 2);
    /// let sum = rec.span("sum").id;
    /// assert!(rec.log().contains(&Entry::Enter(sum)));
    /// ```
    fn instrument(self, span: Span) -> Instrumented<Self>;

    /// Wraps `self` so that it runs inside the span current on this thread now.
    ///
    /// ```
    /// # use std::future::Future;
    /// # use std::sync::Arc;
    /// # use std::task::{Context, Poll, Wake, Waker};
    /// # fn block_on<F: Future>(f: F) -> F::Output {
    /// #     struct Noop;
    /// #     impl Wake for Noop { fn wake(self: Arc<Self>) {} }
    /// #     let waker = Waker::from(Arc::new(Noop));
    /// #     let mut cx = Context::from_waker(&waker);
    /// #     let mut f = Box::pin(f);
    /// #     loop { if let Poll::Ready(v) = f.as_mut().poll(&mut cx) { return v; } }
    /// # }
    /// use korvith::recorder::Recorder;
    /// use korvith::{Instrument, Level};
    ///
    /// let rec = Recorder::install();
    /// let outer = korvith::span!(Level::INFO, "outer");
    /// let fut = {
    ///     let _entered = outer.enter();
    ///     async { korvith::event!(Level::INFO, "later") }.in_current_span()
    /// };
    /// block_on(fut); // polled after `outer` was exited, and still inside it
    /// assert_eq!(rec.events()[0].span, outer.id());
    /// ```
    fn in_current_span(self) -> Instrumented<Self> {
        self.instrument(Span::current())
    }
}

impl<F: Future> Instrument for F {
    fn instrument(self, span: Span) -> Instrumented<Self> {
        Instrumented {
            inner: Some(self),
            span,
        }
    }
}

/// A future running inside a span; made by [`Instrument::instrument`].
///
/// The inner future is kept in place, not boxed: wrapping allocates nothing, and an
/// `Instrumented` is `Unpin`, `Send` and `Sync` exactly when the future is. Like the
/// `async` block it usually wraps, it must be pinned to be polled by hand (`.await`,
/// `Box::pin` and executors do that):
///
/// ```compile_fail
/// use korvith::{Instrument, Span};
/// fn poll_by_hand<F: std::future::Future + Unpin>(_: F) {}
/// poll_by_hand(async {}.instrument(Span::none())); // an `async` block is not `Unpin`
/// ```
///
/// ```
/// # use std::future::Future;
/// # use std::sync::Arc;
/// # use std::task::{Context, Poll, Wake, Waker};
/// # fn block_on<F: Future>(f: F) -> F::Output {
/// #     struct Noop;
/// #     impl Wake for Noop { fn wake(self: Arc<Self>) {} }
/// #     let waker = Waker::from(Arc::new(Noop));
/// #     let mut cx = Context::from_waker(&waker);
/// #     let mut f = Box::pin(f);
/// #     loop { if let Poll::Ready(v) = f.as_mut().poll(&mut cx) { return v; } }
/// # }
/// use korvith::{Instrument, Instrumented, Level};
///
/// let _rec = korvith::recorder::Recorder::install();
/// let fut: Instrumented<_> = async { "done" }.instrument(korvith::span!(Level::INFO, "task"));
/// assert_eq!(block_on(fut), "done");
/// ```
#[must_use = "futures do nothing unless polled"]
#[derive(Debug)]
pub struct Instrumented<F> {
    // Pinned whenever the `Instrumented` is: never moved, only dropped in place (`None`
    // once the future has completed: it is dropped inside its last poll).
    inner: Option<F>,
    span: Span,
}

impl<F> Instrumented<F> {
    /// The span the future runs in.
    ///
    /// ```
    /// use korvith::{Instrument, Level};
    ///
    /// let _rec = korvith::recorder::Recorder::install();
    /// let span = korvith::span!(Level::INFO, "task");
    /// let fut = async {}.instrument(span.clone());
    /// assert_eq!(fut.span().id(), span.id());
    /// assert_eq!(fut.span().name(), Some("task"));
    /// ```
    pub fn span(&self) -> &Span {
        &self.span
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: `inner` is pinned along with `self`: nothing moves it out of its place
        // (it is only polled through the pin, and dropped in place by assigning `None`,
        // here or in `drop`), and `Instrumented` is `Unpin` only when `F` is.
        let this = unsafe { self.get_unchecked_mut() };
        let _entered = this.span.enter();
        let poll = match this.inner.as_mut() {
            Some(future) => unsafe { Pin::new_unchecked(future) }.poll(cx),
            None => panic!("`Instrumented` polled after completion"),
        };
        if poll.is_ready() {
            // Drop the finished future while the span is still entered.
            this.inner = None;
        }
        poll
    }
}

impl<F> Drop for Instrumented<F> {
    fn drop(&mut self) {
        // A future cancelled before completion is dropped inside the span, so whatever
        // its destructors do is attributed to it.
        // Entered as the span itself, so that when this holds its last handle, the exit
        // and the close are one step (one clock reading).
        if self.inner.is_some() {
            let _entered = std::mem::take(&mut self.span).entered();
            self.inner = None;
        }
    }
}
