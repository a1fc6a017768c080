/*
 * Parses the list inside `fields(...)` into owned entries and writes those entries back out as
 * tokens. Parsing descends from the list to a field, then to its name and optional value, and a
 * nullopt at a lower level ends the levels above it. Expressions are extracted from the parser's
 * syntax tree right after they parse, so a field owns the tokens it needs later. Emission walks
 * the same nesting in the same order, and the punctuation it adds itself carries the call site.
 */
#include "attr/fields.hpp"

#include <utility>

#include "attr/kw.hpp"
#include "syntax/grammar.hpp"

namespace korvith::attr {

using syntax::Delimiter;
using syntax::Parser;
using syntax::TokenStream;

FieldName FieldName::Dotted(TokenStream tokens) {
  FieldName n(Kind::Dotted);
  n.dotted_ = std::move(tokens);
  return n;
}

FieldName FieldName::Braced(syntax::OwnedNode expr) {
  FieldName n(Kind::Braced);
  n.braced_ = std::move(expr);
  return n;
}

void FieldName::to_tokens(TokenStream& out) const {
  if (kind_ == Kind::Dotted) {
    out.append(dotted_);
    return;
  }
  const std::size_t g = out.open_group(Delimiter::Brace, syntax::kCallSite);
  braced_.print(out);
  out.close_group(g);
}

namespace {

// `%` or `?` at the position: consumes it and sets `kind`.
void parse_sigil(Parser& p, FieldKind& kind) {
  // With neither sigil present `kind` keeps its earlier value, which lets a sigil before the name
  // survive a plain value after `=`.
  if (p.eat_punct('%')) {
    kind = FieldKind::Display;
  } else if (p.eat_punct('?')) {
    kind = FieldKind::Debug;
  }
}

std::optional<FieldName> parse_field_name_here(Parser& p) {
  if (p.peek_group(Delimiter::Brace)) {
    p.enter_group(Delimiter::Brace);
    const bool ok = syntax::grammar::parse_expr(p);
    // Tokens left in the braces are noted by exit_group and fail the whole parse at its end.
    std::optional<syntax::OwnedNode> expr;
    // Extraction waits for `ok` and comes before anything else is parsed, because it takes
    // whatever node is last in the tree.
    if (ok) expr = syntax::OwnedNode::extract(p.tree(), p.tree().last());
    p.exit_group();
    if (!ok) return std::nullopt;
    return FieldName::Braced(std::move(*expr));
  }
  TokenStream dotted;
  std::optional<std::size_t> ident = p.parse_any_ident();
  if (!ident) return std::nullopt;
  dotted.push_token(p.tokens()[*ident]);
  // Each dot must be followed by an identifier: `req.path` gives three tokens, while `req.` fails.
  while (p.peek_punct('.')) {
    dotted.push_token(*p.peek());
    p.bump();
    ident = p.parse_any_ident();
    if (!ident) return std::nullopt;
    dotted.push_token(p.tokens()[*ident]);
  }
  return FieldName::Dotted(std::move(dotted));
}

std::optional<FieldName> parse_field_name(Parser& p) {
  return syntax::parse_fragment_value(p, parse_field_name_here);
}

void push_sigil(TokenStream& out, FieldKind kind) {
  if (kind == FieldKind::Debug) out.push_punct('?', syntax::Spacing::Alone, syntax::kCallSite);
  if (kind == FieldKind::Display) out.push_punct('%', syntax::Spacing::Alone, syntax::kCallSite);
}

}  // namespace

std::optional<Field> Field::parse(Parser& p) {
  FieldKind kind = FieldKind::Value;
  parse_sigil(p, kind);
  std::optional<FieldName> name = parse_field_name(p);
  if (!name) return std::nullopt;
  Field f{std::move(*name), std::nullopt, kind};
  if (p.eat_punct('=')) {
    // `%a = ?b` ends as Debug and `%a = b` stays Display, so they are emitted as `a = ?b` and `a =
    // %b`.
    parse_sigil(p, f.kind);
    if (!syntax::grammar::parse_expr(p)) return std::nullopt;
    f.value = syntax::OwnedNode::extract(p.tree(), p.tree().last());
  }
  return f;
}

void Field::to_tokens(TokenStream& out) const {
  if (value) {
    name.to_tokens(out);
    out.push_punct('=', syntax::Spacing::Alone, syntax::kCallSite);
    push_sigil(out, kind);
    value->print(out);
  } else if (kind == FieldKind::Value) {
    name.to_tokens(out);
    out.push_punct('=', syntax::Spacing::Alone, syntax::kCallSite);
    out.push_op("::", syntax::kCallSite);
    out.push_ident("korvith", syntax::kCallSite);
    out.push_op("::", syntax::kCallSite);
    out.push_ident("field", syntax::kCallSite);
    out.push_op("::", syntax::kCallSite);
    out.push_ident("Empty", syntax::kCallSite);
  } else {
    push_sigil(out, kind);
    name.to_tokens(out);
  }
}

std::optional<Fields> Fields::parse(Parser& p) {
  if (!kw::fields::parse(p) || !p.enter_group(Delimiter::Parenthesis)) return std::nullopt;
  Fields fields;
  while (!p.at_end()) {
    std::optional<Field> field = Field::parse(p);
    if (!field) return std::nullopt;
    // The comma is filled in below once it has been read; for `a, b` the last entry keeps none.
    fields.entries.push_back({std::move(*field), std::nullopt});
    if (p.at_end()) break;
    // Taken before expect_punct moves the cursor, and dereferenced only once the comma is
    // confirmed.
    const syntax::Token* comma = p.peek();
    if (!p.expect_punct(',')) return std::nullopt;
    fields.entries.back().comma = *comma;
  }
  p.exit_group();
  return fields;
}

void Fields::to_tokens(TokenStream& out) const {
  for (const Entry& e : entries) {
    e.field.to_tokens(out);
    if (e.comma) out.push_token(*e.comma);
  }
}

}  // namespace korvith::attr
