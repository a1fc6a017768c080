// Operator expressions, by precedence from lowest to highest: assignment (right to
// left), ranges (non-associative), `||`, `&&`, comparisons (non-associative), `|`, `^`,
// `&`, shifts, `+ -`, `* / %`, `as`, prefix operators, then postfix operators (in
// expr_atoms.cpp). Precedence climbing: one loop per level, recursion only for operands.
#include "syntax/expr_internal.hpp"
#include "syntax/grammar.hpp"
#include "syntax/item_internal.hpp"

namespace korvith::syntax::grammar {

namespace detail {
bool parse_postfix_expr(Parser& p, ExprCtx ctx);  // expr_atoms.cpp
bool parse_let_expr(Parser& p, ExprCtx ctx);      // expr_control.cpp
}  // namespace detail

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

// A binary, assignment, range or cast operator at the position: its level, its width in
// punctuation tokens and its first character (`&` and `|` tell `&&` from `||`).
struct Op {
  int prec;
  std::uint8_t len;
  char first;
};

bool peek_binary_op(const Parser& p, Op& op) {
  const Token* t = p.peek();
  if (!t) return false;
  if (t->is_ident("as")) {
    op = Op{kCast, 1, 'a'};
    return true;
  }
  if (t->kind != TokenKind::Punct) return false;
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
  auto set = [&](int prec, std::uint8_t len) {
    op = Op{prec, len, c};
    return true;
  };
  switch (c) {
    case '=':
      if (c2 == '=') return set(kCompare, 2);
      if (c2 == '>') return false;  // `=>` ends a match arm's pattern or guard
      return set(kAssign, 1);
    case '!':
      return c2 == '=' && set(kCompare, 2);
    case '<':
    case '>':
      if (c2 == c) return c3 == '=' ? set(kAssign, 3) : set(kShift, 2);
      if (c2 == '=') return set(kCompare, 2);
      return set(kCompare, 1);
    case '&':
      if (c2 == '&') return set(kAnd, 2);
      if (c2 == '=') return set(kAssign, 2);
      return set(kBitAnd, 1);
    case '|':
      if (c2 == '|') return set(kOr, 2);
      if (c2 == '=') return set(kAssign, 2);
      return set(kBitOr, 1);
    case '^':
      return c2 == '=' ? set(kAssign, 2) : set(kBitXor, 1);
    case '+':
      return c2 == '=' ? set(kAssign, 2) : set(kArith, 1);
    case '-':
      if (c2 == '>') return false;  // `->`
      return c2 == '=' ? set(kAssign, 2) : set(kArith, 1);
    case '*':
    case '/':
    case '%':
      return c2 == '=' ? set(kAssign, 2) : set(kTerm, 1);
    case '.':
      if (c2 != '.') return false;
      if (c3 == '.') return false;  // `...` is no expression operator
      return c3 == '=' ? set(kRange, 3) : set(kRange, 2);
    default:
      return false;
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

bool let_misplaced(Parser& p) { return p.error_here("expected expression, found `let` statement"); }

bool parse_binary(Parser& p, int min_prec, ExprCtx ctx);

// Prefix operators: `-` `!` `*` (UnaryExpr), `&` `&mut` (RefExpr), `&raw const` and
// `&raw mut` (RawRefExpr), each over a prefix-level operand; outer attributes before the
// expression become its first children.
bool parse_prefix(Parser& p, ExprCtx ctx) {
  const Parser::Marker m = p.open();
  const bool attrs = p.peek_punct('#');
  if (attrs && !parse_outer_attrs(p)) return false;
  const Token* t = p.peek();
  if (t && (t->is_punct('-') || t->is_punct('!') || t->is_punct('*'))) {
    Parser::DepthGuard guard(p);
    if (!guard.ok()) return false;
    p.bump();
    ExprCtx operand = ctx;
    operand.allow_let = false;
    if (!parse_prefix(p, operand)) return false;
    p.close(m, NodeKind::UnaryExpr);
    return true;
  }
  if (t && t->is_punct('&')) {
    Parser::DepthGuard guard(p);
    if (!guard.ok()) return false;
    // `&&x` is two references; the outer one owns the first `&`.
    const bool pair = t->spacing == Spacing::Joint && p.peek_punct('&', 1);
    p.bump();
    const Parser::Marker inner = p.open();
    if (pair) p.bump();
    NodeKind kind = NodeKind::RefExpr;
    std::uint16_t flags = 0;
    if (p.peek_ident("raw") && (p.peek_ident("const", 1) || p.peek_ident("mut", 1))) {
      kind = NodeKind::RawRefExpr;
      flags = p.peek_ident("mut", 1) ? flag::kMut : flag::kConst;
      p.bump();
      p.bump();
    } else if (p.eat_ident("mut")) {
      flags = flag::kMut;
    }
    ExprCtx operand = ctx;
    operand.allow_let = false;
    if (!parse_prefix(p, operand)) return false;
    if (pair) {
      p.close(inner, kind, flags);
      p.close(m, NodeKind::RefExpr);
    } else {
      p.close(m, kind, flags);
    }
    return true;
  }
  if (t && t->is_ident("let")) {
    if (!ctx.allow_let) return let_misplaced(p);
    if (!parse_let_expr(p, ctx)) return false;
  } else if (!parse_postfix_expr(p, ctx)) {
    return false;
  }
  if (attrs) adopt_from(p, m, p.tree().last());
  return true;
}

bool parse_prefix_range(Parser& p, ExprCtx ctx, std::uint8_t len);

bool parse_binary(Parser& p, int min_prec, ExprCtx ctx) {
  // An operand may be a range without start (`a || ..b`); nothing continues after it.
  Op range;
  if (peek_binary_op(p, range) && range.prec == kRange) return parse_prefix_range(p, ctx, range.len);
  if (!parse_prefix(p, ctx)) return false;
  NodeId lhs = p.tree().last();
  const bool first_complete = ctx.stmt && is_block_like(p.tree(), lhs);
  if (first_complete) return true;
  ExprCtx rhs_ctx = ctx;
  rhs_ctx.stmt = false;
  bool lhs_compare = false;
  for (;;) {
    Op op;
    if (!peek_binary_op(p, op) || op.prec < min_prec) return true;
    const Parser::Marker m = p.precede(lhs);
    if (op.prec == kCast) {
      p.bump();
      if (!parse_type(p, TypeOptions{.allow_plus = false})) return false;
      lhs = p.close(m, NodeKind::CastExpr);
      lhs_compare = false;
      continue;
    }
    if (op.prec == kCompare && lhs_compare) {
      return p.error_here("comparison operators cannot be chained");
    }
    const bool lazy_or = op.prec == kOr;
    if (lazy_or && ctx.allow_let && has_top_level_let(p.tree(), lhs)) {
      return p.error_here("`||` operators are not supported in let chain conditions");
    }
    for (std::uint8_t k = 0; k < op.len; ++k) p.bump();
    rhs_ctx.allow_let = ctx.allow_let && op.prec == kAnd;
    if (lazy_or && ctx.allow_let && p.peek_ident("let")) {
      return p.error_here("`||` operators are not supported in let chain conditions");
    }
    if (!parse_binary(p, op.prec + 1, rhs_ctx)) return false;
    lhs = p.close(m, NodeKind::BinaryExpr);
    lhs_compare = op.prec == kCompare;
  }
}

// Can a range's end start here? Not at a `{` where struct literals are off: in
// `for i in 0.. {}` the brace group is the loop body.
bool at_range_end(const Parser& p, ExprCtx ctx) {
  if (!can_begin_expr(p)) return false;
  return !(ctx.no_struct && p.peek_group(Delimiter::Brace));
}

// `..`, `..end`, `..=end` at the position, `len` being the operator's width.
bool parse_prefix_range(Parser& p, ExprCtx ctx, std::uint8_t len) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Parser::Marker m = p.open();
  for (std::uint8_t k = 0; k < len; ++k) p.bump();
  if (at_range_end(p, ctx)) {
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

// `a..b`, `a..`, `..b`, `..`, `a..=b`, `..=b` (a RangeExpr with 0 to 2 children), or an
// expression of a higher level. Ranges do not chain: `a..b..c` leaves `..c`.
bool parse_range(Parser& p, ExprCtx ctx) {
  ExprCtx end_ctx = ctx;
  end_ctx.stmt = false;
  end_ctx.allow_let = false;
  Op op;
  if (peek_binary_op(p, op) && op.prec == kRange) return parse_prefix_range(p, ctx, op.len);
  if (!parse_binary(p, kOr, ctx)) return false;
  const NodeId lhs = p.tree().last();
  if (ctx.stmt && is_block_like(p.tree(), lhs)) return true;
  if (!peek_binary_op(p, op) || op.prec != kRange) return true;
  if (ctx.allow_let && has_top_level_let(p.tree(), lhs)) return let_misplaced(p);
  const Parser::Marker m = p.precede(lhs);
  for (std::uint8_t k = 0; k < op.len; ++k) p.bump();
  if (at_range_end(p, ctx)) {
    if (!parse_binary(p, kOr, end_ctx)) return false;
  } else if (op.len == 3) {
    return p.error_here("inclusive range with no end");
  }
  p.close(m, NodeKind::RangeExpr);
  return true;
}

}  // namespace

namespace detail {

// `a = b` (AssignExpr) and `a += b` ... (CompoundAssignExpr), right to left.
bool parse_expr_ctx(Parser& p, ExprCtx ctx) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  if (!parse_range(p, ctx)) return false;
  const NodeId lhs = p.tree().last();
  if (ctx.stmt && is_block_like(p.tree(), lhs)) return true;
  Op op;
  if (!peek_binary_op(p, op) || op.prec != kAssign) return true;
  if (ctx.allow_let && has_top_level_let(p.tree(), lhs)) return let_misplaced(p);
  const Parser::Marker m = p.precede(lhs);
  for (std::uint8_t k = 0; k < op.len; ++k) p.bump();
  ExprCtx rhs = ctx;
  rhs.stmt = false;
  rhs.allow_let = false;
  if (!parse_expr_ctx(p, rhs)) return false;
  p.close(m, op.len == 1 ? NodeKind::AssignExpr : NodeKind::CompoundAssignExpr);
  return true;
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
