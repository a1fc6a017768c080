//! Instrumented functions, with the runtime's stderr printer installed as the collector:
//! every event is printed with the spans it happened in, e.g.
//! `INFO fetch{id=7}: korvith_example: ...`.

use std::fmt;
use std::future::Future;
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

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
    format!("hello, {name}")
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
    // Events go to stderr, filtered by KORVITH_LOG (everything when it is unset).
    korvith::printer::install();
    let found = report(&Db, &[7, 8]);
    let greeting = block_on(greet("korvith"));
    println!("found {found:?}; {greeting}");
}
