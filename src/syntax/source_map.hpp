#pragma once
#include <cstdint>
#include <vector>

#include "syntax/span.hpp"

namespace korvith::syntax {

// Positions of source text, for the CLI and the tests: there a span is an index into this
// table (0 stays the call site). Lines and columns count from 1; columns count characters.
struct SourceLocation {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
};

class SourceMap {
 public:
  SourceMap() : locations_(1) {}
  Span add(SourceLocation loc) {
    locations_.push_back(loc);
    return static_cast<Span>(locations_.size() - 1);
  }
  const SourceLocation& at(Span s) const { return locations_[s < locations_.size() ? s : 0]; }
  std::size_t size() const { return locations_.size(); }
  void reserve(std::size_t n) { locations_.reserve(n); }

 private:
  std::vector<SourceLocation> locations_;
};

}  // namespace korvith::syntax
