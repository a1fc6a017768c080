//! The level settings: the global maximum level, the `log` compatibility flag, and their
//! per-thread overrides (used by the recorder so that tests can change them without
//! disturbing tests running on other threads). Their one owner.

use crate::engine::ceiling;
use crate::engine::level::{rank_of, Level};
use std::cell::Cell;
use std::sync::atomic::{AtomicU8, AtomicUsize, Ordering};

// "No per-thread override" in the thread's cells.
const NO_OVERRIDE: u8 = u8::MAX;

// Never above the compile-time ceiling.
static MAX_LEVEL: AtomicU8 = AtomicU8::new(ceiling::RANK);
// The process-wide flag (bit 0) and twice the number of threads with an override: zero,
// the usual value, answers `effective_log_compat` with one load.
static LOG_COMPAT: AtomicUsize = AtomicUsize::new(0);
const OVERRIDE_STEP: usize = 2;

thread_local! {
    static MAX_LEVEL_OVERRIDE: Cell<u8> = const { Cell::new(NO_OVERRIDE) };
    // 0 = off, 1 = on, anything else = no override.
    static LOG_COMPAT_OVERRIDE: Cell<u8> = const { Cell::new(NO_OVERRIDE) };
}

/// Stores the process-wide maximum (see `set_max_level`, which makes the call sites ask
/// again).
pub(crate) fn store_max_level(max: Option<Level>) {
    MAX_LEVEL.store(ceiling::clamp(rank_of(max)), Ordering::Relaxed);
}

pub(crate) fn global_rank() -> u8 {
    MAX_LEVEL.load(Ordering::Relaxed)
}

/// The process-wide maximum level set by [`set_max_level`](crate::set_max_level) (`None`: everything off).
pub fn max_level() -> Option<Level> {
    Level::from_rank(MAX_LEVEL.load(Ordering::Relaxed))
}

/// The maximum level in force on this thread: the thread's override if one is set,
/// otherwise the process-wide [`max_level`].
pub fn effective_max_level() -> Option<Level> {
    Level::from_rank(effective_rank())
}

pub(crate) fn effective_rank() -> u8 {
    let local = MAX_LEVEL_OVERRIDE
        .try_with(Cell::get)
        .unwrap_or(NO_OVERRIDE);
    if local == NO_OVERRIDE {
        MAX_LEVEL.load(Ordering::Relaxed)
    } else {
        local
    }
}

/// Replaces this thread's maximum-level override (`None`: no override, `Some(max)`: use
/// `max`) and returns the previous one.
pub(crate) fn swap_thread_max_level(value: Option<Option<Level>>) -> Option<Option<Level>> {
    let new = match value {
        Some(max) => ceiling::clamp(rank_of(max)),
        None => NO_OVERRIDE,
    };
    let old = MAX_LEVEL_OVERRIDE
        .try_with(|cell| cell.replace(new))
        .unwrap_or(NO_OVERRIDE);
    if old == NO_OVERRIDE {
        None
    } else {
        Some(Level::from_rank(old))
    }
}

/// Turns the `log` compatibility flag on or off for the whole process (default off).
///
/// When it is on, [`if_log_enabled!`](crate::if_log_enabled) expands to its first block:
/// instrumented code then creates its spans even at levels this runtime has disabled,
/// as it would for a `log`-style consumer listening beside it. Such spans are still
/// disabled spans here.
///
/// ```
/// korvith::set_log_compat(true);
/// assert!(korvith::log_compat());
/// ```
pub fn set_log_compat(on: bool) {
    if on {
        LOG_COMPAT.fetch_or(1, Ordering::Relaxed);
    } else {
        LOG_COMPAT.fetch_and(!1, Ordering::Relaxed);
    }
}

/// The process-wide `log` compatibility flag set by [`set_log_compat`].
///
/// ```
/// assert!(!korvith::log_compat());
/// ```
pub fn log_compat() -> bool {
    LOG_COMPAT.load(Ordering::Relaxed) & 1 == 1
}

/// The `log` compatibility flag in force on this thread: the thread's override if one is
/// set, otherwise the process-wide [`log_compat`].
///
/// ```
/// assert!(!korvith::effective_log_compat());
/// ```
#[inline]
pub fn effective_log_compat() -> bool {
    match LOG_COMPAT.load(Ordering::Relaxed) {
        0 => false,
        1 => true,
        _ => thread_log_compat(),
    }
}

#[cold]
fn thread_log_compat() -> bool {
    match LOG_COMPAT_OVERRIDE
        .try_with(Cell::get)
        .unwrap_or(NO_OVERRIDE)
    {
        0 => false,
        1 => true,
        _ => log_compat(),
    }
}

/// Replaces this thread's `log` compatibility override and returns the previous one.
pub(crate) fn swap_thread_log_compat(value: Option<bool>) -> Option<bool> {
    let new = match value {
        Some(false) => 0,
        Some(true) => 1,
        None => NO_OVERRIDE,
    };
    let old = LOG_COMPAT_OVERRIDE
        .try_with(|cell| cell.replace(new))
        .unwrap_or(NO_OVERRIDE);
    match (old == NO_OVERRIDE, new == NO_OVERRIDE) {
        (true, false) => {
            LOG_COMPAT.fetch_add(OVERRIDE_STEP, Ordering::Relaxed);
        }
        (false, true) => {
            LOG_COMPAT.fetch_sub(OVERRIDE_STEP, Ordering::Relaxed);
        }
        _ => {}
    }
    match old {
        0 => Some(false),
        1 => Some(true),
        _ => None,
    }
}
