// Paths and generic arguments: `a::b::<T>::c`, `::std::x`, `<T as Trait>::X`, `Fn(A) -> B`.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

namespace detail {

bool at_const_arg_start(const Parser& p) {
  const Token* t = p.peek();
  if (!t) return false;
  if (t->is_literal() || t->is_group(Delimiter::Brace)) return true;
  if (t->is_ident("true") || t->is_ident("false")) return true;
  return t->is_punct('-') && p.peek_literal(1);
}

bool parse_const_arg_value(Parser& p, bool allow_path) {
  if (p.peek_group(Delimiter::Brace)) {
    // `V::<{ V::<{ .. }> }>`: a level passes path, generic arguments, block and statement
    // frames between two expression guards, more stack than one level may take.
    Parser::DepthGuard guard(p);
    if (!guard.ok()) return false;
    return parse_block(p);
  }
  if (p.peek_punct('-') && p.peek_literal(1)) {
    const Parser::Marker m = p.open();
    p.bump();
    if (!parse_literal_expr(p)) return false;
    p.close(m, NodeKind::UnaryExpr);
    return true;
  }
  if (p.peek_literal() || p.peek_ident("true") || p.peek_ident("false")) {
    return parse_literal_expr(p);
  }
  if (allow_path && at_path_start(p)) {
    const Parser::Marker m = p.open();
    if (!parse_path(p, PathStyle::Expr)) return false;
    p.close(m, NodeKind::PathExpr);
    return true;
  }
  return p.error_here("expected a literal, a block or a path");
}

}  // namespace detail

using namespace detail;

namespace {

// `<T as Trait>` / `<T>` at the start of a qualified path, as a QualifiedSelf node.
bool parse_qualified_self(Parser& p) {
  const Parser::Marker m = p.open();
  p.bump();  // `<`
  if (!parse_type(p)) return false;
  if (p.eat_ident("as")) {
    // The trait path recurses into parse_path without passing through parse_type, so the
    // nesting `<T as <T as X>::A>::A` needs a guard of its own.
    Parser::DepthGuard guard(p);
    if (!guard.ok()) return false;
    const Parser::Marker t = p.open();
    if (!parse_path(p, PathStyle::Type)) return false;
    p.close(t, NodeKind::PathType);
  }
  if (!p.expect_punct('>')) return false;
  p.close(m, NodeKind::QualifiedSelf);
  return true;
}

// `(A, B)` of `Fn(A, B) -> C`, as a ParenthesizedArgs node, then the optional RetType.
bool parse_parenthesized_args(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::Parenthesis);
  while (!p.at_end()) {
    if (!parse_type(p)) return false;
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::ParenthesizedArgs);
  if (p.peek_op("->")) {
    const Parser::Marker r = p.open();
    p.bump_op("->");
    if (!parse_type(p, TypeOptions{.allow_plus = false})) return false;
    p.close(r, NodeKind::RetType);
  }
  return true;
}

bool parse_segment(Parser& p, PathStyle style) {
  const Parser::Marker m = p.open();
  if (!peek_segment_ident(p)) return p.parse_ident().has_value();  // records the error
  p.bump();
  if (style != PathStyle::Mod) {
    if (p.peek_op("::") && p.peek_punct('<', 2)) {
      p.bump_op("::");
      if (!parse_generic_args(p)) return false;
    } else if (style == PathStyle::Type) {
      // `<` opens the arguments, but `<=` and `<<=` are operators (`c as u8 <= 0x5A`).
      if (p.peek_punct('<') && !p.peek_op("<=") && !p.peek_op("<<=")) {
        if (!parse_generic_args(p)) return false;
      } else if (p.peek_group(Delimiter::Parenthesis)) {
        if (!parse_parenthesized_args(p)) return false;
      }
    }
  }
  p.close(m, NodeKind::PathSegment);
  return true;
}

// A single generic argument: lifetime, const, associated item binding or type.
bool parse_generic_arg(Parser& p) {
  const Parser::Marker m = p.open();
  // `'a + Trait` is a (2015-style) trait object type, not a lifetime argument.
  if (p.peek_lifetime() && !p.peek_punct('+', lifetime_width(p))) {
    if (!parse_lifetime(p)) return false;
    p.close(m, NodeKind::LifetimeArg);
    return true;
  }
  if (at_const_arg_start(p)) {
    if (!parse_const_arg_value(p, false)) return false;
    p.close(m, NodeKind::ConstArg);
    return true;
  }
  if (!parse_type(p)) return false;
  const bool bind = p.peek_punct('=') && !p.peek_op("==");
  const bool constraint = p.peek_punct(':') && !p.peek_op("::");
  if (bind || constraint) {
    // `Item = T`, `Item: Bound`, `Assoc<'a> = T`: the type just parsed must be one plain
    // segment, optionally with generic arguments. Its PathType, Path and PathSegment
    // nodes (the last three, each wrapping the one before) are dropped, so the name and
    // its GenericArgList become the AssocTypeArg's own.
    SyntaxTree& tree = p.tree();
    const NodeId ty = tree.last();
    const Node& tn = tree[ty];
    const bool shape = tn.kind == NodeKind::PathType && ty >= 2 &&
                       tree[ty - 1].kind == NodeKind::Path && tree[ty - 1].flags == 0 &&
                       tree[ty - 2].kind == NodeKind::PathSegment &&
                       tree[ty - 1].size == tree[ty - 2].size + 1 &&
                       (tree[ty - 2].size == 0 || (tree[ty - 3].kind == NodeKind::GenericArgList &&
                                                   tree[ty - 2].size == tree[ty - 3].size + 1)) &&
                       !is_path_keyword(p.tokens()[tn.begin].text);
    if (!shape) {
      // Not a binding: the argument list reports the unexpected `=` or `:`.
      p.close(m, NodeKind::TypeArg);
      return true;
    }
    tree.nodes().resize(ty - 2);
    p.bump();  // `=` or `:`
    if (bind) {
      if (at_const_arg_start(p)) {
        if (!parse_const_arg_value(p, false)) return false;
      } else if (!parse_type(p)) {
        return false;
      }
    } else if (!parse_bounds(p, true)) {
      return false;
    }
    p.close(m, NodeKind::AssocTypeArg);
    return true;
  }
  p.close(m, NodeKind::TypeArg);
  return true;
}

}  // namespace

bool at_path_start(const Parser& p) {
  if (peek_segment_ident(p)) return true;
  if (p.peek_op("::")) return peek_segment_ident(p, 2);
  return p.peek_punct('<');
}

bool parse_path(Parser& p, PathStyle style) {
  const Parser::Marker m = p.open();
  std::uint16_t flags = 0;
  if (p.peek_punct('<')) {
    if (!parse_qualified_self(p)) return false;
    if (!p.expect_op("::")) return false;
  } else if (p.peek_op("::")) {
    p.bump_op("::");
    flags |= flag::kLeadingColons;
  }
  if (!parse_segment(p, style)) return false;
  // Any identifier after `::` is a segment, so that `a::fn` reports the keyword.
  while (p.peek_op("::") && p.peek_any_ident(2)) {
    p.bump_op("::");
    if (!parse_segment(p, style)) return false;
  }
  p.close(m, NodeKind::Path, flags);
  return true;
}

// No depth guard of its own: every argument goes through parse_type, whose guard bounds
// the recursion.
bool parse_generic_args(Parser& p) {
  const Parser::Marker m = p.open();
  if (!p.expect_punct('<')) return false;
  while (!p.peek_punct('>')) {
    if (!parse_generic_arg(p)) return false;
    if (!p.eat_punct(',')) break;
  }
  if (!p.peek_punct('>')) return expected_one_of(p, {"`,`", "`>`"});
  p.bump();
  p.close(m, NodeKind::GenericArgList);
  return true;
}

}  // namespace korvith::syntax::grammar
