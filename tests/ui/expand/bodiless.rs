// A function without a body: the error lands on the semicolon.
use korvith::instrument;

#[instrument]
fn declared_only(x: u8);

fn main() {}
