// The lexer against rustc's behaviour: token kinds, texts, spacing, positions and errors.
// Expected token lists are written compactly: an identifier as its text, a literal as
// «text», a punctuation as its character followed by J (joint) or A (alone), a group as
// its delimiters around its content.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/token_render.hpp"
#include "syntax/lexer.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/token_dump.hpp"

namespace korvith::syntax {
namespace {

// Everything one lex call writes to, kept in one value: the tokens stay next to the map that
// resolves their spans and the arena passed along with them, so all three live equally long. `ok`
// starts false and takes the lexer's return value; `error` has meaning only when `ok` is false.
struct Lexed {
  TokenStream tokens;
  SourceMap map;
  TextArena arena;
  LexError error;
  bool ok = false;
};

// Does not assert, so the error tables and the success tables can share it. Callers check `ok`
// before they read the tokens.
Lexed run_lex(std::string_view source) {
  Lexed l;
  l.ok = lex(source, l.tokens, l.map, l.arena, l.error);
  return l;
}

// Turns a stream into the compact notation the tables use. The first callback writes a leaf token
// or a group's opening delimiter, the second the closing one, which has no token of its own:
// `f(a)` gives `f ( a )`. Spans are not rendered, so a table built on this says nothing about
// positions.
std::string describe(const TokenStream& ts) {
  return korvith::test::render_spaced(
      ts,
      [](std::string& out, const Token& t) {
        switch (t.kind) {
          case TokenKind::Ident: out += t.text; break;
          case TokenKind::Literal: out += "«" + std::string(t.text) + "»"; break;
          case TokenKind::Punct:
            // The letter records whether the next punctuation follows directly: `::` renders as
            // `:J :A`.
            out += t.punct;
            out += t.spacing == Spacing::Joint ? 'J' : 'A';
            break;
          case TokenKind::Group: out += korvith::test::open_text(t.delimiter, "{"); break;
        }
      },
      [](std::string& out, const Token& g) { out += korvith::test::close_text(g.delimiter, "}"); });
}

// A failure becomes part of the returned text, so a row that unexpectedly fails to lex shows its
// message and position in the comparison, as in `error: unterminated C string @ 1:1`.
std::string lexed(std::string_view source) {
  Lexed l = run_lex(source);
  if (!l.ok) {
    return "error: " + l.error.message + " @ " + std::to_string(l.error.line) + ":" +
           std::to_string(l.error.column);
  }
  return describe(l.tokens);
}

struct Case {
  std::string_view input;
  std::string_view expected;
};

// Uses EXPECT so that one bad row does not hide the rows after it. The input is printed because
// the reported source location is this loop, not the table the row came from.
void check_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(lexed(c.input), c.expected) << "input: " << c.input;
  }
}

// Raw identifiers keep `r#` in their text. The letters `r`, `b`, `c`, `br` and `cr` also begin
// prefixed literals, so they must stay plain identifiers when neither a quote nor `#` follows.
TEST(Lexer, IdentifiersKeywordsAndRawIdentifiers) {
  check_table({
      {"fn _ self Self crate async", "fn _ self Self crate async"},
      {"r#match r#type r#fn", "r#match r#type r#fn"},
      {"_x x_1 __korvith", "_x x_1 __korvith"},
      {"é 中文 Ωmega кириллица 変数 ñandú", "é 中文 Ωmega кириллица 変数 ñandú"},
      {"a\u00b7b", "a\u00b7b"},  // U+00B7 continues an identifier
      {"x\u2028y", "x y"},       // U+2028 is whitespace
      {"r", "r"},
      {"b c br cr", "b c br cr"},
  });
}

// A lifetime is two tokens, a joint `'` and an identifier. Its quote does not make the punctuation
// before it joint: in `'a,'b` the comma is alone, and in `&&'b` the second `&` is.
TEST(Lexer, LifetimesAndLabels) {
  check_table({
      {"'a", "'J a"},
      {"'static '_", "'J static 'J _"},
      {"'r#a", "'J r#a"},
      {"'outer: loop { break 'outer; }", "'J outer :A loop { break 'J outer ;A }"},
      {"<'a>", "<A 'J a >A"},
      {"&'a &&'b", "&A 'J a &J &A 'J b"},
      {"'a,'b", "'J a ,A 'J b"},
      {"'é", "'J é"},
  });
}

// Literals keep their source spelling, with escapes undecoded and any suffix attached. The closing
// quote is what separates `'a'` from the lifetime `'a`, and `'a''b'` has to split into two
// literals.
TEST(Lexer, CharactersAndBytes) {
  check_table({
      {"'a'", "«'a'»"},
      {"'\\n' '\\'' '\\\\' '\"'", "«'\\n'» «'\\''» «'\\\\'» «'\"'»"},
      {"'\\u{1F600}' '\\x41' '\\0'", "«'\\u{1F600}'» «'\\x41'» «'\\0'»"},
      {"'é' '中' '😀'", "«'é'» «'中'» «'😀'»"},
      {"'a'sfx", "«'a'sfx»"},
      {"'a''b'", "«'a'» «'b'»"},
      {"b'a' b'\\'' b'\\x7f'", "«b'a'» «b'\\''» «b'\\x7f'»"},
      {"' '", "«' '»"},
  });
}

// Most rows turn on who owns the dot. A number takes it before a digit, at the end of input or
// before `)`, but not before a second dot or an identifier: `1..2` is `1`, two dots, `2`, and
// `1.e3` is `1`, a dot, `e3`. So `x.0.1` holds the single literal `0.1`, which is left for later
// stages to read as two field accesses. A minus sign is never part of the literal.
TEST(Lexer, Numbers) {
  check_table({
      {"0 1 123usize", "«0» «1» «123usize»"},
      {"1.", "«1.»"},
      {"1..2", "«1» .J .A «2»"},
      {"1..=2", "«1» .J .J =A «2»"},
      {"1.foo()", "«1» .A foo ( )"},
      {"x.0.1", "x .A «0.1»"},
      {"x.0 .1", "x .A «0» .A «1»"},
      {"1e10 1E10 1e+10 1e-3", "«1e10» «1E10» «1e+10» «1e-3»"},
      {"1.5e-3f64 2.0E-7_f32", "«1.5e-3f64» «2.0E-7_f32»"},
      {"0x1F_u8 0b1010 0o77 0xABCDEF", "«0x1F_u8» «0b1010» «0o77» «0xABCDEF»"},
      {"1_000i64 1f32 1__2 0u8", "«1_000i64» «1f32» «1__2» «0u8»"},
      {"1.0.0", "«1.0» .A «0»"},
      {"1.e3", "«1» .A e3"},
      {"(1.)", "( «1.» )"},
      {"1_.5 0x_1 1e_3", "«1_.5» «0x_1» «1e_3»"},
      {"-1", "-A «1»"},
      {"1.é", "«1» .A é"},
  });
}

// A raw string ends at the first quote followed by as many `#` as opened it. In `r##"a"#b"##` the
// inner `"#` is therefore content, while in `r#"a"##` the spare `#` becomes a punctuation token.
// An identifier touching the closing quote is a suffix, so `"a"r r"x"y` is two literals, the first
// with suffix `r`.
TEST(Lexer, Strings) {
  check_table({
      {R"("" "a\"b" "\x41\0\\")", R"(«""» «"a\"b"» «"\x41\0\\"»)"},
      {"\"multi\nline\"", "«\"multi\nline\"»"},
      {"\"cont\\\n   x\"", "«\"cont\\\n   x\"»"},
      {R"("suffix"sfx)", R"(«"suffix"sfx»)"},
      {R"(b"bytes" c"cstr")", R"(«b"bytes"» «c"cstr"»)"},
      {R"(r"" r"a\b" r#""# r#"a "q" b"#)", R"(«r""» «r"a\b"» «r#""#» «r#"a "q" b"#»)"},
      {R"(r##"a"#b"##)", R"(«r##"a"#b"##»)"},
      {R"(r#"a"##)", R"(«r#"a"#» #A)"},
      {R"(br"raw" br#"x"# cr"c" cr#"x"#)", R"(«br"raw"» «br#"x"#» «cr"c"» «cr#"x"#»)"},
      {R"("a"r r"x"y)", R"(«"a"r» «r"x"y»)"},
      {R"(#"a"#)", R"(#A «"a"» #A)"},
      {R"(r#x"a")", R"(r#x «"a"»)"},
      {"r#\"multi\nline\"#", "«r#\"multi\nline\"#»"},
  });
}

TEST(Lexer, CommentsAreDropped) {
  check_table({
      {"a // line\nb", "a b"},
      {"a /* block */ b", "a b"},
      {"a /* outer /* nested */ still */ b", "a b"},
      {"//// four slashes\nx", "x"},
      {"/***/ /**/ x", "x"},
      {"a /* multi\nline */ b", "a b"},
      {"// at end", ""},
  });
}

// The text after the marker becomes an escaped string literal, leading space included. Quotes,
// backslashes, tabs and newlines are escaped, and so are U+00A0 and the combining U+0301, while
// `é` stays as it is. The generated `#` is alone even before `!`, unlike a written `#![`, where it
// is joint.
TEST(Lexer, DocCommentsBecomeDocAttributes) {
  check_table({
      {"/// outer", R"(#A [ doc =A «" outer"» ])"},
      {"//! inner", R"(#A !A [ doc =A «" inner"» ])"},
      {"/** block */", R"(#A [ doc =A «" block "» ])"},
      {"/*! inner block */", R"(#A !A [ doc =A «" inner block "» ])"},
      {"///", R"(#A [ doc =A «""» ])"},
      {"/*!*/", R"(#A !A [ doc =A «""» ])"},
      {"//!! bang", R"(#A !A [ doc =A «"! bang"» ])"},
      {"///! slash bang", R"(#A [ doc =A «"! slash bang"» ])"},
      {"/// \"q\" 'x' \\b\ttab", R"(#A [ doc =A «" \"q\" \'x\' \\b\ttab"» ])"},
      {"/** multi\n * line */", R"(#A [ doc =A «" multi\n * line "» ])"},
      {"/** a /* b */ c */", R"(#A [ doc =A «" a /* b */ c "» ])"},
      {"/// é 中 nbsp\u00a0 e\u0301", R"(#A [ doc =A «" é 中 nbsp\u{a0} e\u{301}"» ])"},
      {"+/// d", R"(+A #A [ doc =A «" d"» ])"},
      {"x /// d\ny", R"(x #A [ doc =A «" d"» ] y)"},
  });
}

TEST(Lexer, PunctuationSpacing) {
  check_table({
      {"::", ":J :A"},
      {"=> -> <- ..= ...", "=J >A -J >A <J -A .J .J =A .J .J .A"},
      {"<<= >>= && || !=", "<J <J =A >J >J =A &J &A |J |A !J =A"},
      {"a+-b", "a +J -A b"},
      {"#[attr]", "#A [ attr ]"},
      {"#![inner]", "#J !A [ inner ]"},
      {"x!(y)", "x !A ( y )"},
      {"x!=y", "x !J =A y"},
      {"a + /* c */ b", "a +A b"},
      {"+/**/+", "+A +A"},
      {"+// c\n-", "+A -A"},
      {"a=/b a/ /b", "a =J /A b a /A /A b"},
      {"$crate #'a", "$A crate #A 'J a"},
      {"; ; ;;", ";A ;A ;J ;A"},
      {"Vec<Vec<u8>>", "Vec <A Vec <A u8 >J >A"},
      {"|x| ||", "|A x |A |J |A"},
      {"#$?@~", "#J $J ?J @J ~A"},
      {".5", ".A «5»"},
      {"-()", "-A ( )"},
  });
}

TEST(Lexer, Groups) {
  check_table({
      {"() [] {}", "( ) [ ] { }"},
      {"((()))", "( ( ( ) ) )"},
      {"[({})]", "[ ( { } ) ]"},
      {"f(a, b)[0]{c}", "f ( a ,A b ) [ «0» ] { c }"},
  });
  // Group ends index one past the content.
  Lexed l = run_lex("(a [b] c) d");
  ASSERT_TRUE(l.ok);
  // The indices are 0 `(`, 1 `a`, 2 `[`, 3 `b`, 4 `c`, 5 `d`. The outer group ends at 5, where `d`
  // stands, and the inner at 4, where `c` stands. For a leaf such as `d`, tree_end is simply the
  // next index, 6.
  ASSERT_EQ(l.tokens.size(), 6u);
  EXPECT_EQ(l.tokens[0].end, 5u);
  EXPECT_EQ(l.tokens[2].end, 4u);
  EXPECT_EQ(l.tokens.tree_end(0), 5u);
  EXPECT_EQ(l.tokens.tree_end(5), 6u);
}

// Line and column count from 1, and columns count characters: in the row with `é` before U+2212
// the error is at column 3, although it is the fourth byte.
struct ErrorCase {
  std::string_view input;
  std::string_view message;
  std::uint32_t line;
  std::uint32_t column;
};

// The position depends on the kind of error. An unterminated literal is reported at its start, an
// unknown escape at the character after the backslash, a bad digit at the digit (`0b102` at column
// 5), a wrong closer at the closer. An unclosed delimiter is reported at the innermost opener, so
// `[ (` names `(` at column 3.
TEST(Lexer, Errors) {
  const std::vector<ErrorCase> cases = {
      {"fn f(){ \"abc", "unterminated double quote string", 1, 9},
      {"x\n  b\"abc", "unterminated double quote byte string", 2, 3},
      {"c\"abc", "unterminated C string", 1, 1},
      {"r#\"abc", "unterminated raw string", 1, 1},
      {"br##\"abc\"#", "unterminated raw string", 1, 1},
      {"r#", "unterminated raw string", 1, 1},
      {"r#1\"a\"", "found invalid character; only `#` is allowed in raw string delimitation: 1", 1,
       1},
      {"'\\n", "unterminated character literal", 1, 1},
      {"'", "unterminated character literal", 1, 1},
      {"b'a", "unterminated byte constant", 1, 1},
      {"''", "empty character literal", 1, 1},
      {"'''", "character constant must be escaped: `'`", 1, 1},
      {"'ab'", "character literal may only contain one codepoint", 1, 1},
      {"b'ab'", "character literal may only contain one codepoint", 1, 1},
      {"'\\q'", "unknown character escape: `q`", 1, 3},
      {"\"a\\qb\"", "unknown character escape: `q`", 1, 4},
      {"'\t'", "character constant must be escaped: `\\t`", 1, 1},
      {"'1a", "lifetimes cannot start with a number", 1, 1},
      {"/* abc /* */", "unterminated block comment", 1, 1},
      {"x\n/** abc", "unterminated block doc-comment", 2, 1},
      {"fn f() { )", "mismatched closing delimiter: `)`", 1, 10},
      {"( ]", "mismatched closing delimiter: `]`", 1, 3},
      {"a )", "unexpected closing delimiter: `)`", 1, 3},
      {"{ ( ) }\n}", "unexpected closing delimiter: `}`", 2, 1},
      {"fn f() {\n  (x)", "unclosed delimiter: `{`", 1, 8},
      {"[ (", "unclosed delimiter: `(`", 1, 3},
      {"0x;", "no valid digits found for number", 1, 1},
      {"1e;", "expected at least one digit in exponent", 1, 1},
      {"1.5e+", "expected at least one digit in exponent", 1, 1},
      {"0x1.5", "hexadecimal float literal is not supported", 1, 1},
      {"0b1e3", "binary float literal is not supported", 1, 1},
      {"0b102", "invalid digit for a base 2 literal", 1, 5},
      {"0o78", "invalid digit for a base 8 literal", 1, 4},
      {"foo\"x\"", "prefix `foo` is unknown", 1, 1},
      {"a#b", "prefix `a` is unknown", 1, 1},
      {"'a#", "prefix `'a` is unknown", 1, 1},
      {"r#_ r#crate", "`_` cannot be a raw identifier", 1, 1},
      {"x \\ y", "unknown start of token: \\", 1, 3},
      {"x `", "unknown start of token: `", 1, 3},
      {"é \u2212", "unknown start of token: \\u{2212}", 1, 3},
      {"a\u00a0b", "unknown start of token: \\u{a0}", 1, 2},
      {"x \"a\rb\"", "bare CR not allowed in string, use `\\r` instead", 1, 5},
      {"r\"a\rb\"", "bare CR not allowed in raw string", 1, 4},
      {"/// a\rb", "bare CR not allowed in doc-comment", 1, 6},
      {"ok \xff", "stream did not contain valid UTF-8", 1, 4},
      {"\xc3(", "stream did not contain valid UTF-8", 1, 1},
  };
  for (const ErrorCase& c : cases) {
    Lexed l = run_lex(c.input);
    EXPECT_FALSE(l.ok) << "input: " << c.input;
    EXPECT_EQ(l.error.message, c.message) << "input: " << c.input;
    EXPECT_EQ(l.error.line, c.line) << "input: " << c.input;
    EXPECT_EQ(l.error.column, c.column) << "input: " << c.input;
  }
}

TEST(Lexer, FailureLeavesOutputUnchanged) {
  TokenStream out;
  out.push_ident("kept", kCallSite);
  SourceMap map;
  TextArena arena;
  LexError error;
  // The missing `)` is certain only at the end of input, after `a`, `(`, `b` and `c` have been
  // read. None of them may remain in `out`, which still holds just the token put there beforehand.
  EXPECT_FALSE(lex("a (b c", out, map, arena, error));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "kept");
  // Success appends.
  EXPECT_TRUE(lex("x", out, map, arena, error));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].text, "x");
}

// ---- positions ----

std::string positions(std::string_view source) {
  Lexed l = run_lex(source);
  if (!l.ok) return "error: " + l.error.message;
  return dump_tokens(l.tokens, l.map);
}

// A tab counts as one column, which puts `let` at 2:2. Both tokens of the lifetime `'a` are listed
// at 2:10, and the `;` after them at 2:12. Content is indented two spaces per enclosing group.
TEST(Lexer, PositionsInListing) {
  EXPECT_EQ(positions("fn main() {\n\tlet é = 'a;\n}"),
            "1:1 ident fn\n"
            "1:4 ident main\n"
            "1:8 group (\n"
            "1:9 end )\n"
            "1:11 group {\n"
            "  2:2 ident let\n"
            "  2:6 ident é\n"
            "  2:8 punct = alone\n"
            "  2:10 punct ' joint\n"
            "  2:10 ident a\n"
            "  2:12 punct ; alone\n"
            "3:1 end }\n");
  // Columns count characters, not bytes.
  EXPECT_EQ(positions("中文 z \"é\" w"),
            "1:1 ident 中文\n1:4 ident z\n1:6 literal \"é\"\n1:10 ident w\n");
  // A multi-line literal moves the next token's line.
  EXPECT_EQ(positions("\"a\nbc\" x"), "1:1 literal \"a\nbc\"\n2:5 ident x\n");
  // A doc comment's tokens all sit at the comment.
  EXPECT_EQ(positions("  //! d\nx"),
            "1:3 punct # alone\n"
            "1:3 punct ! alone\n"
            "1:3 group [\n"
            "  1:3 ident doc\n"
            "  1:3 punct = alone\n"
            "  1:3 literal \" d\"\n"
            "1:3 end ]\n"
            "2:1 ident x\n");
}

TEST(Lexer, SpanRanges) {
  Lexed l = run_lex("ab (\n  c\n)  'x \"p\nq\"");
  ASSERT_TRUE(l.ok);
  // Formats a span as start-end. The end column is exclusive, so `ab` at the start of the line
  // reads 1:1-1:3.
  auto loc = [&](Span s) {
    const SourceLocation& x = l.map.at(s);
    return std::to_string(x.line) + ":" + std::to_string(x.column) + "-" +
           std::to_string(x.end_line) + ":" + std::to_string(x.end_column);
  };
  ASSERT_EQ(l.tokens.size(), 6u);
  EXPECT_EQ(loc(l.tokens[0].span), "1:1-1:3");  // ab
  EXPECT_EQ(loc(l.tokens[1].span), "1:4-3:2");  // the whole group
  EXPECT_EQ(loc(l.tokens[1].open), "1:4-1:5");
  EXPECT_EQ(loc(l.tokens[1].close), "3:1-3:2");
  EXPECT_EQ(loc(l.tokens[2].span), "2:3-2:4");  // c
  EXPECT_EQ(loc(l.tokens[3].span), "3:4-3:6");  // ' of 'x: the lifetime's span
  // The quote and the name share one handle, so a diagnostic on either one covers the whole
  // lifetime.
  EXPECT_EQ(l.tokens[3].span, l.tokens[4].span);
  EXPECT_EQ(loc(l.tokens[5].span), "3:7-4:3");  // "p\nq"
  // Each token its own span handle.
  EXPECT_NE(l.tokens[0].span, l.tokens[2].span);
  EXPECT_NE(l.tokens[0].span, kCallSite);
}

// The byte order mark takes up no column. A shebang line yields no tokens but still counts as a
// line, so the `fn` after it is at 2:1; without a line break after it the result is an empty
// stream, not an error.
TEST(Lexer, ByteOrderMarkAndShebang) {
  EXPECT_EQ(positions("\xEF\xBB\xBFx"), "1:1 ident x\n");
  EXPECT_EQ(positions("#!/usr/bin/env run\nfn"), "2:1 ident fn\n");
  EXPECT_EQ(positions("\xEF\xBB\xBF#!/bin/sh\nfn"), "2:1 ident fn\n");
  EXPECT_EQ(positions("#!/bin/sh"), "");
  // `#!` followed by `[` (past whitespace and comments) is an inner attribute.
  EXPECT_EQ(lexed("#![allow(x)]"), "#J !A [ allow ( x ) ]");
  EXPECT_EQ(lexed("#! \n // c\n /* d */ [a]"), "#J !A [ a ]");
  // A doc comment after `#!` is not `[`: the line is a shebang.
  EXPECT_EQ(lexed("#! /// d\nx"), "x");
  // Only at the very start.
  EXPECT_EQ(lexed(" #!x"), "#J !A x");
}

// The conversion reaches into literals and doc text, so a token's text can differ from the source
// bytes. A carriage return without a line feed is not converted and is an error inside strings and
// doc comments.
TEST(Lexer, CrLfReadsAsLf) {
  EXPECT_EQ(positions("a\r\nb"), "1:1 ident a\n2:1 ident b\n");
  EXPECT_EQ(lexed("\"x\r\ny\""), "«\"x\ny\"»");
  EXPECT_EQ(lexed("r#\"x\r\ny\"#"), "«r#\"x\ny\"#»");
  EXPECT_EQ(lexed("/// d\r\nx"), R"(#A [ doc =A «" d"» ] x)");
  EXPECT_EQ(lexed("/** a\r\nb */"), R"(#A [ doc =A «" a\nb "» ])");
}

// One call frame per nesting level could exhaust the stack at this depth. Closers add no tokens,
// so the stream has kDepth entries and every group ends at index kDepth. The outermost closer is
// the last of the 2 * kDepth characters, which gives its column.
TEST(Lexer, DeepNestingUsesNoRecursion) {
  constexpr std::size_t kDepth = 100000;
  std::string source(kDepth, '(');
  source.append(kDepth, ')');
  Lexed l = run_lex(source);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.tokens.size(), kDepth);
  EXPECT_EQ(l.tokens[0].end, kDepth);
  EXPECT_EQ(l.tokens[kDepth - 1].end, kDepth);
  const SourceLocation& outer = l.map.at(l.tokens[0].close);
  EXPECT_EQ(outer.column, 2 * kDepth);

  Lexed unclosed = run_lex(std::string(kDepth, '['));
  EXPECT_FALSE(unclosed.ok);
  EXPECT_EQ(unclosed.error.message, "unclosed delimiter: `[`");
  // The innermost opener is the one reported, and it is the last character of the input.
  EXPECT_EQ(unclosed.error.column, kDepth);
}

// There is no source map here: each token, and the opening and closing span of each group, carries
// the one span the caller passes.
TEST(Lexer, WithOneSpan) {
  TokenStream out;
  TextArena arena;
  LexError error;
  ASSERT_TRUE(lex_with_span("a ( b [ 'c ] ) /// d\n\"s\"", out, 42, arena, error));
  EXPECT_EQ(describe(out), "a ( b [ 'J c ] ) #A [ doc =A «\" d\"» ] «\"s\"»");
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].span, 42u) << i;
    if (out[i].is_group()) {
      EXPECT_EQ(out[i].open, 42u) << i;
      EXPECT_EQ(out[i].close, 42u) << i;
    }
  }
  TokenStream bad;
  EXPECT_FALSE(lex_with_span("x\n ( ]", bad, 1, arena, error));
  EXPECT_EQ(error.message, "mismatched closing delimiter: `]`");
  // Errors still give a position within the lexed text, not the caller's span: `]` is the fourth
  // character of the second line.
  EXPECT_EQ(error.line, 2u);
  EXPECT_EQ(error.column, 4u);
  EXPECT_TRUE(bad.empty());
  // No shebang handling for templates.
  TokenStream attr;
  // With lex the same text would be dropped as a shebang line.
  ASSERT_TRUE(lex_with_span("#!x", attr, 0, arena, error));
  EXPECT_EQ(describe(attr), "#J !A x");
}

// ---- the fixture checked against rustc ----

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings as they are on disk. A file that cannot be opened yields an
  // empty string, so callers have to test for that.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A non-empty KORVITH_SOURCE_DIR wins without a check that the fixture is there. Otherwise the
// working directory and its two parents are tried. Each result ends in a slash because the caller
// appends the file name directly.
std::string fixture_dir() {
  const char* dir = std::getenv("KORVITH_SOURCE_DIR");
  if (dir != nullptr && *dir != '\0') return std::string(dir) + "/tests/lexer/";
  for (const char* guess : {"tests/lexer/", "../tests/lexer/", "../../tests/lexer/"}) {
    if (std::ifstream(std::string(guess) + "tricky.rs")) return guess;
  }
  // Returned even though nothing was found, so that the failing assertion can name a path.
  return "tests/lexer/";
}

TEST(Lexer, TrickyFixtureMatchesRustc) {
  const std::string dir = fixture_dir();
  const std::string source = read_file(dir + "tricky.rs");
  const std::string expected = read_file(dir + "tricky.tokens");
  // Without these two checks, a wrong directory would compare one empty listing with another and
  // pass.
  ASSERT_FALSE(source.empty()) << "cannot read " << dir << "tricky.rs";
  ASSERT_FALSE(expected.empty()) << "cannot read " << dir << "tricky.tokens";
  Lexed l = run_lex(source);
  ASSERT_TRUE(l.ok) << l.error.message << " @ " << l.error.line << ":" << l.error.column;
  EXPECT_EQ(dump_tokens(l.tokens, l.map), expected);
}

}  // namespace
}  // namespace korvith::syntax
