// Items: functions, structs, enums, unions, traits, impls, modules, uses, consts, statics,
// type aliases, extern crates and blocks, macro_rules and item macros; source files.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace {

// Parses Rust items from the token trees into syntax tree nodes. parse_item_in opens a marker,
// reads the attributes, and has classify name the item by looking ahead without consuming; after
// the visibility it classifies again and hands the marker to the matching parse_..._rest function,
// which closes the node over everything since the marker. Those functions bump the leading
// keywords unchecked, so what classify accepts and what they consume have to stay in step. Bodies
// of modules, traits, impls and extern blocks come back to parse_item_in through parse_item_list.
// A false result means an error was recorded and is passed straight up, without leaving the groups
// entered so far.
enum class ItemKind {
  None,
  Fn,
  Const,
  Static,
  Struct,
  Enum,
  Union,
  Trait,
  Impl,
  Mod,
  Use,
  TypeAlias,
  ExternCrate,
  ExternBlock,
  MacroRules,
};

// Tells a name from a keyword after a contextual keyword; the end of the scope, where peek gives
// null, counts as no name.
bool peek_non_reserved(const Parser& p, std::size_t n) {
  const Token* t = p.peek(n);
  return t && t->is_ident() && !Parser::is_reserved(t->text);
}

bool peek_str_literal(const Parser& p, std::size_t n) {
  const Token* t = p.peek(n);
  return t && t->is_literal() && literal_kind(t->text) == LitKind::Str;
}

// `extern "abi"`? at n: an extern block when a brace group follows, else a function.
ItemKind classify_extern(const Parser& p, std::size_t n) {
  // With `extern` at n = 0, `extern "C" {` moves k from 1 past the string to 2, finds the brace
  // and is a block. `extern fn` stays at k = 1 and is a function. Anything else also counts as a
  // function, so the missing `fn` is reported by parse_signature_in.
  std::size_t k = n + 1;
  if (peek_str_literal(p, k)) ++k;
  return p.peek_group(Delimiter::Brace, k) ? ItemKind::ExternBlock : ItemKind::Fn;
}

// Which item the tokens at the n-th tree ahead start, with contextual keywords (`union`,
// `auto`, `safe`, `default`, `macro_rules`) taken as keywords only where an item follows,
// and `const {`, `async {`, `unsafe {`, `static ||` left to expressions.
[[gnu::noinline]] ItemKind classify(const Parser& p, std::size_t n) {
  // Works by lookahead alone, so at_item_start can ask about a position several trees ahead.
  // Adding an item form means teaching it here and in the parse function that consumes its
  // keywords.
  const Token* t = p.peek(n);
  if (!t || !t->is_ident()) return ItemKind::None;
  const std::string_view s = t->text;
  if (s == "fn") return ItemKind::Fn;
  if (s == "struct") return ItemKind::Struct;
  if (s == "enum") return ItemKind::Enum;
  if (s == "trait") return ItemKind::Trait;
  if (s == "impl") return ItemKind::Impl;
  if (s == "mod") return ItemKind::Mod;
  if (s == "use") return ItemKind::Use;
  if (s == "type") return ItemKind::TypeAlias;
  // `union U` is an item, while in `union = 3` or `union.len()` the word is an ordinary
  // identifier.
  if (s == "union") return peek_non_reserved(p, n + 1) ? ItemKind::Union : ItemKind::None;
  if (s == "auto") return p.peek_ident("trait", n + 1) ? ItemKind::Trait : ItemKind::None;
  if (s == "static") {
    // `static move ||` is a closure too; it gives None because `move` is reserved and so not a
    // possible name.
    return p.peek_ident("mut", n + 1) || peek_non_reserved(p, n + 1) ? ItemKind::Static
                                                                     : ItemKind::None;
  }
  if (s == "const") {
    const Token* u = p.peek(n + 1);
    // A block or a closure bar after `const` is no identifier, which leaves `const { ... }` and
    // `const || ...` to the expression grammar.
    if (!u || !u->is_ident()) return ItemKind::None;
    if (u->text == "fn" || u->text == "unsafe" || u->text == "async" || u->text == "extern" ||
        u->text == "safe") {
      return ItemKind::Fn;
    }
    // `_` is accepted by name for unnamed constants; other reserved words, such as `move` in
    // `const move ||`, mean an expression.
    return u->text == "_" || !Parser::is_reserved(u->text) ? ItemKind::Const : ItemKind::None;
  }
  if (s == "async") {
    return p.peek_ident("fn", n + 1) || p.peek_ident("unsafe", n + 1) ||
                   p.peek_ident("extern", n + 1) || p.peek_ident("safe", n + 1)
               ? ItemKind::Fn
               : ItemKind::None;
  }
  if (s == "unsafe") {
    const Token* u = p.peek(n + 1);
    if (!u || !u->is_ident()) return ItemKind::None;
    if (u->text == "fn") return ItemKind::Fn;
    // Passes the index of `extern` itself, since classify_extern counts the optional ABI string
    // and the brace from there.
    if (u->text == "extern") return classify_extern(p, n + 1);
    if (u->text == "impl") return ItemKind::Impl;
    if (u->text == "trait" || (u->text == "auto" && p.peek_ident("trait", n + 2))) {
      return ItemKind::Trait;
    }
    if (u->text == "mod") return ItemKind::Mod;
    if (u->text == "static") return ItemKind::Static;
    return ItemKind::None;
  }
  if (s == "safe") {
    if (p.peek_ident("fn", n + 1) || p.peek_ident("extern", n + 1)) return ItemKind::Fn;
    return p.peek_ident("static", n + 1) ? ItemKind::Static : ItemKind::None;
  }
  if (s == "extern") {
    if (p.peek_ident("crate", n + 1)) return ItemKind::ExternCrate;
    return classify_extern(p, n);
  }
  if (s == "default") {
    // One `default` qualifies an item; a run of them is none (and recursing once per word
    // would let the input choose the depth).
    if (p.peek_ident("default", n + 1)) return ItemKind::None;
    // Classifies what follows the qualifier, so `default unsafe impl` is an Impl and `default
    // async fn` a Fn. Kinds that cannot be specialised, such as a struct, give None, and `default`
    // is then a plain identifier.
    const ItemKind k = classify(p, n + 1);
    return k == ItemKind::Fn || k == ItemKind::Const || k == ItemKind::TypeAlias ||
                   k == ItemKind::Impl
               ? k
               : ItemKind::None;
  }
  if (s == "macro_rules") {
    // Without a name after the `!`, this is an ordinary macro invocation, which parse_item_in
    // handles as a path followed by `!` and a group.
    return p.peek_punct('!', n + 1) && p.peek_any_ident(n + 2) ? ItemKind::MacroRules
                                                               : ItemKind::None;
  }
  return ItemKind::None;
}

// The number of token trees a visibility takes at n (0 when there is none).
[[gnu::noinline]] std::size_t visibility_width(const Parser& p, std::size_t n) {
  // A fragment is one tree however much it holds, and an empty one still counts, so nonzero here
  // does not mean that `pub` was written.
  if (peek_visibility_fragment(p, n)) return 1;
  if (!p.peek_ident("pub", n)) return 0;
  const bool restricted = p.peek_group(Delimiter::Parenthesis, n + 1) &&
                          is_visibility_restriction(p.tokens(), p.peek_index(n + 1));
  // For `pub(crate) fn f` this gives 2, so the caller classifies at n + 2 and sees `fn`; for `pub
  // fn f` it gives 1.
  return restricted ? 2 : 1;
}

// ---- fields and variants ----

bool parse_record_field_list(Parser& p) {
  const Parser::Marker m = p.open();
  // Entering the group narrows the scope, so at_end below means the closing brace. The result is
  // checked because not all callers have looked for the brace first.
  if (!p.enter_group(Delimiter::Brace)) return false;
  while (!p.at_end()) {
    const Parser::Marker f = p.open();
    if (!parse_outer_attrs(p) || !parse_visibility(p) || !parse_name(p)) return false;
    if (!p.expect_punct(':')) return false;
    if (!parse_type(p)) return false;
    p.close(f, NodeKind::RecordField);
    // Ending here allows a last field without a comma; after a comma the loop condition ends the
    // list instead, which allows a trailing one. The other comma lists in this file follow the
    // same pattern.
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::RecordFieldList);
  return true;
}

bool parse_tuple_field_list(Parser& p) {
  const Parser::Marker m = p.open();
  // The result is not checked: both callers have just peeked the parentheses.
  p.enter_group(Delimiter::Parenthesis);
  while (!p.at_end()) {
    const Parser::Marker f = p.open();
    if (!parse_outer_attrs(p) || !parse_visibility(p) || !parse_type(p)) return false;
    p.close(f, NodeKind::TupleField);
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::TupleFieldList);
  return true;
}

bool parse_variant_list(Parser& p) {
  const Parser::Marker m = p.open();
  if (!p.enter_group(Delimiter::Brace)) return false;
  while (!p.at_end()) {
    const Parser::Marker v = p.open();
    if (!parse_outer_attrs(p) || !parse_visibility(p) || !parse_name(p)) return false;
    // A variant with neither group is a unit variant. The discriminant is read after the fields,
    // so `A = 1` and `A(u8) = 1` both parse.
    if (p.peek_group(Delimiter::Brace)) {
      if (!parse_record_field_list(p)) return false;
    } else if (p.peek_group(Delimiter::Parenthesis)) {
      if (!parse_tuple_field_list(p)) return false;
    }
    if (p.eat_punct('=') && !parse_expr(p)) return false;
    p.close(v, NodeKind::Variant);
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::VariantList);
  return true;
}

// ---- item bodies ----

bool parse_item_in(Parser& p, bool in_trait);

// `{ inner-attrs items }` as a node of `kind` (ItemList or AssocItemList).
bool parse_item_list(Parser& p, NodeKind kind, bool in_trait = false) {
  const Parser::Marker m = p.open();
  if (!p.enter_group(Delimiter::Brace)) return false;
  // Inner attributes are taken only at the head of the body; a `#![...]` after the first item
  // reaches parse_item_in and is not read as one.
  if (!parse_inner_attrs(p)) return false;
  while (!p.at_end()) {
    if (!parse_item_in(p, in_trait)) return false;
  }
  p.exit_group();
  p.close(m, kind);
  return true;
}

bool expect_semi(Parser& p) { return p.expect_punct(';'); }

// Each parse_X_rest starts after the attributes and visibility, with `m` at the item.

bool parse_signature_in(Parser& p, ParamMode mode);

// The mode only affects how parameters are read. A function ending in `;` is accepted wherever
// items are, not just in traits and extern blocks, so consumers of the tree have to check for a
// body where one is required.
[[gnu::noinline]] bool parse_fn_rest(Parser& p, Parser::Marker m, bool in_trait = false) {
  if (!parse_signature_in(p, in_trait ? ParamMode::TraitFn : ParamMode::Fn)) return false;
  if (p.peek_group(Delimiter::Brace)) {
    if (!parse_block(p)) return false;
  } else if (!p.eat_punct(';')) {
    return expected_one_of(p, {"curly braces", "`;`"});
  }
  p.close(m, NodeKind::Fn);
  return true;
}

[[gnu::noinline]] bool parse_struct_rest(Parser& p, Parser::Marker m, bool is_union) {
  p.bump();  // `struct` / `union`
  if (!parse_name(p) || !parse_generic_params(p) || !parse_where_clause(p)) return false;
  // parse_where_clause succeeds whether or not a clause was there, so the kind of the last closed
  // node tells. Without a clause it is the Name or the GenericParamList. This must be read before
  // anything else is parsed.
  const bool had_where = p.tree().kind(p.tree().last()) == NodeKind::WhereClause;
  if (p.peek_group(Delimiter::Brace)) {
    if (!parse_record_field_list(p)) return false;
  } else if (is_union) {
    return p.error_here("expected curly braces");
  } else if (!had_where && p.peek_group(Delimiter::Parenthesis)) {
    // A tuple struct has its where clause after the fields: `struct S<T>(T) where T: A;`. A clause
    // before the parentheses therefore rules this branch out, and the error below then leaves
    // parentheses out of its list.
    if (!parse_tuple_field_list(p) || !parse_where_clause(p) || !expect_semi(p)) return false;
  } else if (!p.eat_punct(';')) {
    if (had_where) return expected_one_of(p, {"curly braces", "`;`"});
    return expected_one_of(p, {"`where`", "curly braces", "parentheses", "`;`"});
  }
  p.close(m, is_union ? NodeKind::Union : NodeKind::Struct);
  return true;
}

[[gnu::noinline]] bool parse_enum_rest(Parser& p, Parser::Marker m) {
  p.bump();  // `enum`
  if (!parse_name(p) || !parse_generic_params(p) || !parse_where_clause(p)) return false;
  if (!parse_variant_list(p)) return false;
  p.close(m, NodeKind::Enum);
  return true;
}

[[gnu::noinline]] bool parse_trait_rest(Parser& p, Parser::Marker m) {
  std::uint16_t flags = 0;
  if (p.eat_ident("unsafe")) flags |= flag::kUnsafe;
  // `auto` is consumed without a flag, so an auto trait and a plain one give the same node kind
  // and flags; only the tokens differ.
  p.eat_ident("auto");
  p.bump();  // `trait`
  if (!parse_name(p) || !parse_generic_params(p)) return false;
  // Supertraits and an alias exclude each other: after `trait A: B` an `=` is no longer taken, and
  // the brace of the body is expected.
  if (p.peek_punct(':') && !p.peek_op("::")) {
    p.bump();
    if (!parse_bounds(p, true)) return false;
  } else if (p.eat_punct('=')) {
    // A trait alias: `trait A = B + C where ...;`
    if (!parse_bounds(p, true) || !parse_where_clause(p) || !expect_semi(p)) return false;
    p.close(m, NodeKind::TraitAlias, flags);
    return true;
  }
  if (!parse_where_clause(p)) return false;
  // The true flag travels through parse_item_list and parse_item_in to parse_fn_rest, where it
  // selects ParamMode::TraitFn.
  if (!parse_item_list(p, NodeKind::AssocItemList, true)) return false;
  p.close(m, NodeKind::Trait, flags);
  return true;
}

// After `impl`, `<` opens generic parameters unless it starts a qualified path type
// (`impl <T as Tr>::X {}`).
bool impl_generics_follow(const Parser& p) {
  if (!p.peek_punct('<')) return false;
  // These can follow `<` only in a parameter list: an empty list, an attribute, a lifetime or a
  // const parameter.
  if (p.peek_punct('>', 1) || p.peek_punct('#', 1) || p.peek_lifetime(1) ||
      p.peek_ident("const", 1)) {
    return true;
  }
  if (!peek_non_reserved(p, 1)) return false;
  // Index 2 is the tree after the name. `<T: A>` has a single colon and opens generics, while
  // `<T::X as Tr>::Y` has `::` and is a type. `<T as Tr>::X` has `as` there and fails the test
  // below as well.
  if (p.peek_punct(':', 2)) return !p.peek_op("::", 2);
  return p.peek_punct(',', 2) || p.peek_punct('>', 2) || p.peek_punct('=', 2);
}

[[gnu::noinline]] bool parse_impl_rest(Parser& p, Parser::Marker m) {
  std::uint16_t flags = 0;
  p.eat_ident("default");
  if (p.eat_ident("unsafe")) flags |= flag::kUnsafe;
  p.bump();  // `impl`
  if (impl_generics_follow(p) && !parse_generic_params(p)) return false;
  // `impl for T {}` lacks its trait, but `impl for<'a> Tr<'a> for T {}` begins with a binder, so a
  // `<` after `for` lets it through to parse_type.
  if (p.peek_ident("for") && !p.peek_punct('<', 1)) {
    return p.error_here("missing trait in a trait impl");
  }
  // `impl !Trait for T`; but `impl ! {}` is an impl for the never type.
  if (p.peek_punct('!') && at_type_start(p, 1)) p.bump();
  // Whether this is the trait or the self type is known only once `for` is seen, so both are read
  // as types. An Impl node with one type child is inherent; with two, the first is the trait.
  if (!parse_type(p)) return false;
  if (p.eat_ident("for") && !parse_type(p)) return false;
  if (!parse_where_clause(p)) return false;
  if (!parse_item_list(p, NodeKind::AssocItemList)) return false;
  p.close(m, NodeKind::Impl, flags);
  return true;
}

[[gnu::noinline]] bool parse_mod_rest(Parser& p, Parser::Marker m) {
  // Consumed to match classify, which accepts `unsafe mod`; no flag records it.
  p.eat_ident("unsafe");
  p.bump();  // `mod`
  if (!parse_name(p)) return false;
  // `mod a;` gets no ItemList child, which distinguishes it from `mod a {}` with its empty list.
  if (!p.eat_punct(';')) {
    if (!p.peek_group(Delimiter::Brace)) return expected_one_of(p, {"`;`", "curly braces"});
    if (!parse_item_list(p, NodeKind::ItemList)) return false;
  }
  p.close(m, NodeKind::Module);
  return true;
}

bool parse_use_tree(Parser& p);

bool parse_use_tree_list(Parser& p) {
  const Parser::Marker m = p.open();
  // Not checked, since parse_use_tree_tail has already peeked the brace.
  p.enter_group(Delimiter::Brace);
  while (!p.at_end()) {
    if (!parse_use_tree(p)) return false;
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::UseTreeList);
  return true;
}

// `*` or `{...}` after a path's `::` (or at the start of a tree).
bool parse_use_tree_tail(Parser& p) {
  if (p.eat_punct('*')) return true;
  if (p.peek_group(Delimiter::Brace)) return parse_use_tree_list(p);
  return expected_one_of(p, {"identifier", "`*`", "curly braces"});
}

bool parse_use_tree(Parser& p) {
  // Use trees nest through their brace lists without passing another guarded function, so each
  // level is counted here to bound the recursion on input such as `{{{a}}}`.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Parser::Marker m = p.open();
  // `::` takes two trees, so index 2 is what follows it. In `::*` and `::{a, b}` that is no
  // segment and the prefix is consumed here; `::std::fmt` goes on to parse_path, leading `::`
  // included.
  if (p.peek_op("::") && !peek_segment_ident(p, 2)) {
    p.bump_op("::");
    if (!parse_use_tree_tail(p)) return false;
  } else if (p.peek_punct('*') || p.peek_group(Delimiter::Brace)) {
    if (!parse_use_tree_tail(p)) return false;
  } else {
    // A path may start with `<` as a qualified type, which a use tree does not allow, so it is
    // refused before parse_path could take it.
    if (!at_path_start(p) || p.peek_punct('<')) {
      // Called for its error: parse_ident refuses the keyword and records that, which is a better
      // message than a list of alternatives.
      if (p.peek_any_ident()) return p.parse_ident().has_value();  // a keyword
      return expected_one_of(p, {"identifier", "`*`", "curly braces"});
    }
    if (!parse_path(p, PathStyle::Mod)) return false;
    // For `a::b::*` the path ends after `b` and leaves the `::` in front of the `*`, which is
    // consumed here before the tail.
    if (p.peek_op("::")) {
      p.bump_op("::");
      if (!parse_use_tree_tail(p)) return false;
    } else if (p.eat_ident("as")) {
      if (!parse_name(p, true)) return false;
    }
  }
  p.close(m, NodeKind::UseTree);
  return true;
}

[[gnu::noinline]] bool parse_use_rest(Parser& p, Parser::Marker m) {
  p.bump();  // `use`
  if (!parse_use_tree(p) || !expect_semi(p)) return false;
  p.close(m, NodeKind::Use);
  return true;
}

[[gnu::noinline]] bool parse_const_rest(Parser& p, Parser::Marker m) {
  p.eat_ident("default");
  p.bump();  // `const`
  // The underscore is allowed for `const _: () = ...;`.
  if (!parse_name(p, true)) return false;
  if (!p.expect_punct(':') || !parse_type(p)) return false;
  // The value is optional because associated constants in traits may omit it; `const N: usize;`
  // parses in other places too.
  if (p.eat_punct('=') && !parse_expr(p)) return false;
  if (!expect_semi(p)) return false;
  p.close(m, NodeKind::Const);
  return true;
}

[[gnu::noinline]] bool parse_static_rest(Parser& p, Parser::Marker m) {
  // At most one of the two is taken. Neither sets a flag; `mut` is the only qualifier recorded on
  // a Static.
  if (!p.eat_ident("unsafe")) p.eat_ident("safe");
  p.bump();  // `static`
  std::uint16_t flags = 0;
  if (p.eat_ident("mut")) flags |= flag::kMut;
  if (!parse_name(p)) return false;
  if (!p.expect_punct(':') || !parse_type(p)) return false;
  if (p.eat_punct('=') && !parse_expr(p)) return false;
  if (!expect_semi(p)) return false;
  p.close(m, NodeKind::Static, flags);
  return true;
}

[[gnu::noinline]] bool parse_type_alias_rest(Parser& p, Parser::Marker m) {
  p.eat_ident("default");
  p.bump();  // `type`
  if (!parse_name(p) || !parse_generic_params(p)) return false;
  // Bounds occur on associated types, as in `type Item: Clone;`. The colon is told from `::`
  // before it is consumed.
  if (p.peek_punct(':') && !p.peek_op("::")) {
    p.bump();
    if (!parse_bounds(p, true)) return false;
  }
  if (!parse_where_clause(p)) return false;
  if (p.eat_punct('=')) {
    // A where clause may stand before the `=`, after the aliased type, or in both places, so a
    // TypeAlias node can have two WhereClause children.
    if (!parse_type(p) || !parse_where_clause(p)) return false;
  }
  if (!expect_semi(p)) return false;
  p.close(m, NodeKind::TypeAlias);
  return true;
}

[[gnu::noinline]] bool parse_extern_crate_rest(Parser& p, Parser::Marker m) {
  p.bump();  // `extern`
  p.bump();  // `crate`
  // `extern crate self as name;` is legal although `self` is reserved, so the word becomes a Name
  // leaf without going through parse_name.
  if (p.peek_ident("self")) {
    p.leaf(NodeKind::Name);
  } else if (!parse_name(p)) {
    return false;
  }
  if (p.eat_ident("as") && !parse_name(p, true)) return false;
  if (!expect_semi(p)) return false;
  p.close(m, NodeKind::ExternCrate);
  return true;
}

[[gnu::noinline]] bool parse_extern_block_rest(Parser& p, Parser::Marker m) {
  std::uint16_t flags = 0;
  if (p.eat_ident("unsafe")) flags |= flag::kUnsafe;
  // The Abi node is added even when no string follows `extern`, so each ExternBlock has one to
  // look at.
  if (!parse_abi(p)) return false;
  if (!parse_item_list(p, NodeKind::ItemList)) return false;
  p.close(m, NodeKind::ExternBlock, flags);
  return true;
}

// `macro_rules! name { ... }`, or with parentheses or brackets and a `;`.
[[gnu::noinline]] bool parse_macro_rules_rest(Parser& p, Parser::Marker m) {
  p.bump();  // `macro_rules`
  p.bump();  // `!`
  const Parser::Marker n = p.open();
  // Takes the same words as the peek_any_ident test in classify, where parse_name would refuse
  // some of them.
  if (!p.parse_any_ident()) return false;
  p.close(n, NodeKind::Name);
  const Token* g = p.peek();
  if (!is_macro_group(g)) {
    return expected_one_of(p, {"parentheses", "square brackets", "curly braces"});
  }
  const bool braced = g->delimiter == Delimiter::Brace;
  // One bump passes the whole group: the rules inside are not parsed and stay as raw tokens.
  p.bump();
  if (!braced && !expect_semi(p)) return false;
  p.close(m, NodeKind::MacroRules);
  return true;
}

}  // namespace

namespace detail {

bool parse_name(Parser& p, bool allow_underscore) {
  if (allow_underscore && p.peek_ident("_")) {
    p.leaf(NodeKind::Name);
    return true;
  }
  const Parser::Marker m = p.open();
  if (!p.parse_ident()) return false;
  p.close(m, NodeKind::Name);
  return true;
}

bool parse_abi(Parser& p) {
  const Parser::Marker m = p.open();
  // Required rather than optional, so callers with an optional ABI, like parse_signature_in, must
  // peek `extern` first.
  if (!p.expect_keyword("extern")) return false;
  const Token* t = p.peek();
  if (t && t->is_literal() && literal_kind(t->text) == LitKind::Str) p.bump();
  p.close(m, NodeKind::Abi);
  return true;
}

}  // namespace detail

bool at_item_start(const Parser& p) {
  // Skip the outer attributes by walking the tokens once (peek(n) walks n trees each time).
  std::size_t n = 0;
  const TokenStream& ts = p.tokens();
  // Each attribute is two trees, `#` and its bracket group, so `#[a] #[b] fn f` ends with n = 4
  // and classify looks at `fn`. i is a token index while n counts trees, the unit peek expects.
  // The bound i + 1 leaves room for the tree after `#`.
  for (std::size_t i = p.peek_index(); i + 1 < p.scope_end();) {
    const std::size_t next = ts.tree_end(i);
    if (!ts[i].is_punct('#') || next >= p.scope_end() || !ts[next].is_group(Delimiter::Bracket)) {
      break;
    }
    i = ts.tree_end(next);
    n += 2;
  }
  const std::size_t vis = visibility_width(p, n);
  // A visibility can only introduce an item, so it decides by itself. If no item follows,
  // parse_item reports that instead of the input being retried as an expression.
  if (vis > 0) return true;
  return classify(p, n) != ItemKind::None;
}

bool parse_item(Parser& p) { return parse_item_in(p, false); }

namespace {

// An item; in a trait, functions may have 2015's anonymous parameters.
bool parse_item_in(Parser& p, bool in_trait) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  // A none-delimited group may also be a `$vis` fragment in front of an item; entering that as an
  // item would fail, so it is excluded and left to parse_visibility.
  if (p.peek_group(Delimiter::None) && !peek_visibility_fragment(p)) {
    // A macro's `$i:item`: the item inside a none-delimited group.
    p.enter_group(Delimiter::None);
    // The group adds no node of its own. Nested groups recurse, and each level is counted by the
    // guard above.
    if (!parse_item_in(p, in_trait)) return false;
    if (!p.at_end()) return p.error_here("unexpected token after item");
    p.exit_group();
    return true;
  }
  const Parser::Marker m = p.open();
  if (!parse_outer_attrs(p)) return false;
  // This first look catches what takes no visibility: macro_rules definitions and macro
  // invocations. With `pub` in front the kind is None, but the width is nonzero and parsing goes
  // on below.
  const ItemKind kind = classify(p, 0);
  if (kind == ItemKind::MacroRules) return parse_macro_rules_rest(p, m);
  if (kind == ItemKind::None && visibility_width(p, 0) == 0) {
    if (!at_path_start(p) || p.peek_punct('<')) return p.error_here("expected item");
    if (!parse_path(p, PathStyle::Mod)) return false;
    // Closing at m puts the attributes inside the MacroCall. Nodes made on this path, like
    // MacroRules nodes, have no Visibility child.
    return finish_macro_call(p, m, true);
  }
  if (!parse_visibility(p)) return false;
  // Classified again because the position has moved past the visibility; when that was empty, the
  // answer equals the first one.
  const ItemKind after_vis = classify(p, 0);
  if (after_vis == ItemKind::MacroRules ||
      (after_vis == ItemKind::None && peek_segment_ident(p) && p.peek_punct('!', 1))) {
    // The last closed node is the Visibility just parsed, so the error points at `pub` and not at
    // the macro.
    return p.error_at(p.tree().node_span(p.tree().last()),
                      "can't qualify macro invocation with `pub`");
  }
  // Without a default label, the compiler can warn when a new ItemKind is not handled here.
  // MacroRules has already returned above, so what reaches the error after the switch is None, as
  // in `pub 3`.
  switch (after_vis) {
    case ItemKind::Fn: return parse_fn_rest(p, m, in_trait);
    case ItemKind::Const: return parse_const_rest(p, m);
    case ItemKind::Static: return parse_static_rest(p, m);
    case ItemKind::Struct: return parse_struct_rest(p, m, false);
    case ItemKind::Union: return parse_struct_rest(p, m, true);
    case ItemKind::Enum: return parse_enum_rest(p, m);
    case ItemKind::Trait: return parse_trait_rest(p, m);
    case ItemKind::Impl: return parse_impl_rest(p, m);
    case ItemKind::Mod: return parse_mod_rest(p, m);
    case ItemKind::Use: return parse_use_rest(p, m);
    case ItemKind::TypeAlias: return parse_type_alias_rest(p, m);
    case ItemKind::ExternCrate: return parse_extern_crate_rest(p, m);
    case ItemKind::ExternBlock: return parse_extern_block_rest(p, m);
    case ItemKind::MacroRules:
    case ItemKind::None: break;
  }
  return p.error_here("expected item after visibility");
}

}  // namespace

namespace {

bool parse_signature_in(Parser& p, ParamMode mode) {
  const Parser::Marker m = p.open();
  std::uint16_t flags = 0;
  // The word is skipped as a qualifier without setting a flag, except in `default!`, where it
  // names a macro.
  if (p.peek_ident("default") && !p.peek_punct('!', 1)) p.bump();
  // The order of the qualifiers is fixed: `const unsafe async fn` takes `const` and `unsafe`, then
  // fails at `async`, where `fn` is expected.
  if (p.eat_ident("const")) flags |= flag::kConst;
  if (p.eat_ident("async")) flags |= flag::kAsync;
  if (p.eat_ident("unsafe")) {
    flags |= flag::kUnsafe;
  } else if (p.peek_ident("safe") && (p.peek_ident("fn", 1) || p.peek_ident("extern", 1))) {
    p.bump();
  }
  if (p.peek_ident("extern") && !parse_abi(p)) return false;
  if (!p.expect_keyword("fn")) return false;
  if (!parse_name(p) || !parse_generic_params(p) || !parse_param_list(p, mode)) return false;
  if (p.peek_op("->")) {
    // The RetType node includes the arrow and exists only when one was written, so its absence
    // stands for the unit return type.
    const Parser::Marker r = p.open();
    p.bump_op("->");
    if (!parse_type(p)) return false;
    p.close(r, NodeKind::RetType);
  }
  if (!parse_where_clause(p)) return false;
  p.close(m, NodeKind::Signature, flags);
  return true;
}

}  // namespace

bool parse_signature(Parser& p) { return parse_signature_in(p, ParamMode::Fn); }

bool parse_fn_item(Parser& p) {
  const Parser::Marker m = p.open();
  // Nothing is classified here, so input that is not a function fails inside parse_signature_in,
  // where `fn` is expected.
  if (!parse_outer_attrs(p) || !parse_visibility(p)) return false;
  return parse_fn_rest(p, m);
}

bool parse_source_file(Parser& p) {
  const Parser::Marker m = p.open();
  if (!parse_inner_attrs(p)) return false;
  // Each successful parse_item consumes at least one token, so the loop ends; the first failure
  // ends the whole file, with no attempt to resume at the next item.
  while (!p.at_end()) {
    if (!parse_item(p)) return false;
  }
  p.close(m, NodeKind::SourceFile);
  return true;
}

}  // namespace korvith::syntax::grammar
