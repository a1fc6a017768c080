//! Writes out the records that threads hold back (see `shared_writer`): a thread started
//! the first time a thread holds records back writes them within [`HOLD_AT_MOST`], and a
//! hook the C library runs when the process exits (`main` returning, or
//! `std::process::exit`) writes what is held and flushes every writer, so that no record
//! made before the exit is lost.

use crate::collectors::support::mutex_wait::lock_until;
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::{Condvar, Mutex, MutexGuard, Once, Weak};
use std::time::{Duration, Instant};

/// The longest a held-back record waits for the writer.
pub(crate) const HOLD_AT_MOST: Duration = Duration::from_millis(10);
/// The longest the exit waits for the locks of the held records (a thread still running
/// lets go; one stuck in a writer never does).
pub(crate) const EXIT_PATIENCE: Duration = Duration::from_millis(200);

/// What the flusher writes out.
pub(crate) trait Held: Send + Sync {
    /// Writes every record held back; at the exit (`at_exit`: when to stop waiting for
    /// locks), flushes the writer too.
    fn write_held(&self, at_exit: Option<Instant>);
}

struct State {
    writers: Vec<Weak<dyn Held>>,
    // Whether some thread holds records the flusher has not looked at yet.
    armed: bool,
    // Whether the flusher thread runs (false until asked for, and if it cannot start).
    running: bool,
}

static STATE: Mutex<State> = Mutex::new(State {
    writers: Vec::new(),
    armed: false,
    running: false,
});
static WAKE: Condvar = Condvar::new();
// `State::armed`, read without the lock by threads that hold records.
static ARMED: AtomicBool = AtomicBool::new(false);
static START: Once = Once::new();
static HOOK: Once = Once::new();

fn state() -> MutexGuard<'static, State> {
    STATE
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// Lists `writer`, so that the exit hook writes it out and flushes it.
pub(crate) fn register(writer: Weak<dyn Held>) {
    HOOK.call_once(exit_hook::install);
    let mut state = state();
    state.writers.retain(|w| w.strong_count() > 0);
    state.writers.push(writer);
}

/// Called by a thread that has just held a record back: makes sure the flusher will
/// look within [`HOLD_AT_MOST`]. `false` when there is no flusher thread (it could not
/// start): the caller must not hold records back then.
pub(crate) fn arm() -> bool {
    if !exit_hook::AVAILABLE {
        return false;
    }
    START.call_once(|| {
        let started = std::thread::Builder::new()
            .name("korvith-flusher".to_owned())
            .spawn(run)
            .is_ok();
        state().running = started;
    });
    // A load first: while the flusher is armed, the common case, nothing is written.
    if ARMED.load(Ordering::Acquire) {
        return true;
    }
    let mut state = state();
    if !state.running {
        return false;
    }
    if !state.armed {
        state.armed = true;
        ARMED.store(true, Ordering::Release);
        WAKE.notify_one();
    }
    true
}

fn run() {
    let mut writers: Vec<Weak<dyn Held>> = Vec::new();
    loop {
        let mut guard = state();
        while !guard.armed {
            guard = WAKE
                .wait(guard)
                .unwrap_or_else(|poisoned| poisoned.into_inner());
        }
        drop(guard);
        std::thread::sleep(HOLD_AT_MOST);
        let mut guard = state();
        // Disarmed before looking: a record held after this arms the flusher again.
        guard.armed = false;
        ARMED.store(false, Ordering::Release);
        writers.extend(guard.writers.iter().cloned());
        drop(guard);
        for writer in writers.drain(..) {
            if let Some(writer) = writer.upgrade() {
                writer.write_held(None);
            }
        }
    }
}

/// At the exit, every listed writer's held records, written and flushed, as far as the
/// locks are had within [`EXIT_PATIENCE`] in all.
fn at_exit() {
    let deadline = Instant::now() + EXIT_PATIENCE;
    let writers: Vec<Weak<dyn Held>> = match lock_until(&STATE, Some(deadline)) {
        Some(state) => state.writers.clone(),
        None => return,
    };
    for writer in writers {
        if let Some(writer) = writer.upgrade() {
            writer.write_held(Some(deadline));
        }
    }
}

#[cfg(any(unix, windows))]
mod exit_hook {
    use std::os::raw::c_int;

    pub(super) const AVAILABLE: bool = true;

    extern "C" {
        fn atexit(callback: extern "C" fn()) -> c_int;
    }

    extern "C" fn on_exit() {
        // Nothing may unwind into the C library.
        let _ = std::panic::catch_unwind(super::at_exit);
    }

    pub(super) fn install() {
        // SAFETY: `atexit` takes a function that the C library calls once at the
        // exit; `on_exit` is one, and catches every panic.
        unsafe {
            atexit(on_exit);
        }
    }
}

#[cfg(not(any(unix, windows)))]
mod exit_hook {
    // Without the hook, held records could be lost at the exit: none are held.
    pub(super) const AVAILABLE: bool = false;

    pub(super) fn install() {}
}
