//! What an output collector keeps per open span, by id, in shards: two threads touching
//! different spans rarely take the same lock, and no lock is held longer than one lookup.

use crate::Id;
use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::sync::{Mutex, MutexGuard};

const SHARDS: usize = 32;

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

pub(crate) struct SpanStore<T> {
    shards: Vec<Mutex<Map<T>>>,
}

impl<T> SpanStore<T> {
    pub(crate) fn new() -> SpanStore<T> {
        SpanStore {
            shards: (0..SHARDS).map(|_| Mutex::new(Map::default())).collect(),
        }
    }

    fn shard(&self, id: Id) -> MutexGuard<'_, Map<T>> {
        let n = id.into_u64();
        self.shards[(n % SHARDS as u64) as usize]
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }

    pub(crate) fn insert(&self, id: Id, value: T) {
        self.shard(id).insert(id.into_u64(), value);
    }

    /// Calls `f` with the span's entry, if the span is open.
    pub(crate) fn with<R>(&self, id: Id, f: impl FnOnce(&mut T) -> R) -> Option<R> {
        self.shard(id).get_mut(&id.into_u64()).map(f)
    }

    pub(crate) fn remove(&self, id: Id) -> Option<T> {
        self.shard(id).remove(&id.into_u64())
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn entries_live_from_insert_to_remove() {
        let store = SpanStore::new();
        let (a, b) = (Id::from_u64(1), Id::from_u64(1 + SHARDS as u64));
        store.insert(a, "a");
        store.insert(b, "b");
        assert_eq!(store.with(a, |v| *v), Some("a"));
        store.with(b, |v| *v = "b2");
        assert_eq!(store.remove(b), Some("b2"));
        assert_eq!(store.with(b, |v| *v), None);
        assert_eq!(store.remove(a), Some("a"));
    }
}
