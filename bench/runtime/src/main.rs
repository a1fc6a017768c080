//! The runtime benchmark: what `#[korvith::instrument]` adds to a call at run time.
//!
//!     cargo run --release -p korvith-runtime-bench [-- --calls N --reps R --cpus LIST]
//!
//! Each case runs in a process of its own (a global collector is installed once per
//! process), where the plain function and the case are timed in turns; every figure is
//! set against the plain call of the same process. Prints one markdown table.

mod ceiling;
mod harness;
mod outputs;
mod pin;
mod subjects;
mod threads;

use harness::{paired, per_call, Call, Paired};
use korvith::filter::{Filter, Filtered};
use std::process::Command;
use subjects::Counting;

struct Case {
    name: &'static str,
    what: &'static str,
}

const CASES: &[Case] = &[
    Case {
        name: "a",
        what: "(a) no collector installed",
    },
    Case {
        name: "b-level",
        what: "(b) collector whose filter rejects the level (`warn`, span at INFO)",
    },
    Case {
        name: "b-target",
        what: "(b) collector whose filter rejects the target (`elsewhere=trace`)",
    },
    Case {
        name: "c",
        what: "(c) counting collector, create+enter+exit+close, 2 fields, 1 thread",
    },
    Case {
        name: "c-timed",
        what: "counting collector that asks for timing (4 clock reads per span)",
    },
    Case {
        name: "c-entered",
        what: "counting collector with timing, a hand-written `span!(..).entered()` (exit and close one step)",
    },
    Case {
        name: "d",
        what: "(d) printer to a discarding sink, span only (no line to write)",
    },
    Case {
        name: "d-ret",
        what: "(d) printer to a discarding sink, `ret`: one event line per call",
    },
    Case {
        name: "e-none",
        what: "(e) async fn polled 3 times, no collector (vs the plain async fn)",
    },
    Case {
        name: "e",
        what: "(e) async fn polled 3 times, counting collector (vs the plain async fn)",
    },
];

struct Options {
    calls: u64,
    reps: usize,
    // The CPUs the cases run on: single-threaded ones on the first, the 8 threads of
    // (c) one on each.
    cpus: Vec<usize>,
}

/// `3,5-8` as `[3, 5, 6, 7, 8]`.
fn cpu_list(text: &str) -> Vec<usize> {
    let mut cpus = Vec::new();
    for part in text.split(',').filter(|p| !p.is_empty()) {
        let bad = || panic!("--cpus {text:?}: expected a list such as 3,5-8");
        match part.split_once('-') {
            Some((a, b)) => {
                let (a, b): (usize, usize) = (
                    a.parse().unwrap_or_else(|_| bad()),
                    b.parse().unwrap_or_else(|_| bad()),
                );
                cpus.extend(a..=b);
            }
            None => cpus.push(part.parse().unwrap_or_else(|_| bad())),
        }
    }
    cpus
}

fn options(args: &[String]) -> Options {
    // By default the last 8 CPUs the process may use (the first ones are where the
    // system and other work tend to run).
    let allowed = pin::allowed();
    let mut options = Options {
        // Many short timings: a median over them is less moved by the machine's other
        // work than one over a few long ones.
        calls: 200_000,
        reps: 101,
        cpus: allowed[allowed.len().saturating_sub(8)..].to_vec(),
    };
    let mut i = 0;
    while i < args.len() {
        let text = args.get(i + 1).map(String::as_str).unwrap_or("");
        let value = text.parse::<u64>().ok();
        match (args[i].as_str(), value) {
            ("--calls", Some(v)) => options.calls = v,
            ("--reps", Some(v)) => options.reps = v as usize,
            ("--cpus", _) => options.cpus = cpu_list(text),
            ("--case", _) => {}
            (other, _) => {
                panic!("unknown argument {other:?} (use --calls N --reps R --cpus LIST)")
            }
        }
        i += 2;
    }
    options
}

fn install(collector: impl korvith::Collector) {
    korvith::set_global(collector).expect("one global collector per case process");
}

/// Installs the collector that case `name` runs under (its 8-thread twin too): nothing
/// for (a) and the plain async case.
fn install_for(name: &str) {
    match name {
        "b-level" | "b-target" => {
            let spec = if name == "b-level" {
                "warn"
            } else {
                "elsewhere=trace"
            };
            let filter = Filter::parse(spec).expect("valid filter");
            install(Filtered::new(Counting { timed: true }, filter));
        }
        "c" | "e" => install(Counting { timed: false }),
        "c-timed" | "c-entered" => install(Counting { timed: true }),
        _ => {}
    }
}

/// The plain function and the instrumented one that case `name` times, and the calls per
/// timing (an async call is polled three times: a quarter as many).
fn subjects_for(name: &str, calls: u64) -> (Call, Call, u64) {
    match name {
        "e-none" | "e" => (
            subjects::call_plain_async,
            subjects::call_instrumented_async,
            calls / 4,
        ),
        "c-entered" => (subjects::plain, subjects::entered, calls),
        _ => (subjects::plain, subjects::instrumented, calls),
    }
}

/// Runs one case in this process and prints its figures on one line.
fn run_case(name: &str, o: &Options) -> Paired {
    if let Some(result) = outputs::run(name, o.calls, o.reps, &o.cpus) {
        return result;
    }
    if let Some(result) = threads::run(name, o.calls, o.reps, &o.cpus) {
        return result;
    }
    if let Some(result) = ceiling::run(name, o.calls, o.reps, &o.cpus) {
        return result;
    }
    let calls = o.calls;
    match name {
        "a" | "b-level" | "b-target" | "c" | "c-timed" | "c-entered" | "e-none" | "e" => {
            install_for(name);
            let (plain, instrumented, calls) = subjects_for(name, calls);
            let result = paired(
                &mut || per_call(plain, calls),
                &mut || per_call(instrumented, calls),
                o.reps,
            );
            let counted = subjects::counted();
            match name {
                "b-level" | "b-target" => assert_eq!(counted, 0, "the filter lets nothing through"),
                "c" | "c-timed" | "c-entered" => {
                    assert!(counted >= 4 * calls, "every callback counted")
                }
                _ => {}
            }
            result
        }
        "d" | "d-ret" => {
            install(korvith::printer::Printer::to_writer(std::io::sink()));
            let f = if name == "d" {
                subjects::instrumented
            } else {
                subjects::instrumented_ret
            };
            paired(
                &mut || per_call(subjects::plain, calls),
                &mut || per_call(f, calls),
                o.reps,
            )
        }
        other => panic!("no case {other:?}"),
    }
}

/// Reads the clock now and then for 150 ms before timing: the runtime reads the OS clock
/// until it has calibrated the CPU's counter against it (its first 100 ms), and the timed
/// cases should time the clock they will run with.
fn settle_clock() {
    for _ in 0..150 {
        korvith::Timestamp::now();
        std::thread::sleep(std::time::Duration::from_millis(1));
    }
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let o = options(&args);
    if let Some(at) = args.iter().position(|a| a == "--case") {
        let name = args.get(at + 1).expect("--case NAME");
        if let Some(&cpu) = o.cpus.first() {
            pin::to(cpu);
        }
        settle_clock();
        println!("{}", run_case(name, &o).line());
        return;
    }
    let exe = std::env::current_exe().expect("own path");
    let cpus: Vec<String> = o.cpus.iter().map(usize::to_string).collect();
    let cpus = cpus.join(",");
    println!(
        "runtime benchmark: {} calls per timing, median of {} alternated repetitions, one process per case, on CPUs {} (single-threaded cases on the first)",
        o.calls, o.reps, if cpus.is_empty() { "unpinned" } else { &cpus }
    );
    println!();
    println!("| case | plain call, ns | instrumented, ns | extra ns per call | ratio |");
    println!("|---|---|---|---|---|");
    let cases = CASES
        .iter()
        .map(|c| (c.name, c.what))
        .chain(threads::CASES.iter().copied())
        .chain(outputs::CASES.iter().copied())
        .chain(ceiling::CASES.iter().copied());
    for (name, what) in cases {
        let out = case_process(&exe, name, &o, &cpus)
            .output()
            .expect("run a case");
        let line = String::from_utf8_lossy(&out.stdout);
        match Paired::parse(line.trim()) {
            Some(p) if out.status.success() => println!(
                "| {} | {:.2} | {:.2} | {:+.2} | {:.2}x |",
                what, p.plain, p.case, p.extra, p.ratio
            ),
            _ => println!(
                "| {} | failed: {} |",
                what,
                String::from_utf8_lossy(&out.stderr).trim()
            ),
        }
    }
    machine_control(&exe, &o);
}

/// The process running case `name` on `cpus` (its first CPU for one thread).
fn case_process(exe: &std::path::Path, name: &str, o: &Options, cpus: &str) -> Command {
    let mut command = Command::new(exe);
    command.args(["--case", name]).args([
        "--calls",
        &o.calls.to_string(),
        "--reps",
        &o.reps.to_string(),
        "--cpus",
        cpus,
    ]);
    command
}

/// What the machine alone does to eight copies of (c): eight processes, one per CPU,
/// sharing no memory, run at once; the slowest against the same case run alone just
/// after. A figure near that of the 8 threads means the threads' slowdown is the
/// machine's, not the runtime's.
fn machine_control(exe: &std::path::Path, o: &Options) {
    if o.cpus.len() < 8 {
        return;
    }
    let children: Vec<_> = o.cpus[..8]
        .iter()
        .map(|cpu| {
            case_process(exe, "c", o, &cpu.to_string())
                .stdout(std::process::Stdio::piped())
                .spawn()
                .expect("run a copy")
        })
        .collect();
    let together: Vec<f64> = children
        .into_iter()
        .filter_map(|child| child.wait_with_output().ok())
        .filter_map(|out| Paired::parse(String::from_utf8_lossy(&out.stdout).trim()))
        .map(|p| p.case)
        .collect();
    let alone = case_process(exe, "c", o, &o.cpus[0].to_string())
        .output()
        .ok()
        .and_then(|out| Paired::parse(String::from_utf8_lossy(&out.stdout).trim()));
    if let (8, Some(alone)) = (together.len(), alone) {
        let slowest = together.iter().copied().fold(0.0, f64::max);
        println!(
            "| control: (c) as 8 processes at once, no shared memory (slowest / alone) | {:.2} | {:.2} | | {:.2}x |",
            alone.case,
            slowest,
            slowest / alone.case
        );
    }
}
