// The whole expander on hostile nesting, on a thread with a 1 MiB stack (what an IDE gives
// a procedural macro): function bodies, parameter patterns and types, signatures and
// argument lists nested 100,000 deep come back as a compile error or as a function
// instrumented through the fallback, never as a crash; nested half as deep as the limit
// they take the full path; long flat chains, which make trees as deep as they are long,
// go through every generator.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/instrument.hpp"
#include "support/small_stack.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"

namespace korvith::lib {
namespace {

using syntax::TokenStream;

using test::repeat;

// What an expansion gave, in brief: "error: MESSAGE" for a compile error first in the
// output, "instrumented" for a function with the span machinery, else "other".
struct Job {
  std::string args;
  std::string item;
  bool report = false;  // through expand_item, to learn the path
  std::string result;
  ExpandPath path = ExpandPath::ArgumentError;
};

std::string summarize(const TokenStream& out) {
  const bool error = out.size() > 6 && out[0].is_punct(':') && out[2].is_ident("core") &&
                     out[5].is_ident("compile_error");
  for (const syntax::Token& t : out.tokens()) {
    if (error && t.is_literal()) {
      return "error: " + syntax::string_value(t.text).value_or(std::string(t.text));
    }
    if (!error && t.is_ident("__korvith_attr_span")) return "instrumented";
  }
  return "other";
}

void run_job(Job& job) {
  syntax::SourceMap map;
  syntax::TextArena arena;
  TokenStream args;
  TokenStream item;
  syntax::LexError error;
  if (!syntax::lex(job.args, args, map, arena, error) ||
      !syntax::lex(job.item, item, map, arena, error)) {
    job.result = "lex error: " + error.message;
    return;
  }
  TokenStream out;
  if (job.report) {
    ExpandReport report;
    out = expand_item(args, item, arena, &report);
    job.path = report.path;
  } else {
    out = instrument(args, item, arena);
  }
  job.result = summarize(out);
}

Job expand_on_small_stack(std::string args, std::string item, bool report = false) {
  Job job{std::move(args), std::move(item), report, {}, ExpandPath::ArgumentError};
  if (!test::run_on_small_stack([&] { run_job(job); })) job.result = "no thread";
  return job;
}

// `make(n)` nests its part `n` levels deep; `units` is how many nesting units of the
// parser's limit a level takes (at least). Where the nesting is decides what 100,000
// levels give: a body is left to the fallback, which keeps it as tokens; a signature or an
// argument fails both parses.
struct Shape {
  const char* name;
  int units;
  std::function<std::string(int)> make;
  const char* args = "";
  ExpandPath full = ExpandPath::Full;  // the path taken at half the limit
};

const Shape kBodies[] = {
    {"parentheses", 1,
     [](int n) { return "fn f() { " + repeat("(", n) + "1" + repeat(")", n) + " }"; }},
    {"blocks", 1, [](int n) { return "fn f() " + repeat("{ ", n) + repeat("} ", n); }, "skip_all"},
    {"let-else blocks", 1,
     [](int n) { return "fn f() { " + repeat("let x = a else { ", n) + repeat("}; ", n) + "}"; },
     "ret"},
    {"const generic argument blocks", 2,
     [](int n) { return "fn f() { " + repeat("g::<{ ", n) + "1" + repeat(" }>()", n) + " }"; },
     "err"},
    {"lets in labelled loops", 1,
     [](int n) {
       return "fn f() { " + repeat("'a: loop { let x = ", n) + "1" + repeat("; }", n) + " }";
     },
     "ret, err"},
    {"closures in an async fn", 1,
     [](int n) { return "async fn f() { " + repeat("|x| ", n) + "x }"; }},
    {"an async-trait future", 1,
     [](int n) {
       return "fn f(&self) -> Pin<Box<dyn Future<Output = ()> + Send + '_>> { "
              "Box::pin(async move { " +
              repeat("[", n) + "1" + repeat("]", n) + " }) }";
     },
     "", ExpandPath::AsyncTrait},
};

const Shape kSignatures[] = {
    {"parameter patterns", 1,
     [](int n) { return "fn f(" + repeat("(", n) + "x" + repeat(")", n) + ": u8) {}"; }},
    {"parameter types", 1,
     [](int n) { return "fn f(x: " + repeat("V<", n) + "u8" + repeat(">", n) + ") {}"; }},
    {"parameter reference types", 1, [](int n) { return "fn f(x: " + repeat("&", n) + "u8) {}"; }},
    {"return types", 1,
     [](int n) { return "fn f() -> " + repeat("V<", n) + "u8" + repeat(">", n) + " {}"; }, "ret"},
    {"generic bounds", 1,
     [](int n) { return "fn f<T: " + repeat("A<B: ", n) + "C" + repeat(">", n) + ">() {}"; }},
    {"where clauses", 1,
     [](int n) { return "fn f() where " + repeat("A<", n) + "u8" + repeat(">", n) + ": B {}"; }},
};

// Argument lists; the item is `fn f(a: u8) {}`.
const Shape kArguments[] = {
    {"field values", 1,
     [](int n) { return "fields(a = " + repeat("(", n) + "1" + repeat(")", n) + ")"; }},
    {"braced field names", 1,
     [](int n) { return "fields({ " + repeat("(", n) + "a" + repeat(")", n) + " })"; }},
    {"closures in field values", 1, [](int n) { return "fields(a = " + repeat("|x| ", n) + "x)"; }},
    {"parents", 1, [](int n) { return "parent = " + repeat("(", n) + "1" + repeat(")", n); }},
    {"follows_from causes", 1,
     [](int n) { return "follows_from = " + repeat("[", n) + "1" + repeat("]", n); }},
    {"level paths", 1,
     [](int n) { return "level = a::<" + repeat("V<", n) + "u8" + repeat(">", n) + ">"; }},
    {"event levels", 1,
     [](int n) { return "err(level = a::<" + repeat("V<", n) + "u8" + repeat(">", n) + ">)"; }},
};

const char* const kItem = "fn f(a: u8) -> Result<u8, E> { Ok(a) }";

TEST(ExpandDepth, DeepBodiesGoThroughTheFallback) {
  for (const Shape& s : kBodies) {
    EXPECT_EQ(expand_on_small_stack(s.args, s.make(100000)).result, "instrumented") << s.name;
  }
}

TEST(ExpandDepth, DeepSignaturesAndArgumentsAreErrors) {
  for (const Shape& s : kSignatures) {
    EXPECT_EQ(expand_on_small_stack(s.args, s.make(100000)).result, "error: nesting too deep")
        << s.name;
  }
  for (const Shape& s : kArguments) {
    EXPECT_EQ(expand_on_small_stack(s.make(100000), kItem).result, "error: nesting too deep")
        << s.name;
  }
}

TEST(ExpandDepth, HalfTheLimitTakesTheFullPath) {
  const auto check = [](const Shape& s, bool nested_item) {
    const std::string nested = s.make(syntax::Parser::kMaxDepth / 2 / s.units);
    const Job j = nested_item ? expand_on_small_stack(s.args, nested, true)
                              : expand_on_small_stack(nested, kItem, true);
    EXPECT_EQ(j.result, "instrumented") << s.name;
    EXPECT_EQ(j.path, s.full) << s.name << ": " << expand_path_name(j.path);
  };
  for (const Shape& s : kBodies) check(s, true);
  for (const Shape& s : kSignatures) check(s, true);
  for (const Shape& s : kArguments) check(s, false);
}

// Chains that do not nest parse in loops, but make trees as deep as they are long: the
// generators walk them (field renaming, impl-Trait erasure, parameter names, async-trait
// detection) on the small stack too.
TEST(ExpandDepth, LongChainsTakeTheFullPath) {
  const int n = 100000;
  const std::string async_trait =
      "fn f(&self) -> Pin<Box<dyn Future<Output = ()> + Send + '_>> { Box::pin(async move { "
      "let _self = self; x" +
      repeat(" + _self.x", n) + " }) }";
  struct Case {
    const char* name;
    std::string args;
    std::string item;
    ExpandPath path;
  };
  const Case cases[] = {
      {"a body", "ret", "fn f(x: u8) -> u8 { x" + repeat(" + x", n) + " }", ExpandPath::Full},
      {"else-if chains", "", "fn f() { if a {}" + repeat(" else if a {}", n) + " }",
       ExpandPath::Full},
      {"field values over renamed parameters", "fields(a = x" + repeat(" + x", n) + ")",
       "async fn f(x: u8) {}", ExpandPath::Full},
      {"field values over self in an async-trait future",
       "fields(a = self.x" + repeat(" + self.x", n) + ")", async_trait, ExpandPath::AsyncTrait},
      {"a tuple parameter", "", "fn f((a" + repeat(", a", n) + "): T) {}", ExpandPath::Full},
      {"impl Trait bounds of the return type", "ret",
       "fn f() -> impl A" + repeat(" + A", n) + " { 1 }", ExpandPath::Full},
  };
  for (const Case& c : cases) {
    const Job j = expand_on_small_stack(c.args, c.item, true);
    EXPECT_EQ(j.result, "instrumented") << c.name;
    EXPECT_EQ(j.path, c.path) << c.name << ": " << expand_path_name(j.path);
  }
}

}  // namespace
}  // namespace korvith::lib
