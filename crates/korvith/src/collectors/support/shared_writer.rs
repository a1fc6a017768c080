//! One writer that the records of every thread go to, whole (a record is never split or
//! mixed with another), without a thread waiting for another.
//!
//! A thread with a record writes it itself when the writer is free: the record is out
//! before its callback returns. When another thread holds the writer, the threads are
//! recording at once, and sharing the writer record by record would make them wait on
//! each other (its lock's cache line goes from core to core with every record): the
//! thread then holds its records back in a buffer of its own for its next
//! [`HOLD_RECORDS`] records, and writes them as one batch when the buffer reaches
//! [`BATCH`] bytes or those records are done. Held records are written within
//! [`HOLD_AT_MOST`](super::flusher::HOLD_AT_MOST) by the flusher thread, when the thread
//! ends, by [`SharedWriter::flush`], when the writer drops, and at the process's exit (a
//! hook the C library runs for `main`'s return and `std::process::exit`). One thread's
//! records keep their order; threads' records interleave by batch.
//!
//! [`SharedWriter::write_waiting`] waits for the writer instead, for a terminal, where a
//! line must be out before the program's own next line.

use crate::collectors::support::flusher::{self, Held, EXIT_PATIENCE};
use crate::collectors::support::fork;
use crate::collectors::support::mutex_wait::{lock, lock_until};
use crate::collectors::support::padded::Padded;
use crate::collectors::support::spin_lock::SpinLock;
use std::cell::{Cell, RefCell};
use std::io::{self, Write};
use std::sync::atomic::{AtomicBool, AtomicU32, AtomicU64, Ordering};
use std::sync::{Arc, Mutex, MutexGuard, TryLockError, Weak};
use std::time::Instant;

type Out = Box<dyn Write + Send>;

/// How many records a thread holds back after it found the writer taken.
pub(crate) const HOLD_RECORDS: u32 = 4096;
/// The size at which a thread writes the records it holds.
pub(crate) const BATCH: usize = 32 << 10;

pub(crate) struct SharedWriter {
    id: u64,
    // On lines of its own: taken by every thread, apart from what they only read.
    out: Padded<Mutex<Out>>,
    // Every thread's held records, in the order the threads first wrote.
    batches: Mutex<Vec<Arc<Batch>>>,
    // Set in a forked child when a thread of the parent held `out` at the fork: it is
    // never let go there (and the writer may be half way through a write), so the
    // child's records to it are left out.
    lost_at_fork: AtomicBool,
    // Taken only while `out` is held: the buffer a batch's records move to while they
    // are written, so that the batch's thread need not wait for the write.
    spare: SpinLock<Vec<u8>>,
}

/// One thread's records held back, on lines of its own.
#[repr(align(128))]
struct Batch {
    bytes: SpinLock<Vec<u8>>,
    // How many more records the thread holds back (0: it writes each itself). Only the
    // thread reads and writes it.
    holding: AtomicU32,
    // Whether `bytes` may hold records: set by the thread when it adds some, cleared by
    // it when it writes them (others empty `bytes` without clearing it).
    held: AtomicBool,
}

static NEXT_ID: AtomicU64 = AtomicU64::new(1);

/// This thread's batch for each writer it has written to; dropped at the thread's end,
/// which writes them out.
struct ThreadBatches(Vec<(u64, Weak<SharedWriter>, Arc<Batch>)>);

impl Drop for ThreadBatches {
    fn drop(&mut self) {
        let _ = LAST.try_with(|last| last.set((0, std::ptr::null())));
        if fork::forked() {
            // The parent's held records (it writes them), and locks a thread of the
            // parent may hold: a forked process holds no records of its own.
            return;
        }
        // Not for ever: at `process::exit`, the C library runs this for the exiting
        // thread, and a thread stuck in the writer may hold the batch or the writer.
        // What is not written here stays listed, for the flusher, a flush or the exit.
        let deadline = Instant::now() + EXIT_PATIENCE;
        for (_, writer, batch) in self.0.drain(..) {
            if let Some(writer) = writer.upgrade() {
                if !writer.write_batch(&batch, Some(deadline)) && batch.held.load(Ordering::Relaxed)
                {
                    flusher::arm();
                }
            }
        }
    }
}

thread_local! {
    static BATCHES: RefCell<ThreadBatches> = const { RefCell::new(ThreadBatches(Vec::new())) };
    // The writer this thread wrote to last and its batch there: one load and a compare.
    static LAST: Cell<(u64, *const Batch)> = const { Cell::new((0, std::ptr::null())) };
    // Set while this thread is inside a writer (its records go to `NESTED` meanwhile: a
    // writer that itself makes records must not wait for itself).
    static WRITING: Cell<bool> = const { Cell::new(false) };
    static NESTED: RefCell<Vec<(Weak<SharedWriter>, Vec<u8>)>> = const { RefCell::new(Vec::new()) };
}

/// Clears [`WRITING`] when dropped, also when a writer panics.
struct Writing;

impl Writing {
    fn enter() -> Option<Writing> {
        let entered = WRITING.try_with(|w| !w.replace(true)).unwrap_or(false);
        if entered {
            Some(Writing)
        } else {
            None
        }
    }
}

impl Drop for Writing {
    fn drop(&mut self) {
        let _ = WRITING.try_with(|w| w.set(false));
    }
}

impl SharedWriter {
    pub(crate) fn new(out: Out) -> Arc<SharedWriter> {
        let writer = Arc::new(SharedWriter {
            id: NEXT_ID.fetch_add(1, Ordering::Relaxed),
            out: Padded(Mutex::new(out)),
            batches: Mutex::new(Vec::new()),
            lost_at_fork: AtomicBool::new(false),
            spare: SpinLock::new(Vec::new()),
        });
        let listed: Arc<dyn Held> = writer.clone();
        flusher::register(Arc::downgrade(&listed));
        writer
    }

    fn try_out(&self) -> Option<MutexGuard<'_, Out>> {
        match self.out.try_lock() {
            Ok(out) => Some(out),
            Err(TryLockError::Poisoned(poisoned)) => Some(poisoned.into_inner()),
            Err(TryLockError::WouldBlock) => None,
        }
    }

    /// The writer, had by `deadline` (whenever it is let go without one); never in a
    /// forked child where a thread of the parent held it.
    fn out_until(&self, deadline: Option<Instant>) -> Option<MutexGuard<'_, Out>> {
        if self.lost_at_fork.load(Ordering::Relaxed) {
            return None;
        }
        lock_until(&self.out, deadline)
    }

    /// Writes `record` (see the [module](self)). Write errors are ignored: output must
    /// never disturb the program.
    pub(crate) fn write(self: &Arc<Self>, record: &[u8]) {
        let writing = match Writing::enter() {
            Some(writing) => writing,
            None => return self.nest(record),
        };
        match self.thread_batch() {
            Some(batch) => self.write_from(batch, record),
            None => {
                // A forked child (no flusher: see `fork`) waits for the writer; with no
                // thread-locals (the thread is ending), not for ever (at the exit, a
                // thread stuck in the writer may never let go).
                let ending = BATCHES.try_with(|_| ()).is_err();
                let deadline = match ending {
                    false => None,
                    true => Some(Instant::now() + EXIT_PATIENCE),
                };
                if let Some(mut out) = self.out_until(deadline) {
                    let _ = out.write_all(record);
                }
            }
        }
        drop(writing);
        self.write_nested();
    }

    /// Writes `record` once every record queued before it is out, waiting for the writer
    /// if another thread holds it.
    pub(crate) fn write_waiting(self: &Arc<Self>, record: &[u8]) {
        let writing = match Writing::enter() {
            Some(writing) => writing,
            None => return self.nest(record),
        };
        if let Some(mut out) = self.out_until(None) {
            let _ = out.write_all(record);
        }
        drop(writing);
        self.write_nested();
    }

    /// Writes every record held back, then flushes the writer.
    pub(crate) fn flush(&self) -> io::Result<()> {
        self.write_all_held(None);
        self.calling_out(None, |deadline| match self.out_until(deadline) {
            Some(mut out) => out.flush(),
            None => Ok(()),
        })
    }

    /// Runs `call`, which calls the writer, as this thread's time inside a writer: records
    /// the writer makes meanwhile are kept and written after (see [`SharedWriter::write`]).
    /// Already inside a writer, this thread may hold any lock here itself (a writer that
    /// flushes, a thread ending in one): `call` then only takes a lock that is free.
    fn calling_out<R>(
        &self,
        deadline: Option<Instant>,
        call: impl FnOnce(Option<Instant>) -> R,
    ) -> R {
        let writing = Writing::enter();
        let deadline = if writing.is_some() {
            deadline
        } else {
            Some(Instant::now())
        };
        let result = call(deadline);
        if writing.is_some() {
            drop(writing);
            self.write_nested();
        }
        result
    }

    fn write_from(&self, batch: &Batch, record: &[u8]) {
        let holding = batch.holding.load(Ordering::Relaxed);
        if holding == 0 {
            if batch.held.load(Ordering::Relaxed) {
                // Records held from before go first. Lock order: a batch, then the writer.
                let mut bytes = batch.bytes.lock();
                if let Some(mut out) = self.try_out() {
                    let _ = out.write_all(&bytes);
                    let _ = out.write_all(record);
                    bytes.clear();
                    batch.held.store(false, Ordering::Relaxed);
                    return;
                }
            } else if let Some(mut out) = self.try_out() {
                let _ = out.write_all(record);
                return;
            }
            // Another thread is writing: hold records back, if the flusher can write them.
            if !flusher::arm() {
                let mut bytes = batch.bytes.lock();
                let mut out = lock(&self.out);
                let _ = out.write_all(&bytes);
                let _ = out.write_all(record);
                bytes.clear();
                return;
            }
            batch.holding.store(HOLD_RECORDS, Ordering::Relaxed);
        } else {
            batch.holding.store(holding - 1, Ordering::Relaxed);
        }
        let mut bytes = batch.bytes.lock();
        let was_empty = bytes.is_empty();
        bytes.extend_from_slice(record);
        batch.held.store(true, Ordering::Relaxed);
        if bytes.len() >= BATCH || holding == 1 {
            let mut out = lock(&self.out);
            let _ = out.write_all(&bytes);
            bytes.clear();
            batch.held.store(false, Ordering::Relaxed);
        } else if was_empty {
            drop(bytes);
            flusher::arm();
        }
    }

    /// Writes what `batch` holds; `false` when a lock was not had by `deadline`.
    fn write_batch(&self, batch: &Batch, deadline: Option<Instant>) -> bool {
        self.calling_out(deadline, |deadline| self.write_batch_now(batch, deadline))
    }

    fn write_batch_now(&self, batch: &Batch, deadline: Option<Instant>) -> bool {
        let mut bytes = match deadline {
            None => batch.bytes.lock(),
            Some(deadline) => match batch.bytes.lock_until(deadline) {
                Some(bytes) => bytes,
                None => return false,
            },
        };
        if bytes.is_empty() {
            return true;
        }
        let mut out = match self.out_until(deadline) {
            Some(out) => out,
            None => return false,
        };
        // The records move to the spare buffer and the batch takes the spare's empty one,
        // so the batch's thread goes on holding records while a slow writer takes them
        // (it spun on the batch for the whole write). The writer stays held until they
        // are out: the thread's later records still come after them.
        let mut spare = self.spare.lock();
        std::mem::swap(&mut *bytes, &mut *spare);
        drop(bytes);
        let _ = out.write_all(&spare);
        spare.clear();
        true
    }

    fn write_all_held(&self, deadline: Option<Instant>) {
        if fork::forked() {
            // The parent's held records (it writes them): a forked process holds none.
            return;
        }
        // A copy, let go before the writer is called: a record it makes may list a batch.
        let batches: Vec<Arc<Batch>> = match lock_until(&self.batches, deadline) {
            Some(batches) => batches.clone(),
            None => return,
        };
        for batch in &batches {
            self.write_batch(batch, deadline);
        }
    }

    /// This thread's batch for this writer, made the first time.
    fn thread_batch<'a>(self: &'a Arc<Self>) -> Option<&'a Batch> {
        if let Ok((id, batch)) = LAST.try_with(Cell::get) {
            if id == self.id {
                // SAFETY: `LAST` holds this writer's id only while this thread's `BATCHES`
                // holds the batch it points to (set below from an entry of `BATCHES`,
                // reset when `BATCHES` drops; entries of a live writer stay, and ids are
                // never reused), and the writer lists the batch too.
                return Some(unsafe { &*batch });
            }
        }
        if fork::forked() {
            // No batches in a forked child (see `fork`; `after_fork` forgot `LAST`).
            return None;
        }
        let batch = BATCHES
            .try_with(|batches| {
                let mut batches = batches.try_borrow_mut().ok()?;
                let found = batches
                    .0
                    .iter()
                    .find(|(id, _, _)| *id == self.id)
                    .map(|(_, _, batch)| Arc::as_ptr(batch));
                let batch = match found {
                    Some(batch) => batch,
                    None => {
                        // Forget the batches of writers that are gone.
                        batches.0.retain(|(_, writer, _)| writer.strong_count() > 0);
                        let batch = Arc::new(Batch {
                            bytes: SpinLock::new(Vec::new()),
                            holding: AtomicU32::new(0),
                            held: AtomicBool::new(false),
                        });
                        let mut listed = lock(&self.batches);
                        // Let go of the batches of threads that have ended, once written.
                        // (One taken is kept: a thread stuck in the writer may hold it.)
                        listed.retain(|b| {
                            Arc::strong_count(b) > 1
                                || b.bytes.try_lock().map_or(true, |bytes| !bytes.is_empty())
                        });
                        listed.push(Arc::clone(&batch));
                        drop(listed);
                        let pointer = Arc::as_ptr(&batch);
                        batches.0.push((self.id, Arc::downgrade(self), batch));
                        pointer
                    }
                };
                LAST.try_with(|last| last.set((self.id, batch))).ok()?;
                Some(batch)
            })
            .ok()
            .flatten()?;
        // SAFETY: as above: `BATCHES` and the writer hold the batch.
        Some(unsafe { &*batch })
    }

    /// Keeps a record made while this thread is inside a writer, for after.
    fn nest(self: &Arc<Self>, record: &[u8]) {
        let kept = NESTED.try_with(|nested| {
            if let Ok(mut nested) = nested.try_borrow_mut() {
                nested.push((Arc::downgrade(self), record.to_vec()));
            }
        });
        if kept.is_err() {
            // Inside a writer with no thread-locals left: the record cannot be kept.
        }
    }

    /// Writes the records made inside a writer, now that this thread is out of it.
    fn write_nested(&self) {
        loop {
            let next = NESTED
                .try_with(|nested| nested.try_borrow_mut().ok().and_then(|mut n| n.pop()))
                .ok()
                .flatten();
            match next {
                Some((writer, record)) => {
                    if let Some(writer) = writer.upgrade() {
                        writer.write(&record);
                    }
                }
                None => return,
            }
        }
    }
}

impl Held for SharedWriter {
    fn write_held(&self, at_exit: Option<Instant>) {
        self.write_all_held(at_exit);
        if at_exit.is_some() {
            self.calling_out(at_exit, |deadline| {
                if let Some(mut out) = self.out_until(deadline) {
                    let _ = out.flush();
                }
            });
        }
    }

    fn after_fork(&self) {
        // This thread's batches are the parent's now: `thread_batch` finds none.
        let _ = LAST.try_with(|last| last.set((0, std::ptr::null())));
        if matches!(self.out.try_lock(), Err(TryLockError::WouldBlock)) {
            self.lost_at_fork.store(true, Ordering::Relaxed);
        }
    }
}

impl Drop for SharedWriter {
    fn drop(&mut self) {
        let _ = self.flush();
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::time::Duration;

    /// A writer whose text the test reads.
    #[derive(Clone, Default)]
    struct Text(Arc<Mutex<Vec<u8>>>);

    impl Write for Text {
        fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
            lock(&self.0).extend_from_slice(bytes);
            Ok(bytes.len())
        }
        fn flush(&mut self) -> io::Result<()> {
            Ok(())
        }
    }

    fn text(text: &Text) -> String {
        String::from_utf8(lock(&text.0).clone()).unwrap()
    }

    #[test]
    fn a_thread_goes_on_while_its_held_records_go_to_a_slow_writer() {
        // Takes 300 ms for a write of held records, and says when it starts one.
        struct Slow(Text, Mutex<std::sync::mpsc::Sender<()>>);
        impl Write for Slow {
            fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
                if bytes.starts_with(b"held") {
                    let _ = lock(&self.1).send(());
                    std::thread::sleep(Duration::from_millis(300));
                }
                self.0.write(bytes)
            }
            fn flush(&mut self) -> io::Result<()> {
                Ok(())
            }
        }
        let out = Text::default();
        let (started, in_write) = std::sync::mpsc::channel();
        let writer = SharedWriter::new(Box::new(Slow(out.clone(), Mutex::new(started))));
        let taken = lock(&writer.out);
        let other = Arc::clone(&writer);
        let (sent, seen) = std::sync::mpsc::channel();
        let (go, wait) = std::sync::mpsc::channel::<()>();
        let thread = std::thread::spawn(move || {
            other.write(b"held\n");
            sent.send(()).unwrap();
            wait.recv().unwrap();
            let start = Instant::now();
            other.write(b"next\n");
            start.elapsed()
        });
        seen.recv().unwrap();
        drop(taken);
        // The flusher writes the held record within its 10 ms, into the slow write.
        in_write
            .recv_timeout(Duration::from_secs(10))
            .expect("the flusher writes the held record");
        go.send(()).unwrap();
        let took = thread.join().unwrap();
        assert!(
            took < Duration::from_millis(150),
            "the thread waited {took:?}"
        );
        let start = Instant::now();
        while text(&out) != "held\nnext\n" {
            assert!(
                start.elapsed() < Duration::from_secs(10),
                "{:?}",
                text(&out)
            );
            std::thread::sleep(Duration::from_millis(1));
        }
    }

    #[test]
    fn a_free_writer_takes_each_record_at_once() {
        let out = Text::default();
        let writer = SharedWriter::new(Box::new(out.clone()));
        writer.write(b"one\n");
        assert_eq!(text(&out), "one\n");
        writer.write(b"two\n");
        assert_eq!(text(&out), "one\ntwo\n");
    }

    #[test]
    fn records_held_while_another_thread_writes_come_out_in_order() {
        let out = Text::default();
        let writer = SharedWriter::new(Box::new(out.clone()));
        let held = lock(&writer.out);
        let other = Arc::clone(&writer);
        let (sent, seen) = std::sync::mpsc::channel();
        let (go, wait) = std::sync::mpsc::channel::<()>();
        let thread = std::thread::spawn(move || {
            other.write(b"held 1\n");
            other.write(b"held 2\n");
            sent.send(()).unwrap();
            wait.recv().unwrap();
            // Still holding back: after the others, in order.
            other.write(b"held 3\n");
        });
        seen.recv().unwrap();
        drop(held);
        writer.write(b"mine\n");
        go.send(()).unwrap();
        thread.join().unwrap();
        // The thread's end wrote what it held, in its order. Where "mine" falls among
        // them depends on whether the flusher ran first (on a slow run it does).
        let all = text(&out);
        let lines: Vec<&str> = all.lines().collect();
        let theirs: Vec<&str> = lines.iter().copied().filter(|l| *l != "mine").collect();
        assert_eq!(theirs, ["held 1", "held 2", "held 3"], "{all:?}");
        assert_eq!(lines.len(), 4, "{all:?}");
    }

    #[test]
    fn a_quiet_thread_s_held_records_are_written_by_the_flusher() {
        let out = Text::default();
        let writer = SharedWriter::new(Box::new(out.clone()));
        let held = lock(&writer.out);
        let other = Arc::clone(&writer);
        let (sent, seen) = std::sync::mpsc::channel();
        let (done, end) = std::sync::mpsc::channel::<()>();
        let thread = std::thread::spawn(move || {
            other.write(b"held\n");
            sent.send(()).unwrap();
            // Alive and quiet until the test is done.
            let _ = end.recv();
        });
        seen.recv().unwrap();
        drop(held);
        let start = Instant::now();
        while text(&out).is_empty() {
            assert!(start.elapsed() < Duration::from_secs(10), "never written");
            std::thread::sleep(Duration::from_millis(1));
        }
        assert_eq!(text(&out), "held\n");
        done.send(()).unwrap();
        thread.join().unwrap();
    }

    #[test]
    fn records_of_many_threads_arrive_whole_and_in_order() {
        let out = Text::default();
        let writer = SharedWriter::new(Box::new(out.clone()));
        let threads: Vec<_> = (0..4)
            .map(|t| {
                let writer = Arc::clone(&writer);
                std::thread::spawn(move || {
                    for i in 0..5000 {
                        writer.write(format!("{t} {i}\n").as_bytes());
                    }
                })
            })
            .collect();
        for thread in threads {
            thread.join().unwrap();
        }
        writer.flush().unwrap();
        let text = text(&out);
        for t in 0..4 {
            let mine: Vec<usize> = text
                .lines()
                .filter_map(|line| line.strip_prefix(&format!("{t} ")))
                .map(|i| i.parse().unwrap())
                .collect();
            assert_eq!(mine, (0..5000).collect::<Vec<_>>(), "thread {t}");
        }
        assert_eq!(text.lines().count(), 20_000);
    }

    /// A writer that makes a record of its own, to the same writer, on every write.
    struct Echo(Text, Arc<Mutex<Option<Arc<SharedWriter>>>>);

    impl Write for Echo {
        fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
            self.0.write_all(bytes)?;
            if bytes.starts_with(b"outer") {
                if let Some(writer) = lock(&self.1).clone() {
                    writer.write(b"inner\n");
                }
            }
            Ok(bytes.len())
        }
        fn flush(&mut self) -> io::Result<()> {
            Ok(())
        }
    }

    #[test]
    fn a_record_made_inside_the_writer_follows_the_one_being_written() {
        let out = Text::default();
        let slot = Arc::new(Mutex::new(None));
        let writer = SharedWriter::new(Box::new(Echo(out.clone(), Arc::clone(&slot))));
        *lock(&slot) = Some(Arc::clone(&writer));
        writer.write(b"outer\n");
        *lock(&slot) = None;
        assert_eq!(text(&out), "outer\ninner\n");
    }
}
