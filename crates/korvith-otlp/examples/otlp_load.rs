//! Creates spans as fast as it can and reports what became of them: for the fault tests.
//!
//! `otlp_load SPANS [--attempts N] [--backoff-ms N] [--shutdown-ms N]`; the endpoint and
//! the rest come from the `OTEL_*` variables. Prints `created SPANS in MS ms`, then
//! `stats exported=.. dropped=.. failed=..` and `shutdown MS ms`.

use std::time::{Duration, Instant};

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let spans: u64 = args
        .get(1)
        .and_then(|a| a.parse().ok())
        .expect("usage: otlp_load SPANS [options]");
    let option = |name: &str, default: u64| {
        args.iter()
            .position(|a| a == name)
            .and_then(|i| args.get(i + 1))
            .and_then(|v| v.parse().ok())
            .unwrap_or(default)
    };
    let backoff = Duration::from_millis(option("--backoff-ms", 50));
    let otlp = korvith_otlp::Builder::from_env()
        .retry(option("--attempts", 3) as u32, backoff, backoff * 8)
        .shutdown_timeout(Duration::from_millis(option("--shutdown-ms", 3000)))
        .install()
        .expect("the exporter starts");
    let start = Instant::now();
    for i in 0..spans {
        let span = korvith::span!(korvith::Level::INFO, "work", i = i);
        let _entered = span.enter();
    }
    println!("created {} in {} ms", spans, start.elapsed().as_millis());
    let start = Instant::now();
    let stats = otlp.shutdown();
    println!(
        "stats exported={} dropped={} failed={} error={:?}",
        stats.exported,
        stats.dropped,
        stats.failed,
        stats.last_error.unwrap_or_default()
    );
    println!("shutdown {} ms", start.elapsed().as_millis());
}
