// `fields(...)`: names, sigils, values, commas; emission with spans.
#include <gtest/gtest.h>

#include "attr_test_util.hpp"

namespace korvith::attr::test {
namespace {

// A sigil after `=` overrides one before the name, so `?a = %b` becomes a Display field, `%a=b`.
// Keywords are valid names, and commas inside a nested group belong to the value: `x = (1, 2), y =
// f(a, b)` is two fields, not four.
TEST(Fields, Parse) {
  check_table({
      {"fields()", "{fields=[]}"},
      {"fields(result)", "{fields=[result]}"},
      {"fields(?req)", "{fields=[?req]}"},
      {"fields(%self.name)", "{fields=[%self.name]}"},
      {"fields(next = i + 1)", "{fields=[next=i + 1]}"},
      {"fields(req.path = %req.uri())", "{fields=[%req.path=req . uri ()]}"},
      {"fields(?a = %b)", "{fields=[%a=b]}"},
      {"fields(%a = b)", "{fields=[%a=b]}"},
      {"fields(?a = b)", "{fields=[?a=b]}"},  // without a sigil after `=`, the first stays
      {"fields({NAME} = 1)", "{fields=[{NAME}=1]}"},
      {"fields(a,)", "{fields=[a,]}"},
      {"fields(a, b = 2, c)", "{fields=[a, b=2, c]}"},
      {"fields(type = 1, self.r#fn)", "{fields=[type=1, self.r#fn]}"},
      {"fields(x = (1, 2), y = f(a, b))", "{fields=[x=(1 , 2), y=f (a , b)]}"},
  });
}

// With no token after `fields` there is nothing to point at, so that error falls on the call site.
// One trailing comma is fine, but a second is read as the start of a field and fails as a missing
// name.
TEST(Fields, Errors) {
  check_table({
      {"fields", "error: unexpected end of input, expected parentheses @ call site"},
      {"fields x", "error: expected parentheses @ x"},
      {"fields[a]", "error: expected parentheses @ ["},
      {"fields(a b)", "error: expected `,` @ b"},
      {"fields(a = 1 b)", "error: expected `,` @ b"},
      {"fields(a.)", "error: unexpected end of input, expected ident @ )"},
      {"fields(a.5)", "error: expected ident @ 5"},
      {"fields(5)", "error: expected ident @ 5"},
      {"fields(%)", "error: unexpected end of input, expected ident @ )"},
      {"fields(a,,)", "error: expected ident @ ,#2"},
  });
}

TEST(Fields, BadValueIsTheExpressionGrammarsError) {
  // The wording belongs to the expression grammar; the place is the closing parenthesis.
  auto l = lex_args("fields(a = )");
  auto r = parse_instrument_args(l->tokens);
  ASSERT_TRUE(std::holds_alternative<syntax::ParseError>(r));
  const auto& e = std::get<syntax::ParseError>(r);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message free to change.
  EXPECT_EQ(e.message().rfind("unexpected end of input, ", 0), 0u) << e.message();
  EXPECT_EQ(l->where(e.span()), ")");
}

// The emission of the parsed `fields(...)`, with span marks.
std::string emitted(const char* input) {
  auto l = lex_args(input);
  if (!l->ok) return "lex error: " + l->lex_error;
  auto r = parse_instrument_args(l->tokens);
  // Returning the outcome as text makes a parse failure show up in the comparison, where std::get
  // would throw instead. The input must contain `fields(...)`, since the member is dereferenced
  // below.
  if (!std::holds_alternative<InstrumentArgs>(r)) return outcome(*l, r);
  syntax::TokenStream out;
  std::get<InstrumentArgs>(r).fields->to_tokens(out);
  return l->marked(out);
}

// Names, dots, commas and value tokens keep their source spans, shown by the `@` marks, while
// sigils, `=` and the braces around a name are emitted without one. Only a name with neither sigil
// nor value gains `= ::korvith::field::Empty`; `?req` stays as it is.
TEST(Fields, Emission) {
  struct {
    const char* input;
    const char* tokens;
  } cases[] = {
      {"fields(result)", "result@result = : : korvith : : field : : Empty"},
      {"fields(?req)", "? req@req"},
      {"fields(%self.name)", "% self@self .@. name@name"},
      {"fields(next = i + 1)", "next@next = i@i +@+ 1@1"},
      {"fields(req.path = %req.uri())",
       "req@req .@. path@path = % req@req#2 .@.#2 uri@uri (@(#2 )@)"},
      {"fields(?a = %b)", "a@a = % b@b"},
      {"fields(%a = b)", "a@a = % b@b"},
      {"fields({NAME} = 1)", "{ NAME@NAME } = 1@1"},
      {"fields(a,)", "a@a = : : korvith : : field : : Empty ,@,"},
      {"fields(a, ?b)", "a@a = : : korvith : : field : : Empty ,@, ? b@b"},
      {"fields()", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(emitted(c.input), c.tokens) << c.input;
}

TEST(Fields, RecordShape) {
  auto l = lex_args("fields(req.path = %req.uri(), {K}, x)");
  auto r = parse_instrument_args(l->tokens);
  ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
  // This reference points into `r`, which must outlive every use of `f`, `a`, `b` and `c`.
  const Fields& f = *std::get<InstrumentArgs>(r).fields;
  ASSERT_EQ(f.size(), 3u);
  const Field& a = f.entries[0].field;
  // The `%` after `=` ends up in the kind, so the value below is the bare method call.
  EXPECT_EQ(a.kind, FieldKind::Display);
  ASSERT_EQ(a.name.kind(), FieldName::Kind::Dotted);
  EXPECT_EQ(a.name.first_ident().text, "req");
  EXPECT_EQ(a.name.last_ident().text, "path");
  ASSERT_TRUE(a.value);
  EXPECT_EQ(a.value->kind(), syntax::NodeKind::MethodCallExpr);
  EXPECT_TRUE(f.entries[0].comma);
  const Field& b = f.entries[1].field;
  ASSERT_EQ(b.name.kind(), FieldName::Kind::Braced);
  EXPECT_EQ(b.name.braced().kind(), syntax::NodeKind::PathExpr);
  EXPECT_FALSE(b.value);
  // A field without a sigil has kind Value even when it has no value, so the kind alone cannot
  // tell the two apart.
  EXPECT_EQ(b.kind, FieldKind::Value);
  const Field& c = f.entries[2].field;
  // Comparing addresses shows that a one-part name returns the same stored identifier from both
  // calls, not two equal ones.
  EXPECT_EQ(&c.name.first_ident(), &c.name.last_ident());
  EXPECT_FALSE(f.entries[2].comma);
}

}  // namespace
}  // namespace korvith::attr::test
