#pragma once
// The core's C entry points. The Rust shim declares the same functions in
// crates/korvith-macros/src/lib.rs and bridge.rs; the test-only probe crate declares
// korvith_probe. Status codes: bridge/run.hpp.
#include <cstddef>
#include <cstdint>

extern "C" {

// Expands one `#[instrument]`: `in` is the shim's input buffer (bridge/wire.hpp). On
// status 0, `*out` holds `*out_len` bytes of output tokens (null when there are none), to be
// released with korvith_free; every failure of the core is a compile error in that output.
int korvith_instrument(const std::uint8_t* in, std::size_t in_len, std::uint8_t** out,
                       std::size_t* out_len) noexcept;

void korvith_free(std::uint8_t* buffer) noexcept;

// Test modes of the same guard (bridge/probe.cpp): `mode` 0 round trip rebuilt, 1 round
// trip re-emitted, 2 error on the k-th token, 3 error on the k-th group's closing delimiter,
// 4 throw, 5 token listing (reads `positions`: line and column of every span).
int korvith_probe(std::uint32_t mode, std::uint32_t k, const std::uint32_t* positions,
                  std::size_t positions_len, const std::uint8_t* in, std::size_t in_len,
                  std::uint8_t** out, std::size_t* out_len) noexcept;
}
