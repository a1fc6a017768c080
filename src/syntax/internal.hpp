#pragma once
// The internals the files of syntax/ share, declared once; no other module includes this:
// the grammar's helpers by family, then the template lexer of Quote.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/quote.hpp"

namespace korvith::syntax::grammar::detail {

// ---- errors, words, visibility, items, parameters, generics, paths, types, macros ----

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

// ---- expressions, statements and patterns ----

// Restrictions that hold while one expression is parsed.
struct ExprCtx {
  // In `if`/`while`/`match`/`for` heads: `path {` is not a struct literal.
  bool no_struct = false;
  // At the start of a statement or a match arm body: a block-like expression ends the
  // expression, except for `.` and `?` after it (`match x {}.len()` continues,
  // `if a {} - 1` is two statements).
  bool stmt = false;
  // In `if`/`while` conditions: `let` expressions, chained by `&&`.
  bool allow_let = false;
};

// The keywords that the expression and pattern grammars dispatch on. `Plain` is an
// identifier that can start a path (not reserved, or `self`, `Self`, `super`, `crate`),
// `Reserved` any other reserved word. Classifying once keeps the dispatching functions,
// which sit on the recursive path, free of a comparison temporary per keyword.
enum class Keyword : std::uint8_t {
  Plain,
  Reserved,
  True,
  False,
  Underscore,
  If,
  Match,
  For,
  Loop,
  While,
  Break,
  Continue,
  Return,
  Move,
  Async,
  Unsafe,
  Const,
  Let,
  Ref,
  Mut,
};
Keyword keyword_of(std::string_view ident);

// A whole expression (assignment level) under `ctx`. Bounded by Parser::DepthGuard.
bool parse_expr_ctx(Parser& p, ExprCtx ctx);

// `..`, `..end`, `..=end` at the position (`len`: the operator's width, 2 or 3).
bool parse_prefix_range(Parser& p, ExprCtx ctx, std::uint8_t len);

// "expected expression, found `let` statement": a `let` outside a condition's `&&` chain.
bool let_misplaced_at(Parser& p);

// True when an expression can start at the position.
bool can_begin_expr(const Parser& p);

// Block-like expressions need no `;` as statements and end a statement's expression:
// blocks (plain, unsafe, const, labelled; async blocks are not), if, match, loops.
bool is_block_like(const SyntaxTree& tree, NodeId id);

// Width, in token trees, of the outer attributes `#[...]` at the position.
std::size_t outer_attrs_width(const Parser& p);

// A macro invocation `path ! group` whose path starts n trees ahead: the number of token
// trees up to and including the group, or 0 when none starts there. `macro_rules! name`
// is not one (an item).
std::size_t macro_call_width(const Parser& p, std::size_t n = 0);

// Makes the node `id` (the last one closed) also cover the nodes and tokens from `m` on:
// outer attributes parsed before an expression become its first children.
void adopt_from(Parser& p, Parser::Marker m, NodeId id);

// `{ ... }` closed as a BlockExpr at `m` with `flags`; the keywords and label before the
// brace group are already consumed.
bool parse_block_at(Parser& p, Parser::Marker m, std::uint16_t flags);

// Index of the first token of the last token tree in the node's range.
std::size_t last_tree_start(const SyntaxTree& tree, NodeId id);

// The expression rules of expr_control.cpp that expr_atoms.cpp dispatches to.
bool parse_let_expr(Parser& p, ExprCtx ctx);
bool parse_if_expr(Parser& p);
bool parse_match_expr(Parser& p);
bool parse_loop_like(Parser& p, Parser::Marker m);
bool parse_closure_expr(Parser& p, ExprCtx ctx);
bool parse_jump_expr(Parser& p, ExprCtx ctx);
// A prefix-level expression (expr_atoms.cpp), the operand of the operator levels.
bool parse_prefix(Parser& p, ExprCtx ctx);

}  // namespace korvith::syntax::grammar::detail

namespace korvith::syntax {

// ---- the template lexer ----

// Lexes a Quote template: like lex_with_span, and `#name` (whitespace allowed after `#`)
// appends the tokens of the piece called `name` at that place. A punctuation directly
// before a splice is alone. A name with no piece fails with "no piece named `name`".
bool lex_template(std::string_view source, TokenStream& out, Span span, TextArena& arena,
                  std::initializer_list<Quote::Piece> pieces, LexError& error);

}  // namespace korvith::syntax
