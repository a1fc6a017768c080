// Values inside the none-delimited groups of macro fragments (see parser.hpp).
#include "syntax/parser.hpp"

namespace korvith::syntax {

std::size_t Parser::enter_fragment() {
  std::size_t entered = 0;
  while (pos_ < scope_end_) {
    const Token& t = (*tokens_)[pos_];
    if (!t.is_group(Delimiter::None)) break;
    // Past the outermost group, only a group that is the whole content is the value's own
    // wrapper (`$e` handed through two macros); a group among other trees is part of the
    // value.
    if (entered > 0 && t.end != scope_end_) break;
    scopes_.push_back(Scope{pos_, scope_end_, scope_span_});
    scope_end_ = t.end;
    scope_span_ = last_tree_span(pos_ + 1, t.end, t.close);
    ++pos_;
    ++entered;
  }
  return entered;
}

// rustc gives a fragment's group the span of the `$v` that wrote it into the macro's
// output, so an error at the end of the value lands on the value's last token tree (a
// group's closing delimiter) instead, in the macro call. `fallback` for an empty group.
Span Parser::last_tree_span(std::size_t begin, std::size_t end, Span fallback) const {
  const TokenStream& ts = *tokens_;
  std::size_t last = end;
  for (std::size_t i = begin; i < end; i = ts.tree_end(i)) last = i;
  if (last == end) return fallback;
  return ts[last].is_group() ? ts[last].close : ts[last].span;
}

bool Parser::exit_fragment(std::size_t groups) {
  if (groups == 0) return true;
  const bool ok = at_end() || error_here(kUnexpectedToken);
  for (std::size_t k = 0; k < groups; ++k) exit_group();
  return ok;
}

}  // namespace korvith::syntax
