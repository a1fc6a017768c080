//! Writes out the records that threads hold back (see `shared_writer`): a thread started
//! the first time a thread holds records back writes them within [`HOLD_AT_MOST`], and a
//! hook the C library runs when the process exits (`main` returning, or
//! `std::process::exit`) writes what is held and flushes every writer, so that no record
//! made before the exit is lost.

use crate::collectors::support::fork;
use crate::collectors::support::spin_lock::SpinLock;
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
    /// In a forked child, while only the forking thread runs: gives up what a thread of
    /// the parent held (see `fork`).
    fn after_fork(&self);
}

struct State {
    // Whether some thread holds records the flusher has not looked at yet.
    armed: bool,
    // Whether the flusher thread runs (false until asked for, and if it cannot start).
    running: bool,
}

static STATE: Mutex<State> = Mutex::new(State {
    armed: false,
    running: false,
});
// Apart from `STATE`, so that a forked child can let go of it (see `after_fork`); taken
// by no one who calls out.
static WRITERS: SpinLock<Vec<Weak<dyn Held>>> = SpinLock::new(Vec::new());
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
    HOOK.call_once(|| {
        exit_hook::install();
        fork::install();
    });
    let mut writers = WRITERS.lock();
    writers.retain(|w| w.strong_count() > 0);
    writers.push(writer);
}

/// Called by a thread that has just held a record back: makes sure the flusher will
/// look within [`HOLD_AT_MOST`]. `false` when there is no flusher thread (it could not
/// start): the caller must not hold records back then.
pub(crate) fn arm() -> bool {
    // A forked child has no flusher (and its parent's may have been starting).
    if !exit_hook::AVAILABLE || fork::forked() {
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
        drop(guard);
        writers.extend(WRITERS.lock().iter().cloned());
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
    let writers: Vec<Weak<dyn Held>> = match WRITERS.lock_until(deadline) {
        Some(writers) => writers.clone(),
        None => return,
    };
    for writer in writers {
        if let Some(writer) = writer.upgrade() {
            writer.write_held(Some(deadline));
        }
    }
}

/// In a forked child, before any other thread runs there (see `fork`).
#[cfg_attr(not(unix), allow(dead_code))]
pub(crate) fn after_fork() {
    // SAFETY: only this thread runs, and it holds no guard of `WRITERS`: no one holds one
    // while calling out, so not while calling `fork`.
    unsafe { WRITERS.unlock_in_forked_child() };
    for writer in WRITERS.lock().iter() {
        if let Some(writer) = writer.upgrade() {
            writer.after_fork();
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
