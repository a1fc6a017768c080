//! One writer that the records of every thread go to, whole (a record is never split or
//! mixed with another), without a thread waiting for another.
//!
//! A thread with a record takes the writer if it is free and writes what other threads
//! left queued, then its own record. If another thread holds the writer, the record goes
//! to the end of the thread's own queue and the thread goes on: the holder writes it
//! before it lets the writer go, or sees it just after and takes the writer again. So a
//! record is written before its callback returns, or by the thread writing at that moment
//! while it writes; one thread's records keep their order; several records reach the
//! writer in one write when threads record at once.
//!
//! [`SharedWriter::write_waiting`] waits for the writer instead, for a terminal, where a
//! line must be out before the program's own next line.

use std::cell::RefCell;
use std::io::{self, Write};
use std::sync::atomic::{fence, AtomicU64, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex, MutexGuard, TryLockError, Weak};

type Out = Box<dyn Write + Send>;
type Queue = Arc<Mutex<Vec<u8>>>;

pub(crate) struct SharedWriter {
    id: u64,
    out: Mutex<Out>,
    // Every thread's queue, in the order the threads first queued.
    queues: Mutex<Vec<Queue>>,
    // Records queued since the holder last looked.
    queued: AtomicUsize,
}

static NEXT_ID: AtomicU64 = AtomicU64::new(1);

thread_local! {
    // This thread's queue for each writer it has queued to.
    static QUEUES: RefCell<Vec<(u64, Weak<SharedWriter>, Queue)>> =
        const { RefCell::new(Vec::new()) };
}

fn lock<T: ?Sized>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

impl SharedWriter {
    pub(crate) fn new(out: Out) -> Arc<SharedWriter> {
        Arc::new(SharedWriter {
            id: NEXT_ID.fetch_add(1, Ordering::Relaxed),
            out: Mutex::new(out),
            queues: Mutex::new(Vec::new()),
            queued: AtomicUsize::new(0),
        })
    }

    fn try_out(&self) -> Option<MutexGuard<'_, Out>> {
        match self.out.try_lock() {
            Ok(out) => Some(out),
            Err(TryLockError::Poisoned(poisoned)) => Some(poisoned.into_inner()),
            Err(TryLockError::WouldBlock) => None,
        }
    }

    /// Writes `record` (see the [module](self)). Write errors are ignored: output must
    /// never disturb the program.
    pub(crate) fn write(self: &Arc<Self>, record: &[u8]) {
        let mut record = Some(record);
        loop {
            let mut out = match self.try_out() {
                Some(out) => out,
                None => {
                    if let Some(record) = record.take() {
                        if !self.queue(record) {
                            // No queue on this thread (its thread-locals are gone): wait.
                            let mut out = lock(&self.out);
                            self.write_queued(&mut out);
                            let _ = out.write_all(record);
                        }
                        // The holder may have let go before the record was queued: the
                        // fence pairs with the one after its release, so one of the two
                        // sees the other.
                        fence(Ordering::SeqCst);
                        continue;
                    }
                    return;
                }
            };
            self.write_queued(&mut out);
            if let Some(record) = record.take() {
                let _ = out.write_all(record);
            }
            drop(out);
            fence(Ordering::SeqCst);
            if self.queued.load(Ordering::Relaxed) == 0 {
                return;
            }
        }
    }

    /// Writes `record` once every record queued before it is out, waiting for the writer
    /// if another thread holds it.
    pub(crate) fn write_waiting(&self, record: &[u8]) {
        let mut out = lock(&self.out);
        self.write_queued(&mut out);
        let _ = out.write_all(record);
    }

    /// Writes every queued record, then flushes the writer.
    pub(crate) fn flush(&self) -> io::Result<()> {
        let mut out = lock(&self.out);
        self.write_queued(&mut out);
        out.flush()
    }

    /// Writes what the threads have queued, each thread's queue as one write.
    fn write_queued(&self, out: &mut Out) {
        // A load first: with nothing queued, the common case, the line stays shared.
        if self.queued.load(Ordering::Relaxed) == 0 || self.queued.swap(0, Ordering::Relaxed) == 0 {
            return;
        }
        let queues = lock(&self.queues).clone();
        for queue in queues {
            let mut queue = lock(&queue);
            if !queue.is_empty() {
                let _ = out.write_all(&queue);
                queue.clear();
            }
        }
    }

    /// Puts `record` at the end of this thread's queue; `false` when the thread has none.
    fn queue(self: &Arc<Self>, record: &[u8]) -> bool {
        let queued = QUEUES.try_with(|queues| {
            if let Ok(queues) = queues.try_borrow() {
                if let Some((_, _, queue)) = queues.iter().find(|(id, _, _)| *id == self.id) {
                    lock(queue).extend_from_slice(record);
                    return true;
                }
            }
            let mut queues = match queues.try_borrow_mut() {
                Ok(queues) => queues,
                Err(_) => return false,
            };
            // Forget the queues of writers that are gone.
            queues.retain(|(_, owner, _)| owner.strong_count() > 0);
            let queue = Arc::new(Mutex::new(record.to_vec()));
            lock(&self.queues).push(Arc::clone(&queue));
            queues.push((self.id, Arc::downgrade(self), queue));
            true
        });
        if queued == Ok(true) {
            self.queued.fetch_add(1, Ordering::Relaxed);
            true
        } else {
            false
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

    /// A writer whose text the test reads, and that can be made to hold its lock.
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

    #[test]
    fn a_record_queued_while_another_thread_writes_is_written_by_that_thread() {
        let text = Text::default();
        let writer = SharedWriter::new(Box::new(text.clone()));
        let held = lock(&writer.out);
        let other = Arc::clone(&writer);
        // The writer is held: the other thread's records are queued, in order.
        std::thread::spawn(move || {
            other.write(b"queued 1\n");
            other.write(b"queued 2\n");
        })
        .join()
        .unwrap();
        assert!(lock(&text.0).is_empty());
        drop(held);
        writer.write(b"mine\n");
        assert_eq!(
            String::from_utf8(lock(&text.0).clone()).unwrap(),
            "queued 1\nqueued 2\nmine\n"
        );
    }

    #[test]
    fn records_of_many_threads_arrive_whole() {
        let text = Text::default();
        let writer = SharedWriter::new(Box::new(text.clone()));
        let threads: Vec<_> = (0..4)
            .map(|t| {
                let writer = Arc::clone(&writer);
                std::thread::spawn(move || {
                    for i in 0..500 {
                        writer.write(format!("{t} {i}\n").as_bytes());
                    }
                })
            })
            .collect();
        for thread in threads {
            thread.join().unwrap();
        }
        writer.flush().unwrap();
        let text = String::from_utf8(lock(&text.0).clone()).unwrap();
        for t in 0..4 {
            let mine: Vec<usize> = text
                .lines()
                .filter_map(|line| line.strip_prefix(&format!("{t} ")))
                .map(|i| i.parse().unwrap())
                .collect();
            assert_eq!(mine, (0..500).collect::<Vec<_>>(), "thread {t}");
        }
        assert_eq!(text.lines().count(), 2000);
    }
}
