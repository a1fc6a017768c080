// Generic parameters, bounds, `for<...>` binders and where clauses.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace {

// `'a: 'b + 'c`, `T: Bound = Default`, `const N: usize = 3`, each with attributes.
bool parse_generic_param(Parser& p) {
  // The marker is opened before the attributes, so they end up inside the parameter's node
  // whichever of the three forms follows.
  const Parser::Marker m = p.open();
  if (!parse_outer_attrs(p)) return false;
  if (p.peek_lifetime()) {
    if (!parse_lifetime(p)) return false;
    // The bounds may be empty: for `'a:` the list loop runs zero times and an empty TypeBoundList
    // is closed.
    if (p.eat_punct(':') && !parse_lifetime_bounds(p)) return false;
    p.close(m, NodeKind::LifetimeParam);
    return true;
  }
  if (p.eat_ident("const")) {
    if (!parse_name(p)) return false;
    if (!p.expect_punct(':')) return false;
    if (!parse_type(p)) return false;
    // The default goes through the same value parser as const generic arguments, with paths
    // allowed, so `= 3`, `= -1`, `= { N }` and `= MAX` all parse.
    if (p.eat_punct('=') && !parse_const_arg_value(p, true)) return false;
    p.close(m, NodeKind::ConstParam);
    return true;
  }
  const Token* t = p.peek();
  if (t && t->is_ident() && !Parser::is_reserved(t->text)) {
    if (!parse_name(p)) return false;
    // Punctuation is matched one character at a time, so a plain test for `:` would also accept
    // the first half of `::`.
    if (p.peek_punct(':') && !p.peek_op("::")) {
      p.bump();
      if (!parse_bounds(p, true)) return false;
    }
    if (p.eat_punct('=') && !parse_type(p)) return false;
    p.close(m, NodeKind::TypeParam);
    return true;
  }
  return expected_one_of(p, {"lifetime", "identifier", "`const`"});
}

// Both forms close the same WherePred node. In `for<'a> F: Fn(&'a u8)` the binder is read first,
// then the type `F`, the colon and the bounds; a plain `T: A` passes the binder step untouched,
// since parse_for_binder succeeds when no `for` is there.
bool parse_where_pred(Parser& p) {
  const Parser::Marker m = p.open();
  if (p.peek_lifetime()) {
    if (!parse_lifetime(p)) return false;
    if (!p.expect_punct(':')) return false;
    if (!parse_lifetime_bounds(p)) return false;
    p.close(m, NodeKind::WherePred);
    return true;
  }
  if (!parse_for_binder(p)) return false;
  if (!parse_type(p)) return false;
  if (!p.peek_punct(':') || p.peek_op("::")) return p.error_here("expected `:`");
  p.bump();
  if (!parse_bounds(p, true)) return false;
  p.close(m, NodeKind::WherePred);
  return true;
}

// The stop test of the where clause's loop: it must be false at whatever may follow a clause (`{`,
// `;`, `=`), or the loop would try to read that as a predicate.
bool at_where_pred_start(const Parser& p) {
  return p.peek_lifetime() || p.peek_ident("for") || at_type_start(p);
}

// `?`, `for<...>` in either order before a trait path.
bool parse_trait_bound_body(Parser& p) {
  // Remembers a binder read before the `?`, so that one bound takes a single binder, on one side
  // or the other.
  bool binder = false;
  if (p.peek_ident("for")) {
    if (!parse_for_binder(p)) return false;
    binder = true;
  }
  p.eat_punct('?');
  if (!binder && p.peek_ident("for") && !parse_for_binder(p)) return false;
  // Opened after the binder and the `?`, so the PathType covers the path alone and the other two
  // stay directly under the enclosing TypeBound.
  const Parser::Marker t = p.open();
  if (!at_path_start(p)) return p.error_here("expected a trait path");
  if (!parse_path(p, PathStyle::Type)) return false;
  p.close(t, NodeKind::PathType);
  return true;
}

// `use<'a, T, Self>` precise capturing, as a UseBoundList.
bool parse_use_bound_list(Parser& p) {
  const Parser::Marker m = p.open();
  p.bump();  // `use`
  if (!p.expect_punct('<')) return false;
  // Accepts `use<>` and a trailing comma, since the test for `>` runs again after each comma. An
  // item without a comma leaves the loop, and expect_punct then reports what stands there.
  while (!p.peek_punct('>')) {
    if (p.peek_lifetime()) {
      if (!parse_lifetime(p)) return false;
    } else if (p.peek_ident("Self")) {
      // `Self` is reserved and parse_name would refuse it, so it is made a Name leaf directly.
      p.leaf(NodeKind::Name);
    } else if (!parse_name(p)) {
      return false;
    }
    if (!p.eat_punct(',')) break;
  }
  if (!p.expect_punct('>')) return false;
  p.close(m, NodeKind::UseBoundList);
  return true;
}

}  // namespace

namespace detail {

// Drives the loop of parse_bounds, so it has to cover each form that parse_bound can begin with; a
// form missing here would end the list early without an error.
bool at_bound_start(const Parser& p) {
  if (p.peek_lifetime() || p.peek_punct('?') || p.peek_punct('<') || p.peek_op("::")) {
    return true;
  }
  if (p.peek_group(Delimiter::Parenthesis) || p.peek_group(Delimiter::None)) return true;
  if (p.peek_ident("for") || p.peek_ident("use")) return true;
  return peek_segment_ident(p);
}

bool parse_bound(Parser& p) {
  // Bounds nest through paths without a type in between (`T: A<B: C<D: E>>`).
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Parser::Marker m = p.open();
  if (p.peek_lifetime()) {
    if (!parse_lifetime(p)) return false;
  } else if (p.peek_ident("use")) {
    if (!parse_use_bound_list(p)) return false;
  } else if (p.peek_group(Delimiter::Parenthesis)) {
    p.enter_group(Delimiter::Parenthesis);
    if (!parse_trait_bound_body(p)) return false;
    // One bound fits in the parentheses: in `(A + B)` the body stops at `+`, the group is not at
    // its end, and this error is recorded.
    if (!p.at_end()) return p.error_here("expected `)`");
    p.exit_group();
  } else if (p.peek_group(Delimiter::None)) {
    // A macro fragment (`$p:path`) standing for a bound.
    const auto bound = [](Parser& q) {
      return q.peek_lifetime() ? parse_lifetime(q) : parse_trait_bound_body(q);
    };
    if (!parse_fragment_value(p, bound)) return false;
  } else if (!parse_trait_bound_body(p)) {
    return false;
  }
  p.close(m, NodeKind::TypeBound);
  return true;
}

// Tracing `A + 'b +`: each bound is followed by an eaten `+`, then at_bound_start is false and the
// list closes with two bounds. Without allow_plus a `+` is left for the caller.
bool parse_bounds(Parser& p, bool allow_plus) {
  const Parser::Marker m = p.open();
  if (!allow_plus) {
    if (!parse_bound(p)) return false;
  } else {
    while (at_bound_start(p)) {
      if (!parse_bound(p)) return false;
      if (!p.eat_punct('+')) break;
    }
  }
  p.close(m, NodeKind::TypeBoundList);
  return true;
}

bool parse_lifetime_bounds(Parser& p) {
  const Parser::Marker m = p.open();
  while (p.peek_lifetime()) {
    // Each lifetime is wrapped in a TypeBound, so readers of a TypeBoundList meet the same shape
    // as from parse_bounds.
    const Parser::Marker b = p.open();
    if (!parse_lifetime(p)) return false;
    p.close(b, NodeKind::TypeBound);
    if (!p.eat_punct('+')) break;
  }
  p.close(m, NodeKind::TypeBoundList);
  return true;
}

}  // namespace detail

namespace detail {

std::size_t lifetime_width(const Parser& p, std::size_t n) {
  if (!p.peek_lifetime(n)) return 0;
  return p.peek_group(Delimiter::None, n) ? 1 : 2;
}

}  // namespace detail

bool parse_lifetime(Parser& p) {
  if (!p.peek_lifetime()) return p.error_here("expected lifetime");
  // The group is kept whole as the leaf, so a Lifetime node covers either one token tree or two;
  // code reading its name has to handle both.
  if (p.peek_group(Delimiter::None)) {
    p.leaf(NodeKind::Lifetime);
    return true;
  }
  const Parser::Marker m = p.open();
  p.bump();  // `'`
  p.bump();  // the name
  p.close(m, NodeKind::Lifetime);
  return true;
}

bool parse_generic_params(Parser& p) {
  if (!p.peek_punct('<')) return true;
  const Parser::Marker m = p.open();
  p.bump();
  while (!p.peek_punct('>')) {
    if (!parse_generic_param(p)) return false;
    if (!p.eat_punct(',')) break;
  }
  // Reached without `>` when a parameter is followed by neither separator nor end, as at `U` in
  // `<T U>`, hence both alternatives in the message.
  if (!p.peek_punct('>')) return expected_one_of(p, {"`,`", "`>`"});
  p.bump();
  p.close(m, NodeKind::GenericParamList);
  return true;
}

bool parse_for_binder(Parser& p) {
  if (!p.peek_ident("for")) return true;
  // A binder's parameters nest again through their bounds and defaults, and a level of
  // `for<const N: u8 = a::<for<..> B>> B` passes more frames than one guard may cover.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Parser::Marker m = p.open();
  p.bump();
  // Checked here because parse_generic_params treats a missing `<` as an absent list and succeeds,
  // which would let a bare `for` through.
  if (!p.peek_punct('<')) return p.error_here("expected `<`");
  if (!parse_generic_params(p)) return false;
  p.close(m, NodeKind::ForBinder);
  return true;
}

bool parse_where_clause(Parser& p) {
  if (!p.peek_ident("where")) return true;
  const Parser::Marker m = p.open();
  p.bump();
  // A bare `where` with no predicates is accepted, and so is a trailing comma, because the start
  // test runs again after each one.
  while (at_where_pred_start(p)) {
    if (!parse_where_pred(p)) return false;
    if (!p.eat_punct(',')) break;
  }
  p.close(m, NodeKind::WhereClause);
  return true;
}

bool parse_type_bounds(Parser& p) { return parse_bounds(p, true); }

}  // namespace korvith::syntax::grammar
