#pragma once
// Helpers for the argument-grammar tests: lex an argument string, run the whole argument
// parse, and say where a span lands as the token's text (with its occurrence when the text
// repeats), so expectations read like the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "attr/instrument_args.hpp"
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

  // "call site" for span 0; otherwise the text of the token the span belongs to (`(`/`)`
  // for a group's delimiters), followed by `#n` when it is the n-th (n > 1) token with that
  // text in source order.
  std::string where(syntax::Span span) const {
    if (span == syntax::kCallSite) return "call site";
    struct Mark {
      std::uint32_t line, column;
      std::string text;
      syntax::Span span;
    };
    std::vector<Mark> marks;
    static constexpr const char* kOpen[] = {"(", "{", "[", "<none>"};
    static constexpr const char* kClose[] = {")", "}", "]", "</none>"};
    for (const syntax::Token& t : tokens.tokens()) {
      auto add = [&](syntax::Span s, std::string text) {
        const syntax::SourceLocation& loc = map.at(s);
        marks.push_back({loc.line, loc.column, std::move(text), s});
      };
      switch (t.kind) {
        case syntax::TokenKind::Ident:
        case syntax::TokenKind::Literal:
          add(t.span, std::string(t.text));
          break;
        case syntax::TokenKind::Punct:
          add(t.span, std::string(1, t.punct));
          break;
        case syntax::TokenKind::Group: {
          const auto d = static_cast<std::size_t>(t.delimiter);
          add(t.open, kOpen[d]);
          add(t.close, kClose[d]);
          if (t.span == span) span = t.open;  // a whole group is named by its opening
          break;
        }
      }
    }
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].span != span) continue;
      std::size_t n = 1;
      for (std::size_t j = 0; j < i; ++j) {
        if (marks[j].text == marks[i].text && marks[j].span != marks[i].span) ++n;
      }
      return n == 1 ? marks[i].text : marks[i].text + "#" + std::to_string(n);
    }
    return "span " + std::to_string(span);
  }

  // The tokens as text, each token whose span is not the call site followed by
  // `@where`; a group's mark is that of its opening delimiter.
  std::string marked(const syntax::TokenStream& ts) const {
    std::string out;
    std::vector<std::pair<std::size_t, const syntax::Token*>> open;
    auto close_groups = [&](std::size_t i) {
      while (!open.empty() && open.back().first == i) {
        const syntax::Token& g = *open.back().second;
        static constexpr const char* kClose[] = {")", "}", "]", ""};
        out += ' ';
        out += kClose[static_cast<std::size_t>(g.delimiter)];
        if (g.close != syntax::kCallSite) out += "@" + where(g.close);
        open.pop_back();
      }
    };
    for (std::size_t i = 0; i < ts.size(); ++i) {
      close_groups(i);
      const syntax::Token& t = ts[i];
      if (!out.empty()) out += ' ';
      switch (t.kind) {
        case syntax::TokenKind::Ident:
        case syntax::TokenKind::Literal:
          out += t.text;
          break;
        case syntax::TokenKind::Punct:
          out += t.punct;
          break;
        case syntax::TokenKind::Group: {
          static constexpr const char* kOpen[] = {"(", "{", "[", ""};
          out += kOpen[static_cast<std::size_t>(t.delimiter)];
          open.emplace_back(t.end, &t);
          break;
        }
      }
      const syntax::Span s = t.is_group() ? t.open : t.span;
      if (s != syntax::kCallSite) out += "@" + where(s);
      if (t.is_group() && t.end == i + 1) close_groups(i + 1);
    }
    close_groups(ts.size());
    return out;
  }
};

inline std::unique_ptr<Lexed> lex_args(std::string_view source) {
  auto l = std::make_unique<Lexed>();
  l->source = std::string(source);
  syntax::LexError err;
  l->ok = syntax::lex(l->source, l->tokens, l->map, l->arena, err);
  if (!l->ok) l->lex_error = err.message;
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
