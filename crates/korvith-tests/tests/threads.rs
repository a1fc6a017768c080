//! Spans across threads: created on one thread and entered on eight at once, an async
//! function's future polled on a different thread each time, all through a fan-out of two
//! collectors that must see the same spans, and enter/exit balanced on every thread.

use korvith::fanout::Fanout;
use korvith::filter::Filter;
use korvith::recorder::{Entry, Recorder};
use korvith::{instrument, Collector, Id, Level, NewSpan, Span, SpanRef, Timestamp, Timing};
use korvith_tests::yield_now;
use std::collections::{BTreeSet, HashMap};
use std::future::Future;
use std::pin::Pin;
use std::sync::{Arc, Barrier, Mutex};
use std::task::{Context, Poll, Wake, Waker};
use std::thread::{self, ThreadId};

#[instrument(level = "debug")]
fn leaf(i: usize) -> usize {
    i * 2
}

#[instrument]
fn worker(i: usize) -> usize {
    (0..10).map(leaf).sum::<usize>() + i
}

#[instrument]
async fn hops(n: u64) -> u64 {
    yield_now().await;
    yield_now().await;
    yield_now().await;
    n
}

/// What each thread did: enter and exit per span, in order; spans created and closed.
#[derive(Default)]
struct Tracker {
    per_thread: Mutex<HashMap<ThreadId, Vec<(bool, Id)>>>,
    created: Mutex<BTreeSet<Id>>,
    closed: Mutex<BTreeSet<Id>>,
}

impl Tracker {
    fn step(&self, enter: bool, span: SpanRef) {
        let mut map = self.per_thread.lock().unwrap();
        map.entry(thread::current().id())
            .or_default()
            .push((enter, span.id()));
    }
}

impl Collector for Tracker {
    fn on_new_span(&self, span: &NewSpan<'_>) {
        self.created.lock().unwrap().insert(span.id());
    }
    fn on_enter(&self, span: SpanRef, _: Option<Timestamp>) {
        self.step(true, span);
    }
    fn on_exit(&self, span: SpanRef, _: Option<Timestamp>) {
        self.step(false, span);
    }
    fn on_close(&self, span: SpanRef, _: Option<Timing>) {
        self.closed.lock().unwrap().insert(span.id());
    }
}

struct Noop;

impl Wake for Noop {
    fn wake(self: Arc<Self>) {}
}

/// Every thread's enters and exits nest like a stack and end empty.
fn assert_balanced(per_thread: &HashMap<ThreadId, Vec<(bool, Id)>>) {
    for (thread, steps) in per_thread {
        let mut stack = Vec::new();
        for (enter, id) in steps {
            if *enter {
                stack.push(*id);
            } else {
                assert_eq!(stack.pop(), Some(*id), "thread {thread:?}: {steps:?}");
            }
        }
        assert!(stack.is_empty(), "thread {thread:?} left {stack:?} entered");
    }
}

#[test]
fn eight_threads_share_spans_through_a_fanout_of_two_collectors() {
    let rec = Recorder::new();
    let quiet = Recorder::new();
    let tracker = Arc::new(Tracker::default());
    let fanout = Arc::new(
        Fanout::new()
            .with(rec.collector())
            .with(Arc::clone(&tracker))
            .with_filtered(quiet.collector(), Filter::parse("info").unwrap()),
    );

    let (job, future) = korvith::with_default(Arc::clone(&fanout), || {
        (korvith::span!(Level::INFO, "job"), Box::pin(hops(7)))
    });
    let job_id = job.id().expect("enabled");
    let start = Barrier::new(8);
    let results: Vec<usize> = thread::scope(|s| {
        let handles: Vec<_> = (0..8)
            .map(|i| {
                let (fanout, job, start) = (Arc::clone(&fanout), &job, &start);
                s.spawn(move || {
                    korvith::with_default(fanout, || {
                        start.wait();
                        // The same span, entered on eight threads at once.
                        let _in_job = job.enter();
                        assert_eq!(Span::current().id(), Some(job_id));
                        worker(i)
                    })
                })
            })
            .collect();
        handles.into_iter().map(|h| h.join().unwrap()).collect()
    });
    assert_eq!(results, (0..8).map(|i| 90 + i).collect::<Vec<_>>());

    // The async function's span is made when its future is first polled: here, where the
    // fan-out is installed. Every later poll is on a new thread with no collector of its
    // own: the span still reports to the collector it was made under.
    let mut future: Pin<Box<dyn Future<Output = u64> + Send>> = future;
    let waker = Waker::from(Arc::new(Noop));
    let first = korvith::with_default(Arc::clone(&fanout), || {
        future.as_mut().poll(&mut Context::from_waker(&waker))
    });
    assert!(first.is_pending());
    let mut polls = 1;
    let out = loop {
        polls += 1;
        let (ready, back) = thread::spawn(move || {
            let waker = Waker::from(Arc::new(Noop));
            let mut cx = Context::from_waker(&waker);
            (future.as_mut().poll(&mut cx), future)
        })
        .join()
        .unwrap();
        future = back;
        if let Poll::Ready(out) = ready {
            break out;
        }
    };
    assert_eq!((out, polls), (7, 4));
    drop(future);
    drop(job);

    // One job, one hops, 8 workers, 80 leaves: the recorder and the tracker saw the same.
    let spans = rec.spans();
    assert_eq!(spans.len(), 90);
    let recorded: BTreeSet<Id> = spans.iter().map(|s| s.id).collect();
    assert_eq!(recorded, *tracker.created.lock().unwrap());
    assert_eq!(
        recorded,
        *tracker.closed.lock().unwrap(),
        "every span closed"
    );
    // Each worker's parent is the job it ran in, entered on its thread; leaves are
    // children of their worker.
    let by_id: HashMap<Id, &korvith::recorder::SpanRecord> =
        spans.iter().map(|s| (s.id, s)).collect();
    for span in &spans {
        match span.name.as_str() {
            "worker" => assert_eq!(span.parent, Some(job_id)),
            "leaf" => assert_eq!(by_id[&span.parent.unwrap()].name, "worker"),
            _ => assert_eq!(span.parent, None, "{}", span.name),
        }
    }
    assert_balanced(&tracker.per_thread.lock().unwrap());
    // Four polls on four threads, each entering and exiting the async span once.
    let hops_id = rec.span("hops").id;
    let enters = rec
        .log()
        .iter()
        .filter(|e| **e == Entry::Enter(hops_id))
        .count();
    assert_eq!(enters, 4);

    // The filtered member of the fan-out saw only the spans at INFO: no leaves.
    let quiet_names: BTreeSet<String> = quiet.spans().into_iter().map(|s| s.name).collect();
    let want: BTreeSet<String> = ["job", "worker", "hops"]
        .iter()
        .map(|s| s.to_string())
        .collect();
    assert_eq!(quiet_names, want);
    assert_eq!(quiet.spans().len(), 10);
}

#[test]
fn spans_dropped_on_other_threads_close_once_and_ids_stay_unique() {
    let rec = Recorder::new();
    let spans: Vec<Span> = korvith::with_default(rec.collector(), || {
        (0..1000)
            .map(|_| korvith::span!(Level::INFO, "moved"))
            .collect()
    });
    let mut chunks: Vec<Vec<Span>> = Vec::new();
    let mut spans = spans.into_iter();
    for _ in 0..8 {
        chunks.push(spans.by_ref().take(125).collect());
    }
    thread::scope(|s| {
        for chunk in chunks {
            let collector = rec.collector();
            s.spawn(move || {
                korvith::with_default(collector, || {
                    // Clones, enters and drops on this thread; new spans reuse the slots
                    // freed here.
                    for span in &chunk {
                        let copy = span.clone();
                        let _entered = copy.enter();
                        drop(korvith::span!(Level::INFO, "fresh"));
                    }
                    drop(chunk);
                })
            });
        }
    });
    let log = rec.log();
    let created: Vec<Id> = rec.spans().iter().map(|s| s.id).collect();
    let unique: BTreeSet<Id> = created.iter().copied().collect();
    assert_eq!((created.len(), unique.len()), (2000, 2000));
    let closes = log.iter().filter(|e| matches!(e, Entry::Close(_))).count();
    assert_eq!(closes, 2000);
    let closed: BTreeSet<Id> = log
        .iter()
        .filter_map(|e| match e {
            Entry::Close(id) => Some(*id),
            _ => None,
        })
        .collect();
    assert_eq!(closed, unique);
}
