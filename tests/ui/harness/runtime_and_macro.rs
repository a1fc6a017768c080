//@ check-pass
// The snippet sees the `korvith` crate cargo built, and instrumented code compiles cleanly.
use korvith::Level;

#[korvith::instrument]
pub fn add(a: u32, b: u32) -> u32 {
    a + b
}

pub fn level() -> Level {
    Level::INFO
}
