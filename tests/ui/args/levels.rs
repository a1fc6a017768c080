// Verbosity levels: strings in any case, numbers 1 to 5, paths.
use korvith::instrument;

// An unknown string or number is reported on the token after it...
#[instrument(level = "verbose", skip_all)]
fn unknown_name() {}

// ...on the attribute when it is the last argument...
#[instrument(level = 6)]
fn unknown_number() {}

// ...and on the closing parenthesis inside `err(...)`.
#[instrument(err(level = "loud"))]
fn unknown_in_err() {}

#[instrument(level = -1)]
fn not_a_level() {}

fn main() {}
