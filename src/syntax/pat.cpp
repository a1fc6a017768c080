// Patterns: bindings (`ref`, `mut`, `@`), wildcards, rest, literals, ranges, paths,
// tuples, tuple structs, structs, slices, references, or-patterns, macros, inline const
// blocks and none-delimited groups.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace {

bool parse_single_pattern(Parser& p, bool allow_range);

bool at_alternative_bar(const Parser& p) {
  return p.peek_punct('|') && !p.peek_op("||") && !p.peek_op("|=");
}

// `..=`, `...` (older editions) or `..`: the width of the range operator, or 0.
std::size_t range_op_width(const Parser& p) {
  if (p.peek_op("..=") || p.peek_op("...")) return 3;
  if (p.peek_op("..")) return 2;
  return 0;
}

bool at_negative_literal(const Parser& p) { return p.peek_punct('-') && p.peek_literal(1); }

// `-`? literal, `true`, `false` as a LiteralPat.
[[gnu::noinline]] bool parse_literal_pat(Parser& p) {
  const Parser::Marker m = p.open();
  p.eat_punct('-');
  if (!p.peek_literal() && !(p.peek_ident("true") || p.peek_ident("false"))) {
    return p.error_here("expected literal");
  }
  p.bump();
  p.close(m, NodeKind::LiteralPat);
  return true;
}

// `const { .. }` as a ConstBlockPat around the const BlockExpr.
[[gnu::noinline]] bool parse_const_block_pat(Parser& p) {
  const Parser::Marker m = p.open();
  const Parser::Marker b = p.open();
  p.bump();  // `const`
  if (!parse_block_at(p, b, flag::kConst)) return false;
  p.close(m, NodeKind::ConstBlockPat);
  return true;
}

// Where a range pattern's end can start: a literal, `-`, a path, `const {`, a macro
// fragment.
bool at_range_end(const Parser& p) {
  if (p.peek_literal() || at_negative_literal(p) || p.peek_group(Delimiter::None)) return true;
  if (p.peek_ident("const") && p.peek_group(Delimiter::Brace, 1)) return true;
  return at_path_start(p);
}

bool parse_group_pat(Parser& p);

// A range bound: literal, path, const block, or a macro fragment holding one.
bool parse_range_bound(Parser& p) {
  if (p.peek_group(Delimiter::None)) return parse_group_pat(p);
  if (p.peek_literal() || p.peek_punct('-') || p.peek_ident("true") || p.peek_ident("false")) {
    return parse_literal_pat(p);
  }
  if (p.peek_ident("const")) return parse_const_block_pat(p);
  const Parser::Marker m = p.open();
  if (!parse_path(p, PathStyle::Expr)) return false;
  p.close(m, NodeKind::PathPat);
  return true;
}

// `&0..=5` and `&..5` need parentheses: rustc refuses them. (`&0...5`, 2015 and 2018
// code, is `&(0...5)`.)
[[gnu::noinline]] bool ambiguous_range(Parser& p) {
  return p.error_here("the range pattern here has ambiguous interpretation");
}

// After a bound just closed: `..=end`, `...end`, `..end` or `..` as a RangePat around it.
[[gnu::noinline]] bool finish_range(Parser& p, bool allow_range) {
  const std::size_t op = range_op_width(p);
  if (op == 0) return true;
  if (!allow_range && !p.peek_op("...")) return ambiguous_range(p);
  const Parser::Marker m = p.precede(p.tree().last());
  for (std::size_t k = 0; k < op; ++k) p.bump();
  if (at_range_end(p)) {
    if (!parse_range_bound(p)) return false;
  } else if (op == 3) {
    return p.error_here("inclusive range with no end");
  }
  p.close(m, NodeKind::RangePat);
  return true;
}

// Comma-separated patterns until the end of the group entered last.
bool parse_pattern_list(Parser& p) {
  while (!p.at_end()) {
    if (!parse_pattern(p, true)) return false;
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  return true;
}

// `()`, `(p,)`, `(a, b)`, `(..)` (TuplePat) or `(p)` (ParenPat).
[[gnu::noinline]] bool parse_paren_pat(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::Parenthesis);
  NodeKind kind = NodeKind::TuplePat;
  if (!p.at_end()) {
    if (!parse_pattern(p, true)) return false;
    if (p.at_end()) {
      if (p.tree().kind(p.tree().last()) != NodeKind::RestPat) kind = NodeKind::ParenPat;
    } else {
      if (!p.expect_punct(',')) return false;
      if (!parse_pattern_list(p)) return false;
    }
  }
  p.exit_group();
  p.close(m, kind);
  return true;
}

// After the path at `m`: `{ a, b: p, ref mut c, 0: p, .. }`.
[[gnu::noinline]] bool parse_record_rest(Parser& p, Parser::Marker m) {
  p.enter_group(Delimiter::Brace);
  while (!p.at_end()) {
    const Parser::Marker f = p.open();
    if (p.peek_punct('#') && !parse_outer_attrs(p)) return false;
    if (p.peek_op("..") && !p.peek_op("..=") && !p.peek_op("...")) {
      p.bump_op("..");
      p.close(f, NodeKind::RestPat);
      break;  // the rest comes last, without a comma
    }
    const Token* t = p.peek();
    const bool named =
        t && (t->is_ident() || t->is_literal()) && p.peek_punct(':', 1) && !p.peek_op("::", 1);
    if (named) {
      if (t->is_literal()) {
        if (literal_kind(t->text) != LitKind::Int) {
          return p.error_here("expected identifier or integer");
        }
        p.bump();
      } else if (!p.parse_ident()) {
        return false;
      }
      p.bump();  // `:`
      if (!parse_pattern(p, true)) return false;
    } else {
      // Shorthand: `ref`? `mut`? name, as an IdentPat.
      const Parser::Marker b = p.open();
      std::uint16_t flags = 0;
      if (p.eat_ident("ref")) flags |= flag::kRef;
      if (p.eat_ident("mut")) flags |= flag::kMut;
      if (!p.parse_ident()) return false;
      p.close(b, NodeKind::IdentPat, flags);
    }
    p.close(f, NodeKind::RecordPatField);
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::RecordPat);
  return true;
}

// A path pattern and what follows its path: `S(..)`, `S { .. }`, `A::B..=C`, `A::B`.
[[gnu::noinline]] bool parse_path_pat(Parser& p, bool allow_range) {
  const Parser::Marker m = p.open();
  if (macro_call_width(p) != 0) {
    if (!parse_macro_call(p)) return false;
    p.close(m, NodeKind::MacroPat);
    return true;
  }
  if (!parse_path(p, PathStyle::Expr)) return false;
  if (p.peek_group(Delimiter::Parenthesis)) {
    p.enter_group(Delimiter::Parenthesis);
    if (!parse_pattern_list(p)) return false;
    p.exit_group();
    p.close(m, NodeKind::TupleStructPat);
    return true;
  }
  if (p.peek_group(Delimiter::Brace)) return parse_record_rest(p, m);
  p.close(m, NodeKind::PathPat);
  return finish_range(p, allow_range);
}

// `ref`? `mut`? name (`@` subpattern)?.
[[gnu::noinline]] bool parse_ident_pat(Parser& p) {
  const Parser::Marker m = p.open();
  std::uint16_t flags = 0;
  if (p.eat_ident("ref")) flags |= flag::kRef;
  if (p.eat_ident("mut")) flags |= flag::kMut;
  if (!p.parse_ident()) return false;
  if (p.peek_punct('@')) {
    p.bump();
    flags |= flag::kAt;
    if (!parse_single_pattern(p, true)) return false;
  }
  p.close(m, NodeKind::IdentPat, flags);
  return true;
}

// `[a, b]`.
[[gnu::noinline]] bool parse_slice_pat(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::Bracket);
  if (!parse_pattern_list(p)) return false;
  p.exit_group();
  p.close(m, NodeKind::SlicePat);
  return true;
}

// A macro's `$p:pat` of several trees: one pattern inside a none-delimited group.
[[gnu::noinline]] bool parse_group_pat(Parser& p) {
  const Parser::Marker m = p.open();
  if (!parse_fragment_value(p, [](Parser& q) { return parse_pattern(q, true); })) return false;
  p.close(m, NodeKind::GroupPat);
  return true;
}

// `&p`, `&mut p`; `&&p` is two reference patterns, the outer one owning the first `&`.
// No range without parentheses after it: `&0..=5` is refused.
[[gnu::noinline]] bool parse_ref_pat(Parser& p) {
  const Parser::Marker m = p.open();
  const bool pair = p.peek()->spacing == Spacing::Joint && p.peek_punct('&', 1);
  p.bump();
  const Parser::Marker inner = p.open();
  if (pair) p.bump();
  const std::uint16_t flags = p.eat_ident("mut") ? flag::kMut : 0;
  if (!parse_single_pattern(p, false)) return false;
  if (pair) {
    p.close(inner, NodeKind::RefPat, flags);
    p.close(m, NodeKind::RefPat);
  } else {
    p.close(m, NodeKind::RefPat, flags);
  }
  return true;
}

// A plain identifier is a binding unless a path, call, struct, macro or range continues
// it.
bool ident_is_binding(const Parser& p) {
  const Token* t = p.peek();
  if (!t || !t->is_ident() || Parser::is_reserved(t->text)) return false;
  if (p.peek_op("::", 1)) return false;
  if (p.peek_group(Delimiter::Parenthesis, 1) || p.peek_group(Delimiter::Brace, 1)) return false;
  if (p.peek_punct('!', 1) && macro_call_width(p) != 0) return false;
  if (p.peek_op("..", 1)) return false;
  return true;
}

// One pattern without top-level alternatives. `allow_range` is false after `&`, where
// `&0..=5` needs parentheses.
bool parse_single_pattern(Parser& p, bool allow_range) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Token* t = p.peek();
  if (!t) return p.error_here("expected pattern");
  switch (t->kind) {
    case TokenKind::Literal:
      if (!parse_literal_pat(p)) return false;
      return finish_range(p, allow_range);
    case TokenKind::Group:
      switch (t->delimiter) {
        case Delimiter::Parenthesis: return parse_paren_pat(p);
        case Delimiter::Bracket: return parse_slice_pat(p);
        case Delimiter::None:
          // A `$l:literal` such as `-1` may start a range: `$l..=5`.
          if (!parse_group_pat(p)) return false;
          return finish_range(p, allow_range);
        case Delimiter::Brace: break;
      }
      return p.error_here("expected pattern");
    case TokenKind::Punct: break;
    case TokenKind::Ident:
      switch (keyword_of(t->text)) {
        case Keyword::Underscore: p.leaf(NodeKind::WildcardPat); return true;
        case Keyword::True:
        case Keyword::False:
          if (!parse_literal_pat(p)) return false;
          return finish_range(p, allow_range);
        case Keyword::Ref:
        case Keyword::Mut: return parse_ident_pat(p);
        case Keyword::Const:
          if (!p.peek_group(Delimiter::Brace, 1)) break;
          if (!parse_const_block_pat(p)) return false;
          return finish_range(p, allow_range);
        case Keyword::Plain:
          if (ident_is_binding(p)) return parse_ident_pat(p);
          return parse_path_pat(p, allow_range);
        default: break;
      }
      return p.parse_ident().has_value();  // "expected identifier, found keyword `..`"
  }
  // Punctuation.
  if (t->is_punct('&')) return parse_ref_pat(p);
  if (at_negative_literal(p)) {
    if (!parse_literal_pat(p)) return false;
    return finish_range(p, allow_range);
  }
  if (p.peek_op("..") && !p.peek_op("...")) {
    // `..=end` and `..end` are ranges; `..` alone is the rest of a tuple, slice or struct.
    const Parser::Marker m = p.open();
    const bool inclusive = p.peek_op("..=");
    const Parser::State before = p.save();
    p.bump_op(inclusive ? "..=" : "..");
    if (at_range_end(p)) {
      if (!allow_range) {
        p.restore(before);
        return ambiguous_range(p);
      }
      if (!parse_range_bound(p)) return false;
      p.close(m, NodeKind::RangePat);
      return true;
    }
    if (inclusive) return p.error_here("inclusive range with no end");
    p.close(m, NodeKind::RestPat);
    return true;
  }
  if (t->is_punct('<') || p.peek_op("::")) return parse_path_pat(p, allow_range);
  return p.error_here("expected pattern");
}

}  // namespace

bool parse_pattern(Parser& p, bool allow_top_alt) {
  if (!allow_top_alt) return parse_single_pattern(p, true);
  const Parser::Marker m = p.open();
  const bool leading = at_alternative_bar(p);
  if (leading) p.bump();
  if (!parse_single_pattern(p, true)) return false;
  bool alternatives = leading;
  while (at_alternative_bar(p)) {
    p.bump();
    if (!parse_single_pattern(p, true)) return false;
    alternatives = true;
  }
  if (alternatives) p.close(m, NodeKind::OrPat);
  return true;
}

}  // namespace korvith::syntax::grammar
