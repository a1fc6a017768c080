// Control flow and closures: `if`/`else if`/`else` with `let` chains, `match`, `loop`,
// `while`, `for`, `break`, `continue`, `return`, closures, and the `let` expressions of
// conditions.
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

namespace detail {
bool parse_let_scrutinee(Parser& p, ExprCtx ctx);  // expr_ops.cpp
}  // namespace detail

using namespace detail;

namespace {

// The head of `if` and `while`: no struct literals, `let` chained by `&&`.
bool parse_condition(Parser& p) {
  return parse_expr_ctx(p, ExprCtx{.no_struct = true, .allow_let = true});
}

// One arm: `Attr* pattern (if guard)? => body ,?`. A block-like body needs no comma.
bool parse_match_arm(Parser& p) {
  const Parser::Marker m = p.open();
  if (p.peek_punct('#') && !parse_outer_attrs(p)) return false;
  if (!parse_pattern(p, true)) return false;
  if (p.peek_ident("if")) {
    // Guards take `let` chains (`if let Some(y) = x && y > 0`) and struct literals.
    const Parser::Marker g = p.open();
    p.bump();
    if (!parse_expr_ctx(p, ExprCtx{.allow_let = true})) return false;
    p.close(g, NodeKind::MatchGuard);
  }
  if (!p.expect_op("=>")) return false;
  if (!parse_expr_ctx(p, ExprCtx{.stmt = true})) return false;
  const NodeId body = p.tree().last();
  if (!p.eat_punct(',') && !p.at_end() && !is_block_like(p.tree(), body)) {
    return p.error_here("expected `,`");
  }
  p.close(m, NodeKind::MatchArm);
  return true;
}

[[gnu::noinline]] bool expected_else_branch(Parser& p) {
  Parser::Lookahead la(p);
  la.ident("if", "`if`");
  la.group(Delimiter::Brace, "curly braces");
  return la.error();
}

// A value after `break` or `return`, when one starts here. Where struct literals are off,
// a `{` after `break` is the block that follows (`if break {}`), after `return` a value.
bool at_jump_value(const Parser& p, ExprCtx ctx, bool is_return) {
  if (!can_begin_expr(p)) return false;
  return is_return || !(ctx.no_struct && p.peek_group(Delimiter::Brace));
}

}  // namespace

namespace detail {

// After `else`, at the `if` of an `else if`: the rest of the chain. Each `else if` is an
// IfExpr inside the one before; the chain is parsed in a loop, and its open IfExpr nodes
// are closed innermost first.
[[gnu::noinline]] bool parse_else_if_chain(Parser& p) {
  // A large frame that nests (`if a {} else if b { if c {} else if d { .. } }`): it counts
  // as a level of its own.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  std::vector<Parser::Marker> open_ifs;
  for (;;) {
    open_ifs.push_back(p.open());
    p.bump();  // `if`
    if (!parse_condition(p)) return false;
    if (!parse_block(p)) return false;
    if (!p.eat_ident("else")) break;
    if (p.peek_ident("if")) continue;
    if (!p.peek_group(Delimiter::Brace)) return expected_else_branch(p);
    if (!parse_block(p)) return false;
    break;
  }
  for (auto it = open_ifs.rbegin(); it != open_ifs.rend(); ++it) {
    p.close(*it, NodeKind::IfExpr);
  }
  return true;
}

// `if c {} (else if d {})* (else {})?`.
[[gnu::noinline]] bool parse_if_expr(Parser& p) {
  const Parser::Marker m = p.open();
  p.bump();  // `if`
  if (!parse_condition(p)) return false;
  if (!parse_block(p)) return false;
  if (p.eat_ident("else")) {
    if (p.peek_ident("if")) {
      if (!parse_else_if_chain(p)) return false;
    } else if (!p.peek_group(Delimiter::Brace)) {
      return expected_else_branch(p);
    } else if (!parse_block(p)) {
      return false;
    }
  }
  p.close(m, NodeKind::IfExpr);
  return true;
}

// `match scrutinee { #![inner]* arms }`.
[[gnu::noinline]] bool parse_match_expr(Parser& p) {
  const Parser::Marker m = p.open();
  p.bump();  // `match`
  if (!parse_expr_ctx(p, ExprCtx{.no_struct = true})) return false;
  if (!p.enter_group(Delimiter::Brace)) return false;
  if (p.peek_punct('#') && p.peek_punct('!', 1) && !parse_inner_attrs(p)) return false;
  while (!p.at_end()) {
    if (!parse_match_arm(p)) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::MatchExpr);
  return true;
}

// `loop {}`, `while cond {}`, `for pat in expr {}`, closed at `m` (which a label may
// already follow).
[[gnu::noinline]] bool parse_loop_like(Parser& p, Parser::Marker m) {
  if (p.eat_ident("loop")) {
    if (!parse_block(p)) return false;
    p.close(m, NodeKind::LoopExpr);
    return true;
  }
  if (p.eat_ident("while")) {
    if (!parse_condition(p)) return false;
    if (!parse_block(p)) return false;
    p.close(m, NodeKind::WhileExpr);
    return true;
  }
  p.bump();  // `for`
  if (!parse_pattern(p, true)) return false;
  if (!p.expect_keyword("in")) return false;
  if (!parse_expr_ctx(p, ExprCtx{.no_struct = true})) return false;
  if (!parse_block(p)) return false;
  p.close(m, NodeKind::ForExpr);
  return true;
}

// `break 'a value`, `continue 'a`, `return value`; labels and values optional.
[[gnu::noinline]] bool parse_jump_expr(Parser& p, ExprCtx ctx) {
  const Parser::Marker m = p.open();
  const Token* t = p.peek();
  const bool is_return = t->is_ident("return");
  const bool is_break = t->is_ident("break");
  p.bump();
  if (!is_return && p.peek_lifetime() && !parse_lifetime(p)) return false;
  // The value is a whole expression with no restriction left: `if return S {} {}` holds
  // a struct literal, as in rustc.
  if (!t->is_ident("continue") && at_jump_value(p, ctx, is_return)) {
    if (!parse_expr_ctx(p, ExprCtx{})) return false;
  }
  p.close(m, is_return  ? NodeKind::ReturnExpr
             : is_break ? NodeKind::BreakExpr
                        : NodeKind::ContinueExpr);
  return true;
}

// `for<'a>`? `async`? `move`? `|params|` or `||`, then `-> Type { body }` or an
// expression body.
[[gnu::noinline]] bool parse_closure_expr(Parser& p, ExprCtx ctx) {
  const Parser::Marker m = p.open();
  std::uint16_t flags = 0;
  if (p.peek_ident("for") && !parse_for_binder(p)) return false;
  if (p.eat_ident("async")) flags |= flag::kAsync;
  if (p.eat_ident("move")) flags |= flag::kMove;
  if (p.peek_op("||")) {
    p.bump_op("||");
  } else {
    if (!p.expect_punct('|')) return false;
    while (!p.peek_punct('|')) {
      const Parser::Marker param = p.open();
      if (p.peek_punct('#') && !parse_outer_attrs(p)) return false;
      if (!parse_pattern(p, false)) return false;
      if (p.peek_punct(':') && !p.peek_op("::")) {
        p.bump();
        if (!parse_type(p)) return false;
      }
      p.close(param, NodeKind::ClosureParam);
      if (p.peek_punct('|')) break;
      if (!p.expect_punct(',')) return false;
    }
    p.bump();  // `|`
  }
  if (p.peek_op("->")) {
    const Parser::Marker r = p.open();
    p.bump_op("->");
    if (!parse_type(p)) return false;
    p.close(r, NodeKind::RetType);
    if (!parse_block(p)) return false;
  } else if (!parse_expr_ctx(p, ExprCtx{.no_struct = ctx.no_struct})) {
    return false;
  }
  p.close(m, NodeKind::ClosureExpr, flags);
  return true;
}

// `let pattern = scrutinee` in a condition.
[[gnu::noinline]] bool parse_let_expr(Parser& p, ExprCtx ctx) {
  // The scrutinee comes back to parse_prefix without an expression guard; only its
  // context (no `let` allowed there) keeps that from nesting, so the cycle has a guard too.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Parser::Marker m = p.open();
  p.bump();  // `let`
  if (!parse_pattern(p, true)) return false;
  if (!p.peek_punct('=') || p.peek_op("==") || p.peek_op("=>")) {
    return p.error_here("expected `=`");
  }
  p.bump();
  if (!parse_let_scrutinee(p, ctx)) return false;
  p.close(m, NodeKind::LetExpr);
  return true;
}

}  // namespace detail

}  // namespace korvith::syntax::grammar
