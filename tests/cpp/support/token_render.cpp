/*
 * Gives the token renderers their delimiter texts and readable names for spans. A span is named by
 * listing each token and delimiter with its source position, sorting that list and counting equal
 * texts up to the wanted one.
 */
#include "support/token_render.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace korvith::test {

using syntax::Delimiter;
using syntax::Span;
using syntax::Token;
using syntax::TokenKind;

std::string_view open_text(Delimiter d, std::string_view none) {
  switch (d) {
    case Delimiter::Parenthesis: return "(";
    case Delimiter::Brace: return "{";
    case Delimiter::Bracket: return "[";
    case Delimiter::None: break;
  }
  return none;
}

std::string_view close_text(Delimiter d, std::string_view none) {
  switch (d) {
    case Delimiter::Parenthesis: return ")";
    case Delimiter::Brace: return "}";
    case Delimiter::Bracket: return "]";
    case Delimiter::None: break;
  }
  return none;
}

std::string span_name(const syntax::TokenStream& tokens, const syntax::SourceMap& map, Span span) {
  if (span == syntax::kCallSite) return "call site";
  struct Mark {
    std::uint32_t line, column;
    std::string text;
    Span span;
  };
  std::vector<Mark> marks;
  auto add = [&](Span s, std::string text) {
    const syntax::SourceLocation& loc = map.at(s);
    marks.push_back({loc.line, loc.column, std::move(text), s});
  };
  for (const Token& t : tokens.tokens()) {
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal: add(t.span, std::string(t.text)); break;
      case TokenKind::Punct: add(t.span, std::string(1, t.punct)); break;
      case TokenKind::Group:
        // Both delimiters are added when the group is met, so a closing one is listed before the
        // group's content until the sort puts it in place.
        add(t.open, std::string(open_text(t.delimiter, "<none>")));
        add(t.close, std::string(close_text(t.delimiter, "</none>")));
        // The whole group's span has no mark of its own, so the search goes on with the opening
        // one.
        if (t.span == span) span = t.open;
        break;
    }
  }
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
    return std::tie(a.line, a.column) < std::tie(b.line, b.column);
  });
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].span != span) continue;
    std::size_t n = 1;
    // Marks with the same span are one source token and are not counted against each other. In
    // `f(f)` the second identifier becomes `f#2`.
    for (std::size_t j = 0; j < i; ++j) {
      if (marks[j].text == marks[i].text && marks[j].span != marks[i].span) ++n;
    }
    return n == 1 ? marks[i].text : marks[i].text + "#" + std::to_string(n);
  }
  return "span " + std::to_string(span);
}

}  // namespace korvith::test
