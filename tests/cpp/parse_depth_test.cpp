// Nesting limits: inputs nested far deeper than Parser::kMaxDepth fail with a clean
// "nesting too deep" instead of exhausting the stack, on a thread with a 1 MiB stack (the
// smallest a host thread is likely to give us; ASan builds too), and real code nested
// half as deep as the limit still parses there.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"

namespace korvith::syntax {
namespace {

constexpr std::size_t kStack = 1 << 20;

struct Job {
  std::string source;
  std::string result;  // "ok", the parse error's message, or "lex error: ..."
};

void* run_job(void* arg) {
  Job& job = *static_cast<Job*>(arg);
  TokenStream tokens;
  SourceMap map;
  TextArena arena;
  LexError lex_error;
  if (!lex(job.source, tokens, map, arena, lex_error)) {
    job.result = "lex error: " + lex_error.message;
    return nullptr;
  }
  SyntaxTree tree(tokens);
  Parser p(tokens, tree);
  if (grammar::parse_source_file(p) && p.expect_end()) {
    TokenStream printed;
    tree.print_walk(tree.last(), printed);
    job.result = same_tokens(printed, 0, printed.size(), tokens, 0, tokens.size())
                     ? "ok"
                     : "round trip differs";
  } else {
    job.result = p.take_error().message();
  }
  return nullptr;
}

// Lexes and parses `source` as a file on a fresh thread with a 1 MiB stack.
std::string parse_on_small_stack(std::string source) {
  Job job{std::move(source), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, run_job, &job) != 0) return "no thread";
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return job.result;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each shape: a source nested `n` levels deep, and how many nesting units of the limit one
// level takes.
struct Shape {
  const char* name;
  int units;
  std::function<std::string(int)> make;
};

const Shape kShapes[] = {
    {"parenthesized types", 1,
     [](int n) { return "type T = " + repeat("(", n) + "u8" + repeat(")", n) + ";"; }},
    {"reference types", 1, [](int n) { return "type T = " + repeat("&", n) + "u8;"; }},
    {"generic arguments", 1,
     [](int n) { return "type T = " + repeat("V<", n) + "u8" + repeat(">", n) + ";"; }},
    {"qualified paths", 1,
     [](int n) { return "type T = " + repeat("<", n) + "u8" + repeat(">::X", n) + ";"; }},
    {"slices and pointers", 2,
     [](int n) { return "type T = " + repeat("[*const ", n) + "u8" + repeat("]", n) + ";"; }},
    {"bounds", 2, [](int n) { return "fn f<T: " + repeat("A<B: ", n) + "C" + repeat(">", n) + ">() {}"; }},
    {"modules", 1, [](int n) { return repeat("mod m { ", n) + repeat("} ", n); }},
    {"impls in modules", 2, [](int n) { return repeat("mod m { impl S { ", n) + repeat("} } ", n); }},
    {"use trees", 1, [](int n) { return "use " + repeat("a::{", n) + "b" + repeat("}", n) + ";"; }},
    {"blocks", 1, [](int n) { return "fn f() " + repeat("{ ", n) + repeat("} ", n); }},
    {"items in blocks", 2, [](int n) { return repeat("fn f() { ", n) + repeat("} ", n); }},
    {"parenthesized expressions", 1,
     [](int n) { return "const X: u8 = " + repeat("(", n) + "1" + repeat(")", n) + ";"; }},
    {"array lengths", 2,
     [](int n) { return "type T = " + repeat("[u8; ", n) + "1" + repeat("]", n) + ";"; }},
};

TEST(ParseDepth, FarTooDeepFailsCleanly) {
  for (const Shape& s : kShapes) {
    EXPECT_EQ(parse_on_small_stack(s.make(100000)), "nesting too deep") << s.name;
  }
}

TEST(ParseDepth, HalfTheLimitParses) {
  for (const Shape& s : kShapes) {
    EXPECT_EQ(parse_on_small_stack(s.make(Parser::kMaxDepth / 2 / s.units)), "ok") << s.name;
  }
}

TEST(ParseDepth, TheLimitCountsLevels) {
  // Just under the limit parses; one level past it is refused.
  for (const Shape& s : kShapes) {
    if (s.units != 1) continue;
    EXPECT_EQ(parse_on_small_stack(s.make(Parser::kMaxDepth - 2)), "ok") << s.name;
    EXPECT_EQ(parse_on_small_stack(s.make(Parser::kMaxDepth + 1)), "nesting too deep")
        << s.name;
  }
}

TEST(ParseDepth, LimitIsAtLeastAHundred) {
  // Deeply generated code (nested closures, builders, macro output) reaches dozens of
  // levels; the limit must leave room for it.
  EXPECT_GE(Parser::kMaxDepth, 100);
}

}  // namespace
}  // namespace korvith::syntax
