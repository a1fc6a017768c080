/*
 * Decodes and validates UTF-8, and classifies code points with direct tests for ASCII and a binary
 * search over range tables for the rest. Past ASCII, the validator advances by the length the
 * decoder returns and stops where that is 0, so both accept the same sequences.
 */
#include "syntax/unicode_ident.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace korvith::syntax::unicode {
namespace {

struct CodePointRange {
  char32_t lo;
  char32_t hi;
};

#include "syntax/unicode_tables.inc"

template <std::size_t N>
bool in_table(const CodePointRange (&table)[N], char32_t c) {
  // Finds the first range starting above `c`, so only the one before it can hold `c`; this needs
  // ranges sorted by `lo` and disjoint.
  const CodePointRange* it =
      std::upper_bound(std::begin(table), std::end(table), c,
                       [](char32_t v, const CodePointRange& r) { return v < r.lo; });
  return it != std::begin(table) && c <= (it - 1)->hi;
}

}  // namespace

Decoded decode_utf8(const char* p, std::size_t n) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) {
    return i < n && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t i) { return static_cast<char32_t>(p[i] & 0x3F); };
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which are
  // overlong.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {};
    return {(static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {};
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    // E0 80 80 gives 0, which is overlong, and ED A0 80 gives 0xD800, a surrogate.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {};
    const char32_t c =
        (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    if (c < 0x10000 || c > 0x10FFFF) return {};
    return {c, 4};
  }
  return {};
}

std::size_t find_invalid_utf8(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The mask tests the top bit of each byte, so byte order does not matter.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_utf8(p + i, n - i);
    if (d.len == 0) return i;
    i += d.len;
  }
  return std::string_view::npos;
}

bool is_xid_start(char32_t c) {
  // `_` is no start here, though is_xid_continue accepts it.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_table(kXidStart, c);
}

bool is_xid_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return in_table(kXidContinue, c);
}

bool is_debug_escaped(char32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  return in_table(kDebugEscaped, c);
}

}  // namespace korvith::syntax::unicode
