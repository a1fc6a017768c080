// Operator expressions, by precedence from lowest to highest: assignment (right to
// left), ranges (non-associative), `||`, `&&`, comparisons (non-associative), `|`, `^`,
// `&`, shifts, `+ -`, `* / %`, `as`; prefix and postfix operators are in expr_atoms.cpp.
// The binary levels share one loop with an explicit operator stack, so a nesting level of
// the input costs one frame whatever operators it mixes (the nesting limit's stack budget
// depends on it).
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace {

enum Prec : int {
  kAssign = 1,
  kRange,
  kOr,
  kAnd,
  kCompare,
  kBitOr,
  kBitXor,
  kBitAnd,
  kShift,
  kArith,
  kTerm,
  kCast,
};

// A binary, assignment, range or cast operator at the position: its level and its width
// in tokens.
struct Op {
  int prec;
  std::uint8_t len;
};

// The operator at the position, or one with prec 0.
Op peek_binary_op(const Parser& p) {
  const Token* t = p.peek();
  if (!t) return Op{0, 0};
  if (t->is_ident("as")) return Op{kCast, 1};
  if (t->kind != TokenKind::Punct) return Op{0, 0};
  const char c = t->punct;
  // The characters glued to it: a second one when `c` is joint, a third likewise.
  char c2 = 0;
  char c3 = 0;
  if (t->spacing == Spacing::Joint) {
    const Token* u = p.peek(1);
    if (u && u->kind == TokenKind::Punct) {
      c2 = u->punct;
      if (u->spacing == Spacing::Joint) {
        const Token* v = p.peek(2);
        if (v && v->kind == TokenKind::Punct) c3 = v->punct;
      }
    }
  }
  auto op = [](int prec, std::uint8_t len) { return Op{prec, len}; };
  const Op none{0, 0};
  switch (c) {
    case '=':
      if (c2 == '=') return op(kCompare, 2);
      if (c2 == '>') return none;  // `=>` ends a match arm's pattern or guard
      return op(kAssign, 1);
    case '!': return c2 == '=' ? op(kCompare, 2) : none;
    case '<':
    case '>':
      if (c2 == c) return c3 == '=' ? op(kAssign, 3) : op(kShift, 2);
      if (c2 == '=') return op(kCompare, 2);
      return op(kCompare, 1);
    case '&':
      if (c2 == '&') return op(kAnd, 2);
      if (c2 == '=') return op(kAssign, 2);
      return op(kBitAnd, 1);
    case '|':
      if (c2 == '|') return op(kOr, 2);
      if (c2 == '=') return op(kAssign, 2);
      return op(kBitOr, 1);
    case '^': return c2 == '=' ? op(kAssign, 2) : op(kBitXor, 1);
    case '+': return c2 == '=' ? op(kAssign, 2) : op(kArith, 1);
    case '-':
      if (c2 == '>') return none;  // `->`
      return c2 == '=' ? op(kAssign, 2) : op(kArith, 1);
    case '*':
    case '/':
    case '%': return c2 == '=' ? op(kAssign, 2) : op(kTerm, 1);
    case '.':
      if (c2 != '.' || c3 == '.') return none;  // `...` is no expression operator
      return c3 == '=' ? op(kRange, 3) : op(kRange, 2);
    default: return none;
  }
}

// A `let` at the top of a `&&` chain: the node itself, or the right operand of any `&&`
// down its left spine. Iterative, so a long chain costs one walk.
bool has_top_level_let(const SyntaxTree& tree, NodeId id) {
  for (;;) {
    const Node& n = tree[id];
    if (n.kind == NodeKind::LetExpr) return true;
    if (n.kind != NodeKind::BinaryExpr || n.size < 2) return false;
    const NodeId rhs = id - 1;
    const NodeId lhs = rhs - tree[rhs].size - 1;
    const Token& op = tree.tokens()[tree[lhs].end];
    if (!op.is_punct('&') || op.spacing != Spacing::Joint) return false;
    if (tree[rhs].kind == NodeKind::LetExpr) return true;
    id = lhs;
  }
}

bool parse_binary(Parser& p, int min_prec, ExprCtx ctx);

// Can a range's end start here? Not at a `{` where struct literals are off: in
// `for i in 0.. {}` the brace group is the loop body.
bool at_range_expr_end(const Parser& p, ExprCtx ctx) {
  if (!can_begin_expr(p)) return false;
  return !(ctx.no_struct && p.peek_group(Delimiter::Brace));
}

// After the range operator at `m` (already consumed, `len` wide): the optional end, above
// the range level, and the RangeExpr.
[[gnu::noinline]] bool finish_range_expr(Parser& p, Parser::Marker m, ExprCtx ctx,
                                         std::uint8_t len) {
  if (at_range_expr_end(p, ctx)) {
    ExprCtx end_ctx = ctx;
    end_ctx.stmt = false;
    end_ctx.allow_let = false;
    if (!parse_binary(p, kOr, end_ctx)) return false;
  } else if (len == 3) {
    return p.error_here("inclusive range with no end");
  }
  p.close(m, NodeKind::RangeExpr);
  return true;
}

}  // namespace

namespace detail {

// `..`, `..end`, `..=end`: a range without start. Nothing continues after it.
[[gnu::noinline]] bool parse_prefix_range(Parser& p, ExprCtx ctx, std::uint8_t len) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Parser::Marker m = p.open();
  for (std::uint8_t k = 0; k < len; ++k) p.bump();
  return finish_range_expr(p, m, ctx, len);
}

}  // namespace detail

namespace {

// A postfix operator straight after a cast's type is refused, as rustc does: `x as u8?`
// must be written `(x as u8)?`.
[[gnu::noinline]] bool check_after_cast(Parser& p) {
  if (p.peek_punct('?')) return p.error_here("cast cannot be followed by `?`");
  if (p.peek_group(Delimiter::Bracket)) return p.error_here("cast cannot be followed by indexing");
  if (!p.peek_punct('.') || p.peek_op("..")) return true;
  if (p.peek_ident("await", 1)) return p.error_here("cast cannot be followed by `.await`");
  if (p.peek_group(Delimiter::Parenthesis, 2) || p.peek_op("::", 2)) {
    return p.error_here("cast cannot be followed by a method call");
  }
  return p.error_here("cast cannot be followed by a field access");
}

// After a first operand at `min_prec` or above, the binary operators and casts that
// follow, by operator precedence with an explicit stack (one frame however many levels a
// chain mixes): each pending operator keeps the marker of its left operand, and is closed
// into a BinaryExpr once an operator of the same or a lower level follows (all are
// left-associative), or at the end.
[[gnu::noinline]] bool parse_binary_rest(Parser& p, int min_prec, ExprCtx ctx) {
  // Operands nest through here too (`a + if x { b + .. }`), and this frame is a large one:
  // it counts as a level of its own.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  struct Pending {
    Parser::Marker lhs;
    int prec;
  };
  // Levels on the stack strictly increase, so it never holds more than the levels.
  Pending stack[kCast];
  int depth = 0;
  // True while the last node is a comparison closed here: `a < b < c` is refused.
  bool last_compare = false;
  auto reduce_to = [&](int prec) {
    while (depth > 0 && stack[depth - 1].prec >= prec) {
      --depth;
      p.close(stack[depth].lhs, NodeKind::BinaryExpr);
      last_compare = stack[depth].prec == kCompare;
    }
  };
  ExprCtx rhs_ctx = ctx;
  rhs_ctx.stmt = false;
  for (;;) {
    const Op op = peek_binary_op(p);
    if (op.prec < min_prec || op.prec <= kRange) break;
    reduce_to(op.prec);
    if (op.prec == kCast) {
      const Parser::Marker m = p.precede(p.tree().last());
      p.bump();
      if (!parse_type(p, TypeOptions{.allow_plus = false})) return false;
      p.close(m, NodeKind::CastExpr);
      if (!check_after_cast(p)) return false;
      last_compare = false;
      continue;
    }
    if (op.prec == kCompare && last_compare) {
      return p.error_here("comparison operators cannot be chained");
    }
    const bool lazy_or = op.prec == kOr;
    if (lazy_or && ctx.allow_let && has_top_level_let(p.tree(), p.tree().last())) {
      return p.error_here("`||` operators are not supported in let chain conditions");
    }
    stack[depth++] = Pending{p.precede(p.tree().last()), op.prec};
    for (std::uint8_t k = 0; k < op.len; ++k) p.bump();
    if (lazy_or && ctx.allow_let && p.peek_ident("let")) {
      return p.error_here("`||` operators are not supported in let chain conditions");
    }
    rhs_ctx.allow_let = ctx.allow_let && op.prec == kAnd;
    // An operand may be a range without start (`a || ..b`).
    if (const Op r = peek_binary_op(p); r.prec == kRange) {
      if (!parse_prefix_range(p, rhs_ctx, r.len)) return false;
    } else if (!parse_prefix(p, rhs_ctx)) {
      return false;
    }
    last_compare = false;
  }
  reduce_to(0);
  return true;
}

// The binary levels from `min_prec` up: a first operand, then the operators after it.
[[gnu::always_inline]] inline bool parse_binary(Parser& p, int min_prec, ExprCtx ctx) {
  if (const Op r = peek_binary_op(p); r.prec == kRange) return parse_prefix_range(p, ctx, r.len);
  if (!parse_prefix(p, ctx)) return false;
  if (ctx.stmt && is_block_like(p.tree(), p.tree().last())) return true;
  const Op op = peek_binary_op(p);
  if (op.prec < min_prec || op.prec <= kRange) return true;
  return parse_binary_rest(p, min_prec, ctx);
}

}  // namespace

namespace detail {

// A whole expression: ranges (`a..b`, `..b`) and assignments (`a = b`, `a += b`, right
// to left) over the binary levels. As in rustc, nothing continues a range in the loop
// that made it, but the loop that made an assignment goes on after it with whatever
// operator follows, so `x = a..b..c` is `(x = a..b)..c` and `x = a..b = c` is
// `(x = a..b) = c`.
bool parse_expr_ctx(Parser& p, ExprCtx ctx) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  if (const Op r = peek_binary_op(p); r.prec == kRange) return parse_prefix_range(p, ctx, r.len);
  if (!parse_binary(p, kOr, ctx)) return false;
  if (ctx.stmt && is_block_like(p.tree(), p.tree().last())) return true;
  ExprCtx rhs = ctx;
  rhs.stmt = false;
  rhs.allow_let = false;
  for (;;) {
    const NodeId lhs = p.tree().last();
    const Op op = peek_binary_op(p);
    if (op.prec == 0) return true;
    if (op.prec > kRange) {
      // Only after an assignment whose right side ended in an open range (`x = a.. + b`).
      if (!parse_binary_rest(p, kOr, ctx)) return false;
      continue;
    }
    if (ctx.allow_let && has_top_level_let(p.tree(), lhs)) return let_misplaced_at(p);
    const Parser::Marker m = p.precede(lhs);
    for (std::uint8_t k = 0; k < op.len; ++k) p.bump();
    if (op.prec == kRange) return finish_range_expr(p, m, ctx, op.len);
    if (!parse_expr_ctx(p, rhs)) return false;
    p.close(m, op.len == 1 ? NodeKind::AssignExpr : NodeKind::CompoundAssignExpr);
  }
}

// The scrutinee of `let pat = expr` in a condition: above `&&`, so `let a = b && c` is
// `(let a = b) && c`.
bool parse_let_scrutinee(Parser& p, ExprCtx ctx) {
  ctx.stmt = false;
  ctx.allow_let = false;
  return parse_binary(p, kCompare, ctx);
}

}  // namespace detail

}  // namespace korvith::syntax::grammar
