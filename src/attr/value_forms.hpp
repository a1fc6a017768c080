#pragma once
#include <optional>

#include "attr/kw.hpp"
#include "syntax/owned_node.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"

// The value forms of the argument language: a string literal or an identifier (span names,
// targets), and the generic `KEYWORD = value` arguments.
namespace korvith::attr {

// A string literal stored unchanged (quotes, escapes, suffix and span as written), or an
// identifier with its span. Token texts are views into the argument tokens' text, valid for
// the expansion.
class LitStrOrIdent {
 public:
  enum class Kind { LitStr, Ident };

  // The two constructors: a string literal token, an identifier token.
  static LitStrOrIdent LitStr(const syntax::Token& literal) { return {Kind::LitStr, literal}; }
  static LitStrOrIdent Ident(const syntax::Token& ident) { return {Kind::Ident, ident}; }

  Kind kind() const { return kind_; }
  const syntax::Token& token() const { return token_; }
  syntax::Span span() const { return token_.span; }

  // A string literal if one is next; else an identifier by Parser::parse_ident (reserved
  // words refused: "expected identifier" / "expected identifier, found keyword `fn`").
  static std::optional<LitStrOrIdent> parse(syntax::Parser& p);
  // Appends the one token held, with its own span.
  void to_tokens(syntax::TokenStream& out) const { out.push_token(token_); }

 private:
  LitStrOrIdent(Kind k, const syntax::Token& t) : kind_(k), token_(t) {}
  Kind kind_;
  syntax::Token token_;
};

// `K = "literal"` or `K = ident`. The keyword itself is not kept.
template <class K>
struct StrArg {
  LitStrOrIdent value;

  // The keyword, `=`, then a LitStrOrIdent; the first error of a step is the result.
  static std::optional<StrArg> parse(syntax::Parser& p);
};

// `K = EXPR`. The keyword itself is not kept.
template <class K>
struct ExprArg {
  // One expression by the full expression grammar (which stops before a top-level comma),
  // owned with its own tokens and spans.
  syntax::OwnedNode value;

  static std::optional<ExprArg> parse(syntax::Parser& p);
};

extern template struct StrArg<kw::name>;
extern template struct StrArg<kw::target>;
extern template struct ExprArg<kw::parent>;
extern template struct ExprArg<kw::follows_from>;

}  // namespace korvith::attr
