// `err` / `ret` and their optional `(level = ..., Debug|Display)` group.
#include <gtest/gtest.h>

#include "attr_test_util.hpp"

namespace korvith::attr::test {
namespace {

// Level and mode may come in either order: `level = "warn", Debug` and its reverse give the same
// result. An omitted part shows as `level=-` or `mode=Default`, and empty parentheses equal none
// at all. The number 2 is resolved to Debug, while `Level::WARN` stays a path.
TEST(EventArgs, Parse) {
  check_table({
      {"err", "{err={level=- mode=Default}}"},
      {"err()", "{err={level=- mode=Default}}"},
      {"err(,)", "{err={level=- mode=Default}}"},
      {"err(Debug)", "{err={level=- mode=Debug}}"},
      {"ret(Display)", "{ret={level=- mode=Display}}"},
      {"err(level = \"warn\", Debug)", "{err={level=Warn mode=Debug}}"},
      {"err(Debug, level = \"warn\")", "{err={level=Warn mode=Debug}}"},
      {"ret(level = 2)", "{ret={level=Debug mode=Default}}"},
      {"err(level = \"info\",)", "{err={level=Info mode=Default}}"},
      {"ret(level = Level::WARN)", "{ret={level=Path(Level :: WARN) mode=Default}}"},
      // A following token that is no parenthesised group is left for the loop.
      {"err, ret", "{err={level=- mode=Default} ret={level=- mode=Default}}"},
      {"err ret", "{err={level=- mode=Default} ret={level=- mode=Default}}"},
      {"err [x]", "{err={level=- mode=Default} unrecognized=1}"},
  });
}

// The text after ` @ ` is where the error points, `#2` marking the second occurrence of that
// token; input that ends early is reported at the closing parenthesis. A trailing comma is
// accepted after a lone level but not after a lone mode, where only `level` may follow.
TEST(EventArgs, Errors) {
  const std::string mode = "unknown event formatting mode, expected either `Debug` or `Display`";
  // The c_str() pointers borrow from temporary strings that live until this whole call ends, so a
  // row kept longer as a raw pointer would dangle.
  check_table({
      {"err(debug)", ("error: " + mode + " @ debug").c_str()},
      {"err(Default)", ("error: " + mode + " @ Default").c_str()},
      {"ret(level = 1, display)", ("error: " + mode + " @ display").c_str()},
      {"err(Debug,)", "error: unexpected end of input, expected only a single format argument @ )"},
      {"err(Debug, Display)", "error: expected only a single format argument @ Display"},
      {"err(Debug, Display, x)", "error: expected only a single format argument @ Display"},
      {"err(Display, 5)", "error: expected only a single format argument @ 5"},
      {"err(5)", "error: expected `,` or `)` @ 5"},
      {"err(fn)", "error: expected `,` or `)` @ fn"},
      {"err(Debug level = 1)", "error: expected `,` or `)` @ level"},
      {"ret(level = 1; Debug)", "error: expected `,` or `)` @ ;"},
      {"err(level = \"info\", level = \"warn\")",
       "error: expected only a single `level` argument @ level#2"},
      {"err(level)", "error: unexpected end of input, expected `=` @ )"},
      {"err(level = )",
       "error: unexpected end of input, expected one of: string literal, integer literal, "
       "identifier @ )"},
      // Tokens after the second item are left in the group.
      {"err(level = \"info\", Debug, Display)", "error: unexpected token @ ,#2"},
  });
}

// The caller supplies the fallback and nothing stores it: the same `bare` object answers Error,
// then Trace. A given level wins over it.
TEST(EventArgs, LevelWithDefault) {
  EventArgs bare;
  EXPECT_EQ(bare.level(Level::Error).kind(), Level::Error);
  EXPECT_EQ(bare.level(Level::Trace).kind(), Level::Trace);
  EXPECT_EQ(bare.mode, FormatMode::Default);
  EventArgs given;
  given.level_arg = Level::Warn;
  EXPECT_EQ(given.level(Level::Error).kind(), Level::Warn);
}

}  // namespace
}  // namespace korvith::attr::test
