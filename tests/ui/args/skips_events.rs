// `skip(...)` and the groups of `err(...)` / `ret(...)`.
use korvith::instrument;

#[instrument(skip(a, b, a))]
fn skip_twice(a: u8, b: u8) {}

#[instrument(skip(5))]
fn skip_not_an_identifier() {}

#[instrument(err(level = "info", level = "warn"))]
fn event_level_twice() {}

#[instrument(err(Debug, Display))]
fn two_format_words() {}

// Nothing after the comma: on the closing parenthesis.
#[instrument(ret(Display,))]
fn format_word_then_comma() {}

#[instrument(err(debug))]
fn unknown_format_word() {}

#[instrument(err(5))]
fn not_an_item() {}

// Tokens after the second item: on the first of them.
#[instrument(err(level = "info", Debug, Display))]
fn three_items() {}

// End of input inside the group: on its closing parenthesis.
#[instrument(ret(level))]
fn event_level_without_value() {}

fn main() {}
