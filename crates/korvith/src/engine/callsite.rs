//! One [`Callsite`] per `span!`/`event!` invocation: its [`Metadata`] at each level and
//! the cached answer to "is this enabled?", valid for one generation of the interest
//! word.

use crate::engine::dispatch;
use crate::engine::interest::{self, GENERATION_SHIFT};
use crate::engine::level::Level;
use crate::engine::metadata::{Kind, Metadata};
use std::fmt;
use std::sync::atomic::{AtomicU64, Ordering};

// The cache word of a call site: the generation it was computed in (bits 10..64), which
// levels have been decided (bits 5..10) and which of those are enabled (bits 0..5). The
// generation is wide enough never to come back to a value in the life of a process.
const DECIDED_SHIFT: u32 = 5;
const LEVEL_BITS: u64 = 0x1f;

/// One `span!` or `event!` invocation: its metadata at each of the five levels (the level
/// may be computed at run time) and the cached decision whether each is enabled.
///
/// The macros declare one in a `static`; it is not meant to be built by hand.
///
/// ```
/// use korvith::{Callsite, Kind, Level};
/// static SITE: Callsite = Callsite::new("s", "t", "m", "f.rs", 3, Kind::Span);
/// assert_eq!(SITE.metadata(Level::WARN).level(), Level::WARN);
/// assert!(!SITE.is_enabled(Level::ERROR), "no collector is installed");
/// ```
pub struct Callsite {
    metadata: [Metadata; 5],
    state: AtomicU64,
}

impl Callsite {
    /// The call site of a span or event named `name` with target `target`.
    ///
    /// ```
    /// # use korvith::{Callsite, Kind, Level};
    /// static SITE: Callsite = Callsite::new("s", "t", "m", "f.rs", 3, Kind::Event);
    /// assert_eq!(SITE.metadata(Level::INFO).kind(), Kind::Event);
    /// ```
    #[doc(hidden)]
    pub const fn new(
        name: &'static str,
        target: &'static str,
        module_path: &'static str,
        file: &'static str,
        line: u32,
        kind: Kind,
    ) -> Callsite {
        Callsite {
            metadata: [
                Metadata::new(name, target, Level::ERROR, module_path, file, line, kind),
                Metadata::new(name, target, Level::WARN, module_path, file, line, kind),
                Metadata::new(name, target, Level::INFO, module_path, file, line, kind),
                Metadata::new(name, target, Level::DEBUG, module_path, file, line, kind),
                Metadata::new(name, target, Level::TRACE, module_path, file, line, kind),
            ],
            state: AtomicU64::new(0),
        }
    }

    /// The metadata at `level`.
    ///
    /// ```
    /// # use korvith::{Callsite, Kind, Level};
    /// static SITE: Callsite = Callsite::new("s", "t", "m", "f.rs", 3, Kind::Span);
    /// assert!(std::ptr::eq(SITE.metadata(Level::INFO), SITE.metadata(Level::INFO)));
    /// ```
    #[inline]
    pub fn metadata(&'static self, level: Level) -> &'static Metadata {
        &self.metadata[level.index()]
    }

    /// Whether a span or event of this call site at `level` is enabled for the collector in
    /// force on this thread. The answer for the global collector is cached until a
    /// collector, filter or the maximum level changes (see
    /// [`rebuild_interest`](crate::rebuild_interest)): then this is two loads and a branch.
    ///
    /// ```
    /// # use korvith::{Callsite, Kind, Level};
    /// static SITE: Callsite = Callsite::new("s", "t", "m", "f.rs", 3, Kind::Span);
    /// let rec = korvith::recorder::Recorder::install();
    /// assert!(SITE.is_enabled(Level::TRACE));
    /// ```
    #[inline]
    pub fn is_enabled(&'static self, level: Level) -> bool {
        self.is_enabled_in(level, interest::generation())
    }

    /// [`Callsite::is_enabled`] with the current generation already read.
    #[inline]
    pub(crate) fn is_enabled_in(&'static self, level: Level, generation: u64) -> bool {
        let state = self.state.load(Ordering::Relaxed);
        let bit = 1u64 << level.index();
        if state >> GENERATION_SHIFT == generation && state & (bit << DECIDED_SHIFT) != 0 {
            return state & bit != 0;
        }
        self.decide(level)
    }

    #[cold]
    #[inline(never)]
    fn decide(&'static self, level: Level) -> bool {
        // The generation is read before the collector, so a change after this point makes
        // the cached answer stale instead of wrong.
        let generation = interest::generation_acquire();
        let enabled = dispatch::enabled_uncached(self.metadata(level));
        if interest::cacheable(generation) {
            let bit = 1u64 << level.index();
            let mut current = self.state.load(Ordering::Relaxed);
            loop {
                let kept = if current >> GENERATION_SHIFT == generation {
                    current & (LEVEL_BITS | LEVEL_BITS << DECIDED_SHIFT)
                } else {
                    0
                };
                let mut new = generation << GENERATION_SHIFT | kept | bit << DECIDED_SHIFT;
                new = if enabled { new | bit } else { new & !bit };
                match self.state.compare_exchange_weak(
                    current,
                    new,
                    Ordering::Relaxed,
                    Ordering::Relaxed,
                ) {
                    Ok(_) => break,
                    Err(now) => current = now,
                }
            }
        }
        enabled
    }
}

impl fmt::Debug for Callsite {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Callsite")
            .field("metadata", &self.metadata[0])
            .finish()
    }
}
