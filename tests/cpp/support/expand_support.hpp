#pragma once
// Helpers for the code-generation and entry tests: lex a Rust snippet, parse it, and print
// generated tokens with their spans, so an expectation reads like the Rust it describes:
//
//   fn@fn f@f (@( )@) {@{ ... }@}
//
// Tokens are separated by one space, except that joint punctuation is glued to what
// follows (`::`, `=>`, `||`); a token whose span is not the call site is followed by
// `@NAME`, NAME being the source token that span belongs to (its text, then `#n` for the
// n-th token with that text); a group is marked after its opening delimiter by its opening
// span and after its closing delimiter by its closing span when that differs.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::expand::test {

struct Source {
  std::string text;
  syntax::TextArena arena;
  syntax::SourceMap map;
  syntax::TokenStream tokens;
  bool ok = false;
  std::string lex_error;

  // The name of a span (see above); "call site" for span 0.
  std::string where(syntax::Span span) const;
  // Tokens with span marks.
  std::string marked(const syntax::TokenStream& ts) const;
};

// Copies the trees of [begin, end) of `in`, turning each `$` followed by a parenthesis group
// into a none-delimited group with the parentheses' spans (what a macro fragment such as
// `$e:expr` hands over, which source text cannot write).
void dollar_groups_to_none(const syntax::TokenStream& in, std::size_t begin, std::size_t end,
                           syntax::TokenStream& out);

// Lexes `text`. `$( ... )` stands for a none-delimited group around its content (what a
// macro fragment such as `$b:block` hands over), carrying the parentheses' spans; it prints
// as `<none>...</none>`.
std::unique_ptr<Source> lex_source(std::string_view text);

// Tokens as text without marks (the same spacing rules).
std::string plain(const syntax::TokenStream& ts);

// A source parsed by one grammar function as a whole input.
struct Parsed {
  std::unique_ptr<Source> source;
  syntax::SyntaxTree tree;
  bool ok = false;
  std::string error;  // `message @ where`
  explicit Parsed(std::unique_ptr<Source> s) : source(std::move(s)), tree(source->tokens) {}
  // The root node parsed (the last node).
  syntax::NodeId root() const { return tree.last(); }
  // The n-th node of `kind` in source order (outer before inner), or kNoNode.
  syntax::NodeId find(syntax::NodeKind kind, std::size_t n = 0) const;
};

std::unique_ptr<Parsed> parse_fn(std::string_view text);    // grammar::parse_fn_item
std::unique_ptr<Parsed> parse_type(std::string_view text);  // grammar::parse_type
std::unique_ptr<Parsed> parse_expr(std::string_view text);  // grammar::parse_expr

}  // namespace korvith::expand::test
