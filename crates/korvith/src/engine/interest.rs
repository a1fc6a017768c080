//! The interest word: the most verbose level anything may enable and the generation of
//! the call sites' cached answers, read by every span and event in one load. `dispatch`
//! publishes a new word whenever an answer may change; call sites compare their cache's
//! generation with it.

use std::sync::atomic::{AtomicU64, AtomicU8, Ordering};

// The generation's place in a `FAST` word and in a call site's cache word.
pub(crate) const GENERATION_SHIFT: u32 = 10;

// What the fast paths read, recomputed together by `recompute`:
// - `FAST_MAX`: the most verbose level anything may enable, as a rank (0: nothing), with
//   `FAST_SCOPED` added while scoped collectors exist; `level_enabled!`'s only load while
//   no thread has a scoped collector (a byte compared against the level's constant);
// - `FAST`: the same byte in bits 0..8, and in bits `GENERATION_SHIFT..64` the generation
//   of the call-site caches, bumped whenever an answer may change (its top bit is set
//   while scoped collectors exist, so that no cache word ever matches then). A span or
//   event takes its level test and the generation its cached answer must match from this
//   one load. The counter's 53 bits do not wrap in the life of a process (one bump per
//   50 ns, far more than installing collectors costs, takes 14 years), so an old cached
//   answer never matches again.
static FAST_MAX: AtomicU8 = AtomicU8::new(0);
static FAST: AtomicU64 = AtomicU64::new(1 << GENERATION_SHIFT);
const GENERATION_BITS: u32 = 64 - GENERATION_SHIFT;
const SCOPED_BIT: u64 = 1 << (GENERATION_BITS - 1);
const COUNTER_MASK: u64 = SCOPED_BIT - 1;
// Above every rank, so that the comparison alone lets everything through to the checks
// that look at the thread's collector.
pub(crate) const FAST_SCOPED: u8 = 0x80;

/// The level and generation word (see `FAST`).
#[inline]
pub(crate) fn fast_word() -> u64 {
    FAST.load(Ordering::Relaxed)
}

/// The maximum rank in a `FAST` word.
#[inline]
pub(crate) fn fast_rank(word: u64) -> u8 {
    word as u8
}

/// The generation in a `FAST` word.
#[inline]
pub(crate) fn word_generation(word: u64) -> u64 {
    word >> GENERATION_SHIFT
}

#[inline]
pub(crate) fn generation() -> u64 {
    word_generation(fast_word())
}

pub(crate) fn generation_acquire() -> u64 {
    word_generation(FAST.load(Ordering::Acquire))
}

/// Whether an answer computed in `generation` may be cached in a call site.
#[inline]
pub(crate) fn cacheable(generation: u64) -> bool {
    generation & SCOPED_BIT == 0
}

#[inline]
pub(crate) fn fast_max() -> u8 {
    FAST_MAX.load(Ordering::Relaxed)
}

/// Publishes the word for a new maximum rank `fast` and bumps the generation, marked
/// while scoped collectors exist (`scoped`) so that no cache matches then. Called under
/// dispatch's rebuild lock.
pub(crate) fn publish(fast: u8, scoped: bool) {
    let counter = (generation().wrapping_add(1)) & COUNTER_MASK;
    let counter = if counter == 0 { 1 } else { counter };
    let next = if scoped {
        counter | SCOPED_BIT
    } else {
        counter
    };
    FAST_MAX.store(fast, Ordering::SeqCst);
    FAST.store(next << GENERATION_SHIFT | u64::from(fast), Ordering::SeqCst);
}
