/*
 * Parses `skip(...)` into a list of identifiers that keeps source order, with a set of their texts
 * beside it for lookup and for refusing duplicates.
 */
#include "attr/skips.hpp"

#include "attr/kw.hpp"

namespace korvith::attr {

using syntax::Parser;

bool Skips::contains(std::string_view text) const { return texts_.count(text) != 0; }

bool Skips::insert(const syntax::Token& ident) {
  // The set decides first, so a duplicate leaves both containers unchanged.
  if (!texts_.insert(ident.text).second) return false;
  idents_.push_back(ident);
  return true;
}

std::optional<Skips> Skips::parse(Parser& p) {
  if (!kw::skip::parse(p) || !p.enter_group(syntax::Delimiter::Parenthesis)) {
    return std::nullopt;
  }
  std::vector<std::size_t> names;
  while (!p.at_end()) {
    const std::optional<std::size_t> ident =
        syntax::parse_fragment_value(p, [](Parser& q) { return q.parse_any_ident(); });
    if (!ident) return std::nullopt;
    names.push_back(*ident);
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return std::nullopt;
  }
  p.exit_group();
  // The whole list parses before duplicates are looked for.
  Skips skips;
  // In `skip(a, a, 1)` the malformed third item is therefore what gets reported, not the repeated
  // `a`.
  for (std::size_t i : names) {
    const syntax::Token& ident = p.tokens()[i];
    if (!skips.insert(ident)) {
      p.error_at(ident.span, "tried to skip the same field twice");
      return std::nullopt;
    }
  }
  return skips;
}

}  // namespace korvith::attr
