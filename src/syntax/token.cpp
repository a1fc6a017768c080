/*
 * Appends tokens to a flat stream and compares ranges of streams. A group's token goes in before
 * its content and gets its end when it is closed, so whatever is pushed between the two calls is
 * the content, and inner groups must be closed first. Ends are absolute indices: copying a range
 * shifts them, and comparison measures them from the start of each range.
 */
#include "syntax/token.hpp"

namespace korvith::syntax {

void TokenStream::push_ident(std::string_view text, Span span) {
  Token t;
  t.kind = TokenKind::Ident;
  t.text = text;
  t.span = span;
  tokens_.push_back(t);
}

void TokenStream::push_punct(char c, Spacing spacing, Span span) {
  Token t;
  t.kind = TokenKind::Punct;
  t.punct = c;
  t.spacing = spacing;
  t.span = span;
  tokens_.push_back(t);
}

void TokenStream::push_op(std::string_view op, Span span) {
  for (std::size_t i = 0; i < op.size(); ++i) {
    push_punct(op[i], i + 1 < op.size() ? Spacing::Joint : Spacing::Alone, span);
  }
}

void TokenStream::push_literal(std::string_view text, Span span) {
  Token t;
  t.kind = TokenKind::Literal;
  t.text = text;
  t.span = span;
  tokens_.push_back(t);
}

std::size_t TokenStream::open_group(Delimiter d, Span span, Span open, Span close) {
  Token t;
  t.kind = TokenKind::Group;
  t.delimiter = d;
  t.span = span;
  t.open = open;
  t.close = close;
  tokens_.push_back(t);
  // An index rather than a reference, since later pushes may reallocate the vector.
  return tokens_.size() - 1;
}

void TokenStream::close_group(std::size_t group_index) {
  tokens_[group_index].end = static_cast<std::uint32_t>(tokens_.size());
}

void TokenStream::push_contentless_group(Delimiter d, Span span, Span open, Span close,
                                         GroupContent content) {
  const std::size_t g = open_group(d, span, open, close);
  // Closing at once sets end to g + 1, so tree_end steps over the token as over an empty group.
  close_group(g);
  tokens_[g].content = content;
}

void TokenStream::append_range(const TokenStream& src, std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  const std::size_t base = tokens_.size();
  tokens_.insert(tokens_.end(), src.tokens_.begin() + begin, src.tokens_.begin() + end);
  if (base == begin) return;
  for (std::size_t i = base; i < tokens_.size(); ++i) {
    if (tokens_[i].kind == TokenKind::Group) {
      // A group at 5 with end 8, copied from begin 4 to base 10, lands at 11 with end 8 - 4 + 10 =
      // 14.
      tokens_[i].end = static_cast<std::uint32_t>(tokens_[i].end - begin + base);
    }
  }
}

bool same_tokens(const TokenStream& a, std::size_t ab, std::size_t ae, const TokenStream& b,
                 std::size_t bb, std::size_t be) {
  if (ae - ab != be - bb) return false;
  for (std::size_t i = 0; i < ae - ab; ++i) {
    const Token& x = a[ab + i];
    const Token& y = b[bb + i];
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        if (x.text != y.text) return false;
        break;
      case TokenKind::Punct:
        if (x.punct != y.punct || x.spacing != y.spacing) return false;
        break;
      case TokenKind::Group:
        // An end of 8 in a range from 4 matches 14 in a range from 10: both are 4.
        if (x.delimiter != y.delimiter || x.end - ab != y.end - bb) return false;
        break;
    }
  }
  return true;
}

}  // namespace korvith::syntax
