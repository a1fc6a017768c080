//! A sampled span allocates nothing on the thread that makes it once the exporter is warm:
//! records come from a pool, fields are encoded into reused buffers, and batches are
//! reused. Counted by a global allocator that counts, per thread, the allocations of
//! the thread under test, and the bytes every thread holds, which stay the same however
//! many spans go by. `KORVITH_OTLP_STEADY_SPANS` sets how many spans are counted
//! (scripts/checks/48-otlp-steady-state.sh runs ten million).

use std::alloc::{GlobalAlloc, Layout, System};
use std::cell::Cell;
use std::sync::atomic::{AtomicI64, Ordering};
use std::time::Duration;

struct Counting;

thread_local! {
    static COUNTING: Cell<bool> = const { Cell::new(false) };
    static COUNT: Cell<u64> = const { Cell::new(0) };
}

static LIVE_BYTES: AtomicI64 = AtomicI64::new(0);

fn note() {
    let _ = COUNTING.try_with(|on| {
        if on.get() {
            let _ = COUNT.try_with(|c| c.set(c.get() + 1));
        }
    });
}

unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        note();
        LIVE_BYTES.fetch_add(layout.size() as i64, Ordering::Relaxed);
        System.alloc(layout)
    }
    unsafe fn alloc_zeroed(&self, layout: Layout) -> *mut u8 {
        note();
        LIVE_BYTES.fetch_add(layout.size() as i64, Ordering::Relaxed);
        System.alloc_zeroed(layout)
    }
    unsafe fn realloc(&self, ptr: *mut u8, layout: Layout, new_size: usize) -> *mut u8 {
        note();
        LIVE_BYTES.fetch_add(new_size as i64 - layout.size() as i64, Ordering::Relaxed);
        System.realloc(ptr, layout, new_size)
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        LIVE_BYTES.fetch_sub(layout.size() as i64, Ordering::Relaxed);
        System.dealloc(ptr, layout)
    }
}

#[global_allocator]
static ALLOCATOR: Counting = Counting;

/// Allocations on this thread while `f` runs.
fn allocations(f: impl FnOnce()) -> u64 {
    let before = COUNT.with(|c| c.get());
    COUNTING.with(|on| on.set(true));
    f();
    COUNTING.with(|on| on.set(false));
    COUNT.with(|c| c.get()) - before
}

#[korvith::instrument]
fn work(id: u64, name: &str) -> usize {
    korvith::event!(korvith::Level::INFO, attempt = id, "working on {}", name);
    name.len()
}

fn spans(n: u64) {
    for i in 0..n {
        let outer = korvith::span!(korvith::Level::INFO, "outer", i = i, label = "x", ok = true);
        let _entered = outer.enter();
        work(i, "name");
    }
}

#[test]
fn sampled_spans_allocate_nothing_once_warm() {
    // Nothing listens: every request fails at once, which keeps the test fast; what is
    // counted is the application thread's work.
    let otlp = korvith_otlp::Builder::new()
        .endpoint("http://127.0.0.1:9/v1/traces")
        .retry(1, Duration::from_millis(1), Duration::from_millis(1))
        .batch_size(512)
        .queue_size(100_000)
        .build()
        .unwrap();
    // Batches of 256 spans (512 with the functions' spans inside), each sent before the
    // next is made: the exporter keeps up, as in a program that runs for long.
    let batches = |n: u64| {
        let mut allocated = 0;
        for _ in 0..n {
            allocated += allocations(|| spans(256));
            assert!(otlp.flush(Duration::from_secs(10)));
        }
        allocated
    };
    let counted: u64 = std::env::var("KORVITH_OTLP_STEADY_SPANS")
        .ok()
        .and_then(|v| v.parse().ok())
        .unwrap_or(40_000);
    let n = (counted / 512).max(2);
    korvith::with_default(otlp.clone(), || {
        // Warm: the record pool, this thread's batch, the batches the export thread
        // hands back, the event's formatting buffers, the connection's.
        batches(20);
        let held = LIVE_BYTES.load(Ordering::Relaxed);
        assert_eq!(batches(n / 2), 0, "allocations for {} spans", n / 2 * 512);
        let half = LIVE_BYTES.load(Ordering::Relaxed);
        assert_eq!(batches(n - n / 2), 0, "allocations for {} spans", n * 512);
        let end = LIVE_BYTES.load(Ordering::Relaxed);
        // Flat: what is held after all of it is what was held halfway, within what a
        // failure message or two can take.
        assert!(
            (end - half).abs() < 16 * 1024 && (end - held).abs() < 16 * 1024,
            "bytes held: {held} warm, {half} halfway, {end} at the end"
        );
    });
    let stats = otlp.shutdown(Duration::from_secs(5));
    assert_eq!(
        stats.exported + stats.dropped + stats.failed,
        (20 + n) * 512
    );
}
