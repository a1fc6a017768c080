//! A guard leaked with `mem::forget` leaves a pointer to its span's slot on the thread's
//! stack of entered spans; the slot is then reused 2^32 times, as many as its generation
//! counts. At no point may that pointer make a later span in the slot the current span.

use korvith::{Collector, Level, Span};

/// Takes every span, reads no clock.
struct Untimed;

impl Collector for Untimed {
    fn wants_timing(&self) -> bool {
        false
    }
}

pub fn run() -> bool {
    let _installed = korvith::set_default(Untimed);
    let leaked = korvith::span!(Level::INFO, "leaked");
    std::mem::forget(leaked.enter());
    drop(leaked);
    let cycles: u64 = (1 << 32) + 16;
    let started = std::time::Instant::now();
    for i in 0..cycles {
        let span = korvith::span!(Level::INFO, "reuse");
        if !Span::current().is_disabled() {
            println!(
                "after {} reuses the leaked guard's pointer gave a span that was never entered: {:?}",
                i, span
            );
            return false;
        }
    }
    println!(
        "{} spans made and dropped in {:.0?} with a leaked guard's pointer on the stack: it never upgraded",
        cycles,
        started.elapsed()
    );
    true
}
