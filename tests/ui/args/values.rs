// `name`, `target`, `parent`, `follows_from` and `level` need `=` and a value.
use korvith::instrument;

// At the end of the arguments: on the attribute itself.
#[instrument(skip_all, level)]
fn level_without_value() {}

#[instrument(name "x")]
fn name_without_equals() {}

#[instrument(name = 42)]
fn name_not_an_identifier() {}

#[instrument(target = fn)]
fn target_reserved_word() {}

// On an item that is not a function, the argument error is still all that is reported.
#[instrument(name = 42)]
struct NotAFunction;

fn main() {}
