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

// Turns Rust source text into token trees exactly as rustc (edition 2021) hands them to a
// procedural macro, and appends them to `out`. Token texts are views into `source` (or into
// `arena`, for doc comments turned into `#[doc = "..."]` and for literals whose CRLF line
// ends read as LF), so both must outlive `out`. Every token gets a new span in `map`
// holding its position (1-based line and column in characters, end just past the token);
// a group's span runs from its opening to its closing delimiter, its `open` and `close`
// are the delimiters'. A byte order mark and a shebang line at the start are skipped.
// Returns false on malformed input, with `error` holding rustc's message for it (e.g.
// "unterminated double quote string", "mismatched closing delimiter: `]`") and where it
// is; `out` is then as it was.
bool lex(std::string_view source, TokenStream& out, SourceMap& map, TextArena& arena,
         LexError& error);

// The same, with every token (and both delimiters of every group) given the one span
// `span`, and no byte order mark or shebang handling; used for templates.
bool lex_with_span(std::string_view source, TokenStream& out, Span span, TextArena& arena,
                   LexError& error);

}  // namespace korvith::syntax
