//! Finished spans from the application threads to the export thread. Each thread encodes
//! its spans into a batch of its own: no lock and no cache line shared with other threads
//! per span. A full batch is handed over whole; the export thread takes the partly
//! filled ones when their time is up, for a flush and at shutdown.
//!
//! A sent batch goes back to the thread that filled it (a few are kept per thread), so a
//! thread fills memory its own cache has seen, not another thread's.
//!
//! The queue's limit counts spans: a thread reserves room for a few spans at a time from
//! one shared counter (so that counter is touched once per few spans, not per span), and
//! the export thread gives the room back as it takes batches to send.

use crate::padded::Padded;
use crate::queue::prefetch;
use std::cell::RefCell;
use std::ptr;
use std::sync::atomic::{AtomicBool, AtomicPtr, AtomicU64, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex, MutexGuard, Weak};

/// Encoded spans, each a whole `ScopeSpans.spans` field.
#[derive(Default)]
pub(crate) struct Batch {
    pub(crate) bytes: Vec<u8>,
    pub(crate) spans: usize,
    /// Room this batch holds in the queue's limit (at least `spans`).
    reserved: usize,
    /// The thread's producer that filled it: sent, it goes back there, to be filled
    /// again in memory that thread's cache has seen.
    home: Weak<Producer>,
}

/// A batch past this size is handed over before it has `batch_size` spans.
const MAX_BATCH_BYTES: usize = 1 << 20;
/// Spans' room reserved at a time, at most; less for a small queue, so that room held by
/// threads that make no more spans (until the export thread takes their batches) stays a
/// small part of it: a sixty-fourth.
const RESERVE: usize = 32;

/// One thread's batch in the making for one exporter, on lines of its own: its thread
/// writes `current` for every span.
#[repr(align(128))]
struct Producer {
    /// Null while the thread is writing to it, or once the export thread took it.
    current: AtomicPtr<Batch>,
    /// Spans of a batch found here after the exporter finished, counted as dropped.
    dropped: Arc<AtomicU64>,
    /// Sent batches of this thread's, for it to fill again.
    #[allow(clippy::vec_box)]
    spare: Mutex<Vec<Box<Batch>>>,
}

/// Sent batches a thread keeps for itself; more go to the shared list.
const SPARE: usize = 4;

impl Producer {
    fn take(&self) -> Option<Box<Batch>> {
        let p = self.current.swap(ptr::null_mut(), Ordering::Acquire);
        // SAFETY: a non-null pointer here came from `Box::into_raw` and is owned by
        // whoever swaps it out.
        (!p.is_null()).then(|| unsafe { Box::from_raw(p) })
    }

    fn put(&self, batch: Box<Batch>) {
        self.current.store(Box::into_raw(batch), Ordering::Release);
    }
}

impl Drop for Producer {
    fn drop(&mut self) {
        if let Some(batch) = self.take() {
            self.dropped
                .fetch_add(batch.spans as u64, Ordering::Relaxed);
        }
    }
}

enum Fill {
    Kept,
    Full,
    Dropped,
}

/// What became of a span given to [`Handoff::append`].
pub(crate) enum Appended {
    /// In this thread's batch.
    Kept,
    /// It filled the batch: the batch is the caller's to queue.
    Full(Box<Batch>),
    /// No room in the queue, or the exporter is shutting down.
    Dropped,
}

/// What every span reads (the settings, `closed`) is kept apart from what threads write:
/// the shared room counter, written by each thread a few spans at a time, and the lists
/// locked for each batch, each on lines of its own.
pub(crate) struct Handoff {
    id: u64,
    capacity: usize,
    batch_size: usize,
    closed: AtomicBool,
    late: Arc<AtomicU64>,
    /// The most bytes a full batch has held.
    room: AtomicUsize,
    reserve_step: usize,
    reserved: Padded<AtomicUsize>,
    producers: Padded<Mutex<Vec<Arc<Producer>>>>,
    // Boxed: a batch goes between a thread's slot (a pointer) and these lists as it is.
    #[allow(clippy::vec_box)]
    free: Padded<Mutex<Vec<Box<Batch>>>>,
}

static IDS: AtomicU64 = AtomicU64::new(1);

thread_local! {
    // This thread's producers: (exporter id, producer).
    static MINE: RefCell<Vec<(u64, Arc<Producer>)>> = const { RefCell::new(Vec::new()) };
}

fn lock<T>(m: &Mutex<T>) -> MutexGuard<'_, T> {
    m.lock().unwrap_or_else(|p| p.into_inner())
}

impl Handoff {
    pub(crate) fn new(capacity: usize, batch_size: usize) -> Handoff {
        Handoff {
            id: IDS.fetch_add(1, Ordering::Relaxed),
            capacity,
            batch_size: batch_size.max(1),
            reserved: Padded(AtomicUsize::new(0)),
            closed: AtomicBool::new(false),
            producers: Padded(Mutex::new(Vec::new())),
            free: Padded(Mutex::new(Vec::new())),
            late: Arc::new(AtomicU64::new(0)),
            room: AtomicUsize::new(0),
            reserve_step: (capacity / 64).clamp(1, RESERVE),
        }
    }

    /// Room for a few more spans in `batch`; false when the queue is full.
    fn reserve(&self, batch: &mut Batch) -> bool {
        let mut now = self.reserved.load(Ordering::Relaxed);
        loop {
            if now >= self.capacity {
                return false;
            }
            let n = self.reserve_step.min(self.capacity - now);
            match self.reserved.compare_exchange_weak(
                now,
                now + n,
                Ordering::Relaxed,
                Ordering::Relaxed,
            ) {
                Ok(_) => {
                    batch.reserved += n;
                    return true;
                }
                Err(seen) => now = seen,
            }
        }
    }

    /// A batch from the ones sent, else a new one with room for the fullest batch so far
    /// and a quarter more: one allocation, not one per doubling, and spans a little
    /// longer than before (larger values, longer text) do not make it grow, which would
    /// copy the whole batch and touch new memory.
    fn fresh(&self, home: Option<&Arc<Producer>>) -> Box<Batch> {
        if let Some(batch) = home.and_then(|p| lock(&p.spare).pop()) {
            return batch;
        }
        let mut batch = lock(&self.free).pop().unwrap_or_else(|| {
            let room = self.room.load(Ordering::Relaxed);
            Box::new(Batch {
                bytes: Vec::with_capacity(room + room / 4),
                ..Batch::default()
            })
        });
        batch.home = home.map_or_else(Weak::new, Arc::downgrade);
        batch
    }

    /// Encodes one span (`encode` appends it) into this thread's batch.
    pub(crate) fn append(&self, encode: impl FnOnce(&mut Vec<u8>)) -> Appended {
        if self.closed.load(Ordering::Relaxed) {
            return Appended::Dropped;
        }
        let mut encode = Some(encode);
        let appended = MINE.try_with(|mine| {
            let mut mine = mine.borrow_mut();
            let at = match mine.iter().position(|(id, _)| *id == self.id) {
                Some(at) => at,
                None => self.register(&mut mine),
            };
            let producer = &mine[at].1;
            let mut batch = producer
                .take()
                .unwrap_or_else(|| self.fresh(Some(producer)));
            match self.fill(&mut batch, encode.take().unwrap()) {
                Fill::Kept => {
                    producer.put(batch);
                    Appended::Kept
                }
                Fill::Dropped => {
                    producer.put(batch);
                    Appended::Dropped
                }
                Fill::Full => Appended::Full(batch),
            }
        });
        match appended {
            Ok(appended) => appended,
            // This thread's locals are gone (it is exiting): a batch of its own.
            Err(_) => {
                let mut batch = self.fresh(None);
                match self.fill(&mut batch, encode.take().unwrap()) {
                    Fill::Dropped => {
                        self.recycle(batch);
                        Appended::Dropped
                    }
                    Fill::Kept | Fill::Full => Appended::Full(batch),
                }
            }
        }
    }

    /// Adds a span to `batch`, in the room it holds or reserves.
    fn fill(&self, batch: &mut Batch, encode: impl FnOnce(&mut Vec<u8>)) -> Fill {
        if batch.spans == batch.reserved && !self.reserve(batch) {
            return Fill::Dropped;
        }
        encode(&mut batch.bytes);
        // The lines the next few spans go to (a span takes about a line).
        prefetch::room_ahead(&batch.bytes, batch.bytes.capacity(), &[256, 320]);
        batch.spans += 1;
        if batch.spans >= self.batch_size || batch.bytes.len() >= MAX_BATCH_BYTES {
            if batch.bytes.len() > self.room.load(Ordering::Relaxed) {
                self.room.store(batch.bytes.len(), Ordering::Relaxed);
            }
            Fill::Full
        } else {
            Fill::Kept
        }
    }

    /// Registers a producer for this thread; returns its place in `mine`.
    fn register(&self, mine: &mut Vec<(u64, Arc<Producer>)>) -> usize {
        // Producers of exporters that have finished are of no more use here.
        mine.retain(|(_, p)| Arc::strong_count(p) > 1);
        let p = Arc::new(Producer {
            current: AtomicPtr::new(ptr::null_mut()),
            dropped: Arc::clone(&self.late),
            spare: Mutex::new(Vec::new()),
        });
        lock(&self.producers).push(Arc::clone(&p));
        mine.push((self.id, p));
        mine.len() - 1
    }

    /// Every thread's partly filled batch, to `out`; producers of threads that have
    /// ended are let go.
    pub(crate) fn collect(&self, mut out: impl FnMut(Box<Batch>)) {
        let mut producers = lock(&self.producers);
        producers.retain(|p| {
            if let Some(batch) = p.take() {
                if batch.spans > 0 {
                    out(batch);
                } else {
                    self.recycle(batch);
                }
            }
            Arc::strong_count(p) > 1
        });
    }

    /// The room of a batch taken to be sent goes back to the queue's limit.
    pub(crate) fn release(&self, batch: &mut Batch) {
        self.reserved.fetch_sub(batch.reserved, Ordering::Relaxed);
        batch.reserved = 0;
    }

    /// A sent batch, kept for reuse.
    pub(crate) fn recycle(&self, mut batch: Box<Batch>) {
        self.release(&mut batch);
        batch.bytes.clear();
        batch.spans = 0;
        if let Some(home) = batch.home.upgrade() {
            let mut spare = lock(&home.spare);
            if spare.len() < SPARE {
                spare.push(batch);
                return;
            }
        }
        lock(&self.free).push(batch);
    }

    /// From now on spans are dropped.
    pub(crate) fn close(&self) {
        self.closed.store(true, Ordering::Relaxed);
    }

    /// The exporter has finished: the spans of batches left (added as it finished),
    /// which count as dropped; the producers are let go.
    pub(crate) fn finish(&self) -> u64 {
        let mut left = 0;
        self.collect(|b| left += b.spans as u64);
        lock(&self.producers).clear();
        left
    }

    /// Spans found in a thread's batch when its producer went, after the exporter
    /// finished: dropped too.
    pub(crate) fn late(&self) -> u64 {
        self.late.load(Ordering::Relaxed)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn one(h: &Handoff) -> Appended {
        h.append(|bytes| bytes.push(7))
    }

    #[test]
    fn room_is_reserved_handed_over_and_given_back() {
        let h = Handoff::new(10, 4);
        let (mut full, mut dropped) = (Vec::new(), 0);
        for _ in 0..12 {
            match one(&h) {
                Appended::Full(b) => full.push(b),
                Appended::Dropped => dropped += 1,
                Appended::Kept => {}
            }
        }
        // Ten fit: two batches of four handed over, two in this thread's batch.
        assert_eq!((full.len(), dropped), (2, 2));
        assert!(full.iter().all(|b| b.spans == 4 && b.bytes == [7; 4]));
        // Another thread's batch, left behind when it ended, is collected too.
        let h = Arc::new(h);
        let other = Arc::clone(&h);
        std::thread::spawn(move || assert!(matches!(one(&other), Appended::Dropped)))
            .join()
            .unwrap();
        let mut partial = Vec::new();
        h.collect(|b| partial.push(b));
        assert_eq!(partial.iter().map(|b| b.spans).collect::<Vec<_>>(), [2]);
        for b in full.drain(..).chain(partial.drain(..)) {
            h.recycle(b);
        }
        // All the room is back; the other thread's producer is gone.
        let kept = (0..12)
            .filter(|_| !matches!(one(&h), Appended::Dropped))
            .count();
        assert_eq!(kept, 10);
        assert_eq!(lock(&h.producers).len(), 1);
        h.close();
        assert!(matches!(one(&h), Appended::Dropped));
        assert_eq!(h.finish(), 2, "the spans left in this thread's batch");
    }

    #[test]
    fn a_new_batch_holds_somewhat_longer_spans_without_growing() {
        let h = Handoff::new(1000, 4);
        let span = |n: usize| move |bytes: &mut Vec<u8>| bytes.extend(std::iter::repeat(7).take(n));
        let first = loop {
            if let Appended::Full(b) = h.append(span(10)) {
                break b;
            }
        };
        // The first batch is still being sent: the next one is new, its spans longer.
        let mut capacity = None;
        let second = loop {
            match h.append(span(12)) {
                Appended::Full(b) => break b,
                _ => {
                    let mine = MINE.with(|m| m.borrow()[0].1.take().unwrap());
                    capacity.get_or_insert(mine.bytes.capacity());
                    MINE.with(|m| m.borrow()[0].1.put(mine));
                }
            }
        };
        assert_eq!(first.bytes.len(), 40);
        assert_eq!(second.bytes.len(), 48);
        assert_eq!(
            Some(second.bytes.capacity()),
            capacity,
            "the batch did not grow"
        );
    }

    #[test]
    fn a_sent_batch_goes_back_to_the_thread_that_filled_it() {
        let h = Arc::new(Handoff::new(1000, 2));
        let fill = |h: &Handoff| loop {
            if let Appended::Full(b) = one(h) {
                return b;
            }
        };
        let mine = fill(&h);
        let at = &*mine as *const Batch;
        // Another thread's batch is sent meanwhile.
        let other = Arc::clone(&h);
        let theirs = std::thread::spawn(move || fill(&other)).join().unwrap();
        // Sent in this order, a shared list would hand this thread the other's first.
        h.recycle(mine);
        h.recycle(theirs);
        assert_eq!(
            &*fill(&h) as *const Batch,
            at,
            "this thread's own batch again"
        );
    }
}
