// A body our full parser rejects (a `try` block, nightly syntax, here cfg'd out so stable
// rustc accepts the file) still goes through: the fallback path keeps its tokens as written.
#![allow(dead_code)]

#[korvith::instrument(fields(n = 2))]
pub fn kept_as_written(x: u8) -> u8 {
    #[cfg(any())]
    let _ = try { 1 };
    x
}
