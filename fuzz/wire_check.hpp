#pragma once
// One input through the core's C entry, korvith_instrument: the decoder, the expander and
// the encoder, exactly as the Rust shim calls them. Shared by fuzz/wire_fuzz.cpp and the
// gtest that replays regressions and seeds (tests/cpp/fuzz_regression_test.cpp).
//
// An input that starts with the wire magic "KVW1" goes in as it is. Any other input is
// read as text: the first line is the attribute's arguments, the rest the item; both are
// lexed and encoded as the shim would, so the fuzzer reaches the expander with tokens that
// decode. Inputs that do not lex are skipped.
//
// What is a bug: a status other than ok, output that does not decode (spans outside the
// table, bad nesting, a REEMIT of no input tree), or different output for the same input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/c_api.hpp"
#include "bridge/run.hpp"
#include "bridge/wire.hpp"
#include "syntax/lexer.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::fuzz {

// The wire bytes for an input (see above); false when a text input does not lex.
inline bool wire_bytes_of(const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& bytes) {
  if (size >= 4 && std::memcmp(data, bridge::kInputMagic, 4) == 0) {
    bytes.assign(data, data + size);
    return true;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view args_text = text.substr(0, newline);
  const std::string_view item_text =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  syntax::TokenStream args;
  syntax::TokenStream item;
  syntax::SourceMap map;
  syntax::TextArena arena;
  syntax::LexError error;
  if (!syntax::lex(args_text, args, map, arena, error)) return false;
  if (!syntax::lex(item_text, item, map, arena, error)) return false;
  bytes = bridge::encode_input(args, item);
  return true;
}

struct Expanded {
  int status = -1;
  std::vector<std::uint8_t> bytes;
};

inline Expanded expand_once(const std::vector<std::uint8_t>& in) {
  Expanded result;
  std::uint8_t* out = nullptr;
  std::size_t out_len = 0;
  result.status = korvith_instrument(in.data(), in.size(), &out, &out_len);
  if (out != nullptr) {
    result.bytes.assign(out, out + out_len);
    korvith_free(out);
  }
  return result;
}

// Returns "" when the input behaves, else what went wrong.
inline std::string check_wire(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> in;
  if (!wire_bytes_of(data, size, in)) return "";

  const Expanded first = expand_once(in);
  if (first.status != bridge::kStatusOk) {
    return "korvith_instrument returned status " + std::to_string(first.status);
  }
  const Expanded second = expand_once(in);
  if (second.status != first.status || second.bytes != first.bytes) {
    return "two expansions of the same input differ";
  }

  bridge::DecodedInput input;
  bridge::WireError error;
  const bool decoded = bridge::decode_input(in.data(), in.size(), input, error);
  syntax::TokenStream tokens;
  if (!bridge::decode_output(first.bytes.data(), first.bytes.size(), decoded ? &input : nullptr,
                             tokens, error)) {
    return "the output does not decode: " + error.message + " at byte " +
           std::to_string(error.offset);
  }
  return "";
}

}  // namespace korvith::fuzz
