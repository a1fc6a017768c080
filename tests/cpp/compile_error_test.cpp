// The compile-error rendering: per message exactly `::core::compile_error! { "message" }`,
// the path and `!` at the start span, the brace group and its literal at the end span.
#include <gtest/gtest.h>

#include <string>

#include "lib/compile_error.hpp"

namespace korvith::lib {
namespace {

using syntax::Delimiter;
using syntax::ErrorMessage;
using syntax::ParseError;
using syntax::Spacing;
using syntax::Token;
using syntax::TokenKind;
using syntax::TokenStream;

// All four checks are non-fatal, so a token wrong in several fields reports each mismatch in one
// run.
void expect_punct(const Token& t, char c, Spacing s, syntax::Span span) {
  EXPECT_EQ(t.kind, TokenKind::Punct);
  EXPECT_EQ(t.punct, c);
  EXPECT_EQ(t.spacing, s);
  EXPECT_EQ(t.span, span);
}

void expect_ident(const Token& t, std::string_view text, syntax::Span span) {
  EXPECT_EQ(t.kind, TokenKind::Ident);
  EXPECT_EQ(t.text, text);
  EXPECT_EQ(t.span, span);
}

// The eight trees of one message, starting at `at`, whose literal text is `literal`.
void expect_invocation(const TokenStream& ts, std::size_t at, syntax::Span start, syntax::Span end,
                       std::string_view literal) {
  // Seven plain tokens, the group and its literal fill nine slots, so `at + 8` is the last index
  // read below. A failure here returns from this helper alone; the calling test goes on.
  ASSERT_GE(ts.size(), at + 9);
  expect_punct(ts[at + 0], ':', Spacing::Joint, start);
  expect_punct(ts[at + 1], ':', Spacing::Alone, start);
  expect_ident(ts[at + 2], "core", start);
  expect_punct(ts[at + 3], ':', Spacing::Joint, start);
  expect_punct(ts[at + 4], ':', Spacing::Alone, start);
  expect_ident(ts[at + 5], "compile_error", start);
  expect_punct(ts[at + 6], '!', Spacing::Alone, start);
  const Token& group = ts[at + 7];
  EXPECT_EQ(group.kind, TokenKind::Group);
  EXPECT_EQ(group.delimiter, Delimiter::Brace);
  EXPECT_EQ(group.span, end);
  EXPECT_EQ(group.open, end);
  EXPECT_EQ(group.close, end);
  // A group's `end` is an index into the whole stream, one past its content: for an invocation at
  // 9 the group is token 16, the literal token 17, and `end` is 18.
  EXPECT_EQ(group.end, at + 9);  // the literal is its only content
  const Token& lit = ts[at + 8];
  EXPECT_EQ(lit.kind, TokenKind::Literal);
  EXPECT_EQ(lit.text, literal);
  EXPECT_EQ(lit.span, end);
}

TEST(CompileError, OneMessageIsEightTrees) {
  syntax::TextArena arena;
  TokenStream out;
  ParseError e;
  // The numbers are the message's start and end spans, unequal so that swapping them would show.
  e.messages.push_back({"expected identifier", 5, 9});
  render_compile_error(e, out, arena);
  ASSERT_EQ(out.size(), 9u);  // eight trees, the group's literal inside the eighth
  expect_invocation(out, 0, 5, 9, "\"expected identifier\"");
}

TEST(CompileError, OneTokenErrorUsesItsSpanThroughout) {
  syntax::TextArena arena;
  TokenStream out;
  render_compile_error(ParseError::at(3, "unexpected token"), out, arena);
  ASSERT_EQ(out.size(), 9u);
  expect_invocation(out, 0, 3, 3, "\"unexpected token\"");
}

// One pair of spans is all zero and the last has its start above its end, so each message must
// keep its own pair, unsorted. Three messages of nine tokens make 27, with invocations at 0, 9 and
// 18.
TEST(CompileError, MessagesInOrderWithNothingBetween) {
  syntax::TextArena arena;
  TokenStream out;
  ParseError e;
  e.messages.push_back({"first", 1, 2});
  e.messages.push_back({"second", 0, 0});
  e.messages.push_back({"third", 7, 4});
  render_compile_error(e, out, arena);
  ASSERT_EQ(out.size(), 27u);
  expect_invocation(out, 0, 1, 2, "\"first\"");
  expect_invocation(out, 9, 0, 0, "\"second\"");
  expect_invocation(out, 18, 7, 4, "\"third\"");
}

// The identifier and the empty group fill slots 0 and 1, so the invocation starts at 2 and the
// total is 2 + 9 = 11. The old group's `end` must stay 2, or the new tokens would count as its
// content.
TEST(CompileError, AppendsAfterExistingTokens) {
  syntax::TextArena arena;
  TokenStream out;
  out.push_ident("fn", 1);
  const std::size_t g = out.open_group(Delimiter::Parenthesis, 2, 3, 4);
  out.close_group(g);
  render_compile_error(ParseError::at(6, "m"), out, arena);
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out[1].end, 2u);
  expect_invocation(out, 2, 6, 6, "\"m\"");
}

struct EscapeCase {
  std::string message;
  std::string literal;
};

class CompileErrorEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(CompileErrorEscape, LiteralIsTheQuotedMessage) {
  syntax::TextArena arena;
  TokenStream out;
  render_compile_error(ParseError::at(1, GetParam().message), out, arena);
  ASSERT_EQ(out.size(), 9u);
  // Slot 8 is the literal inside the brace group.
  EXPECT_EQ(out[8].text, GetParam().literal);
}

// Double quotes, backslashes, newlines and tabs are escaped; backticks, the apostrophe and the
// non-ASCII letter pass as they are. An empty message still gives a literal, just the two quotes.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompileErrorEscape,
    ::testing::Values(EscapeCase{"the `instrument` macro failed: boom",
                                 "\"the `instrument` macro failed: boom\""},
                      EscapeCase{"expected \"debug\"", "\"expected \\\"debug\\\"\""},
                      EscapeCase{"back\\slash", "\"back\\\\slash\""},
                      EscapeCase{"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
                      EscapeCase{"it's é", "\"it's é\""}, EscapeCase{"", "\"\""}));

}  // namespace
}  // namespace korvith::lib
