#pragma once
#include <initializer_list>
#include <string_view>

#include "syntax/lexer.hpp"
#include "syntax/quote.hpp"

namespace korvith::syntax {

// Lexes a Quote template: like lex_with_span, and `#name` (whitespace allowed after `#`)
// appends the tokens of the piece called `name` at that place. A punctuation directly
// before a splice is alone. A name with no piece fails with "no piece named `name`".
bool lex_template(std::string_view source, TokenStream& out, Span span, TextArena& arena,
                  std::initializer_list<Quote::Piece> pieces, LexError& error);

}  // namespace korvith::syntax
