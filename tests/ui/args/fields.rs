// `fields(...)`: parentheses, commas between fields, identifiers in names.
use korvith::instrument;

#[instrument(fields)]
fn fields_at_the_end() {}

#[instrument(fields x)]
fn fields_without_parentheses() {}

#[instrument(fields(a b))]
fn missing_comma() {}

// At the end of the group: on its closing parenthesis.
#[instrument(fields(a.))]
fn dot_without_identifier() {}

#[instrument(fields({a b} = 1))]
fn braced_name_with_leftovers() {}

fn main() {}
