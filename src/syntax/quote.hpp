#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::syntax {

// Builds token streams from templates that read like the Rust they produce:
//
//   Quote q(arena, span);
//   q.append(out, "let __korvith_attr_span = #span ;", {{"span", &span_tokens}});
//
// `#name` (or `# name`) splices a piece whose tokens keep their own spans; every other
// token of the template carries the quote's span (the call site unless one is given), both
// delimiters of its groups too. `#[`, `# [` and `#!` are the literal `#` of an attribute.
// A punctuation right before a splice is alone. Templates are lexed on each call.
//
// Templates are the program's own text: one that does not lex, or that names a piece not
// given, is a bug and throws std::logic_error (the C boundary turns it into a "macro
// failed" compile error).
class Quote {
 public:
  struct Piece {
    std::string_view name;
    const TokenStream* tokens;
  };

  explicit Quote(TextArena& arena, Span span = kCallSite) : arena_(&arena), span_(span) {}

  Span span() const { return span_; }
  TextArena& arena() const { return *arena_; }

  void append(TokenStream& out, std::string_view tmpl,
              std::initializer_list<Piece> pieces = {}) const;
  TokenStream make(std::string_view tmpl, std::initializer_list<Piece> pieces = {}) const {
    TokenStream out;
    append(out, tmpl, pieces);
    return out;
  }

  // Single tokens with the quote's span.
  void ident(TokenStream& out, std::string_view text) const { out.push_ident(text, span_); }
  void punct(TokenStream& out, char c, Spacing s = Spacing::Alone) const {
    out.push_punct(c, s, span_);
  }
  // A string literal token whose value is `value` (quoted and escaped as rustc would).
  void string_literal(TokenStream& out, std::string_view value) const;

 private:
  TextArena* arena_;
  Span span_;
};

// The source text of a string literal with the given value, as Rust's `{:?}` of a str and
// proc_macro::Literal::string write it: quotes added; `"`, `\\`, `\t`, `\r`, `\n`, `\0`
// escaped; other control, non-printable and combining characters as `\u{..}`; the rest,
// non-ASCII included, as is.
std::string quote_string(std::string_view value);

}  // namespace korvith::syntax
