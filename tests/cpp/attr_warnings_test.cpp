// The warning block: one deprecated-constant use per unrecognised token, at its span.
#include <gtest/gtest.h>

#include "attr_test_util.hpp"
#include "syntax/lexer.hpp"

namespace korvith::attr::test {
namespace {

const std::string kNote = "found unrecognized input, " + expected_argument_message();

// The expected tokens of one warning block, lexed from text.
std::string block_text() {
  return std::string(
             "#[warn(deprecated)] { #[deprecated(since = \"not actually deprecated\", "
             "note = \"") +
         kNote +
         "\")] const KORVITH_INSTRUMENT_WARNING: () = (); let _ = KORVITH_INSTRUMENT_WARNING; }";
}

// Every token of [begin, end) (both delimiters of groups too) carries `span`.
void expect_all_at(const syntax::TokenStream& ts, std::size_t begin, std::size_t end,
                   syntax::Span span) {
  for (std::size_t i = begin; i < end; ++i) {
    const syntax::Token& t = ts[i];
    EXPECT_EQ(t.span, span) << "token " << i;
    if (t.is_group()) {
      EXPECT_EQ(t.open, span) << "token " << i;
      EXPECT_EQ(t.close, span) << "token " << i;
    }
  }
}

struct Parsed {
  std::unique_ptr<Lexed> lexed;
  InstrumentArgs args;
};

Parsed parse(const char* input) {
  Parsed out{lex_args(input), {}};
  auto r = parse_instrument_args(out.lexed->tokens);
  EXPECT_TRUE(std::holds_alternative<InstrumentArgs>(r)) << outcome(*out.lexed, r);
  if (auto* a = std::get_if<InstrumentArgs>(&r)) out.args = std::move(*a);
  return out;
}

TEST(Warnings, NoneGivesAnEmptyGroup) {
  Parsed p = parse("skip_all, level = 2");
  syntax::TextArena arena;
  const syntax::TokenStream w = p.args.warnings(arena);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].is_group(syntax::Delimiter::Brace));
  EXPECT_EQ(w[0].span, syntax::kCallSite);
}

TEST(Warnings, OneBlockPerUnrecognisedTokenAtItsSpan) {
  Parsed p = parse("foo, skip_all bar(1, 2)");
  ASSERT_EQ(p.args.unrecognized_errors.size(), 3u);
  syntax::TextArena arena;
  const syntax::TokenStream w = p.args.warnings(arena);

  // The expected stream: the outer braces around three copies of the block.
  syntax::TextArena expected_arena;
  syntax::LexError lex_error;
  const std::string one = block_text();
  const std::string all = "{" + one + one + one + "}";
  syntax::TokenStream expected;
  ASSERT_TRUE(syntax::lex_with_span(all, expected, syntax::kCallSite, expected_arena, lex_error))
      << lex_error.message;
  ASSERT_EQ(w.size(), expected.size());
  EXPECT_TRUE(syntax::same_tokens(w, 0, w.size(), expected, 0, expected.size())) << tokens_text(w);

  // The outer group is at the call site; each block is wholly at its token's span.
  EXPECT_EQ(w[0].span, syntax::kCallSite);
  const std::size_t per_block = (w.size() - 1) / 3;
  const char* places[] = {"foo", "bar", "("};
  for (std::size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(places[b]);
    const std::size_t begin = 1 + b * per_block;
    const syntax::Span s = w[begin].span;
    EXPECT_EQ(p.lexed->where(s), places[b]);
    expect_all_at(w, begin, begin + per_block, s);
  }
  // warnings() leaves the record as it was.
  EXPECT_EQ(p.args.unrecognized_errors.size(), 3u);
}

TEST(Warnings, TheNoteIsAStringLiteralOfTheFullMessage) {
  Parsed p = parse("Name = \"x\"");
  ASSERT_EQ(p.args.unrecognized_errors.size(), 2u);
  syntax::TextArena arena;
  const syntax::TokenStream w = p.args.warnings(arena);
  std::vector<std::string> notes;
  for (const syntax::Token& t : w.tokens()) {
    if (t.is_literal() && t.text != "\"not actually deprecated\"") {
      notes.push_back(p.lexed->where(t.span) + " " + std::string(t.text));
    }
  }
  const std::string quoted = std::string("\"") + kNote + "\"";
  EXPECT_EQ(notes, (std::vector<std::string>{"Name " + quoted, "= " + quoted}));
}

}  // namespace
}  // namespace korvith::attr::test
