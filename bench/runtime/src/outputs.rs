//! The runtime's three outputs writing to sinks that discard: what formatting and writing a
//! record costs per instrumented call, against the plain call, on one thread and on 8 at
//! once.

use crate::harness::{paired, per_call, slowest_of_threads, Paired};
use crate::subjects;
use korvith::chrome_trace::{ChromeTrace, FlushGuard};
use korvith::json_lines::JsonLines;
use korvith::printer::Printer;
use std::io::{self, Seek, SeekFrom, Write};
use std::time::Instant;

/// The cases: name and what the table row says.
pub const CASES: &[(&str, &str)] = &[
    (
        "out-printer",
        "(f) printer with close lines to a discarding sink: one close line per call",
    ),
    (
        "out-printer-8",
        "(f) the same on each of 8 threads at once (slowest thread / 1 thread)",
    ),
    (
        "out-json",
        "(f) JSON lines to a discarding sink: one span record per call",
    ),
    (
        "out-json-8",
        "(f) the same on each of 8 threads at once (slowest thread / 1 thread)",
    ),
    (
        "out-json-ret",
        "(f) JSON lines to a discarding sink, `ret`: an event and a span record per call",
    ),
    (
        "out-chrome",
        "(f) Chrome trace to a discarding file: one complete event per call, flush included",
    ),
    (
        "out-chrome-8",
        "(f) the same on each of 8 threads at once (slowest thread / 1 thread)",
    ),
];

/// A file that keeps nothing: the trace writer needs to seek back over its `]}`.
struct Discard;

impl Write for Discard {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        Ok(bytes.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Seek for Discard {
    fn seek(&mut self, _: SeekFrom) -> io::Result<u64> {
        Ok(0)
    }
}

fn install(collector: impl korvith::Collector) {
    korvith::set_global(collector).expect("one global collector per case process");
}

/// `record` (nanoseconds per call of `calls` calls) plus the flush after it, per call.
fn with_flush(guard: &FlushGuard, calls: u64, record: f64) -> f64 {
    let start = Instant::now();
    guard.flush().expect("the discarding file takes everything");
    record + start.elapsed().as_nanos() as f64 / calls as f64
}

/// Runs the output case `name`, if it is one.
pub fn run(name: &str, calls: u64, reps: usize, cpus: &[usize]) -> Option<Paired> {
    let instrumented = &mut || per_call(subjects::instrumented, calls);
    let plain = &mut || per_call(subjects::plain, calls);
    let eight = &mut || slowest_of_threads(8, calls, cpus, subjects::instrumented);
    Some(match name {
        "out-printer" | "out-printer-8" => {
            install(Printer::to_writer(io::sink()).with_close_lines(true));
            if name == "out-printer" {
                paired(plain, instrumented, reps)
            } else {
                paired(instrumented, eight, reps)
            }
        }
        "out-json" | "out-json-8" => {
            install(JsonLines::new(io::sink()));
            if name == "out-json" {
                paired(plain, instrumented, reps)
            } else {
                paired(instrumented, eight, reps)
            }
        }
        "out-json-ret" => {
            install(JsonLines::new(io::sink()));
            paired(
                plain,
                &mut || per_call(subjects::instrumented_ret, calls),
                reps,
            )
        }
        "out-chrome" | "out-chrome-8" => {
            let (trace, guard) = ChromeTrace::to_writer(Discard).expect("a trace");
            install(trace);
            // Events may stay buffered until a flush: keep a round well below the
            // per-thread buffer limit, so that no event is dropped.
            let calls = calls.min(200_000);
            let plain = &mut || per_call(subjects::plain, calls);
            let traced = &mut || with_flush(&guard, calls, per_call(subjects::instrumented, calls));
            if name == "out-chrome" {
                paired(plain, traced, reps)
            } else {
                let eight = &mut || {
                    let slowest = slowest_of_threads(8, calls, cpus, subjects::instrumented);
                    with_flush(&guard, calls, slowest)
                };
                paired(traced, eight, reps)
            }
        }
        _ => return None,
    })
}
