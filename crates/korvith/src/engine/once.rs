//! A value set once and read without locking, for the few process-wide items that cannot be
//! built in a `static` initializer (the global collector, the clock's anchor). Written by
//! hand because the runtime builds with Rust versions that have no `OnceLock`.

use std::cell::UnsafeCell;
use std::mem::MaybeUninit;
use std::sync::atomic::{AtomicU8, Ordering};

const EMPTY: u8 = 0;
const WRITING: u8 = 1;
const READY: u8 = 2;

pub(crate) struct SetOnce<T> {
    state: AtomicU8,
    value: UnsafeCell<MaybeUninit<T>>,
}

// The value is written once, before `state` becomes READY (release), and only read after
// READY is seen (acquire); it is never dropped (these items live as long as the process).
unsafe impl<T: Send + Sync> Sync for SetOnce<T> {}

impl<T> SetOnce<T> {
    pub(crate) const fn new() -> SetOnce<T> {
        SetOnce {
            state: AtomicU8::new(EMPTY),
            value: UnsafeCell::new(MaybeUninit::uninit()),
        }
    }

    #[inline]
    pub(crate) fn get(&self) -> Option<&T> {
        if self.state.load(Ordering::Acquire) == READY {
            // SAFETY: READY is stored only after the value was written.
            Some(unsafe { &*(*self.value.get()).as_ptr() })
        } else {
            None
        }
    }

    /// Stores `value` unless a value is already stored (or being stored), which then wins.
    pub(crate) fn set(&self, value: T) -> Result<(), T> {
        if self
            .state
            .compare_exchange(EMPTY, WRITING, Ordering::Acquire, Ordering::Relaxed)
            .is_err()
        {
            return Err(value);
        }
        // SAFETY: only the thread that moved the state to WRITING gets here.
        unsafe { (*self.value.get()).as_mut_ptr().write(value) };
        self.state.store(READY, Ordering::Release);
        Ok(())
    }

    /// Stores `make(arg)` unless a value is already stored (or being stored), in which
    /// case `arg` comes back unused. `make` must not panic: the cell would stay empty
    /// and closed.
    pub(crate) fn set_with<A>(&self, arg: A, make: impl FnOnce(A) -> T) -> Result<(), A> {
        if self
            .state
            .compare_exchange(EMPTY, WRITING, Ordering::Acquire, Ordering::Relaxed)
            .is_err()
        {
            return Err(arg);
        }
        // SAFETY: only the thread that moved the state to WRITING gets here.
        unsafe { (*self.value.get()).as_mut_ptr().write(make(arg)) };
        self.state.store(READY, Ordering::Release);
        Ok(())
    }

    /// The stored value, storing `make()` first if there is none; a thread that loses the
    /// race waits for the winner's value.
    pub(crate) fn get_or_init(&self, make: impl FnOnce() -> T) -> &T {
        if let Some(value) = self.get() {
            return value;
        }
        let _ = self.set(make());
        loop {
            if let Some(value) = self.get() {
                return value;
            }
            std::thread::yield_now();
        }
    }
}
