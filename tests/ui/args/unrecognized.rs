//@ build-pass
// A token that starts no argument is a warning at that token, never an error, even where
// the crate denies the deprecation lint; the function is still instrumented and builds.
#![deny(deprecated)]
use korvith::instrument;

#[instrument(foo, skip_all, bar(1, 2))]
fn with_unknown_arguments() {}

#[instrument(Name = "x")]
fn wrong_case_keyword() {}

fn main() {
    with_unknown_arguments();
    wrong_case_keyword();
}
