// Patterns: each input is parsed as one whole pattern (top-level alternatives allowed
// unless the table says otherwise) and printed as its tree.
#include <gtest/gtest.h>

#include "support/parse_support.hpp"

namespace korvith::syntax::test {
namespace {

// The trees leave out binding and field names, so `a`, `b: c` and `0: x` would all print as a
// RecordPatField holding an IdentPat. What a row proves is nesting, node kind and the flags after
// the colon. Those flags come in a fixed order rather than source order: `ref mut x` prints
// `mut,ref`.
TEST(ParsePat, ShapesCodeGenerationReadsInFull) {
  // Style::Full spells out even a one-segment path, so `S` appears as `(Path (PathSegment))`. The
  // tables below use the default style, which shortens it to plain `S`; a row moved between the
  // two needs its expected string rewritten.
  check_table(
      {
          {"x", "(IdentPat)"},
          {"mut x", "(IdentPat:mut)"},
          {"ref x", "(IdentPat:ref)"},
          {"ref mut x", "(IdentPat:mut,ref)"},
          {"x @ Some(_)", "(IdentPat:at (TupleStructPat (Path (PathSegment)) (WildcardPat)))"},
          {"&x", "(RefPat (IdentPat))"},
          {"&mut x", "(RefPat:mut (IdentPat))"},
          // `&&` is two tokens: two reference patterns.
          {"&&x", "(RefPat (RefPat (IdentPat)))"},
          {"&&mut x", "(RefPat (RefPat:mut (IdentPat)))"},
          {"S { a, b: ref c, .. }",
           "(RecordPat (Path (PathSegment)) (RecordPatField (IdentPat)) (RecordPatField "
           "(IdentPat:ref)) (RestPat))"},
          {"S { ref mut f }",
           "(RecordPat (Path (PathSegment)) (RecordPatField (IdentPat:mut,ref)))"},
          {"S { 0: x, 1: _ }",
           "(RecordPat (Path (PathSegment)) (RecordPatField (IdentPat)) (RecordPatField "
           "(WildcardPat)))"},
          {"(a, b)", "(TuplePat (IdentPat) (IdentPat))"},
          {"S(a, ..)", "(TupleStructPat (Path (PathSegment)) (IdentPat) (RestPat))"},
          {"a::S(x)", "(TupleStructPat (Path (PathSegment) (PathSegment)) (IdentPat))"},
      },
      pat, Style::Full);
}

// A lone name is an IdentPat even when it looks like a constant, as with `None`, since syntax
// alone can't tell a binding from a unit variant. Two or more segments, a leading `::` or a
// qualified self make it a PathPat, and a following `(` makes it a TupleStructPat.
TEST(ParsePat, BindingsPathsAndLiterals) {
  // `@` nests to the right and takes a whole range as its operand: `x @ 1..=5` is a binding over a
  // RangePat, not a range starting at `x @ 1`. A minus sign is folded into the literal, even with
  // a space after it, so `1` and `- 1.5` print alike.
  check_table(
      {
          {"_", "(WildcardPat)"},
          {"None", "(IdentPat)"},
          {"r#type", "(IdentPat)"},
          {"x @ 1..=5", "(IdentPat:at (RangePat (LiteralPat) (LiteralPat)))"},
          {"a @ b @ c", "(IdentPat:at (IdentPat:at (IdentPat)))"},
          {"ref x @ (A | B)", "(IdentPat:ref,at (ParenPat (OrPat (IdentPat) (IdentPat))))"},
          {"a::B", "(PathPat (Path (PathSegment) (PathSegment)))"},
          {"::a::B", "(PathPat (Path:colons (PathSegment) (PathSegment)))"},
          {"Self::A", "(PathPat (Path (PathSegment) (PathSegment)))"},
          {"self::A", "(PathPat (Path (PathSegment) (PathSegment)))"},
          {"<T as Tr>::C",
           "(PathPat (Path (QualifiedSelf (PathType T) (PathType Tr)) (PathSegment)))"},
          {"Foo::<u8>::Bar(x)",
           "(TupleStructPat (Path (PathSegment (GenericArgList (TypeArg (PathType u8)))) "
           "(PathSegment)) (IdentPat))"},
          {"1", "(LiteralPat)"},
          {"-1", "(LiteralPat)"},
          {"- 1.5", "(LiteralPat)"},
          {"\"s\"", "(LiteralPat)"},
          {"b'a'", "(LiteralPat)"},
          {"true", "(LiteralPat)"},
          {"m!()", "(MacroPat (MacroCall m))"},
          {"a::m![x]", "(MacroPat (MacroCall (Path (PathSegment) (PathSegment))))"},
          {"const { 1 }", "(ConstBlockPat (BlockExpr:const (ExprStmt 1)))"},
      },
      pat);
}

// The printed tree shows neither the operator nor which side an open range lacks: `..5` and `5..`
// both give one LiteralPat child. These rows therefore check that the form is accepted and how it
// nests, not which bound is present. A single name used as a bound is a PathPat, although the same
// name standing alone is an IdentPat, because a bound cannot bind a variable.
TEST(ParsePat, Ranges) {
  // An open range has to notice that no upper bound follows. In `[1.., ..]` the comma ends the
  // first range, and the second `..` becomes a RestPat. `|` binds looser than a range, so `0..=5 |
  // 7..` yields two ranges under one OrPat.
  check_table(
      {
          {"1..=5", "(RangePat (LiteralPat) (LiteralPat))"},
          {"1..5", "(RangePat (LiteralPat) (LiteralPat))"},
          {"'a'..='z'", "(RangePat (LiteralPat) (LiteralPat))"},
          {"-10..=-1", "(RangePat (LiteralPat) (LiteralPat))"},
          {"..=5", "(RangePat (LiteralPat))"},
          {"..5", "(RangePat (LiteralPat))"},
          {"5..", "(RangePat (LiteralPat))"},
          // Older editions' inclusive range.
          {"1...5", "(RangePat (LiteralPat) (LiteralPat))"},
          // ... which after `&` needs no parentheses (`..=` does).
          {"&1...5", "(RefPat (RangePat (LiteralPat) (LiteralPat)))"},
          {"&A...B", "(RefPat (RangePat (PathPat A) (PathPat B)))"},
          {"A::MIN..=A::MAX",
           "(RangePat (PathPat (Path (PathSegment) (PathSegment))) (PathPat (Path (PathSegment) "
           "(PathSegment))))"},
          {"A..=B", "(RangePat (PathPat A) (PathPat B))"},
          {"<T>::MIN..=0",
           "(RangePat (PathPat (Path (QualifiedSelf (PathType T)) (PathSegment))) "
           "(LiteralPat))"},
          {"0..=const { N }",
           "(RangePat (LiteralPat) (ConstBlockPat (BlockExpr:const (ExprStmt N))))"},
          {"0..=5 | 7..", "(OrPat (RangePat (LiteralPat) (LiteralPat)) (RangePat (LiteralPat)))"},
          {"&(0..=5)", "(RefPat (ParenPat (RangePat (LiteralPat) (LiteralPat))))"},
          {"[1.., ..]", "(SlicePat (RangePat (LiteralPat)) (RestPat))"},
      },
      pat);
}

// Parentheses give a ParenPat only around a single pattern with no comma. `(a,)`, `()` and `(..)`
// are all TuplePats. Brackets make no such distinction, and a trailing comma there changes
// nothing.
TEST(ParsePat, GroupsAndCompounds) {
  // A bare `..` in a list is a RestPat, also beneath a binding as in `rest @ ..`, and never a
  // RangePat without bounds. An attribute on a record field is printed inside its RecordPatField,
  // ahead of the pattern.
  check_table(
      {
          {"()", "(TuplePat)"},
          {"(a)", "(ParenPat (IdentPat))"},
          {"(a,)", "(TuplePat (IdentPat))"},
          {"(..)", "(TuplePat (RestPat))"},
          {"(a, .., b)", "(TuplePat (IdentPat) (RestPat) (IdentPat))"},
          {"((a))", "(ParenPat (ParenPat (IdentPat)))"},
          {"[]", "(SlicePat)"},
          {"[a, .., b]", "(SlicePat (IdentPat) (RestPat) (IdentPat))"},
          {"[a, rest @ ..]", "(SlicePat (IdentPat) (IdentPat:at (RestPat)))"},
          {"[a, b,]", "(SlicePat (IdentPat) (IdentPat))"},
          {"S {}", "(RecordPat S)"},
          {"S { .. }", "(RecordPat S (RestPat))"},
          {"S { a: S { b, .. }, .. }",
           "(RecordPat S (RecordPatField (RecordPat S (RecordPatField (IdentPat)) (RestPat))) "
           "(RestPat))"},
          {"S { #[cfg(x)] a, .. }",
           "(RecordPat S (RecordPatField (Attr cfg) (IdentPat)) (RestPat))"},
          {"S { a: 0..=9 }", "(RecordPat S (RecordPatField (RangePat (LiteralPat) (LiteralPat))))"},
          {"S()", "(TupleStructPat S)"},
          {"S(..)", "(TupleStructPat S (RestPat))"},
          {"&(a, b)", "(RefPat (TuplePat (IdentPat) (IdentPat)))"},
          {"&[a, b]", "(RefPat (SlicePat (IdentPat) (IdentPat)))"},
          {"Some(&mut x)", "(TupleStructPat Some (RefPat:mut (IdentPat)))"},
      },
      pat);
}

// `|` binds loosest of all: `x @ A | B` is `(x @ A) | B`, and `&A | B` applies the reference to
// `A` alone. With pat_no_alt, `A | B` stops after `A` and reports the leftover `|` at column 3,
// while `| A` fails at column 1 because no pattern can start there. Parentheses allow alternatives
// again.
TEST(ParsePat, Alternatives) {
  check_table(
      {
          {"A | B", "(OrPat (IdentPat) (IdentPat))"},
          {"A | B | C", "(OrPat (IdentPat) (IdentPat) (IdentPat))"},
          // A leading `|` belongs to the OrPat, even with one alternative.
          {"| A | B", "(OrPat (IdentPat) (IdentPat))"},
          {"| A", "(OrPat (IdentPat))"},
          {"Some(A | B)", "(TupleStructPat Some (OrPat (IdentPat) (IdentPat)))"},
          {"(| A | B)", "(ParenPat (OrPat (IdentPat) (IdentPat)))"},
          {"[| A | B]", "(SlicePat (OrPat (IdentPat) (IdentPat)))"},
          {"S { a: | A | B }", "(RecordPat S (RecordPatField (OrPat (IdentPat) (IdentPat))))"},
          {"x @ A | B", "(OrPat (IdentPat:at (IdentPat)) (IdentPat))"},
          {"&A | B", "(OrPat (RefPat (IdentPat)) (IdentPat))"},
      },
      pat);
  // Closure and function parameters take no top-level alternatives.
  check_table(
      {
          {"A", "(IdentPat)"},
          {"(A | B)", "(ParenPat (OrPat (IdentPat) (IdentPat)))"},
          {"A | B", "unexpected token @ 1:3"},
          {"| A", "expected pattern @ 1:1"},
      },
      pat_no_alt);
}

// Here the pattern must stop at whatever token its surroundings need: `=`, `if`, `=>`, `in`, or
// the `:` before a parameter type. The closure row shows why parameters refuse top-level
// alternatives: in `&c| a` the `|` closes the parameter list, and would otherwise be read as
// introducing another alternative `a`.
TEST(ParsePat, InLetMatchForAndClosures) {
  check_table(
      {
          {"let &(a, b) = c;", "(LetStmt (RefPat (TuplePat (IdentPat) (IdentPat))) c)"},
          {"match x { Some(ref y) if *y => {} _ => {} }",
           "(ExprStmt (MatchExpr x (MatchArm (TupleStructPat Some (IdentPat:ref)) (MatchGuard "
           "(UnaryExpr y)) (BlockExpr)) (MatchArm (WildcardPat) (BlockExpr))))"},
          {"for (i, x) in v {}",
           "(ExprStmt (ForExpr (TuplePat (IdentPat) (IdentPat)) v (BlockExpr)))"},
          {"if let Some(x) | None = y {}",
           "(ExprStmt (IfExpr (LetExpr (OrPat (TupleStructPat Some (IdentPat)) (IdentPat)) y) "
           "(BlockExpr)))"},
          {"let f = |(a, b): (u8, u8), &c| a;",
           "(LetStmt (IdentPat) (ClosureExpr (ClosureParam (TuplePat (IdentPat) (IdentPat)) "
           "(TupleType (PathType u8) (PathType u8))) (ClosureParam (RefPat (IdentPat))) a))"},
      },
      block_content);
}

// A macro fragment of several trees as a pattern, and as either bound of a range (a
// `$l:literal` holding `-1`).
TEST(ParsePat, FragmentsAsPatternsAndRangeBounds) {
  // The arguments are the text before the fragment, the fragment itself, the text after it, and
  // the entry point. The fragment's tokens stay together under a GroupPat instead of merging into
  // the surrounding tree.
  EXPECT_EQ(parse_fragment_to_sexpr("", "Point { x, y }", "", pat),
            "(GroupPat (RecordPat Point (RecordPatField (IdentPat)) (RecordPatField "
            "(IdentPat))))");
  // As a lower bound, the group must not end the pattern: the `..=` after it still has to turn the
  // whole into a RangePat, with only the `-1` grouped.
  EXPECT_EQ(parse_fragment_to_sexpr("", "-1", "..=5", pat),
            "(RangePat (GroupPat (LiteralPat)) (LiteralPat))");
  EXPECT_EQ(parse_fragment_to_sexpr("0..=", "-1", "", pat),
            "(RangePat (LiteralPat) (GroupPat (LiteralPat)))");
}

}  // namespace
}  // namespace korvith::syntax::test
