#include "syntax/quote.hpp"

#include <stdexcept>

#include "syntax/escape.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax {

// Templates are written by this program, not by its users: one that does not lex, or that
// names a piece it was not given, is a bug in the caller, reported as std::logic_error
// (the C boundary turns it into a "macro failed" compile error).
void Quote::append(TokenStream& out, std::string_view tmpl,
                   std::initializer_list<Piece> pieces) const {
  LexError error;
  if (!lex_template(tmpl, out, span_, *arena_, pieces, error)) {
    throw std::logic_error("quote template `" + std::string(tmpl) + "`: " + error.message + " at " +
                           std::to_string(error.line) + ":" + std::to_string(error.column));
  }
}

void Quote::string_literal(TokenStream& out, std::string_view value) const {
  out.push_literal(arena_->store(quote_string(value)), span_);
}

std::string quote_string(std::string_view value) {
  std::string text;
  text.reserve(value.size() + 2);
  text += '"';
  append_debug_escaped(text, value, /*escape_single_quote=*/false);
  text += '"';
  return text;
}

}  // namespace korvith::syntax
