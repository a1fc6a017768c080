#pragma once
// What the tests' token renderers share: a walk over a flat token stream that says where
// each group's content ends, delimiters as text, and a span named by the source token it
// belongs to. Each test keeps its own format on top of these, since expectations are
// written in it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/source_map.hpp"
#include "syntax/token.hpp"

namespace korvith::test {

// Calls `on_token(token)` for each token in order (a group at its opening delimiter) and
// `on_close(group)` once a group's content is done, innermost group first.
template <class OnToken, class OnClose>
void walk_tokens(const syntax::TokenStream& ts, OnToken&& on_token, OnClose&& on_close) {
  std::vector<std::size_t> open;
  auto close_groups = [&](std::size_t i) {
    while (!open.empty() && ts[open.back()].end <= i) {
      const syntax::Token& g = ts[open.back()];
      open.pop_back();
      on_close(g);
    }
  };
  for (std::size_t i = 0; i < ts.size(); ++i) {
    close_groups(i);
    on_token(ts[i]);
    if (ts[i].is_group()) open.push_back(i);
  }
  close_groups(ts.size());
}

// The tokens one space apart: `write_token(out, token)` appends a token (a group's opening
// delimiter with whatever marks it), `write_close(out, group)` a group's closing.
template <class WriteToken, class WriteClose>
std::string render_spaced(const syntax::TokenStream& ts, WriteToken&& write_token,
                          WriteClose&& write_close) {
  std::string out;
  auto space = [&] {
    if (!out.empty()) out += ' ';
  };
  walk_tokens(
      ts,
      [&](const syntax::Token& t) {
        space();
        write_token(out, t);
      },
      [&](const syntax::Token& g) {
        space();
        write_close(out, g);
      });
  return out;
}

// `(`, `{`, `[`, or `none` for a none-delimited group.
std::string_view open_text(syntax::Delimiter d, std::string_view none);
// `)`, `}`, `]`, or `none` for a none-delimited group.
std::string_view close_text(syntax::Delimiter d, std::string_view none);

// "call site" for span 0; otherwise the text of the token of `tokens` the span belongs to
// (`(`/`)` for a group's delimiters, `<none>`/`</none>` for a none-delimited one; a whole
// group is named by its opening), followed by `#n` when it is the n-th (n > 1) token with
// that text in source order; "span N" for a span no token has.
std::string span_name(const syntax::TokenStream& tokens, const syntax::SourceMap& map,
                      syntax::Span span);

}  // namespace korvith::test
