#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "syntax/parser.hpp"

// Helpers shared by the expression, statement and pattern grammar files.
namespace korvith::syntax::grammar::detail {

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

}  // namespace korvith::syntax::grammar::detail
