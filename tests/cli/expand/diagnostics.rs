// Errors and warnings an expansion carries, reported at their tokens; exit status 1.
// The item of an argument error or of a rejected item disappears from the output.

#[instrument(level = "nope")]
fn bad_level() {}

#[instrument(unknown_thing, name = "still_instrumented")]
fn warned() {}

#[instrument(skip(missing))]
fn skips_nothing(present: u8) {}

#[instrument]
const fn constant() {}

#[instrument]
fn no_body();

#[instrument]
struct NotAFunction;

// A `compile_error!` written in the body is the user's own, not the macro's.
#[instrument]
fn users_own() {
    #[cfg(any())]
    compile_error!("not reported by korvith-expand");
}

fn outer() {
    #[instrument(skip(gone))]
    fn inner() {}
}
