//! The runtime's own cases on 8 threads at once: the slowest of 8 threads calling the
//! instrumented function against one thread of the same process calling it alone. A
//! ratio near 1 means the threads share nothing they contend on.

use crate::harness::{paired, per_call, slowest_of_threads, Paired};
use crate::{install_for, subjects_for};

/// The cases: name (the single-threaded case's, with `8`) and what the table row says.
pub const CASES: &[(&str, &str)] = &[
    (
        "a8",
        "(a) no collector, on each of 8 threads at once (slowest thread / 1 thread)",
    ),
    (
        "b-level8",
        "(b) filter rejects the level, 8 threads at once (slowest thread / 1 thread)",
    ),
    (
        "b-target8",
        "(b) filter rejects the target, 8 threads at once (slowest thread / 1 thread)",
    ),
    (
        "c8",
        "(c) counting collector, 8 threads at once (slowest thread / 1 thread)",
    ),
    (
        "c-timed8",
        "counting collector with timing, 8 threads at once (slowest thread / 1 thread)",
    ),
    (
        "e8",
        "(e) async fn, counting collector, 8 threads at once (slowest thread / 1 thread)",
    ),
];

/// Runs the 8-thread case `name`, if it is one.
pub fn run(name: &str, calls: u64, reps: usize, cpus: &[usize]) -> Option<Paired> {
    CASES.iter().find(|(case, _)| *case == name)?;
    let single = name.strip_suffix('8').expect("8-thread cases end in 8");
    install_for(single);
    let (_, instrumented, calls) = subjects_for(single, calls);
    Some(paired(
        &mut || per_call(instrumented, calls),
        &mut || slowest_of_threads(8, calls, cpus, instrumented),
        reps,
    ))
}
