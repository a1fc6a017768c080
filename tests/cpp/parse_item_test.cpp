// Items, attributes, visibility and generics: each input parsed whole by parse_item (or the
// function named), its tree as an S-expression. Bodies and expressions come from the
// expression grammar; only their outline shows here.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/parse_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"

namespace korvith::syntax {
namespace {

using test::Case;
using test::check_table;

// Checks the item grammar by parsing short Rust snippets and comparing the tree or error message
// with a fixed string. Tables go to check_table with test::item or with one of the small wrappers
// here, which enter the grammar at another rule, such as a whole file or just a where clause.
// Macro input takes a longer path: parse_fragments lexes the text, copy_with_fragments rewrites
// `$(...)` into none-delimited groups, and the new stream is parsed as a source file. The last
// test asks only the lookahead at_item_start for yes or no. Names print as a bare `(Name)`, so
// rows prove shape, not spelling.
bool source_file(Parser& p) { return grammar::parse_source_file(p); }
// Accepts functions only; `struct S;` is refused at its first token.
bool fn_item(Parser& p) { return grammar::parse_fn_item(p); }
// Succeeds on empty input too, and then gives an empty Visibility node.
bool visibility(Parser& p) { return grammar::parse_visibility(p); }
// Leaves one root per attribute rather than a single tree, so two attributes print side by side.
bool outer_attrs(Parser& p) { return grammar::parse_outer_attrs(p); }
bool generic_params(Parser& p) { return grammar::parse_generic_params(p); }
bool where_clause(Parser& p) { return grammar::parse_where_clause(p); }

// Modifiers become flags on the Signature, but `default` and `safe` are accepted without leaving a
// mark in the tree. The Visibility node is present even when nothing is written, so the child
// positions of Fn do not shift. A function ended by `;` simply lacks the BlockExpr.
TEST(ParseItem, Functions) {
  // Inside the Signature the order is Abi, Name, generics, ParamList, RetType, WhereClause; the
  // body is a sibling of the Signature. A bare `extern` still produces an Abi node. SelfParam
  // flags tell the receiver forms apart: `&'a mut self` is `mut,ref` with a Lifetime child, while
  // `self: Box<Self>` is `typed` with the type as its child.
  check_table(
      {
          {"fn f() {}", "(Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr))"},
          {"pub(crate) const unsafe extern \"C\" fn f<'a, T: Clone + 'a, const N: usize = 3>(x: "
           "u8, args: ...) -> u8 where T: Copy;",
           "(Fn (Visibility) (Signature:const,unsafe (Abi) (Name) (GenericParamList "
           "(LifetimeParam (Lifetime)) (TypeParam (Name) (TypeBoundList (TypeBound (PathType "
           "Clone)) (TypeBound (Lifetime)))) (ConstParam (Name) (PathType usize) 3)) (ParamList "
           "(Param (IdentPat) (PathType u8)) (VariadicParam (IdentPat))) (RetType (PathType u8)) "
           "(WhereClause (WherePred (PathType T) (TypeBoundList (TypeBound (PathType Copy)))))))"},
          {"async fn f(&self) {}",
           "(Fn (Visibility) (Signature:async (Name) (ParamList (SelfParam:ref))) (BlockExpr))"},
          {"unsafe fn f(&'a mut self, #[attr] x: u8) {}",
           "(Fn (Visibility) (Signature:unsafe (Name) (ParamList (SelfParam:mut,ref (Lifetime)) "
           "(Param (Attr attr) (IdentPat) (PathType u8)))) (BlockExpr))"},
          {"fn f(mut self: Pin<&mut Self>) {}",
           "(Fn (Visibility) (Signature (Name) (ParamList (SelfParam:mut,typed (PathType (Path "
           "(PathSegment (GenericArgList (TypeArg (RefType:mut (PathType Self)))))))))) "
           "(BlockExpr))"},
          {"fn f(self: Box<Self>) {}",
           "(Fn (Visibility) (Signature (Name) (ParamList (SelfParam:typed (PathType (Path "
           "(PathSegment (GenericArgList (TypeArg (PathType Self))))))))) (BlockExpr))"},
          {"fn f(mut self) {}",
           "(Fn (Visibility) (Signature (Name) (ParamList (SelfParam:mut))) (BlockExpr))"},
          {"default fn f() {}", "(Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr))"},
          {"#[unsafe(no_mangle)] fn f() {}",
           "(Fn (Attr unsafe) (Visibility) (Signature (Name) (ParamList)) (BlockExpr))"},
          {"#[doc = \"x\"] #[a::b(c)] pub fn f() {}",
           "(Fn (Attr doc) (Attr (Path (PathSegment) (PathSegment))) (Visibility) (Signature "
           "(Name) (ParamList)) (BlockExpr))"},
          {"fn f() -> impl Sized + use<'a, T> {}",
           "(Fn (Visibility) (Signature (Name) (ParamList) (RetType (ImplTraitType "
           "(TypeBoundList (TypeBound (PathType Sized)) (TypeBound (UseBoundList (Lifetime) "
           "(Name))))))) (BlockExpr))"},
          {"fn f<T>() where T: Iterator<Item = u8>, for<'a> F: Fn(&'a u8), Vec<T>: Clone, <T as "
           "Tr>::A: B, 'a: 'b + 'c, {}",
           "(Fn (Visibility) (Signature (Name) (GenericParamList (TypeParam (Name))) (ParamList) "
           "(WhereClause (WherePred (PathType T) (TypeBoundList (TypeBound (PathType (Path "
           "(PathSegment (GenericArgList (AssocTypeArg (PathType u8))))))))) (WherePred "
           "(ForBinder (GenericParamList (LifetimeParam (Lifetime)))) (PathType F) "
           "(TypeBoundList (TypeBound (PathType (Path (PathSegment (ParenthesizedArgs (RefType "
           "(Lifetime) (PathType u8))))))))) (WherePred (PathType (Path (PathSegment "
           "(GenericArgList (TypeArg (PathType T)))))) (TypeBoundList (TypeBound (PathType "
           "Clone)))) (WherePred (PathType (Path (QualifiedSelf (PathType T) (PathType Tr)) "
           "(PathSegment))) (TypeBoundList (TypeBound (PathType B)))) (WherePred (Lifetime) "
           "(TypeBoundList (TypeBound (Lifetime)) (TypeBound (Lifetime)))))) (BlockExpr))"},
          {"fn f(x: u8, (a, b): (u8, u8), _: u8, mut y: u8) {}",
           "(Fn (Visibility) (Signature (Name) (ParamList (Param (IdentPat) (PathType u8)) "
           "(Param (TuplePat (IdentPat) (IdentPat)) (TupleType (PathType u8) (PathType u8))) "
           "(Param (WildcardPat) (PathType u8)) (Param (IdentPat:mut) (PathType u8)))) "
           "(BlockExpr))"},
          {"extern fn f() {}",
           "(Fn (Visibility) (Signature (Abi) (Name) (ParamList)) (BlockExpr))"},
          {"async unsafe fn f() {}",
           "(Fn (Visibility) (Signature:async,unsafe (Name) (ParamList)) (BlockExpr))"},
          {"const async fn f() {}",
           "(Fn (Visibility) (Signature:const,async (Name) (ParamList)) (BlockExpr))"},
          {"safe fn f();", "(Fn (Visibility) (Signature (Name) (ParamList)))"},
      },
      test::item);
}

// The where clause follows the source order: after the field list in a tuple struct, before it in
// a record struct. A unit struct has no field list at all.
TEST(ParseItem, StructsEnumsUnions) {
  // A variant's discriminant is its last child, after any fields, as the 3 in `C { x: u8 } = 3`
  // shows. In `S(pub (u8, u8))` the parentheses after `pub` are the field's tuple type, not a
  // restriction. `union` is a keyword only in the right place: `union::f!();` is a macro call.
  // Defaults of const parameters may be a block, a negated literal or a plain name, and each keeps
  // its own expression shape.
  check_table(
      {
          {"struct S;", "(Struct (Visibility) (Name))"},
          {"struct S<T>(pub T, u8) where T: Clone;",
           "(Struct (Visibility) (Name) (GenericParamList (TypeParam (Name))) (TupleFieldList "
           "(TupleField (Visibility) (PathType T)) (TupleField (Visibility) (PathType u8))) "
           "(WhereClause (WherePred (PathType T) (TypeBoundList (TypeBound (PathType Clone))))))"},
          {"struct S<T> where T: Clone { pub a: T, pub(crate) b: u8 }",
           "(Struct (Visibility) (Name) (GenericParamList (TypeParam (Name))) (WhereClause "
           "(WherePred (PathType T) (TypeBoundList (TypeBound (PathType Clone))))) "
           "(RecordFieldList (RecordField (Visibility) (Name) (PathType T)) (RecordField "
           "(Visibility) (Name) (PathType u8))))"},
          {"struct S(pub (u8, u8));",
           "(Struct (Visibility) (Name) (TupleFieldList (TupleField (Visibility) (TupleType "
           "(PathType u8) (PathType u8)))))"},
          {"enum E { A, B(u8), C { x: u8 } = 3, }",
           "(Enum (Visibility) (Name) (VariantList (Variant (Visibility) (Name)) (Variant "
           "(Visibility) (Name) (TupleFieldList (TupleField (Visibility) (PathType u8)))) "
           "(Variant (Visibility) (Name) (RecordFieldList (RecordField (Visibility) (Name) "
           "(PathType u8))) 3)))"},
          {"union U { a: u8 }",
           "(Union (Visibility) (Name) (RecordFieldList (RecordField (Visibility) (Name) "
           "(PathType u8))))"},
          {"union::f!();", "(MacroCall (Path (PathSegment) (PathSegment)))"},
          {"pub(in crate::a) struct S;",
           "(Struct (Visibility (Path (PathSegment) (PathSegment))) (Name))"},
          {"pub(self) struct S;", "(Struct (Visibility) (Name))"},
          {"struct S<T: ?Sized + 'static, #[attr] U = u8, const N: usize = { 3 }, const M: u8 = "
           "-1, const K: u8 = N>;",
           "(Struct (Visibility) (Name) (GenericParamList (TypeParam (Name) (TypeBoundList "
           "(TypeBound (PathType Sized)) (TypeBound (Lifetime)))) (TypeParam (Attr attr) (Name) "
           "(PathType u8)) (ConstParam (Name) (PathType usize) (BlockExpr (ExprStmt 3))) "
           "(ConstParam (Name) (PathType u8) (UnaryExpr 1)) (ConstParam (Name) (PathType u8) "
           "N)))"},
          {"enum E { #[attr] A = 1 + 2 }",
           "(Enum (Visibility) (Name) (VariantList (Variant (Attr attr) (Visibility) (Name) "
           "(BinaryExpr 1 2))))"},
      },
      test::item);
}

// A trait impl has two type children, the trait first and then the implementing type; an inherent
// impl has one. `trait A = B + C` becomes a separate TraitAlias kind, with the bounds ahead of the
// where clause and no AssocItemList.
TEST(ParseItem, TraitsAndImpls) {
  // The `<` after `impl` has two readings: `impl<T>`, `impl<T = ()>` and `impl<const N: usize>`
  // open generic parameters, while `impl <T as Tr>::X` starts a qualified path that is the type
  // itself. The `!` has two readings as well: before a type it negates the impl and leaves no
  // flag, and alone it is the never type, so `impl !! {}` is a negated impl of NeverType.
  check_table(
      {
          {"trait T: A + B where Self: C { type Item<'a>: X where Self: 'a; const N: usize = 3; "
           "fn f(&self); }",
           "(Trait (Visibility) (Name) (TypeBoundList (TypeBound (PathType A)) (TypeBound "
           "(PathType B))) (WhereClause (WherePred (PathType Self) (TypeBoundList (TypeBound "
           "(PathType C))))) (AssocItemList (TypeAlias (Visibility) (Name) (GenericParamList "
           "(LifetimeParam (Lifetime))) (TypeBoundList (TypeBound (PathType X))) (WhereClause "
           "(WherePred (PathType Self) (TypeBoundList (TypeBound (Lifetime)))))) (Const "
           "(Visibility) (Name) (PathType usize) 3) (Fn (Visibility) (Signature (Name) "
           "(ParamList (SelfParam:ref))))))"},
          {"unsafe auto trait T {}", "(Trait:unsafe (Visibility) (Name) (AssocItemList))"},
          {"trait A = B + C where Self: D;",
           "(TraitAlias (Visibility) (Name) (TypeBoundList (TypeBound (PathType B)) (TypeBound "
           "(PathType C))) (WhereClause (WherePred (PathType Self) (TypeBoundList (TypeBound "
           "(PathType D))))))"},
          {"impl<T> Tr for S<T> where T: X { fn f() {} }",
           "(Impl (Visibility) (GenericParamList (TypeParam (Name))) (PathType Tr) (PathType "
           "(Path (PathSegment (GenericArgList (TypeArg (PathType T)))))) (WhereClause "
           "(WherePred (PathType T) (TypeBoundList (TypeBound (PathType X))))) (AssocItemList "
           "(Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr))))"},
          {"impl !Send for T {}",
           "(Impl (Visibility) (PathType Send) (PathType T) (AssocItemList))"},
          {"unsafe impl<T> Send for T {}",
           "(Impl:unsafe (Visibility) (GenericParamList (TypeParam (Name))) (PathType Send) "
           "(PathType T) (AssocItemList))"},
          {"impl dyn Tr {}",
           "(Impl (Visibility) (DynTraitType (TypeBoundList (TypeBound (PathType Tr)))) "
           "(AssocItemList))"},
          {"impl <T as Tr>::X {}",
           "(Impl (Visibility) (PathType (Path (QualifiedSelf (PathType T) (PathType Tr)) "
           "(PathSegment))) (AssocItemList))"},
          {"impl<'a, T: 'a> X<'a, T> {}",
           "(Impl (Visibility) (GenericParamList (LifetimeParam (Lifetime)) (TypeParam (Name) "
           "(TypeBoundList (TypeBound (Lifetime))))) (PathType (Path (PathSegment "
           "(GenericArgList (LifetimeArg (Lifetime)) (TypeArg (PathType T)))))) (AssocItemList))"},
          {"impl<const N: usize> X<N> {}",
           "(Impl (Visibility) (GenericParamList (ConstParam (Name) (PathType usize))) (PathType "
           "(Path (PathSegment (GenericArgList (TypeArg (PathType N)))))) (AssocItemList))"},
          {"trait T { fn f(&self) -> u8 { 1 } }",
           "(Trait (Visibility) (Name) (AssocItemList (Fn (Visibility) (Signature (Name) "
           "(ParamList (SelfParam:ref)) (RetType (PathType u8))) (BlockExpr (ExprStmt 1)))))"},
          {"impl<T = ()> () {}",
           "(Impl (Visibility) (GenericParamList (TypeParam (Name) (TupleType))) (TupleType) "
           "(AssocItemList))"},
          {"impl ! {}", "(Impl (Visibility) (NeverType) (AssocItemList))"},
          {"impl !Trait {}", "(Impl (Visibility) (PathType Trait) (AssocItemList))"},
          {"impl !! {}", "(Impl (Visibility) (NeverType) (AssocItemList))"},
      },
      test::item);
}

// `mod m;` has no ItemList, while `mod m {}` has an empty one, so the two stay distinguishable.
// Items in an `extern` block go into an ItemList too, not into the AssocItemList that traits and
// impls use.
TEST(ParseItem, OtherItems) {
  // A UseTree holds its path, then either a nested list or a Name for the rename, and `as _`
  // counts as a rename. A glob leaves no mark: `c::*` prints just like a plain `c`. `pub use {a,
  // ...}` has no prefix path, so its list is the first child. Macro items with parentheses or
  // brackets end in `;`, those with braces do not, and both give the same node.
  check_table(
      {
          {"mod m;", "(Module (Visibility) (Name))"},
          {"mod m { #![allow(x)] fn f() {} }",
           "(Module (Visibility) (Name) (ItemList (Attr:inner allow) (Fn (Visibility) (Signature "
           "(Name) (ParamList)) (BlockExpr))))"},
          {"use a::{b, c::*, d as e, self};",
           "(Use (Visibility) (UseTree a (UseTreeList (UseTree b) (UseTree c) (UseTree d (Name)) "
           "(UseTree self))))"},
          {"use ::x;", "(Use (Visibility) (UseTree (Path:colons (PathSegment))))"},
          {"pub use {a, b::{c, d}};",
           "(Use (Visibility) (UseTree (UseTreeList (UseTree a) (UseTree b (UseTreeList (UseTree "
           "c) (UseTree d))))))"},
          {"use a::b as _;",
           "(Use (Visibility) (UseTree (Path (PathSegment) (PathSegment)) (Name)))"},
          {"const _: () = ();", "(Const (Visibility) (Name) (TupleType) (TupleExpr))"},
          {"static mut X: u8 = 0;", "(Static:mut (Visibility) (Name) (PathType u8) 0)"},
          {"type T<U: X> where U: Y = u8;",
           "(TypeAlias (Visibility) (Name) (GenericParamList (TypeParam (Name) (TypeBoundList "
           "(TypeBound (PathType X))))) (WhereClause (WherePred (PathType U) (TypeBoundList "
           "(TypeBound (PathType Y))))) (PathType u8))"},
          {"extern crate a as b;", "(ExternCrate (Visibility) (Name) (Name))"},
          {"extern crate self as x;", "(ExternCrate (Visibility) (Name) (Name))"},
          {"extern \"C\" { fn f(); }",
           "(ExternBlock (Visibility) (Abi) (ItemList (Fn (Visibility) (Signature (Name) "
           "(ParamList)))))"},
          {"unsafe extern \"C\" { safe fn f(); pub unsafe static X: u8; }",
           "(ExternBlock:unsafe (Visibility) (Abi) (ItemList (Fn (Visibility) (Signature (Name) "
           "(ParamList))) (Static (Visibility) (Name) (PathType u8))))"},
          {"macro_rules! m { () => {} }", "(MacroRules (Name))"},
          {"macro_rules! m ( () => {} );", "(MacroRules (Name))"},
          {"foo! { }", "(MacroCall foo)"},
          {"foo!(x);", "(MacroCall foo)"},
          {"a::b![x];", "(MacroCall (Path (PathSegment) (PathSegment)))"},
          {"pub(super) fn f() {}", "(Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr))"},
          {"extern \"C\" { fn printf(fmt: *const u8, ...); static mut X: u8; }",
           "(ExternBlock (Visibility) (Abi) (ItemList (Fn (Visibility) (Signature (Name) "
           "(ParamList (Param (IdentPat) (PtrType:const (PathType u8))) (VariadicParam)))) "
           "(Static:mut (Visibility) (Name) (PathType u8))))"},
          {"unsafe mod m {}", "(Module (Visibility) (Name) (ItemList))"},
      },
      test::item);
}

// An empty file is valid and gives a SourceFile without children. Inner attributes belong to the
// container they open: the file, the module's ItemList or the impl's AssocItemList.
TEST(ParseItem, SourceFilesAndNesting) {
  check_table(
      {
          {"", "(SourceFile)"},
          {"#![allow(x)] #![doc = \"y\"] fn f() {} mod m { #![inner] struct S; }",
           "(SourceFile (Attr:inner allow) (Attr:inner doc) (Fn (Visibility) (Signature (Name) "
           "(ParamList)) (BlockExpr)) (Module (Visibility) (Name) (ItemList (Attr:inner inner) "
           "(Struct (Visibility) (Name)))))"},
          // Items inside a body are item statements.
          {"fn f() { struct S; impl S {} fn g() {} }",
           "(SourceFile (Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr (ItemStmt "
           "(Struct (Visibility) (Name))) (ItemStmt (Impl (Visibility) (PathType S) "
           "(AssocItemList))) (ItemStmt (Fn (Visibility) (Signature (Name) (ParamList)) "
           "(BlockExpr))))))"},
          {"impl S { #![inner] const C: u8 = 1; m!(); }",
           "(SourceFile (Impl (Visibility) (PathType S) (AssocItemList (Attr:inner inner) (Const "
           "(Visibility) (Name) (PathType u8) 1) (MacroCall m))))"},
      },
      source_file);
}

// The parser has to tell `pattern: type` from a bare type within one list: `g(Vec<u8>, x: u8,
// ...)` gives a Param with only a type, then one with a pattern and a type. In the free function
// `u8` is read as a pattern, and the input of the parenthesized group ends where the `:` should
// be, so the error points at the `)` in column 8.
TEST(ParseItem, AnonymousParametersInTraits) {
  // Rust 2015 trait methods may leave parameters unnamed; free functions and impls may not.
  check_table(
      {
          {"trait T { fn f(&self, u8); fn g(Vec<u8>, x: u8, (a, b): (u8, u8)) {} fn h(x::Y); }",
           "(SourceFile (Trait (Visibility) (Name) (AssocItemList (Fn (Visibility) (Signature "
           "(Name) (ParamList (SelfParam:ref) (Param (PathType u8))))) (Fn "
           "(Visibility) (Signature (Name) (ParamList (Param (PathType (Path (PathSegment "
           "(GenericArgList (TypeArg (PathType u8))))))) (Param (IdentPat) (PathType u8)) (Param "
           "(TuplePat (IdentPat) (IdentPat)) (TupleType (PathType u8) (PathType u8))))) "
           "(BlockExpr)) (Fn (Visibility) (Signature (Name) (ParamList (Param (PathType (Path "
           "(PathSegment) (PathSegment))))))))))"},
          {"fn f(u8) {}", "unexpected end of input, expected `:` @ 1:8"},
      },
      source_file);
}

TEST(ParseItem, CompleteFunction) {
  // The whole input must be used up, so the `x` in column 11 of `fn f() {} x` is an error although
  // the function before it is complete. `fn f()` runs out of tokens where a body or `;` is due,
  // and its error is therefore at the call site and not at a column.
  check_table(
      {
          {"#[a] pub async fn f<T>(self) -> T where T: X {}",
           "(Fn (Attr a) (Visibility) (Signature:async (Name) (GenericParamList (TypeParam "
           "(Name))) (ParamList (SelfParam)) (RetType (PathType T)) (WhereClause (WherePred "
           "(PathType T) (TypeBoundList (TypeBound (PathType X)))))) (BlockExpr))"},
          // Bodiless functions are Fn items too; the macro's callers check for the body.
          {"fn f();", "(Fn (Visibility) (Signature (Name) (ParamList)))"},
          {"fn f() { let x = 1; x }",
           "(Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr (LetStmt (IdentPat) 1) "
           "(ExprStmt x)))"},
          {"struct S;", "expected `fn` @ 1:1"},
          {"fn f()", "unexpected end of input, expected curly braces or `;` @ call site"},
          {"fn f() {} x", "unexpected token @ 1:11"},
      },
      fn_item);
}

// Only the `in` form carries a child, its path; `pub`, `pub(crate)` and no visibility at all print
// the same.
TEST(ParseItem, Visibility) {
  // The parenthesis after `pub` is consumed only when it holds exactly `crate`, `self` or `super`,
  // or starts with `in`. Otherwise it is left for the caller, which is what lets a tuple field be
  // `pub (u8)`. This table requires all input to be used, so the untouched parenthesis shows up as
  // an error at its own column, 5 or 4.
  check_table(
      {
          {"", "(Visibility)"},
          {"pub", "(Visibility)"},
          {"pub(crate)", "(Visibility)"},
          {"pub(self)", "(Visibility)"},
          {"pub(super)", "(Visibility)"},
          {"pub(in a::b)", "(Visibility (Path (PathSegment) (PathSegment)))"},
          {"pub(in crate)", "(Visibility crate)"},
          // Not a restriction: `pub` then a tuple field's type.
          {"pub (u8)", "unexpected token @ 1:5"},
          {"pub(crate::a)", "unexpected token @ 1:4"},
      },
      visibility);
}

TEST(ParseItem, Attributes) {
  // Only the attribute's path becomes nodes. The arguments, whether `= "x"`, `(c, d)`, `[x]` or
  // `{y}`, leave nothing in the tree, and `unsafe(no_mangle)` shows `unsafe` as its path.
  check_table(
      {
          {"#[a]", "(Attr a)"},
          {"#[a::b(c, d)]", "(Attr (Path (PathSegment) (PathSegment)))"},
          {"#[doc = \"x\"] #[cfg_attr(a, b)]", "(Attr doc) (Attr cfg_attr)"},
          {"#[unsafe(no_mangle)]", "(Attr unsafe)"},
          {"#[::a]", "(Attr (Path:colons (PathSegment)))"},
          {"#[a[x]] #[b{y}]", "(Attr a) (Attr b)"},
      },
      outer_attrs);
}

TEST(ParseItem, GenericParametersAndWhereClauses) {
  // A colon without bounds, as in `T:`, gives an empty TypeBoundList, while a parameter with no
  // colon has none. Bounds come before the default, and a const parameter has its type before its
  // default. The `?` of `?Sized` is not printed.
  check_table(
      {
          {"<'a: 'b + 'c, T: ?Sized + 'static = u8, const N: usize = { 3 }>",
           "(GenericParamList (LifetimeParam (Lifetime) (TypeBoundList (TypeBound (Lifetime)) "
           "(TypeBound (Lifetime)))) (TypeParam (Name) (TypeBoundList (TypeBound (PathType "
           "Sized)) (TypeBound (Lifetime))) (PathType u8)) (ConstParam (Name) (PathType usize) "
           "(BlockExpr (ExprStmt 3))))"},
          {"<const M: u8 = -1, const K: u8 = N, #[attr] T:>",
           "(GenericParamList (ConstParam (Name) (PathType u8) (UnaryExpr 1)) (ConstParam "
           "(Name) (PathType u8) N) (TypeParam (Attr attr) (Name) (TypeBoundList)))"},
          {"<T: Tr<u8>>",
           "(GenericParamList (TypeParam (Name) (TypeBoundList (TypeBound (PathType (Path "
           "(PathSegment (GenericArgList (TypeArg (PathType u8))))))))))"},
          {"<>", "(GenericParamList)"},
      },
      generic_params);
  // A `for<'a>` may belong to the predicate or to a single bound, and the place of the ForBinder
  // tells which: before the type in `for<'a> F: ...`, inside the TypeBound in `T: for<'a> Tr<'a>`.
  // A trailing comma, a colon without bounds and a lone `where` are all accepted.
  check_table(
      {
          {"where T: A + B, 'a: 'b,",
           "(WhereClause (WherePred (PathType T) (TypeBoundList (TypeBound (PathType A)) "
           "(TypeBound (PathType B)))) (WherePred (Lifetime) (TypeBoundList (TypeBound "
           "(Lifetime)))))"},
          {"where for<'a> F: Fn(&'a u8)",
           "(WhereClause (WherePred (ForBinder (GenericParamList (LifetimeParam (Lifetime)))) "
           "(PathType F) (TypeBoundList (TypeBound (PathType (Path (PathSegment "
           "(ParenthesizedArgs (RefType (Lifetime) (PathType u8))))))))))"},
          {"where Vec<T>: Clone, <T as Tr>::A: B, T: for<'a> Tr<'a>",
           "(WhereClause (WherePred (PathType (Path (PathSegment (GenericArgList (TypeArg "
           "(PathType T)))))) (TypeBoundList (TypeBound (PathType Clone)))) (WherePred (PathType "
           "(Path (QualifiedSelf (PathType T) (PathType Tr)) (PathSegment))) (TypeBoundList "
           "(TypeBound (PathType B)))) (WherePred (PathType T) (TypeBoundList (TypeBound "
           "(ForBinder (GenericParamList (LifetimeParam (Lifetime)))) (PathType (Path "
           "(PathSegment (GenericArgList (LifetimeArg (Lifetime))))))))))"},
          {"where T:", "(WhereClause (WherePred (PathType T) (TypeBoundList)))"},
          {"where", "(WhereClause)"},
      },
      where_clause);
}

// Tokens as a macro hands them over: `$(...)` in the text stands for a none-delimited group
// around its content (a `$x:fragment`).
void copy_with_fragments(const TokenStream& in, std::size_t begin, std::size_t end,
                         TokenStream& out) {
  // The header has no increment because the step differs: one token for a plain token, the whole
  // group for a group.
  for (std::size_t i = begin; i < end;) {
    const Token& t = in[i];
    // A `$` marks a fragment only when a parenthesized group follows inside the current range; any
    // other `$` is copied as a plain token. The bound is tested first, so a final `$` does not
    // read past the range.
    const bool fragment =
        t.is_punct('$') && i + 1 < end && in[i + 1].is_group(Delimiter::Parenthesis);
    // Drops the `$` itself. The next line must read the token after this step, so that it gets the
    // group.
    if (fragment) ++i;
    const Token& g = in[i];
    if (!g.is_group()) {
      out.push_token(g);
      ++i;
      continue;
    }
    // Only the delimiter changes for a fragment; the spans of the original group are kept. The
    // returned position is needed to close this same group once its content is copied.
    const std::size_t at =
        out.open_group(fragment ? Delimiter::None : g.delimiter, g.span, g.open, g.close);
    // The content runs from the token after the opening one up to the group's end, so `$()` copies
    // nothing and yields an empty group. The recursion also finds fragments nested in ordinary
    // groups, such as `$('a)` inside a parameter list.
    copy_with_fragments(in, i + 1, g.end, out);
    out.close_group(at);
    // The content has already been copied by the recursive call, so the loop continues after the
    // group.
    i = g.end;
  }
}

// Returns the printed tree on success and a descriptive text on failure, so that a caller
// comparing strings sees the reason in the mismatch.
std::string parse_fragments(std::string_view source) {
  TextArena arena;
  SourceMap map;
  LexError e;
  TokenStream lexed;
  if (!lex(source, lexed, map, arena, e)) return "lex error";
  TokenStream ts;
  copy_with_fragments(lexed, 0, lexed.size(), ts);
  // The tree and the parser must both use the rewritten stream: dropping each `$` shifts the token
  // indices, so those of the lexed stream no longer fit.
  SyntaxTree tree(ts);
  Parser p(ts, tree);
  // A leftover token counts as a failure just like a failed rule; in both cases the parser holds
  // the error that is returned next, without its position.
  if (!grammar::parse_source_file(p) || !p.expect_end()) {
    return "error: " + p.take_error().message();
  }
  // The tree's structure is checked before printing, so a malformed tree is reported as such and
  // not as a text mismatch.
  if (std::string bad = test::check_tree(tree); !bad.empty()) return "BUG: " + bad;
  return test::sexpr_roots(tree);
}

TEST(ParseItem, MacroFragments) {
  // A visibility, lifetime, path, attribute or item fragment leaves no trace of its group in the
  // tree, even with several tokens inside. A type is different: `$(Vec<u8>)` is wrapped in a
  // GroupType. An empty `$()` before an item acts as an absent visibility.
  const std::vector<Case> cases = {
      // `$vis:vis`, empty or not.
      {"$(pub(crate)) fn f() {}",
       "(SourceFile (Fn (Visibility) (Signature (Name) (ParamList)) (BlockExpr)))"},
      {"$(pub(in a::b)) fn f() {}",
       "(SourceFile (Fn (Visibility (Path (PathSegment) (PathSegment))) (Signature (Name) "
       "(ParamList)) (BlockExpr)))"},
      {"$() struct S;", "(SourceFile (Struct (Visibility) (Name)))"},
      {"struct S($(pub) u8);",
       "(SourceFile (Struct (Visibility) (Name) (TupleFieldList (TupleField (Visibility) "
       "(PathType u8)))))"},
      // `$l:lifetime` in parameters, arguments, bounds and references.
      {"fn f<$('a), T: $('a)>(x: &$('a) mut V<$('a)>, y: &$('a) self) {}",
       "(SourceFile (Fn (Visibility) (Signature (Name) (GenericParamList (LifetimeParam "
       "(Lifetime)) (TypeParam (Name) (TypeBoundList (TypeBound (Lifetime))))) (ParamList "
       "(Param (IdentPat) (RefType:mut (Lifetime) (PathType (Path (PathSegment "
       "(GenericArgList (LifetimeArg (Lifetime)))))))) (Param (IdentPat) (RefType (Lifetime) "
       "(PathType self))))) (BlockExpr)))"},
      // `#[$m]` with `$m:meta`, a bound `$p:path`, an item `$i:item`, a type `$t:ty`.
      {"#[$(inline(always))] fn f() {}",
       "(SourceFile (Fn (Attr inline) (Visibility) (Signature (Name) (ParamList)) "
       "(BlockExpr)))"},
      {"fn f<T: $(a::Tr)>() {}",
       "(SourceFile (Fn (Visibility) (Signature (Name) (GenericParamList (TypeParam (Name) "
       "(TypeBoundList (TypeBound (PathType (Path (PathSegment) (PathSegment))))))) "
       "(ParamList)) (BlockExpr)))"},
      {"mod m { $(pub fn f() {}) }",
       "(SourceFile (Module (Visibility) (Name) (ItemList (Fn (Visibility) (Signature "
       "(Name) (ParamList)) (BlockExpr)))))"},
      {"fn f(x: $(Vec<u8>)) {}",
       "(SourceFile (Fn (Visibility) (Signature (Name) (ParamList (Param (IdentPat) "
       "(GroupType (PathType (Path (PathSegment (GenericArgList (TypeArg (PathType "
       "u8)))))))))) (BlockExpr)))"},
      // A one-tree fragment (`$name:ident`) is seen through.
      {"fn $(f)() {}",
       "(SourceFile (Fn (Visibility) (Signature (Name) (ParamList)) "
       "(BlockExpr)))"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_fragments(c.input), c.expected) << c.input;
}

// at_item_start sees through attributes and a visibility and tells item statements from
// expressions that start with the same keyword.
TEST(ParseItem, AtItemStart) {
  const auto at_item = [](std::string_view src) {
    // Only the lookahead runs and no item is parsed, so inputs may break off early, as `unsafe fn
    // f` does.
    return test::lookahead_on(src, grammar::at_item_start);
  };
  // `pub` alone settles the answer, whatever follows. Words such as `union`, `auto`, `default` and
  // `safe` count only together with what comes next, as in `union U` or `auto trait`.
  for (const char* yes : {"fn f() {}",
                          "pub x",
                          "pub(crate) fn f",
                          "#[a] #[b] fn f() {}",
                          "const fn f() {}",
                          "const unsafe fn f",
                          "const X: u8 = 1;",
                          "const _: () = ();",
                          "async fn f() {}",
                          "async unsafe fn",
                          "unsafe fn f",
                          "unsafe impl X for Y {}",
                          "unsafe trait T {}",
                          "unsafe auto trait T {}",
                          "unsafe extern \"C\" {}",
                          "unsafe extern \"C\" fn f() {}",
                          "extern crate a;",
                          "extern \"C\" fn f() {}",
                          "extern {}",
                          "static X: u8 = 1;",
                          "static mut X: u8 = 1;",
                          "struct S;",
                          "enum E {}",
                          "union U {}",
                          "trait T {}",
                          "auto trait T {}",
                          "impl X {}",
                          "mod m;",
                          "use a;",
                          "type T = u8;",
                          "macro_rules! m {}",
                          "default fn f() {}",
                          "default impl X {}",
                          "safe fn f();",
                          "safe static X: u8;"}) {
    EXPECT_TRUE(at_item(yes)) << yes;
  }
  // These share their first word with items but continue as expressions: `const {` is a block,
  // `static ||` a closure, and `union = 1` an assignment to a variable. Outer attributes are
  // skipped, so `#[a] x` is judged by the `x`; an inner attribute is not skipped, so the `fn`
  // after it does not count.
  for (const char* no : {"const { 1 }",
                         "const || 1",
                         "async {}",
                         "async move {}",
                         "async || 1",
                         "async move || 1",
                         "unsafe {}",
                         "static || 1",
                         "static move || 1",
                         "union",
                         "union::f()",
                         "union = 1",
                         "foo!()",
                         "a::b!{}",
                         "x + 1",
                         "#[a] x",
                         "auto",
                         "auto::x",
                         "default",
                         "default()",
                         "macro_rules!()",
                         "safe",
                         "safe()",
                         "",
                         "#![inner] fn f() {}"}) {
    EXPECT_FALSE(at_item(no)) << no;
  }
}

}  // namespace
}  // namespace korvith::syntax
