//! Spans in the steady state: once warmed up, an instrumented call allocates nothing,
//! sync or async, timed or not, and the heap stays flat however many spans are made.
//! The allocator of this test binary counts every allocation made on each thread and the
//! bytes live in the whole process.
//!
//! The ten-million-span run is `#[ignore]`d here (seconds in a release build, minutes in a
//! debug one); `scripts/checks/47-steady-state.sh` runs it.

use korvith::{instrument, Collector, Event, NewSpan, SpanRef, Timestamp, Timing};
use korvith_tests::yield_now;
use std::alloc::{GlobalAlloc, Layout, System};
use std::cell::Cell;
use std::future::Future;
use std::pin::pin;
use std::sync::atomic::{AtomicIsize, Ordering};
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

struct CountingAllocator;

thread_local! {
    static ALLOCATIONS: Cell<u64> = const { Cell::new(0) };
}
static LIVE_BYTES: AtomicIsize = AtomicIsize::new(0);

fn counted(bytes: isize) {
    let _ = ALLOCATIONS.try_with(|n| n.set(n.get() + 1));
    LIVE_BYTES.fetch_add(bytes, Ordering::Relaxed);
}

// SAFETY: every call is passed on to the system allocator unchanged.
unsafe impl GlobalAlloc for CountingAllocator {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        counted(layout.size() as isize);
        System.alloc(layout)
    }
    unsafe fn alloc_zeroed(&self, layout: Layout) -> *mut u8 {
        counted(layout.size() as isize);
        System.alloc_zeroed(layout)
    }
    unsafe fn realloc(&self, ptr: *mut u8, layout: Layout, new_size: usize) -> *mut u8 {
        counted(new_size as isize - layout.size() as isize);
        System.realloc(ptr, layout, new_size)
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        LIVE_BYTES.fetch_sub(layout.size() as isize, Ordering::Relaxed);
        System.dealloc(ptr, layout)
    }
}

#[global_allocator]
static ALLOCATOR: CountingAllocator = CountingAllocator;

fn allocations() -> u64 {
    ALLOCATIONS.with(Cell::get)
}

/// Counts callbacks, as a metrics collector would; asks for timing when `timed`.
struct Counting {
    timed: bool,
}

thread_local! {
    static CALLBACKS: Cell<u64> = const { Cell::new(0) };
}

fn callback() {
    CALLBACKS.with(|n| n.set(n.get() + 1));
}

impl Collector for Counting {
    fn wants_timing(&self) -> bool {
        self.timed
    }
    fn on_new_span(&self, _: &NewSpan<'_>) {
        callback();
    }
    fn on_enter(&self, _: SpanRef, _: Option<Timestamp>) {
        callback();
    }
    fn on_exit(&self, _: SpanRef, _: Option<Timestamp>) {
        callback();
    }
    fn on_close(&self, _: SpanRef, _: Option<Timing>) {
        callback();
    }
    fn on_event(&self, _: &Event<'_>) {
        callback();
    }
}

#[instrument]
fn sync_call(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}

#[instrument(ret)]
fn sync_call_ret(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}

#[instrument]
async fn async_call(a: u64, b: &str) -> u64 {
    yield_now().await;
    a.wrapping_mul(3) ^ b.len() as u64
}

struct Noop;

impl Wake for Noop {
    fn wake(self: Arc<Self>) {}
}

/// Polls `async_call` to completion, pinned on the stack (twice: it yields once).
fn run_async(i: u64, cx: &mut Context<'_>) -> u64 {
    let mut future = pin!(async_call(i, "abc"));
    loop {
        if let Poll::Ready(v) = future.as_mut().poll(cx) {
            return v;
        }
    }
}

/// What one case does `n` times: `Workload::run(n)`, on this thread.
#[derive(Clone, Copy, Debug)]
enum Workload {
    Sync,
    SyncRet,
    Async,
}

impl Workload {
    fn run(self, n: u64, cx: &mut Context<'_>) -> u64 {
        let mut sum = 0u64;
        for i in 0..n {
            sum = sum.wrapping_add(match self {
                Workload::Sync => sync_call(i, "abc"),
                Workload::SyncRet => sync_call_ret(i, "abc"),
                Workload::Async => run_async(i, cx),
            });
        }
        sum
    }
}

const CASES: &[(Workload, bool)] = &[
    (Workload::Sync, false),
    (Workload::Sync, true),
    (Workload::SyncRet, false),
    (Workload::SyncRet, true),
    (Workload::Async, false),
    (Workload::Async, true),
];

/// What `n` calls of each case cost after warm-up: allocations on this thread and the
/// growth of the process's live heap, with the callbacks seen as a check that the
/// collector was there.
fn steady_state(n: u64) -> Vec<(Workload, bool, u64, isize, u64)> {
    let waker = Waker::from(Arc::new(Noop));
    let mut cx = Context::from_waker(&waker);
    CASES
        .iter()
        .map(|&(workload, timed)| {
            korvith::with_default(Counting { timed }, || {
                workload.run(1_000, &mut cx);
                let (allocs, live) = (allocations(), LIVE_BYTES.load(Ordering::Relaxed));
                let callbacks = CALLBACKS.with(Cell::get);
                std::hint::black_box(workload.run(n, &mut cx));
                (
                    workload,
                    timed,
                    allocations() - allocs,
                    LIVE_BYTES.load(Ordering::Relaxed) - live,
                    CALLBACKS.with(Cell::get) - callbacks,
                )
            })
        })
        .collect()
}

fn assert_flat(n: u64) {
    for (workload, timed, allocs, growth, callbacks) in steady_state(n) {
        let case = format!("{workload:?}, timed: {timed}, {n} calls");
        assert!(callbacks >= 4 * n, "{case}: only {callbacks} callbacks");
        assert_eq!(allocs, 0, "{case}: allocations");
        // Other tests of this binary may allocate meanwhile; none runs with the 10M one.
        assert!(
            growth.abs() < 1 << 20,
            "{case}: heap grew by {growth} bytes"
        );
    }
}

#[test]
fn an_instrumented_call_allocates_nothing_once_warm() {
    assert_flat(10_000);
}

#[test]
#[ignore = "ten million spans per case: run by scripts/checks/47-steady-state.sh"]
fn memory_stays_flat_over_ten_million_spans() {
    assert_flat(10_000_000);
}
