/*
 * Classifies the text of a literal token and decodes string and integer literals to their values.
 * The kind is judged from the leading characters, plus a scan for numbers, and the literal is not
 * validated. Integer decoding starts with that classification, while string decoding checks the
 * prefix itself. Both decoders work on the raw source text, quotes and suffix included, and answer
 * nullopt instead of reporting an error, so the caller supplies the message.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "syntax/parser.hpp"

namespace korvith::syntax {

LitKind literal_kind(std::string_view t) {
  if (t.empty()) return LitKind::Other;
  const char c = t[0];
  if (c == '"') return LitKind::Str;
  if (c == '\'') return LitKind::Char;
  // Both `r"` and `r#` count as raw strings, so a raw identifier must not be passed in as a
  // literal.
  if (c == 'r' && t.size() > 1 && (t[1] == '"' || t[1] == '#')) return LitKind::Str;
  if (c == 'b' && t.size() > 1) {
    if (t[1] == '\'') return LitKind::Byte;
    return LitKind::ByteStr;
  }
  if (c == 'c' && t.size() > 1) return LitKind::CStr;
  if (c >= '0' && c <= '9') {
    // Prefixed numbers are settled before the scan below, which would otherwise take the hex
    // digits `e` and `f` in `0xfe` for a float.
    if (t.size() > 1 && c == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
      return LitKind::Int;
    }
    for (char d : t) {
      if (d == '.' || d == 'e' || d == 'E') return LitKind::Float;
      if (d == 'f') return LitKind::Float;  // f32 / f64 suffix
      // Stopping here keeps the letters of the suffix out of the float test: `1usize` contains an
      // `e` but is an integer.
      if (d == 'u' || d == 'i') break;      // integer suffix
    }
    return LitKind::Int;
  }
  return LitKind::Other;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98
// 80. The caller has to rule out surrogates and values above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> string_value(std::string_view t) {
  if (t.empty()) return std::nullopt;
  if (t[0] == 'r') {
    std::size_t hashes = 0;
    std::size_t i = 1;
    while (i < t.size() && t[i] == '#') ++hashes, ++i;
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    const std::size_t start = i + 1;
    const std::size_t close = t.rfind('"');
    // With no closing quote, rfind lands on the opening one, which gives close < start. For
    // `r#"a"#`, start is 3, close is 4 and 6 - 4 - 1 = 1 character follows, matching the single
    // hash.
    if (close == std::string_view::npos || close < start || t.size() - close - 1 != hashes) {
      return std::nullopt;
    }
    return std::string(t.substr(start, close - start));
  }
  if (t[0] != '"') return std::nullopt;
  const std::size_t close = t.rfind('"');
  if (close == 0) return std::nullopt;
  // Anything after the closing quote is a suffix, which a string literal may not carry
  // when its value is needed.
  if (close + 1 != t.size()) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < close; ++i) {
    const char c = t[i];
    if (c == '\r' && i + 1 < close && t[i + 1] == '\n') continue;  // CRLF reads as LF
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash directly before the last quote has nothing to escape, as in `"\"`.
    if (++i >= close) return std::nullopt;
    switch (t[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'x': {
        if (i + 2 >= close) return std::nullopt;
        const int hi = hex_digit(t[i + 1]);
        const int lo = hex_digit(t[i + 2]);
        // The first digit may be at most 7, so `\x` yields only ASCII, up to 0x7F; `\x41` gives 4
        // * 16 + 1 = 65.
        if (hi < 0 || lo < 0 || hi > 7) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= close || t[i + 1] != '{') return std::nullopt;
        std::uint32_t cp = 0;
        std::size_t j = i + 2;
        int digits = 0;
        for (; j < close && t[j] != '}'; ++j) {
          if (t[j] == '_') continue;
          const int d = hex_digit(t[j]);
          // Six digits at most keep cp within 24 bits, so the multiplication cannot overflow
          // before the range check below.
          if (d < 0 || ++digits > 6) return std::nullopt;
          cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        if (j >= close || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return std::nullopt;
        }
        append_utf8(out, cp);
        // Leaves i on the `}`, which the loop's own increment then passes.
        i = j;
        break;
      }
      case '\n':
      case '\r': {
        // Line continuation: skip the newline and the whitespace after it.
        while (i + 1 < close &&
               (t[i + 1] == ' ' || t[i + 1] == '\t' || t[i + 1] == '\n' || t[i + 1] == '\r')) {
          ++i;
        }
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::uint64_t> integer_value(std::string_view t) {
  if (literal_kind(t) != LitKind::Int) return std::nullopt;
  unsigned base = 10;
  std::size_t i = 0;
  if (t.size() > 1 && t[0] == '0') {
    if (t[1] == 'x')
      base = 16, i = 2;
    else if (t[1] == 'o')
      base = 8, i = 2;
    else if (t[1] == 'b')
      base = 2, i = 2;
  }
  std::uint64_t value = 0;
  bool any = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '_') continue;
    int d = hex_digit(c);
    if (base != 16 && (c == 'e' || c == 'E')) d = -1;
    // In `0xffu8` both `f` digits count, giving 15 * 16 + 15 = 255, and `u` ends the number.
    if (d < 0 || static_cast<unsigned>(d) >= base) break;  // the suffix starts here
    any = true;
    // Tests for overflow before it happens. In base 10, 1844674407370955161 may still take a final
    // 5, which gives UINT64_MAX, but not a 6.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(d);
  }
  // A bare prefix such as `0x` has no digits and so no value.
  if (!any) return std::nullopt;
  return value;
}

}  // namespace korvith::syntax
