#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "syntax/parser.hpp"
#include "syntax/span.hpp"
#include "syntax/token.hpp"

// The keywords of the `#[instrument(...)]` argument language. None is a reserved word
// of Rust, so each is an ordinary identifier recognised by its exact text (case-sensitive).
//
// Every keyword type offers:
//   peek(p)    true when the next token is an identifier equal to the keyword; consumes
//              nothing;
//   display    the keyword between backquotes, for "expected ..." messages composed by
//              Parser::Lookahead;
//   parse(p)   consumes the keyword and returns a token holding its span; otherwise
//              records "expected `keyword`" at the current position and returns nullopt.
namespace korvith::attr::kw {

template <class K>
struct Keyword {
  // The span of the identifier the keyword was parsed from.
  syntax::Span span = syntax::kCallSite;

  static bool peek(const syntax::Token* t) { return t && t->is_ident(K::text); }
  static bool peek(const syntax::Parser& p) { return peek(p.peek()); }

  static std::optional<K> parse(syntax::Parser& p) {
    const syntax::Token* t = p.peek();
    if (!peek(t)) {
      std::string msg = "expected ";
      msg += K::display;
      p.error_here(msg);
      return std::nullopt;
    }
    K k;
    k.span = t->span;
    p.bump();
    return k;
  }
};

// clang-format off
struct skip_all : Keyword<skip_all> { static constexpr std::string_view text = "skip_all", display = "`skip_all`"; };
struct follows_from : Keyword<follows_from> { static constexpr std::string_view text = "follows_from", display = "`follows_from`"; };
struct err : Keyword<err> { static constexpr std::string_view text = "err", display = "`err`"; };
struct ret : Keyword<ret> { static constexpr std::string_view text = "ret", display = "`ret`"; };
struct name : Keyword<name> { static constexpr std::string_view text = "name", display = "`name`"; };
struct skip : Keyword<skip> { static constexpr std::string_view text = "skip", display = "`skip`"; };
struct level : Keyword<level> { static constexpr std::string_view text = "level", display = "`level`"; };
struct fields : Keyword<fields> { static constexpr std::string_view text = "fields", display = "`fields`"; };
struct parent : Keyword<parent> { static constexpr std::string_view text = "parent", display = "`parent`"; };
struct target : Keyword<target> { static constexpr std::string_view text = "target", display = "`target`"; };
// clang-format on

}  // namespace korvith::attr::kw
