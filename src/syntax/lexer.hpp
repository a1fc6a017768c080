#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::syntax {

struct LexError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// Turns Rust source text into token trees exactly as rustc hands them to a procedural
// macro. Token texts are views into `source` (or into `arena`, for doc comments turned into
// `#[doc = "..."]`), so both must outlive `out`. Every token gets a new span in `map`
// holding its position. Returns false and fills `error` on malformed input.
bool lex(std::string_view source, TokenStream& out, SourceMap& map, TextArena& arena,
         LexError& error);

// The same, with every token (and both delimiters of every group) given the one span
// `span`; used for templates, whose text is trusted.
bool lex_with_span(std::string_view source, TokenStream& out, Span span, TextArena& arena,
                   LexError& error);

}  // namespace korvith::syntax
