//! Taking a `std::sync::Mutex` whatever its poisoning (a panicking writer must not stop
//! the outputs), with or without a time by which to give up.

use std::sync::{Mutex, MutexGuard, TryLockError};
use std::time::Instant;

pub(crate) fn lock<T: ?Sized>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// The mutex if had by `deadline` (tried once at least), or whenever it is let go
/// without one: at the exit, its holder may be stuck in a writer and never let go.
pub(crate) fn lock_until<T: ?Sized>(
    mutex: &Mutex<T>,
    deadline: Option<Instant>,
) -> Option<MutexGuard<'_, T>> {
    let deadline = match deadline {
        None => return Some(lock(mutex)),
        Some(deadline) => deadline,
    };
    loop {
        match mutex.try_lock() {
            Ok(guard) => return Some(guard),
            Err(TryLockError::Poisoned(poisoned)) => return Some(poisoned.into_inner()),
            Err(TryLockError::WouldBlock) if Instant::now() < deadline => std::thread::yield_now(),
            Err(TryLockError::WouldBlock) => return None,
        }
    }
}
