#pragma once
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "syntax/parser.hpp"

// Helpers shared by the item, generics, path, type and macro grammar files.
namespace korvith::syntax::grammar::detail {

// Records "expected X" / "expected X or Y" / "expected one of: ..." from alternatives that
// all failed. Out of line, so that the recursive grammar functions keep small frames.
[[gnu::noinline]] bool expected_one_of(Parser& p, std::initializer_list<std::string_view> alts);

// A macro's `$vis:vis` at n: a none-delimited group that is empty or holds `pub` and at
// most its restriction group.
bool peek_visibility_fragment(const Parser& p, std::size_t n = 0);

// How many token trees the lifetime at n takes: 2 (`'` and the name), 1 (a macro's
// none-delimited group around them), or 0 when no lifetime is there.
std::size_t lifetime_width(const Parser& p, std::size_t n = 0);

// `self`, `super`, `crate`, `Self` and `$crate` (a macro_rules expansion's crate root) start
// or continue paths although reserved. The grammar and the visitor ask this one function.
bool is_path_keyword(std::string_view ident);
// An identifier `t` that can be a path segment, given the two trees after it: not reserved,
// or a path keyword; or, as 2015 code calls `try!(...)`, `try`, `async`, `await` or `dyn`
// naming a macro (`!` follows, and not `!=`).
bool is_segment_ident(const Token* t, const Token* next, const Token* after);
// is_segment_ident at the n-th tree ahead.
bool peek_segment_ident(const Parser& p, std::size_t n = 0);

// Whether the parenthesis group at index `g` of `ts` restricts a visibility: `pub(crate)`,
// `pub(self)`, `pub(super)`, `pub(in path)`. Anything else (`pub (u8, u8)` in a tuple field)
// is a type.
bool is_visibility_restriction(const TokenStream& ts, std::size_t g);

// A macro invocation's delimited group (parentheses, brackets or braces; not invisible).
inline bool is_macro_group(const Token* t) {
  return t && t->is_group() && t->delimiter != Delimiter::None;
}

// A Name node over one identifier; reserved words are refused. `allow_underscore` also
// takes `_` (const items, renames).
bool parse_name(Parser& p, bool allow_underscore = false);

// `extern` with an optional string literal, as an Abi node.
bool parse_abi(Parser& p);

// How a parameter list names its parameters.
enum class ParamMode {
  Fn,       // a receiver first, then `pattern: type`
  TraitFn,  // the same, and 2015's anonymous `type` parameters of trait methods
  FnPtr,    // a function pointer type: `name: type` or just `type`
};
// The parenthesised parameters of a function or function pointer type, as a ParamList.
bool parse_param_list(Parser& p, ParamMode mode);

// True when the tokens at the n-th tree ahead can start a type.
bool at_type_start(const Parser& p, std::size_t n = 0);

// Type bounds: with allow_plus, `A + B + 'a` (possibly empty, trailing `+` allowed);
// without it, exactly one bound. Always a TypeBoundList node.
bool parse_bounds(Parser& p, bool allow_plus);
bool at_bound_start(const Parser& p);
// One bound as a TypeBound node.
bool parse_bound(Parser& p);
// `'b + 'c` as a TypeBoundList of lifetime bounds.
bool parse_lifetime_bounds(Parser& p);

// A const generic argument or a const parameter's default: a literal (optionally
// negated), a block, or (when allow_path) a path as a PathExpr.
bool at_const_arg_start(const Parser& p);
bool parse_const_arg_value(Parser& p, bool allow_path);

// `! group` after a Path already parsed at `m`: closes a MacroCall node. `item` also
// takes the `;` that an item macro with parentheses or brackets needs.
bool finish_macro_call(Parser& p, Parser::Marker m, bool item);

}  // namespace korvith::syntax::grammar::detail
