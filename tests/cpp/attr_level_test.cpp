// `level = VALUE`: strings in any ASCII case, numbers 1 to 5, paths; emission.
#include <gtest/gtest.h>

#include "attr_test_util.hpp"

namespace korvith::attr::test {
namespace {

// Bad strings and bad numbers share this one message.
constexpr const char* kUnknown =
    "unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", \"warn\", or "
    "\"error\", or a number 1-5";

// Builds the expected outcome for a bad level. `at_end` is for a value with nothing after it in
// its list, where the message gains the end-of-input prefix: unknown_at(")", true) is the case of
// a value last in `err(...)`.
std::string unknown_at(const char* where, bool at_end = false) {
  return std::string("error: ") + (at_end ? "unexpected end of input, " : "") + kUnknown + " @ " +
         where;
}

// The literal's value is matched, not its spelling, so raw strings work and `\x64ebug` reads as
// `debug`.
TEST(Level, StringsIgnoreAsciiCase) {
  check_table({
      {"level = \"trace\"", "{level=Trace}"},
      {"level = \"TRACE\"", "{level=Trace}"},
      {"level = \"debug\"", "{level=Debug}"},
      {"level = \"Info\"", "{level=Info}"},
      {"level = \"wArN\"", "{level=Warn}"},
      {"level = \"error\"", "{level=Error}"},
      {"level = r\"debug\"", "{level=Debug}"},
      {"level = \"\\x64ebug\"", "{level=Debug}"},  // the value is compared, escapes resolved
  });
}

// Numbers rise with severity, from 1 for Trace to 5 for Error. The numeric value decides, so the
// suffix in `3u8` is ignored and `0x2` equals 2.
TEST(Level, NumbersOneToFive) {
  check_table({
      {"level = 1", "{level=Trace}"},
      {"level = 2", "{level=Debug}"},
      {"level = 3u8", "{level=Info}"},
      {"level = 4", "{level=Warn}"},
      {"level = 5", "{level=Error}"},
      {"level = 0x2", "{level=Debug}"},
  });
}

// A path is not checked against the known level names: `MY_LEVEL` is accepted as it stands and
// kept for emission.
TEST(Level, PathsAreKeptAsWritten) {
  check_table({
      {"level = Level::WARN", "{level=Path(Level :: WARN)}"},
      {"level = MY_LEVEL, skip_all", "{level=Path(MY_LEVEL) skip_all}"},
  });
}

// The value is consumed before it is judged, so the error lands on the following token, or at the
// end of the list if there is none. 18446744073709551617 is 2^64 + 1, which would wrap to 1 and
// pass as Trace if the overflow went unnoticed. The c_str() pointers refer to temporaries that
// live until the check_table call ends, so the table must not be moved into a variable.
TEST(Level, UnknownStringOrNumberLandsAfterTheValue) {
  check_table({
      {"level = \"information\"", unknown_at("call site", true).c_str()},
      {"level = \"\"", unknown_at("call site", true).c_str()},
      {"level = 0", unknown_at("call site", true).c_str()},
      {"level = 6", unknown_at("call site", true).c_str()},
      {"level = 18446744073709551617", unknown_at("call site", true).c_str()},
      {"level = \"verbose\", skip_all", unknown_at(",").c_str()},
      {"level = 7 skip_all", unknown_at("skip_all").c_str()},
      // Inside err(...)/ret(...) the end of the list is the closing parenthesis.
      {"err(level = \"loud\")", unknown_at(")", true).c_str()},
      {"ret(level = 9, Debug)", unknown_at(",").c_str()},
  });
}

// Here the token kind is wrong, so nothing is consumed and the error stays on the value. `-1`
// fails at `-`, which is a token of its own, and `1.5` is a literal but neither a string nor an
// integer.
TEST(Level, OtherValuesFailOnTheValueToken) {
  const std::string expected = "expected one of: string literal, integer literal, identifier";
  check_table({
      {"level = -1", ("error: " + expected + " @ -").c_str()},
      {"level = 'x'", ("error: " + expected + " @ 'x'").c_str()},
      {"level = fn", ("error: " + expected + " @ fn").c_str()},
      {"level = 1.5", ("error: " + expected + " @ 1.5").c_str()},
      {"level = (1)", ("error: " + expected + " @ (").c_str()},
      {"level = ", ("error: unexpected end of input, " + expected + " @ call site").c_str()},
      {"level x", "error: expected `=` @ x"},
  });
}

TEST(Level, EmitsRuntimeConstantsAtTheCallSiteOrThePathAsWritten) {
  struct {
    Level level;
    const char* text;
  } fixed[] = {
      {Level::Trace, ":: korvith :: Level :: TRACE"},
      {Level::Debug, ":: korvith :: Level :: DEBUG"},
      {Level::Info, ":: korvith :: Level :: INFO"},
      {Level::Warn, ":: korvith :: Level :: WARN"},
      {Level::Error, ":: korvith :: Level :: ERROR"},
  };
  for (const auto& f : fixed) {
    const syntax::TokenStream ts = f.level.tokens();
    EXPECT_EQ(tokens_text(ts), f.text);
    // Each colon is a separate token: three `::` pairs make six, plus `korvith`, `Level` and the
    // constant's name.
    ASSERT_EQ(ts.size(), 9u);
    for (const syntax::Token& t : ts.tokens()) EXPECT_EQ(t.span, syntax::kCallSite);
  }
  auto l = lex_args("level = Level::WARN");
  auto r = parse_instrument_args(l->tokens);
  ASSERT_TRUE(std::holds_alternative<InstrumentArgs>(r));
  const Level& level = *std::get<InstrumentArgs>(r).level_arg;
  EXPECT_EQ(level.kind(), Level::Path);
  EXPECT_EQ(level.path().kind(), syntax::NodeKind::Path);
  // A path keeps its source spans, unlike the fixed levels above. `:#2` is the second colon of the
  // input.
  EXPECT_EQ(l->marked(level.tokens()), "Level@Level :@: :@:#2 WARN@WARN");
}

// The two leading spaces in `b` shift its spans while the tokens stay the same, so `a` and `b`
// must compare equal. `c` differs in its last identifier.
TEST(Level, EqualityIgnoresSpans) {
  auto a = lex_args("level = a::B");
  auto b = lex_args("  level = a::B");
  auto c = lex_args("level = a::C");
  // Returns the level by value because the parse result is local to the lambda. The Info fallback
  // lets the test carry on after the expectation above it has already failed.
  auto level_of = [](const Lexed& l) {
    auto r = parse_instrument_args(l.tokens);
    const auto* a = std::get_if<InstrumentArgs>(&r);
    EXPECT_TRUE(a && a->level_arg) << outcome(l, r);
    return a && a->level_arg ? *a->level_arg : Level(Level::Info);
  };
  EXPECT_EQ(level_of(*a), level_of(*b));
  EXPECT_FALSE(level_of(*a) == level_of(*c));
  // A path is not equal to a fixed level, so the kind counts as well as the content.
  EXPECT_FALSE(level_of(*a) == Level(Level::Info));
  EXPECT_EQ(Level(Level::Warn), Level(Level::Warn));
  EXPECT_FALSE(Level(Level::Warn) == Level(Level::Error));
}

}  // namespace
}  // namespace korvith::attr::test
