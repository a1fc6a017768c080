//! The `ceiling` case of bench/runtime, a process of its own because it needs a build of
//! korvith with a level ceiling (the `ceiling` feature):
//!
//!     korvith-runtime-ceiling --calls N --reps R --cpus LIST
//!
//! With a collector installed that enables everything, times `ceiling_at_debug` against
//! `ceiling_plain` as bench/runtime times its cases, and prints the same one-line result.

#[allow(dead_code)]
#[path = "../../runtime/src/harness.rs"]
mod harness;
#[allow(dead_code)]
#[path = "../../runtime/src/pin.rs"]
mod pin;

use harness::{paired, per_call};
use korvith::{Collector, NewSpan};
use korvith_runtime_ceiling::{ceiling_at_debug, ceiling_plain};
use std::sync::atomic::{AtomicU64, Ordering};

static SPANS: AtomicU64 = AtomicU64::new(0);

/// Enables everything and counts the spans it is told about.
struct EveryLevel;

impl Collector for EveryLevel {
    fn on_new_span(&self, _: &NewSpan<'_>) {
        SPANS.fetch_add(1, Ordering::Relaxed);
    }
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let (mut calls, mut reps) = (200_000u64, 101usize);
    let mut i = 0;
    while i < args.len() {
        let value = args.get(i + 1).map(String::as_str).unwrap_or("");
        match args[i].as_str() {
            "--calls" => calls = value.parse().expect("--calls N"),
            "--reps" => reps = value.parse().expect("--reps R"),
            "--cpus" => {
                let first = value.split([',', '-']).next().unwrap_or("");
                if let Ok(cpu) = first.parse() {
                    pin::to(cpu);
                }
            }
            other => panic!("unknown argument {other:?} (use --calls N --reps R --cpus LIST)"),
        }
        i += 2;
    }
    korvith::set_global(EveryLevel).expect("the only collector");
    let result = paired(
        &mut || per_call(ceiling_plain, calls),
        &mut || per_call(ceiling_at_debug, calls),
        reps,
    );
    let spans = SPANS.load(Ordering::Relaxed);
    if cfg!(feature = "ceiling") {
        assert_eq!(spans, 0, "no debug span above an info ceiling");
    } else {
        assert!(spans > 0, "without the ceiling the debug spans are made");
    }
    println!("{}", result.line());
}
