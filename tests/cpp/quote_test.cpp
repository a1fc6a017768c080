// Quote templates: literal tokens carry the quote's span, spliced pieces keep theirs, and
// string literals are escaped as Rust's `{:?}` of a str.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/token_render.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/quote.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::syntax {
namespace {

// Tokens as `text@span`, groups as `(@span` ... `)@close` (the open span is checked by
// the tests that need it); joint punctuation marked with a trailing `~`.
std::string with_spans(const TokenStream& ts) {
  return korvith::test::render_spaced(
      ts,
      [](std::string& out, const Token& t) {
        switch (t.kind) {
          case TokenKind::Ident:
          case TokenKind::Literal: out += t.text; break;
          case TokenKind::Punct:
            out += t.punct;
            if (t.spacing == Spacing::Joint) out += '~';
            break;
          case TokenKind::Group: out += korvith::test::open_text(t.delimiter, "{"); break;
        }
        out += "@" + std::to_string(t.span);
      },
      [](std::string& out, const Token& g) {
        out += korvith::test::close_text(g.delimiter, "}");
        out += "@" + std::to_string(g.close);
      });
}

// A piece whose every token has span `span`.
TokenStream piece(std::string_view text, Span span, TextArena& arena) {
  TokenStream out;
  LexError error;
  EXPECT_TRUE(lex_with_span(text, out, span, arena, error)) << error.message;
  return out;
}

TEST(Quote, TemplateTokensCarryTheQuoteSpan) {
  TextArena arena;
  const Quote q(arena, 7);
  const TokenStream ts = q.make("let x = y :: z ( 1 , \"s\" ) ;");
  EXPECT_EQ(with_spans(ts), "let@7 x@7 =@7 y@7 :~@7 :@7 z@7 (@7 1@7 ,@7 \"s\"@7 )@7 ;@7");
  EXPECT_EQ(ts[7].open, 7u);
  EXPECT_EQ(ts[7].close, 7u);
  // The default span is the call site.
  const Quote call_site(arena);
  EXPECT_EQ(with_spans(call_site.make("a ! ( )")), "a@0 !@0 (@0 )@0");
}

TEST(Quote, SplicesKeepTheirSpans) {
  TextArena arena;
  const Quote q(arena, 1);
  const TokenStream value = piece("foo . bar ( )", 5, arena);
  const TokenStream empty;
  // At top level, inside nested groups, twice, and an empty piece.
  EXPECT_EQ(with_spans(q.make("let v = #value ;", {{"value", &value}})),
            "let@1 v@1 =@1 foo@5 .@5 bar@5 (@5 )@5 ;@1");
  EXPECT_EQ(with_spans(q.make("{ f ( [ #value ] , #value ) #nothing }",
                              {{"value", &value}, {"nothing", &empty}})),
            "{@1 f@1 (@1 [@1 foo@5 .@5 bar@5 (@5 )@5 ]@1 ,@1 foo@5 .@5 bar@5 (@5 )@5 )@1 }@1");
  // Group ends are right after splicing pieces with groups of their own.
  const TokenStream ts = q.make("( #value ) x", {{"value", &value}});
  ASSERT_EQ(ts.size(), 6u);  // ( foo . bar ( ) ) x
  EXPECT_EQ(ts[0].end, 5u);
  EXPECT_TRUE(ts[4].is_group());
  EXPECT_EQ(ts[4].end, 5u);
  EXPECT_TRUE(ts[5].is_ident("x"));
}

TEST(Quote, RealTemplate) {
  TextArena arena;
  const Quote q(arena, 3);
  const TokenStream span = piece("::korvith::span!(\"f\")", 9, arena);
  const TokenStream follows;
  const TokenStream ts = q.make(
      "let __korvith_attr_span = #span; if !__korvith_attr_span.is_disabled() { "
      "#follows_from ::korvith::Instrument::instrument(__korvith_instrument_future, "
      "__korvith_attr_span).await }",
      {{"span", &span}, {"follows_from", &follows}});
  EXPECT_EQ(with_spans(ts),
            "let@3 __korvith_attr_span@3 =@3 :~@9 :@9 korvith@9 :~@9 :@9 span@9 !@9 (@9 "
            "\"f\"@9 )@9 ;@3 if@3 !@3 __korvith_attr_span@3 .@3 is_disabled@3 (@3 )@3 {@3 "
            ":~@3 :@3 korvith@3 :~@3 :@3 Instrument@3 :~@3 :@3 instrument@3 (@3 "
            "__korvith_instrument_future@3 ,@3 __korvith_attr_span@3 )@3 .@3 await@3 }@3");
}

TEST(Quote, HashBeforeBracketOrBangIsLiteral) {
  TextArena arena;
  const Quote q(arena, 2);
  const TokenStream x = piece("x", 4, arena);
  EXPECT_EQ(with_spans(q.make("#[inline] #![allow(dead_code)] # [doc] #x", {{"x", &x}})),
            "#@2 [@2 inline@2 ]@2 #~@2 !@2 [@2 allow@2 (@2 dead_code@2 )@2 ]@2 #@2 [@2 doc@2 "
            "]@2 x@4");
  // Whitespace between `#` and the name still splices; a punctuation right before a splice
  // is alone.
  EXPECT_EQ(with_spans(q.make("a =# x ;# x", {{"x", &x}})), "a@2 =@2 x@4 ;@2 x@4");
  // A splice right after a word.
  EXPECT_EQ(with_spans(q.make("r#type #x", {{"x", &x}})), "r#type@2 x@4");
}

TEST(Quote, ProgrammingErrorsThrow) {
  TextArena arena;
  const Quote q(arena);
  const TokenStream x;
  EXPECT_THROW(q.make("let a = #missing ;", {{"x", &x}}), std::logic_error);
  try {
    q.make("f ( #nope )");
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("no piece named `nope`"), std::string::npos) << e.what();
  }
  EXPECT_THROW(q.make("f ( ]"), std::logic_error);
  EXPECT_THROW(q.make("\"unterminated"), std::logic_error);
}

TEST(Quote, AppendAddsToExistingTokens) {
  TextArena arena;
  const Quote q(arena, 1);
  TokenStream out;
  q.append(out, "( a )");
  q.append(out, "{ b }");
  EXPECT_EQ(with_spans(out), "(@1 a@1 )@1 {@1 b@1 }@1");
  EXPECT_EQ(out[0].end, 2u);
  EXPECT_EQ(out[2].end, 4u);
  q.ident(out, "c");
  q.punct(out, ':', Spacing::Joint);
  q.punct(out, ':');
  EXPECT_EQ(with_spans(out), "(@1 a@1 )@1 {@1 b@1 }@1 c@1 :~@1 :@1");
}

struct EscapeCase {
  std::string_view value;
  std::string_view literal;
};

TEST(Quote, StringLiteralEscaping) {
  // Expected texts are what proc_macro::Literal::string gives for the same values.
  const std::vector<EscapeCase> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\s'a", R"("q\"b\\s'a")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string_view("\0", 1), R"("\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"é中😀", "\"é中😀\""},
      {"e\u0301", R"("e\u{301}")"},  // combining accent
      {"\u00a0\u200b\u0085", R"("\u{a0}\u{200b}\u{85}")"},
      {"\ue000\U0010ffff\u0378", R"("\u{e000}\u{10ffff}\u{378}")"},  // private use, unassigned
      {"{}", R"("{}")"},
  };
  TextArena arena;
  const Quote q(arena, 6);
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(quote_string(c.value), c.literal);
    TokenStream out;
    q.string_literal(out, c.value);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].is_literal());
    EXPECT_EQ(out[0].text, c.literal);
    EXPECT_EQ(out[0].span, 6u);
    // The literal reads back as the value.
    EXPECT_EQ(string_value(out[0].text), std::string(c.value)) << c.literal;
  }
}

TEST(Quote, StringLiteralOutlivesTheValue) {
  TextArena arena;
  const Quote q(arena);
  TokenStream out;
  {
    std::string value = "temporary \"value\"";
    q.string_literal(out, value);
    value.assign(value.size(), 'x');
  }
  EXPECT_EQ(out[0].text, R"("temporary \"value\"")");
}

}  // namespace
}  // namespace korvith::syntax
