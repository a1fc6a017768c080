#pragma once
// Helpers for the argument-grammar tests: lex an argument string, run the whole argument
// parse, and say where a span lands as the token's text (with its occurrence when the text
// repeats), so expectations read like the input. `$( ... )` in an argument string stands
// for the none-delimited group of a macro fragment around its content.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "attr/instrument_args.hpp"
#include "support/args_text.hpp"
#include "support/expand_support.hpp"
#include "support/token_render.hpp"
#include "syntax/lexer.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::attr::test {

struct Lexed {
  std::string source;
  syntax::TextArena arena;
  syntax::SourceMap map;
  syntax::TokenStream tokens;
  bool ok = false;
  std::string lex_error;

  // The name of a span: its token's text, with `#n` for the n-th token of that text (see
  // span_name).
  std::string where(syntax::Span span) const { return korvith::test::span_name(tokens, map, span); }

  // The tokens as text, each token whose span is not the call site followed by
  // `@where`; a group's mark is that of its opening delimiter.
  std::string marked(const syntax::TokenStream& ts) const {
    auto mark = [&](std::string& out, syntax::Span s) {
      if (s != syntax::kCallSite) out += "@" + where(s);
    };
    return korvith::test::render_spaced(
        ts,
        [&](std::string& out, const syntax::Token& t) {
          switch (t.kind) {
            case syntax::TokenKind::Ident:
            case syntax::TokenKind::Literal:
              out += t.text;
              mark(out, t.span);
              break;
            case syntax::TokenKind::Punct:
              out += t.punct;
              mark(out, t.span);
              break;
            case syntax::TokenKind::Group:
              out += korvith::test::open_text(t.delimiter, "");
              mark(out, t.open);
              break;
          }
        },
        [&](std::string& out, const syntax::Token& g) {
          out += korvith::test::close_text(g.delimiter, "");
          mark(out, g.close);
        });
  }
};

inline std::unique_ptr<Lexed> lex_args(std::string_view source) {
  auto l = std::make_unique<Lexed>();
  l->source = std::string(source);
  syntax::LexError err;
  l->ok = syntax::lex(l->source, l->tokens, l->map, l->arena, err);
  if (!l->ok) {
    l->lex_error = err.message;
    return l;
  }
  syntax::TokenStream converted;
  expand::test::dollar_groups_to_none(l->tokens, 0, l->tokens.size(), converted);
  l->tokens = std::move(converted);
  return l;
}

// "error: MESSAGE @ WHERE" or describe() of the record.
inline std::string outcome(const Lexed& l,
                           const std::variant<InstrumentArgs, syntax::ParseError>& r) {
  if (const auto* e = std::get_if<syntax::ParseError>(&r)) {
    return "error: " + e->message() + " @ " + l.where(e->span());
  }
  return describe(std::get<InstrumentArgs>(r));
}

// Lexes `source` and parses it as the whole argument list.
inline std::string parse_outcome(std::string_view source) {
  auto l = lex_args(source);
  if (!l->ok) return "lex error: " + l->lex_error;
  return outcome(*l, parse_instrument_args(l->tokens));
}

struct Case {
  const char* input;
  const char* expected;
};

// Runs a table: each input's outcome must equal its expectation.
inline void check_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(c.input), c.expected) << "input: " << c.input;
  }
}

}  // namespace korvith::attr::test
