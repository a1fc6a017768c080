//! The runtime's three outputs writing to sinks that discard: what formatting and writing a
//! record costs per instrumented call, against the plain call.

use crate::harness::{paired, per_call, Paired};
use crate::subjects;
use korvith::chrome_trace::ChromeTrace;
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
        "out-json",
        "(f) JSON lines to a discarding sink: one span record per call",
    ),
    (
        "out-json-ret",
        "(f) JSON lines to a discarding sink, `ret`: an event and a span record per call",
    ),
    (
        "out-chrome",
        "(f) Chrome trace to a discarding file: one complete event per call, flush included",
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

/// Runs the output case `name`, if it is one.
pub fn run(name: &str, calls: u64, reps: usize) -> Option<Paired> {
    let instrumented = &mut || per_call(subjects::instrumented, calls);
    let plain = &mut || per_call(subjects::plain, calls);
    Some(match name {
        "out-printer" => {
            install(Printer::to_writer(io::sink()).with_close_lines(true));
            paired(plain, instrumented, reps)
        }
        "out-json" => {
            install(JsonLines::new(io::sink()));
            paired(plain, instrumented, reps)
        }
        "out-json-ret" => {
            install(JsonLines::new(io::sink()));
            paired(
                plain,
                &mut || per_call(subjects::instrumented_ret, calls),
                reps,
            )
        }
        "out-chrome" => {
            let (trace, guard) = ChromeTrace::to_writer(Discard).expect("a trace");
            install(trace);
            // Each round's events stay buffered until its flush: keep a round well
            // below the per-thread buffer limit, so that no event is dropped.
            let calls = calls.min(200_000);
            let plain = &mut || per_call(subjects::plain, calls);
            let traced = &mut || {
                let recording = per_call(subjects::instrumented, calls);
                let start = Instant::now();
                guard.flush().expect("the discarding file takes everything");
                recording + start.elapsed().as_nanos() as f64 / calls as f64
            };
            paired(plain, traced, reps)
        }
        _ => return None,
    })
}
