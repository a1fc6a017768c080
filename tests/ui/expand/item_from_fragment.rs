//@ check-pass
// An item handed over by a `macro_rules!` fragment is instrumented like any other, with
// nothing reported: rustc passes it whole, so the attribute never sees trailing tokens.
use korvith::instrument;

macro_rules! with_attribute {
    ($i:item) => {
        #[instrument]
        $i
    };
}

with_attribute! {
    fn from_fragment(x: u8) -> u8 { x }
}

fn main() {
    from_fragment(1);
}
