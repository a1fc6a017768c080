//! Per-thread buffers of trace events: each thread appends to its own buffer, under a
//! lock that only a flush ever contends for, so threads never wait on each other while
//! they record. A buffer that reaches [`BATCH`] bytes is handed out whole, to be written
//! by the thread that filled it, and the thread goes on in a second buffer it keeps: a
//! thread's memory stays at two batches however long it records, and the buffers are
//! reused, so recording allocates nothing once they have grown.

use crate::collectors::support::spin_lock::SpinLock;
use std::cell::{Cell, RefCell};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Mutex, MutexGuard, Weak};

/// One thread's buffered events, JSON text, each event preceded by `,\n`; on cache lines
/// of its own (its thread locks it for every event).
#[repr(align(128))]
pub(crate) struct ThreadBuffer {
    // Locked by its thread for every event, by a flush now and then.
    text: SpinLock<Text>,
    // The thread's number (`thread_number`), for what is written for it at a drain.
    tid: u64,
}

/// The size at which a thread's events are handed out to be written.
pub(crate) const BATCH: usize = 64 << 10;

pub(crate) struct Text {
    /// The events not yet written.
    events: String,
    /// The buffer the events go on in once `events` is handed out (empty while it is).
    spare: String,
    /// Events left out because the buffer was full, not yet reported.
    dropped: u64,
    limit: usize,
    /// The spans entered on this thread and not yet exited, with when they were entered
    /// (nanoseconds), innermost last.
    pub(crate) open: Vec<(u64, u64)>,
    /// What every complete event of this thread starts with, written by the trace the
    /// first time.
    pub(crate) slice_head: String,
}

impl Text {
    /// Appends one event (JSON text, with its leading `,\n`), unless the buffer is full:
    /// then the event is counted as dropped.
    pub(crate) fn push_event(&mut self, write: impl FnOnce(&mut String)) {
        if self.events.len() >= self.limit {
            self.dropped += 1;
        } else {
            Whole::write(&mut self.events, write);
        }
    }

    /// [`Text::push_event`] for a complete event: [`Text::slice_head`] first, written by
    /// `head` the first time.
    pub(crate) fn push_slice(
        &mut self,
        head: impl FnOnce(&mut String),
        write: impl FnOnce(&mut String),
    ) {
        if self.slice_head.is_empty() {
            Whole::write(&mut self.slice_head, head);
        }
        if self.events.len() >= self.limit {
            self.dropped += 1;
        } else {
            let slice_head = &self.slice_head;
            Whole::write(&mut self.events, |events| {
                events.push_str(slice_head);
                write(events);
            });
        }
    }
}

/// Text appended whole or not at all: a value whose `Display` or `Debug` panics half
/// way (the runtime stops the panic) must not leave half an event, which would make the
/// trace not JSON.
struct Whole<'a> {
    text: &'a mut String,
    len: usize,
}

impl Whole<'_> {
    fn write(text: &mut String, write: impl FnOnce(&mut String)) {
        let len = text.len();
        let whole = Whole { text, len };
        write(whole.text);
        std::mem::forget(whole);
    }
}

impl Drop for Whole<'_> {
    // Only when `write` unwound: the text back to what it was before.
    fn drop(&mut self) {
        self.text.truncate(self.len);
    }
}

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// The buffers of every thread that recorded into one trace.
pub(crate) struct Buffers {
    id: u64,
    limit: usize,
    threads: Mutex<Vec<Arc<ThreadBuffer>>>,
}

static NEXT_BUFFERS_ID: AtomicU64 = AtomicU64::new(1);
static NEXT_THREAD_NUMBER: AtomicU64 = AtomicU64::new(1);

/// This thread's buffer in one trace: the trace's id, the trace (to forget the buffer
/// once the trace has ended), the buffer.
type Local = (u64, Weak<Buffers>, Arc<ThreadBuffer>);

/// This thread's buffers; dropping it (at the thread's end) forgets [`LAST`], which
/// points into it.
struct Locals(Vec<Local>);

impl Drop for Locals {
    fn drop(&mut self) {
        let _ = LAST.try_with(|last| last.set((0, std::ptr::null())));
    }
}

thread_local! {
    static LOCAL: RefCell<Locals> = const { RefCell::new(Locals(Vec::new())) };
    // The trace this thread recorded into last and its buffer there: one load and a
    // compare instead of a search of `LOCAL`.
    static LAST: Cell<(u64, *const ThreadBuffer)> = const { Cell::new((0, std::ptr::null())) };
    static THREAD_NUMBER: Cell<u64> = const { Cell::new(0) };
}

/// A small number for the calling thread, the same in every trace: 1 for the first
/// thread that asked, 2 for the next...
pub(crate) fn thread_number() -> u64 {
    THREAD_NUMBER
        .try_with(|cell| {
            if cell.get() == 0 {
                cell.set(NEXT_THREAD_NUMBER.fetch_add(1, Ordering::Relaxed));
            }
            cell.get()
        })
        .unwrap_or(0)
}

impl Buffers {
    /// Buffers that hold at most `limit` bytes of events per thread between two
    /// drains; events past that are counted as dropped.
    pub(crate) fn new(limit: usize) -> Arc<Buffers> {
        Arc::new(Buffers {
            id: NEXT_BUFFERS_ID.fetch_add(1, Ordering::Relaxed),
            limit,
            threads: Mutex::new(Vec::new()),
        })
    }

    /// Calls `f` with this thread's buffer. The first time a thread comes here, `first`
    /// writes what precedes its events (its name record). When the buffer has reached
    /// [`BATCH`] bytes, its events come back too, to be written and then given back with
    /// [`Buffers::give_back`].
    pub(crate) fn with_thread<R>(
        self: &Arc<Self>,
        first: impl FnOnce(&mut String),
        f: impl FnOnce(&mut Text) -> R,
    ) -> Option<(R, Option<String>)> {
        let buffer = self.thread_buffer(first)?;
        let mut text = buffer.text.lock();
        let result = f(&mut text);
        let full = if text.events.len() >= BATCH && text.spare.capacity() > 0 {
            let spare = std::mem::take(&mut text.spare);
            Some(std::mem::replace(&mut text.events, spare))
        } else {
            None
        };
        Some((result, full))
    }

    /// This thread's buffer, made (and `first` written into it) the first time.
    fn thread_buffer<'a>(
        self: &'a Arc<Self>,
        first: impl FnOnce(&mut String),
    ) -> Option<&'a ThreadBuffer> {
        if let Ok((id, buffer)) = LAST.try_with(Cell::get) {
            if id == self.id {
                // SAFETY: `LAST` holds this trace's id only while this thread's `LOCAL`
                // holds the buffer it points to (set below from an entry of `LOCAL`, reset
                // when `LOCAL` drops; entries of a live trace stay, and ids are never
                // reused), and the trace lists the buffer too.
                return Some(unsafe { &*buffer });
            }
        }
        let buffer = LOCAL
            .try_with(|local| {
                let mut local = local.try_borrow_mut().ok()?;
                let found = local
                    .0
                    .iter()
                    .find(|(id, _, _)| *id == self.id)
                    .map(|(_, _, buffer)| Arc::as_ptr(buffer));
                let buffer = match found {
                    Some(buffer) => buffer,
                    None => {
                        // Forget the buffers of traces that have ended.
                        local.0.retain(|(_, owner, _)| owner.strong_count() > 0);
                        let buffer = Arc::new(ThreadBuffer {
                            tid: thread_number(),
                            text: SpinLock::new(Text {
                                events: String::with_capacity(BATCH + BATCH / 4),
                                spare: String::with_capacity(BATCH + BATCH / 4),
                                dropped: 0,
                                limit: self.limit,
                                // Room for 16 at once: written at every enter and
                                // exit, the stack needs lines of its own (a first
                                // allocation of 64 bytes shared one with other memory).
                                open: Vec::with_capacity(16),
                                slice_head: String::new(),
                            }),
                        });
                        first(&mut buffer.text.lock().events);
                        lock(&self.threads).push(Arc::clone(&buffer));
                        let pointer = Arc::as_ptr(&buffer);
                        local.0.push((self.id, Arc::downgrade(self), buffer));
                        pointer
                    }
                };
                LAST.try_with(|last| last.set((self.id, buffer))).ok()?;
                Some(buffer)
            })
            .ok()
            .flatten()?;
        // SAFETY: as above: `LOCAL` and the trace hold the buffer.
        Some(unsafe { &*buffer })
    }

    /// Gives back a batch that [`Buffers::with_thread`] handed out, once written, for the
    /// thread to fill again.
    pub(crate) fn give_back(self: &Arc<Self>, mut batch: String) {
        batch.clear();
        self.with_thread(
            |_| {},
            |text| {
                if text.spare.capacity() == 0 {
                    text.spare = batch;
                }
            },
        );
    }

    /// Takes every thread's buffered events, in the order the threads first recorded,
    /// and the number of events dropped since the last drain.
    pub(crate) fn drain(&self) -> (String, u64) {
        self.drain_ending(|_, _| {})
    }

    /// [`Buffers::drain`], after `end` has written into each thread's text (with the
    /// thread's number) whatever the thread leaves unfinished.
    pub(crate) fn drain_ending(&self, mut end: impl FnMut(&mut Text, u64)) -> (String, u64) {
        let threads: Vec<Arc<ThreadBuffer>> = lock(&self.threads).clone();
        let mut all = String::new();
        let mut dropped = 0;
        for buffer in threads {
            let mut text = buffer.text.lock();
            end(&mut text, buffer.tid);
            all.push_str(&text.events);
            text.events.clear();
            dropped += std::mem::replace(&mut text.dropped, 0);
        }
        self.forget_ended_threads();
        (all, dropped)
    }

    /// Lets go of the buffers of threads that have ended once everything in them has been
    /// drained, so that a trace over many short-lived threads does not keep one buffer per
    /// thread it ever saw. A buffer only `threads` holds is one whose thread has dropped
    /// its own handle, at its end; a span still entered there keeps it for the last flush.
    fn forget_ended_threads(&self) {
        lock(&self.threads).retain(|buffer| {
            if Arc::strong_count(buffer) > 1 {
                return true;
            }
            // The lock orders this read after the thread's last write.
            let text = buffer.text.lock();
            !(text.events.is_empty() && text.dropped == 0 && text.open.is_empty())
        });
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn each_thread_gets_its_own_buffer_and_its_first_record() {
        let buffers = Buffers::new(1 << 20);
        let push = |buffers: &Arc<Buffers>, event: &'static str| {
            buffers.with_thread(
                |out| out.push_str("<first>"),
                |text| text.push_event(|out| out.push_str(event)),
            );
        };
        push(&buffers, "a");
        let other = Arc::clone(&buffers);
        std::thread::spawn(move || push(&other, "b"))
            .join()
            .unwrap();
        push(&buffers, "c");
        assert_eq!(buffers.drain(), ("<first>ac<first>b".to_owned(), 0));
        push(&buffers, "d");
        assert_eq!(buffers.drain(), ("d".to_owned(), 0));
    }

    #[test]
    fn a_full_buffer_counts_what_it_drops() {
        let buffers = Buffers::new(4);
        for _ in 0..5 {
            buffers.with_thread(|_| {}, |text| text.push_event(|out| out.push_str("xx")));
        }
        assert_eq!(buffers.drain(), ("xxxx".to_owned(), 3));
        assert_eq!(buffers.drain(), (String::new(), 0));
    }

    #[test]
    fn the_buffers_of_ended_threads_go_once_drained() {
        let buffers = Buffers::new(1 << 20);
        let threads: Vec<_> = (0..16)
            .map(|_| {
                let buffers = Arc::clone(&buffers);
                std::thread::spawn(move || {
                    buffers.with_thread(|_| {}, |text| text.push_event(|out| out.push('e')));
                })
            })
            .collect();
        for thread in threads {
            thread.join().unwrap();
        }
        buffers.with_thread(|_| {}, |text| text.push_event(|out| out.push('m')));
        assert_eq!(buffers.drain().0.len(), 17, "every event drained");
        assert_eq!(
            lock(&buffers.threads).len(),
            1,
            "only the live thread's buffer is kept"
        );
    }

    #[test]
    fn threads_keep_their_number() {
        let here = thread_number();
        assert_eq!(thread_number(), here);
        let there = std::thread::spawn(thread_number).join().unwrap();
        assert_ne!(here, there);
    }
}
