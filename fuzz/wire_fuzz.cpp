// libFuzzer target: bytes into the core's C entry korvith_instrument, as the Rust shim
// hands them over (see wire_check.hpp: wire buffers as they are, other inputs as
// "ARGS\nITEM" source text). Built by the `fuzz` CMake preset under ASan and UBSan;
// scripts/test.sh runs it for a bounded time.
//
//   build/fuzz/wire_fuzz WORK_DIR fuzz/corpus/wire -max_total_time=30
//
// A crash it finds goes into fuzz/regressions/wire/, where fuzz_regression_test replays it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wire_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = korvith::fuzz::check_wire(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "wire_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
