//! Running futures inside spans.

use crate::Span;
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
pub trait Instrument: Sized {
    /// Wraps `self` so that it runs inside `span`.
    fn instrument(self, span: Span) -> Instrumented<Self>;

    /// Wraps `self` so that it runs inside the span current on this thread now.
    fn in_current_span(self) -> Instrumented<Self> {
        self.instrument(Span::current())
    }
}

impl<F: Future> Instrument for F {
    fn instrument(self, span: Span) -> Instrumented<Self> {
        Instrumented {
            inner: Some(Box::pin(self)),
            span,
        }
    }
}

/// A future running inside a span; made by [`Instrument::instrument`].
///
/// The inner future is pinned in a box of its own, so an `Instrumented` is `Unpin`
/// whatever the future is, and `Send` (or `Sync`) exactly when the future is.
#[must_use = "futures do nothing unless polled"]
#[derive(Debug)]
pub struct Instrumented<F> {
    // `None` once the future has completed: it is dropped inside its last poll.
    inner: Option<Pin<Box<F>>>,
    span: Span,
}

impl<F> Instrumented<F> {
    /// The span the future runs in.
    pub fn span(&self) -> &Span {
        &self.span
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        let this = self.get_mut();
        let _entered = this.span.enter();
        let poll = match this.inner.as_mut() {
            Some(future) => future.as_mut().poll(cx),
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
        if self.inner.is_some() {
            let _entered = self.span.enter();
            self.inner = None;
        }
    }
}
