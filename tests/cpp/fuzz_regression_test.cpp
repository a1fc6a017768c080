// Replays every fuzzer input the repository keeps, through the fuzz targets' own check
// functions: fuzz/regressions/<target>/ (each a crash a fuzzer once found) and
// fuzz/corpus/<target>/ (the seeds). A crash found by a fuzzer stays fixed once its input
// is committed to fuzz/regressions/<target>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/lex_parse_check.hpp"
#include "../../fuzz/wire_check.hpp"

namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  if (const char* dir = std::getenv("KORVITH_SOURCE_DIR"); dir != nullptr && *dir != 0) {
    return dir;
  }
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

// Every regular file of fuzz/regressions/<target>/ and fuzz/corpus/<target>/, sorted.
std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"regressions", "corpus"}) {
    const fs::path dir = source_dir() / "fuzz" / kind / target;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name != "README.md" && name[0] != '.') {
        files.push_back(e.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegression, LexParseInputsAllBehave) {
  const std::vector<fs::path> files = inputs_of("lex_parse");
  // The seed corpus is committed: finding nothing means the path is wrong.
  ASSERT_FALSE(files.empty()) << "no inputs under " << (source_dir() / "fuzz");
  for (const fs::path& file : files) {
    const std::vector<std::uint8_t> bytes = read_bytes(file);
    EXPECT_EQ(korvith::fuzz::check_lex_parse(bytes.data(), bytes.size()), "") << file.string();
  }
}

TEST(FuzzRegression, WireInputsAllBehave) {
  const std::vector<fs::path> files = inputs_of("wire");
  ASSERT_FALSE(files.empty()) << "no inputs under " << (source_dir() / "fuzz");
  for (const fs::path& file : files) {
    const std::vector<std::uint8_t> bytes = read_bytes(file);
    EXPECT_EQ(korvith::fuzz::check_wire(bytes.data(), bytes.size()), "") << file.string();
  }
}

// Text inputs reach the expander as the shim would encode them.
TEST(FuzzRegression, WireTextInputsAreEncodedAsTheShimWould) {
  const std::string text = "skip_all\nfn f() {}";
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(korvith::fuzz::wire_bytes_of(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size(), bytes));
  korvith::bridge::DecodedInput input;
  korvith::bridge::WireError error;
  ASSERT_TRUE(korvith::bridge::decode_input(bytes.data(), bytes.size(), input, error))
      << error.message;
  EXPECT_EQ(input.args.size(), 1u);
  EXPECT_EQ(input.item.size(), 4u);  // `fn` `f` `()` `{}`
}

// The checker itself: a printed stream that differs from its input is reported.
TEST(FuzzRegression, TokenDifferenceIsReported) {
  korvith::syntax::TokenStream a;
  korvith::syntax::TokenStream b;
  a.push_ident("x", 1);
  b.push_ident("x", 2);
  EXPECT_NE(korvith::fuzz::first_token_difference(a, b), "");
  b.clear();
  b.push_ident("x", 1);
  EXPECT_EQ(korvith::fuzz::first_token_difference(a, b), "");
  b.push_punct(';', korvith::syntax::Spacing::Alone, 3);
  EXPECT_NE(korvith::fuzz::first_token_difference(a, b), "");
}

}  // namespace
