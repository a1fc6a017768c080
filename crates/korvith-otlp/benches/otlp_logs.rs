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

use korvith::Level;
use std::hint::black_box;
use std::process::Command;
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

fn median(mut xs: Vec<f64>) -> f64 {
    xs.sort_by(|a, b| a.partial_cmp(b).unwrap());
    xs[xs.len() / 2]
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if let Some(i) = args.iter().position(|a| a == "--row") {
        return row(&args[i + 1]);
    }
    let me = std::env::current_exe().unwrap();
    let mut results: Vec<(Vec<f64>, Vec<f64>, String)> = ROWS
        .iter()
        .map(|_| (vec![], vec![], String::new()))
        .collect();
    for _ in 0..ROUNDS {
        for (r, name) in ROWS.iter().enumerate() {
            let out = Command::new(&me).args(["--row", name]).output().unwrap();
            assert!(
                out.status.success(),
                "{}",
                String::from_utf8_lossy(&out.stderr)
            );
            let text = String::from_utf8(out.stdout).unwrap();
            let words: Vec<&str> = text.split_whitespace().collect();
            results[r].0.push(words[1].parse().unwrap());
            results[r].1.push(words[3].parse().unwrap());
            results[r].2 = words[4..].join(" ");
        }
    }
    println!(
        "{} events per process, medians of {} rounds (release build)",
        EVENTS, ROUNDS
    );
    println!("| `event!(Level::INFO, a, \"handled\")` | ns per event | ratio to the plain call | notes |");
    println!("|---|---|---|---|");
    println!(
        "| plain function | {:.1} | 1.00x | |",
        median(results[0].0.clone())
    );
    for (r, name) in ROWS.iter().enumerate() {
        let ratios: Vec<f64> = results[r]
            .0
            .iter()
            .zip(&results[r].1)
            .map(|(b, w)| w / b)
            .collect();
        let lo = ratios.iter().cloned().fold(f64::INFINITY, f64::min);
        let hi = ratios.iter().cloned().fold(0.0, f64::max);
        println!(
            "| {} | {:.1} | {:.1}x ({:.1} to {:.1}) | {} |",
            name,
            median(results[r].1.clone()),
            median(ratios),
            lo,
            hi,
            results[r].2
        );
    }
}
