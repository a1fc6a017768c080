// The keywords, `KEYWORD = value` arguments and LitStrOrIdent.
#include <gtest/gtest.h>

#include "attr/kw.hpp"
#include "attr_test_util.hpp"

namespace korvith::attr::test {
namespace {

// Checks one keyword type K on three inputs: the keyword followed by `x`, its capitalised form,
// and empty input. The trace names the keyword in failures, since the ten calls share these lines.
template <class K>
void check_keyword(const char* text) {
  SCOPED_TRACE(text);
  EXPECT_EQ(K::text, text);
  EXPECT_EQ(K::display, "`" + std::string(text) + "`");
  {
    auto l = lex_args(std::string(text) + " x");
    syntax::SyntaxTree tree(l->tokens);
    syntax::Parser p(l->tokens, tree);
    EXPECT_TRUE(K::peek(p));
    EXPECT_EQ(p.pos(), 0u);  // peek consumes nothing
    const std::optional<K> k = K::parse(p);
    ASSERT_TRUE(k);
    EXPECT_EQ(l->where(k->span), text);
    // parse() must consume exactly the keyword, leaving `x` as the next token.
    EXPECT_TRUE(p.peek_ident("x"));
  }
  {
    // Case-sensitive: a capitalised keyword is a different identifier.
    std::string upper = text;
    // The arithmetic holds for a first character in `a` to `z`, which each keyword listed below
    // has: `skip_all` becomes `Skip_all`.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    auto l = lex_args(upper);
    syntax::SyntaxTree tree(l->tokens);
    syntax::Parser p(l->tokens, tree);
    EXPECT_FALSE(K::peek(p));
    EXPECT_FALSE(K::parse(p));
    // The failed parse leaves its error in the parser. This must hold before error() is
    // dereferenced on the next lines.
    ASSERT_TRUE(p.failed());
    EXPECT_EQ(p.error()->message(), "expected `" + std::string(text) + "`");
    EXPECT_EQ(l->where(p.error()->span()), upper);
  }
  {
    auto l = lex_args("");
    syntax::SyntaxTree tree(l->tokens);
    syntax::Parser p(l->tokens, tree);
    EXPECT_FALSE(K::peek(p));
    EXPECT_FALSE(K::parse(p));
    EXPECT_EQ(p.error()->message(),
              "unexpected end of input, expected `" + std::string(text) + "`");
    // With no token to point at, the error falls back to the call site and its message gains the
    // end-of-input prefix.
    EXPECT_EQ(p.error()->span(), syntax::kCallSite);
  }
}

// A keyword type gets these checks once it is listed here. The text is spelled out a second time
// so that a wrong K::text or display fails.
TEST(Keywords, PeekDisplayParse) {
  check_keyword<kw::skip_all>("skip_all");
  check_keyword<kw::follows_from>("follows_from");
  check_keyword<kw::err>("err");
  check_keyword<kw::ret>("ret");
  check_keyword<kw::name>("name");
  check_keyword<kw::skip>("skip");
  check_keyword<kw::level>("level");
  check_keyword<kw::fields>("fields");
  check_keyword<kw::parent>("parent");
  check_keyword<kw::target>("target");
}

// The value is a single string literal or identifier, kept in its source spelling, so raw strings
// and escapes come through unchanged. Rust keywords such as `fn` and `self` are refused as
// identifiers. When the value is missing the error asks for an identifier, although a string would
// also do.
TEST(ValueForms, NameAndTarget) {
  check_table({
      {"name = \"my span\"", "{name=\"my span\"}"},
      {"name = \"a\\\"b\\n\"", "{name=\"a\\\"b\\n\"}"},  // kept as written, escapes included
      {"name = r#\"raw\"#", "{name=r#\"raw\"#}"},
      {"name = my_name", "{name=my_name}"},
      {"name = 42", "error: expected identifier @ 42"},
      {"name = fn", "error: expected identifier, found keyword `fn` @ fn"},
      {"target = self", "error: expected identifier, found keyword `self` @ self"},
      {"name", "error: unexpected end of input, expected `=` @ call site"},
      {"name \"x\"", "error: expected `=` @ \"x\""},
      {"target: \"x\"", "error: expected `=` @ :"},
      {"name =", "error: unexpected end of input, expected identifier @ call site"},
  });
}

// These values are whole expressions, so commas inside `[a, b]` belong to the value while a
// top-level comma ends it. That is why `parent = a, b` takes `a` and leaves `b` as one
// unrecognised token.
TEST(ValueForms, ParentAndFollowsFrom) {
  check_table({
      {"parent = None", "{parent=(None)}"},
      {"parent = &self.span", "{parent=(& self . span)}"},
      {"follows_from = [a, b]", "{follows_from=([a , b])}"},
      {"parent = a, b", "{parent=(a) unrecognized=1}"},
      {"follows_from = ids.iter().copied(), skip_all",
       "{follows_from=(ids . iter () . copied ()) skip_all}"},
      {"parent", "error: unexpected end of input, expected `=` @ call site"},
      {"follows_from x", "error: expected `=` @ x"},
  });
  // Input ending right after `=` has no token for the missing expression, so the error is placed
  // at the call site.
  auto l = lex_args("parent =");
  auto r = parse_instrument_args(l->tokens);
  ASSERT_TRUE(std::holds_alternative<syntax::ParseError>(r));
  EXPECT_EQ(std::get<syntax::ParseError>(r).span(), syntax::kCallSite);
}

TEST(ValueForms, LitStrOrIdentEmitsItsOneToken) {
  auto l = lex_args("name = \"n\\t\" target = t");
  auto r = parse_instrument_args(l->tokens);
  ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
  const InstrumentArgs& a = std::get<InstrumentArgs>(r);
  EXPECT_EQ(a.name->kind(), LitStrOrIdent::Kind::LitStr);
  EXPECT_EQ(a.target_arg->kind(), LitStrOrIdent::Kind::Ident);
  syntax::TokenStream out;
  // to_tokens() appends to the stream, so both values share `out` in call order. The escape `\t`
  // stays two characters, and each token keeps the span of its source.
  a.name->to_tokens(out);
  a.target_arg->to_tokens(out);
  EXPECT_EQ(l->marked(out), "\"n\\t\"@\"n\\t\" t@t");
}

}  // namespace
}  // namespace korvith::attr::test
