// `skip(...)`: any identifiers, source order kept, duplicates refused.
#include <gtest/gtest.h>

#include "attr_test_util.hpp"

namespace korvith::attr::test {
namespace {

// Rust keywords are accepted here, both plain (`self`, `type`) and raw (`r#fn`), unlike in `name =
// fn`. A trailing comma is allowed, and an empty list describes like no `skip` at all.
TEST(Skips, Parse) {
  check_table({
      {"skip()", "{}"},
      {"skip(a)", "{skips=[a]}"},
      {"skip(self, a)", "{skips=[self,a]}"},
      {"skip(a,)", "{skips=[a]}"},
      {"skip(c, a, b)", "{skips=[c,a,b]}"},  // source order
      {"skip(type, r#fn, _x)", "{skips=[type,r#fn,_x]}"},
  });
}

// The duplicate error lands on the first repeat, so `skip(a, a, a)` reports `a#2` and not the
// third `a`. A missing separator in `skip(a, a b)` wins over the duplicate.
TEST(Skips, Errors) {
  check_table({
      {"skip(a, b, a)", "error: tried to skip the same field twice @ a#2"},
      {"skip(a, a, a)", "error: tried to skip the same field twice @ a#2"},
      {"skip", "error: unexpected end of input, expected parentheses @ call site"},
      {"skip a", "error: expected parentheses @ a"},
      {"skip{a}", "error: expected parentheses @ {"},
      {"skip(5)", "error: expected ident @ 5"},
      {"skip(a, 5)", "error: expected ident @ 5"},
      {"skip(a b)", "error: expected `,` @ b"},
      // The list is read whole before duplicates are looked for.
      {"skip(a, a b)", "error: expected `,` @ b"},
      {"skip(,)", "error: expected ident @ ,"},
  });
}

TEST(Skips, SetOperations) {
  auto l = lex_args("skip(b, a)");
  auto r = parse_instrument_args(l->tokens);
  ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
  // This refers into `r`, which must stay alive while `s` is used.
  const Skips& s = std::get<InstrumentArgs>(r).skips;
  EXPECT_TRUE(s.contains("a"));
  EXPECT_TRUE(s.contains("b"));
  EXPECT_FALSE(s.contains("c"));
  std::vector<std::string> order;
  // Going through the spans checks order and source positions together: `b` comes first because it
  // was written first, not sorted after `a`.
  for (const syntax::Token& t : s) order.push_back(l->where(t.span));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));  // the identifiers' own spans
}

}  // namespace
}  // namespace korvith::attr::test
