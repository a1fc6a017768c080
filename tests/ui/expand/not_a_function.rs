// Not a function: the error lands on the item's first token after its attributes.
use korvith::instrument;

#[instrument]
pub struct Plain {
    field: u8,
}

fn main() {}
