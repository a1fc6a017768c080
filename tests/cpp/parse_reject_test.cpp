// Inputs that rustc rejects as syntax errors (each also fails under `#[cfg(any())]`, so the
// error is the parser's, not a later check) must fail here too, with the message and the
// position of the token the error lands on. Each input is a whole source file.
//
// Expression and statement rows live in parse_reject_expr_test.cpp, in the same form.
//
// With KORVITH_RUSTC set to a rustc binary, RustcAgrees checks that rustc rejects every
// input of this file too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/parse_support.hpp"
#include "syntax/grammar.hpp"

namespace korvith::syntax {
namespace {

using test::Case;

// Runs malformed Rust items through the whole-file grammar and compares the resulting error text
// with the expected one. The tables are split by area: names, items, generics, types, and
// attributes with visibility and macros. This adapter is the parser callback that check_table
// applies to each row. RustcAgrees walks the same five tables a second time and hands their inputs
// to a real compiler, so a new table has to be added both to a TEST and to the list in that loop.
bool source_file(Parser& p) { return grammar::parse_source_file(p); }

// A keyword in a name's place usually gets the longer "found keyword" message, but not when the
// keyword has a meaning there. `const fn;` is read as the start of a const function and `static
// mut:` as a mutable static, so both report the token after the keyword, where the name is
// missing: column 9 and column 11.
const std::vector<Case> kIdentifiersRows = {
    {"fn fn() {}", "expected identifier, found keyword `fn` @ 1:4"},
    {"extern crate;", "expected identifier @ 1:13"},
    {"#[] fn f() {}", "unexpected end of input, expected identifier @ 1:3"},
    {"pub(in) fn f() {}", "unexpected end of input, expected identifier @ 1:7"},
    {"struct S { pub }", "unexpected end of input, expected identifier @ 1:16"},
    {"use a as;", "expected identifier @ 1:9"},
    {"mod fn {}", "expected identifier, found keyword `fn` @ 1:5"},
    {"struct r#S; struct fn;", "expected identifier, found keyword `fn` @ 1:20"},
    {"enum E { fn }", "expected identifier, found keyword `fn` @ 1:10"},
    {"type T = u8::fn;", "expected identifier, found keyword `fn` @ 1:14"},
    {"use crate::{fn};", "expected identifier, found keyword `fn` @ 1:13"},
    {"const fn;", "expected identifier @ 1:9"},
    {"type T = <T as>::X;", "expected identifier @ 1:15"},
    {"static mut: u8 = 1;", "expected identifier @ 1:11"},
};

// The end of input has two forms of position. Inside a group it is the closing delimiter, as in
// `fn f(x) {}`, where the `:` is missed at the `)` in column 7. At the end of the file there is no
// such token, and the position reads "call site", as for `const X: u8 = 1`. An empty supertrait
// list is accepted, so `trait T: {} {}` fails at the second pair of braces, column 13.
const std::vector<Case> kItemsRows = {
    {"struct S { a: u8 b: u8 }", "expected `,` @ 1:18"},
    {"fn f(x) {}", "unexpected end of input, expected `:` @ 1:7"},
    {"use a::{b c};", "expected `,` @ 1:11"},
    {"const X: u8 = 1", "unexpected end of input, expected `;` @ call site"},
    {"fn f() -> u8", "unexpected end of input, expected curly braces or `;` @ call site"},
    {"struct S(u8) {}", "expected `;` @ 1:14"},
    {"enum E { A(u8) = }", "unexpected end of input, expected expression @ 1:18"},
    {"mod m", "unexpected end of input, expected `;` or curly braces @ call site"},
    {"impl Tr for {}", "expected type @ 1:13"},
    {"union U;", "expected curly braces @ 1:8"},
    {"static X = 5;", "expected `:` @ 1:10"},
    {"extern \"C\" unsafe fn f() {}", "expected `fn` @ 1:12"},
    {"enum E { A B }", "expected `,` @ 1:12"},
    {"use a::b::;", "expected one of: identifier, `*`, curly braces @ 1:11"},
    {"fn f() -> {}", "expected type @ 1:11"},
    {"struct S { a: u8, };;", "expected item @ 1:20"},
    {"fn f(self: ) {}", "unexpected end of input, expected type @ 1:12"},
    {"trait T: {} {}", "expected item @ 1:13"},
    {"trait T { type A = ; }", "expected type @ 1:20"},
    {"extern \"C\" { fn f() {} ; }", "expected item @ 1:24"},
    {"unsafe { }", "expected item @ 1:1"},
    {"fn f(x: u8, self) {}", "unexpected `self` parameter in function @ 1:13"},
    // Anonymous parameters only in (2015) trait methods.
    {"impl S { fn f(u8) {} }", "unexpected end of input, expected `:` @ 1:17"},
    {"const X: = 1;", "expected type @ 1:10"},
    {"enum E { A = 1, B(u8) { } }", "expected `,` @ 1:23"},
};

// Empty lists are legal in several places, which moves the error further on. In `struct S<T:
// Tr<>>` the `>>` closes both lists and what is missing is the struct's body, at the end of the
// file. In `struct S<'a: T>` the lifetime's bounds may be empty, and since `T` is not a lifetime
// the list is expected to end at column 14. A const default is a literal, a block or a path, so `1
// + 1` stops at the `+`, column 25.
const std::vector<Case> kGenericsRows = {
    {"struct S<T;", "expected `,` or `>` @ 1:11"},
    {"impl<T> for S {}", "missing trait in a trait impl @ 1:9"},
    {"struct S<'a: T>;", "expected `,` or `>` @ 1:14"},
    {"fn f<T: ?>() {}", "expected a trait path @ 1:10"},
    {"fn f() where T {}", "expected `:` @ 1:16"},
    {"struct S<T: Tr<>>",
     "unexpected end of input, expected one of: `where`, curly braces, "
     "parentheses, `;` @ call site"},
    {"impl<T> S<T> where T: Tr, U {}", "expected `:` @ 1:29"},
    {"struct S<T = >;", "expected type @ 1:14"},
    {"struct S<const N>;", "expected `:` @ 1:17"},
    {"struct S<const N: usize = >;", "expected a literal, a block or a path @ 1:27"},
    {"fn f<T>() where for<'a> {}", "expected type @ 1:25"},
    {"fn f<const N: usize = 1 + 1>() {}", "expected `,` or `>` @ 1:25"},
};

// Closing angle brackets are matched one at a time: in `Vec<u8>>;` the first `>` ends the
// arguments and the second, at column 17, is left over. A type argument may be a literal but not a
// bare expression, so `V<1 + 1>` stops at the `+` and `V<-x>` at the minus. In `fn f(&mut 'a
// self)` the parameter is not taken as a receiver but as a pattern, so the lifetime at column 11
// is where a pattern was expected.
const std::vector<Case> kTypesRows = {
    {"type X = &dyn A + B;", "ambiguous `+` in a type @ 1:17"},
    // A bare trait object led by `(Bound)`: one trait bound in the parentheses, and none
    // after `&` without parentheses around the whole.
    {"type X = Box<(u8,) + Send>;", "expected `)` @ 1:17"},
    {"type X = Box<(A + B) + C>;", "expected `)` @ 1:17"},
    {"type X = Box<((A)) + B>;", "expected a trait path @ 1:15"},
    {"type X = &(A) + B;", "expected `;` @ 1:15"},
    // ... and one led by `?Sized` after `&` takes no `+` either.
    {"type X = &?Sized + Send;", "ambiguous `+` in a type @ 1:18"},
    {"type T = [u8; ];", "unexpected end of input, expected expression @ 1:15"},
    {"type T = *u8;", "expected `const` or `mut` @ 1:11"},
    {"type T = Vec<u8;", "expected `,` or `>` @ 1:16"},
    {"type T = fn(u8) -> ;", "expected type @ 1:20"},
    {"trait T { fn f(&self) }", "unexpected end of input, expected curly braces or `;` @ 1:23"},
    {"fn f(&self x) {}", "expected `,` @ 1:12"},
    {"type T = &mut 'a u8;", "lifetime must precede `mut` @ 1:15"},
    {"type T = (u8 u16);", "expected `,` @ 1:14"},
    {"type T = <u8>;", "expected `::` @ 1:14"},
    {"fn f() -> impl use<'a> Sized {}", "expected curly braces or `;` @ 1:24"},
    {"fn f<'a,>(x: &'a) {}", "unexpected end of input, expected type @ 1:17"},
    {"type T = Box<dyn for<'a>>;", "expected a trait path @ 1:25"},
    {"type T = fn(x: u8 y: u8);", "expected `,` @ 1:19"},
    {"type T = &'a;", "expected type @ 1:13"},
    {"type A = [u8];;", "expected item @ 1:15"},
    {"type T = Vec<u8>>;", "expected `;` @ 1:17"},
    {"type T = <T as Tr>X;", "expected `::` @ 1:19"},
    {"type T = Fn(u8) u8;", "expected `;` @ 1:17"},
    {"fn f(&mut 'a self) {}", "expected pattern @ 1:11"},
    {"type T<'a, 'b> = &'a &'b;", "expected type @ 1:25"},
    {"fn f() -> &'a mut dyn Tr + Send {}", "ambiguous `+` in a type @ 1:26"},
    {"type T = V<1 + 1>;", "expected `,` or `>` @ 1:14"},
    {"type T = V<-x>;", "expected type @ 1:12"},
};

// Errors about visibility use two positions. A second `pub` is reported where it stands, as in
// `pub pub fn`, column 5, while a `pub` before a macro call is reported at the `pub` itself,
// column 1, since the call would be valid without it. `foo!()` with parentheses needs a `;` as an
// item, which a call with braces does not.
const std::vector<Case> kAttributesVisibilityMacrosRows = {
    {"#[a(b) c] fn f() {}", "expected `]` @ 1:8"},
    {"#[a = ] fn f() {}", "unexpected end of input, expected an expression @ 1:7"},
    {"#[attr x] fn f() {}", "expected one of: `=`, parentheses, `]` @ 1:8"},
    {"impl S { pub }", "unexpected end of input, expected item after visibility @ 1:14"},
    {"foo! bar;", "expected one of: parentheses, square brackets, curly braces @ 1:6"},
    {"foo!()", "unexpected end of input, expected `;` @ call site"},
    {"pub pub fn f() {}", "expected item after visibility @ 1:5"},
    {"pub macro_rules! m {}", "can't qualify macro invocation with `pub` @ 1:1"},
    {"pub foo!();", "can't qualify macro invocation with `pub` @ 1:1"},
    {"struct S(pub(crate) pub u8);", "expected type, found keyword `pub` @ 1:21"},
    {"pub(crate) pub(crate) struct S;", "expected item after visibility @ 1:12"},
};

TEST(ParseReject, Identifiers) { test::check_table(kIdentifiersRows, source_file); }
TEST(ParseReject, Items) { test::check_table(kItemsRows, source_file); }
TEST(ParseReject, Generics) { test::check_table(kGenericsRows, source_file); }
TEST(ParseReject, Types) { test::check_table(kTypesRows, source_file); }
TEST(ParseReject, AttributesVisibilityMacros) {
  test::check_table(kAttributesVisibilityMacrosRows, source_file);
}

// Confirms with a real compiler that the inputs are invalid Rust; the expected messages play no
// part in it.
TEST(ParseReject, RustcAgrees) {
  const char* rustc = std::getenv("KORVITH_RUSTC");
  // Skipping ends the test here, so the suite can run on a machine without rustc.
  if (!rustc) GTEST_SKIP() << "set KORVITH_RUSTC to a rustc binary to run";
  const std::string dir = testing::TempDir();
  // The list holds addresses, so looping over it copies no table. A table missing from it is not
  // compared with rustc.
  for (const auto* rows : {&kIdentifiersRows, &kItemsRows, &kGenericsRows, &kTypesRows,
                           &kAttributesVisibilityMacrosRows}) {
    for (const Case& c : *rows) {
      // The same file is rewritten for each row, so the rows must run in sequence.
      const std::string path = dir + "/korvith_reject.rs";
      // The attribute applies to the first item of the input and removes it after parsing, so
      // errors from later stages in that item cannot make rustc fail. The stream is a temporary:
      // it is closed at the end of the statement, before the command reads the file.
      std::ofstream(path) << "#[cfg(any())]\n" << c.input << "\n";
      // The edition is fixed because the grammar depends on it: a parameter without a name, as in
      // `fn f(u8)`, is accepted in trait methods in edition 2015 but not in later ones.
      const std::string cmd = std::string(rustc) +
                              " --edition 2024 --crate-type lib --emit metadata -o " + dir +
                              "/korvith_reject.rmeta " + path + " >/dev/null 2>&1";
      // The check fails when rustc exits with zero, and the message prints the input that it
      // accepted. The loop then continues with the next row.
      EXPECT_NE(std::system(cmd.c_str()), 0) << "rustc accepts: " << c.input;
    }
  }
}

}  // namespace
}  // namespace korvith::syntax
