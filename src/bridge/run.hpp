#pragma once
// The guarded body of the core's C entry points: decode, expand, encode, and turn every
// failure, C++ exceptions included, into compile-error tokens. Nothing escapes to rustc.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/wire.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::bridge {

// Status codes of the C entry points.
inline constexpr int kStatusOk = 0;        // the output holds tokens (maybe a compile error)
inline constexpr int kStatusNoOutput = 1;  // not even an error could be encoded (no memory)
inline constexpr int kStatusBadCall = 2;   // a null output pointer

// What an expansion hands back: its tokens, and whether trees that reproduce input trees
// may go back as REEMIT (test modes turn it off to exercise the rebuilding).
struct Expansion {
  syntax::TokenStream tokens;
  bool reemit = true;
};

// The encoded `::core::compile_error! { "the `instrument` macro failed: REASON" }` at the
// call site. Throws std::bad_alloc only.
std::vector<std::uint8_t> encode_failure(std::string_view reason);

// Copies `bytes` into a buffer that korvith_free releases.
int hand_over(const std::vector<std::uint8_t>& bytes, std::uint8_t** out,
              std::size_t* out_len) noexcept;

template <class Expand>
int run_expansion(const std::uint8_t* in, std::size_t in_len, std::uint8_t** out,
                  std::size_t* out_len, Expand&& expand) noexcept {
  if (out == nullptr || out_len == nullptr) return kStatusBadCall;
  *out = nullptr;
  *out_len = 0;
  try {
    std::vector<std::uint8_t> bytes;
    std::string reason;
    bool failed = false;
    try {
      DecodedInput input;
      WireError error;
      if (!decode_input(in, in_len, input, error)) {
        failed = true;
        reason = "malformed input from the shim: " + error.message + " at byte " +
                 std::to_string(error.offset);
      } else {
        syntax::TextArena arena;
        Expansion result = expand(static_cast<const DecodedInput&>(input), arena);
        std::optional<ReemitIndex> index;
        if (result.reemit) index.emplace(input);
        if (!encode_output(result.tokens, input.span_count, index ? &*index : nullptr, bytes,
                           error)) {
          failed = true;
          reason = "invalid output tokens: " + error.message;
        }
      }
    } catch (const std::bad_alloc&) {
      failed = true;
      reason = "out of memory";
    } catch (const std::exception& e) {
      failed = true;
      reason = e.what();
    } catch (...) {
      failed = true;
      reason = "unknown exception";
    }
    if (failed) bytes = encode_failure(reason.empty() ? "unknown error" : reason);
    return hand_over(bytes, out, out_len);
  } catch (...) {
    return kStatusNoOutput;
  }
}

}  // namespace korvith::bridge
