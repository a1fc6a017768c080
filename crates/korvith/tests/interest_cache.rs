//! The per-call-site cache of "is this enabled?" for the global collector: answered once,
//! kept until the collector asks again (`rebuild_interest`) or the maximum level changes.
//! A global collector is installed for good, so this binary holds a single test.

use korvith::{Collector, Level, Metadata, NewSpan};
use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};
use std::sync::Arc;

/// Enables the target `app` while `open` is set; counts how often it was asked.
#[derive(Default)]
struct Gate {
    open: AtomicBool,
    asked: AtomicUsize,
    spans: AtomicUsize,
}

impl Collector for Gate {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.asked.fetch_add(1, Ordering::SeqCst);
        metadata.target() == "app" && self.open.load(Ordering::SeqCst)
    }
    fn on_new_span(&self, _: &NewSpan<'_>) {
        self.spans.fetch_add(1, Ordering::SeqCst);
    }
}

/// One call site, at the level given.
fn site(level: Level) -> bool {
    !korvith::span!(target: "app", level, "site").is_disabled()
}

fn other_target() -> bool {
    !korvith::span!(target: "lib", Level::INFO, "elsewhere").is_disabled()
}

#[test]
fn answers_are_cached_per_call_site_and_level_until_something_changes() {
    let gate = Arc::new(Gate::default());
    gate.open.store(true, Ordering::SeqCst);
    korvith::set_global(Arc::clone(&gate)).unwrap();
    let asked = || gate.asked.load(Ordering::SeqCst);

    // Asked once per call site and level, then answered from the cache.
    assert!(site(Level::INFO));
    let after_first = asked();
    for _ in 0..100 {
        assert!(site(Level::INFO));
        assert!(!other_target());
    }
    assert_eq!(
        asked(),
        after_first + 1,
        "only the other call site was asked"
    );
    assert!(site(Level::DEBUG));
    assert_eq!(asked(), after_first + 2, "another level is another answer");

    // The collector changes its mind: the cache keeps the old answer until told.
    gate.open.store(false, Ordering::SeqCst);
    assert!(site(Level::INFO));
    korvith::rebuild_interest();
    assert!(!site(Level::INFO));
    assert!(!site(Level::DEBUG));
    gate.open.store(true, Ordering::SeqCst);
    korvith::rebuild_interest();
    assert!(site(Level::INFO));

    // The maximum level applies at once, cached answers or not.
    korvith::set_max_level(Some(Level::INFO));
    assert!(!site(Level::DEBUG));
    assert!(site(Level::INFO));
    korvith::set_max_level(Some(Level::TRACE));
    assert!(site(Level::DEBUG));

    // A thread with a collector of its own is not answered from the global cache, and
    // its own collector decides.
    let rec = korvith::recorder::Recorder::install();
    assert!(other_target());
    drop(rec);
    assert!(!other_target());

    // 1 + 100 + 1 before the change, 1 stale, 1 reopened, 2 around the maximum level.
    assert_eq!(gate.spans.load(Ordering::SeqCst), 106);
}
