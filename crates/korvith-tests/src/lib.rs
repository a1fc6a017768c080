//! Support for the behaviour tests in `tests/`: a tiny single-threaded executor, so async
//! instrumented functions can be run and observed without any executor crate, and
//! [`toolchain`], which finds the rlibs and compilers for the tests that run rustc
//! themselves.
//!
//! ```
//! let v = korvith_tests::block_on(async {
//!     korvith_tests::yield_now().await;
//!     7
//! });
//! assert_eq!(v, 7);
//! ```

pub mod toolchain;

use std::future::Future;
use std::pin::Pin;
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};
use std::thread::{self, Thread};

/// Wakes the thread that runs `block_on` by unparking it; `woken` keeps a wake that comes
/// before the park from being lost.
struct ThreadWaker {
    thread: Thread,
    woken: AtomicBool,
}

impl Wake for ThreadWaker {
    fn wake(self: Arc<Self>) {
        self.wake_by_ref();
    }

    fn wake_by_ref(self: &Arc<Self>) {
        self.woken.store(true, Ordering::Release);
        self.thread.unpark();
    }
}

/// Runs `fut` to completion on the current thread and returns its output. Between polls
/// the thread sleeps until the future's waker is called (from any thread).
pub fn block_on<F: Future>(fut: F) -> F::Output {
    let mut fut = Box::pin(fut);
    let state = Arc::new(ThreadWaker {
        thread: thread::current(),
        woken: AtomicBool::new(false),
    });
    let waker = Waker::from(Arc::clone(&state));
    let mut cx = Context::from_waker(&waker);
    loop {
        if let Poll::Ready(out) = fut.as_mut().poll(&mut cx) {
            return out;
        }
        while !state.woken.swap(false, Ordering::Acquire) {
            thread::park();
        }
    }
}

/// A future that is pending once (waking itself) and then ready: an `.await` point that
/// really suspends, to test what happens across it.
pub fn yield_now() -> YieldNow {
    YieldNow { yielded: false }
}

/// The future of [`yield_now`].
#[derive(Debug)]
#[must_use = "futures do nothing unless awaited"]
pub struct YieldNow {
    yielded: bool,
}

impl Future for YieldNow {
    type Output = ();

    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.yielded {
            return Poll::Ready(());
        }
        self.yielded = true;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::atomic::AtomicUsize;
    use std::sync::Mutex;

    /// Counts its polls; pending until it has been polled `until` times.
    struct CountPolls<'a> {
        polls: &'a AtomicUsize,
        until: usize,
    }

    impl Future for CountPolls<'_> {
        type Output = usize;
        fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<usize> {
            let n = self.polls.fetch_add(1, Ordering::SeqCst) + 1;
            if n >= self.until {
                return Poll::Ready(n);
            }
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }

    #[test]
    fn ready_future_is_polled_once() {
        let polls = AtomicUsize::new(0);
        assert_eq!(
            block_on(CountPolls {
                polls: &polls,
                until: 1
            }),
            1
        );
        assert_eq!(polls.load(Ordering::SeqCst), 1);
    }

    #[test]
    fn pending_future_is_polled_again_after_each_wake() {
        let polls = AtomicUsize::new(0);
        assert_eq!(
            block_on(CountPolls {
                polls: &polls,
                until: 4
            }),
            4
        );
    }

    #[test]
    fn yield_now_suspends_exactly_once() {
        let steps = Mutex::new(Vec::new());
        block_on(async {
            steps.lock().unwrap().push("before");
            yield_now().await;
            steps.lock().unwrap().push("after");
        });
        assert_eq!(*steps.lock().unwrap(), ["before", "after"]);
        // The second poll resumes after the yield instead of starting the body again.
        let starts = AtomicUsize::new(0);
        block_on(async {
            starts.fetch_add(1, Ordering::SeqCst);
            yield_now().await;
        });
        assert_eq!(starts.load(Ordering::SeqCst), 1);
    }

    /// A future completed by another thread: the executor must sleep until woken.
    #[test]
    fn wake_from_another_thread() {
        struct Shared {
            done: AtomicBool,
            waker: Mutex<Option<Waker>>,
        }
        struct WaitFor(Arc<Shared>);
        impl Future for WaitFor {
            type Output = &'static str;
            fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<&'static str> {
                *self.0.waker.lock().unwrap() = Some(cx.waker().clone());
                if self.0.done.load(Ordering::SeqCst) {
                    Poll::Ready("done")
                } else {
                    Poll::Pending
                }
            }
        }
        let shared = Arc::new(Shared {
            done: AtomicBool::new(false),
            waker: Mutex::new(None),
        });
        let other = Arc::clone(&shared);
        let helper = thread::spawn(move || {
            // Wait until the executor has polled once and stored its waker.
            let waker = loop {
                if let Some(w) = other.waker.lock().unwrap().take() {
                    break w;
                }
                thread::yield_now();
            };
            other.done.store(true, Ordering::SeqCst);
            waker.wake();
        });
        assert_eq!(block_on(WaitFor(shared)), "done");
        helper.join().unwrap();
    }
}
