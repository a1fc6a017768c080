// Expressions: each input is parsed as one whole expression and printed as its tree.
// Compact style: a one-token path or literal prints as its text.
#include <gtest/gtest.h>

#include "support/parse_support.hpp"
#include "syntax/lexer.hpp"

namespace korvith::syntax::test {
namespace {

// Checks the expression grammar by parsing Rust snippets and comparing the printed tree, or the
// error message with its line and column, against a fixed string. Most tests are tables of input
// and expected text that check_table runs with `expr`; an expected text that does not start with a
// parenthesis is a rejection. Trees print node kinds, flags and children but not operators, field
// names or labels, so rows prove nesting and order rather than spelling. The rest drive the lexer
// and Parser directly to see where parsing stops, or place a snippet inside a none-delimited
// group.
TEST(ParseExpr, LiteralsAndPathsInFullShape) {
  // Full style keeps the Path and PathSegment nodes that compact style folds into text, so the
  // exact nesting shows: `a::b` has two segments, and a leading `::` is the `colons` flag rather
  // than an extra segment. Literals print without their text, so these rows cannot tell `true`
  // from `1`. `-1` is a UnaryExpr over a literal, not a negative literal. In `<T as Tr>::C` the
  // QualifiedSelf holds both types and comes before the segments.
  check_table(
      {
          {"1", "(LiteralExpr)"},
          {"\"s\"", "(LiteralExpr)"},
          {"'c'", "(LiteralExpr)"},
          {"b\"x\"", "(LiteralExpr)"},
          {"1.5f32", "(LiteralExpr)"},
          {"true", "(LiteralExpr)"},
          {"false", "(LiteralExpr)"},
          {"-1", "(UnaryExpr (LiteralExpr))"},
          {"x", "(PathExpr (Path (PathSegment)))"},
          {"a::b", "(PathExpr (Path (PathSegment) (PathSegment)))"},
          {"::a", "(PathExpr (Path:colons (PathSegment)))"},
          {"self", "(PathExpr (Path (PathSegment)))"},
          {"Self::new", "(PathExpr (Path (PathSegment) (PathSegment)))"},
          {"crate::a", "(PathExpr (Path (PathSegment) (PathSegment)))"},
          {"<T as Tr>::C",
           "(PathExpr (Path (QualifiedSelf (PathType (Path (PathSegment))) (PathType (Path "
           "(PathSegment)))) (PathSegment)))"},
          {"Vec::<u8>::new",
           "(PathExpr (Path (PathSegment (GenericArgList (TypeArg (PathType (Path "
           "(PathSegment)))))) (PathSegment)))"},
          {"r#type", "(PathExpr (Path (PathSegment)))"},
          {"f(x)",
           "(CallExpr (PathExpr (Path (PathSegment))) (ArgList (PathExpr (Path "
           "(PathSegment)))))"},
          {"m!(x)", "(MacroExpr (MacroCall (Path (PathSegment))))"},
          {"(x)", "(ParenExpr (PathExpr (Path (PathSegment))))"},
          {"_", "(UnderscoreExpr)"},
      },
      expr, Style::Full);
}

// The operand that is itself a BinaryExpr is the one that was grouped first: `a + b * c` nests on
// the right because `*` binds tighter, and `a - b - c` nests on the left because equal levels
// associate to the left. The operator is not printed, so a row catches wrong grouping but not a
// wrong operator.
TEST(ParseExpr, BinaryPrecedenceAndAssociativity) {
  // The long chain has ten operators, `||` down to `as`, and gives nine nested BinaryExpr nodes
  // with the CastExpr innermost. Spacing matters for `&`: `a &&b` is one logical operator, while
  // `a & &b` is a bit-and whose right operand is a reference. `(a < b) < c` needs its parentheses
  // because Rust comparisons do not chain.
  check_table(
      {
          {"a + b * c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a * b + c", "(BinaryExpr (BinaryExpr a b) c)"},
          {"a - b - c", "(BinaryExpr (BinaryExpr a b) c)"},
          {"a / b % c", "(BinaryExpr (BinaryExpr a b) c)"},
          {"a << b + c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a & b << c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a ^ b & c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a | b ^ c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a == b | c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a && b == c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a || b && c", "(BinaryExpr a (BinaryExpr b c))"},
          {"a && b || c && d", "(BinaryExpr (BinaryExpr a b) (BinaryExpr c d))"},
          {"a || b || c", "(BinaryExpr (BinaryExpr a b) c)"},
          // Every level in one chain, each binding tighter than the one before.
          {"a || b && c == d | e ^ f & g << h + i * j as T",
           "(BinaryExpr a (BinaryExpr b (BinaryExpr c (BinaryExpr d (BinaryExpr e (BinaryExpr "
           "f (BinaryExpr g (BinaryExpr h (BinaryExpr i (CastExpr j (PathType T)))))))))))"},
          {"a != b", "(BinaryExpr a b)"},
          {"a <= b && c >= d", "(BinaryExpr (BinaryExpr a b) (BinaryExpr c d))"},
          {"a >> b", "(BinaryExpr a b)"},
          {"(a < b) < c", "(BinaryExpr (ParenExpr (BinaryExpr a b)) c)"},
          {"a < b && b < c", "(BinaryExpr (BinaryExpr a b) (BinaryExpr b c))"},
          // `<-` is no operator: a comparison with a negation.
          {"a <- b", "(BinaryExpr a (UnaryExpr b))"},
          {"a - -b", "(BinaryExpr a (UnaryExpr b))"},
          {"a &&b", "(BinaryExpr a b)"},
          {"a & &b", "(BinaryExpr a (RefExpr b))"},
      },
      expr);
}

// Assignment is the loosest level and nests to the right, so `a = b = c` assigns the inner result.
// Ranges sit between assignment and `||`: `a = b..c` keeps the range inside the assignment, and `a
// || b..c || d` keeps both `||` inside the range. RangeExpr prints just the ends that are present,
// so `a..` and `..a` would look alike, as do `a..b` and `a..=b`.
TEST(ParseExpr, AssignmentAndRanges) {
  // Destructuring targets are parsed as plain expressions: the `..` in `[x, ..]` is a RangeExpr
  // with no ends, and in `S { f, .. }` it is a StructExprBase with no value. Error columns count
  // from 1, so `a..b = c` fails at its sixth character, the `=`. The same text after `x =` is
  // accepted: the right side takes `a..b` and stops, then `= c` is applied to the finished
  // assignment, which becomes the left operand.
  check_table(
      {
          {"a = b = c", "(AssignExpr a (AssignExpr b c))"},
          {"a += b -= c", "(CompoundAssignExpr a (CompoundAssignExpr b c))"},
          {"a <<= b", "(CompoundAssignExpr a b)"},
          {"a >>= b | c", "(CompoundAssignExpr a (BinaryExpr b c))"},
          {"a %= b", "(CompoundAssignExpr a b)"},
          {"a = b..c", "(AssignExpr a (RangeExpr b c))"},
          {"a = b || c", "(AssignExpr a (BinaryExpr b c))"},
          {"(a, b) = (b, a)", "(AssignExpr (TupleExpr a b) (TupleExpr b a))"},
          {"[x, ..] = arr", "(AssignExpr (ArrayExpr x (RangeExpr)) arr)"},
          {"S { f, .. } = s", "(AssignExpr (StructExpr S (StructExprField) (StructExprBase)) s)"},
          {"_ = f()", "(AssignExpr (UnderscoreExpr) (CallExpr f (ArgList)))"},
          {"..", "(RangeExpr)"},
          {"a..", "(RangeExpr a)"},
          {"..b", "(RangeExpr b)"},
          {"a..b", "(RangeExpr a b)"},
          {"a..=b", "(RangeExpr a b)"},
          {"..=b", "(RangeExpr b)"},
          {"a..b == c", "(RangeExpr a (BinaryExpr b c))"},
          {"a || b..c || d", "(RangeExpr (BinaryExpr a b) (BinaryExpr c d))"},
          {"-1..2", "(RangeExpr (UnaryExpr 1) 2)"},
          {"&a..b", "(RangeExpr (RefExpr a) b)"},
          // A range without start as an operand takes the rest of the operand.
          {"a + ..b * c", "(BinaryExpr a (RangeExpr (BinaryExpr b c)))"},
          {"a || ..", "(BinaryExpr a (RangeExpr))"},
          {"f(..)", "(CallExpr f (ArgList (RangeExpr)))"},
          {"&..", "(RefExpr (RangeExpr))"},
          {"-..x", "(UnaryExpr (RangeExpr x))"},
          // Nothing continues after a range.
          {"a..b = c", "unexpected token @ 1:6"},
          {"a.. = c", "unexpected token @ 1:5"},
          {"a = _", "(AssignExpr a (UnderscoreExpr))"},
          // The loop that made an assignment goes on after it, as rustc's does.
          {"x = a..b..c", "(RangeExpr (AssignExpr x (RangeExpr a b)) c)"},
          {"x = a..b = c", "(AssignExpr (AssignExpr x (RangeExpr a b)) c)"},
          {"x = a.. + c", "(BinaryExpr (AssignExpr x (RangeExpr a)) c)"},
          {"return a..b..c", "(RangeExpr (ReturnExpr (RangeExpr a b)) c)"},
          {"x[1..]", "(IndexExpr x (RangeExpr 1))"},
      },
      expr);
}

// Prefix operators sit between postfix and `as`. `-x.f()` negates the result of the call, while
// `-x as u8` casts the negated value. Casts bind tighter than `*`, so `a * b as u8` casts `b`
// alone, and repeated casts nest to the left.
TEST(ParseExpr, PrefixAndCast) {
  // `&&x` is split into two references, and a `mut` after it belongs to the inner one. After a
  // cast, `<` opens generic arguments of the type, as in `x as Vec<u8>`, but `>` and `<=` are left
  // to the comparison. A postfix operator straight after a cast type is refused at the position of
  // that operator: in `x as u8?` the `?` is column 8. Parentheses around the cast make it legal
  // again.
  check_table(
      {
          {"-x", "(UnaryExpr x)"},
          {"!x", "(UnaryExpr x)"},
          {"*x", "(UnaryExpr x)"},
          {"--x", "(UnaryExpr (UnaryExpr x))"},
          {"!*-x", "(UnaryExpr (UnaryExpr (UnaryExpr x)))"},
          {"&x", "(RefExpr x)"},
          {"&mut x", "(RefExpr:mut x)"},
          {"&&x", "(RefExpr (RefExpr x))"},
          {"&&mut x", "(RefExpr (RefExpr:mut x))"},
          {"& &x", "(RefExpr (RefExpr x))"},
          {"&raw const x", "(RawRefExpr:const x)"},
          {"&raw mut x.f", "(RawRefExpr:mut (FieldExpr x))"},
          // `raw` is contextual: alone it is a variable.
          {"&raw", "(RefExpr raw)"},
          {"&mut raw", "(RefExpr:mut raw)"},
          {"-x.f()", "(UnaryExpr (MethodCallExpr x (ArgList)))"},
          {"*x?", "(UnaryExpr (TryExpr x))"},
          {"-x as u8", "(CastExpr (UnaryExpr x) (PathType u8))"},
          {"x as u8 as u16", "(CastExpr (CastExpr x (PathType u8)) (PathType u16))"},
          {"x as u8 + 1", "(BinaryExpr (CastExpr x (PathType u8)) 1)"},
          {"a * b as u8", "(BinaryExpr a (CastExpr b (PathType u8)))"},
          {"x as *const T", "(CastExpr x (PtrType:const (PathType T)))"},
          {"x as &dyn Tr",
           "(CastExpr x (RefType (DynTraitType (TypeBoundList (TypeBound (PathType Tr))))))"},
          {"x as Vec<u8>",
           "(CastExpr x (PathType (Path (PathSegment (GenericArgList (TypeArg "
           "(PathType u8)))))))"},
          {"x as u8 > y", "(BinaryExpr (CastExpr x (PathType u8)) y)"},
          {"x as u8 <= y", "(BinaryExpr (CastExpr x (PathType u8)) y)"},
          {"(x as u8)?", "(TryExpr (ParenExpr (CastExpr x (PathType u8))))"},
          {"x as u8?", "cast cannot be followed by `?` @ 1:8"},
          {"x as u8.f", "cast cannot be followed by a field access @ 1:8"},
          {"x as u8.f()", "cast cannot be followed by a method call @ 1:8"},
          {"x as u8[0]", "cast cannot be followed by indexing @ 1:8"},
          {"|| x as u8.await", "cast cannot be followed by `.await` @ 1:11"},
      },
      expr);
}

// Postfix operators apply from left to right, so the first one written is the innermost node.
// `x?.y?.z()?` therefore starts from a TryExpr on `x` and ends with a TryExpr around the method
// call. Generic arguments of a method call come between the receiver and the ArgList.
TEST(ParseExpr, Postfix) {
  // The number of FieldExpr nodes depends on how the lexer cuts the digits. In `x.0. 1. 2.3` the
  // literals are `0.`, `1.` and `2.3`; the first two give one node each and the last gives one
  // node for two indices, so four indices make three nodes. In `1.max(x)` the literal ends before
  // the dot, which leaves `.max` as a method call on `1`.
  check_table(
      {
          {"x?", "(TryExpr x)"},
          {"x.await", "(AwaitExpr x)"},
          {"x.await?", "(TryExpr (AwaitExpr x))"},
          {"x.f", "(FieldExpr x)"},
          {"x.r#type", "(FieldExpr x)"},
          {"x.0", "(FieldExpr x)"},
          // The host hands `0.1` as one float literal: one FieldExpr for both indices.
          {"x.0.1", "(FieldExpr x)"},
          {"x.0.1.2", "(FieldExpr (FieldExpr x))"},
          {"x.0 .1", "(FieldExpr (FieldExpr x))"},
          // `x.0. 1`: the float `0.` holds the first index and the second dot.
          {"x.0. 1", "(FieldExpr (FieldExpr x))"},
          {"x.0. 1. 2.3", "(FieldExpr (FieldExpr (FieldExpr x)))"},
          {"x.0. f", "(FieldExpr (FieldExpr x))"},
          {"x.0. f()", "(MethodCallExpr (FieldExpr x) (ArgList))"},
          {"x.f()", "(MethodCallExpr x (ArgList))"},
          {"x.f(a, b,)", "(MethodCallExpr x (ArgList a b))"},
          {"x.f::<T>()", "(MethodCallExpr x (GenericArgList (TypeArg (PathType T))) (ArgList))"},
          {"x.f::<T, 1>(a)",
           "(MethodCallExpr x (GenericArgList (TypeArg (PathType T)) (ConstArg 1)) (ArgList a))"},
          {"f(1)(2)", "(CallExpr (CallExpr f (ArgList 1)) (ArgList 2))"},
          {"a[0][1]", "(IndexExpr (IndexExpr a 0) 1)"},
          {"a.b.c()", "(MethodCallExpr (FieldExpr a) (ArgList))"},
          {"1.0.max(x)", "(MethodCallExpr 1.0 (ArgList x))"},
          {"1.max(x)", "(MethodCallExpr 1 (ArgList x))"},
          {"x?.y?.z()?", "(TryExpr (MethodCallExpr (TryExpr (FieldExpr (TryExpr x))) (ArgList)))"},
          {"f()?[0].g", "(FieldExpr (IndexExpr (TryExpr (CallExpr f (ArgList))) 0))"},
          {"m!(x).y", "(FieldExpr (MacroExpr (MacroCall m)))"},
          {"m![x][0]", "(IndexExpr (MacroExpr (MacroCall m)) 0)"},
          {"{ x }.y", "(FieldExpr (BlockExpr (ExprStmt x)))"},
          {"{ f }()", "(CallExpr (BlockExpr (ExprStmt f)) (ArgList))"},
      },
      expr);
}

// The comma, not the parentheses, makes a tuple: `(a)` is a ParenExpr, `(a,)` is a TupleExpr with
// one element, and `()` is an empty TupleExpr. A trailing comma after two or more elements changes
// nothing.
TEST(ParseExpr, GroupsArraysTuplesAndStructs) {
  // RepeatExpr holds the value first and the length second, so `[[0; 2]; 3]` has the inner array
  // as its value and 3 as its length. A shorthand field such as `a` prints as a StructExprField
  // without children, whereas `b: 1` has the value as its child. Tuple indices are accepted as
  // field names, and an attribute on a field comes before the value inside the field's node.
  check_table(
      {
          {"()", "(TupleExpr)"},
          {"(a)", "(ParenExpr a)"},
          {"(a,)", "(TupleExpr a)"},
          {"(a, b)", "(TupleExpr a b)"},
          {"(a, b,)", "(TupleExpr a b)"},
          {"((a))", "(ParenExpr (ParenExpr a))"},
          {"[]", "(ArrayExpr)"},
          {"[a]", "(ArrayExpr a)"},
          {"[a, b,]", "(ArrayExpr a b)"},
          {"[0; N]", "(RepeatExpr 0 N)"},
          {"[[0; 2]; 3]", "(RepeatExpr (RepeatExpr 0 2) 3)"},
          {"S {}", "(StructExpr S)"},
          {"S { a }", "(StructExpr S (StructExprField))"},
          {"S { a, b: 1 }", "(StructExpr S (StructExprField) (StructExprField 1))"},
          {"S { a: 1, ..base }", "(StructExpr S (StructExprField 1) (StructExprBase base))"},
          {"S { ..Default::default() }",
           "(StructExpr S (StructExprBase (CallExpr (PathExpr (Path (PathSegment) (PathSegment))) "
           "(ArgList))))"},
          {"S { 0: x, 1: y }", "(StructExpr S (StructExprField x) (StructExprField y))"},
          {"S { #[cfg(x)] a: 1 }", "(StructExpr S (StructExprField (Attr cfg) 1))"},
          {"a::S { r#type: 1 }",
           "(StructExpr (Path (PathSegment) (PathSegment)) (StructExprField 1))"},
          {"Self { a }", "(StructExpr Self (StructExprField))"},
          {"<T as Tr>::Assoc { a }",
           "(StructExpr (Path (QualifiedSelf (PathType T) (PathType Tr)) (PathSegment)) "
           "(StructExprField))"},
          // Struct literals are allowed again inside groups.
          {"(S { a: 1 })", "(ParenExpr (StructExpr S (StructExprField 1)))"},
      },
      expr);
}

// A label is a child of the loop or block it names, not a node around it, and it comes after any
// outer attributes.
TEST(ParseExpr, BlocksAndLabels) {
  // Keywords before a block turn into flags on the BlockExpr, so `async move { 1 }` is the same
  // node kind as `{ 1 }`. An inner attribute is also a child of the block, marked `inner` and
  // placed ahead of the statements. A final expression without a semicolon is still wrapped in an
  // ExprStmt.
  check_table(
      {
          {"{}", "(BlockExpr)"},
          {"{ 1 }", "(BlockExpr (ExprStmt 1))"},
          {"unsafe { 1 }", "(BlockExpr:unsafe (ExprStmt 1))"},
          {"async { 1 }", "(BlockExpr:async (ExprStmt 1))"},
          {"async move { 1 }", "(BlockExpr:async,move (ExprStmt 1))"},
          {"const { 1 }", "(BlockExpr:const (ExprStmt 1))"},
          {"'a: { 1 }", "(BlockExpr (Label) (ExprStmt 1))"},
          {"'a: loop {}", "(LoopExpr (Label) (BlockExpr))"},
          {"'a: while x {}", "(WhileExpr (Label) x (BlockExpr))"},
          {"'a: for x in y {}", "(ForExpr (Label) (IdentPat) y (BlockExpr))"},
          {"{ #![allow(x)] 1 }", "(BlockExpr (Attr:inner allow) (ExprStmt 1))"},
          {"#[a] { 1 }", "(BlockExpr (Attr a) (ExprStmt 1))"},
          {"#[a] 'l: loop {}", "(LoopExpr (Attr a) (Label) (BlockExpr))"},
      },
      expr);
}

// An `else if` is stored as a nested IfExpr in the third child, so a chain grows to the right;
// without an `else` the node has two children. `return` and `break` take as much as they can: `1 +
// return 2 + 3` returns `2 + 3` and never becomes `(1 + return 2) + 3`.
TEST(ParseExpr, ControlFlow) {
  // In `let Some(x) = a && b && let Ok(y) = c` each `let` stops before `&&`, so the conditions
  // join as `((let && b) && let)`. A block body ends its arm without a comma, but `{}.len()` shows
  // that a following `.` still continues the expression, and that arm then ends with a comma. A
  // guard sits between the pattern and the body, and a struct literal is allowed in it, as `S { a:
  // 1 }.a` shows.
  check_table(
      {
          {"if a { b }", "(IfExpr a (BlockExpr (ExprStmt b)))"},
          {"if a {} else {}", "(IfExpr a (BlockExpr) (BlockExpr))"},
          {"if a {} else if b {} else {}",
           "(IfExpr a (BlockExpr) (IfExpr b (BlockExpr) (BlockExpr)))"},
          {"if a {} else if b {} else if c {}",
           "(IfExpr a (BlockExpr) (IfExpr b (BlockExpr) (IfExpr c (BlockExpr))))"},
          {"if let Some(x) = y {}",
           "(IfExpr (LetExpr (TupleStructPat Some (IdentPat)) y) (BlockExpr))"},
          {"if let A | B = y {}", "(IfExpr (LetExpr (OrPat (IdentPat) (IdentPat)) y) (BlockExpr))"},
          {"if let Some(x) = a && b && let Ok(y) = c {}",
           "(IfExpr (BinaryExpr (BinaryExpr (LetExpr (TupleStructPat Some (IdentPat)) a) b) "
           "(LetExpr (TupleStructPat Ok (IdentPat)) c)) (BlockExpr))"},
          // The scrutinee binds tighter than `&&`.
          {"if let x = a == b && c {}",
           "(IfExpr (BinaryExpr (LetExpr (IdentPat) (BinaryExpr a b)) c) (BlockExpr))"},
          {"while let Some(x) = it.next() {}",
           "(WhileExpr (LetExpr (TupleStructPat Some (IdentPat)) (MethodCallExpr it (ArgList))) "
           "(BlockExpr))"},
          {"while x < 10 {}", "(WhileExpr (BinaryExpr x 10) (BlockExpr))"},
          {"loop {}", "(LoopExpr (BlockExpr))"},
          {"for x in 0..n {}", "(ForExpr (IdentPat) (RangeExpr 0 n) (BlockExpr))"},
          {"for (a, b) in v {}", "(ForExpr (TuplePat (IdentPat) (IdentPat)) v (BlockExpr))"},
          {"for A | B in v {}", "(ForExpr (OrPat (IdentPat) (IdentPat)) v (BlockExpr))"},
          {"for i in 0.. {}", "(ForExpr (IdentPat) (RangeExpr 0) (BlockExpr))"},
          {"match x {}", "(MatchExpr x)"},
          {"match x { A => 1, B => 2 }",
           "(MatchExpr x (MatchArm (IdentPat) 1) (MatchArm (IdentPat) 2))"},
          {"match x { A => 1, B => 2, }",
           "(MatchExpr x (MatchArm (IdentPat) 1) (MatchArm (IdentPat) 2))"},
          {"match x { | A | B => 1 }", "(MatchExpr x (MatchArm (OrPat (IdentPat) (IdentPat)) 1))"},
          {"match x { Some(y) if y > 0 => y, _ => 0 }",
           "(MatchExpr x (MatchArm (TupleStructPat Some (IdentPat)) (MatchGuard (BinaryExpr y 0)) "
           "y) (MatchArm (WildcardPat) 0))"},
          // Block-like bodies need no comma.
          {"match x { A => {} B => if c {} else {} C => loop {} D => 1 }",
           "(MatchExpr x (MatchArm (IdentPat) (BlockExpr)) (MatchArm (IdentPat) (IfExpr c "
           "(BlockExpr) (BlockExpr))) (MatchArm (IdentPat) (LoopExpr (BlockExpr))) (MatchArm "
           "(IdentPat) 1))"},
          {"match x { A => {}.len(), B => 1 }",
           "(MatchExpr x (MatchArm (IdentPat) (MethodCallExpr (BlockExpr) (ArgList))) (MatchArm "
           "(IdentPat) 1))"},
          {"match x { #![allow(x)] #[cfg(y)] A => 1 }",
           "(MatchExpr x (Attr:inner allow) (MatchArm (Attr cfg) (IdentPat) 1))"},
          {"match x { _ => return, _ => break, _ => continue }",
           "(MatchExpr x (MatchArm (WildcardPat) (ReturnExpr)) (MatchArm (WildcardPat) "
           "(BreakExpr)) (MatchArm (WildcardPat) (ContinueExpr)))"},
          {"match x { _ => |y| y + 1, }",
           "(MatchExpr x (MatchArm (WildcardPat) (ClosureExpr (ClosureParam (IdentPat)) "
           "(BinaryExpr y 1))))"},
          {"match x { Some(y) if let Some(z) = y && z > 0 => z, _ => 0 }",
           "(MatchExpr x (MatchArm (TupleStructPat Some (IdentPat)) (MatchGuard (BinaryExpr "
           "(LetExpr (TupleStructPat Some (IdentPat)) y) (BinaryExpr z 0))) z) (MatchArm "
           "(WildcardPat) 0))"},
          {"match x { _ if S { a: 1 }.a => 1 }",
           "(MatchExpr x (MatchArm (WildcardPat) (MatchGuard (FieldExpr (StructExpr S "
           "(StructExprField 1)))) 1))"},
          {"break", "(BreakExpr)"},
          {"break 'a", "(BreakExpr (Lifetime))"},
          {"break 'a x", "(BreakExpr (Lifetime) x)"},
          {"break x + 1", "(BreakExpr (BinaryExpr x 1))"},
          {"continue", "(ContinueExpr)"},
          {"continue 'a", "(ContinueExpr (Lifetime))"},
          {"return", "(ReturnExpr)"},
          {"return x = y", "(ReturnExpr (AssignExpr x y))"},
          {"a || return", "(BinaryExpr a (ReturnExpr))"},
          {"1 + return 2 + 3", "(BinaryExpr 1 (ReturnExpr (BinaryExpr 2 3)))"},
      },
      expr);
}

// In the head of `if`, `while`, `match` and `for`, a `{` after a path opens the body and does not
// start a struct literal. Without this rule `if x == S {}` would take `S {}` as a value and then
// find no block.
TEST(ParseExpr, NoStructLiteralInConditions) {
  // Parentheses and call arguments lift the restriction, so `f(S {})` holds a struct literal. A
  // closure body does not lift it: in `if || x {}` the braces are the block of the `if`. The
  // braces in `if let S { a } = s {}` belong to a pattern. In `while break {} {}` the first `{}`
  // becomes the loop body and the second, at column 16, is left over, while `return {}` does take
  // a block as its value.
  check_table(
      {
          // `S {}` after `==` is the block.
          {"if x == S {}", "(IfExpr (BinaryExpr x S) (BlockExpr))"},
          {"while x {}", "(WhileExpr x (BlockExpr))"},
          {"match s {}", "(MatchExpr s)"},
          {"for x in v {}", "(ForExpr (IdentPat) v (BlockExpr))"},
          {"if (S { a: 1 }).a {}",
           "(IfExpr (FieldExpr (ParenExpr (StructExpr S (StructExprField 1)))) (BlockExpr))"},
          {"if f(S {}) {}", "(IfExpr (CallExpr f (ArgList (StructExpr S))) (BlockExpr))"},
          {"if { x } {}", "(IfExpr (BlockExpr (ExprStmt x)) (BlockExpr))"},
          {"if x.0 == S::A {}",
           "(IfExpr (BinaryExpr (FieldExpr x) (PathExpr (Path (PathSegment) (PathSegment)))) "
           "(BlockExpr))"},
          {"if let S { a } = s {}",
           "(IfExpr (LetExpr (RecordPat S (RecordPatField (IdentPat))) s) (BlockExpr))"},
          {"if || x {}", "(IfExpr (ClosureExpr x) (BlockExpr))"},
          // A `return` or `break` value lifts the restriction; a `{` after `break` is the
          // block.
          {"if return S { a: 1 } {}",
           "(IfExpr (ReturnExpr (StructExpr S (StructExprField 1))) (BlockExpr))"},
          {"while break {} {}", "unexpected token @ 1:16"},
          {"while break {}", "(WhileExpr (BreakExpr) (BlockExpr))"},
          {"if return {} {}", "(IfExpr (ReturnExpr (BlockExpr)) (BlockExpr))"},
      },
      expr);
}

// A closure's children come in a fixed order: `for<...>` binder, parameters, return type, body.
// Both `||` and `| |` are an empty parameter list and add no node for it.
TEST(ParseExpr, Closures) {
  // A ClosureParam has its pattern and, when one is written, its type as a second child. The body
  // extends as far as an expression can, so `|x| |y| x + y` nests the second closure with the
  // whole sum inside it, and `|x| x = 1` keeps the assignment in the body.
  check_table(
      {
          {"|| 1", "(ClosureExpr 1)"},
          {"| | 1", "(ClosureExpr 1)"},
          {"|a| a", "(ClosureExpr (ClosureParam (IdentPat)) a)"},
          {"|a, b: u8| a",
           "(ClosureExpr (ClosureParam (IdentPat)) (ClosureParam (IdentPat) (PathType u8)) a)"},
          {"|a,| a", "(ClosureExpr (ClosureParam (IdentPat)) a)"},
          {"|&a, (b, c), mut d, _| a",
           "(ClosureExpr (ClosureParam (RefPat (IdentPat))) (ClosureParam (TuplePat (IdentPat) "
           "(IdentPat))) (ClosureParam (IdentPat:mut)) (ClosureParam (WildcardPat)) a)"},
          {"move || x", "(ClosureExpr:move x)"},
          {"async || x", "(ClosureExpr:async x)"},
          {"async move |x| x", "(ClosureExpr:async,move (ClosureParam (IdentPat)) x)"},
          {"|x| -> u8 { x }",
           "(ClosureExpr (ClosureParam (IdentPat)) (RetType (PathType u8)) (BlockExpr (ExprStmt "
           "x)))"},
          {"for<'a> |x: &'a u8| -> u8 { *x }",
           "(ClosureExpr (ForBinder (GenericParamList (LifetimeParam (Lifetime)))) (ClosureParam "
           "(IdentPat) (RefType (Lifetime) (PathType u8))) (RetType (PathType u8)) (BlockExpr "
           "(ExprStmt (UnaryExpr x))))"},
          {"|#[a] x| x", "(ClosureExpr (ClosureParam (Attr a) (IdentPat)) x)"},
          // The body is a whole expression, assignment included.
          {"|x| x = 1", "(ClosureExpr (ClosureParam (IdentPat)) (AssignExpr x 1))"},
          {"|x| |y| x + y",
           "(ClosureExpr (ClosureParam (IdentPat)) (ClosureExpr (ClosureParam (IdentPat)) "
           "(BinaryExpr x y)))"},
          // Parameters take no top-level alternatives: `B | 1` is the body.
          {"|A | B| 1", "(ClosureExpr (ClosureParam (IdentPat)) (BinaryExpr B 1))"},
          {"|(A | B)| 1",
           "(ClosureExpr (ClosureParam (ParenPat (OrPat (IdentPat) (IdentPat)))) 1)"},
      },
      expr);
}

// An attribute is stored as the first child of the node it applies to, so no extra node is put
// around the expression.
TEST(ParseExpr, AttributesOnExpressions) {
  // Full style shows the order inside a call: the Attr comes first, then the callee and the
  // arguments.
  check_table(
      {
          {"#[a] x", "(PathExpr (Attr (Path (PathSegment))) (Path (PathSegment)))"},
          {"#[a] f(x)",
           "(CallExpr (Attr (Path (PathSegment))) (PathExpr (Path (PathSegment))) (ArgList "
           "(PathExpr (Path (PathSegment)))))"},
      },
      expr, Style::Full);
  // Postfix operators are taken in before the attribute is attached, so in `#[a] x.f()` it lands
  // on the MethodCallExpr and not on `x`. An attributed path prints as a PathExpr rather than as
  // bare text, which is how `#[a] x + y` shows that only the left operand carries it.
  check_table(
      {
          {"#[a] #[b] -x", "(UnaryExpr (Attr a) (Attr b) x)"},
          {"#[a] (x)", "(ParenExpr (Attr a) x)"},
          {"#[a] m!()", "(MacroExpr (Attr a) (MacroCall m))"},
          {"#[a] x.f()", "(MethodCallExpr (Attr a) x (ArgList))"},
          // Attributes belong to the prefix-level operand, not to the binary expression.
          {"#[a] x + y", "(BinaryExpr (PathExpr (Attr a) x) y)"},
          {"f(#[a] x)", "(CallExpr f (ArgList (PathExpr (Attr a) x)))"},
          {"#[cfg(a)] if x {}", "(IfExpr (Attr cfg) x (BlockExpr))"},
      },
      expr);
}

// The argument grammar of the macro parses values like `parent = &self.span, ...`: the
// expression must end before a comma that is outside every group.
TEST(ParseExpr, StopsBeforeTopLevelComma) {
  // The text is kept in two parts so that the test can work out the index of the comma instead of
  // hard-coding it.
  struct Row {
    const char* expr;  // the expression
    const char* rest;  // what follows it, from the comma on
  };
  // The commas in calls, arrays and struct literals are inside delimited groups, but those in `|a,
  // b|` and `::<A, B>` are not, so the grammar itself has to consume them before it may stop. `a <
  // b` followed by a comma must stay a comparison and not start a generic argument list.
  const Row rows[] = {
      {"&self.span", ", level = 1"},
      {"f(a, b)", ", x"},
      {"[a, b]", ", c"},
      {"S { a, b }", ", c"},
      {"|a, b| a", ", c"},
      {"a < b", ", c"},
      {"x.f::<A, B>()", ", c"},
      {"if a { b } else { c }", ", d"},
  };
  for (const Row& r : rows) {
    const std::string expr_text = r.expr;
    const std::string text = expr_text + r.rest;
    TextArena arena;
    SourceMap map;
    TokenStream tokens;
    TokenStream expr_tokens;
    LexError err;
    ASSERT_TRUE(lex(text, tokens, map, arena, err)) << text;
    // The expression is lexed a second time by itself, only to count its tokens; the parser runs
    // on the full text.
    ASSERT_TRUE(lex(expr_text, expr_tokens, map, arena, err)) << text;
    // The expression's tokens are a prefix of the full stream, so their count is the index of the
    // comma. `&self.span` gives `&`, `self`, `.` and `span`, so the comma is token 4.
    const std::size_t comma = expr_tokens.size();
    SyntaxTree tree(tokens);
    Parser p(tokens, tree);
    // The end of input is deliberately not required here, since the comma and the rest stay
    // unread. The checks below use the tree, so a failed parse has to end the test.
    ASSERT_TRUE(grammar::parse_expr(p)) << text;
    EXPECT_EQ(p.pos(), comma) << text;
    EXPECT_TRUE(p.peek_punct(',')) << text;
    // The last node added is the root of the expression. Its token range is half-open, so it
    // starts at 0 and its end equals the comma's index.
    EXPECT_EQ(tree[tree.last()].begin, 0u) << text;
    EXPECT_EQ(tree[tree.last()].end, comma) << text;
  }
}

// None-delimited groups, as a macro_rules fragment hands them over.
TEST(ParseExpr, NoneGroupsSeenThroughOrParsedAsOneExpression) {
  // One token tree inside: the cursor sees through the group.
  EXPECT_EQ(parse_fragment_to_sexpr("", "x", " + 1", expr), "(BinaryExpr x 1)");
  EXPECT_EQ(parse_fragment_to_sexpr("", "1", ".max(2)", expr), "(MethodCallExpr 1 (ArgList 2))");
  // Several: a GroupExpr over the content, one expression, whatever operators follow.
  EXPECT_EQ(parse_fragment_to_sexpr("", "a + b", " * c", expr),
            "(BinaryExpr (GroupExpr (BinaryExpr a b)) c)");
  // Without the group the minus would bind to `a` alone; the group keeps it over the whole sum.
  EXPECT_EQ(parse_fragment_to_sexpr("-", "a + b", "", expr),
            "(UnaryExpr (GroupExpr (BinaryExpr a b)))");
  // `.c()` takes the whole group as its receiver, so the FieldExpr stays inside the GroupExpr.
  EXPECT_EQ(parse_fragment_to_sexpr("", "a.b", ".c()", expr),
            "(MethodCallExpr (GroupExpr (FieldExpr a)) (ArgList))");
  // The content has to be a single expression: after `a` the leftover `b`, at column 3, is an
  // error.
  EXPECT_EQ(parse_fragment_to_sexpr("", "a b", "", expr), "unexpected token @ 1:3");
  // An empty group holds no token to point at, and the error is placed at the call site.
  EXPECT_EQ(parse_fragment_to_sexpr("", "", "", expr),
            "unexpected end of input, expected expression @ call site");
  // A `$l:lifetime` label.
  EXPECT_EQ(parse_fragment_to_sexpr("", "'a", ": loop { break 1 }", expr),
            "(LoopExpr (Label) (BlockExpr (ExprStmt (BreakExpr 1))))");
}

// Patterns follow the same rule as expressions: a group with one token tree leaves no node, and a
// group with several becomes a GroupPat.
TEST(ParseExpr, NoneGroupPatterns) {
  EXPECT_EQ(parse_fragment_to_sexpr("", "x", "", pat), "(IdentPat)");
  // `Some(x)` is two token trees, the name and its parentheses, hence the GroupPat. The `|` lies
  // outside the group and joins it with `None`, which is an IdentPat because syntax alone cannot
  // tell a constant from a binding.
  EXPECT_EQ(parse_fragment_to_sexpr("", "Some(x)", " | None", pat),
            "(OrPat (GroupPat (TupleStructPat Some (IdentPat))) (IdentPat))");
  // The group keeps both alternatives under the reference; written bare, `&A | B` would apply `&`
  // to `A` only.
  EXPECT_EQ(parse_fragment_to_sexpr("&", "A | B", "", pat),
            "(RefPat (GroupPat (OrPat (IdentPat) (IdentPat))))");
}

}  // namespace
}  // namespace korvith::syntax::test
