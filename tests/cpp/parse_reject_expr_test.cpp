// Expressions, statements and patterns that rustc rejects as syntax errors (each also fails
// under `#[cfg(any())]`, so the error is the parser's, not a later check) must fail here
// too, with the message and the position of the token the error lands on. Each input is a
// whole source file; the item-side rows are in parse_reject_test.cpp.
//
// With KORVITH_RUSTC set to a rustc binary, RustcAgrees checks that rustc rejects every
// input of this file too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/parse_support.hpp"
#include "syntax/grammar.hpp"

namespace korvith::syntax {
namespace {

using test::Case;

// Feeds small broken Rust functions through the whole-file grammar and compares the error text
// with the one stored beside each input. Each table pairs a source string with "message @
// line:column", and this adapter gives check_table the parser entry point to run on it. The tables
// are read twice: by one TEST each through check_table, and through kAllRows by RustcAgrees, which
// looks at the inputs but not at the messages. A new table therefore needs both its own TEST and
// an entry in kAllRows.
bool source_file(Parser& p) { return grammar::parse_source_file(p); }

// The column names the token where parsing stopped, which is often not where the mistake began. In
// `a < b < c` the first comparison is fine and the second `<`, at column 16, is the error. In `x
// as u8 << y;` the `<<` is split: one `<` opens generic arguments and the other opens a qualified
// type `<y`, so the missing `>` is noticed at the `;` in column 22. In `&raw x`, `raw` without
// `const` or `mut` is an ordinary name, which leaves `x` over.
const std::vector<Case> kOperatorRows = {
    {"fn f() { a < b < c; }", "comparison operators cannot be chained @ 1:16"},
    {"fn f() { a == b == c; }", "comparison operators cannot be chained @ 1:17"},
    {"fn f() { a < b > c; }", "comparison operators cannot be chained @ 1:16"},
    {"fn f() { a..b..c; }", "unexpected token, expected `;` @ 1:14"},
    {"fn f() { let x = ..=; }", "inclusive range with no end @ 1:21"},
    {"fn f() { let x = a..=; }", "inclusive range with no end @ 1:22"},
    {"fn f() { a...b; }", "unexpected token, expected `;` @ 1:11"},
    {"fn f() { a +; }", "expected expression @ 1:13"},
    {"fn f() { + a; }", "expected expression @ 1:10"},
    {"fn f() { a = ; }", "expected expression @ 1:14"},
    {"fn f() { a ? b : c; }", "unexpected token, expected `;` @ 1:14"},
    {"fn f() { 1 + fn; }", "expected expression, found keyword `fn` @ 1:14"},
    {"fn f() { x as; }", "expected type @ 1:14"},
    // `<` after a cast's type starts generic arguments, as in rustc.
    {"fn f() { x as u8 < y; }", "expected `,` or `>` @ 1:21"},
    {"fn f() { x as u8 << y; }", "expected `>` @ 1:22"},
    {"fn f() { &raw x; }", "unexpected token, expected `;` @ 1:15"},
    {"fn f() { a..b = c; }", "unexpected token, expected `;` @ 1:15"},
    // `_` starts no value: only `_ = x` takes it.
    {"fn f() { return _; }", "unexpected token, expected `;` @ 1:17"},
};

// Two kinds of wording appear for a missing piece. When a delimited group runs out, the message
// starts with "unexpected end of input" and the position is the closing delimiter: `S { a: }`
// reports column 17, its `}`. When another token is in the way, that token is reported: `f(a b)`
// gives column 14, the `b`. An empty turbofish is accepted, so `Vec::<>new()` fails at `new`,
// after a complete initializer, and not at the `>`.
const std::vector<Case> kPostfixAndGroupRows = {
    {"fn f() { x.; }", "expected identifier or integer @ 1:12"},
    {"fn f() { x.(); }", "expected identifier or integer @ 1:12"},
    {"fn f() { x.fn; }", "expected identifier, found keyword `fn` @ 1:12"},
    {"fn f() { x.0u8; }", "suffixes on a tuple index are invalid @ 1:12"},
    // `x.0. 1` is a field of a field; after `x.0.` a field must follow.
    {"fn f() { x.0.; }", "expected identifier or integer @ 1:14"},
    {"fn f() { x.0. .1; }", "expected identifier or integer @ 1:15"},
    {"fn f() { x.0. \"a\"; }", "expected identifier or integer @ 1:15"},
    {"fn f() { a.await.; }", "expected identifier or integer @ 1:18"},
    {"fn f() { x.f::<T>; }", "expected parentheses @ 1:18"},
    {"fn f() { x?? y; }", "unexpected token, expected `;` @ 1:14"},
    {"fn f() { f(a b); }", "expected `,` @ 1:14"},
    {"fn f() { f(,); }", "expected expression @ 1:12"},
    {"fn f() { [a b]; }", "expected `,` @ 1:13"},
    {"fn f() { [,]; }", "expected expression @ 1:11"},
    {"fn f() { [1; 2; 3]; }", "unexpected token, expected `]` @ 1:15"},
    {"fn f() { (a b); }", "expected `,` @ 1:13"},
    {"fn f() { (1,,); }", "expected expression @ 1:13"},
    {"fn f() { S { a: 1 b: 2 }; }", "expected `,` @ 1:19"},
    {"fn f() { S { ..a, b }; }", "unexpected token, expected `}` @ 1:17"},
    {"fn f() { S { fn: 1 }; }", "expected identifier, found keyword `fn` @ 1:14"},
    {"fn f() { S { , }; }", "expected identifier @ 1:14"},
    {"fn f() { S { a: }; }", "unexpected end of input, expected expression @ 1:17"},
    {"fn f() { let x = Vec::<>new(); }", "expected `;` @ 1:25"},
    {"fn f() { let x = f::<u8; }", "expected `,` or `>` @ 1:24"},
};

// A missing `;` reads differently by statement kind: after a `let` it is "expected `;`", after an
// expression statement "unexpected token, expected `;`". Some rows also pin what is accepted
// before the error. `return return; x y` gets through the nested return and fails at `y`, column
// 27. In `break 'a: loop {}` the lifetime is taken as the break's target, so the `:` at column 18
// is left over.
const std::vector<Case> kStatementRows = {
    {"fn f() { a b }", "unexpected token, expected `;` @ 1:12"},
    {"fn f() { let x = 1 }", "unexpected end of input, expected `;` @ 1:20"},
    {"fn f() { let x = 1 let y = 2; }", "expected `;` @ 1:20"},
    {"fn f() { return return; x y }", "unexpected token, expected `;` @ 1:27"},
    // A block-like statement ends before `as`; async blocks are not block-like.
    {"fn f() { {} as u8; }", "expected expression, found keyword `as` @ 1:13"},
    {"fn f() { async {} let x = 1; }", "unexpected token, expected `;` @ 1:19"},
    {"fn f() { m!; }", "unexpected token, expected `;` @ 1:11"},
    {"fn f() { #[a] }", "unexpected end of input, expected expression @ 1:15"},
    {"fn f() { x #[a] }", "unexpected token, expected `;` @ 1:12"},
    {"fn f() { #![a] x; #![b] }", "an inner attribute is not permitted in this context @ 1:19"},
    {"fn f() { break 'a: loop {}; }", "unexpected token, expected `;` @ 1:18"},
};

// Several rows fail late because an earlier token was given a legal role. In `while {} }` the
// braces are taken as the condition, so the body is missing at column 19, the brace that closes
// the function. In `if x == S { a: 1 } {}` the block opens at column 20 and `a` is a statement in
// it, so the `:` at column 23 is unexpected. A bare `async` is read as the start of a closure,
// hence the expected `|`.
const std::vector<Case> kControlFlowRows = {
    {"fn f() { if x {} else y }", "expected `if` or curly braces @ 1:23"},
    {"fn f() { if x {} else {} else {} }", "expected expression, found keyword `else` @ 1:26"},
    {"fn f() { if x }", "unexpected end of input, expected curly braces @ 1:15"},
    // No struct literal in a condition: `{ a: 1 }` is the block.
    {"fn f() { if x == S { a: 1 } {} }", "unexpected token, expected `;` @ 1:23"},
    {"fn f() { while {} }", "unexpected end of input, expected curly braces @ 1:19"},
    {"fn f() { for x y {} }", "expected `in` @ 1:16"},
    {"fn f() { for x in y }", "unexpected end of input, expected curly braces @ 1:21"},
    {"fn f() { loop 1 }", "expected curly braces @ 1:15"},
    {"fn f() { match x { A => 1 B => 2 } }", "expected `,` @ 1:27"},
    {"fn f() { match x { => 1 } }", "expected pattern @ 1:20"},
    // Braced macros and async blocks need a comma as arm bodies.
    {"fn f() { match x { _ => m!{} _ => 1 } }", "expected `,` @ 1:30"},
    {"fn f() { match x { _ => async {} _ => 1 } }", "expected `,` @ 1:34"},
    {"fn f() { let x = |x| -> u8 x; }", "expected curly braces @ 1:28"},
    {"fn f() { let x = |x x| x; }", "expected `,` @ 1:21"},
    {"fn f() { let x = |x; }", "expected `,` @ 1:20"},
    {"fn f() { let x = || -> ; }", "expected type @ 1:24"},
    {"fn f() { let x = async; }", "expected `|` @ 1:23"},
    {"fn f() { let x = unsafe 1; }", "expected curly braces @ 1:25"},
    {"fn f() { let x = const 1; }", "expected curly braces @ 1:24"},
    {"fn f() { 'a: x; }", "expected one of: `loop`, `while`, `for`, curly braces @ 1:14"},
    {"fn f() { 'a: unsafe {} }", "expected one of: `loop`, `while`, `for`, curly braces @ 1:14"},
};

// The reported token differs between rows that look alike. With `let` on the left, `let x = y ||
// z` points at the `||` in column 23; with `let` on the right, `a || let x = y` points at the
// `let` in column 18. For `let...else`, the initializer is parsed first and judged when `else` is
// reached, so those errors land on `else`: column 25 for `a && b else`. `==` is a single token, so
// `let x == 1` has no initializer and wants `;` at column 16.
const std::vector<Case> kLetRows = {
    {"fn f() { let x = let y = z; }", "expected expression, found `let` statement @ 1:18"},
    {"fn f() { if (let x = y) {} }", "expected expression, found `let` statement @ 1:14"},
    {"fn f() { if !let x = y {} }", "expected expression, found `let` statement @ 1:14"},
    {"fn f() { if let x = 0..1 {} }", "expected expression, found `let` statement @ 1:22"},
    {"fn f() { if let x = y || z {} }",
     "`||` operators are not supported in let chain conditions @ 1:23"},
    {"fn f() { if a || let x = y {} }",
     "`||` operators are not supported in let chain conditions @ 1:18"},
    {"fn f() { let x = if a { b } else { c } else { return }; }",
     "right curly brace `}` before `else` in a `let...else` statement not allowed @ 1:40"},
    {"fn f() { let x = S {} else { return }; }",
     "right curly brace `}` before `else` in a `let...else` statement not allowed @ 1:23"},
    {"fn f() { let x = a && b else { return }; }",
     "a `&&` expression cannot be directly assigned in `let...else` @ 1:25"},
    {"fn f() { let x = a || b else { return }; }",
     "a `||` expression cannot be directly assigned in `let...else` @ 1:25"},
    {"fn f() { let x = y else return; }", "expected curly braces @ 1:25"},
    {"fn f() { let A | B = x; }",
     "`let` bindings require top-level or-patterns in parentheses @ 1:16"},
    {"fn f() { let | A = x; }",
     "`let` bindings require top-level or-patterns in parentheses @ 1:14"},
    {"fn f() { let x: = 1; }", "expected type @ 1:17"},
    {"fn f() { let x == 1; }", "expected `;` @ 1:16"},
};

// Range errors land on the range operator rather than on the `&` before it: `&0..=5` gives column
// 16, where `..=` starts. In a struct pattern `..` must be the last thing, without even a trailing
// comma, so `S { a, .., }` fails at the second comma, column 23. For `- x` the minus itself is
// reported, because it begins a pattern only in front of a literal.
const std::vector<Case> kPatternRows = {
    {"fn f() { let fn = 1; }", "expected identifier, found keyword `fn` @ 1:14"},
    {"fn f() { let (a b) = c; }", "expected `,` @ 1:17"},
    {"fn f() { let [a b] = c; }", "expected `,` @ 1:17"},
    {"fn f() { let S { a b } = c; }", "expected `,` @ 1:20"},
    {"fn f() { let S { .., a } = c; }", "unexpected token, expected `}` @ 1:20"},
    {"fn f() { let S { a, .., } = c; }", "unexpected token, expected `}` @ 1:23"},
    {"fn f() { let S { 0.5: x } = c; }", "expected identifier or integer @ 1:18"},
    // `&0..=5` needs parentheses.
    {"fn f() { let &0..=5 = c; }", "the range pattern here has ambiguous interpretation @ 1:16"},
    {"fn f() { let &..5 = c; }", "the range pattern here has ambiguous interpretation @ 1:15"},
    // `&0...5` is `&(0...5)` (older editions); a `...` range needs a start.
    {"fn f() { let &...5 = c; }", "expected pattern @ 1:15"},
    {"fn f() { let 1..= = c; }", "inclusive range with no end @ 1:19"},
    {"fn f() { let mut = c; }", "expected identifier @ 1:18"},
    {"fn f() { let ref = c; }", "expected identifier @ 1:18"},
    {"fn f() { let x @ = c; }", "expected pattern @ 1:18"},
    {"fn f() { let - x = c; }", "expected pattern @ 1:14"},
};

// Holds pointers so that the tables are not copied. A table left out here is still checked by its
// own TEST but is never shown to rustc.
const std::vector<const std::vector<Case>*> kAllRows = {
    &kOperatorRows, &kPostfixAndGroupRows, &kStatementRows, &kControlFlowRows,
    &kLetRows,      &kPatternRows,
};

// Each TEST covers one table, so a failure names the area of the grammar concerned.
TEST(ParseRejectExpr, Operators) { test::check_table(kOperatorRows, source_file); }
TEST(ParseRejectExpr, PostfixAndGroups) { test::check_table(kPostfixAndGroupRows, source_file); }
TEST(ParseRejectExpr, Statements) { test::check_table(kStatementRows, source_file); }
TEST(ParseRejectExpr, ControlFlowAndClosures) { test::check_table(kControlFlowRows, source_file); }
TEST(ParseRejectExpr, LetChainsAndLetElse) { test::check_table(kLetRows, source_file); }
TEST(ParseRejectExpr, Patterns) { test::check_table(kPatternRows, source_file); }

// Checks the premise of the tables against the real compiler. It does not compare messages or
// positions, since the wording in the rows is this parser's own.
TEST(ParseRejectExpr, RustcAgrees) {
  const char* rustc = std::getenv("KORVITH_RUSTC");
  // GTEST_SKIP returns from the test body, so a run without the variable is reported as skipped
  // and starts no process.
  if (!rustc) GTEST_SKIP() << "set KORVITH_RUSTC to a rustc binary to run";
  const std::string dir = testing::TempDir();
  for (const auto* rows : kAllRows) {
    for (const Case& c : *rows) {
      // One file name serves all rows and is overwritten each time, which works because the rows
      // run one after another. The name differs from the one in parse_reject_test.cpp, so the two
      // tests do not write over each other's input.
      const std::string path = dir + "/korvith_reject_expr.rs";
      std::ofstream(path) << "#[cfg(any())]\n" << c.input << "\n";
      // A library crate needs no `main`, and emitting metadata alone avoids code generation. The
      // output is discarded because the exit status is all that the check uses.
      const std::string cmd = std::string(rustc) +
                              " --edition 2024 --crate-type lib --emit metadata -o " + dir +
                              "/korvith_reject_expr.rmeta " + path + " >/dev/null 2>&1";
      // A zero status means that rustc accepted the input, so the row does not belong in these
      // tables. EXPECT rather than ASSERT lets the loop go on and list the other such rows in the
      // same run.
      EXPECT_NE(std::system(cmd.c_str()), 0) << "rustc accepts: " << c.input;
    }
  }
}

}  // namespace
}  // namespace korvith::syntax
