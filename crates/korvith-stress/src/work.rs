//! The instrumented code every mode runs: nested spans with fields and an event, and a
//! thread-local whose destructor makes spans while its thread ends.

use korvith::Level;

#[korvith::instrument]
pub fn outer(n: u64) -> u64 {
    inner(n, "text") + 1
}

#[korvith::instrument(level = "debug", fields(extra = n * 2))]
pub fn inner(n: u64, label: &str) -> u64 {
    if n % 1024 == 0 {
        korvith::event!(Level::INFO, n, "every 1024 calls");
    }
    n + label.len() as u64
}

/// Makes spans when its thread's locals are destroyed.
pub struct SpansAtExit;

impl Drop for SpansAtExit {
    fn drop(&mut self) {
        outer(7);
    }
}

thread_local! {
    pub static AT_EXIT: SpansAtExit = const { SpansAtExit };
}

/// A thread's work: a few spans now and more in its locals' destructors.
pub fn short_thread() {
    AT_EXIT.with(|_| ());
    outer(1);
}
