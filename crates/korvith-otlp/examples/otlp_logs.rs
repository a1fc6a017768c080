//! Events as OTLP log records (the endpoint and the rest come from the `OTEL_*`
//! variables). The first argument says what an event inside a span becomes:
//! `span-events` (the default), `both` or `logs`. It prints `span NAME TRACEPARENT` for
//! the spans its events happen in (`checkout`, and `pay` inside it, which returns an
//! error), then `stats ...` after shutdown.

use korvith::{instrument, Level};

#[derive(Debug)]
struct Order {
    #[allow(dead_code)]
    id: u32,
}

#[instrument(fields(otel.kind = "server"))]
fn checkout(items: u32) {
    let ctx = korvith_otlp::current_context().expect("inside a span");
    println!("span checkout {}", ctx.traceparent());
    korvith::event!(Level::INFO, items, "checking out {} items", items);
    korvith::event!(Level::DEBUG, step = "pay");
    let _ = pay();
}

#[instrument(err)]
fn pay() -> Result<(), String> {
    let ctx = korvith_otlp::current_context().expect("inside a span");
    println!("span pay {}", ctx.traceparent());
    Err("card declined".to_owned())
}

fn main() {
    let in_spans = match std::env::args().nth(1).as_deref() {
        None | Some("span-events") => korvith_otlp::EventsInSpans::SpanEvents,
        Some("both") => korvith_otlp::EventsInSpans::SpanEventsAndLogs,
        Some("logs") => korvith_otlp::EventsInSpans::Logs,
        Some(other) => panic!("unknown mode {:?}", other),
    };
    // A test program: retries come quickly.
    let backoff = std::time::Duration::from_millis(20);
    let otlp = korvith_otlp::Builder::from_env()
        .retry(6, backoff, backoff * 8)
        .events_in_spans(in_spans)
        .install()
        .expect("the exporter starts");
    korvith::event!(Level::TRACE, "starting");
    checkout(3);
    korvith::event!(
        Level::ERROR,
        code = 7,
        ok = false,
        ratio = 0.25,
        who = %"me",
        order = ?Order { id: 9 },
        huge = u128::MAX,
        "payment failed: {}",
        "card declined"
    );
    korvith::event!(Level::WARN, retry = true);
    let stats = otlp.shutdown();
    println!(
        "stats exported={} dropped={} failed={} outside={} logs_exported={} logs_dropped={} logs_failed={} error={:?}",
        stats.exported,
        stats.dropped,
        stats.failed,
        stats.events_outside_spans,
        stats.logs.exported,
        stats.logs.dropped,
        stats.logs.failed,
        stats.logs.last_error.unwrap_or_default()
    );
}
