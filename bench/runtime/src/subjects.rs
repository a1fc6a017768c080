//! What is timed: the plain function and its instrumented twins, and the collectors.

use korvith::{Collector, Event, NewSpan, SpanRef, Timestamp, Timing};
use std::cell::Cell;
use std::future::Future;
use std::hint::black_box;
use std::pin::{pin, Pin};
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

#[inline(never)]
pub fn plain(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}

#[korvith::instrument]
#[inline(never)]
pub fn instrumented(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}

/// With `ret`: one event per call, so that a printer has a line to write.
#[korvith::instrument(ret)]
#[inline(never)]
pub fn instrumented_ret(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}

/// A span written by hand and owned by its guard (`span!(..).entered()`), with the same
/// two fields: its exit and its close are one step of the runtime's.
#[inline(never)]
pub fn entered(a: u64, b: &str) -> u64 {
    let _span = korvith::span!(korvith::Level::INFO, "entered", a = a, b = b).entered();
    a.wrapping_mul(3) ^ b.len() as u64
}

thread_local! {
    // Per-thread counts, so that counting touches no shared cache line.
    static COUNTS: Cell<u64> = const { Cell::new(0) };
}

fn count() {
    COUNTS.with(|c| c.set(c.get() + 1));
}

/// The callbacks this thread's counting collectors have seen.
pub fn counted() -> u64 {
    COUNTS.with(Cell::get)
}

/// Counts every callback; `timed` says whether it asks the runtime for timing.
pub struct Counting {
    pub timed: bool,
}

impl Collector for Counting {
    fn wants_timing(&self) -> bool {
        self.timed
    }
    fn on_new_span(&self, _: &NewSpan<'_>) {
        count();
    }
    fn on_enter(&self, _: SpanRef, _: Option<Timestamp>) {
        count();
    }
    fn on_exit(&self, _: SpanRef, _: Option<Timestamp>) {
        count();
    }
    fn on_close(&self, _: SpanRef, _: Option<Timing>) {
        count();
    }
    fn on_event(&self, _: &Event<'_>) {
        count();
    }
}

/// Pending twice (waking itself), then ready: three polls per call.
struct TwoYields(u8);

impl Future for TwoYields {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 == 2 {
            return Poll::Ready(());
        }
        self.0 += 1;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

pub async fn plain_async(a: u64, b: &str) -> u64 {
    TwoYields(0).await;
    a.wrapping_mul(3) ^ b.len() as u64
}

#[korvith::instrument]
pub async fn instrumented_async(a: u64, b: &str) -> u64 {
    TwoYields(0).await;
    a.wrapping_mul(3) ^ b.len() as u64
}

struct Noop;

impl Wake for Noop {
    fn wake(self: Arc<Self>) {}
}

thread_local! {
    static WAKER: Waker = Waker::from(Arc::new(Noop));
}

/// Polls `future` on this thread until it is ready, pinned on the stack with a waker made
/// once per thread: the calls allocate nothing of their own, so the async cases time the
/// runtime and not the allocator (which the 8-thread row would share).
pub fn block_on<F: Future>(future: F) -> F::Output {
    WAKER.with(|waker| {
        let mut cx = Context::from_waker(waker);
        let mut future = pin!(future);
        loop {
            if let Poll::Ready(out) = future.as_mut().poll(&mut cx) {
                return black_box(out);
            }
        }
    })
}

#[inline(never)]
pub fn call_plain_async(a: u64, b: &str) -> u64 {
    block_on(plain_async(a, b))
}

#[inline(never)]
pub fn call_instrumented_async(a: u64, b: &str) -> u64 {
    block_on(instrumented_async(a, b))
}
