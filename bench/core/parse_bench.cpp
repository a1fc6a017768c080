// The syntax layer on real code: the .rs files of the corpus crates (the Debian packages
// scripts/corpus.sh installs, read from /usr/share/cargo/registry at startup; every case is
// skipped when they are absent).
//
//   BM_Lex              lex every file
//   BM_ParsePrint       parse every pre-lexed file as a source file, then print the tree
//                       (the token range copy the expander uses)
//   BM_ParsePrintWalk   the same, printed by print_walk (children assembled one by one)
//   BM_Scaling/K        the largest file repeated K times (1, 10, 100, 300; each copy a
//                       module), parsed and printed after one untimed round: the rate
//                       stays flat when the cost is linear
//
// Rates: bytes/s of source text and items/s = tokens/s (a group counts one token).
//
//   cmake --preset bench && cmake --build --preset bench && build/bench/parse_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace {

using namespace korvith::syntax;

constexpr const char* kRegistry = "/usr/share/cargo/registry";
constexpr std::string_view kCrates[] = {"syn",    "nom",     "itertools",   "bytes", "semver",
                                        "base64", "walkdir", "proc-macro2", "quote"};

// A file lexed once: its text, tokens and everything they point into.
struct Lexed {
  std::string text;
  TokenStream tokens;
  SourceMap map;
  TextArena arena;
};

bool is_corpus_crate(const std::string& dir_name) {
  for (std::string_view c : kCrates) {
    if (dir_name.size() > c.size() + 1 && dir_name.compare(0, c.size(), c) == 0 &&
        dir_name[c.size()] == '-' && std::isdigit(static_cast<unsigned char>(dir_name[c.size() + 1]))) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> read_corpus() {
  std::vector<std::string> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(kRegistry, ec)) return files;
  std::vector<std::filesystem::path> paths;
  for (const auto& dir : std::filesystem::directory_iterator(kRegistry, ec)) {
    if (!dir.is_directory() || !is_corpus_crate(dir.path().filename().string())) continue;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path(), ec)) {
      if (f.is_regular_file() && f.path().extension() == ".rs") paths.push_back(f.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> files = read_corpus();
  return files;
}

bool lex_into(Lexed& l) {
  LexError e;
  return lex(l.text, l.tokens, l.map, l.arena, e);
}

// Every corpus file that lexes, lexed once.
const std::vector<Lexed>& lexed_corpus() {
  static const std::vector<Lexed> files = [] {
    std::vector<Lexed> out(corpus().size());
    std::size_t n = 0;
    for (const std::string& text : corpus()) {
      out[n].text = text;
      if (lex_into(out[n])) ++n;
    }
    out.resize(n);
    return out;
  }();
  return files;
}

// Parses one lexed file into `tree` (its node storage reused from the last file, so that
// large inputs measure the parse rather than the kernel's first touch of fresh pages) and
// prints the tree; false when it does not parse.
bool parse_and_print(const TokenStream& tokens, SyntaxTree& tree, TokenStream& printed,
                     bool walk) {
  tree.rebind(tokens);
  tree.nodes().clear();
  Parser p(tokens, tree);
  if (!grammar::parse_source_file(p) || !p.expect_end()) return false;
  printed.clear();
  if (walk) {
    tree.print_walk(tree.last(), printed);
  } else {
    tree.print(tree.last(), printed);
  }
  benchmark::DoNotOptimize(printed.size());
  return true;
}

void BM_Lex(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("corpus crates not installed");
  std::size_t bytes = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& text : corpus()) {
      TokenStream out;
      SourceMap map;
      TextArena arena;
      LexError e;
      lex(text, out, map, arena, e);
      tokens += out.size();
      bytes += text.size();
      benchmark::DoNotOptimize(out.size());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(tokens));
}

void run_parse(benchmark::State& state, bool walk) {
  const std::vector<Lexed>& files = lexed_corpus();
  if (files.empty()) return state.SkipWithError("corpus crates not installed");
  std::size_t bytes = 0;
  std::size_t tokens = 0;
  TokenStream printed;
  SyntaxTree tree(files.front().tokens);
  for (auto _ : state) {
    for (const Lexed& f : files) {
      if (!parse_and_print(f.tokens, tree, printed, walk)) {
        return state.SkipWithError("a corpus file does not parse (run scripts/corpus.sh)");
      }
      bytes += f.text.size();
      tokens += f.tokens.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(tokens));
}

void BM_ParsePrint(benchmark::State& state) { run_parse(state, false); }
void BM_ParsePrintWalk(benchmark::State& state) { run_parse(state, true); }

void BM_Scaling(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("corpus crates not installed");
  const std::string& largest = *std::max_element(
      corpus().begin(), corpus().end(),
      [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  Lexed input;
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    input.text += "mod copy_" + std::to_string(k) + " {\n" + largest + "\n}\n";
  }
  if (!lex_into(input)) return state.SkipWithError("the repeated file does not lex");
  TokenStream printed;
  SyntaxTree tree(input.tokens);
  // One untimed round first, so that the tree and the output own their memory already.
  if (!parse_and_print(input.tokens, tree, printed, false)) {
    return state.SkipWithError("the repeated file does not parse");
  }
  for (auto _ : state) {
    if (!parse_and_print(input.tokens, tree, printed, false)) {
      return state.SkipWithError("the repeated file does not parse");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.tokens.size()));
}

BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePrintWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaling)->Arg(1)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
