#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::tools {

// Reads FILE (`-` for standard input) into `text`; false when it cannot be read.
bool read_source(const std::string& file, std::string& text);
// Says on stderr that FILE cannot be read, and why (errno); returns exit status 2.
int cannot_read(const std::string& file);

// Writes `FILE:LINE:COL: LEVEL: MESSAGE` to stderr, at the start of `loc`.
void diagnostic(const std::string& file, const syntax::SourceLocation& loc, std::string_view level,
                std::string_view message);
// An error diagnostic at LINE:COL; returns exit status 1.
int report_error(const std::string& file, std::uint32_t line, std::uint32_t column,
                 std::string_view message);

void write_stdout(std::string_view text);

// A file as the modes start from it: its text and the lexer's tokens.
struct LexedFile {
  std::string source;
  syntax::TokenStream tokens;
  syntax::SourceMap map;
  syntax::TextArena arena;
};
// Reads FILE and lexes it into `in`. Returns 0, or the exit status after saying why on
// stderr: 2 the file cannot be read, 1 it does not lex.
int read_and_lex(const std::string& file, LexedFile& in);

// The position just past the last character of `text` (1-based line and column, columns
// counted in characters).
syntax::SourceLocation end_position(std::string_view text);

// Byte offsets of the lexer's positions (1-based lines, columns counted in characters) in
// the text the lexer read. Line 1 starts after a byte order mark, as the lexer counts it.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);

  // The byte offset of LINE:COL; past the end of the line it is the line's end.
  std::size_t offset(std::uint32_t line, std::uint32_t column) const;
  std::size_t start_offset(const syntax::SourceLocation& loc) const {
    return offset(loc.line, loc.column);
  }
  std::size_t end_offset(const syntax::SourceLocation& loc) const {
    return offset(loc.end_line, loc.end_column);
  }
  // The whitespace that starts the given line.
  std::string_view indentation(std::uint32_t line) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;  // byte offset of each line's first character
};

}  // namespace korvith::tools
