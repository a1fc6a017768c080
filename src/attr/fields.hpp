#pragma once
#include <optional>
#include <vector>

#include "syntax/owned_node.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"

// `fields(...)`: extra fields the user puts on the span.
namespace korvith::attr {

// How a field's value is recorded: as is, through `Debug` (`?`) or through `Display` (`%`).
enum class FieldKind { Value, Debug, Display };

// A field's name: identifiers joined by dots (`result`, `req.path`, `self.name`; reserved
// words allowed), or an expression written in braces (`{SOME_CONST}`).
class FieldName {
 public:
  enum class Kind { Dotted, Braced };

  // `tokens` alternate identifier, `.`, identifier ... with their own spans.
  static FieldName Dotted(syntax::TokenStream tokens);
  // The expression inside the braces (the braces themselves are not kept).
  static FieldName Braced(syntax::OwnedNode expr);

  Kind kind() const { return kind_; }
  // Dotted: the identifiers and dots as written. Empty for Braced.
  const syntax::TokenStream& dotted() const { return dotted_; }
  // Dotted: the first and last identifier tokens (the same one for a single identifier).
  const syntax::Token& first_ident() const { return dotted_[0]; }
  const syntax::Token& last_ident() const { return dotted_[dotted_.size() - 1]; }
  // Braced: the expression. Empty for Dotted.
  const syntax::OwnedNode& braced() const { return braced_; }

  // Dotted: the tokens as written. Braced: a brace group (call-site span) around the
  // expression's tokens.
  void to_tokens(syntax::TokenStream& out) const;

 private:
  FieldName(Kind k) : kind_(k) {}
  Kind kind_;
  syntax::TokenStream dotted_;
  syntax::OwnedNode braced_;
};

// One field: `[%|?] name [= [%|?] value]`.
struct Field {
  FieldName name;
  // The value, when `=` was given: an expression owned with its own tokens and spans. Code
  // generation may replace it with a rewritten expression.
  std::optional<syntax::OwnedNode> value;
  // The last sigil written (one after `=` replaces one before the name).
  FieldKind kind = FieldKind::Value;

  static std::optional<Field> parse(syntax::Parser& p);

  // `name = sigil value`; `name = ::korvith::field::Empty` without a value and without a
  // sigil; `sigil name` without a value. `=`, sigils and the Empty path carry the call site.
  void to_tokens(syntax::TokenStream& out) const;
};

// The list inside `fields(...)`, in source order. Each entry keeps the comma that followed
// it in the source, so emission reproduces a trailing comma.
struct Fields {
  struct Entry {
    Field field;
    std::optional<syntax::Token> comma;  // the `,` after the field, with its span
  };
  std::vector<Entry> entries;

  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }

  // `fields(...)`: the keyword, a parenthesised group, and a comma-separated list of fields
  // (empty list and trailing comma accepted).
  static std::optional<Fields> parse(syntax::Parser& p);

  // Each field's emission followed by its source comma, if any.
  void to_tokens(syntax::TokenStream& out) const;
};

}  // namespace korvith::attr
