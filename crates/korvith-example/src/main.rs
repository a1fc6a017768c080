//! Instrumented functions, with two of the runtime's outputs on, both behind the
//! `KORVITH_LOG` filter:
//!
//! * the printer, on stderr: every event with the spans it happened in, e.g.
//!   `INFO fetch{id=7}: korvith_example: ...`, and a line with `time.busy` and `time.idle`
//!   when a span closes;
//! * a Chrome trace of the whole run, written to the file named by the first argument
//!   (by default `korvith-example.trace.json` in the temporary directory), to open in
//!   Perfetto (<https://ui.perfetto.dev>) or `chrome://tracing`.

use korvith::chrome_trace::ChromeTrace;
use korvith::fanout::Fanout;
use korvith::filter::Filter;
use korvith::printer::Printer;
use std::fmt;
use std::future::Future;
use std::path::PathBuf;
use std::pin::Pin;
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};
use std::thread;

#[derive(Debug)]
struct Row {
    id: u64,
    name: String,
}

#[derive(Debug)]
struct NotFound(u64);

impl fmt::Display for NotFound {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "no row with id {}", self.0)
    }
}

struct Db;

impl Db {
    #[korvith::instrument(level = "debug", skip(self), err, ret)]
    fn fetch(&self, id: u64) -> Result<Row, NotFound> {
        korvith::event!(korvith::Level::INFO, "looking up the row");
        if id == 7 {
            Ok(Row {
                id,
                name: "seven".to_string(),
            })
        } else {
            Err(NotFound(id))
        }
    }
}

#[korvith::instrument(skip(db), fields(rows = ids.len()))]
fn report(db: &Db, ids: &[u64]) -> Vec<String> {
    ids.iter()
        .filter_map(|id| db.fetch(*id).ok())
        .map(|row| format!("{} (#{})", row.name, row.id))
        .collect()
}

#[korvith::instrument(name = "greeting", target = "example::async", ret)]
async fn greet(name: &str) -> String {
    // Two waits: the span is entered three times, once per poll.
    YieldNow(false).await;
    YieldNow(false).await;
    format!("hello, {name}")
}

/// Pending the first time it is polled, ready the next.
struct YieldNow(bool);

impl Future for YieldNow {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

/// Runs a future that never waits on anything outside this program.
fn block_on<F: Future>(fut: F) -> F::Output {
    struct Noop;
    impl Wake for Noop {
        fn wake(self: Arc<Self>) {}
    }
    let waker = Waker::from(Arc::new(Noop));
    let mut cx = Context::from_waker(&waker);
    let mut fut = Box::pin(fut);
    loop {
        if let Poll::Ready(v) = fut.as_mut().poll(&mut cx) {
            return v;
        }
    }
}

fn main() {
    let path = std::env::args_os()
        .nth(1)
        .map(PathBuf::from)
        .unwrap_or_else(|| std::env::temp_dir().join("korvith-example.trace.json"));
    let (trace, guard) = match ChromeTrace::to_file(&path) {
        Ok(trace) => trace,
        Err(error) => {
            eprintln!("cannot write the trace to {}: {}", path.display(), error);
            std::process::exit(1);
        }
    };
    let filter = Filter::from_env();
    let outputs = Fanout::new()
        .with_filtered(Printer::stderr().with_close_lines(true), filter.clone())
        .with_filtered(trace, filter);
    korvith::set_global(outputs).expect("nothing else installed a collector");

    let found = report(&Db, &[7, 8]);
    // Two more reports, each on a thread of its own (one after the other, so the printed
    // lines keep their order): the trace shows one track per thread.
    for worker in 1..=2 {
        thread::Builder::new()
            .name(format!("worker {}", worker))
            .spawn(|| report(&Db, &[7]))
            .expect("a thread")
            .join()
            .expect("the worker finished");
    }
    let greeting = block_on(greet("korvith"));
    drop(guard); // writes the trace
    println!("found {found:?}; {greeting}");
    println!("trace written to {}", path.display());
}
