//! `#[korvith::instrument]` functions compile and keep their behaviour, sync and async.
//!
//! These assertions hold whatever the expansion does around the body. Tests of what the
//! instrumentation records (spans, fields, enter/exit, events) use `korvith::recorder` and
//! belong in further files of this directory, one file per area.

use korvith_tests::{block_on, yield_now};

#[korvith::instrument]
fn add(a: u32, b: u32) -> u32 {
    a + b
}

#[korvith::instrument(level = "debug", skip(text))]
fn first_word(text: &str) -> Option<&str> {
    text.split_whitespace().next()
}

#[korvith::instrument]
async fn double_after_yield(x: u64) -> u64 {
    yield_now().await;
    x * 2
}

struct Counter(u32);

impl Counter {
    #[korvith::instrument(skip(self))]
    fn bump(&mut self, by: u32) -> u32 {
        self.0 += by;
        self.0
    }
}

#[test]
fn sync_functions_return_their_results() {
    assert_eq!(add(2, 3), 5);
    assert_eq!(first_word("hello world"), Some("hello"));
    assert_eq!(first_word("   "), None);
}

#[test]
fn methods_keep_their_receiver() {
    let mut c = Counter(1);
    assert_eq!(c.bump(2), 3);
    assert_eq!(c.bump(4), 7);
}

#[test]
fn async_functions_resume_across_await() {
    assert_eq!(block_on(double_after_yield(21)), 42);
}
