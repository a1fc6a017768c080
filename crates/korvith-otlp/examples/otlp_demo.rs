//! A small instrumented program exporting over OTLP (the endpoint and the rest come from
//! the `OTEL_*` variables). It prints, on stdout, one line per span it wants checked:
//! `span NAME TRACEPARENT`, taken inside the span, so a test can compare what a
//! receiver decoded with what the program saw; then `stats ...` after shutdown.

use korvith::{instrument, Level};

fn report(name: &str) {
    let ctx = korvith_otlp::current_context().expect("inside a span");
    println!("span {} {}", name, ctx.traceparent());
}

#[derive(Debug)]
struct Query {
    #[allow(dead_code)]
    table: &'static str,
}

#[instrument(fields(otel.kind = "server", flag = true, count = -3i64, big = 7u64, ratio = 0.5, label = "x", query = ?Query { table: "rows" }, shown = %"displayed"))]
fn handle(id: u64, name: &str) -> Result<u64, String> {
    report("handle");
    korvith::event!(Level::INFO, attempt = 2, "looking up {}", name);
    let found = lookup(id);
    let _ = lookup(13);
    let doubled = compute(found?);
    Ok(doubled)
}

#[instrument(err)]
fn lookup(id: u64) -> Result<u64, String> {
    report(if id == 13 { "lookup-13" } else { "lookup" });
    if id == 13 {
        Err(format!("no row {}", id))
    } else {
        Ok(id + 1)
    }
}

#[instrument(ret, fields(otel.kind = "client"))]
fn compute(x: u64) -> u64 {
    report("compute");
    x * 2
}

#[instrument]
async fn fetch(n: u32) -> u32 {
    report("fetch");
    korvith_tests::yield_now().await;
    inner_async(n).await + 1
}

#[instrument(level = "debug")]
async fn inner_async(n: u32) -> u32 {
    report("inner_async");
    korvith_tests::yield_now().await;
    n * 10
}

#[instrument(follows_from = [cause], fields(empty = "", off = false, zero = 0, nan = f64::NAN, text = "q\"\n\\é", huge = u128::MAX, single = 1.5f32))]
fn later(cause: Option<korvith::Id>) {
    report("later");
}

fn main() {
    let otlp = korvith_otlp::Builder::from_env()
        .install()
        .expect("the exporter starts");
    let _ = handle(4, "four");
    let n = korvith_tests::block_on(fetch(3));
    assert_eq!(n, 31);
    let cause = korvith::span!(Level::INFO, "cause");
    cause.in_scope(|| report("cause"));
    later(cause.id());
    drop(cause);
    // Outside any span: a log record.
    korvith::event!(Level::WARN, "nobody's event");
    let stats = otlp.shutdown();
    println!(
        "stats exported={} dropped={} failed={} outside={} logs_exported={} logs_dropped={} logs_failed={}",
        stats.exported,
        stats.dropped,
        stats.failed,
        stats.events_outside_spans,
        stats.logs.exported,
        stats.logs.dropped,
        stats.logs.failed
    );
}
