#pragma once
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "syntax/parser.hpp"
#include "syntax/token.hpp"

namespace korvith::attr {

// The parameter names of `skip(a, b, ...)`: a set of identifiers, equal when their texts
// are equal (spans do not count). Iteration is in source order, so every build emits the
// same tokens; a hash set of the texts keeps lookups constant-time for long lists.
class Skips {
 public:
  // The identifier tokens, in source order, with their spans.
  const std::vector<syntax::Token>& idents() const { return idents_; }
  auto begin() const { return idents_.begin(); }
  auto end() const { return idents_.end(); }
  bool empty() const { return idents_.empty(); }
  std::size_t size() const { return idents_.size(); }
  bool contains(std::string_view text) const;
  // Adds `ident` unless an identifier with the same text is there; false when it was.
  bool insert(const syntax::Token& ident);

  // `skip(...)`: the keyword, a parenthesised group, a comma-separated list of any
  // identifiers (reserved words included; empty list and trailing comma accepted). A name
  // given twice fails with "tried to skip the same field twice" on the later one.
  static std::optional<Skips> parse(syntax::Parser& p);

 private:
  std::vector<syntax::Token> idents_;
  // Views of the identifiers' texts, which live in the argument tokens' text.
  std::unordered_set<std::string_view> texts_;
};

}  // namespace korvith::attr
