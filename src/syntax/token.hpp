#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/span.hpp"

namespace korvith::syntax {

enum class TokenKind : std::uint8_t { Ident, Punct, Literal, Group };
enum class Delimiter : std::uint8_t { Parenthesis, Brace, Bracket, None };
enum class Spacing : std::uint8_t { Alone, Joint };
// What a group token holds. The shim may keep a function body's content to itself (Hollow:
// the group arrives without content); a Splice token, copied from such a group, stands in
// an output for that content, which the shim splices back as the group's own stream.
enum class GroupContent : std::uint8_t { Tokens, Hollow, Splice };

// One token tree of the host's model, stored flat: a group is one token followed by its
// content, and `end` is the index one past its last inner token in the owning stream.
// Texts are views: into the input bytes, a template, or the expansion's TextArena.
struct Token {
  TokenKind kind = TokenKind::Punct;
  Delimiter delimiter = Delimiter::None;        // Group
  Spacing spacing = Spacing::Alone;             // Punct
  char punct = 0;                               // Punct
  std::uint32_t end = 0;                        // Group: one past the last inner token
  std::string_view text;                        // Ident (with `r#` when raw) and Literal
  Span span = kCallSite;                        // the whole tree
  Span open = kCallSite;                        // Group: opening delimiter
  Span close = kCallSite;                       // Group: closing delimiter
  GroupContent content = GroupContent::Tokens;  // Group

  bool is_ident() const { return kind == TokenKind::Ident; }
  bool is_ident(std::string_view t) const { return kind == TokenKind::Ident && text == t; }
  bool is_punct(char c) const { return kind == TokenKind::Punct && punct == c; }
  bool is_literal() const { return kind == TokenKind::Literal; }
  bool is_group() const { return kind == TokenKind::Group; }
  bool is_group(Delimiter d) const { return kind == TokenKind::Group && delimiter == d; }
};

// An ordered sequence of token trees, flat. Index arithmetic: the tree starting at i ends at
// `tree_end(i)`; the top-level trees of a range are visited by jumping from tree to tree.
class TokenStream {
 public:
  TokenStream() = default;

  std::size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  const Token& operator[](std::size_t i) const { return tokens_[i]; }
  Token& operator[](std::size_t i) { return tokens_[i]; }
  const std::vector<Token>& tokens() const { return tokens_; }
  void reserve(std::size_t n) { tokens_.reserve(n); }
  void clear() { tokens_.clear(); }
  // Drops every token from index n on (n must not fall inside a group that stays).
  void truncate(std::size_t n) {
    if (n < tokens_.size()) tokens_.resize(n);
  }

  std::size_t tree_end(std::size_t i) const {
    return tokens_[i].kind == TokenKind::Group ? tokens_[i].end : i + 1;
  }

  void push_ident(std::string_view text, Span span);
  void push_punct(char c, Spacing spacing, Span span);
  // A run of joint punctuation ending in an alone one, e.g. "::" or "=>".
  void push_op(std::string_view op, Span span);
  void push_literal(std::string_view text, Span span);
  // Opens a group; every token pushed until the matching close_group is its content.
  std::size_t open_group(Delimiter d, Span span, Span open, Span close);
  std::size_t open_group(Delimiter d, Span span) { return open_group(d, span, span, span); }
  void close_group(std::size_t group_index);
  // A group without content tokens: Hollow or Splice (see GroupContent).
  void push_contentless_group(Delimiter d, Span span, Span open, Span close, GroupContent content);
  // A Splice standing for the content of `hollow`, with its delimiter and spans.
  void push_splice(const Token& hollow) {
    push_contentless_group(hollow.delimiter, hollow.span, hollow.open, hollow.close,
                           GroupContent::Splice);
  }

  // Appends a copy of the trees in [begin, end) of `src`; group ends are rebased.
  void append_range(const TokenStream& src, std::size_t begin, std::size_t end);
  void append(const TokenStream& src) { append_range(src, 0, src.size()); }
  void push_token(const Token& t) { tokens_.push_back(t); }

 private:
  std::vector<Token> tokens_;
};

// Span-blind equality of two token ranges: same kinds, texts, punctuation, spacing and
// delimiters.
bool same_tokens(const TokenStream& a, std::size_t ab, std::size_t ae, const TokenStream& b,
                 std::size_t bb, std::size_t be);

// The token tree at `i`, seen through none-delimited groups that hold exactly one tree (what
// a macro fragment hands over); `i` itself otherwise. Groups from `end` on are not looked
// into. The parser, its lookaheads and the expander all see through fragments this way.
inline std::size_t see_through_none(const TokenStream& ts, std::size_t i, std::size_t end) {
  while (i < end && ts[i].is_group(Delimiter::None) && i + 1 < ts[i].end &&
         ts.tree_end(i + 1) == ts[i].end) {
    ++i;
  }
  return i;
}
inline std::size_t see_through_none(const TokenStream& ts, std::size_t i) {
  return see_through_none(ts, i, ts.size());
}

}  // namespace korvith::syntax
