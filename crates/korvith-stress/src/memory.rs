//! Resident memory after many spans and many short-lived threads: the figure at the end
//! must be where it was after a tenth of the work.

use crate::work::{outer, short_thread};
use korvith::printer::Printer;
use std::thread;

const THREADS: u64 = 8;
// What the runtime may still grow by between the two readings: allocator noise.
const SLACK_KIB: u64 = 1024;

/// The resident set size of this process, KiB.
fn rss_kib() -> u64 {
    let status = std::fs::read_to_string("/proc/self/status").expect("/proc/self/status");
    status
        .lines()
        .find_map(|line| line.strip_prefix("VmRSS:"))
        .and_then(|rest| rest.trim().trim_end_matches("kB").trim().parse().ok())
        .expect("a VmRSS line")
}

/// `spans` spans (two per call), spread over `THREADS` threads.
fn spans_on_threads(spans: u64) {
    let calls = spans / 2 / THREADS;
    let workers: Vec<_> = (0..THREADS)
        .map(|t| {
            thread::spawn(move || {
                for i in 0..calls {
                    outer(t * calls + i);
                }
            })
        })
        .collect();
    for worker in workers {
        worker.join().expect("a worker");
    }
}

/// `count` short-lived threads, `THREADS` at a time.
fn short_threads(count: u64) {
    for _ in 0..count / THREADS {
        let wave: Vec<_> = (0..THREADS).map(|_| thread::spawn(short_thread)).collect();
        for thread in wave {
            thread.join().expect("a short thread");
        }
    }
}

fn compare(what: &str, small: (u64, u64), large: (u64, u64)) -> bool {
    let grew = large.1.saturating_sub(small.1);
    let ok = grew <= SLACK_KIB;
    println!(
        "{}: {} KiB after {}, {} KiB after {} ({:+} KiB): {}",
        what,
        small.1,
        small.0,
        large.1,
        large.0,
        large.1 as i64 - small.1 as i64,
        if ok { "flat" } else { "GREW" }
    );
    ok
}

pub fn run(spans: u64, threads: u64) -> bool {
    // The printer keeps every open span (its fields, for the lines of events inside it)
    // and writes only the events, so the run measures the runtime more than formatting.
    korvith::set_global(Printer::to_writer(std::io::sink())).expect("the only global collector");
    let start = rss_kib();
    let clock = std::time::Instant::now();
    let tenth = spans / 10;
    spans_on_threads(tenth);
    let after_tenth = rss_kib();
    spans_on_threads(spans - tenth);
    let after_all = rss_kib();
    let spans_ok = compare(
        &format!("spans over {} threads", THREADS),
        (tenth, after_tenth),
        (spans, after_all),
    );
    println!("  ({:.1?})", clock.elapsed());
    let clock = std::time::Instant::now();
    short_threads(threads / 10);
    let after_tenth_threads = rss_kib();
    short_threads(threads - threads / 10);
    let after_threads = rss_kib();
    let threads_ok = compare(
        "short-lived threads (spans in their locals' destructors too)",
        (threads / 10, after_tenth_threads),
        (threads, after_threads),
    );
    println!("  ({:.1?}); at start: {} KiB", clock.elapsed(), start);
    spans_ok && threads_ok
}
