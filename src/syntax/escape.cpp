/*
 * Escapes text for Rust string output in one pass over its bytes, copying plain ASCII in runs and
 * handling the remaining bytes or characters one at a time.
 */
#include "syntax/escape.hpp"

#include "syntax/unicode_ident.hpp"

namespace korvith::syntax {
namespace {

// Writes lowercase hex without leading zeros. Six digits, hence the starting shift of 20, cover
// the largest code point, 0x10FFFF. For U+200B the shift drops to 12 and the digits are `200b`;
// stopping at shift 0 leaves one digit even for zero.
void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '}';
}

}  // namespace

void append_debug_escaped(std::string& out, std::string_view value, bool escape_single_quote) {
  const char* p = value.data();
  const std::size_t n = value.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of printable ASCII that need no escape go in one append.
    std::size_t j = i;
    while (j < n) {
      const auto b = static_cast<unsigned char>(p[j]);
      if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\' || (b == '\'' && escape_single_quote)) {
        break;
      }
      ++j;
    }
    if (j > i) {
      out.append(p + i, j - i);
      i = j;
      continue;
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\0': out += "\\0"; break;
        // Reached only with `escape_single_quote` set, because otherwise the run above has already
        // taken the quote.
        case '\'':
          if (escape_single_quote) out += '\\';
          out += '\'';
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            append_unicode_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const unicode::Decoded d = unicode::decode_utf8(p + i, n - i);
    if (d.len == 0) {
      out += "\xEF\xBF\xBD";
      // A failed decode has length 0, so the single-byte step is what keeps the loop moving.
      // Decoding resumes at the very next byte.
      ++i;
      continue;
    }
    if (unicode::is_debug_escaped(d.cp)) {
      append_unicode_escape(out, d.cp);
    } else {
      out.append(p + i, d.len);
    }
    i += d.len;
  }
}

}  // namespace korvith::syntax
