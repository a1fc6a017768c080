// The core's C entry for the Rust shim (crates/korvith-macros/src/lib.rs).
#include <cstdlib>
#include <cstring>

#include "bridge/c_api.hpp"
#include "bridge/run.hpp"
#include "lib/compile_error.hpp"
#include "lib/instrument.hpp"

namespace korvith::bridge {

std::vector<std::uint8_t> encode_failure(std::string_view reason) {
  // Declared first and kept until the bytes are encoded, since token texts may be views into it.
  syntax::TextArena arena;
  syntax::TokenStream tokens;
  std::string message = "the `instrument` macro failed: ";
  message += reason;
  lib::render_compile_error(syntax::ParseError::at(syntax::kCallSite, std::move(message)), tokens,
                            arena);
  std::vector<std::uint8_t> bytes;
  // A span count of 1 admits index 0 alone, and with no ReemitIndex each token is written out in
  // full.
  WireError error;
  // Call-site spans and fixed texts: this cannot fail validation.
  encode_output(tokens, 1, nullptr, bytes, error);
  return bytes;
}

int hand_over(const std::vector<std::uint8_t>& bytes, std::uint8_t** out,
              std::size_t* out_len) noexcept {
  // The outputs stay as run_expansion set them, null and 0, so an empty result needs no buffer.
  if (bytes.empty()) return kStatusOk;
  // malloc pairs with the free in korvith_free, and it returns null instead of throwing, which
  // this noexcept function relies on.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (buffer == nullptr) return kStatusNoOutput;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *out = buffer;
  *out_len = bytes.size();
  return kStatusOk;
}

}  // namespace korvith::bridge

extern "C" int korvith_instrument(const std::uint8_t* in, std::size_t in_len, std::uint8_t** out,
                                  std::size_t* out_len) noexcept {
  using namespace korvith;
  return bridge::run_expansion(
      in, in_len, out, out_len, [](const bridge::DecodedInput& input, syntax::TextArena& arena) {
        // `true` lets unchanged input trees go back as references.
        return bridge::Expansion{lib::instrument(input.args, input.item, arena), true};
      });
}

extern "C" void korvith_free(std::uint8_t* buffer) noexcept { std::free(buffer); }
