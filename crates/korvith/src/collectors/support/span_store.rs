//! What an output collector keeps per open span, by id. Each thread puts the spans it
//! creates in a table of its own: a span entered, exited and closed where it was made (what
//! an instrumented function does) is only ever looked up there, under a lock that no other
//! thread takes, so threads that record at once share no cache line. A span reached from
//! another thread (an async function's span polled elsewhere, a parent made on another
//! thread) is found by looking through the other threads' tables.

use crate::collectors::support::padded::Padded;
use crate::collectors::support::spin_lock::SpinLock;
use crate::Id;
use std::any::Any;
use std::cell::{Cell, RefCell};
use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Mutex, MutexGuard};

/// Span ids are distinct integers from a counter: mixing their bits with one multiply is
/// hash enough, and far cheaper than the default, flooding-resistant hasher (no outside
/// input chooses them).
#[derive(Default)]
struct IdHasher(u64);

impl Hasher for IdHasher {
    fn write(&mut self, bytes: &[u8]) {
        for &b in bytes {
            self.0 = (self.0 ^ u64::from(b)).wrapping_mul(0x0100_0000_01b3);
        }
    }
    fn write_u64(&mut self, n: u64) {
        self.0 = n.wrapping_mul(0x9e37_79b9_7f4a_7c15);
    }
    fn finish(&self) -> u64 {
        self.0
    }
}

type Map<T> = HashMap<u64, T, BuildHasherDefault<IdHasher>>;
// Locked by its thread for every span it makes, by others only to reach a span made
// here: a spin lock, one compare-and-swap a lookup, on lines of its own.
type Table<T> = Padded<SpinLock<Map<T>>>;

pub(crate) struct SpanStore<T> {
    // Tells this store's tables apart in a thread's list.
    id: u64,
    // Every thread's table, and one for threads whose thread-locals are gone.
    tables: Mutex<Vec<Arc<Table<T>>>>,
    homeless: Arc<Table<T>>,
}

static NEXT_STORE_ID: AtomicU64 = AtomicU64::new(1);

/// This thread's table in each store it has put a span in, with the store's id; dropping
/// it (at the thread's end) forgets [`LAST`], which points into it.
struct Local(Vec<(u64, Arc<dyn Any + Send + Sync>)>);

impl Drop for Local {
    fn drop(&mut self) {
        let _ = LAST.try_with(|last| last.set((0, std::ptr::null())));
    }
}

thread_local! {
    static LOCAL: RefCell<Local> = const { RefCell::new(Local(Vec::new())) };
    // The store this thread used last and its table there (a `Table<T>` of that store's
    // `T`): one load and a compare instead of a search of `LOCAL` and a downcast.
    static LAST: Cell<(u64, *const ())> = const { Cell::new((0, std::ptr::null())) };
}

fn lock<M>(mutex: &Mutex<M>) -> MutexGuard<'_, M> {
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

impl<T: Send + 'static> SpanStore<T> {
    pub(crate) fn new() -> SpanStore<T> {
        let homeless = Arc::new(Padded(SpinLock::new(Map::default())));
        SpanStore {
            id: NEXT_STORE_ID.fetch_add(1, Ordering::Relaxed),
            tables: Mutex::new(vec![Arc::clone(&homeless)]),
            homeless,
        }
    }

    /// This thread's table, made the first time; the shared one when the thread's
    /// thread-locals are gone.
    fn local(&self) -> &Table<T> {
        if let Ok((id, table)) = LAST.try_with(Cell::get) {
            if id == self.id {
                // SAFETY: `LAST` holds this store's id only while this thread's `LOCAL`
                // holds the table it points to (set below from an entry of `LOCAL`, reset
                // when `LOCAL` drops; entries of a live store stay, and store ids are never
                // reused), and the store lists the table too, so it lives as long as
                // `self`; the id says it is a `Table<T>` of this store's `T`.
                return unsafe { &*(table as *const Table<T>) };
            }
        }
        self.local_slow().unwrap_or(&self.homeless)
    }

    fn local_slow(&self) -> Option<&Table<T>> {
        let table = LOCAL
            .try_with(|local| {
                let mut local = local.try_borrow_mut().ok()?;
                let found = local
                    .0
                    .iter()
                    .find(|(id, _)| *id == self.id)
                    .and_then(|(_, table)| Arc::clone(table).downcast::<Table<T>>().ok());
                let table = match found {
                    Some(table) => table,
                    None => {
                        let table = self.register();
                        // Forget the tables of stores that are gone (only this thread
                        // holds them).
                        local.0.retain(|(_, table)| Arc::strong_count(table) > 1);
                        local
                            .0
                            .push((self.id, Arc::clone(&table) as Arc<dyn Any + Send + Sync>));
                        table
                    }
                };
                let pointer = Arc::as_ptr(&table);
                LAST.try_with(|last| last.set((self.id, pointer as *const ())))
                    .ok()?;
                Some(pointer)
            })
            .ok()
            .flatten()?;
        // SAFETY: as in `local`: `LOCAL` and the store hold the table.
        Some(unsafe { &*table })
    }

    /// A new table for the calling thread, listed in the store.
    fn register(&self) -> Arc<Table<T>> {
        let table = Arc::new(Padded(SpinLock::new(Map::default())));
        let mut tables = lock(&self.tables);
        // Drop the tables of threads that have ended and left no open span behind.
        tables.retain(|t| Arc::strong_count(t) > 1 || !t.lock().is_empty());
        tables.push(Arc::clone(&table));
        table
    }

    /// Runs `f` on this thread's table, then, until it answers, on every other table.
    fn find<R>(&self, mut f: impl FnMut(&mut Map<T>) -> Option<R>) -> Option<R> {
        let local = self.local();
        if let Some(found) = f(&mut local.lock()) {
            return Some(found);
        }
        let tables = lock(&self.tables);
        tables
            .iter()
            .filter(|table| !std::ptr::eq(&***table, local))
            .find_map(|table| f(&mut table.lock()))
    }

    pub(crate) fn insert(&self, id: Id, value: T) {
        self.local().lock().insert(id.into_u64(), value);
    }

    /// Calls `f` with the span's entry, if the span is open.
    pub(crate) fn with<R>(&self, id: Id, f: impl FnOnce(&mut T) -> R) -> Option<R> {
        let mut f = Some(f);
        self.find(|map| {
            let value = map.get_mut(&id.into_u64())?;
            f.take().map(|f| f(value))
        })
    }

    pub(crate) fn remove(&self, id: Id) -> Option<T> {
        self.find(|map| map.remove(&id.into_u64()))
    }

    /// The open spans from `first` up through their parents (`parent_of`), at most `max`
    /// of them, innermost first: the chain stops at the first that is not open.
    pub(crate) fn chain(
        &self,
        first: Option<Id>,
        max: usize,
        parent_of: impl Fn(&T) -> Option<Id>,
    ) -> Chain {
        let mut chain = Chain {
            near: [0; NEAR],
            len: 0,
            far: Vec::new(),
        };
        let mut next = first;
        while let Some(id) = next {
            if chain.len == max {
                break;
            }
            match self.with(id, |value| parent_of(value)) {
                Some(parent) => {
                    chain.push(id.into_u64());
                    next = parent;
                }
                None => break,
            }
        }
        chain
    }
}

// The spans of a chain kept without an allocation; deeper ones go to a `Vec`.
const NEAR: usize = 16;

/// Span ids from [`SpanStore::chain`], innermost first.
pub(crate) struct Chain {
    near: [u64; NEAR],
    len: usize,
    far: Vec<u64>,
}

impl Chain {
    fn push(&mut self, id: u64) {
        if self.len < NEAR {
            self.near[self.len] = id;
        } else {
            self.far.push(id);
        }
        self.len += 1;
    }

    /// The ids, outermost first.
    pub(crate) fn outermost_first(&self) -> impl Iterator<Item = Id> + '_ {
        let near = &self.near[..self.len.min(NEAR)];
        self.far
            .iter()
            .rev()
            .chain(near.iter().rev())
            .map(|&id| Id::from_u64(id))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn entries_live_from_insert_to_remove() {
        let store = SpanStore::new();
        let (a, b) = (Id::from_u64(1), Id::from_u64(2));
        store.insert(a, "a");
        store.insert(b, "b");
        assert_eq!(store.with(a, |v| *v), Some("a"));
        store.with(b, |v| *v = "b2");
        assert_eq!(store.remove(b), Some("b2"));
        assert_eq!(store.with(b, |v| *v), None);
        assert_eq!(store.remove(a), Some("a"));
    }

    #[test]
    fn a_span_made_on_one_thread_is_found_from_another() {
        let store = Arc::new(SpanStore::new());
        let (here, there) = (Id::from_u64(1), Id::from_u64(2));
        store.insert(here, "here");
        let other = Arc::clone(&store);
        std::thread::spawn(move || {
            other.insert(there, "there");
            assert_eq!(other.with(here, |v| *v), Some("here"));
            assert_eq!(other.remove(here), Some("here"));
        })
        .join()
        .unwrap();
        // The other thread has ended; what it left open is still found, once.
        assert_eq!(store.remove(there), Some("there"));
        assert_eq!(store.remove(there), None);
        assert_eq!(store.with(here, |v| *v), None);
    }
}
