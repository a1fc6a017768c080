// Each argument kind at most once: the error lands on the repeated keyword, or on the
// second string literal for a name given twice.
use korvith::instrument;

#[instrument("a", name = "b")]
fn name_keyword_after_literal() {}

#[instrument(name = "a", "b")]
fn name_literal_after_keyword() {}

#[instrument(target = "a", target = "b")]
fn target_twice() {}

#[instrument(parent = None, parent = None)]
fn parent_twice() {}

#[instrument(follows_from = None, follows_from = None)]
fn follows_from_twice() {}

#[instrument(level = "info", level = "debug")]
fn level_twice() {}

#[instrument(skip(a), skip(b))]
fn skip_twice(a: u8, b: u8) {}

#[instrument(skip_all, skip_all)]
fn skip_all_twice() {}

#[instrument(skip(a), skip_all)]
fn skip_then_skip_all(a: u8) {}

#[instrument(fields(), fields(a))]
fn fields_twice() {}

fn main() {}
