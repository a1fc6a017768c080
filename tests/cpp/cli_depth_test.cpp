// korvith-expand on inputs whose depth it does not choose: trees as deep as a chain of
// 200,000 operators, and nestings far past the parser's limit, end with an exit status
// and linear output instead of a crash.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/small_stack.hpp"

namespace {

namespace fs = std::filesystem;

fs::path expand_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "korvith-expand";
}

struct Outcome {
  int status = -1;  // -1: killed by a signal
  std::uintmax_t out_size = 0;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs korvith-expand with `args` on `source` written to x.rs in a scratch directory.
Outcome run_expand(const std::string& args, const std::string& source) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("korvith_cli_depth_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "x.rs", std::ios::binary) << source;
  const std::string cmd = "cd '" + dir.string() + "' && '" + expand_binary().string() + "' " +
                          args + " x.rs > out.txt 2> err.txt";
  const int raw = std::system(cmd.c_str());
  Outcome r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::error_code ec;
  r.out_size = fs::file_size(dir / "out.txt", ec);
  r.err = slurp(dir / "err.txt");
  fs::remove_all(dir, ec);
  return r;
}

using korvith::test::repeat;

TEST(CliDepth, DeepTreesDumpInLinearSpace) {
  const int n = 200000;
  const std::string chains[] = {
      "fn f() { a" + repeat(" + a", n) + " }",
      "fn f() { if a {}" + repeat(" else if a {}", n) + " }",
      "fn f() { x" + repeat(".g()", n) + " }",
  };
  for (const std::string& source : chains) {
    const Outcome r = run_expand("--dump-tree", source);
    EXPECT_EQ(r.status, 0) << source.substr(0, 20) << ": " << r.err;
    // A line per node, each of bounded width.
    EXPECT_GT(r.out_size, source.size());
    EXPECT_LT(r.out_size, 400 * source.size()) << source.substr(0, 20);
  }
}

TEST(CliDepth, NestingPastTheLimitIsAnError) {
  const std::string source = "fn f() { " + repeat("(", 100000) + "1" + repeat(")", 100000) + " }";
  for (const char* mode : {"--parse", "--dump-tree", "--round-trip"}) {
    const Outcome r = run_expand(mode, source);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.err.find("error: nesting too deep"), std::string::npos) << mode << ": " << r.err;
  }
}

}  // namespace
