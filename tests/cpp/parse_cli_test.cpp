// korvith-expand's parse modes run as a program: `--parse`, `--parse --round-trip`,
// `--round-trip`, `--dump-tree`, with their exit status and FILE:LINE:COL diagnostics.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// korvith-expand is built next to the test programs.
fs::path expand_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "korvith-expand";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `source` to x.rs in a scratch directory and runs korvith-expand there with `args`
// (the file name last); with the file `-`, x.rs is fed to standard input instead.
Outcome run_expand(const std::string& args, const std::string& source,
                   const std::string& file = "x.rs") {
  // One directory per process: ctest runs the cases side by side.
  const fs::path dir =
      fs::path(testing::TempDir()) / ("korvith_parse_cli_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "x.rs", std::ios::binary) << source;
  const std::string cmd = "cd '" + dir.string() + "' && '" + expand_binary().string() + "' " +
                          args + " " + file + (file == "-" ? " < x.rs" : "") +
                          " > out.txt 2> err.txt";
  const int raw = std::system(cmd.c_str());
  Outcome r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "out.txt");
  r.err = slurp(dir / "err.txt");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r;
}

TEST(ParseCli, AcceptedFilesExitZeroSilently) {
  const std::string ok = "#![allow(x)]\npub fn f<T: Clone>(x: T) -> T { x.clone() }\n";
  for (const char* mode : {"--parse", "--round-trip", "--parse --round-trip"}) {
    const Outcome r = run_expand(mode, ok);
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
    EXPECT_EQ(r.out, "") << mode;
    EXPECT_EQ(r.err, "") << mode;
  }
  const Outcome from_stdin = run_expand("--parse --round-trip", ok, "-");
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  const Outcome empty = run_expand("--round-trip", "");
  EXPECT_EQ(empty.status, 0) << empty.err;
}

TEST(ParseCli, ErrorsNameFileLineAndColumn) {
  const Outcome keyword = run_expand("--parse", "struct S;\nfn fn() {}\n");
  EXPECT_EQ(keyword.status, 1);
  EXPECT_EQ(keyword.err, "x.rs:2:4: error: expected identifier, found keyword `fn`\n");
  // At the end of the file: just past its last token.
  const Outcome end = run_expand("--parse --round-trip", "const X: u8 = 1\n\n");
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err, "x.rs:1:16: error: unexpected end of input, expected `;`\n");
  // At the end of a group: its closing delimiter.
  const Outcome group = run_expand("--parse", "struct S {\n  pub\n}\n");
  EXPECT_EQ(group.err, "x.rs:3:1: error: unexpected end of input, expected identifier\n");
  const Outcome leftover = run_expand("--parse", "fn f() {} }");
  EXPECT_EQ(leftover.status, 1);
  EXPECT_NE(leftover.err.find("x.rs:1:11: error: "), std::string::npos) << leftover.err;
}

TEST(ParseCli, UnreadableFileIsAUsageError) {
  const Outcome r = run_expand("--parse", "", "missing.rs");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot read missing.rs"), std::string::npos) << r.err;
}

TEST(ParseCli, DumpTreeIndentsNodesWithTokenRanges) {
  const Outcome r = run_expand("--dump-tree", "fn f() {}");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "SourceFile [0, 4) fn\n"
            "  Fn [0, 4) fn\n"
            "    Visibility [0, 0)\n"
            "    Signature [0, 3) fn\n"
            "      Name [1, 2) f\n"
            "      ParamList [2, 3)\n"
            "    BlockExpr [3, 4)\n");
}

}  // namespace
