// Attributes (`#[...]`, `#![...]`) and visibility (`pub`, `pub(crate)`, `pub(in path)`).
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

namespace {

// An attribute's path: `::`-separated identifiers, keywords included (`unsafe`, `crate`).
bool parse_attr_path(Parser& p) {
  const Parser::Marker m = p.open();
  std::uint16_t flags = 0;
  // A leading `::` becomes a flag on the Path node, not an empty segment.
  if (p.eat_op("::")) flags |= flag::kLeadingColons;
  for (;;) {
    const Parser::Marker s = p.open();
    if (!p.peek_any_ident()) return p.error_here("expected identifier");
    p.bump();
    p.close(s, NodeKind::PathSegment);
    // Going round again demands another identifier, so a path ending in `::` is refused.
    if (!p.peek_op("::")) break;
    p.bump_op("::");
  }
  p.close(m, NodeKind::Path, flags);
  return true;
}

// `#[path]`, `#[path(...)]`, `#[path = value]`: the path is a child, the rest own tokens.
bool parse_attr(Parser& p, bool inner) {
  const Parser::Marker m = p.open();
  // These bumps check nothing: the caller must already have seen `#`, the `!` of an inner
  // attribute, and the bracket group.
  p.bump();             // `#`
  if (inner) p.bump();  // `!`
  p.enter_group(Delimiter::Bracket);
  // `#[$m]` with a macro's `$m:meta`: the attribute is inside a none-delimited group.
  const bool fragment =
      p.peek_group(Delimiter::None) && p.tokens()[p.peek_index()].end == p.scope_end();
  // Only a group filling the whole bracket counts as the fragment. Once entered it is the current
  // scope, so the at_end tests below refer to its end, and it must be left before the bracket is.
  if (fragment) p.enter_group(Delimiter::None);
  if (!parse_attr_path(p)) return false;
  if (!p.at_end()) {
    const Token* t = p.peek();
    if (t->is_group() && t->delimiter != Delimiter::None) {
      // One bump passes the whole argument group without parsing its contents. Nothing may follow
      // it: `#[a(b) c]` fails at `c`.
      p.bump();
      if (!p.at_end()) return p.error_here("expected `]`");
    } else if (t->is_punct('=')) {
      p.bump();
      if (p.at_end()) return p.error_here("expected an expression");
      while (!p.at_end()) p.bump();
    } else {
      return detail::expected_one_of(p, {"`=`", "parentheses", "`]`"});
    }
  }
  if (fragment) p.exit_group();
  p.exit_group();
  p.close(m, NodeKind::Attr, inner ? flag::kInner : 0);
  return true;
}

}  // namespace

namespace detail {

// Tells `pub(crate)` from a tuple field such as `pub (crate::A)`. A group's contents lie between
// `g + 1` and its `end`: `(crate)` ends at g + 2 and is a restriction, while `(crate::A)` ends at
// g + 5 and is a type. `in` needs no length test, since no type starts with that keyword.
bool is_visibility_restriction(const TokenStream& ts, std::size_t g) {
  const std::size_t end = ts[g].end;
  // `pub ()` is a visibility followed by the unit type, and `ts[g + 1]` would lie outside the
  // group.
  if (g + 1 >= end) return false;
  const Token& first = ts[g + 1];
  if (first.is_ident("in")) return true;
  return end == g + 2 &&
         (first.is_ident("crate") || first.is_ident("self") || first.is_ident("super"));
}

// Accepts a none-delimited group that is empty, holds `pub` alone, or holds `pub` and one
// parenthesized group reaching its end. Any other content, such as a type fragment, is left for
// other parsers.
bool peek_visibility_fragment(const Parser& p, std::size_t n) {
  if (!p.peek_group(Delimiter::None, n)) return false;
  const std::size_t g = p.peek_index(n);
  const TokenStream& ts = p.tokens();
  const std::size_t end = ts[g].end;
  if (end == g + 1) return true;
  if (!ts[g + 1].is_ident("pub")) return false;
  return end == g + 2 || (ts[g + 2].is_group(Delimiter::Parenthesis) && ts.tree_end(g + 2) == end);
}

}  // namespace detail

// Having no attribute is a success that consumes nothing; false means a malformed one.
bool parse_outer_attrs(Parser& p) {
  while (p.peek_punct('#') && p.peek_group(Delimiter::Bracket, 1)) {
    if (!parse_attr(p, false)) return false;
  }
  return true;
}

bool parse_inner_attrs(Parser& p) {
  while (p.peek_punct('#') && p.peek_punct('!', 1) && p.peek_group(Delimiter::Bracket, 2)) {
    if (!parse_attr(p, true)) return false;
  }
  return true;
}

// Closes a Visibility node even when there is no `pub`, so a caller finds one after every success.
bool parse_visibility(Parser& p) {
  const Parser::Marker m = p.open();
  if (detail::peek_visibility_fragment(p)) {
    // A macro's `$vis:vis`: a none-delimited group, empty for no visibility.
    p.enter_group(Delimiter::None);
    if (!p.at_end()) {
      if (!parse_visibility(p)) return false;
      // Children are stored before their parent, so the last node is the inner Visibility itself.
      // A Path from `pub(in a::b)` precedes it and stays in the tree.
      p.tree().nodes().pop_back();  // the inner Visibility: this node stands for it
      if (!p.at_end()) return p.error_here("unexpected token in visibility");
    }
    p.exit_group();
    p.close(m, NodeKind::Visibility);
    return true;
  }
  // `pub` is consumed before the parentheses are judged. If they are no restriction, they remain
  // for the caller to parse as a type.
  if (p.eat_ident("pub") && p.peek_group(Delimiter::Parenthesis) &&
      detail::is_visibility_restriction(p.tokens(), p.peek_index())) {
    if (p.tokens()[p.peek_index() + 1].is_ident("in")) {
      p.enter_group(Delimiter::Parenthesis);
      p.bump();  // `in`
      if (!parse_path(p, PathStyle::Mod)) return false;
      if (!p.at_end()) return p.error_here("expected `)`");
      p.exit_group();
    } else {
      // Passes `(crate)`, `(self)` or `(super)` as one token tree.
      p.bump();
    }
  }
  p.close(m, NodeKind::Visibility);
  return true;
}

}  // namespace korvith::syntax::grammar
