// Whole expansions inside the core, as rustc's calls reach it: the shim's wire bytes in,
// korvith_instrument, the wire bytes out (released with korvith_free). Inputs are lexed from
// Rust text and encoded with the bridge's own encoder, so they are byte for byte what the
// shim sends for the same tokens.
//
//   BM_Expand/small     a few parameters, ten statements, no arguments
//   BM_Expand/typical   level, skip, fields, err and ret on a fallible function
//   BM_Expand/large     the typical attribute on a body of more than 10,000 tokens
//   BM_Scaling/K        the small shape with its body repeated K times (1, 10, 100, 1000);
//                       the program prints the exponent of a log-log least-squares fit
//   BM_Crate            with KORVITH_BENCH_CRATE=FILE.rs: every `#[korvith::instrument]`
//                       of the file expanded once per iteration, as rustc would call it;
//                       bodies the shim keeps to itself arrive hollow, as from the shim
//
// The other cases send every body whole: the path of a body the core must parse.
//
// Every case is checked once before timing: a compile error in the output skips the case
// (the benchmark would otherwise time the error path), and an output without any `korvith`
// identifier is labelled "passthrough" (nothing was instrumented).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/wire.hpp"
#include "syntax/lexer.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

extern "C" int korvith_instrument(const std::uint8_t* in, std::size_t in_len,
                                  std::uint8_t** out, std::size_t* out_len) noexcept;
extern "C" void korvith_free(std::uint8_t* buffer) noexcept;

namespace {

using namespace korvith;

// One call's input: its wire bytes and how many tokens (groups count one) it carries.
struct Call {
  std::vector<std::uint8_t> wire;
  std::size_t tokens = 0;
};

// What the checking expansion found.
struct Check {
  bool ok = true;
  bool passthrough = false;
  std::string problem;
  std::size_t rebuilt = 0;     // output tokens the shim must build one by one
  std::size_t reemitted = 0;   // output trees handed back as input trees (REEMIT)
};

// Reads a uv (LEB128) at `at`; false past the end.
bool read_uv(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint32_t& v) {
  v = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (at >= size) return false;
    std::uint8_t b = data[at++];
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Counts what the shim does with an output buffer: tokens to build, trees to re-emit.
void count_output(const std::uint8_t* data, std::size_t size, Check& c) {
  std::size_t at = 0;
  std::uint32_t v = 0;
  while (at < size) {
    std::uint8_t tag = data[at++];
    switch (tag) {
      case bridge::kIdent:
      case bridge::kLiteral:
        if (!read_uv(data, size, at, v) || !read_uv(data, size, at, v)) return;
        at += v;
        ++c.rebuilt;
        break;
      case bridge::kPunctAlone:
      case bridge::kPunctJoint:
        if (!read_uv(data, size, at, v)) return;
        ++at;
        ++c.rebuilt;
        break;
      case bridge::kGroupParen:
      case bridge::kGroupBrace:
      case bridge::kGroupBracket:
      case bridge::kGroupNone:
        for (int i = 0; i < 3; ++i) {
          if (!read_uv(data, size, at, v)) return;
        }
        ++c.rebuilt;
        break;
      case bridge::kGroupClose:
        break;
      case bridge::kReemit:
      case bridge::kReemitContent:
        if (!read_uv(data, size, at, v)) return;
        ++c.reemitted;
        break;
      default:
        return;
    }
  }
}

syntax::TokenStream lex_or_die(std::string_view text, syntax::TextArena& arena) {
  syntax::TokenStream tokens;
  syntax::SourceMap map;
  syntax::LexError error;
  if (!syntax::lex(text, tokens, map, arena, error)) {
    std::fprintf(stderr, "expand_bench: benchmark input does not lex: %u:%u: %s\n", error.line,
                 error.column, error.message.c_str());
    std::exit(2);
  }
  return tokens;
}

Call make_call(const syntax::TokenStream& args, const syntax::TokenStream& item) {
  return Call{bridge::encode_input(args, item), args.size() + item.size()};
}

Call make_call(std::string_view args, std::string_view item) {
  syntax::TextArena arena;
  return make_call(lex_or_die(args, arena), lex_or_die(item, arena));
}

// Expands `call` once outside the timing and looks at what came back.
Check check(const Call& call) {
  Check result;
  std::uint8_t* out = nullptr;
  std::size_t out_len = 0;
  if (korvith_instrument(call.wire.data(), call.wire.size(), &out, &out_len) != 0) {
    return Check{false, false, "korvith_instrument returned an error status", 0, 0};
  }
  count_output(out, out_len, result);
  bridge::DecodedInput input;
  bridge::WireError error;
  syntax::TokenStream tokens;
  bool decoded = bridge::decode_input(call.wire.data(), call.wire.size(), input, error) &&
                 bridge::decode_output(out, out_len, &input, tokens, error);
  korvith_free(out);
  if (!decoded) return Check{false, false, "undecodable output: " + error.message, 0, 0};
  bool mentions_runtime = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].is_ident("compile_error")) {
      std::string problem = "the expansion is a compile error";
      for (std::size_t j = i; j < tokens.size(); ++j) {
        if (tokens[j].is_literal()) {
          problem += ": " + std::string(tokens[j].text);
          break;
        }
      }
      return Check{false, false, problem, 0, 0};
    }
    if (tokens[i].is_ident("korvith")) mentions_runtime = true;
  }
  result.passthrough = !mentions_runtime;
  return result;
}

// Times whole expansions of `calls`, one pass over all of them per iteration.
void run_calls(benchmark::State& state, const std::vector<Call>& calls) {
  std::size_t tokens = 0;
  std::size_t bytes = 0;
  std::size_t rebuilt = 0;
  std::size_t reemitted = 0;
  bool passthrough = false;
  for (const Call& c : calls) {
    Check result = check(c);
    if (!result.ok) {
      state.SkipWithError(result.problem.c_str());
      return;
    }
    passthrough = passthrough || result.passthrough;
    rebuilt += result.rebuilt;
    reemitted += result.reemitted;
    tokens += c.tokens;
    bytes += c.wire.size();
  }
  for (auto _ : state) {
    for (const Call& c : calls) {
      std::uint8_t* out = nullptr;
      std::size_t out_len = 0;
      int status = korvith_instrument(c.wire.data(), c.wire.size(), &out, &out_len);
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(out_len);
      korvith_free(out);
    }
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["out_rebuilt"] = static_cast<double>(rebuilt);
  state.counters["out_reemit"] = static_cast<double>(reemitted);
  state.counters["tokens/s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  if (passthrough) state.SetLabel("passthrough");
}

// ---- the shapes ----

// Ten statements of everyday Rust: loops, closures, matches, macro calls, struct literals.
constexpr std::string_view kTenStatements = R"(
    let mut total: u64 = 0;
    for (i, item) in items.iter().enumerate() { total += (*item as u64) * i as u64; }
    let name = format!("{}-{}", prefix, total);
    if let Some(v) = map.get(&name) { total ^= *v; } else { total = total.wrapping_add(1); }
    let parts: Vec<&str> = name.split('-').collect();
    match parts.len() { 0 => return 0, 1 | 2 => total += 1, n => total += n as u64 }
    let rotate = |x: u64| -> u64 { x.rotate_left(3) ^ 0x5555 };
    total = rotate(total);
    let point = Point { x: total as i32, y: -1 };
    debug_assert!(point.y < 0, "negative {}", point.y);
)";

std::string small_item(int repeat) {
  std::string item =
      "fn small(items: &[u32], prefix: &str, map: &HashMap<String, u64>) -> u64 {";
  for (int i = 0; i < repeat; ++i) item += kTenStatements;
  item += "    total\n}\n";
  return item;
}

constexpr std::string_view kTypicalArgs =
    R"(level = "debug", skip(conn), fields(user = %user.name, attempt = 1), err, ret)";

constexpr std::string_view kTypicalItem = R"(
/// Loads one row, retrying once on a stale connection.
pub fn fetch(conn: &Conn, user: &User, id: u64) -> Result<Row, DbError> {
    let query = format!("select * from rows where id = {} and owner = {}", id, user.id);
    let mut attempt = 0;
    let row = loop {
        attempt += 1;
        match conn.query_one(&query) {
            Ok(Some(row)) => break row,
            Ok(None) => return Err(DbError::NotFound { id }),
            Err(e) if e.is_stale() && attempt < 2 => continue,
            Err(e) => return Err(e.into()),
        }
    };
    if !user.may_read(&row) {
        return Err(DbError::Forbidden(user.name.clone()));
    }
    let checksum = row.bytes().iter().fold(0u32, |acc, b| acc.rotate_left(5) ^ *b as u32);
    debug_assert_ne!(checksum, 0);
    Ok(Row { checksum, ..row })
}
)";

std::string large_item() {
  // The typical function, with its body grown past 10,000 tokens.
  std::string item =
      "pub fn fetch_many(conn: &Conn, user: &User, items: &[u32], prefix: &str, map: "
      "&HashMap<String, u64>) -> Result<u64, DbError> {";
  for (int i = 0; i < 120; ++i) item += kTenStatements;
  item += "    Ok(total)\n}\n";
  return item;
}

// ---- the crate of the end-to-end benchmark ----

bool is_instrument_attr(const syntax::TokenStream& t, std::size_t i) {
  // `#` `[korvith::instrument ...]`
  if (!t[i].is_punct('#') || i + 1 >= t.size() || !t[i + 1].is_group(syntax::Delimiter::Bracket))
    return false;
  std::size_t c = i + 2;
  std::size_t end = t[i + 1].end;
  return c + 3 < end && t[c].is_ident("korvith") && t[c + 1].is_punct(':') &&
         t[c + 2].is_punct(':') && t[c + 3].is_ident("instrument");
}

// What the shim does to an item before the call (crates/korvith-macros/src/bridge.rs,
// `needs_parsing`): its final brace group goes without content unless the item has a
// top-level `const`, or the body starts with `#!`, has an invisible group among its
// top-level trees, or (unless the item has a top-level `async`) `async` or `pin` there.
void hollow_like_the_shim(syntax::TokenStream& item) {
  std::size_t last = 0;
  bool has_const = false;
  bool has_async = false;
  for (std::size_t i = 0; i < item.size(); i = item.tree_end(i)) {
    last = i;
    has_const = has_const || item[i].is_ident("const");
    has_async = has_async || item[i].is_ident("async");
  }
  if (item.empty() || has_const || !item[last].is_group(syntax::Delimiter::Brace)) return;
  const std::size_t end = item[last].end;
  for (std::size_t i = last + 1; i < end; i = item.tree_end(i)) {
    const syntax::Token& t = item[i];
    if (t.is_group(syntax::Delimiter::None)) return;
    if (!has_async && (t.is_ident("async") || t.is_ident("pin"))) return;
    if (i == last + 2 && item[last + 1].is_punct('#') && t.is_punct('!')) return;
  }
  item.truncate(last + 1);
  item[last].end = static_cast<std::uint32_t>(last + 1);
  item[last].content = syntax::GroupContent::Hollow;
}

// Finds every `#[korvith::instrument(ARGS)] ITEM` (at any depth, so methods count) and
// makes the call rustc would make for it: ARGS, and ITEM up to and including its body.
void collect_calls(const syntax::TokenStream& t, std::size_t begin, std::size_t end,
                   std::vector<Call>& calls) {
  std::size_t i = begin;
  while (i < end) {
    if (is_instrument_attr(t, i)) {
      std::size_t attr_end = t[i + 1].end;
      std::size_t after_path = i + 2 + 4;
      syntax::TokenStream args;
      if (after_path < attr_end && t[after_path].is_group(syntax::Delimiter::Parenthesis)) {
        args.append_range(t, after_path + 1, t[after_path].end);
      }
      std::size_t j = attr_end;
      while (j < end && !t[j].is_group(syntax::Delimiter::Brace)) j = t.tree_end(j);
      std::size_t item_end = j < end ? t[j].end : end;
      syntax::TokenStream item;
      item.append_range(t, attr_end, item_end);
      hollow_like_the_shim(item);
      calls.push_back(make_call(args, item));
      i = item_end;
      continue;
    }
    if (t[i].is_group()) {
      collect_calls(t, i + 1, t[i].end, calls);
      i = t[i].end;
      continue;
    }
    ++i;
  }
}

std::vector<Call> crate_calls(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "expand_bench: cannot read %s\n", path);
    std::exit(2);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  syntax::TextArena arena;
  syntax::TokenStream tokens = lex_or_die(text, arena);
  std::vector<Call> calls;
  collect_calls(tokens, 0, tokens.size(), calls);
  return calls;
}

// ---- the scaling fit ----

// Prints what the console reporter prints, and keeps the CPU time per iteration of each
// BM_Scaling/K run for the fit.
class FitReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const std::string prefix = "BM_Scaling/";
      if (name.rfind(prefix, 0) != 0) continue;
      double k = std::atof(name.c_str() + prefix.size());
      if (k > 0) times_[k].push_back(run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Least squares of log(time) on log(size) over the medians of each size.
  void print_fit() const {
    if (times_.size() < 2) return;
    std::vector<std::pair<double, double>> points;
    for (const auto& [k, ts] : times_) {
      std::vector<double> v = ts;
      std::sort(v.begin(), v.end());
      points.emplace_back(std::log(k), std::log(v[v.size() / 2]));
    }
    double n = static_cast<double>(points.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    std::printf("scaling exponent: %.3f (log-log least squares over %zu sizes; linear = 1)\n",
                slope, points.size());
    // The fit over all sizes includes the fixed cost of a call at 1x; the step between the
    // two largest sizes shows the large-body behaviour alone.
    const auto& [x1, y1] = points[points.size() - 2];
    const auto& [x2, y2] = points.back();
    std::printf("largest step exponent: %.3f\n", (y2 - y1) / (x2 - x1));
  }

 private:
  std::map<double, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Inputs are built once, before timing, and shared by the benchmarks that use them.
  auto small = std::make_shared<std::vector<Call>>(1, make_call("", small_item(1)));
  auto typical = std::make_shared<std::vector<Call>>(1, make_call(kTypicalArgs, kTypicalItem));
  auto large = std::make_shared<std::vector<Call>>(1, make_call(kTypicalArgs, large_item()));
  benchmark::RegisterBenchmark("BM_Expand/small",
                               [small](benchmark::State& s) { run_calls(s, *small); });
  benchmark::RegisterBenchmark("BM_Expand/typical",
                               [typical](benchmark::State& s) { run_calls(s, *typical); });
  benchmark::RegisterBenchmark("BM_Expand/large",
                               [large](benchmark::State& s) { run_calls(s, *large); })
      ->Unit(benchmark::kMicrosecond);
  for (int k : {1, 10, 100, 1000}) {
    auto scaled = std::make_shared<std::vector<Call>>(1, make_call("", small_item(k)));
    benchmark::RegisterBenchmark(("BM_Scaling/" + std::to_string(k)).c_str(),
                                 [scaled](benchmark::State& s) { run_calls(s, *scaled); })
        ->Unit(benchmark::kMicrosecond);
  }
  if (const char* path = std::getenv("KORVITH_BENCH_CRATE")) {
    auto calls = std::make_shared<std::vector<Call>>(crate_calls(path));
    std::printf("BM_Crate: %zu calls from %s\n", calls->size(), path);
    benchmark::RegisterBenchmark("BM_Crate",
                                 [calls](benchmark::State& s) { run_calls(s, *calls); })
        ->Unit(benchmark::kMillisecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FitReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_fit();
  benchmark::Shutdown();
  return 0;
}
