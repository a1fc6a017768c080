//! What the outputs cost in memory once they run: after a warm-up, an instrumented call
//! with two fields allocates nothing (its span, its fields and its event or line reuse what
//! earlier spans left, the Chrome trace's full batches written on the way included), and
//! the bytes held stay the same however many spans go by. `KORVITH_STEADY_SPANS` sets how many spans are counted
//! (the long check runs ten million).

use korvith::chrome_trace::ChromeTrace;
use korvith::json_lines::JsonLines;
use korvith::printer::Printer;
use std::alloc::{GlobalAlloc, Layout, System};
use std::cell::Cell;
use std::io::{self, Seek, SeekFrom, Write};
use std::sync::atomic::{AtomicI64, AtomicU64, Ordering};
use std::sync::Mutex;

/// Counts the allocations of the threads that ask for it, and the bytes every thread holds.
struct Counting;

static LIVE_BYTES: AtomicI64 = AtomicI64::new(0);
static SUM: AtomicU64 = AtomicU64::new(0);
static SERIAL: Mutex<()> = Mutex::new(());

thread_local! {
    // `None` on threads that do not count.
    static ALLOCATIONS: Cell<Option<u64>> = const { Cell::new(None) };
}

unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        count(layout.size() as i64);
        System.alloc(layout)
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        LIVE_BYTES.fetch_sub(layout.size() as i64, Ordering::Relaxed);
        System.dealloc(ptr, layout)
    }
    unsafe fn realloc(&self, ptr: *mut u8, layout: Layout, new_size: usize) -> *mut u8 {
        count(new_size as i64 - layout.size() as i64);
        System.realloc(ptr, layout, new_size)
    }
}

fn count(bytes: i64) {
    LIVE_BYTES.fetch_add(bytes, Ordering::Relaxed);
    let _ = ALLOCATIONS.try_with(|n| n.set(n.get().map(|n| n + 1)));
}

#[global_allocator]
static ALLOCATOR: Counting = Counting;

/// A trace file that keeps nothing.
struct Discard;

impl Write for Discard {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        Ok(bytes.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Seek for Discard {
    fn seek(&mut self, _: SeekFrom) -> io::Result<u64> {
        Ok(0)
    }
}

#[korvith::instrument]
#[inline(never)]
fn call(a: u64, b: &str) -> u64 {
    a ^ b.len() as u64
}

/// With `ret`: an event inside the span on every call.
#[korvith::instrument(ret)]
#[inline(never)]
fn call_ret(a: u64, b: &str) -> u64 {
    a ^ b.len() as u64
}

/// Calls `call` `n` times; the allocations made meanwhile on this thread.
fn allocations_of(call: fn(u64, &str) -> u64, n: u64) -> u64 {
    ALLOCATIONS.with(|c| c.set(Some(0)));
    let mut sum = 0;
    for i in 0..n {
        // Six digits every time: a longer value would grow a reused buffer once.
        sum ^= call(100_000 + i % 100_000, "text");
    }
    // Kept, so that the calls are not left out.
    SUM.fetch_xor(sum, Ordering::Relaxed);
    ALLOCATIONS.with(|c| c.replace(None)).unwrap_or(0)
}

fn spans() -> u64 {
    std::env::var("KORVITH_STEADY_SPANS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(20_000)
}

/// After a warm-up, `spans` calls allocate nothing and leave no more bytes held than a
/// batch of output.
fn steady(what: &str, call: fn(u64, &str) -> u64) {
    // The bytes held are counted over every thread: one case at a time.
    let _alone = SERIAL
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner());
    let spans = spans();
    // Enough to write several full batches, so that every buffer exists.
    allocations_of(call, 5_000);
    let before = LIVE_BYTES.load(Ordering::Relaxed);
    assert_eq!(
        allocations_of(call, spans),
        0,
        "{what}: allocations in {spans} spans"
    );
    let grown = LIVE_BYTES.load(Ordering::Relaxed) - before;
    // What is held can move by one batch being written or not; it must not grow with
    // the number of spans.
    assert!(
        grown < 200_000,
        "{what}: {grown} bytes more after {spans} spans"
    );
}

#[test]
fn the_chrome_trace_allocates_nothing_per_span_once_warm() {
    let (trace, guard) = ChromeTrace::to_writer(Discard).unwrap();
    let _installed = korvith::set_default(trace);
    steady("Chrome trace", call);
    guard.flush().unwrap();
}

/// The printer's close line and event line (the spans it is in) and JSON lines' span
/// record, the lines an instrumented call writes, reuse their buffers too.
#[test]
fn the_line_outputs_allocate_nothing_per_span_once_warm() {
    {
        let printer = Printer::to_writer(io::sink()).with_close_lines(true);
        let _installed = korvith::set_default(printer);
        steady("printer", call);
        steady("printer, an event line per call", call_ret);
    }
    let lines = JsonLines::new(io::sink());
    let _installed = korvith::set_default(lines);
    steady("JSON lines", call);
}
