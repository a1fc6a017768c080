//! Every span handed out is closed exactly once, and a collector's calls are balanced:
//! each span is created once before anything else happens to it, entered and exited in
//! pairs on each thread, and closed once, not while entered, with nothing after. Checked
//! under the shapes that stress it: handles cloned and dropped on many threads while the
//! span is entered elsewhere, one span entered on many threads at once, futures polled
//! on a new thread each poll and dropped unfinished, spans outliving their collector's
//! guard, and threads ending with spans entered.

use korvith::{Collector, Event, Id, Instrument, NewSpan, Span, SpanRef, Timestamp, Timing};
use std::collections::HashMap;
use std::sync::{Arc, Barrier, Mutex};
use std::thread::{self, ThreadId};

mod support;
use support::{poll_once, quiet_planned_panics, YieldOnce, PLANNED_PANIC};

const THREADS: usize = 8;

#[derive(Default)]
struct SpanLedger {
    news: u32,
    closes: u32,
    // Enters minus exits, per thread.
    entered: HashMap<ThreadId, i64>,
}

/// A collector that checks the order of its calls as they come.
#[derive(Default)]
struct Ledger {
    spans: Mutex<HashMap<Id, SpanLedger>>,
    faults: Mutex<Vec<String>>,
}

impl Ledger {
    fn fault(&self, what: String) {
        self.faults.lock().unwrap().push(what);
    }

    /// Runs `f` on the ledger of a live span (created, not closed).
    fn live(&self, id: Id, call: &str, f: impl FnOnce(&mut SpanLedger)) {
        let mut spans = self.spans.lock().unwrap();
        match spans.get_mut(&id) {
            Some(span) if span.closes == 0 => f(span),
            Some(_) => self.fault(format!("{call} of {id:?} after its close")),
            None => self.fault(format!("{call} of {id:?}, which was never created")),
        }
    }

    /// Fails unless every span created was closed once and left entered nowhere; returns
    /// how many there were.
    fn assert_balanced(&self) -> usize {
        let faults = self.faults.lock().unwrap();
        assert!(
            faults.is_empty(),
            "{} faults, first: {:?}",
            faults.len(),
            &faults[..faults.len().min(5)]
        );
        let spans = self.spans.lock().unwrap();
        for (id, span) in spans.iter() {
            assert_eq!((span.news, span.closes), (1, 1), "{id:?} created/closed");
            assert!(
                span.entered.values().all(|&n| n == 0),
                "{id:?} left entered"
            );
        }
        spans.len()
    }
}

impl Collector for Ledger {
    fn on_new_span(&self, span: &NewSpan<'_>) {
        let mut spans = self.spans.lock().unwrap();
        let entry = spans.entry(span.id()).or_default();
        entry.news += 1;
        if entry.news > 1 {
            drop(spans);
            self.fault(format!("{:?} created twice", span.id()));
        }
    }
    fn on_record(&self, span: SpanRef, _: &korvith::field::Fields<'_>) {
        self.live(span.id(), "record", |_| {});
    }
    fn on_enter(&self, span: SpanRef, _: Option<Timestamp>) {
        let me = thread::current().id();
        self.live(span.id(), "enter", |s| {
            *s.entered.entry(me).or_default() += 1
        });
    }
    fn on_exit(&self, span: SpanRef, _: Option<Timestamp>) {
        let me = thread::current().id();
        let mut unmatched = false;
        self.live(span.id(), "exit", |s| {
            let n = s.entered.entry(me).or_default();
            *n -= 1;
            unmatched = *n < 0;
        });
        if unmatched {
            self.fault(format!(
                "{:?} exited on a thread where it was not entered",
                span.id()
            ));
        }
    }
    fn on_close(&self, span: SpanRef, _: Option<Timing>) {
        let mut spans = self.spans.lock().unwrap();
        let fault = match spans.get_mut(&span.id()) {
            None => Some("closed, never created"),
            Some(s) => {
                s.closes += 1;
                if s.closes > 1 {
                    Some("closed twice")
                } else if s.entered.values().any(|&n| n != 0) {
                    Some("closed while entered")
                } else {
                    None
                }
            }
        };
        drop(spans);
        if let Some(fault) = fault {
            self.fault(format!("{:?} {fault}", span.id()));
        }
    }
    fn on_event(&self, event: &Event<'_>) {
        if let Some(id) = event.span() {
            self.live(id, "event", |_| {});
        }
    }
}

#[korvith::instrument]
fn leaf(n: u64) -> u64 {
    korvith::event!(korvith::Level::INFO, n);
    n + 1
}

#[korvith::instrument]
async fn yields(times: u32) -> u32 {
    for _ in 0..times {
        YieldOnce(false).await;
        leaf(u64::from(times));
    }
    times
}

/// `f` with a fresh ledger installed on this thread; the ledger, once `f` returned.
fn with_ledger(f: impl FnOnce(&Arc<Ledger>)) -> Arc<Ledger> {
    let ledger = Arc::new(Ledger::default());
    korvith::with_default(Arc::clone(&ledger), || f(&ledger));
    ledger
}

#[test]
fn handles_cloned_and_dropped_on_many_threads_while_entered_elsewhere() {
    let ledger = with_ledger(|_| {
        let span = korvith::span!(korvith::Level::INFO, "shared", n = 1u8);
        let entered = span.enter();
        let start = Arc::new(Barrier::new(THREADS));
        let handles: Vec<_> = (0..THREADS)
            .map(|_| {
                let (span, start) = (span.clone(), Arc::clone(&start));
                thread::spawn(move || {
                    start.wait();
                    for _ in 0..2000 {
                        let clone = span.clone();
                        clone.record("n", 2u8);
                        drop(clone);
                    }
                    drop(span);
                })
            })
            .collect();
        leaf(1);
        for handle in handles {
            handle.join().unwrap();
        }
        drop(entered);
    });
    assert_eq!(ledger.assert_balanced(), 2);
}

#[test]
fn one_span_entered_on_many_threads_at_once() {
    let ledger = with_ledger(|ledger| {
        let span = korvith::span!(korvith::Level::INFO, "everywhere");
        let start = Arc::new(Barrier::new(THREADS));
        let handles: Vec<_> = (0..THREADS)
            .map(|t| {
                let (span, start) = (span.clone(), Arc::clone(&start));
                let ledger = Arc::clone(ledger);
                thread::spawn(move || {
                    let _installed = korvith::set_default(ledger);
                    start.wait();
                    for i in 0..300 {
                        let _outer = span.enter();
                        // Entered again, nested, and a child made under it.
                        span.in_scope(|| leaf((t * 1000 + i) as u64));
                    }
                })
            })
            .collect();
        for handle in handles {
            handle.join().unwrap();
        }
    });
    assert_eq!(ledger.assert_balanced(), 1 + THREADS * 300);
}

#[test]
fn futures_polled_on_a_new_thread_each_poll_and_dropped_unfinished() {
    let ledger = with_ledger(|ledger| {
        for finish in [true, false] {
            let mut future = Box::pin(yields(6));
            for _ in 0..if finish { 7 } else { 3 } {
                let ledger = Arc::clone(ledger);
                future = thread::spawn(move || {
                    // The children the poll makes report here too.
                    let _installed = korvith::set_default(ledger);
                    let _ = poll_once(&mut future);
                    future
                })
                .join()
                .unwrap();
            }
            // Dropped on yet another thread (unfinished in the second round).
            thread::spawn(move || drop(future)).join().unwrap();
        }
        let span = korvith::span!(korvith::Level::INFO, "explicit");
        let mut future = Box::pin(YieldOnce(false).instrument(span));
        let _ = poll_once(&mut future);
        thread::spawn(move || drop(future)).join().unwrap();
    });
    // Two `yields` spans, the `leaf` spans of 6 and 2 polls that went on, `explicit`.
    assert_eq!(ledger.assert_balanced(), 2 + 6 + 2 + 1);
}

#[test]
fn spans_outliving_their_collectors_guard_report_to_it() {
    let ledger = Arc::new(Ledger::default());
    let kept: Span = korvith::with_default(Arc::clone(&ledger), || {
        korvith::span!(korvith::Level::INFO, "kept")
    });
    let mut future = korvith::with_default(Arc::clone(&ledger), || {
        let mut future = Box::pin(yields(2));
        // An async function's span is made at its first poll.
        let _ = poll_once(&mut future);
        future
    });
    // The guards are gone: the spans still report to the ledger, wherever they go.
    kept.in_scope(|| leaf(5));
    let _ = poll_once(&mut future);
    let other = kept.clone();
    thread::spawn(move || other.in_scope(|| ())).join().unwrap();
    drop(kept);
    thread::spawn(move || while poll_once(&mut future).is_pending() {})
        .join()
        .unwrap();
    // `kept` and `yields`; the `leaf` spans were made where no collector is installed.
    assert_eq!(ledger.assert_balanced(), 2);
}

thread_local! {
    static HELD: std::cell::RefCell<Option<korvith::Entered<'static>>> =
        const { std::cell::RefCell::new(None) };
}

// The spans leaked for `HELD`, kept reachable (for leak checkers).
static LEAKED: Mutex<Vec<&'static Span>> = Mutex::new(Vec::new());

#[korvith::instrument]
fn fails(depth: u32) {
    if depth == 0 {
        panic!("{}", PLANNED_PANIC);
    }
    fails(depth - 1)
}

#[test]
fn threads_ending_with_spans_entered() {
    let ledger = Arc::new(Ledger::default());
    quiet_planned_panics();
    let handles: Vec<_> = (0..THREADS)
        .map(|t| {
            let ledger = Arc::clone(&ledger);
            thread::spawn(move || {
                let _installed = korvith::set_default(ledger);
                if t % 2 == 0 {
                    // Unwinds out of three entered spans.
                    fails(2);
                } else {
                    // Entered until the thread's locals are destroyed; the span itself
                    // is leaked on purpose, so it is entered and exited but never closed.
                    let span: &'static Span =
                        Box::leak(Box::new(korvith::span!(korvith::Level::INFO, "held")));
                    LEAKED.lock().unwrap().push(span);
                    HELD.with(|held| *held.borrow_mut() = Some(span.enter()));
                    leaf(t as u64);
                }
            })
        })
        .collect();
    let panicked = handles
        .into_iter()
        .map(|h| h.join().is_err())
        .filter(|&p| p)
        .count();
    assert_eq!(panicked, THREADS / 2);
    let spans = ledger.spans.lock().unwrap();
    let held: Vec<_> = spans.iter().filter(|(_, s)| s.closes == 0).collect();
    assert_eq!(
        held.len(),
        THREADS / 2,
        "the leaked spans are the only open ones"
    );
    assert!(
        held.iter()
            .all(|(_, s)| s.entered.values().all(|&n| n == 0)),
        "held spans were exited"
    );
    assert!(
        ledger.faults.lock().unwrap().is_empty(),
        "{:?}",
        ledger.faults.lock().unwrap()
    );
    assert_eq!(spans.len(), THREADS / 2 * 3 + THREADS / 2 * 2);
}

/// Holds spans given to it and drops them in its next `on_event`.
#[derive(Default)]
struct DropsInCallback {
    held: Mutex<Vec<Span>>,
}

impl Collector for DropsInCallback {
    fn on_event(&self, _: &Event<'_>) {
        // The last handles: the spans close inside this callback.
        self.held.lock().unwrap().clear();
    }
}

#[test]
fn spans_whose_last_handle_drops_inside_a_callback_are_closed() {
    let dropper = Arc::new(DropsInCallback::default());
    let ledger = with_ledger(|ledger| {
        // Its own spans, and spans of another collector (the ledger).
        let own = korvith::with_default(Arc::clone(&dropper), || {
            korvith::span!(korvith::Level::INFO, "own")
        });
        let other = korvith::span!(korvith::Level::INFO, "other");
        other.in_scope(|| leaf(1));
        dropper.held.lock().unwrap().extend([own, other]);
        korvith::with_default(Arc::clone(&dropper), || {
            korvith::event!(korvith::Level::INFO, "drop them")
        });
        assert!(dropper.held.lock().unwrap().is_empty());
        let _ = ledger;
    });
    assert_eq!(
        ledger.assert_balanced(),
        2,
        "`other` and `leaf` closed once"
    );
}
