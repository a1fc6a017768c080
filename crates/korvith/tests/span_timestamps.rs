//! The timestamps collectors receive for spans: in order across threads as the clock
//! promises (a span's times are never smaller than a time taken before them on another
//! thread, ordered by an atomic), whether the span is made and closed on one thread or
//! moves between threads; and one reading for an exit and a close that are one step.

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
        CREATED.with(|c| c.set(nanos(span.created())));
    }
    fn on_enter(&self, _: SpanRef, at: Option<Timestamp>) {
        ENTERED.with(|c| c.set(nanos(at)));
    }
    fn on_exit(&self, span: SpanRef, at: Option<Timestamp>) {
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
/// drop, `entered` and its drop); checks each of their times against `seen`, the latest
/// time another thread published before, and returns the latest close.
fn spans_after(seen: u64) -> u64 {
    let mut latest = seen;
    for form in 0..3 {
        match form {
            0 => {
                instrumented(1);
            }
            1 => {
                let span = korvith::span!(Level::INFO, "entered");
                span.in_scope(|| ());
            }
            _ => drop(korvith::span!(Level::INFO, "owned").entered()),
        }
        let times = [
            CREATED.with(Cell::get),
            ENTERED.with(Cell::get),
            EXITED.with(Cell::get),
        ];
        let timing = closed();
        assert_eq!(timing.created().as_nanos(), times[0]);
        for (name, t) in [("created", times[0]), ("entered", times[1])]
            .into_iter()
            .chain([("exited", times[2]), ("closed", timing.closed().as_nanos())])
        {
            assert!(t >= latest, "form {form}: {name} at {t}, after {latest}");
            latest = t;
        }
    }
    latest
}

#[test]
fn span_times_are_in_order_across_threads() {
    // Two threads make spans in turn as fast as they can, each publishing its latest
    // close and checking every time its next spans get against the other's.
    let times = Arc::new(Times::default());
    let latest = Arc::new(AtomicU64::new(0));
    let start = Arc::new(Barrier::new(2));
    let threads: Vec<_> = (0..2)
        .map(|_| {
            let (times, latest, start) = (times.clone(), latest.clone(), start.clone());
            std::thread::spawn(move || {
                korvith::with_default(times, || {
                    start.wait();
                    let until = Instant::now() + Duration::from_millis(300);
                    let mut rounds = 0u64;
                    while Instant::now() < until {
                        let seen = latest.load(Ordering::Acquire);
                        latest.fetch_max(spans_after(seen), Ordering::AcqRel);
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
