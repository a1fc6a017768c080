//! An async function: its span is entered on every poll, across an await.
use korvith::Level;
use korvith_msrv::{block_on, yield_now};

#[korvith::instrument(fields(doubled = n * 2))]
async fn twice(n: u32) -> u32 {
    korvith::event!(Level::INFO, "before");
    yield_now().await;
    korvith::event!(Level::INFO, "after");
    n * 2
}

#[korvith::instrument(ret)]
async fn outer() -> u32 {
    twice(4).await + 1
}

fn main() {
    korvith::printer::install().expect("the first collector");
    assert_eq!(block_on(outer()), 9);
}

// stderr: INFO outer:twice{n=4 doubled=8}: async_fn: before
// stderr: INFO outer:twice{n=4 doubled=8}: async_fn: after
// stderr: INFO outer: async_fn: return=9
