/*
 * Gets a file from disk or standard input into tokens, and formats the diagnostics the tools
 * print. read_and_lex lexes the string held in the caller's LexedFile and turns either failure
 * into a message plus an exit status to return unchanged. The position code works in both
 * directions: end_position goes from text to line and column, LineIndex from line and column back
 * to a byte offset. Both count a multi-byte UTF-8 character as one column.
 */
#include "source_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "syntax/lexer.hpp"

namespace korvith::tools {

bool read_source(const std::string& file, std::string& text) {
  if (file == "-") {
    std::ostringstream ss;
    // Empty input sets the fail bit on `ss`, not on `std::cin`, so it counts as a successful read
    // of empty text.
    ss << std::cin.rdbuf();
    text = ss.str();
    return !std::cin.bad();
  }
  // Binary mode keeps line endings as they are, so byte offsets match the file.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Call it straight after the failed read, before another library call can change errno.
int cannot_read(const std::string& file) {
  std::fprintf(stderr, "korvith-expand: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
  return 2;
}

void diagnostic(const std::string& file, const syntax::SourceLocation& loc, std::string_view level,
                std::string_view message) {
  // The views need not end in a null character, hence the explicit lengths, which printf takes as
  // int.
  std::fprintf(stderr, "%s:%u:%u: %.*s: %.*s\n", file.c_str(), loc.line, loc.column,
               static_cast<int>(level.size()), level.data(), static_cast<int>(message.size()),
               message.data());
}

int report_error(const std::string& file, std::uint32_t line, std::uint32_t column,
                 std::string_view message) {
  diagnostic(file, {line, column, line, column}, "error", message);
  return 1;
}

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int read_and_lex(const std::string& file, LexedFile& in) {
  if (!read_source(file, in.source)) return cannot_read(file);
  syntax::LexError error;
  if (!syntax::lex(in.source, in.tokens, in.map, in.arena, error)) {
    return report_error(file, error.line, error.column, error.message);
  }
  return 0;
}

syntax::SourceLocation end_position(std::string_view text) {
  syntax::SourceLocation loc{1, 1, 1, 1};
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      ++loc.line;
      loc.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++loc.column;
    }
  }
  loc.end_line = loc.line;
  loc.end_column = loc.column;
  return loc;
}

// Keeps a view, so the text must outlive the index. `a\nb\n` gives starts 0, 2 and 4, the last for
// the empty line after the final newline.
LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts_.push_back(i + 1);
  }
}

std::size_t LineIndex::offset(std::uint32_t line, std::uint32_t column) const {
  if (line == 0) return 0;
  if (line > starts_.size()) return text_.size();
  std::size_t i = starts_[line - 1];
  // Columns count characters: every byte that is not a UTF-8 continuation byte starts one.
  for (std::uint32_t c = 1; c < column && i < text_.size() && text_[i] != '\n'; ++c) {
    ++i;
    while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// The result points into the indexed text and is empty for a line out of range.
std::string_view LineIndex::indentation(std::uint32_t line) const {
  if (line == 0 || line > starts_.size()) return {};
  const std::size_t b = starts_[line - 1];
  std::size_t e = b;
  while (e < text_.size() && (text_[e] == ' ' || text_[e] == '\t')) ++e;
  return text_.substr(b, e - b);
}

}  // namespace korvith::tools
