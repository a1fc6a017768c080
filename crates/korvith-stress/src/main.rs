//! Heavy runs of the runtime that a unit test cannot afford:
//!
//!     korvith-stress memory [--spans N] [--threads N]   resident memory stays flat
//!     korvith-stress shapes [--rounds N]                concurrent workloads (for ASan)
//!     korvith-stress slot-reuse                          2^32 reuses of one span slot
//!
//! Each mode prints what it measured and exits non-zero when a check fails.

mod memory;
mod shapes;
mod slot_reuse;
mod work;

fn option(args: &[String], name: &str, default: u64) -> u64 {
    match args.iter().position(|a| a == name) {
        Some(at) => args
            .get(at + 1)
            .and_then(|v| v.replace('_', "").parse().ok())
            .unwrap_or_else(|| panic!("{} takes a number", name)),
        None => default,
    }
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let ok = match args.first().map(String::as_str) {
        Some("memory") => memory::run(
            option(&args, "--spans", 10_000_000),
            option(&args, "--threads", 100_000),
        ),
        Some("shapes") => shapes::run(option(&args, "--rounds", 200)),
        Some("slot-reuse") => slot_reuse::run(),
        _ => {
            eprintln!("usage: korvith-stress memory|shapes|slot-reuse [options] (see the source)");
            std::process::exit(2);
        }
    };
    if !ok {
        std::process::exit(1);
    }
}
