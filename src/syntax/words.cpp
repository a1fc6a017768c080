// Which words are which: the keywords the expression and pattern grammars dispatch on, the
// reserved words that still start paths, the identifiers that can be path segments.
#include <string_view>
#include <utility>

#include "syntax/internal.hpp"

namespace korvith::syntax::grammar::detail {

bool is_path_keyword(std::string_view s) {
  return s == "self" || s == "super" || s == "crate" || s == "Self" || s == "$crate";
}

bool is_segment_ident(const Token* t, const Token* next, const Token* after) {
  if (!t || !t->is_ident()) return false;
  if (!Parser::is_reserved(t->text) || is_path_keyword(t->text)) return true;
  // 2015 code calls `try!(...)`: keywords only since 2018 still name macros there.
  const bool old_word =
      t->text == "try" || t->text == "async" || t->text == "await" || t->text == "dyn";
  const bool bang = next && next->is_punct('!');
  const bool not_equal = bang && next->spacing == Spacing::Joint && after && after->is_punct('=');
  return old_word && bang && !not_equal;
}

bool peek_segment_ident(const Parser& p, std::size_t n) {
  return is_segment_ident(p.peek(n), p.peek(n + 1), p.peek(n + 2));
}

[[gnu::noinline]] Keyword keyword_of(std::string_view w) {
  static constexpr std::pair<std::string_view, Keyword> kKeywords[] = {
      {"true", Keyword::True},     {"false", Keyword::False},
      {"_", Keyword::Underscore},  {"if", Keyword::If},
      {"match", Keyword::Match},   {"for", Keyword::For},
      {"loop", Keyword::Loop},     {"while", Keyword::While},
      {"break", Keyword::Break},   {"continue", Keyword::Continue},
      {"return", Keyword::Return}, {"move", Keyword::Move},
      {"async", Keyword::Async},   {"unsafe", Keyword::Unsafe},
      {"const", Keyword::Const},   {"let", Keyword::Let},
      {"ref", Keyword::Ref},       {"mut", Keyword::Mut},
  };
  for (const auto& [text, kw] : kKeywords) {
    if (w == text) return kw;
  }
  if (!Parser::is_reserved(w) || is_path_keyword(w)) return Keyword::Plain;
  return Keyword::Reserved;
}

}  // namespace korvith::syntax::grammar::detail
