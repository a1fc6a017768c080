#pragma once
#include <cstdint>

namespace korvith::syntax {

// A span is an opaque handle supplied by the host: an index into the host's own table of
// source locations. The core never invents a position; 0 always means the call site.
using Span = std::uint32_t;
inline constexpr Span kCallSite = 0;

}  // namespace korvith::syntax
