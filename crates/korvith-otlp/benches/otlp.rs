//! What the OTLP exporter costs an instrumented call, and how fast it exports.
//!
//!     cargo bench -p korvith-otlp --bench otlp
//!
//! Each row runs in a fresh process of this program (a process has one global
//! collector), alternating rows for several rounds; every process also times the plain
//! call, and each figure is reported as the median over rounds of its ratio to that.
//! Within a process calls are timed 1,000 at a time (500 for `sampled`) and the median
//! chunk taken, so that time the machine gave to other processes does not count.
//! Rows:
//!
//! * `disabled`: `#[instrument]` with nothing installed;
//! * `noop collector`: a collector that does nothing installed instead, what the runtime
//!   itself costs for an enabled span (the floor for the rows below);
//! * `unsampled`: the exporter installed with `Sampler::Never`;
//! * `sampled`: the exporter installed, every span exported to a loopback sink that
//!   answers 200 at once; timed in chunks of 500 calls with the queue flushed between
//!   chunks, so this is the cost on the calling thread while the export thread is idle;
//! * `exporting`: the same, timed over one run of calls while the export thread encodes
//!   and sends the batches that fill meanwhile (the cost a busy program sees);
//! * `8 threads`: `exporting` on 8 threads at once, each timing itself: the slowest
//!   thread against one thread alone in the same process; `8 threads, no-op collector`
//!   is the same with the no-op collector, what the runtime and the machine give, and
//!   `8 threads, unsampled` with the exporter's `Sampler::Never` (records, no batches),
//!   and `8 threads, warm` after a first untimed run of the same, so that the batches
//!   the queue holds at its fullest are made (and their memory first touched) before
//!   the timed run, as in a program that has run for a while;
//! * `export`: the export thread alone: spans made while the sink holds back its first
//!   answer, then timed from the sink's release to the last acknowledgement (encoding
//!   and sending over one kept-alive connection);
//! * `throughput`: spans per second from creation to the sink's acknowledgement;
//! * `clock`: one `korvith::Timestamp::now()`, which a sampled span reads twice (its
//!   start and end).
//!
//! Every process first reads the clock for 150 ms, so that the runtime's clock has
//! calibrated the CPU's counter where it can (as in any program that runs for longer),
//! before anything is timed.
//!
//! Run it pinned on a shared machine: `taskset -c 2-11 cargo bench -p korvith-otlp
//! --bench otlp` (the 8-thread row wants 8 CPUs for the application threads, and the
//! export thread and the sink run beside them).

// A benchmark may use newer Rust than the library's minimum (`black_box`).
#![allow(clippy::incompatible_msrv)]

mod rounds;

use rounds::median;
use std::hint::black_box;
use std::io::{BufRead, BufReader, Read, Write};
use std::net::TcpListener;
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::{Arc, Barrier};
use std::time::{Duration, Instant};

const CALLS: u64 = 200_000;
const ROUNDS: usize = 5;
const BATCH: u64 = 500;
const THREADS: usize = 8;

#[inline(never)]
fn plain(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31) ^ black_box(b).len() as u64
}

#[korvith::instrument]
#[inline(never)]
fn instrumented(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31) ^ black_box(b).len() as u64
}

/// A loopback endpoint answering every request with 200, each once `open` is set.
fn sink(open: Arc<AtomicBool>) -> String {
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
    std::thread::spawn(move || {
        for stream in listener.incoming().flatten() {
            let open = Arc::clone(&open);
            std::thread::spawn(move || {
                // Requests one after another on the connection, for as long as the
                // client keeps it.
                let mut reader = BufReader::new(stream.try_clone().unwrap());
                let mut stream = stream;
                let mut body = Vec::new();
                loop {
                    let mut length = 0usize;
                    loop {
                        let mut line = String::new();
                        if reader.read_line(&mut line).unwrap_or(0) == 0 {
                            return;
                        }
                        if line == "\r\n" {
                            break;
                        }
                        if let Some(v) = line.to_ascii_lowercase().strip_prefix("content-length:") {
                            length = v.trim().parse().unwrap_or(0);
                        }
                    }
                    body.resize(length, 0);
                    if reader.read_exact(&mut body).is_err() {
                        return;
                    }
                    while !open.load(Ordering::Acquire) {
                        std::thread::sleep(Duration::from_micros(100));
                    }
                    let answer = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                    if stream.write_all(answer).is_err() {
                        return;
                    }
                }
            });
        }
    });
    url
}

/// The cost on the calling thread with the exporter keeping up: calls in chunks of one
/// batch, each chunk timed, then the queue flushed (untimed) so finished spans do not
/// pile up in memory.
fn per_call_flushed(f: impl Fn(u64) -> u64, otlp: &korvith_otlp::OtlpCollector) -> f64 {
    let mut chunks = Vec::new();
    for chunk in 0..(CALLS + CALLS / 10) / BATCH {
        let t0 = Instant::now();
        for i in 0..BATCH {
            black_box(f(chunk * BATCH + i));
        }
        if chunk >= CALLS / 10 / BATCH {
            chunks.push(t0.elapsed().as_nanos() as f64 / BATCH as f64);
        }
        otlp.flush(Duration::from_secs(10));
    }
    median(chunks)
}

fn per_call(f: impl Fn(u64) -> u64) -> f64 {
    per_call_n(f, CALLS)
}

/// Calls to time at a time: each figure is the median over such chunks, so that the
/// chunks in which the shared machine gave the CPU to another process do not count.
const CHUNK: u64 = 1000;

fn per_call_n(f: impl Fn(u64) -> u64, calls: u64) -> f64 {
    for i in 0..calls / 10 {
        black_box(f(i));
    }
    let mut chunks = Vec::with_capacity((calls / CHUNK) as usize);
    for chunk in 0..calls / CHUNK {
        let t0 = Instant::now();
        for i in 0..CHUNK {
            black_box(f(chunk * CHUNK + i));
        }
        chunks.push(t0.elapsed().as_nanos() as f64 / CHUNK as f64);
    }
    median(chunks)
}

/// One thread alone, then `THREADS` threads at once (each timing its own calls); returns
/// the one thread's ns per call and the slowest of the threads'.
fn alone_and_together(calls: u64) -> (f64, f64) {
    let one = per_call_n(|i| instrumented(i, "x"), calls);
    let start = Arc::new(Barrier::new(THREADS));
    let threads: Vec<_> = (0..THREADS)
        .map(|_| {
            let start = Arc::clone(&start);
            std::thread::spawn(move || {
                start.wait();
                per_call_n(|i| instrumented(i, "x"), calls)
            })
        })
        .collect();
    let slowest = threads
        .into_iter()
        .map(|t| t.join().unwrap())
        .fold(0.0, f64::max);
    (one, slowest)
}

/// Reads the clock for a while: the runtime's calibration of the CPU's counter takes
/// readings over the first 100 ms.
fn warm_clock() {
    let t0 = Instant::now();
    while t0.elapsed() < Duration::from_millis(150) {
        black_box(korvith::Timestamp::now());
        std::thread::sleep(Duration::from_millis(1));
    }
}

/// One row, in this process: prints `plain NS row NS extra`.
fn row(name: &str) {
    warm_clock();
    if name == "clock" {
        let base = per_call(|i| plain(i, "x"));
        let clock = per_call(|i| black_box(korvith::Timestamp::now()).as_nanos() ^ i);
        println!("plain {} row {}", base, clock);
        return;
    }
    let open = Arc::new(AtomicBool::new(name != "export"));
    let builder = korvith_otlp::Builder::new()
        .endpoint(&sink(Arc::clone(&open)))
        .queue_size(4 * CALLS as usize)
        .batch_size(BATCH as usize)
        .delay(Duration::from_millis(50));
    struct Noop;
    impl korvith::Collector for Noop {
        fn wants_timing(&self) -> bool {
            false
        }
    }
    let otlp = match name {
        "disabled" => None,
        "noop collector" | "8 threads, no-op collector" => {
            korvith::set_global(Noop).unwrap();
            None
        }
        "unsampled" | "8 threads, unsampled" => Some(
            builder
                .sampler(korvith_otlp::Sampler::Never)
                .install()
                .unwrap(),
        ),
        _ => Some(builder.install().unwrap()),
    };
    if name == "throughput" {
        let t0 = Instant::now();
        for i in 0..CALLS {
            black_box(instrumented(i, "x"));
        }
        let otlp = otlp.unwrap();
        assert!(otlp.collector().flush(Duration::from_secs(60)));
        let secs = t0.elapsed().as_secs_f64();
        let stats = otlp.collector().stats();
        assert_eq!(
            (stats.exported, stats.dropped, stats.failed),
            (CALLS, 0, 0),
            "{stats:?}"
        );
        println!("plain 1 row {} spans/s", CALLS as f64 / secs);
        return;
    }
    if name == "export" {
        // The first batch waits for its answer; the rest pile up in the queue.
        for i in 0..CALLS {
            black_box(instrumented(i, "x"));
        }
        let otlp = otlp.unwrap();
        let t0 = Instant::now();
        open.store(true, Ordering::Release);
        assert!(otlp.collector().flush(Duration::from_secs(60)));
        let secs = t0.elapsed().as_secs_f64();
        let stats = otlp.collector().stats();
        assert_eq!(
            (stats.exported, stats.dropped, stats.failed),
            (CALLS, 0, 0),
            "{stats:?}"
        );
        println!("plain 1 row {} spans/s", (CALLS - BATCH) as f64 / secs);
        return;
    }
    if name.starts_with("8 threads") {
        let base = per_call(|i| plain(i, "x"));
        if name.ends_with("warm") {
            // The queue's memory grown once (every batch that the run will need made and
            // sent), as in a program that has been running for a while.
            alone_and_together(CALLS / 4);
            if let Some(o) = &otlp {
                o.collector().flush(Duration::from_secs(60));
            }
        }
        let (one, slowest) = alone_and_together(CALLS / 4);
        let s = match otlp {
            Some(o) => {
                o.collector().flush(Duration::from_secs(60));
                o.collector().stats()
            }
            None => korvith_otlp::Stats::default(),
        };
        println!(
            "plain {} row {} one={:.1}ns slowest={:.1}ns exported={} dropped={} failed={}",
            base,
            slowest / one,
            one,
            slowest,
            s.exported,
            s.dropped,
            s.failed
        );
        return;
    }
    let base = per_call(|i| plain(i, "x"));
    let with = match (&otlp, name) {
        (Some(o), "sampled") => per_call_flushed(|i| instrumented(i, "x"), o.collector()),
        _ => per_call(|i| instrumented(i, "x")),
    };
    let extra = match &otlp {
        Some(o) => {
            o.collector().flush(Duration::from_secs(60));
            let s = o.collector().stats();
            format!(
                "exported={} dropped={} failed={}",
                s.exported, s.dropped, s.failed
            )
        }
        None => String::new(),
    };
    println!("plain {} row {} {}", base, with, extra);
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if let Some(i) = args.iter().position(|a| a == "--row") {
        return row(&args[i + 1]);
    }
    let rows = [
        "disabled",
        "noop collector",
        "unsampled",
        "sampled",
        "exporting",
        "8 threads",
        "export",
        "throughput",
        "8 threads, no-op collector",
        "clock",
        "8 threads, unsampled",
        "8 threads, warm",
    ];
    let results = rounds::run(&rows, ROUNDS);
    println!(
        "{} calls per process, medians of {} rounds (release build)",
        CALLS, ROUNDS
    );
    println!("| case | ns per call | ratio to the plain call | notes |");
    println!("|---|---|---|---|");
    let plain_ns = median(results[0].0.clone());
    println!("| plain function | {:.1} | 1.00x | |", plain_ns);
    for (r, name) in rows.iter().enumerate().take(5) {
        let (ratio, lo, hi) = rounds::ratios(&results[r]);
        println!(
            "| instrumented, {} | {:.1} | {:.2}x ({:.2} to {:.2}) | {} |",
            name,
            median(results[r].1.clone()),
            ratio,
            lo,
            hi,
            results[r].2
        );
    }
    // A row's median over the rounds with its lowest and highest.
    let spread = |r: usize| {
        let xs = &results[r].1;
        let lo = xs.iter().cloned().fold(f64::INFINITY, f64::min);
        let hi = xs.iter().cloned().fold(0.0, f64::max);
        (median(xs.clone()), lo, hi)
    };
    let (mid, lo, hi) = spread(5);
    println!(
        "| {} threads at once, exporting: slowest thread / one thread | | {:.2}x ({:.2} to {:.2}) | {} |",
        THREADS,
        mid,
        lo,
        hi,
        results[5].2
    );
    let (mid, lo, hi) = spread(6);
    println!(
        "| export thread alone: encode and send to a loopback sink | {:.0} spans/s ({:.0} to {:.0}) | | |",
        mid,
        lo,
        hi
    );
    let (mid, lo, hi) = spread(7);
    println!(
        "| export throughput, creation to acknowledgement | {:.0} spans/s ({:.0} to {:.0}) | | |",
        mid, lo, hi
    );
    let (mid, lo, hi) = spread(8);
    println!(
        "| {} threads at once, no-op collector (the control): slowest thread / one thread | | {:.2}x ({:.2} to {:.2}) | |",
        THREADS,
        mid,
        lo,
        hi
    );
    let (mid, lo, hi) = spread(10);
    println!(
        "| {} threads at once, exporter unsampled (no batches): slowest thread / one thread | | {:.2}x ({:.2} to {:.2}) | |",
        THREADS,
        mid,
        lo,
        hi
    );
    let (mid, lo, hi) = spread(11);
    println!(
        "| {} threads at once, exporting, the queue's memory grown by a first run: slowest thread / one thread | | {:.2}x ({:.2} to {:.2}) | {} |",
        THREADS,
        mid,
        lo,
        hi,
        results[11].2
    );
    let (mid, lo, hi) = spread(9);
    println!(
        "| one clock reading (`Timestamp::now`), two per sampled span | {:.1} ({:.1} to {:.1}) | | |",
        mid,
        lo,
        hi
    );
    // Rows 1 and 2 of the same round: what the exporter adds to an unsampled span.
    let over: Vec<f64> = results[2]
        .1
        .iter()
        .zip(&results[1].1)
        .map(|(u, n)| u - n)
        .collect();
    println!(
        "unsampled over the no-op collector: {:+.1} ns per call (median of per-round differences)",
        median(over)
    );
}
