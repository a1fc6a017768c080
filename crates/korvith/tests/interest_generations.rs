//! A call site's cached answer stays right however many times collectors are installed
//! and uninstalled after it was cached: the counter that tells a current answer from a
//! stale one never comes back to an old value. A global collector is installed for good,
//! so this binary holds a single test.

use korvith::{Collector, Level, Metadata};
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::Arc;

/// Enables everything while `open` is set.
#[derive(Default)]
struct Gate {
    open: AtomicBool,
}

impl Collector for Gate {
    fn enabled(&self, _: &Metadata) -> bool {
        self.open.load(Ordering::SeqCst)
    }
}

struct Quiet;
impl Collector for Quiet {}

fn site() -> bool {
    !korvith::span!(Level::INFO, "site").is_disabled()
}

#[test]
fn many_scoped_installs_never_bring_back_a_stale_answer() {
    let gate = Arc::new(Gate::default());
    korvith::set_global(Arc::clone(&gate)).unwrap();
    assert!(!site(), "cached: disabled");
    gate.open.store(true, Ordering::SeqCst);
    korvith::rebuild_interest();
    // Each install and uninstall on a thread that has no other scoped collector moves the
    // counter on; about a million of them cycled a narrower counter back to the value the
    // answer above was cached at (0.1 s).
    for _ in 0..(1u32 << 20) - 1 {
        korvith::with_default(Quiet, || ());
    }
    assert!(site(), "the collector now enables the call site");
}
