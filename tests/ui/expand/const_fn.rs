// A `const fn` cannot run the span machinery: rejected at the attribute, and the function
// is not emitted.
use korvith::instrument;

#[instrument]
const fn answer() -> u8 {
    42
}

fn main() {}
