/*
 * Parses the argument values. StrArg and ExprArg share one shape: the keyword type's own parse,
 * then `=`, then the value, with the first failing step ending the parse. The member templates are
 * defined only here, so a new keyword needs an instantiation at the end and its `extern template`
 * in the header.
 */
#include "attr/value_forms.hpp"

#include "syntax/grammar.hpp"

namespace korvith::attr {

using syntax::LitKind;
using syntax::Parser;

namespace {

std::optional<LitStrOrIdent> parse_lit_str_or_ident(Parser& p) {
  const syntax::Token* t = p.peek();
  // Other literals, such as numbers, fall through to parse_ident and fail there.
  if (t && t->is_literal() && syntax::literal_kind(t->text) == LitKind::Str) {
    // Copied before bump, while `t` still points at the current token.
    LitStrOrIdent v = LitStrOrIdent::LitStr(*t);
    p.bump();
    return v;
  }
  const std::optional<std::size_t> ident = p.parse_ident();
  if (!ident) return std::nullopt;
  return LitStrOrIdent::Ident(p.tokens()[*ident]);
}

}  // namespace

std::optional<LitStrOrIdent> LitStrOrIdent::parse(Parser& p) {
  return syntax::parse_fragment_value(p, parse_lit_str_or_ident);
}

template <class K>
std::optional<StrArg<K>> StrArg<K>::parse(Parser& p) {
  if (!K::parse(p) || !p.expect_punct('=')) return std::nullopt;
  std::optional<LitStrOrIdent> value = LitStrOrIdent::parse(p);
  if (!value) return std::nullopt;
  return StrArg{std::move(*value)};
}

template <class K>
std::optional<ExprArg<K>> ExprArg<K>::parse(Parser& p) {
  if (!K::parse(p) || !p.expect_punct('=')) return std::nullopt;
  if (!syntax::grammar::parse_expr(p)) return std::nullopt;
  return ExprArg{syntax::OwnedNode::extract(p.tree(), p.tree().last())};
}

template struct StrArg<kw::name>;
template struct StrArg<kw::target>;
template struct ExprArg<kw::parent>;
template struct ExprArg<kw::follows_from>;

}  // namespace korvith::attr
