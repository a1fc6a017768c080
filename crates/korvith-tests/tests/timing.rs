//! Span timing through `#[instrument]`: busy while entered, idle while alive but not
//! entered (an async span between polls), as the recorder receives it on close.

use korvith::recorder::Recorder;
use korvith::{instrument, Collector, Level, Span, SpanRef, Timing};
use korvith_tests::yield_now;
use std::future::Future;
use std::pin::Pin;
use std::sync::{Arc, Mutex};
use std::task::{Context, Wake, Waker};
use std::thread::sleep;
use std::time::{Duration, Instant};

const MS: Duration = Duration::from_millis(1);

#[instrument]
fn busy_for(ms: u64) {
    sleep(MS * ms as u32);
}

#[instrument]
async fn polled_three_times(ms: u64) {
    sleep(MS * ms as u32);
    yield_now().await;
    sleep(MS * ms as u32);
    yield_now().await;
    sleep(MS * ms as u32);
}

fn timing_of(rec: &Recorder, name: &str) -> Timing {
    let id = rec.span(name).id;
    rec.timing(id).expect("closed spans have their timing")
}

fn assert_consistent(t: &Timing) {
    assert!(t.closed() >= t.created(), "{t:?}");
    assert_eq!(
        t.busy() + t.idle(),
        t.closed().duration_since(t.created()),
        "{t:?}"
    );
}

#[test]
fn a_synchronous_body_is_busy_time() {
    let rec = Recorder::install();
    busy_for(30);
    let t = timing_of(&rec, "busy_for");
    assert_consistent(&t);
    assert!(t.busy() >= MS * 30, "{t:?}");
    assert!(t.idle() < t.busy(), "{t:?}");
}

#[test]
fn time_alive_but_not_entered_is_idle() {
    let rec = Recorder::install();
    let span = korvith::span!(Level::INFO, "waits");
    sleep(MS * 30);
    span.in_scope(|| sleep(MS * 20));
    sleep(MS * 10);
    drop(span);
    let t = timing_of(&rec, "waits");
    assert_consistent(&t);
    assert!(t.busy() >= MS * 20 && t.busy() < MS * 40, "{t:?}");
    assert!(t.idle() >= MS * 40, "{t:?}");
}

struct Noop;

impl Wake for Noop {
    fn wake(self: Arc<Self>) {}
}

#[test]
fn an_async_span_is_idle_between_polls() {
    let rec = Recorder::install();
    let mut future: Pin<Box<dyn Future<Output = ()>>> = Box::pin(polled_three_times(10));
    let waker = Waker::from(Arc::new(Noop));
    let mut cx = Context::from_waker(&waker);
    let mut polls = 0;
    loop {
        polls += 1;
        if future.as_mut().poll(&mut cx).is_ready() {
            break;
        }
        // Between polls: the span is alive and not entered.
        sleep(MS * 25);
    }
    drop(future);
    assert_eq!(polls, 3);
    let t = timing_of(&rec, "polled_three_times");
    assert_consistent(&t);
    assert!(t.busy() >= MS * 30, "three polls of 10 ms: {t:?}");
    assert!(t.idle() >= MS * 50, "two gaps of 25 ms: {t:?}");
    assert!(t.busy() < MS * 50, "the gaps are not busy: {t:?}");
}

/// Declines timing; keeps what the close callbacks receive.
#[derive(Default)]
struct Untimed(Mutex<Vec<Option<Timing>>>);

impl Collector for Untimed {
    fn wants_timing(&self) -> bool {
        false
    }
    fn on_close(&self, _: SpanRef, timing: Option<Timing>) {
        self.0.lock().unwrap().push(timing);
    }
}

#[test]
fn a_collector_that_declines_timing_gets_none() {
    let untimed = Arc::new(Untimed::default());
    korvith::with_default(Arc::clone(&untimed), || busy_for(1));
    assert_eq!(*untimed.0.lock().unwrap(), [None]);
}

/// Keeps the timing of every span it closes.
#[derive(Default)]
struct Closes(Mutex<Vec<Timing>>);

impl Collector for Closes {
    fn on_close(&self, _: SpanRef, timing: Option<Timing>) {
        self.0.lock().unwrap().extend(timing);
    }
}

/// Eight threads entering and exiting `span` at once, 20,000 times each.
fn race(span: &Span) {
    std::thread::scope(|s| {
        for _ in 0..8 {
            s.spawn(|| {
                for _ in 0..20_000 {
                    let _entered = span.enter();
                }
            });
        }
    });
}

#[test]
fn busy_is_the_time_entered_on_any_thread_while_threads_race() {
    // Exits often find another thread entered, and enters come in while an exit takes
    // the span out of its busy time: busy time is neither counted twice (the first
    // span, entered only by the racing threads) nor lost (the second, entered
    // throughout by this thread as well).
    let closes = Arc::new(Closes::default());
    let elapsed = korvith::with_default(Arc::clone(&closes), || {
        [false, true].map(|held| {
            let span = korvith::span!(Level::INFO, "raced");
            sleep(MS * 20);
            let start = Instant::now();
            {
                let _entered = held.then(|| span.enter());
                race(&span);
            }
            start.elapsed()
        })
    });
    let timings = closes.0.lock().unwrap().clone();
    let ([alone, held], [t_alone, t_held]) = (elapsed, [timings[0], timings[1]]);
    for t in [&t_alone, &t_held] {
        assert_consistent(t);
        assert!(t.idle() >= MS * 20, "{t:?}");
    }
    assert!(
        t_alone.busy() <= alone,
        "entered within {alone:?}: {t_alone:?}"
    );
    assert!(
        t_held.busy() + MS >= held,
        "entered throughout {held:?}: {t_held:?}"
    );
}
