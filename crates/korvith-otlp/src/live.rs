//! Live spans by the runtime's span id: a slot per id, found and changed with one atomic
//! operation and no lock. Runtime ids are handed to each thread in runs of 4,096, so one
//! thread's spans use neighbouring slots, which stay in its own cache, and each run
//! starts somewhere else in the table, so threads' runs do not meet. The table is small
//! enough to stay in cache. Two live spans whose ids share a slot are rare (both open,
//! their places in their runs as far apart as their runs' starts): the later one goes to
//! a locked map beside it.

use crate::record::Record;
use std::collections::HashMap;
use std::ptr;
use std::sync::atomic::{AtomicPtr, AtomicUsize, Ordering};
use std::sync::{Mutex, MutexGuard};

const SLOTS: usize = 1 << 13;
/// How far apart consecutive runs of ids start in the table: not a power of two, so
/// runs spread over all of it.
const RUN_STEP: u64 = 1031;

/// The slot of span `id`.
pub(crate) fn slot_index(id: u64) -> usize {
    id.wrapping_add((id >> 12).wrapping_mul(RUN_STEP)) as usize & (SLOTS - 1)
}

pub(crate) struct Live {
    slots: Box<[AtomicPtr<Record>]>,
    overflow: Mutex<HashMap<u64, &'static Record>>,
    overflowed: AtomicUsize,
}

impl Live {
    pub(crate) fn new() -> Live {
        Live {
            slots: (0..SLOTS)
                .map(|_| AtomicPtr::new(ptr::null_mut()))
                .collect(),
            overflow: Mutex::new(HashMap::new()),
            overflowed: AtomicUsize::new(0),
        }
    }

    fn slot(&self, id: u64) -> &AtomicPtr<Record> {
        &self.slots[slot_index(id)]
    }

    fn overflow(&self) -> MutexGuard<'_, HashMap<u64, &'static Record>> {
        self.overflow.lock().unwrap_or_else(|p| p.into_inner())
    }

    /// Adds span `id`, whose record is published.
    pub(crate) fn insert(&self, id: u64, record: &'static Record) {
        let p = record as *const Record as *mut Record;
        let free = self.slot(id).compare_exchange(
            ptr::null_mut(),
            p,
            Ordering::Release,
            Ordering::Relaxed,
        );
        if free.is_err() {
            self.overflow().insert(id, record);
            self.overflowed.fetch_add(1, Ordering::Relaxed);
        }
    }

    /// The record of span `id`, if it is live (it may close meanwhile: a record of a span
    /// that may be closing is read through [`Record::ids`], which checks).
    pub(crate) fn get(&self, id: u64) -> Option<&'static Record> {
        let p = self.slot(id).load(Ordering::Acquire);
        // SAFETY: records are never freed.
        if let Some(r) = unsafe { p.as_ref() } {
            if r.id() == id {
                return Some(r);
            }
        }
        if self.overflowed.load(Ordering::Relaxed) == 0 {
            return None;
        }
        self.overflow().get(&id).copied()
    }

    /// How many live spans are beside the slots (their slot was taken).
    #[cfg(test)]
    pub(crate) fn overflowed(&self) -> usize {
        self.overflowed.load(Ordering::Relaxed)
    }

    /// Takes span `id` out (it closed), returning its record.
    pub(crate) fn remove(&self, id: u64) -> Option<&'static Record> {
        let slot = self.slot(id);
        let p = slot.load(Ordering::Acquire);
        // SAFETY: records are never freed.
        if let Some(r) = unsafe { p.as_ref() } {
            if r.id() == id {
                slot.store(ptr::null_mut(), Ordering::Release);
                return Some(r);
            }
        }
        if self.overflowed.load(Ordering::Relaxed) == 0 {
            return None;
        }
        let found = self.overflow().remove(&id);
        if found.is_some() {
            self.overflowed.fetch_sub(1, Ordering::Relaxed);
        }
        found
    }
}
