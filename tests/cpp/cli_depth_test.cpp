// korvith-expand on inputs whose depth it does not choose: trees as deep as a chain of
// 200,000 operators, and nestings far past the parser's limit, end with an exit status
// and linear output instead of a crash; so does memory running out.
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

// Runs korvith-expand with `args` on `source` written to x.rs in a scratch directory, after
// the shell command `prefix`.
Outcome run_expand(const std::string& args, const std::string& source,
                   const std::string& prefix = "") {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("korvith_cli_depth_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "x.rs", std::ios::binary) << source;
  const std::string cmd = "cd '" + dir.string() + "' && " + prefix + "'" +
                          expand_binary().string() + "' " + args + " x.rs > out.txt 2> err.txt";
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

// A function whose body is N nested blocks: the full parser gives up at its depth limit,
// the fallback instruments the body, and the printed expansion (and --reprint) grows like
// the input: ten times the depth, about ten times the output (a bit less: the first 64
// levels are indented lines), where an indented line per
// level made it a hundred times.
TEST(CliDepth, NestedBlocksPrintInLinearSpace) {
  auto nested = [](int n) {
    return "#[korvith::instrument]\nfn f() " + repeat("{", n) + repeat("}", n) + "\n";
  };
  for (const char* mode : {"", "--reprint"}) {
    const Outcome shallow = run_expand(mode, nested(10000));
    const Outcome deep = run_expand(mode, nested(100000));
    ASSERT_EQ(shallow.status, 0) << mode << ": " << shallow.err;
    ASSERT_EQ(deep.status, 0) << mode << ": " << deep.err;
    const double ratio = static_cast<double>(deep.out_size) / static_cast<double>(shallow.out_size);
    EXPECT_GT(ratio, 5) << mode;
    EXPECT_LT(ratio, 12) << mode;
  }
}

// A failure of the tool itself (here memory running out) is one line and status 2.
TEST(CliDepth, OutOfMemoryIsOneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  const std::string source =
      "#[korvith::instrument]\nfn f() " + repeat("{", 100000) + repeat("}", 100000) + "\n";
  const Outcome r = run_expand("", source, "ulimit -v 20000 && ");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "korvith-expand: error: out of memory\n");
#endif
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
