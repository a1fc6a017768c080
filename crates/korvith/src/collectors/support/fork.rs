//! A process made by `fork` has one thread, the one that forked, and the memory the
//! parent's threads left: the records they held back (the parent writes them), a flusher
//! thread that is not there, and locks that threads which are not there may hold. A hook
//! the C library runs in the child marks the process forked: from then on it writes each
//! record itself, never writes what its parent held, and waits for no lock the parent's
//! threads held (see `flusher::after_fork`).

use std::sync::atomic::{AtomicBool, Ordering};

static FORKED: AtomicBool = AtomicBool::new(false);

/// Whether this process is a fork's child (made after [`install`]).
pub(crate) fn forked() -> bool {
    FORKED.load(Ordering::Relaxed)
}

#[cfg(unix)]
pub(crate) fn install() {
    extern "C" fn in_child() {
        FORKED.store(true, Ordering::Relaxed);
        // Nothing may unwind into the C library.
        let _ = std::panic::catch_unwind(super::flusher::after_fork);
    }
    extern "C" {
        fn pthread_atfork(
            prepare: Option<extern "C" fn()>,
            parent: Option<extern "C" fn()>,
            child: Option<extern "C" fn()>,
        ) -> std::os::raw::c_int;
    }
    // SAFETY: `in_child` is a function the C library calls in a forked child, where only
    // its thread runs; it stores atomics and tries locks, never waits for one.
    unsafe {
        pthread_atfork(None, None, Some(in_child));
    }
}

#[cfg(not(unix))]
pub(crate) fn install() {}
