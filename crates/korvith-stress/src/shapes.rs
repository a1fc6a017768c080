//! Concurrent workloads over every output at once, for AddressSanitizer to watch: spans
//! shared, cloned, entered and dropped on many threads, futures moved between threads
//! and dropped unfinished, scoped collectors dropped out of order, a fan-out member that
//! panics, threads that end inside spans or make spans in their locals' destructors.

use crate::work::{outer, short_thread};
use korvith::chrome_trace::ChromeTrace;
use korvith::fanout::Fanout;
use korvith::json_lines::JsonLines;
use korvith::printer::Printer;
use korvith::recorder::Recorder;
use korvith::{Collector, Instrument, Level, Metadata, Span};
use std::future::Future;
use std::pin::Pin;
use std::sync::{Arc, Barrier};
use std::task::{Context, Poll, Wake, Waker};
use std::thread;

const THREADS: usize = 8;
const PANIC: &str = "korvith-stress: a planned panic";

/// A fan-out member whose `enabled` panics for every third call site line.
struct Panicky;

impl Collector for Panicky {
    fn enabled(&self, metadata: &Metadata) -> bool {
        if metadata.line() % 3 == 0 {
            panic!("{}", PANIC);
        }
        true
    }
    fn on_exit(&self, _: korvith::SpanRef, _: Option<korvith::Timestamp>) {
        panic!("{}", PANIC);
    }
}

struct Noop;

impl Wake for Noop {
    fn wake(self: Arc<Self>) {}
}

/// Pending as many more times as it holds (waking itself each time), then ready.
struct Yields(u32);

impl Future for Yields {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 == 0 {
            return Poll::Ready(());
        }
        self.0 -= 1;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

fn poll<F: Future + Unpin>(future: &mut F) -> Poll<F::Output> {
    let waker = Waker::from(Arc::new(Noop));
    Pin::new(future).poll(&mut Context::from_waker(&waker))
}

#[korvith::instrument]
async fn task(polls: u32) -> u32 {
    Yields(polls).await;
    outer(u64::from(polls));
    polls
}

fn shared_spans(rounds: u64) {
    let span = korvith::span!(Level::INFO, "shared", round = rounds);
    let entered = span.enter();
    let start = Arc::new(Barrier::new(THREADS));
    let workers: Vec<_> = (0..THREADS)
        .map(|t| {
            let (span, start) = (span.clone(), Arc::clone(&start));
            thread::spawn(move || {
                start.wait();
                for i in 0..rounds {
                    let clone = span.clone();
                    clone.in_scope(|| outer(i + t as u64));
                    clone.record("round", i);
                    drop(clone);
                }
            })
        })
        .collect();
    for worker in workers {
        worker.join().expect("a worker");
    }
    drop(entered);
}

fn futures_between_threads(rounds: u64) {
    for round in 0..rounds {
        let mut future = Box::pin(task(4));
        let polls = round % 6;
        for _ in 0..polls {
            future = thread::spawn(move || {
                let _ = poll(&mut future);
                future
            })
            .join()
            .expect("a poll");
        }
        thread::spawn(move || drop(future)).join().expect("a drop");
        let mut explicit = Box::pin(Yields(2).instrument(korvith::span!(Level::INFO, "explicit")));
        let _ = poll(&mut explicit);
        thread::spawn(move || drop(explicit))
            .join()
            .expect("a drop");
    }
}

fn scoped_out_of_order(rounds: u64) {
    for round in 0..rounds {
        let recorders: Vec<Recorder> = (0..3).map(|_| Recorder::new()).collect();
        let mut guards: Vec<_> = recorders
            .iter()
            .map(|r| Some(korvith::set_default(r.collector())))
            .collect();
        for step in 0..3 {
            let at = ((round as usize) + step * 2) % 3;
            guards[at] = None;
            outer(round);
        }
        let total: usize = recorders.iter().map(|r| r.spans().len()).sum();
        assert!(total <= 6, "at most two spans per call");
    }
}

fn threads_ending_inside_spans() {
    let workers: Vec<_> = (0..THREADS)
        .map(|t| {
            thread::spawn(move || {
                short_thread();
                let span = korvith::span!(Level::INFO, "unwound", t = t);
                let _entered = span.enter();
                if t % 2 == 0 {
                    panic!("{}", PANIC);
                }
            })
        })
        .collect();
    for worker in workers {
        let _ = worker.join();
    }
}

pub fn run(rounds: u64) -> bool {
    let default_hook = std::panic::take_hook();
    std::panic::set_hook(Box::new(move |info| {
        let ours = info.payload().downcast_ref::<String>().map(String::as_str) == Some(PANIC);
        if !ours {
            default_hook(info);
        }
    }));
    let path = std::env::temp_dir().join(format!("korvith-stress-{}.json", std::process::id()));
    let (trace, guard) = ChromeTrace::to_file(&path).expect("a trace file");
    korvith::set_global(
        Fanout::new()
            .with(Printer::to_writer(std::io::sink()))
            .with(JsonLines::new(std::io::sink()))
            .with(trace)
            .with(Panicky),
    )
    .expect("the only global collector");
    let root = korvith::span!(Level::INFO, "root");
    let _root = root.enter();
    shared_spans(rounds);
    futures_between_threads(rounds / 4);
    scoped_out_of_order(rounds);
    threads_ending_inside_spans();
    guard.flush().expect("a flush");
    drop(guard);
    let written = std::fs::metadata(&path).map(|m| m.len()).unwrap_or(0);
    let _ = std::fs::remove_file(&path);
    assert!(
        Span::current().id() == root.id(),
        "the root is still current"
    );
    println!(
        "shapes: {} rounds on {} threads over the printer, JSON lines, a Chrome trace ({} bytes) and a panicking member: done",
        rounds, THREADS, written
    );
    true
}
