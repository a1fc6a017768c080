// korvith-expand run as a program on the fixtures under tests/cli/: for each FIXTURE.rs its
// standard output is compared with FIXTURE.out and its standard error, followed by a line
// `exit status: N`, with FIXTURE.err. The directory names the mode:
//
//   tests/cli/expand/    korvith-expand --verbose FIXTURE.rs
//   tests/cli/annotate/  korvith-expand --annotate-all FIXTURE.rs
//   tests/cli/reprint/   korvith-expand --reprint FIXTURE.rs
//
// It runs in the fixture's directory, so paths in diagnostics are the bare file name.
// KORVITH_BLESS=1 writes the expected files from what the program printed. That the
// expanded fixtures compile is checked by scripts/checks/51-expand-compiles.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  if (const char* dir = std::getenv("KORVITH_SOURCE_DIR")) return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

fs::path fixtures_dir() { return source_dir() / "tests" / "cli"; }

// korvith-expand is built next to the test programs.
fs::path expand_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "korvith-expand";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs korvith-expand with `args` in `dir`.
Outcome run_expand(const fs::path& dir, const std::string& args) {
  const fs::path tmp = fs::temp_directory_path() / ("korvith_cli_" + std::to_string(::getpid()) +
                                                    "_" + std::to_string(std::rand()));
  fs::create_directories(tmp);
  const std::string cmd = "cd " + quoted(dir.string()) + " && " + quoted(expand_binary().string()) +
                          " " + args + " >" + quoted((tmp / "out").string()) + " 2>" +
                          quoted((tmp / "err").string());
  const int raw = std::system(cmd.c_str());
  Outcome r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(tmp / "out");
  r.err = read_file(tmp / "err");
  fs::remove_all(tmp);
  return r;
}

struct Fixture {
  std::string mode;  // the directory under tests/cli
  std::string name;  // the file name without .rs
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.mode << "/" << f.name << ".rs"; }

std::string flags_for(const std::string& mode) {
  if (mode == "expand") return "--verbose";
  if (mode == "annotate") return "--annotate-all";
  return "--reprint";
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> list;
  for (const char* mode : {"expand", "annotate", "reprint"}) {
    const fs::path dir = fixtures_dir() / mode;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".rs") list.push_back({mode, e.path().stem().string()});
    }
  }
  std::sort(list.begin(), list.end(), [](const Fixture& a, const Fixture& b) {
    return a.mode + "/" + a.name < b.mode + "/" + b.name;
  });
  return list;
}

class CliFixture : public testing::TestWithParam<Fixture> {};

TEST_P(CliFixture, MatchesExpectedOutput) {
  const Fixture& f = GetParam();
  const fs::path dir = fixtures_dir() / f.mode;
  const Outcome r = run_expand(dir, flags_for(f.mode) + " " + quoted(f.name + ".rs"));
  const std::string err = r.err + "exit status: " + std::to_string(r.status) + "\n";
  const fs::path out_file = dir / (f.name + ".out");
  const fs::path err_file = dir / (f.name + ".err");
  if (std::getenv("KORVITH_BLESS") != nullptr) {
    write_file(out_file, r.out);
    write_file(err_file, err);
    return;
  }
  ASSERT_TRUE(fs::exists(out_file)) << out_file << " is missing (KORVITH_BLESS=1 writes it)";
  EXPECT_EQ(r.out, read_file(out_file)) << "stdout of " << f.mode << "/" << f.name << ".rs";
  EXPECT_EQ(err, read_file(err_file)) << "stderr of " << f.mode << "/" << f.name << ".rs";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliFixture, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<Fixture>& info) {
                           return info.param.mode + "_" + info.param.name;
                         });

TEST(CliExpand, FixturesAreFound) {
  const std::vector<Fixture> list = fixtures();
  for (const char* mode : {"expand", "annotate", "reprint"}) {
    EXPECT_TRUE(
        std::any_of(list.begin(), list.end(), [&](const Fixture& f) { return f.mode == mode; }))
        << "no fixture in " << (fixtures_dir() / mode);
  }
}

// A scratch directory holding one file, removed afterwards.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& text)
      : dir_(fs::temp_directory_path() /
             ("korvith_cli_in_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()))) {
    fs::create_directories(dir_);
    write_file(dir_ / "in.rs", text);
  }
  ~ScratchFile() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

TEST(CliExpand, QuietWithoutVerboseAndDeterministic) {
  const fs::path dir = fixtures_dir() / "expand";
  const Outcome verbose = run_expand(dir, "--verbose places.rs");
  const Outcome quiet = run_expand(dir, "places.rs");
  const Outcome again = run_expand(dir, "places.rs");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(verbose.err.find(": note: `add` instrumented through the full path"),
            std::string::npos);
  EXPECT_EQ(quiet.out, verbose.out);
  EXPECT_EQ(quiet.out, again.out);
}

// Byte offsets: what lies outside the item is kept byte for byte, a byte order mark and
// CRLF line ends included, and a multi-byte character before the attribute on its line
// does not shift the cut.
TEST(CliExpand, KeepsTheRestOfTheFileByteForByte) {
  const std::string before = "\xEF\xBB\xBF// h\xC3\xA9llo\r\n/* \xC3\xA9\xC3\xA9 */ ";
  const std::string after = " // tail \xC3\xBC\r\nfn plain() {}\r\n";
  const ScratchFile f(before + "#[instrument]\r\nfn f() {}" + after);
  const Outcome r = run_expand(f.dir(), "in.rs");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.out.size(), before.size() + after.size());
  EXPECT_EQ(r.out.substr(0, before.size()), before);
  EXPECT_EQ(r.out.substr(r.out.size() - after.size()), after);
  const std::string middle =
      r.out.substr(before.size(), r.out.size() - before.size() - after.size());
  EXPECT_EQ(middle.rfind("fn f() {", 0), 0u) << middle;
  EXPECT_EQ(middle.back(), '}') << middle;
  EXPECT_NE(middle.find("\"f\""), std::string::npos) << middle;
}

// Diagnostics point where the error is; a call-site error points at the attribute.
TEST(CliExpand, DiagnosticPositions) {
  const ScratchFile f(
      "fn a() {}\n"
      "  #[instrument(skip(nope))] fn b(x: u8) {}\n"
      "#[instrument(level = 9)]\n"
      "fn c() {}\n");
  const Outcome r = run_expand(f.dir(), "in.rs");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "in.rs:2:21: error: attempting to skip non-existent parameter\n"
            "in.rs:3:1: error: unexpected end of input, unknown verbosity level, expected one "
            "of \"trace\", \"debug\", \"info\", \"warn\", or \"error\", or a number 1-5\n");
  EXPECT_EQ(r.out.find("fn c"), std::string::npos) << "an argument error drops the item";
}

TEST(CliExpand, StatusForBadInput) {
  const ScratchFile f("fn f() { \"unterminated }\n");
  const Outcome lex_error = run_expand(f.dir(), "in.rs");
  EXPECT_EQ(lex_error.status, 1);
  EXPECT_NE(lex_error.err.find("in.rs:1:10: error: "), std::string::npos) << lex_error.err;
  EXPECT_EQ(lex_error.out, "");
  EXPECT_EQ(run_expand(f.dir(), "missing.rs").status, 2);
  EXPECT_EQ(run_expand(f.dir(), "--verbose --tokens in.rs").status, 2);
  EXPECT_EQ(run_expand(f.dir(), "--attribute=#[x] in.rs").status, 2);
}

TEST(CliAnnotate, AttributeTextIsChosen) {
  const ScratchFile f("impl S { pub fn f(&self) {} }\n");
  const Outcome r = run_expand(f.dir(), "--annotate-all '--attribute=#[a::b(c)]' in.rs");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "impl S { #[a::b(c)] pub fn f(&self) {} }\n");
}

}  // namespace
