//! Where spans live: reference-counted slots whose memory is reused for other spans but
//! never given back to the allocator, so that a thread's stack of entered spans can point
//! at them without counting.
//!
//! Each slot's state word holds a generation (high 32 bits) and the number of handles
//! (low 32 bits). Freeing a slot moves it to the next generation, so a stale pointer,
//! left on a stack by a guard that was leaked with `mem::forget`, can no longer take a
//! handle: [`Handle::upgrade`] compares the generation and the count in one operation.
//! A slot whose generations are all used up is retired instead of wrapping around.
//! Free slots are kept per thread (no shared state on the hot path); a thread that frees
//! more than it allocates hands batches to a shared list, from which a thread that has
//! none left takes batches before allocating new ones.

use std::cell::{Cell, RefCell, UnsafeCell};
use std::mem::MaybeUninit;
use std::ptr::{self, NonNull};
use std::sync::atomic::{fence, AtomicBool, AtomicU64, AtomicUsize, Ordering};
use std::sync::Mutex;

const COUNT_MASK: u64 = 0xffff_ffff;
const GENERATION_ONE: u64 = 1 << 32;
// Handles beyond this abort, as `Arc` does on overflow.
const MAX_COUNT: u64 = 1 << 31;
const LOCAL_MAX: usize = 256;
const BATCH: usize = 128;
const NEW_SLOTS: usize = 64;

// Each slot on cache lines of its own: every span writes all of its slot, and slots that
// threads take from the shared list lie side by side in memory, so two threads' spans
// shared lines (8 threads' slowest call +60 ns when a span grew from 88 to 104 bytes).
#[repr(align(64))]
struct Slot<T> {
    state: AtomicU64,
    // The thread that made the value (a token of it) and whether any other thread has
    // taken an uncounted pointer to it: while neither happened, the last handle can be
    // released without an atomic read-modify-write (see `Handle::release`).
    owner: AtomicUsize,
    shared: AtomicBool,
    // Whether a handle was made from another one or from a pointer (`clone`, `upgrade`)
    // since `Handle::watch_only` last cleared it.
    made: AtomicBool,
    value: UnsafeCell<MaybeUninit<T>>,
}

thread_local! {
    static TOKEN: u8 = const { 0 };
}

/// A number that tells this thread from every other live thread.
#[inline]
fn thread_token() -> usize {
    TOKEN
        .try_with(|token| token as *const u8 as usize)
        .unwrap_or(0)
}

/// A type kept in slots: where its free slots are.
pub(crate) trait Pooled: Send + Sync + Sized + 'static {
    /// The shared free list.
    fn pool() -> &'static Pool<Self>;
    /// Calls `f` with this thread's free list (`None` once the thread's locals are gone).
    fn with_local<R>(f: impl FnOnce(Option<&LocalFree<Self>>) -> R) -> R;
}

/// A counted handle to a live value in a slot. It has no `Drop`: its owner calls
/// [`Handle::release`] (or the value is leaked, never freed twice).
pub(crate) struct Handle<T: Pooled> {
    slot: NonNull<Slot<T>>,
}

// A handle gives shared access to a `T` that is `Send + Sync`, like `Arc<T>`.
unsafe impl<T: Pooled> Send for Handle<T> {}
unsafe impl<T: Pooled> Sync for Handle<T> {}

/// An uncounted pointer to a slot and the generation it was taken in.
pub(crate) struct Weak<T: Pooled> {
    slot: NonNull<Slot<T>>,
    generation: u64,
}

impl<T: Pooled> Clone for Weak<T> {
    fn clone(&self) -> Weak<T> {
        *self
    }
}

impl<T: Pooled> Copy for Weak<T> {}

impl<T: Pooled> PartialEq for Weak<T> {
    fn eq(&self, other: &Weak<T>) -> bool {
        self.slot == other.slot && self.generation == other.generation
    }
}

struct Free<T>(Vec<NonNull<Slot<T>>>);

// Free slots hold no value; moving their pointers between threads is fine.
unsafe impl<T> Send for Free<T> {}

/// The free slots of one type: the per-thread lists and the shared one.
pub(crate) struct Pool<T: 'static> {
    shared: Mutex<Free<T>>,
    // Slots whose generations are used up, kept only so that they stay reachable (leak
    // checkers count them as held, which they are: stale pointers may still read them).
    retired: Mutex<Free<T>>,
}

/// A thread's free slots: the last one freed (taken first: a span made and dropped in
/// a loop reuses one slot), then a list. When the thread ends they go to the shared list.
pub(crate) struct LocalFree<T: Pooled> {
    last: Cell<Option<NonNull<Slot<T>>>>,
    list: RefCell<Free<T>>,
}

impl<T: Pooled> LocalFree<T> {
    pub(crate) const fn new() -> LocalFree<T> {
        LocalFree {
            last: Cell::new(None),
            list: RefCell::new(Free(Vec::new())),
        }
    }
}

impl<T: Pooled> Drop for LocalFree<T> {
    fn drop(&mut self) {
        let mut slots = std::mem::take(&mut self.list.get_mut().0);
        slots.extend(self.last.take());
        T::pool()
            .shared
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
            .0
            .extend(slots);
    }
}

impl<T: Pooled> Pool<T> {
    pub(crate) const fn new() -> Pool<T> {
        Pool {
            shared: Mutex::new(Free(Vec::new())),
            retired: Mutex::new(Free(Vec::new())),
        }
    }

    #[inline]
    fn take(&'static self, local: Option<&LocalFree<T>>) -> NonNull<Slot<T>> {
        if let Some(slot) = local.and_then(|l| l.last.take()) {
            return slot;
        }
        self.take_listed(local)
    }

    // Kept out of line, so that `take`'s fast path stays small enough to be inlined where
    // spans are made.
    #[inline(never)]
    fn take_listed(&'static self, local: Option<&LocalFree<T>>) -> NonNull<Slot<T>> {
        let mut local = match local.and_then(|l| l.list.try_borrow_mut().ok()) {
            Some(local) => local,
            // No list of this thread's (its locals are gone: a thread-local's destructor
            // at the thread's end): one slot from the shared list, where it goes back.
            None => return self.take_shared(),
        };
        if let Some(slot) = local.0.pop() {
            return slot;
        }
        {
            let mut shared = self
                .shared
                .lock()
                .unwrap_or_else(|poisoned| poisoned.into_inner());
            let keep = shared.0.len().saturating_sub(BATCH);
            local.0.extend(shared.0.drain(keep..));
        }
        if local.0.is_empty() {
            local.0.extend(new_slots::<T>(NEW_SLOTS));
        }
        local.0.pop().expect("slots were just added")
    }

    #[cold]
    fn take_shared(&'static self) -> NonNull<Slot<T>> {
        let slot = self
            .shared
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
            .0
            .pop();
        slot.unwrap_or_else(|| new_slots::<T>(1)[0])
    }

    #[inline]
    fn give(&'static self, local: Option<&LocalFree<T>>, slot: NonNull<Slot<T>>) {
        if let Some(local) = local {
            if let Some(previous) = local.last.replace(Some(slot)) {
                self.give_listed(Some(local), previous);
            }
            return;
        }
        self.give_listed(None, slot);
    }

    fn give_listed(&'static self, local: Option<&LocalFree<T>>, slot: NonNull<Slot<T>>) {
        let mut local = match local.and_then(|l| l.list.try_borrow_mut().ok()) {
            Some(local) => local,
            None => {
                self.shared
                    .lock()
                    .unwrap_or_else(|poisoned| poisoned.into_inner())
                    .0
                    .push(slot);
                return;
            }
        };
        local.0.push(slot);
        if local.0.len() > LOCAL_MAX {
            let from = local.0.len() - BATCH;
            let mut shared = self
                .shared
                .lock()
                .unwrap_or_else(|poisoned| poisoned.into_inner());
            shared.0.extend(local.0.drain(from..));
        }
    }
}

impl<T: Pooled> Handle<T> {
    /// Puts `value` in a slot; the returned handle is its only one.
    #[cfg(test)]
    pub(crate) fn new(value: T) -> Handle<T> {
        Handle::new_with(|| value)
    }

    /// Puts `make()` in a slot; the returned handle is its only one. The value is made
    /// once the slot is known, so that it is written into the slot directly (built first
    /// and then copied, its fields went through the stack, where the copy's wide loads
    /// over narrower stores stalled).
    #[inline]
    pub(crate) fn new_with(make: impl FnOnce() -> T) -> Handle<T> {
        let slot = T::with_local(|local| T::pool().take(local));
        // SAFETY: a free slot holds no value and no handle refers to it; stale pointers
        // only read its state.
        unsafe {
            let s = slot.as_ref();
            (*s.value.get()).as_mut_ptr().write(make());
            s.owner.store(thread_token(), Ordering::Relaxed);
            s.shared.store(false, Ordering::Relaxed);
            let generation = s.state.load(Ordering::Relaxed) & !COUNT_MASK;
            s.state.store(generation | 1, Ordering::Release);
        }
        Handle { slot }
    }
}

fn new_slots<T>(n: usize) -> Vec<NonNull<Slot<T>>> {
    (0..n)
        .map(|_| {
            let slot = Box::new(Slot::<T> {
                state: AtomicU64::new(0),
                owner: AtomicUsize::new(0),
                shared: AtomicBool::new(false),
                made: AtomicBool::new(false),
                value: UnsafeCell::new(MaybeUninit::uninit()),
            });
            // Never freed: see the module documentation.
            NonNull::from(Box::leak(slot))
        })
        .collect()
}

impl<T: Pooled> Handle<T> {
    fn slot(&self) -> &Slot<T> {
        // SAFETY: slots are never deallocated.
        unsafe { self.slot.as_ref() }
    }

    /// The value.
    #[inline]
    pub(crate) fn get(&self) -> &T {
        // SAFETY: the value stays in the slot while a handle exists.
        unsafe { &*(*self.slot().value.get()).as_ptr() }
    }

    /// An uncounted pointer to this value, for this thread's own use.
    #[inline]
    pub(crate) fn weak(&self) -> Weak<T> {
        let slot = self.slot();
        if slot.owner.load(Ordering::Relaxed) != thread_token() {
            slot.shared.store(true, Ordering::Relaxed);
        }
        Weak {
            slot: self.slot,
            generation: self.slot().state.load(Ordering::Relaxed) & !COUNT_MASK,
        }
    }

    /// Whether this is the value's only handle and no other thread holds a pointer that
    /// could become one: then only this thread can make another, and releasing this one
    /// drops the value. When so, starts watching for new handles ([`Handle::only_mut`]).
    /// The acquire load orders what follows after the releases of every earlier handle.
    #[inline]
    pub(crate) fn watch_only(&self) -> bool {
        let s = self.slot();
        let only = s.state.load(Ordering::Acquire) & COUNT_MASK == 1
            && !s.shared.load(Ordering::Relaxed)
            && s.owner.load(Ordering::Relaxed) == thread_token();
        if only {
            s.made.store(false, Ordering::Relaxed);
        }
        only
    }

    /// The value, to change, when this handle is still its only one and no handle was
    /// made since [`Handle::watch_only`] said it was (a handle made and dropped meanwhile
    /// counts: what was done with it happened before this).
    #[inline]
    pub(crate) fn only_mut(&mut self) -> Option<&mut T> {
        let s = self.slot();
        let only = !s.made.load(Ordering::Relaxed)
            && s.state.load(Ordering::Acquire) & COUNT_MASK == 1
            && !s.shared.load(Ordering::Relaxed);
        // SAFETY: no other handle exists and none can be made on another thread (no
        // other thread holds a pointer); this thread makes none while the borrow lives.
        only.then(|| unsafe { &mut *(*s.value.get()).as_mut_ptr() })
    }

    /// Drops this handle; the last one drops the value, in its slot, and frees the slot.
    pub(crate) fn release(self) {
        let slot = self.slot;
        // SAFETY: slots are never deallocated.
        let s = unsafe { slot.as_ref() };
        let state = s.state.load(Ordering::Acquire);
        let generation = state & !COUNT_MASK;
        if state & COUNT_MASK == 1
            && !s.shared.load(Ordering::Relaxed)
            && s.owner.load(Ordering::Relaxed) == thread_token()
        {
            // The only handle, and no other thread holds an uncounted pointer that could
            // become a handle (`upgrade`) meanwhile: this thread's own pointers are used
            // only by this thread, so a plain store is enough.
            s.state.store(generation, Ordering::Relaxed);
        } else {
            if s.state.fetch_sub(1, Ordering::Release) & COUNT_MASK != 1 {
                return;
            }
            fence(Ordering::Acquire);
        }
        // SAFETY: the count is zero, so no handle exists and none can be made (`upgrade`
        // needs a count above zero): the value is ours to drop. The slot is freed after
        // the drop, so nothing the drop does can reuse it first.
        unsafe { ptr::drop_in_place((*s.value.get()).as_mut_ptr()) };
        let next = generation.wrapping_add(GENERATION_ONE);
        s.state.store(next, Ordering::Release);
        if next == 0 {
            // Every generation has been used (2^32 values, minutes of reuse): the slot is
            // retired, never to hold a value again, so that a pointer left from its first
            // generation (a leaked guard's) cannot meet that generation again.
            T::pool()
                .retired
                .lock()
                .unwrap_or_else(|poisoned| poisoned.into_inner())
                .0
                .push(slot);
            return;
        }
        T::with_local(|local| T::pool().give(local, slot));
    }
}

impl<T: Pooled> Clone for Handle<T> {
    fn clone(&self) -> Handle<T> {
        if self.slot().state.fetch_add(1, Ordering::Relaxed) & COUNT_MASK >= MAX_COUNT {
            std::process::abort();
        }
        self.slot().made.store(true, Ordering::Relaxed);
        Handle { slot: self.slot }
    }
}

impl<T: Pooled> Weak<T> {
    /// A handle to the value, if it is still the one this pointer was taken from.
    pub(crate) fn upgrade(&self) -> Option<Handle<T>> {
        // SAFETY: slots are never deallocated.
        let s = unsafe { self.slot.as_ref() };
        let mut state = s.state.load(Ordering::Acquire);
        loop {
            let count = state & COUNT_MASK;
            if state & !COUNT_MASK != self.generation || count == 0 || count >= MAX_COUNT {
                return None;
            }
            match s.state.compare_exchange_weak(
                state,
                state + 1,
                Ordering::Acquire,
                Ordering::Acquire,
            ) {
                Ok(_) => {
                    s.made.store(true, Ordering::Relaxed);
                    return Some(Handle { slot: self.slot });
                }
                Err(now) => state = now,
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    struct Probe;

    static POOL: Pool<Probe> = Pool::new();

    thread_local! {
        static FREE: LocalFree<Probe> = const { LocalFree::new() };
    }

    impl Pooled for Probe {
        fn pool() -> &'static Pool<Probe> {
            &POOL
        }
        fn with_local<R>(f: impl FnOnce(Option<&LocalFree<Probe>>) -> R) -> R {
            FREE.with(|local| f(Some(local)))
        }
    }

    /// A type whose slots come from a pool of its own, so that no other test moves them.
    struct Ending;

    static ENDING_POOL: Pool<Ending> = Pool::new();

    thread_local! {
        static ENDING_FREE: LocalFree<Ending> = const { LocalFree::new() };
        static IN_DESTRUCTOR: MakesOneWhenDropped = const { MakesOneWhenDropped };
    }

    impl Pooled for Ending {
        fn pool() -> &'static Pool<Ending> {
            &ENDING_POOL
        }
        fn with_local<R>(f: impl FnOnce(Option<&LocalFree<Ending>>) -> R) -> R {
            let mut f = Some(f);
            match ENDING_FREE.try_with(|local| (f.take().unwrap())(Some(local))) {
                Ok(out) => out,
                Err(_) => (f.take().unwrap())(None),
            }
        }
    }

    // How many values were made after the thread's free list was gone.
    static MADE_AFTER_LOCALS: AtomicUsize = AtomicUsize::new(0);

    struct MakesOneWhenDropped;

    impl Drop for MakesOneWhenDropped {
        fn drop(&mut self) {
            if ENDING_FREE.try_with(|_| ()).is_err() {
                MADE_AFTER_LOCALS.fetch_add(1, Ordering::Relaxed);
            }
            Handle::new(Ending).release();
        }
    }

    fn shared_len() -> usize {
        ENDING_POOL.shared.lock().unwrap().0.len()
    }

    #[test]
    fn values_made_in_thread_local_destructors_reuse_slots() {
        let thread = || {
            std::thread::spawn(|| {
                // Registered before the free list's destructor, so it runs after it.
                IN_DESTRUCTOR.with(|_| ());
                Handle::new(Ending).release();
            })
            .join()
            .unwrap()
        };
        thread();
        let slots = shared_len();
        for _ in 0..100 {
            thread();
        }
        assert!(
            MADE_AFTER_LOCALS.load(Ordering::Relaxed) > 0,
            "the case was not reached"
        );
        assert_eq!(
            shared_len(),
            slots,
            "every ended thread gave back what it took"
        );
    }

    #[test]
    fn a_stale_pointer_never_upgrades_whatever_generation_its_slot_reaches() {
        let first = Handle::new(Probe);
        let stale = first.weak();
        let slot = first.slot;
        first.release();
        // As if the slot had been used about 2^32 times since `stale` was taken: its
        // generation a few steps before the last one the word holds.
        let last = !COUNT_MASK;
        // SAFETY: slots are never deallocated; the slot is free.
        unsafe { slot.as_ref() }
            .state
            .store(last - 2 * GENERATION_ONE, Ordering::Relaxed);
        for _ in 0..6 {
            let handle = Handle::new(Probe);
            assert!(handle.weak().upgrade().map(Handle::release).is_some());
            assert!(
                stale.upgrade().is_none(),
                "a pointer from generation 0 upgraded to a later value"
            );
            handle.release();
        }
    }
}
