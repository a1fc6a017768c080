//! What an event costs the calling thread when the OTLP exporter sends it as a log record,
//! against the same event counted only (logs off) and a plain call.
//!
//!     cargo bench -p korvith-otlp --bench otlp_logs
//!
//! Each row runs in a fresh process of this program (a process has one global
//! collector), rows alternating for several rounds; every process also times the plain
//! call, and each figure is the median over rounds of its ratio to that. Events are
//! timed in chunks of one batch with the queue flushed (untimed) between chunks: the cost
//! on the calling thread while the export thread keeps up. Rows:
//!
//! * `logs off`: an event outside any span with log records turned off (it is counted);
//! * `log record`: the same event sent as a log record to a loopback sink answering 200;
//! * `in a span, as a log record too`: the event inside a sampled span, as a span event
//!   and a log record (`EventsInSpans::SpanEventsAndLogs`).
//!
//! Pin it on a shared machine: `taskset -c 2-5 cargo bench -p korvith-otlp --bench otlp_logs`.

// A benchmark may use newer Rust than the library's minimum (`black_box`).
#![allow(clippy::incompatible_msrv)]

#[path = "../tests/backend/mod.rs"]
mod backend;
mod rounds;

use korvith::Level;
use std::hint::black_box;
use std::time::{Duration, Instant};

const EVENTS: u64 = 100_000;
const ROUNDS: usize = 5;
const BATCH: u64 = 500;
const ROWS: [&str; 3] = ["logs off", "log record", "in a span, as a log record too"];

#[inline(never)]
fn plain(a: u64) -> u64 {
    black_box(a).wrapping_mul(31) ^ 7
}

#[inline(never)]
fn event(a: u64) -> u64 {
    korvith::event!(Level::INFO, a, "handled");
    a
}

/// ns per call of `f`, in chunks of one batch with `between` (untimed) after each.
fn per_call(f: impl Fn(u64) -> u64, between: impl Fn()) -> f64 {
    let mut timed = Duration::ZERO;
    for chunk in 0..EVENTS / BATCH {
        let t0 = Instant::now();
        for i in 0..BATCH {
            black_box(f(chunk * BATCH + i));
        }
        timed += t0.elapsed();
        between();
    }
    timed.as_nanos() as f64 / EVENTS as f64
}

/// One row, in this process: prints `plain NS row NS exported=N`.
fn row(name: &str) {
    let sink = backend::Backend::start(vec![backend::Act::Answer(backend::OK)]);
    let otlp = korvith_otlp::Builder::new()
        .endpoint(&sink.url)
        .queue_size(4 * BATCH as usize)
        .batch_size(BATCH as usize)
        .logs(name != "logs off")
        .events_in_spans(korvith_otlp::EventsInSpans::SpanEventsAndLogs)
        .report_errors(false)
        .install()
        .unwrap();
    let flush = || {
        otlp.collector().flush(Duration::from_secs(10));
    };
    let base = per_call(plain, || {});
    let with = if name.starts_with("in a span") {
        let span = korvith::span!(Level::INFO, "work");
        let _entered = span.enter();
        per_call(event, flush)
    } else {
        per_call(event, flush)
    };
    flush();
    let stats = otlp.collector().stats();
    println!(
        "plain {} row {} logs_exported={} logs_dropped={} outside={}",
        base, with, stats.logs.exported, stats.logs.dropped, stats.events_outside_spans
    );
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if let Some(i) = args.iter().position(|a| a == "--row") {
        return row(&args[i + 1]);
    }
    let results = rounds::run(&ROWS, ROUNDS);
    println!(
        "{} events per process, medians of {} rounds (release build)",
        EVENTS, ROUNDS
    );
    println!("| `event!(Level::INFO, a, \"handled\")` | ns per event | ratio to the plain call | notes |");
    println!("|---|---|---|---|");
    println!(
        "| plain function | {:.1} | 1.00x | |",
        rounds::median(results[0].0.clone())
    );
    for (r, name) in ROWS.iter().enumerate() {
        let (ratio, lo, hi) = rounds::ratios(&results[r]);
        println!(
            "| {} | {:.1} | {:.1}x ({:.1} to {:.1}) | {} |",
            name,
            rounds::median(results[r].1.clone()),
            ratio,
            lo,
            hi,
            results[r].2
        );
    }
}
