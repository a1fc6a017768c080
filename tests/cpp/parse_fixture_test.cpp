// The fixtures in tests/syntax/*.rs (real Rust that rustc compiles, modern.rs holding the
// newest stable syntax) parse as whole files, and printing the tree gives back every token
// with its span.
//
// With KORVITH_RUSTC set to a rustc binary, RustcCompilesFixtures also checks that rustc
// compiles each of them (`--crate-type lib`, edition 2024 unless the first line says
// `// edition: YEAR`).
//
// EveryNodeKindIsProducedBySomeRow: each node kind shows in an expected tree of the parser
// tests' tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/parse_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"

namespace korvith::syntax {
namespace {

std::vector<std::filesystem::path> fixtures() {
  const char* root = std::getenv("KORVITH_SOURCE_DIR");
  std::vector<std::filesystem::path> out;
  if (!root) return out;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(root) / "tests" / "syntax")) {
    if (e.path().extension() == ".rs") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Empty when the file parses and round-trips; else what went wrong.
std::string parse_and_round_trip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TokenStream tokens;
  SourceMap map;
  TextArena arena;
  LexError lex_error;
  if (!lex(source, tokens, map, arena, lex_error)) return "lex error: " + lex_error.message;
  SyntaxTree tree(tokens);
  Parser p(tokens, tree);
  if (!grammar::parse_source_file(p) || !p.expect_end()) {
    return test::describe_error(p.take_error(), map);
  }
  if (std::string bad = test::check_tree(tree); !bad.empty()) return bad;
  TokenStream printed;
  tree.print_walk(tree.last(), printed);
  if (printed.size() != tokens.size()) return "printed a different number of tokens";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& a = tokens[i];
    const Token& b = printed[i];
    if (!same_tokens(tokens, i, i + 1, printed, i, i + 1) || a.span != b.span || a.open != b.open ||
        a.close != b.close || a.end != b.end) {
      const SourceLocation& loc = map.at(a.span);
      return "printed token " + std::to_string(i) + " differs (input " + std::to_string(loc.line) +
             ":" + std::to_string(loc.column) + ")";
    }
  }
  return {};
}

TEST(ParseFixture, ModernSyntaxIsPresent) {
  const auto files = fixtures();
  ASSERT_FALSE(files.empty()) << "KORVITH_SOURCE_DIR must name the source directory";
  EXPECT_NE(std::find_if(files.begin(), files.end(),
                         [](const auto& f) { return f.filename() == "modern.rs"; }),
            files.end());
}

TEST(ParseFixture, EachParsesAndRoundTrips) {
  for (const auto& f : fixtures()) {
    EXPECT_EQ(parse_and_round_trip(f), "") << f;
  }
}

// The edition a fixture's first line names (`// edition: 2015`), else 2024.
std::string edition_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  const std::string marker = "// edition: ";
  return first.rfind(marker, 0) == 0 ? first.substr(marker.size()) : "2024";
}

TEST(ParseFixture, RustcCompilesFixtures) {
  const char* rustc = std::getenv("KORVITH_RUSTC");
  if (!rustc) GTEST_SKIP() << "set KORVITH_RUSTC to a rustc binary to run";
  const std::string out = testing::TempDir() + "/korvith_fixture.rmeta";
  for (const auto& f : fixtures()) {
    const std::string cmd = std::string(rustc) + " --edition " + edition_of(f) +
                            " --crate-type lib --emit metadata -o " + out + " " + f.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
}

// Every node kind is produced by some grammar rule: some row of the parser tests' tables
// (tests/cpp/parse_*_test.cpp, whose expected trees check_table compares with the parser's)
// shows it as `(Kind`. A kind no rule produces is to be parsed or deleted.
TEST(ParseTables, EveryNodeKindIsProducedBySomeRow) {
  const char* root = std::getenv("KORVITH_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "KORVITH_SOURCE_DIR must name the source directory";
  std::string tables;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(root) / "tests" / "cpp")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("parse_", 0) != 0 || name.find("_test.cpp") == std::string::npos) continue;
    std::ifstream in(e.path(), std::ios::binary);
    tables.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(tables.empty());
  for (std::size_t k = 0; k < kNodeKindCount; ++k) {
    const std::string kind = "(" + std::string(node_kind_name(static_cast<NodeKind>(k)));
    bool shown = false;
    for (std::size_t at = tables.find(kind); at != std::string::npos && !shown;
         at = tables.find(kind, at + 1)) {
      const char next = at + kind.size() < tables.size() ? tables[at + kind.size()] : '\0';
      shown = next == ' ' || next == ':' || next == ')';
    }
    EXPECT_TRUE(shown) << kind.substr(1) << " appears in no parse table row";
  }
}

}  // namespace
}  // namespace korvith::syntax
