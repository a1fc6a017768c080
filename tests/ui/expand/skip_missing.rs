// Skipping a name that is no parameter: the error lands on that name.
use korvith::instrument;

#[instrument(skip(x, nope))]
fn skips(x: u8) -> u8 {
    x
}

fn main() {
    skips(1);
}
