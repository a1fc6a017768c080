// Blocks and statements: `let` (with `else`), items, macro statements, expression
// statements under the block-like rule, empty statements.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace {

// The initializer of a `let ... else` may not end in `}` (`let x = if a { b } else { c }
// else { .. }` would read two ways) nor be a lazy boolean operation.
[[gnu::noinline]] bool check_let_else_init(Parser& p, NodeId init) {
  const SyntaxTree& tree = p.tree();
  if (tree.tokens()[last_tree_start(tree, init)].is_group(Delimiter::Brace)) {
    return p.error_here(
        "right curly brace `}` before `else` in a `let...else` statement not allowed");
  }
  if (tree.kind(init) == NodeKind::BinaryExpr) {
    const NodeId rhs = init - 1;
    const NodeId lhs = rhs - tree[rhs].size - 1;
    const Token& op = tree.tokens()[tree[lhs].end];
    if (op.spacing == Spacing::Joint && (op.is_punct('&') || op.is_punct('|'))) {
      const Token& second = tree.tokens()[tree[lhs].end + 1];
      if (second.is_punct(op.punct)) {
        return p.error_here(op.punct == '&'
                                ? "a `&&` expression cannot be directly assigned in `let...else`"
                                : "a `||` expression cannot be directly assigned in `let...else`");
      }
    }
  }
  return true;
}

[[gnu::noinline]] bool top_level_or_error(Parser& p) {
  return p.error_here("`let` bindings require top-level or-patterns in parentheses");
}

// `else { .. }` after the initializer `init` of a `let`, as a LetElse node. Out of line, so
// that its guard and marker stay out of parse_let_body's frame, which every `let` nests
// through.
[[gnu::noinline]] bool parse_let_else(Parser& p, NodeId init) {
  if (!check_let_else_init(p, init)) return false;
  // The else block holds statements, which may be `let ... else` again: it nests
  // without passing through an expression.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Parser::Marker e = p.open();
  p.bump();
  if (!parse_block(p)) return false;
  p.close(e, NodeKind::LetElse);
  return true;
}

// `let pattern (: type)? (= init (else { .. })?)?`, without the `;`.
[[gnu::noinline]] bool parse_let_body(Parser& p) {
  p.bump();  // `let`
  if (p.peek_punct('|') && !p.peek_op("||")) return top_level_or_error(p);
  if (!parse_pattern(p, false)) return false;
  if (p.peek_punct('|') && !p.peek_op("||") && !p.peek_op("|=")) return top_level_or_error(p);
  if (p.peek_punct(':') && !p.peek_op("::")) {
    p.bump();
    if (!parse_type(p)) return false;
  }
  if (p.peek_punct('=') && !p.peek_op("==") && !p.peek_op("=>")) {
    p.bump();
    if (!parse_expr_ctx(p, ExprCtx{})) return false;
    if (p.peek_ident("else") && !parse_let_else(p, p.tree().last())) return false;
  }
  return true;
}

// A `let` statement after the attributes at `m`.
bool parse_let_rest(Parser& p, Parser::Marker m) {
  if (!parse_let_body(p)) return false;
  if (!p.expect_punct(';')) return false;
  p.close(m, NodeKind::LetStmt);
  return true;
}

// A macro's `$s:stmt` holding a `let`: a none-delimited group whose content is the
// statement, usually without its `;`; a fragment statement needs none. The LetStmt covers
// the group and a `;` after it.
[[gnu::noinline]] bool parse_let_fragment(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::None);
  if (!parse_let_body(p)) return false;
  const bool semi = p.eat_punct(';');
  p.exit_group();
  if (!semi) p.eat_punct(';');
  p.close(m, NodeKind::LetStmt);
  return true;
}

// Does the none-delimited group at the position (a macro fragment) hold an item, or a
// `let` statement?
enum class Fragment { Other, Item, Let };
[[gnu::noinline]] Fragment classify_fragment(const Parser& p) {
  const std::size_t g = p.peek_index();
  const Token& group = p.tokens()[g];
  if (g + 1 >= group.end) return Fragment::Other;
  if (p.tokens()[g + 1].is_ident("let")) return Fragment::Let;
  SyntaxTree scratch(p.tokens());
  const Parser inside(p.tokens(), scratch, kCallSite, g + 1, group.end);
  return at_item_start(inside) ? Fragment::Item : Fragment::Other;
}

// `m! { .. }` is a statement by itself unless `.` or `?` continues it; `m!(..);` and
// `m![..];` are statements too. Otherwise the macro starts an expression. `width` is
// the macro call's width in token trees.
[[gnu::noinline]] bool macro_stmt_here(const Parser& p, std::size_t width) {
  const bool braced = p.peek(width - 1)->delimiter == Delimiter::Brace;
  const bool continued =
      (p.peek_punct('.', width) && !p.peek_op("..", width)) || p.peek_punct('?', width);
  return (braced && !continued) || p.peek_punct(';', width);
}

[[gnu::noinline]] bool parse_macro_stmt(Parser& p, Parser::Marker m) {
  if (!parse_macro_call(p)) return false;
  const std::uint16_t flags = p.eat_punct(';') ? flag::kSemi : 0;
  p.close(m, NodeKind::MacroStmt, flags);
  return true;
}

}  // namespace

bool parse_block(Parser& p) { return parse_block_at(p, p.open(), 0); }

bool parse_block_content(Parser& p) {
  if (p.peek_punct('#') && p.peek_punct('!', 1) && !parse_inner_attrs(p)) return false;
  while (!p.at_end()) {
    if (!parse_stmt(p)) return false;
    const NodeId s = p.tree().last();
    // An expression statement without `;` must be the block's last, unless block-like.
    if (p.tree().kind(s) == NodeKind::ExprStmt && !p.tree().has(s, flag::kSemi) && !p.at_end() &&
        !is_block_like(p.tree(), s - 1)) {
      return p.error_here("unexpected token, expected `;`");
    }
  }
  return true;
}

bool parse_stmt(Parser& p) {
  if (p.peek_punct(';')) {
    p.leaf(NodeKind::EmptyStmt);
    return true;
  }
  const std::size_t attrs = outer_attrs_width(p);
  const std::size_t mac = macro_call_width(p, attrs);
  Fragment fragment = Fragment::Other;
  if (p.peek_group(Delimiter::None)) fragment = classify_fragment(p);
  if (fragment == Fragment::Let) return parse_let_fragment(p);
  if (fragment == Fragment::Item || (mac == 0 && at_item_start(p))) {
    const Parser::Marker m = p.open();
    if (!parse_item(p)) return false;
    p.close(m, NodeKind::ItemStmt);
    return true;
  }
  const Parser::Marker m = p.open();
  if (attrs != 0 && !parse_outer_attrs(p)) return false;
  if (p.peek_ident("let")) return parse_let_rest(p, m);
  if (mac != 0 && macro_stmt_here(p, mac)) return parse_macro_stmt(p, m);
  if (!parse_expr_ctx(p, ExprCtx{.stmt = true})) return false;
  if (attrs != 0) adopt_from(p, m, p.tree().last());
  const std::uint16_t flags = p.eat_punct(';') ? flag::kSemi : 0;
  p.close(m, NodeKind::ExprStmt, flags);
  return true;
}

}  // namespace korvith::syntax::grammar
