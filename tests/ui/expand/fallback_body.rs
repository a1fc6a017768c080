//@ check-pass
//@ compile-flags: -D warnings
// A body nested deeper than the full parser goes: the fallback path instruments it with its
// tokens unchanged, and nothing is reported.
use korvith::instrument;

include!("../../../crates/korvith-tests/tests/support/deep_body.rs");

fn main() {
    assert_eq!(deep(1), 2);
}
