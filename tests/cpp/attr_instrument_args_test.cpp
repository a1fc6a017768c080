// The argument loop of #[instrument(...)]: arguments in any order, optional and repeated
// commas, duplicates, unrecognised tokens, accessors and deep copy.
#include <gtest/gtest.h>

#include "attr_test_util.hpp"

namespace korvith::attr::test {
namespace {

// Expected strings come from describe(), which prints the record in a fixed order, so they do not
// show source order. `err, skip(conn) level = 2` and `level = "debug", skip(conn), err` therefore
// share one expectation. A bare `err` prints `level=-`, meaning no level of its own, with mode
// Default.
TEST(InstrumentArgs, ArgumentsInAnyOrder) {
  check_table({
      {"", "{}"},
      {"\"span name\"", "{name=\"span name\"}"},
      {"name = some_ident", "{name=some_ident}"},
      {"target = SOME_CONST", "{target=SOME_CONST}"},
      {"level = \"debug\", skip(conn), err",
       "{level=Debug skips=[conn] err={level=- mode=Default}}"},
      {"err, skip(conn) level = 2", "{level=Debug skips=[conn] err={level=- mode=Default}}"},
      {"target = \"t\", parent = p", "{target=\"t\" parent=(p)}"},
      {"target = \"t\", follows_from = c", "{target=\"t\" follows_from=(c)}"},
      {"fields(a), skip_all, ret(Display), name = \"n\"",
       "{name=\"n\" skip_all fields=[a] ret={level=- mode=Display}}"},
  });
}

// The loop consumes commas between arguments without counting them as unrecognised: a lone `,`
// gives `{}`, not `unrecognized=1`. Adjacent arguments need no separator at all.
TEST(InstrumentArgs, CommasAreOptionalAndMayRepeat) {
  check_table({
      {"skip_all level = \"debug\"", "{level=Debug skip_all}"},
      {",, skip_all ,", "{skip_all}"},
      {",", "{}"},
      {"err ret", "{err={level=- mode=Default} ret={level=- mode=Default}}"},
  });
}

// A bare string and `name = ...` fill the same slot, so either one after the other is a duplicate,
// and the error lands on whichever comes second: the `name` keyword or the literal itself.
// `fields()` counts as given even when empty, unlike `skip()` in the next test.
TEST(InstrumentArgs, DuplicatesLandOnTheRepeatedKeyword) {
  check_table({
      {"\"a\", name = \"b\"", "error: expected only a single `name` argument @ name"},
      {"name = \"a\", \"b\"", "error: expected only a single `name` argument @ \"b\""},
      {"name = a name = b", "error: expected only a single `name` argument @ name#2"},
      {"target = a, target = b", "error: expected only a single `target` argument @ target#2"},
      {"parent = a, parent = b", "error: expected only a single `parent` argument @ parent#2"},
      {"follows_from = a, follows_from = b",
       "error: expected only a single `follows_from` argument @ follows_from#2"},
      {"level = 1, level = 2", "error: expected only a single `level` argument @ level#2"},
      {"skip(a), skip(b)", "error: expected only a single `skip` argument @ skip#2"},
      {"skip(a), skip_all", "error: expected either `skip` or `skip_all` argument @ skip_all"},
      {"skip_all, skip(a)", "error: expected either `skip` or `skip_all` argument @ skip"},
      {"skip_all, skip_all", "error: expected only a single `skip_all` argument @ skip_all#2"},
      {"fields(), fields(a)", "error: expected only a single `fields` argument @ fields#2"},
  });
}

// An empty `skip()` leaves the same empty list as no `skip`, so a later `skip(a)` or `skip_all`
// passes. The reverse order still fails, because `skip_all` is already set when `skip()` arrives.
// A repeated `err` or `ret` overwrites the whole earlier value: `ret(Display), ret` ends in mode
// Default and does not keep Display.
TEST(InstrumentArgs, EmptySkipCountsAsNotGivenAndErrRetReplace) {
  check_table({
      {"skip(), skip(a)", "{skips=[a]}"},
      {"skip(), skip_all", "{skip_all}"},
      {"skip_all, skip()", "error: expected either `skip` or `skip_all` argument @ skip"},
      {"err, err(Debug)", "{err={level=- mode=Debug}}"},
      {"ret(Display), ret", "{ret={level=- mode=Default}}"},
  });
}

// After an unrecognised tree the loop goes on with the very next one, which may start a valid
// argument. In `Name = "x"`, `Name` and `=` are counted and `"x"` is then read as a bare span
// name. In `target = a::B` the value is `a` alone, leaving `:`, `:` and `B` as three. A group
// counts once and its content is not searched, so the `skip_all` inside `[skip_all]` has no
// effect.
TEST(InstrumentArgs, UnrecognisedTokensAreSkippedOneTreeAtATime) {
  check_table({
      {"Name = \"x\"", "{name=\"x\" unrecognized=2}"},
      {"foo(1, 2)", "{unrecognized=2}"},
      {"target = a::B", "{target=a unrecognized=3}"},
      {"parent = a, b", "{parent=(a) unrecognized=1}"},
      {"[skip_all] 5 'c' skip_all", "{skip_all unrecognized=3}"},
  });
  auto l = lex_args("foo(1, 2) Name");
  ASSERT_TRUE(l->ok) << l->lex_error;
  auto r = parse_instrument_args(l->tokens);
  ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
  const auto& errors = std::get<InstrumentArgs>(r).unrecognized_errors;
  // Three errors: `foo`, the group `(1, 2)` as one tree, and `Name`. The assertion must stop the
  // test on a mismatch, since the lines below index the vector.
  ASSERT_EQ(errors.size(), 3u);
  const std::string& expected = expected_argument_message();
  EXPECT_EQ(l->where(errors[0].span()), "foo");
  EXPECT_EQ(l->where(errors[1].span()), "(");  // the whole group, at its opening
  EXPECT_EQ(l->where(errors[2].span()), "Name");
  for (const auto& e : errors) {
    ASSERT_EQ(e.messages.size(), 1u);
    EXPECT_EQ(e.message(), expected);
  }
}

// The message comes from the argument table; this is the one place that spells it out, as
// users read it in the warning.
TEST(InstrumentArgs, TheExpectedArgumentMessageListsTheTableInOrder) {
  // Adding, renaming or reordering an entry of the argument table means changing this literal too.
  // The warning tests call expected_argument_message() instead, so they follow the table by
  // themselves.
  EXPECT_EQ(expected_argument_message(),
            "expected one of: `name`, string literal, `target`, `parent`, `follows_from`, "
            "`level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`");
}

// A bad level string is reported on the token after it. In the first row that is the second comma,
// the first being the one after `foo`. In the second row it is the first `name`, and the duplicate
// `name` further on goes unreported.
TEST(InstrumentArgs, TheFirstErrorEndsTheParse) {
  check_table({
      // A bad argument after an unrecognised token: the error, no record.
      {"foo, level = \"bad\", skip_all",
       "error: unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", "
       "\"warn\", or \"error\", or a number 1-5 @ ,#2"},
      // Later arguments are not looked at.
      {"level = \"bad\" name = \"a\" name = \"b\"",
       "error: unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", "
       "\"warn\", or \"error\", or a number 1-5 @ name"},
      {"level", "error: unexpected end of input, expected `=` @ call site"},
      {"level \"x\"", "error: expected `=` @ \"x\""},
  });
}

// `err` and `ret` take at most a level and a mode, and what remains in the parentheses is an error
// at its first token. In `err(level = "info", Debug, Display)` the first comma separates level and
// mode, so the second is the leftover. That error waits until the remaining arguments have parsed,
// which is why a second `skip_all` changes the result.
TEST(InstrumentArgs, TokensLeftInAGroupFailTheWholeParse) {
  check_table({
      {"err(level = \"info\", Debug, Display)", "error: unexpected token @ ,#2"},
      {"ret(,,)", "error: unexpected token @ ,#2"},
      {"err(Debug, level = 1, x) skip_all", "error: unexpected token @ ,#2"},
      // An error of a later argument is the result, not the leftover.
      {"err(Debug, level = 1, x) skip_all skip_all",
       "error: expected only a single `skip_all` argument @ skip_all#2"},
      {"fields({a b})", "error: unexpected token, expected `}` @ b"},
  });
}

TEST(InstrumentArgs, LevelAndTargetAccessors) {
  {
    auto l = lex_args("");
    auto r = parse_instrument_args(l->tokens);
    ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
    const InstrumentArgs& a = std::get<InstrumentArgs>(r);
    // The accessor supplies the default. The record itself holds no level here, and describe()
    // prints `{}` for the same input.
    EXPECT_EQ(a.level().kind(), Level::Info);
    const syntax::TokenStream target = a.target();
    EXPECT_EQ(tokens_text(target), "module_path ! ()");
    // marked() adds `@` to a token whose span is not the call site, so text without any `@` proves
    // the spans of the whole fallback.
    EXPECT_EQ(l->marked(target), "module_path ! ( )");  // every token at the call site
  }
  {
    auto l = lex_args("target = \"app\", level = \"warn\"");
    auto r = parse_instrument_args(l->tokens);
    ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
    const InstrumentArgs& a = std::get<InstrumentArgs>(r);
    EXPECT_EQ(a.level().kind(), Level::Warn);
    // A given target is emitted as its own source token, quotes included, and keeps its span so
    // that diagnostics can point at the user's text.
    EXPECT_EQ(l->marked(a.target()), "\"app\"@\"app\"");
  }
  {
    auto l = lex_args("target = my_target");
    auto r = parse_instrument_args(l->tokens);
    ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
    EXPECT_EQ(l->marked(std::get<InstrumentArgs>(r).target()), "my_target@my_target");
  }
}

// The input fills the parts that own expression trees (parent, follows_from, a field value and a
// level path) plus one unrecognised token, so a part the copy drops or shares would show up below.
TEST(InstrumentArgs, CopyIsDeepAndIndependent) {
  auto l = lex_args("parent = a.b(), follows_from = [c], fields(x = 1 + 2), level = L::X, foo");
  ASSERT_TRUE(l->ok) << l->lex_error;
  std::optional<InstrumentArgs> copy;
  std::string before;
  {
    auto r = parse_instrument_args(l->tokens);
    ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
    InstrumentArgs original = std::get<InstrumentArgs>(std::move(r));
    before = describe(original);
    // The copy is taken before the original is changed, and it outlives the original, which is
    // destroyed at the end of this block. `l` stays alive throughout, because where() needs its
    // source map.
    copy.emplace(original);
    // Changing the original leaves the copy alone.
    original.fields->entries[0].field.value.reset();
    original.parent.reset();
  }
  // By now the original is gone, so the copy has to describe itself from its own storage.
  EXPECT_EQ(describe(*copy), before);
  EXPECT_EQ(before,
            "{level=Path(L :: X) parent=(a . b ()) follows_from=([c]) fields=[x=1 + 2] "
            "unrecognized=1}");
  // The copied expressions keep their trees, bound to the copy's own tokens.
  const syntax::OwnedNode& value = *copy->fields->entries[0].field.value;
  EXPECT_EQ(value.kind(), syntax::NodeKind::BinaryExpr);
  // This compares addresses, not contents. A copied tree still bound to the original's token
  // stream would refer to destroyed storage, even if its text looked right.
  EXPECT_EQ(&value.tree().tokens(), &value.tokens());
  EXPECT_EQ(l->where(copy->parent->span()), "a");
}

}  // namespace
}  // namespace korvith::attr::test
