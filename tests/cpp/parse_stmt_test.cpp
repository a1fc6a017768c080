// Statements and blocks: each input is parsed as the content of a block (inner attributes,
// then statements) and printed as its statements' trees.
#include <gtest/gtest.h>

#include "support/parse_support.hpp"

namespace korvith::syntax::test {
namespace {

// Parses snippets as the inside of a block and compares the printed trees, one tree per statement
// with a space between them. This first test prints with Style::Full, where paths and literals
// appear as nodes; the tables after it use the default style, which shortens `(PathExpr (Path
// (PathSegment)))` to the name itself. Later tests cover where a statement ends, which node
// receives attributes and `;`, and how macro fragments behave. The last one switches from
// block_content to stmt, which takes exactly one statement.
TEST(ParseStmt, ShapesCodeGenerationReadsInFull) {
  check_table(
      {
          {"let x = 1;", "(LetStmt (IdentPat) (LiteralExpr))"},
          {"#[a] let x: u8 = f();",
           "(LetStmt (Attr (Path (PathSegment))) (IdentPat) (PathType (Path (PathSegment))) "
           "(CallExpr (PathExpr (Path (PathSegment))) (ArgList)))"},
          {"let Some(x) = y else { return };",
           "(LetStmt (TupleStructPat (Path (PathSegment)) (IdentPat)) (PathExpr (Path "
           "(PathSegment))) (LetElse (BlockExpr (ExprStmt (ReturnExpr)))))"},
          {"fn f() {}", "(ItemStmt (Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr)))"},
          {"x;", "(ExprStmt:semi (PathExpr (Path (PathSegment))))"},
          {"x", "(ExprStmt (PathExpr (Path (PathSegment))))"},
          {"m!();", "(MacroStmt:semi (MacroCall (Path (PathSegment))))"},
          {"#[a] m! {}",
           "(MacroStmt (Attr (Path (PathSegment))) (MacroCall (Path (PathSegment))))"},
          {";", "(EmptyStmt)"},
          {"async move { x }",
           "(ExprStmt (BlockExpr:async,move (ExprStmt (PathExpr (Path (PathSegment))))))"},
      },
      block_content, Style::Full);
}

// The children of LetStmt come in source order: pattern, type, initializer, else block. Absent
// parts are left out rather than printed as empty, so `let x: u8;` has two children and `let x;`
// one. The else block is wrapped in LetElse, which keeps it apart from an initializer that is
// itself a block. Binding names are not printed, so `x` and `y` both show as `(IdentPat)`. The
// parenthesized `if` row is the legal form of an input that parse_reject_expr_test.cpp rejects
// without the parentheses.
TEST(ParseStmt, LetStatements) {
  check_table(
      {
          {"let x;", "(LetStmt (IdentPat))"},
          {"let x: u8;", "(LetStmt (IdentPat) (PathType u8))"},
          {"let x: u8 = 1;", "(LetStmt (IdentPat) (PathType u8) 1)"},
          {"let mut x = 1;", "(LetStmt (IdentPat:mut) 1)"},
          {"let (a, b) = c;", "(LetStmt (TuplePat (IdentPat) (IdentPat)) c)"},
          {"let _ = f();", "(LetStmt (WildcardPat) (CallExpr f (ArgList)))"},
          {"let (A | B) = x;", "(LetStmt (ParenPat (OrPat (IdentPat) (IdentPat))) x)"},
          // The initializer is a whole expression, assignment included.
          {"let x = y = 1;", "(LetStmt (IdentPat) (AssignExpr y 1))"},
          {"let x = if a { 1 } else { 2 };",
           "(LetStmt (IdentPat) (IfExpr a (BlockExpr (ExprStmt 1)) (BlockExpr (ExprStmt 2))))"},
          {"let x = S { a: 1 };", "(LetStmt (IdentPat) (StructExpr S (StructExprField 1)))"},
          {"let Ok(x) = f() else { panic!() };",
           "(LetStmt (TupleStructPat Ok (IdentPat)) (CallExpr f (ArgList)) (LetElse (BlockExpr "
           "(ExprStmt (MacroExpr (MacroCall panic))))))"},
          {"let [a, ..] = v[..] else { return; };",
           "(LetStmt (SlicePat (IdentPat) (RestPat)) (IndexExpr v (RangeExpr)) (LetElse "
           "(BlockExpr (ExprStmt:semi (ReturnExpr)))))"},
          {"let x = (if a { b } else { c }) else { return };",
           "(LetStmt (IdentPat) (ParenExpr (IfExpr a (BlockExpr (ExprStmt b)) (BlockExpr "
           "(ExprStmt c)))) (LetElse (BlockExpr (ExprStmt (ReturnExpr)))))"},
      },
      block_content);
}

// What happens to a following `;` depends on the statement. After an item it is a statement of its
// own, so `fn f() {};` prints an extra `(EmptyStmt)`; after a macro it sets the `:semi` flag on
// the same node. The delimiter decides whether an operator continues the macro: `m! {} - 1` is two
// statements, the second a negation, while `m!() + 1;` is one addition. `m!()` without `;` is an
// ExprStmt, because it can be the value of the block.
TEST(ParseStmt, ItemsAndMacros) {
  check_table(
      {
          {"struct S;", "(ItemStmt (Struct (Visibility) (Name)))"},
          {"#[derive(Debug)] struct S;", "(ItemStmt (Struct (Attr derive) (Visibility) (Name)))"},
          {"use a::b;",
           "(ItemStmt (Use (Visibility) (UseTree (Path (PathSegment) (PathSegment)))))"},
          {"impl S {}", "(ItemStmt (Impl (Visibility) (PathType S) (AssocItemList)))"},
          {"macro_rules! m { () => {} }", "(ItemStmt (MacroRules (Name)))"},
          {"fn f() {} fn g() {}",
           "(ItemStmt (Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr))) (ItemStmt "
           "(Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr)))"},
          {"fn f() {};",
           "(ItemStmt (Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr))) "
           "(EmptyStmt)"},
          // Contextual words stay variables.
          {"let union = 1; union + 1", "(LetStmt (IdentPat) 1) (ExprStmt (BinaryExpr union 1))"},
          // A braced macro is a statement by itself; `.` or `?` continue it as an expression.
          {"m! {}", "(MacroStmt (MacroCall m))"},
          {"m! {};", "(MacroStmt:semi (MacroCall m))"},
          {"m! {} - 1", "(MacroStmt (MacroCall m)) (ExprStmt (UnaryExpr 1))"},
          {"m! {} x", "(MacroStmt (MacroCall m)) (ExprStmt x)"},
          {"m! {}.x()", "(ExprStmt (MethodCallExpr (MacroExpr (MacroCall m)) (ArgList)))"},
          {"m! {}?;", "(ExprStmt:semi (TryExpr (MacroExpr (MacroCall m))))"},
          {"a::m! {}", "(MacroStmt (MacroCall (Path (PathSegment) (PathSegment))))"},
          // Parentheses and brackets: a statement with `;`, else an expression.
          {"m!();", "(MacroStmt:semi (MacroCall m))"},
          {"m![];", "(MacroStmt:semi (MacroCall m))"},
          {"m!()", "(ExprStmt (MacroExpr (MacroCall m)))"},
          {"m!() + 1;", "(ExprStmt:semi (BinaryExpr (MacroExpr (MacroCall m)) 1))"},
          {"m![] + 1;", "(ExprStmt:semi (BinaryExpr (MacroExpr (MacroCall m)) 1))"},
          {"m!().x;", "(ExprStmt:semi (FieldExpr (MacroExpr (MacroCall m))))"},
          {"try!(x);", "(MacroStmt:semi (MacroCall try))"},
      },
      block_content);
}

// The pairs here change meaning if the statement does not end at the closing brace: `{} [1]` would
// be an index, `{} (1)` a call, `{} *x` a product and `{} &x` a bitwise and. Once `.` or `?` has
// continued the expression, the rule no longer applies, so `match x {}.len() + 1` is a single
// addition with the method call on its left. It also does not apply after `=`, where `if a { 1 }
// else { 2 } - 1` is a subtraction.
TEST(ParseStmt, BlockLikeExpressionsEndTheStatement) {
  check_table(
      {
          {"if a {} b", "(ExprStmt (IfExpr a (BlockExpr))) (ExprStmt b)"},
          {"if a {} - 1", "(ExprStmt (IfExpr a (BlockExpr))) (ExprStmt (UnaryExpr 1))"},
          {"if a {};", "(ExprStmt:semi (IfExpr a (BlockExpr)))"},
          {"match x {} - 1", "(ExprStmt (MatchExpr x)) (ExprStmt (UnaryExpr 1))"},
          {"{} [1]", "(ExprStmt (BlockExpr)) (ExprStmt (ArrayExpr 1))"},
          {"{} (1)", "(ExprStmt (BlockExpr)) (ExprStmt (ParenExpr 1))"},
          {"{} *x = 1;", "(ExprStmt (BlockExpr)) (ExprStmt:semi (AssignExpr (UnaryExpr x) 1))"},
          {"{} &x", "(ExprStmt (BlockExpr)) (ExprStmt (RefExpr x))"},
          {"{} ..x", "(ExprStmt (BlockExpr)) (ExprStmt (RangeExpr x))"},
          {"'a: {} x", "(ExprStmt (BlockExpr (Label))) (ExprStmt x)"},
          {"unsafe {} x", "(ExprStmt (BlockExpr:unsafe)) (ExprStmt x)"},
          {"const {} x", "(ExprStmt (BlockExpr:const)) (ExprStmt x)"},
          {"while a {} x", "(ExprStmt (WhileExpr a (BlockExpr))) (ExprStmt x)"},
          {"for x in y {} z", "(ExprStmt (ForExpr (IdentPat) y (BlockExpr))) (ExprStmt z)"},
          {"loop {} x", "(ExprStmt (LoopExpr (BlockExpr))) (ExprStmt x)"},
          // `.` and `?` continue a block-like expression; then operators do too.
          {"{ 1 }.to_string();",
           "(ExprStmt:semi (MethodCallExpr (BlockExpr (ExprStmt 1)) (ArgList)))"},
          {"match x {}.len() + 1",
           "(ExprStmt (BinaryExpr (MethodCallExpr (MatchExpr x) (ArgList)) 1))"},
          {"if a { 1 } else { 2 }.to_string();",
           "(ExprStmt:semi (MethodCallExpr (IfExpr a (BlockExpr (ExprStmt 1)) (BlockExpr "
           "(ExprStmt 2))) (ArgList)))"},
          {"loop {}?;", "(ExprStmt:semi (TryExpr (LoopExpr (BlockExpr))))"},
          {"unsafe { f }.g()(1)",
           "(ExprStmt (CallExpr (MethodCallExpr (BlockExpr:unsafe (ExprStmt f)) (ArgList)) "
           "(ArgList 1)))"},
          // Async blocks are not block-like: they need `;` and take operators.
          {"async {}; x", "(ExprStmt:semi (BlockExpr:async)) (ExprStmt x)"},
          {"async {} - 1", "(ExprStmt (BinaryExpr (BlockExpr:async) 1))"},
          // Elsewhere a block-like expression is an operand like any other.
          {"let x = match a {} + 1;", "(LetStmt (IdentPat) (BinaryExpr (MatchExpr a) 1))"},
          {"x = if a { 1 } else { 2 } - 1;",
           "(ExprStmt:semi (AssignExpr x (BinaryExpr (IfExpr a (BlockExpr (ExprStmt 1)) "
           "(BlockExpr (ExprStmt 2))) 1)))"},
      },
      block_content);
}

// The `:semi` flag separates `x;` from a final `x`, which gives the block its value. One `;`
// belongs to the expression before it and a further one is an empty statement, so `x;;` prints two
// statements. In `#[a] x = y` the attribute is a child of AssignExpr, not of `x`, although `x` is
// the token that follows it. Inner attributes of the parsed content print as separate leading
// entries, while those of a nested block print inside its BlockExpr. Empty input is valid and
// prints nothing.
TEST(ParseStmt, ExpressionStatementsAndAttributes) {
  check_table(
      {
          {"x", "(ExprStmt x)"},
          {"x;", "(ExprStmt:semi x)"},
          {"x; y", "(ExprStmt:semi x) (ExprStmt y)"},
          {";;", "(EmptyStmt) (EmptyStmt)"},
          {"x;;", "(ExprStmt:semi x) (EmptyStmt)"},
          {"x = 1; y += 2", "(ExprStmt:semi (AssignExpr x 1)) (ExprStmt (CompoundAssignExpr y 2))"},
          {"S { a: 1 };", "(ExprStmt:semi (StructExpr S (StructExprField 1)))"},
          {"return", "(ExprStmt (ReturnExpr))"},
          {"return x;", "(ExprStmt:semi (ReturnExpr x))"},
          {"break 'a;", "(ExprStmt:semi (BreakExpr (Lifetime)))"},
          {"a.b().c();", "(ExprStmt:semi (MethodCallExpr (MethodCallExpr a (ArgList)) (ArgList)))"},
          // A statement's attributes go to its whole expression.
          {"#[a] x = y;", "(ExprStmt:semi (AssignExpr (Attr a) x y))"},
          {"#[a] #[b] x + y", "(ExprStmt (BinaryExpr (Attr a) (Attr b) x y))"},
          {"#[cfg(x)] { }", "(ExprStmt (BlockExpr (Attr cfg)))"},
          {"#[a] if x {} y", "(ExprStmt (IfExpr (Attr a) x (BlockExpr))) (ExprStmt y)"},
          // Inner attributes come first in a block.
          {"#![a] x", "(Attr:inner a) (ExprStmt x)"},
          {"#![a] #![b] let x = 1;", "(Attr:inner a) (Attr:inner b) (LetStmt (IdentPat) 1)"},
          {"{ #![a] x }", "(ExprStmt (BlockExpr (Attr:inner a) (ExprStmt x)))"},
          {"", ""},
      },
      block_content);
}

// Macro fragments at a statement's start: `$i:item`, `$s:stmt`, `$e:expr`.
TEST(ParseStmt, NoneGroupFragments) {
  // The arguments are the text before the fragment, the fragment, the text after it and the parser
  // to run. The item comes out as a plain ItemStmt with no group node around it, and parsing
  // carries on with `x` behind it.
  EXPECT_EQ(parse_fragment_to_sexpr("", "fn f() {}", " x", block_content),
            "(ItemStmt (Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr))) (ExprStmt x)");
  // Attributes inside the fragment are found and attached to the item. The `pub` does not show in
  // the result, since `(Visibility)` is printed for an item without it too.
  EXPECT_EQ(parse_fragment_to_sexpr("", "#[a] pub struct S;", "", block_content),
            "(ItemStmt (Struct (Attr a) (Visibility) (Name)))");
  // The fragment holds no `;`, so the one after it is taken as the end of the `let`. If it were
  // not, an `(EmptyStmt)` would appear between the two statements.
  EXPECT_EQ(parse_fragment_to_sexpr("", "let x = 1", "; x", block_content),
            "(LetStmt (IdentPat) 1) (ExprStmt x)");
  // The end of the fragment is enough to finish the `let`. The same text written directly, `let x
  // = 1 x`, lacks its `;`, and parse_reject_expr_test.cpp has rows that reject a `let` without
  // one.
  EXPECT_EQ(parse_fragment_to_sexpr("", "let x = 1", " x", block_content),
            "(LetStmt (IdentPat) 1) (ExprStmt x)");
  // The sum stays together as a GroupExpr and becomes the receiver of the call. Without the group,
  // `a + b.f()` would call `f` on `b` alone.
  EXPECT_EQ(parse_fragment_to_sexpr("", "a + b", ".f();", block_content),
            "(ExprStmt:semi (MethodCallExpr (GroupExpr (BinaryExpr a b)) (ArgList)))");
  // A block from a fragment ends its statement just as a written one does, and no GroupExpr is
  // left in the tree. `x` is therefore a second statement and not an unexpected token.
  EXPECT_EQ(parse_fragment_to_sexpr("", "{ a }", " x", block_content),
            "(ExprStmt (BlockExpr (ExprStmt a))) (ExprStmt x)");
}

// Here the input must be used up by one statement. A final expression may still go without its
// `;`, as `x + 1` shows.
TEST(ParseStmt, SingleStatement) {
  // The second column can hold an error as well as a tree. For `if a {} - 1` the statement ends at
  // the brace in column 7 and the minus in column 9 is left over, which is an error here, whereas
  // block_content reads the same text as two statements.
  check_table(
      {
          {"let x = 1;", "(LetStmt (IdentPat) 1)"},
          {"x + 1", "(ExprStmt (BinaryExpr x 1))"},
          {"if a {}", "(ExprStmt (IfExpr a (BlockExpr)))"},
          {"if a {} - 1", "unexpected token @ 1:9"},
          {";", "(EmptyStmt)"},
      },
      stmt);
}

}  // namespace
}  // namespace korvith::syntax::test
