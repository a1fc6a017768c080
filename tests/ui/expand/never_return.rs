//@ check-pass
//@ compile-flags: -D warnings
// A function that never returns keeps `-> !` and compiles without a warning.
use korvith::instrument;

#[instrument]
fn diverges(code: i32) -> ! {
    std::process::exit(code)
}

#[instrument(err, ret)]
fn never_in_a_result(fail: bool) -> Result<u8, String> {
    if fail {
        diverges(1)
    }
    Ok(1)
}

fn main() {
    let _ = never_in_a_result(false);
}
