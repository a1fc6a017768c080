//! Which collector receives what: the global collector, the per-thread overrides, the
//! generation counter that invalidates the call sites' caches, and the guard every
//! callback runs under (no reentrancy, panics stopped).

use crate::engine::collector::{Collector, SpanRef};
use crate::engine::interest;
use crate::engine::level;
use crate::engine::level::Level;
use crate::engine::max_level;
use crate::engine::metadata::Metadata;
use crate::engine::once::SetOnce;
use crate::engine::time::Timing;
use std::cell::{Cell, RefCell};
use std::fmt;
use std::marker::PhantomData;
use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};

/// The collector a span reports to for its whole life, whichever thread it is on.
#[derive(Clone)]
pub(crate) enum Dispatch {
    Global(&'static Installed),
    Scoped(Arc<Installed>),
}

/// An installed collector with what was read from it at installation.
pub(crate) struct Installed {
    collector: Box<dyn Collector>,
    timed: bool,
    // The hint as a rank, 0 for "nothing".
    max_rank: u8,
}

impl Installed {
    fn new(collector: Box<dyn Collector>) -> Installed {
        // Asked even when this runs inside another collector's callback (a callback
        // that installs a collector): a collector is installed with its own answers or
        // not at all. A panic leaves the defaults: timed, and nothing enabled.
        let mut timed = true;
        let mut max_rank = 0;
        asked(|| {
            timed = collector.wants_timing();
            max_rank = level::rank_of(collector.max_level_hint());
        });
        Installed {
            collector,
            timed,
            max_rank,
        }
    }
}

impl Dispatch {
    #[inline]
    pub(crate) fn installed(&self) -> &Installed {
        match self {
            Dispatch::Global(installed) => installed,
            Dispatch::Scoped(installed) => installed,
        }
    }

    #[inline]
    pub(crate) fn collector(&self) -> &dyn Collector {
        &*self.installed().collector
    }

    #[inline]
    pub(crate) fn timed(&self) -> bool {
        self.installed().timed
    }
}

static GLOBAL: SetOnce<Installed> = SetOnce::new();

// Threads with a scoped collector installed; while there are any, the call-site caches
// and the one-comparison fast path are bypassed (the answer depends on the thread).
static SCOPED: AtomicUsize = AtomicUsize::new(0);

// Serialises the recomputation of FAST_MAX and FAST (never held during a callback).
static REBUILD: Mutex<()> = Mutex::new(());

thread_local! {
    static THREAD_COLLECTORS: ScopedStack = const { ScopedStack::new() };
    // `INSIDE` while a callback runs on this thread, with `CLOSES_WAITING` once a close
    // waits in `WAITING_CLOSES`.
    static IN_CALLBACK: Cell<u8> = const { Cell::new(0) };
    static WAITING_CLOSES: RefCell<Vec<WaitingClose>> = const { RefCell::new(Vec::new()) };
}

const INSIDE: u8 = 1;
const CLOSES_WAITING: u8 = 2;

/// A span whose last handle was dropped inside a callback: its collector is told once
/// the callback has returned.
struct WaitingClose {
    dispatch: Dispatch,
    span: SpanRef,
    timing: Option<Timing>,
}

/// A thread's scoped collectors, in the order they were installed, each with the number
/// its guard knows it by. The last one is in force: guards may drop in any order, and
/// each takes out its own entry, so the most recently installed collector whose guard is
/// still alive wins.
struct ScopedStack {
    entries: RefCell<Vec<(u64, Arc<Installed>)>>,
    next_key: Cell<u64>,
}

impl ScopedStack {
    const fn new() -> ScopedStack {
        ScopedStack {
            entries: RefCell::new(Vec::new()),
            next_key: Cell::new(0),
        }
    }
}

impl Drop for ScopedStack {
    fn drop(&mut self) {
        // The thread ends with guards alive (leaked, or in thread-locals destroyed
        // later): it no longer has scoped collectors.
        let entries = std::mem::take(self.entries.get_mut());
        if !entries.is_empty() {
            count_scoped(false);
        }
    }
}

fn rebuild_lock() -> std::sync::MutexGuard<'static, ()> {
    REBUILD
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// Recomputes the fast path and invalidates every call-site cache.
pub(crate) fn rebuild() {
    let _lock = rebuild_lock();
    recompute();
}

/// Counts a thread's first scoped collector in (`installing`) or its last out. Done
/// under the rebuild lock, so that no thread sees the count changed before the fast path
/// and the generation say so.
fn count_scoped(installing: bool) {
    let _lock = rebuild_lock();
    let before = if installing {
        SCOPED.fetch_add(1, Ordering::SeqCst)
    } else {
        SCOPED.fetch_sub(1, Ordering::SeqCst)
    };
    if (installing && before == 0) || (!installing && before == 1) {
        recompute();
    }
}

fn recompute() {
    let scoped = SCOPED.load(Ordering::SeqCst) > 0;
    let fast = if scoped {
        // Any thread may enable anything: decided on the slow path.
        level::rank_of(Some(Level::TRACE)) | interest::FAST_SCOPED
    } else {
        match GLOBAL.get() {
            Some(global) => global.max_rank.min(max_level::global_rank()),
            None => 0,
        }
    };
    interest::publish(fast, scoped);
}

/// Makes every call site ask the collector again whether it is enabled: call it when the
/// answers of a global collector's [`Collector::enabled`] or
/// [`Collector::max_level_hint`] change (the runtime calls it itself when a collector is
/// installed or the maximum level changes).
///
/// ```
/// korvith::rebuild_interest();
/// ```
pub fn rebuild_interest() {
    rebuild();
}

/// The error of [`set_global`] when a global collector is already installed; it hands
/// the rejected collector back ([`SetGlobalError::into_collector`]).
///
/// ```
/// struct Quiet;
/// impl korvith::Collector for Quiet {}
/// let _ = korvith::set_global(Quiet);
/// let err = korvith::set_global(Quiet).unwrap_err();
/// assert_eq!(err.to_string(), "a global collector is already installed");
/// let _rejected: Quiet = err.into_collector();
/// ```
pub struct SetGlobalError<C> {
    collector: C,
}

impl<C> SetGlobalError<C> {
    /// The collector that was not installed.
    ///
    /// ```
    /// # #[derive(Debug, PartialEq)] struct Quiet;
    /// # impl korvith::Collector for Quiet {}
    /// # let _ = korvith::set_global(Quiet);
    /// assert_eq!(korvith::set_global(Quiet).unwrap_err().into_collector(), Quiet);
    /// ```
    pub fn into_collector(self) -> C {
        self.collector
    }

    /// The same error without the collector (dropped here), for an error that is kept or
    /// passed on while the collector should not live on.
    ///
    /// ```
    /// # struct Quiet;
    /// # impl korvith::Collector for Quiet {}
    /// # let _ = korvith::set_global(Quiet);
    /// let err: korvith::SetGlobalError<()> = korvith::set_global(Quiet).unwrap_err().without_collector();
    /// # drop(err);
    /// ```
    pub fn without_collector(self) -> SetGlobalError<()> {
        SetGlobalError { collector: () }
    }
}

impl<C> fmt::Debug for SetGlobalError<C> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("SetGlobalError").finish_non_exhaustive()
    }
}

impl<C> fmt::Display for SetGlobalError<C> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("a global collector is already installed")
    }
}

impl<C> std::error::Error for SetGlobalError<C> {}

/// Installs `collector` for the whole process, for good. Only one can be installed: the
/// second call fails. Threads with a collector of their own ([`set_default`]) keep using
/// theirs.
///
/// # Errors
///
/// [`SetGlobalError`], holding `collector`, when a global collector is already installed.
///
/// ```
/// struct Quiet;
/// impl korvith::Collector for Quiet {}
/// assert!(korvith::set_global(Quiet).is_ok());
/// assert!(korvith::set_global(Quiet).is_err());
/// assert!(!korvith::span!(korvith::Level::INFO, "s").is_disabled());
/// ```
pub fn set_global<C: Collector>(collector: C) -> Result<(), SetGlobalError<C>> {
    // What is read from the collector at installation is read once it has won the
    // place (`Installed::new` stops panics), so that a loser comes back untouched.
    GLOBAL
        .set_with(collector, |collector| Installed::new(Box::new(collector)))
        .map_err(|collector| SetGlobalError { collector })?;
    rebuild();
    Ok(())
}

/// Whether a global collector is installed.
///
/// ```
/// assert!(!korvith::has_global());
/// ```
pub fn has_global() -> bool {
    GLOBAL.get().is_some()
}

/// Installs `collector` on the current thread until the returned guard drops, in place of
/// the global collector and of any collector installed on this thread before. Guards may
/// drop in any order: the thread's collector is the one of the most recently made guard
/// still alive, and the global one when none is. Spans created while it is installed
/// report to it for their whole life, wherever they are entered.
///
/// ```
/// struct Quiet;
/// impl korvith::Collector for Quiet {}
/// {
///     let _guard = korvith::set_default(Quiet);
///     assert!(korvith::level_enabled!(korvith::Level::TRACE));
/// }
/// assert!(!korvith::level_enabled!(korvith::Level::TRACE));
/// ```
pub fn set_default<C: Collector>(collector: C) -> DefaultGuard {
    let installed = Arc::new(Installed::new(Box::new(collector)));
    let pushed = THREAD_COLLECTORS.try_with(|stack| {
        let key = stack.next_key.get();
        stack.next_key.set(key + 1);
        let mut entries = stack.entries.borrow_mut();
        entries.push((key, installed));
        (key, entries.len() == 1)
    });
    let key = match pushed {
        Ok((key, first)) => {
            if first {
                count_scoped(true);
            }
            Some(key)
        }
        // The thread's locals are gone (a thread-local's destructor): nothing installed.
        Err(_) => None,
    };
    DefaultGuard {
        key,
        _not_send: PhantomData,
    }
}

/// Runs `f` with `collector` installed on the current thread (see [`set_default`]).
///
/// ```
/// struct Quiet;
/// impl korvith::Collector for Quiet {}
/// let on = korvith::with_default(Quiet, || korvith::level_enabled!(korvith::Level::INFO));
/// assert!(on);
/// ```
pub fn with_default<C: Collector, R>(collector: C, f: impl FnOnce() -> R) -> R {
    let _guard = set_default(collector);
    f()
}

/// Keeps a collector installed on its thread by [`set_default`]; uninstalls it when it
/// drops. Guards may drop in any order: the thread's collector is always the one of the
/// most recently made guard still alive (none alive: the global collector). It cannot
/// move to another thread.
///
/// ```
/// struct Quiet;
/// impl korvith::Collector for Quiet {}
/// let guard: korvith::DefaultGuard = korvith::set_default(Quiet);
/// drop(guard);
/// ```
#[must_use = "the collector is uninstalled as soon as the guard drops"]
pub struct DefaultGuard {
    // The entry of `THREAD_COLLECTORS` it installed; `None` when it installed nothing.
    key: Option<u64>,
    _not_send: PhantomData<*const ()>,
}

impl Drop for DefaultGuard {
    fn drop(&mut self) {
        let key = match self.key {
            Some(key) => key,
            None => return,
        };
        let removed = THREAD_COLLECTORS
            .try_with(|stack| {
                let mut entries = stack.entries.borrow_mut();
                let at = entries.iter().rposition(|(k, _)| *k == key)?;
                let (_, installed) = entries.remove(at);
                Some((installed, entries.is_empty()))
            })
            .ok()
            .flatten();
        // The collector is dropped here, outside the borrow: its own `Drop` may install
        // or uninstall collectors.
        if let Some((_installed, last)) = removed {
            if last {
                count_scoped(false);
            }
        }
    }
}

impl fmt::Debug for DefaultGuard {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("DefaultGuard")
    }
}

/// The collector in force on this thread.
#[inline]
pub(crate) fn current() -> Option<Dispatch> {
    if SCOPED.load(Ordering::Relaxed) > 0 {
        let scoped = THREAD_COLLECTORS
            .try_with(|stack| stack.entries.borrow().last().map(|(_, c)| Arc::clone(c)))
            .ok()
            .flatten();
        if let Some(installed) = scoped {
            return Some(Dispatch::Scoped(installed));
        }
    }
    GLOBAL.get().map(Dispatch::Global)
}

fn level_allowed(level: Level, installed: &Installed) -> bool {
    let rank = level::rank_of(Some(level));
    rank <= installed.max_rank && rank <= max_level::effective_rank()
}

/// Whether `metadata` is enabled for the collector in force on this thread.
pub(crate) fn enabled_uncached(metadata: &Metadata) -> bool {
    match current() {
        Some(dispatch) => {
            let installed = dispatch.installed();
            if !level_allowed(metadata.level(), installed) {
                return false;
            }
            let mut enabled = false;
            guarded(|| enabled = installed.collector.enabled(metadata));
            enabled
        }
        None => false,
    }
}

/// The slow part of `level_enabled!`: the level against the thread's collector.
#[cold]
#[inline(never)]
pub(crate) fn level_enabled_slow(level: Level) -> bool {
    match current() {
        Some(dispatch) => level_allowed(level, dispatch.installed()),
        None => false,
    }
}

/// Whether a collector callback is running on this thread.
#[inline]
pub(crate) fn in_callback() -> bool {
    IN_CALLBACK.try_with(|flag| flag.get() != 0).unwrap_or(true)
}

struct Leave;

impl Drop for Leave {
    fn drop(&mut self) {
        let state = IN_CALLBACK.try_with(|flag| flag.replace(0)).unwrap_or(0);
        if state & CLOSES_WAITING != 0 {
            deliver_closes();
        }
    }
}

/// Runs `f`, a question to a collector being installed, as a callback (what it reports
/// is dropped, a panic is stopped here), whether or not a callback is already running on
/// this thread.
fn asked(f: impl FnOnce()) {
    let before = IN_CALLBACK.try_with(|flag| flag.replace(flag.get() | INSIDE));
    let _ = panic::catch_unwind(AssertUnwindSafe(f));
    if let Ok(before) = before {
        if before & INSIDE == 0 {
            // Not inside another callback: leave as it does.
            drop(Leave);
        }
    }
}

/// Runs a collector callback: not at all when one is already running on this thread (what
/// a callback makes the runtime report is dropped), and with any panic stopped here.
/// Returns whether it ran. Always inlined: a call site that LLVM leaves out of line (one
/// used from two places) costs a call and the unwinding frame on every callback.
#[inline(always)]
pub(crate) fn guarded(f: impl FnOnce()) -> bool {
    let already = IN_CALLBACK
        .try_with(|flag| {
            let state = flag.get();
            if state == 0 {
                flag.set(INSIDE);
            }
            state != 0
        })
        .unwrap_or(true);
    if already {
        return false;
    }
    let _leave = Leave;
    let _ = panic::catch_unwind(AssertUnwindSafe(f));
    true
}

/// Tells `dispatch` that `span` closed, now or, when a callback is running on this
/// thread (one that dropped the span's last handle), as soon as it has returned: a close
/// is never lost, and a collector is never called inside its own callback.
///
/// `timing` makes the timing where it is passed on: built once and then moved, its words
/// were copied through the stack with wide loads over narrower stores, which stalls.
#[inline]
pub(crate) fn close(dispatch: &Dispatch, span: SpanRef, timing: impl Fn() -> Option<Timing>) {
    let collector = dispatch.collector();
    if !guarded(|| collector.on_close(span, timing())) {
        close_later(dispatch, span, timing());
    }
}

#[cold]
#[inline(never)]
fn close_later(dispatch: &Dispatch, span: SpanRef, timing: Option<Timing>) {
    let waiting = WaitingClose {
        dispatch: dispatch.clone(),
        span,
        timing,
    };
    let queued = WAITING_CLOSES.try_with(|closes| closes.borrow_mut().push(waiting));
    if queued.is_ok() {
        let _ = IN_CALLBACK.try_with(|flag| flag.set(flag.get() | CLOSES_WAITING));
    }
}

/// Tells the collectors of the closes that waited for a callback to return, each as a
/// callback of its own; closes that these callbacks cause wait for the next round.
#[cold]
#[inline(never)]
fn deliver_closes() {
    loop {
        let closes = WAITING_CLOSES
            .try_with(|closes| std::mem::take(&mut *closes.borrow_mut()))
            .unwrap_or_default();
        if closes.is_empty() {
            return;
        }
        for waiting in closes {
            let _ = IN_CALLBACK.try_with(|flag| flag.set(INSIDE));
            let collector = waiting.dispatch.collector();
            let _ = panic::catch_unwind(AssertUnwindSafe(|| {
                collector.on_close(waiting.span, waiting.timing)
            }));
            let _ = IN_CALLBACK.try_with(|flag| flag.set(0));
        }
    }
}

/// Sets the process-wide maximum level: `Some(level)` enables `level` and everything less
/// verbose, `None` disables everything. The default is `Some(Level::TRACE)`.
///
/// A thread whose recorder overrides the maximum (see
/// [`Recorder::set_max_level`](crate::recorder::Recorder::set_max_level)) ignores this
/// setting while the override is in place. Tests that change the process-wide maximum
/// affect every other test of the same process, so they belong in a test binary of
/// their own, or should use the recorder's per-thread override instead.
///
/// It narrows what collectors are asked about: a span above it is disabled whatever the
/// collector would say. It can only narrow the ceiling the build's cargo features set
/// ([`STATIC_MAX_LEVEL`](crate::STATIC_MAX_LEVEL)): a level above that ceiling is stored
/// as the ceiling.
///
/// ```
/// korvith::set_max_level(Some(korvith::Level::INFO));
/// assert_eq!(korvith::max_level(), Some(korvith::Level::INFO));
/// ```
pub fn set_max_level(max: Option<Level>) {
    max_level::store_max_level(max);
    rebuild();
}

#[cfg(test)]
mod tests {
    use super::*;

    struct Quiet;
    impl Collector for Quiet {}

    /// Whether the fast path sends everything to the checks of the thread's collector.
    fn scoped_anywhere() -> bool {
        interest::fast_max() & interest::FAST_SCOPED != 0
    }

    // The only test of this binary that installs collectors: the count is all its own.
    #[test]
    fn the_fast_path_knows_whether_any_scoped_collector_is_live() {
        assert!(!scoped_anywhere());
        let (a, b) = (set_default(Quiet), set_default(Quiet));
        drop(a);
        assert!(scoped_anywhere(), "b is still installed");
        drop(b);
        assert!(!scoped_anywhere(), "none is");

        let (installed, wait_installed) = std::sync::mpsc::channel();
        let (finish, wait_finish) = std::sync::mpsc::channel::<()>();
        let elsewhere = std::thread::spawn(move || {
            let guard = set_default(Quiet);
            installed.send(()).unwrap();
            let _ = wait_finish.recv();
            drop(guard);
        });
        wait_installed.recv().unwrap();
        let here = set_default(Quiet);
        drop(here);
        assert!(scoped_anywhere(), "the other thread's collector is live");
        drop(finish);
        elsewhere.join().unwrap();
        assert!(!scoped_anywhere());

        // A guard leaked on a thread that ends: its collector goes with the thread.
        std::thread::spawn(|| std::mem::forget(set_default(Quiet)))
            .join()
            .unwrap();
        assert!(!scoped_anywhere(), "the ended thread has no collector");
    }
}
