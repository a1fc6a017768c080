// Nesting limits: inputs nested far deeper than Parser::kMaxDepth fail with a clean
// "nesting too deep" instead of exhausting the stack, on a thread with a 1 MiB stack (the
// smallest a host thread is likely to give us; ASan builds too), and real code nested
// half as deep as the limit still parses there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/small_stack.hpp"
#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"

namespace korvith::syntax {
namespace {

using test::repeat;

struct Job {
  std::string source;
  std::string result;  // "ok", the parse error's message, or "lex error: ..."
};

// Copies `in` with each `$` before a parenthesis group turned, with the group, into a
// none-delimited group (what a macro fragment hands over). A loop with a stack of open
// groups: the shapes nest far too deep for recursion.
TokenStream dollar_groups_to_none(const TokenStream& in) {
  TokenStream out;
  struct Open {
    std::size_t out_group;
    std::size_t end;
  };
  std::vector<Open> open;
  for (std::size_t i = 0; i < in.size() || !open.empty();) {
    if (!open.empty() && i >= open.back().end) {
      out.close_group(open.back().out_group);
      open.pop_back();
      continue;
    }
    const Token& t = in[i];
    const bool fragment =
        t.is_punct('$') && i + 1 < in.size() && in[i + 1].is_group(Delimiter::Parenthesis);
    if (fragment || t.is_group()) {
      const Token& g = fragment ? in[i + 1] : t;
      const Delimiter d = fragment ? Delimiter::None : g.delimiter;
      open.push_back(Open{out.open_group(d, g.span, g.open, g.close), g.end});
      i += fragment ? 2 : 1;
      continue;
    }
    out.push_token(t);
    ++i;
  }
  return out;
}

void run_job(Job& job) {
  TokenStream lexed;
  SourceMap map;
  TextArena arena;
  LexError lex_error;
  if (!lex(job.source, lexed, map, arena, lex_error)) {
    job.result = "lex error: " + lex_error.message;
    return;
  }
  const TokenStream tokens = dollar_groups_to_none(lexed);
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
}

// Lexes and parses `source` as a file on a fresh thread with a 1 MiB stack; `$(...)` in
// it stands for a none-delimited group.
std::string parse_on_small_stack(std::string source) {
  Job job{std::move(source), {}};
  if (!test::run_on_small_stack([&] { run_job(job); })) return "no thread";
  return job.result;
}

// Each shape: a source nested `n` levels deep, and how many nesting units of the limit one
// level takes. Shapes of one unit are also checked at the exact limit, which assumes that
// their fixed part (the item, the statement) takes at most two; shapes whose fixed part
// takes more are given two units.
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
    {"qualified trait paths", 1,
     [](int n) { return "type T = " + repeat("<T as ", n) + "X" + repeat(">::A", n) + ";"; }},
    {"slices and pointers", 2,
     [](int n) { return "type T = " + repeat("[*const ", n) + "u8" + repeat("]", n) + ";"; }},
    {"bounds", 2,
     [](int n) { return "fn f<T: " + repeat("A<B: ", n) + "C" + repeat(">", n) + ">() {}"; }},
    {"Fn sugar arguments", 1,
     [](int n) { return "type T = " + repeat("Fn(", n) + "u8" + repeat(")", n) + ";"; }},
    {"Fn sugar return types", 1, [](int n) { return "type T = " + repeat("Fn() -> ", n) + "u8;"; }},
    {"associated type bindings", 1,
     [](int n) { return "type T = " + repeat("V<A = ", n) + "u8" + repeat(">", n) + ";"; }},
    {"impl Trait arguments", 2,
     [](int n) { return "fn f(x: " + repeat("impl A<", n) + "u8" + repeat(">", n) + ") {}"; }},
    {"dyn types", 2,
     [](int n) { return "type T = " + repeat("dyn A<", n) + "u8" + repeat(">", n) + ";"; }},
    {"function pointers", 1,
     [](int n) { return "type T = " + repeat("fn(", n) + "u8" + repeat(")", n) + ";"; }},
    {"parenthesized bounds", 2,
     [](int n) { return "fn f<T: " + repeat("(?A<B: ", n) + "C" + repeat(">)", n) + ">() {}"; }},
    {"higher-ranked bounds", 2,
     [](int n) {
       return "fn f<T: " + repeat("for<'a> A<B: ", n) + "C" + repeat(">", n) + ">() {}";
     }},
    {"modules", 1, [](int n) { return repeat("mod m { ", n) + repeat("} ", n); }},
    {"impls in modules", 2,
     [](int n) { return repeat("mod m { impl S { ", n) + repeat("} } ", n); }},
    {"use trees", 1, [](int n) { return "use " + repeat("a::{", n) + "b" + repeat("}", n) + ";"; }},
    {"blocks", 1, [](int n) { return "fn f() " + repeat("{ ", n) + repeat("} ", n); }},
    {"items in blocks", 2, [](int n) { return repeat("fn f() { ", n) + repeat("} ", n); }},
    {"parenthesized expressions", 1,
     [](int n) { return "const X: u8 = " + repeat("(", n) + "1" + repeat(")", n) + ";"; }},
    {"array lengths", 2,
     [](int n) { return "type T = " + repeat("[u8; ", n) + "1" + repeat("]", n) + ";"; }},
    // Expressions, statements and patterns, in function bodies.
    {"unary minus signs", 1, [](int n) { return "fn f() { " + repeat("-", n) + "1 }"; }},
    {"references", 1, [](int n) { return "fn f() { " + repeat("& ", n) + "x }"; }},
    {"closures", 1, [](int n) { return "fn f() { " + repeat("|x| ", n) + "x }"; }},
    {"move closures with blocks", 2,
     [](int n) { return "fn f() { " + repeat("move || { ", n) + repeat("} ", n) + "}"; }},
    {"labelled blocks", 1,
     [](int n) { return "fn f() { " + repeat("'a: { ", n) + repeat("} ", n) + "}"; }},
    {"unsafe blocks", 1,
     [](int n) { return "fn f() { " + repeat("unsafe { ", n) + repeat("} ", n) + "}"; }},
    {"if blocks", 1,
     [](int n) { return "fn f() { " + repeat("if a { ", n) + repeat("} ", n) + "}"; }},
    {"let initializers", 1,
     [](int n) { return "fn f() { " + repeat("let x = { ", n) + "1" + repeat(" };", n) + " }"; }},
    {"match arms", 1,
     [](int n) {
       return "fn f() { " + repeat("match x { _ => ", n) + "1" + repeat(" }", n) + " }";
     }},
    {"loops", 2,
     [](int n) { return "fn f() { " + repeat("while x { loop { ", n) + repeat("} } ", n) + "}"; }},
    {"calls", 1, [](int n) { return "fn f() { " + repeat("g(", n) + "1" + repeat(")", n) + " }"; }},
    {"method calls", 1,
     [](int n) { return "fn f() { " + repeat("x.g(", n) + "1" + repeat(")", n) + " }"; }},
    {"index expressions", 1,
     [](int n) { return "fn f() { " + repeat("a[", n) + "1" + repeat("]", n) + " }"; }},
    {"array expressions", 1,
     [](int n) { return "fn f() { " + repeat("[", n) + "1" + repeat("]", n) + " }"; }},
    {"struct literals", 1,
     [](int n) { return "fn f() { " + repeat("S { a: ", n) + "1" + repeat(" }", n) + " }"; }},
    {"binary operands", 2,
     [](int n) { return "fn f() { " + repeat("a * (", n) + "1" + repeat(")", n) + " }"; }},
    {"else if nests", 2,
     [](int n) { return "fn f() { " + repeat("if a {} else if b { ", n) + repeat("} ", n) + "}"; }},
    {"closure arguments", 2,
     [](int n) { return "fn f() { " + repeat("g(|x| ", n) + "1" + repeat(")", n) + " }"; }},
    {"ranges without start", 1, [](int n) { return "fn f() { " + repeat(".. ", n) + "1 }"; }},
    {"assignments", 1, [](int n) { return "fn f() { " + repeat("a = ", n) + "1; }"; }},
    {"closure parameter types", 2,
     [](int n) { return "fn f() { |x: " + repeat("V<", n) + "u8" + repeat(">", n) + "| 1; }"; }},
    {"match guards", 2,
     [](int n) {
       return "fn f() { " + repeat("match x { _ if { ", n) + "true" + repeat(" } => 1 }", n) + " }";
     }},
    {"struct literal bases", 1,
     [](int n) { return "fn f() { " + repeat("S { ..", n) + "x" + repeat(" }", n) + " }"; }},
    {"async blocks", 1,
     [](int n) { return "fn f() { " + repeat("async move { ", n) + repeat("} ", n) + "}"; }},
    {"qualified expression paths", 1,
     [](int n) { return "fn f() { " + repeat("<", n) + "T" + repeat(">::A", n) + " }"; }},
    {"const block patterns", 2,
     [](int n) {
       return "fn f() { " + repeat("match x { const { ", n) + "1" + repeat(" } => 1 }", n) + " }";
     }},
    {"range pattern ends", 2,
     [](int n) {
       return "fn f() { match x { 0..=" + repeat("<", n) + "T" + repeat(">::A", n) + " => 1 } }";
     }},
    {"tuple patterns", 1,
     [](int n) { return "fn f() { let " + repeat("(", n) + "x" + repeat(")", n) + " = 1; }"; }},
    {"slice patterns", 1,
     [](int n) { return "fn f() { let " + repeat("[", n) + "x" + repeat("]", n) + " = 1; }"; }},
    {"reference patterns", 1, [](int n) { return "fn f() { let " + repeat("& ", n) + "x = 1; }"; }},
    {"struct patterns", 1,
     [](int n) {
       return "fn f() { let " + repeat("S { a: ", n) + "x" + repeat(" }", n) + " = 1; }";
     }},
    {"binding subpatterns", 1,
     [](int n) { return "fn f() { let " + repeat("x @ ", n) + "_ = 1; }"; }},
    {"const generic argument blocks", 2,
     [](int n) { return "fn f() { " + repeat("g::<{ ", n) + "1" + repeat(" }>()", n) + " }"; }},
    {"const generic argument blocks of methods", 2,
     [](int n) { return "fn f() { " + repeat("x.g::<{ ", n) + "1" + repeat(" }>()", n) + " }"; }},
    {"const parameter defaults in closure binders", 2,
     [](int n) {
       return "fn f() { " + repeat("for<const N: u8 = { ", n) + "1" + repeat(" }> || 1", n) + " }";
     }},
    {"const parameter defaults in for binders", 2,
     [](int n) {
       return "type T = " + repeat("for<const N: u8 = a::<", n) + "u8" + repeat(">> B", n) + ";";
     }},
    {"if-let scrutinees", 3,
     [](int n) {
       return "fn f() { " + repeat("if let x = { ", n) + "1" + repeat(" } {}", n) + " }";
     }},
    {"let-else blocks", 1,
     [](int n) { return "fn f() { " + repeat("let x = a else { ", n) + repeat("}; ", n) + "}"; }},
    // The costliest levels on the stack: expression, block, statement, `let`, expression.
    {"lets in labelled loops", 1,
     [](int n) {
       return "fn f() { " + repeat("'a: loop { let x = ", n) + "1" + repeat("; }", n) + " }";
     }},
    {"lets in closure blocks", 1,
     [](int n) {
       return "fn f() { " + repeat("|| -> u8 { let x = ", n) + "1" + repeat("; 1 }", n) + " }";
     }},
    {"let fragments in closure blocks after ranges", 1,
     [](int n) {
       return "fn f() { " + repeat("a..|| -> u8 { $(let x = ", n) + "1" + repeat(") 1 }", n) + " }";
     }},
    // None-delimited groups of several trees, as macro fragments hand them over.
    {"none-delimited types", 2,
     [](int n) { return "type T = " + repeat("$(&", n) + "u8" + repeat(")", n) + ";"; }},
    {"none-delimited expressions", 2,
     [](int n) { return "fn f() { " + repeat("$(1 + ", n) + "1" + repeat(")", n) + " }"; }},
    {"none-delimited patterns", 2,
     [](int n) { return "fn f() { let " + repeat("$(&", n) + "x" + repeat(")", n) + " = 1; }"; }},
    {"none-delimited items", 2, [](int n) { return repeat("$(fn f() { ", n) + repeat("}) ", n); }},
    {"none-delimited let statements", 1,
     [](int n) { return "fn f() { " + repeat("$(let x = a else { ", n) + repeat("}) ", n) + "}"; }},
    {"none-delimited bounds", 1,
     [](int n) { return "fn f<T: " + repeat("$(A<B: ", n) + "C" + repeat(">)", n) + ">() {}"; }},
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
    EXPECT_EQ(parse_on_small_stack(s.make(Parser::kMaxDepth + 1)), "nesting too deep") << s.name;
  }
}

// Long chains that do not nest parse in loops, whatever their length: binary operators,
// method calls, `else if`, statements, match arms, or-patterns.
TEST(ParseDepth, LongFlatChainsParse) {
  const int n = 100000;
  const std::string shapes[] = {
      "fn f() { a" + repeat(" + a", n) + " }",
      "fn f() { a" + repeat(" && a == a", n) + " }",
      "fn f() { x" + repeat(".g()", n) + " }",
      "fn f() { x" + repeat("?.a[0]", n) + " }",
      "fn f() { if a {}" + repeat(" else if a {}", n) + " else {} }",
      "fn f() { " + repeat("let x = 1; ", n) + "}",
      "fn f() { match x { " + repeat("A => 1, ", n) + "} }",
      "fn f() { let A" + repeat(" | A", n) + " ; }",
      "fn f() { match x { A" + repeat(" | A", n) + " => 1 } }",
      "fn f() { x" + repeat(" as u8", n) + " }",
      // None-delimited groups of one tree are seen through, however many wrap it.
      "fn f() { " + repeat("$(", n) + "x" + repeat(")", n) + " }",
  };
  for (const std::string& s : shapes) {
    EXPECT_EQ(parse_on_small_stack(s), s.find("let A |") != std::string::npos
                                           ? "`let` bindings require top-level or-patterns in "
                                             "parentheses"
                                           : "ok")
        << s.substr(0, 40);
  }
}

// A run of `default` words is no item, at any length; one still qualifies an item.
TEST(ParseDepth, LongRunsOfDefaultFailCleanly) {
  EXPECT_EQ(parse_on_small_stack("impl S { " + repeat("default ", 100000) + "fn f() {} }"),
            "expected `!`");
  EXPECT_EQ(parse_on_small_stack("fn f() { " + repeat("default ", 100000) + "fn g() {} }"),
            "unexpected token, expected `;`");
  EXPECT_EQ(parse_on_small_stack("impl S { default fn f() {} default unsafe fn g() {} }"), "ok");
}

TEST(ParseDepth, LimitIsAtLeastAHundred) {
  // Deeply generated code (nested closures, builders, macro output) reaches dozens of
  // levels; the limit must leave room for it.
  EXPECT_GE(Parser::kMaxDepth, 100);
}

}  // namespace
}  // namespace korvith::syntax
