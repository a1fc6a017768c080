#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Unicode properties the lexer and the string escaper need, from generated range tables
// (tools/gen_unicode_ident.py; the Unicode version is named in unicode_tables.inc).
namespace korvith::syntax::unicode {

struct Decoded {
  char32_t cp = 0;
  std::uint32_t len = 0;  // 0: not a valid UTF-8 sequence
};

// Decodes the UTF-8 sequence at the start of `p` (n > 0 bytes available). Rejects overlong
// forms, surrogates and values above U+10FFFF.
Decoded decode_utf8(const char* p, std::size_t n);

// Offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t find_invalid_utf8(std::string_view text);

bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);

// Rust's Pattern_White_Space: what the lexer skips between tokens.
inline bool is_pattern_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029;
}

// True for the characters Rust's `char::escape_debug` writes as `\u{...}`: the
// non-printable ones (separators, controls, format, surrogates, private use, unassigned)
// and the grapheme extenders.
bool is_debug_escaped(char32_t c);

}  // namespace korvith::syntax::unicode
