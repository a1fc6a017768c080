//! The timestamps collectors receive for spans: in order across threads as the clock
//! promises (a span's times are never smaller than a time taken before them on another
//! thread, ordered by an atomic), whether the span is made and closed on one thread or
//! moves between threads; and one reading for an exit and a close that are one step.
//! Readings taken without the counter's fence show up out of order here in a release
//! build (check 46-clock runs this file so); a debug build's path from a thread's last
//! load to its next reading is too long for them to.

use korvith::{instrument, Collector, Level, NewSpan, Span, SpanRef, Timestamp, Timing};
use std::cell::Cell;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::mpsc;
use std::sync::{Arc, Barrier, Mutex};
use std::time::{Duration, Instant};

thread_local! {
    // The last of each time this thread's callbacks received.
    static CREATED: Cell<u64> = const { Cell::new(0) };
    static ENTERED: Cell<u64> = const { Cell::new(0) };
    static EXITED: Cell<u64> = const { Cell::new(0) };
    static CLOSED: Cell<Option<Timing>> = const { Cell::new(None) };
    // The latest time any thread's callbacks had published when this thread last looked,
    // just before its next call of the runtime.
    static SEEN: Cell<u64> = const { Cell::new(0) };
}

// The latest time any callback received (published as soon as it is received), and how
// many times were smaller than one published before the call that read them.
static LATEST: AtomicU64 = AtomicU64::new(0);
static BEHIND: AtomicU64 = AtomicU64::new(0);

/// Checks `t`, a time the runtime just read, against what was published before the call
/// that read it, and publishes it.
fn check_and_publish(t: u64) {
    if t < SEEN.with(Cell::get) {
        BEHIND.fetch_add(1, Ordering::Relaxed);
    }
    LATEST.fetch_max(t, Ordering::AcqRel);
}

/// Looks at the latest published time, before a call of the runtime.
fn look() {
    SEEN.with(|seen| seen.set(LATEST.load(Ordering::Acquire)));
}

/// A span handed to another thread, and where that thread says it has dropped it.
type Handed = (Span, mpsc::Sender<u64>);

/// Keeps the last times its callbacks received on each thread; hands the span it exits to
/// `hand_over`, when set, and waits for it to be dropped there.
#[derive(Default)]
struct Times {
    hand_over: Mutex<Option<mpsc::Sender<Handed>>>,
}

fn nanos(at: Option<Timestamp>) -> u64 {
    at.expect("timed").as_nanos()
}

impl Collector for Times {
    fn on_new_span(&self, span: &NewSpan<'_>) {
        check_and_publish(nanos(span.created()));
        CREATED.with(|c| c.set(nanos(span.created())));
    }
    fn on_enter(&self, _: SpanRef, at: Option<Timestamp>) {
        check_and_publish(nanos(at));
        ENTERED.with(|c| c.set(nanos(at)));
    }
    fn on_exit(&self, span: SpanRef, at: Option<Timestamp>) {
        check_and_publish(nanos(at));
        EXITED.with(|c| c.set(nanos(at)));
        let hand_over = self.hand_over.lock().unwrap().clone();
        if let (Some(to), "handed") = (hand_over, span.metadata().name()) {
            let (done, wait) = mpsc::channel();
            to.send((Span::current(), done)).unwrap();
            // The other thread's time, taken before it dropped its handle.
            let _ = wait.recv();
        }
    }
    fn on_close(&self, _: SpanRef, timing: Option<Timing>) {
        if let Some(t) = timing {
            check_and_publish(t.closed().as_nanos());
        }
        CLOSED.with(|c| c.set(timing));
    }
}

fn closed() -> Timing {
    CLOSED.with(Cell::take).expect("a timed close")
}

#[instrument]
fn instrumented(n: u64) -> u64 {
    n + 1
}

/// Makes and closes spans in the three ways code does (`#[instrument]`, `enter` and a
/// drop, `entered` and its drop), looking at the latest published time before each call
/// of the runtime (the generated code's four come one after another: before the call).
fn spans_in_turn() {
    look();
    instrumented(1);
    look();
    let span = korvith::span!(Level::INFO, "entered");
    look();
    let entered = span.enter();
    look();
    drop(entered);
    look();
    drop(span);
    look();
    let owned = korvith::span!(Level::INFO, "owned").entered();
    look();
    drop(owned);
}

#[test]
fn span_times_are_in_order_across_threads() {
    // Two threads make spans at once as fast as they can. Every time a callback receives
    // is published at once, and none may be smaller than one published before the call
    // of the runtime that read it, on either thread.
    let times = Arc::new(Times::default());
    let start = Arc::new(Barrier::new(2));
    let threads: Vec<_> = (0..2)
        .map(|_| {
            let (times, start) = (times.clone(), start.clone());
            std::thread::spawn(move || {
                korvith::with_default(times, || {
                    start.wait();
                    let until = Instant::now() + Duration::from_millis(300);
                    let mut rounds = 0u64;
                    while Instant::now() < until {
                        spans_in_turn();
                        rounds += 1;
                    }
                    rounds
                })
            })
        })
        .collect();
    for thread in threads {
        assert!(thread.join().unwrap() > 1_000, "too few rounds to tell");
    }
    let behind = BEHIND.load(Ordering::Relaxed);
    assert_eq!(
        behind, 0,
        "{behind} times smaller than one published before"
    );
}

#[test]
fn a_span_made_on_one_thread_is_entered_and_closed_on_another_after_it() {
    let times = Arc::new(Times::default());
    let (send, receive) = mpsc::sync_channel::<(Span, u64)>(0);
    let other = std::thread::spawn(move || {
        for (span, created) in receive {
            let entered = span.entered();
            let enter = ENTERED.with(Cell::get);
            drop(entered);
            let (exit, timing) = (EXITED.with(Cell::get), closed());
            assert!(enter >= created, "entered at {enter}, made at {created}");
            assert!(exit >= enter, "exited at {exit}, entered at {enter}");
            assert!(
                timing.closed().as_nanos() >= exit,
                "{timing:?}, exited at {exit}"
            );
            assert_eq!(timing.created().as_nanos(), created);
        }
    });
    korvith::with_default(times, || {
        for _ in 0..2_000 {
            let span = korvith::span!(Level::INFO, "moves");
            send.send((span, CREATED.with(Cell::get))).unwrap();
        }
    });
    drop(send);
    other.join().unwrap();
}

#[test]
fn a_close_after_another_thread_held_the_span_reads_the_clock_again() {
    // The collector's `on_exit` hands the span to another thread, which takes the time
    // and drops its handle before `on_exit` returns: the close that follows comes after
    // that time, though the exit's reading came before it.
    let times = Arc::new(Times::default());
    let (to, handed) = mpsc::channel::<Handed>();
    *times.hand_over.lock().unwrap() = Some(to);
    let other = std::thread::spawn(move || {
        let mut latest = 0;
        for (span, done) in handed {
            latest = Timestamp::now().as_nanos();
            drop(span);
            done.send(latest).unwrap();
        }
        latest
    });
    let timing = korvith::with_default(times.clone(), || {
        drop(korvith::span!(Level::INFO, "handed").entered());
        closed()
    });
    *times.hand_over.lock().unwrap() = None;
    let there = other.join().unwrap();
    let exit = EXITED.with(Cell::get);
    assert!(
        there > exit,
        "the other thread's time {there} after the exit {exit}"
    );
    assert!(
        timing.closed().as_nanos() >= there,
        "closed at {:?}, after a time of {there} on the other thread",
        timing.closed()
    );
}

#[test]
fn an_owned_guard_exits_and_closes_at_one_time_and_keeps_busy_and_idle() {
    let times = Arc::new(Times::default());
    korvith::with_default(times, || {
        // The guard holds the last handle: one step, one reading.
        let entered = korvith::span!(Level::INFO, "owned").entered();
        std::thread::sleep(Duration::from_millis(20));
        drop(entered);
        let (exit, timing) = (EXITED.with(Cell::get), closed());
        assert_eq!(timing.closed().as_nanos(), exit);
        assert!(timing.busy() >= Duration::from_millis(20), "{timing:?}");
        assert!(timing.idle() < Duration::from_millis(5), "{timing:?}");

        // Another handle outlives the guard: the close is its own moment, later.
        let entered = korvith::span!(Level::INFO, "kept").entered();
        let kept = entered.span().clone();
        drop(entered);
        let exit = EXITED.with(Cell::get);
        std::thread::sleep(Duration::from_millis(20));
        drop(kept);
        let timing = closed();
        assert!(
            timing.closed().as_nanos() >= exit + 20_000_000,
            "closed {timing:?}, exited at {exit}"
        );
        assert!(timing.idle() >= Duration::from_millis(20), "{timing:?}");
    });
}
