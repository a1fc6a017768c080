// Types, paths and generic arguments: each input parsed whole, its tree as an S-expression.
#include <gtest/gtest.h>

#include "support/parse_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"

namespace korvith::syntax {
namespace {

using grammar::PathStyle;
using test::Case;
using test::check_table;

// Refuses `+` after the first bound and leaves it unread, so a table run through this wrapper
// shows where the type ended.
bool type_no_plus(Parser& p) { return grammar::parse_type(p, {.allow_plus = false}); }
// The three path wrappers call `parse_path` directly instead of going through `parse_type`, so the
// trees in their tables start at `Path`, with no `PathType` around it.
bool expr_path(Parser& p) { return grammar::parse_path(p, PathStyle::Expr); }
bool type_path(Parser& p) { return grammar::parse_path(p, PathStyle::Type); }
bool mod_path(Parser& p) { return grammar::parse_path(p, PathStyle::Mod); }

// A path of one plain segment prints as its text, as in `(PathType u8)`. Any longer path, or one
// with arguments, prints a `Path` with one `PathSegment` per segment and no names. `crate::a::B`
// and `super::super::X` therefore expect the same tree: such rows check the number and nesting of
// segments, not their spelling. A leading `::` shows as `Path:colons`.
TEST(ParseType, PathsAndGenericArguments) {
  // A lone identifier such as `T` becomes a `TypeArg`, while literals, `true`, a negated number
  // and a block become `ConstArg`. `Item = u8` and `Item: Debug` both give an `AssocTypeArg`; its
  // child tells them apart, a type for the first and a `TypeBoundList` for the second.
  // `QualifiedSelf` has a second child only when `as` is present.
  check_table(
      {
          {"u8", "(PathType u8)"},
          {"Self", "(PathType Self)"},
          {"Vec<u8>", "(PathType (Path (PathSegment (GenericArgList (TypeArg (PathType u8))))))"},
          {"::std::vec::Vec<u8>",
           "(PathType (Path:colons (PathSegment) (PathSegment) (PathSegment (GenericArgList "
           "(TypeArg (PathType u8))))))"},
          {"crate::a::B", "(PathType (Path (PathSegment) (PathSegment) (PathSegment)))"},
          {"super::super::X", "(PathType (Path (PathSegment) (PathSegment) (PathSegment)))"},
          // Lifetimes, types, literal, negative, block and `true`/`char` const arguments.
          {"C<'a, T, 3, -1, {N + 1}, true, 'c'>",
           "(PathType (Path (PathSegment (GenericArgList (LifetimeArg (Lifetime)) (TypeArg "
           "(PathType T)) (ConstArg 3) (ConstArg (UnaryExpr 1)) (ConstArg (BlockExpr (ExprStmt "
           "(BinaryExpr N 1)))) (ConstArg true) (ConstArg 'c')))))"},
          // `>>` closes two lists, `<<` opens a list and a qualified path.
          {"Vec<Vec<u8>>",
           "(PathType (Path (PathSegment (GenericArgList (TypeArg (PathType (Path (PathSegment "
           "(GenericArgList (TypeArg (PathType u8)))))))))))"},
          {"Vec<<T as A>::B>",
           "(PathType (Path (PathSegment (GenericArgList (TypeArg (PathType (Path "
           "(QualifiedSelf (PathType T) (PathType A)) (PathSegment))))))))"},
          {"V<>", "(PathType (Path (PathSegment (GenericArgList))))"},
          {"V<T,>", "(PathType (Path (PathSegment (GenericArgList (TypeArg (PathType T))))))"},
          // Associated item bindings and constraints.
          {"Iterator<Item = u8>",
           "(PathType (Path (PathSegment (GenericArgList (AssocTypeArg (PathType u8))))))"},
          {"Tr<Item: Debug + Clone>",
           "(PathType (Path (PathSegment (GenericArgList (AssocTypeArg (TypeBoundList "
           "(TypeBound (PathType Debug)) (TypeBound (PathType Clone))))))))"},
          {"Tr<Assoc<'a> = T>",
           "(PathType (Path (PathSegment (GenericArgList (AssocTypeArg (GenericArgList "
           "(LifetimeArg (Lifetime))) (PathType T))))))"},
          // Parenthesized arguments.
          {"Fn(A, B) -> C",
           "(PathType (Path (PathSegment (ParenthesizedArgs (PathType A) (PathType B)) (RetType "
           "(PathType C)))))"},
          {"FnOnce()", "(PathType (Path (PathSegment (ParenthesizedArgs))))"},
          // Qualified paths.
          {"<T as Trait>::X",
           "(PathType (Path (QualifiedSelf (PathType T) (PathType Trait)) "
           "(PathSegment)))"},
          {"<T>::X", "(PathType (Path (QualifiedSelf (PathType T)) (PathSegment)))"},
          {"<<T as A>::B as C>::D",
           "(PathType (Path (QualifiedSelf (PathType (Path (QualifiedSelf (PathType T) "
           "(PathType A)) (PathSegment))) (PathType C)) (PathSegment)))"},
          {"<Vec<u8> as IntoIterator>::IntoIter",
           "(PathType (Path (QualifiedSelf (PathType (Path (PathSegment (GenericArgList "
           "(TypeArg (PathType u8)))))) (PathType IntoIterator)) (PathSegment)))"},
      },
      test::type);
}

// Some source details leave no trace in the tree, so their rows only prove that the input is
// accepted with the right shape. `?Sized` prints like `Sized`, parentheses around a bound add no
// node, and names in a `use<...>` list print as `(Name)`. Mutability and `unsafe` do show, as
// suffixes such as `RefType:mut`. For tuples the comma decides: `(T,)` is a `TupleType`, `(T)` a
// `ParenType`.
TEST(ParseType, EveryOtherKind) {
  // A trait object written without `dyn` gives the same `DynTraitType` as one with it. What
  // follows a closing parenthesis matters: `(T)` alone is a `ParenType`, but in `&((Tr) + Send)`
  // the inner parentheses vanish and `Tr` becomes the first bound. In `impl Fn() -> u8 + Send`,
  // `Send` must be a second bound in the list, not part of the return type.
  check_table(
      {
          {"&'a mut T", "(RefType:mut (Lifetime) (PathType T))"},
          {"&&T", "(RefType (RefType (PathType T)))"},
          {"&'static str", "(RefType (Lifetime) (PathType str))"},
          {"*const T", "(PtrType:const (PathType T))"},
          {"*mut [u8]", "(PtrType:mut (SliceType (PathType u8)))"},
          {"[T; 4]", "(ArrayType (PathType T) 4)"},
          {"[u8; N + 1]", "(ArrayType (PathType u8) (BinaryExpr N 1))"},
          {"()", "(TupleType)"},
          {"(T,)", "(TupleType (PathType T))"},
          {"(T)", "(ParenType (PathType T))"},
          {"(A, B,)", "(TupleType (PathType A) (PathType B))"},
          {"!", "(NeverType)"},
          {"_", "(InferType)"},
          {"m!(x)", "(MacroType (MacroCall m))"},
          {"a::m![x]", "(MacroType (MacroCall (Path (PathSegment) (PathSegment))))"},
          {"impl A + B + 'a",
           "(ImplTraitType (TypeBoundList (TypeBound (PathType A)) (TypeBound (PathType B)) "
           "(TypeBound (Lifetime))))"},
          {"impl Sized + use<'a, T>",
           "(ImplTraitType (TypeBoundList (TypeBound (PathType Sized)) (TypeBound "
           "(UseBoundList (Lifetime) (Name)))))"},
          {"impl use<> + Tr",
           "(ImplTraitType (TypeBoundList (TypeBound (UseBoundList)) (TypeBound (PathType "
           "Tr))))"},
          {"impl ?Sized + Tr",
           "(ImplTraitType (TypeBoundList (TypeBound (PathType Sized)) (TypeBound (PathType "
           "Tr))))"},
          {"impl (?Sized) + Tr",
           "(ImplTraitType (TypeBoundList (TypeBound (PathType Sized)) (TypeBound (PathType "
           "Tr))))"},
          {"impl Fn() -> u8 + Send",
           "(ImplTraitType (TypeBoundList (TypeBound (PathType (Path (PathSegment "
           "(ParenthesizedArgs) (RetType (PathType u8)))))) (TypeBound (PathType Send))))"},
          {"impl for<'a> Fn(&'a u8)",
           "(ImplTraitType (TypeBoundList (TypeBound (ForBinder (GenericParamList "
           "(LifetimeParam (Lifetime)))) (PathType (Path (PathSegment (ParenthesizedArgs "
           "(RefType (Lifetime) (PathType u8)))))))))"},
          {"dyn A + Send",
           "(DynTraitType (TypeBoundList (TypeBound (PathType A)) (TypeBound (PathType "
           "Send))))"},
          {"dyn ::core::any::Any + ::core::marker::Send + 'a",
           "(DynTraitType (TypeBoundList (TypeBound (PathType (Path:colons (PathSegment) "
           "(PathSegment) (PathSegment)))) (TypeBound (PathType (Path:colons (PathSegment) "
           "(PathSegment) (PathSegment)))) (TypeBound (Lifetime))))"},
          {"dyn 'a + Tr",
           "(DynTraitType (TypeBoundList (TypeBound (Lifetime)) (TypeBound (PathType Tr))))"},
          {"&(dyn A + Send)",
           "(RefType (ParenType (DynTraitType (TypeBoundList (TypeBound (PathType A)) "
           "(TypeBound (PathType Send))))))"},
          // Bare trait objects of older editions.
          {"Box<Trait + Send>",
           "(PathType (Path (PathSegment (GenericArgList (TypeArg (DynTraitType (TypeBoundList "
           "(TypeBound (PathType Trait)) (TypeBound (PathType Send)))))))))"},
          {"Box<'a + Tr>",
           "(PathType (Path (PathSegment (GenericArgList (TypeArg (DynTraitType (TypeBoundList "
           "(TypeBound (Lifetime)) (TypeBound (PathType Tr)))))))))"},
          {"for<'a> Tr<'a> + Send",
           "(DynTraitType (TypeBoundList (TypeBound (ForBinder (GenericParamList (LifetimeParam "
           "(Lifetime)))) (PathType (Path (PathSegment (GenericArgList (LifetimeArg "
           "(Lifetime))))))) (TypeBound (PathType Send))))"},
          // Function pointers.
          {"fn(u8, ...) -> u8",
           "(FnPtrType (ParamList (Param (PathType u8)) (VariadicParam)) (RetType (PathType "
           "u8)))"},
          {"unsafe extern \"C\" fn(x: u8, _: i32) -> !",
           "(FnPtrType:unsafe (Abi) (ParamList (Param (IdentPat) (PathType u8)) (Param "
           "(WildcardPat) (PathType i32))) (RetType (NeverType)))"},
          {"extern fn()", "(FnPtrType (Abi) (ParamList))"},
          {"for<'a> fn(&'a u8)",
           "(FnPtrType (ForBinder (GenericParamList (LifetimeParam (Lifetime)))) (ParamList "
           "(Param (RefType (Lifetime) (PathType u8)))))"},
          {"fn(#[attr] mut x: u8)",
           "(FnPtrType (ParamList (Param (Attr attr) (IdentPat:mut) (PathType u8))))"},
          // The return type of `Fn()` and `fn()` takes no `+`: the bound belongs outside.
          // Older editions' bare trait object led by a parenthesised bound.
          {"Box<(Fn(u8) -> u8) + 'static + Send>",
           "(PathType (Path (PathSegment (GenericArgList (TypeArg (DynTraitType (TypeBoundList "
           "(TypeBound (PathType (Path (PathSegment (ParenthesizedArgs (PathType u8)) (RetType "
           "(PathType u8)))))) (TypeBound (Lifetime)) (TypeBound (PathType Send)))))))))"},
          {"&((Tr) + Send)",
           "(RefType (ParenType (DynTraitType (TypeBoundList (TypeBound (PathType Tr)) "
           "(TypeBound (PathType Send))))))"},
          {"(?Sized) + Send",
           "(DynTraitType (TypeBoundList (TypeBound (PathType Sized)) (TypeBound (PathType "
           "Send))))"},
          // ... or by a `?` bound, parenthesised bounds after it.
          {"Box<?Sized + (for<'a> Trait<'a>) + (Obj)>",
           "(PathType (Path (PathSegment (GenericArgList (TypeArg (DynTraitType (TypeBoundList "
           "(TypeBound (PathType Sized)) (TypeBound (ForBinder (GenericParamList (LifetimeParam "
           "(Lifetime)))) (PathType (Path (PathSegment (GenericArgList (LifetimeArg "
           "(Lifetime))))))) (TypeBound (PathType Obj)))))))))"},
          {"&?Sized", "(RefType (DynTraitType (TypeBoundList (TypeBound (PathType Sized)))))"},
          {"Box<dyn Fn(u8) -> u8 + Send>",
           "(PathType (Path (PathSegment (GenericArgList (TypeArg (DynTraitType (TypeBoundList "
           "(TypeBound (PathType (Path (PathSegment (ParenthesizedArgs (PathType u8)) (RetType "
           "(PathType u8)))))) (TypeBound (PathType Send)))))))))"},
      },
      test::type);
}

// The wrapper succeeds after one bound, and the row then fails because its input is not used up.
// Columns count from 1: in `impl A + B` the `+` is the eighth character, hence 1:8. `Tr + Send`
// stops as well, since without `+` it cannot turn into a bare trait object.
TEST(ParseType, PlusNotAllowedStopsAfterOneBound) {
  // After `&` or `as` a type takes no `+`: `impl A` alone, and the `+` is left over.
  check_table(
      {
          {"impl A", "(ImplTraitType (TypeBoundList (TypeBound (PathType A))))"},
          {"impl A + B", "unexpected token @ 1:8"},
          {"dyn A + B", "unexpected token @ 1:7"},
          {"Tr + Send", "unexpected token @ 1:4"},
      },
      type_no_plus);
  // The outermost type may take `+` here, but the operand of `&` may not. After `dyn` or `impl`
  // the stray `+` gets a message of its own. After a plain type it is left unread, and the row
  // fails only because nothing consumes the rest. Parentheses lift the limit, as the `&(dyn A +
  // Send)` row above shows.
  check_table(
      {
          {"&dyn A + B", "ambiguous `+` in a type @ 1:8"},
          {"&'a mut impl A + B", "ambiguous `+` in a type @ 1:16"},
          // After `as`, `&u8 + 1` is an addition: the `+` is left to the expression.
          {"&u8 + 1", "unexpected token @ 1:5"},
      },
      test::type);
}

// The same text can be legal in one style and not in another: `a<T>` stops at the `<` in
// expression and module paths, while the type style reads it as arguments. In an expression that
// `<` has to stay free for a comparison.
TEST(ParseType, PathStyles) {
  check_table(
      {
          // Expression paths take generic arguments only after `::`.
          {"a::b::<T>::c",
           "(Path (PathSegment) (PathSegment (GenericArgList (TypeArg (PathType T)))) "
           "(PathSegment))"},
          {"Vec::<u8>::new",
           "(Path (PathSegment (GenericArgList (TypeArg (PathType u8)))) (PathSegment))"},
          {"<T>::f", "(Path (QualifiedSelf (PathType T)) (PathSegment))"},
          {"a<T>", "unexpected token @ 1:2"},
          {"Self::X", "(Path (PathSegment) (PathSegment))"},
      },
      expr_path);
  // In type position the `::` before `<` is optional, and `a::<T>` yields the same kind of segment
  // as `a<T>`, so the tree does not record which form was written.
  check_table(
      {
          {"a::<T>", "(Path (PathSegment (GenericArgList (TypeArg (PathType T)))))"},
          {"a<T>::b",
           "(Path (PathSegment (GenericArgList (TypeArg (PathType T)))) "
           "(PathSegment))"},
      },
      type_path);
  // A `<` just ends a module path, so the error comes from the leftover token at column 2. After
  // `::` a segment is required, so `a::fn` fails inside the path parser, and the message names the
  // keyword at column 4.
  check_table(
      {
          {"a::b::c", "(Path (PathSegment) (PathSegment) (PathSegment))"},
          {"a<T>", "unexpected token @ 1:2"},
          {"a::fn", "expected identifier, found keyword `fn` @ 1:4"},
      },
      mod_path);
}

TEST(ParseType, PathStartAndTypeOperators) {
  const auto at_path = [](std::string_view src) {
    return test::lookahead_on(src, grammar::at_path_start);
  };
  // `self`, `super`, `crate` and `Self` are reserved words but still begin paths, and `r#fn`
  // counts as an ordinary identifier. `<T>::a` begins with a qualified self type.
  for (const char* yes : {"a", "self::a", "super", "crate::a", "Self", "::a", "<T>::a", "r#fn"}) {
    EXPECT_TRUE(at_path(yes)) << yes;
  }
  // A leading `::` is not enough: `::a` starts a path, but `::{a}` and `::*` do not, because no
  // segment follows the colons. Bare `fn` is refused where `r#fn` above is accepted.
  for (const char* no : {"fn", "::{a}", "::*", "1", "&a", "'a", "_"}) {
    EXPECT_FALSE(at_path(no)) << no;
  }
}

TEST(ParseType, ReservedWords) {
  // Covers words reserved for future use, such as `abstract` and `yield`, along with the active
  // keywords. `_` counts as reserved too, and `self` and `Self` are separate entries because case
  // matters.
  for (const char* kw :
       {"_",       "abstract", "as",     "async", "await",  "become", "box",      "break",
        "const",   "continue", "crate",  "do",    "dyn",    "else",   "enum",     "extern",
        "false",   "final",    "fn",     "for",   "if",     "impl",   "in",       "let",
        "loop",    "macro",    "match",  "mod",   "move",   "mut",    "override", "priv",
        "pub",     "ref",      "return", "Self",  "self",   "static", "struct",   "super",
        "trait",   "true",     "try",    "type",  "typeof", "unsafe", "unsized",  "use",
        "virtual", "where",    "while",  "yield"}) {
    EXPECT_TRUE(Parser::is_reserved(kw)) << kw;
  }
  // `union`, `auto`, `default` and the like have meaning only in certain places and must stay
  // usable as names. `selff`, `Self_`, `abstracts` and `iff` extend a keyword by a character, so a
  // lookup that compared only a prefix would fail here.
  for (const char* word : {"", "union", "safe", "auto", "default", "raw", "macro_rules", "r#fn",
                           "selff", "Self_", "abstracts", "continues", "a", "x", "fn_", "iff"}) {
    EXPECT_FALSE(Parser::is_reserved(word)) << word;
  }
}

// A none-delimited group (a macro fragment) built around lexed tokens.
std::string parse_with_group(std::string_view before, std::string_view inside,
                             std::string_view after) {
  TextArena arena;
  SourceMap map;
  LexError e;
  // Named copies that live until the function returns, as the arena and map do, so whatever the
  // tokens refer to outlasts both parsing and printing.
  const std::string b(before), in(inside), a(after);
  TokenStream pre, mid, post;
  // The three texts are lexed separately into one shared map and arena, stopping at the first
  // failure. `Vec<` can be a text of its own because `<` is punctuation, not a group delimiter;
  // its `>` may come from the text after the group.
  if (!lex(b, pre, map, arena, e) || !lex(in, mid, map, arena, e) || !lex(a, post, map, arena, e)) {
    return "lex error";
  }
  TokenStream ts;
  ts.append(pre);
  // Whatever is appended between `open_group` and `close_group` becomes the group's content, so
  // `mid` goes in before the close and `post` after it. The index returned here identifies the
  // group to close.
  const std::size_t g = ts.open_group(Delimiter::None, kCallSite);
  ts.append(mid);
  ts.close_group(g);
  ts.append(post);
  SyntaxTree tree(ts);
  Parser p(ts, tree);
  // `parse_type` can succeed on a prefix, so `expect_end` is needed to turn leftover tokens into
  // an error. The message is returned without a position.
  if (!grammar::parse_type(p) || !p.expect_end()) return "error: " + p.take_error().message();
  // `check_tree` returns an empty string when it finds no problem. Anything else is returned in
  // place of the tree, so the caller's comparison fails and prints the reason.
  if (std::string bad = test::check_tree(tree); !bad.empty()) return "BUG: " + bad;
  return test::sexpr_roots(tree);
}

// Whether a `GroupType` appears depends on the number of token trees inside, not on the kind of
// type. `Vec<u8>` is four trees (`Vec`, `<`, `u8`, `>`) and gets one; a lone `u8` does not.
TEST(ParseType, NoneDelimitedGroups) {
  // Several trees in the group: a GroupType around the type inside.
  EXPECT_EQ(parse_with_group("", "Vec<u8>", ""),
            "(GroupType (PathType (Path (PathSegment (GenericArgList (TypeArg (PathType "
            "u8)))))))");
  // The `&` outside applies to the group as a whole, so the inner reference stays a separate node
  // under `GroupType`.
  EXPECT_EQ(parse_with_group("&", "&mut T", ""),
            "(RefType (GroupType (RefType:mut (PathType T))))");
  // The type inside must use up the whole group: `u8` parses, and the leftover `u16` is an error.
  EXPECT_EQ(parse_with_group("", "u8 u16", ""), "error: unexpected token");
  // One tree: seen through, the node covers the group.
  EXPECT_EQ(parse_with_group("Vec<", "u8", ">"),
            "(PathType (Path (PathSegment (GenericArgList (TypeArg (PathType u8))))))");
  // Parentheses and their content count as a single tree, so the tuple gets no `GroupType` despite
  // its several tokens.
  EXPECT_EQ(parse_with_group("", "(u8, u16)", ""), "(TupleType (PathType u8) (PathType u16))");
  // A bound from a `$b:path` fragment; the group holds one bound.
  EXPECT_EQ(parse_with_group("impl ", "Tr<u8>", " + Send"),
            "(ImplTraitType (TypeBoundList (TypeBound (PathType (Path (PathSegment "
            "(GenericArgList (TypeArg (PathType u8))))))) (TypeBound (PathType Send))))");
  // In bound position even a group of several trees adds no node, as the row above shows, but the
  // bound must still reach the group's end; here `u8` is left over.
  EXPECT_EQ(parse_with_group("impl ", "Tr u8", ""), "error: unexpected token");
}

}  // namespace
}  // namespace korvith::syntax
