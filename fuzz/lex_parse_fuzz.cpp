// libFuzzer target: arbitrary bytes through the lexer, the whole-file grammar and the
// printers (see lex_parse_check.hpp for what counts as a bug). Built by the `fuzz` CMake
// preset under ASan and UBSan; scripts/test.sh runs it for a bounded time.
//
//   build/fuzz/lex_parse_fuzz WORK_DIR fuzz/corpus/lex_parse -max_total_time=30
//
// A crash it finds goes into fuzz/regressions/lex_parse/, where fuzz_regression_test
// replays it on every test run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lex_parse_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = korvith::fuzz::check_lex_parse(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "lex_parse_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
