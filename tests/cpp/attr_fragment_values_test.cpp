// Values handed over by macro fragments: `$( ... )` is the none-delimited group rustc puts
// around an `expr`, `literal`, `path` or `ty` fragment. Each value-taking argument reads the
// group as its value whatever the number of trees inside, and errors land inside it.
#include <gtest/gtest.h>

#include "attr_test_util.hpp"

namespace korvith::attr::test {
namespace {

TEST(FragmentValues, EachValueArgumentReadsTheWholeGroup) {
  check_table({
      {"level = $(korvith::Level::WARN)", "{level=Path(korvith :: Level :: WARN)}"},
      {"level = $(\"warn\")", "{level=Warn}"},
      {"level = $(3)", "{level=Info}"},
      {"level = $($(Level::DEBUG))", "{level=Path(Level :: DEBUG)}"},  // through two macros
      {"err(level = $(Level::ERROR))", "{err={level=Path(Level :: ERROR) mode=Default}}"},
      {"ret(level = $(2), Debug)", "{ret={level=Debug mode=Debug}}"},
      {"name = $(\"n\") target = $(t)", "{name=\"n\" target=t}"},
      {"$(\"bare\")", "{name=\"bare\"}"},
      {"parent = $(a.b) follows_from = $([a, b])", "{parent=(a . b) follows_from=([a , b])}"},
      {"parent = $(a) . b", "{parent=(a . b)}"},
      {"fields(a = $(-1), $(b.c) = 2, ?$(d))", "{fields=[a=- 1, b.c=2, ?d]}"},
      {"skip($(a), b)", "{skips=[a,b]}"},
  });
}

TEST(FragmentValues, ErrorsPointIntoTheGroup) {
  const std::string level_kinds = "expected one of: string literal, integer literal, identifier";
  const std::string unknown =
      "unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", \"warn\", or "
      "\"error\", or a number 1-5";
  check_table({
      {"level = $(-1)", ("error: " + level_kinds + " @ -").c_str()},
      {"err(level = $(-1))", ("error: " + level_kinds + " @ -").c_str()},
      // An empty group: on its span.
      {"level = $()", ("error: unexpected end of input, " + level_kinds + " @ </none>").c_str()},
      // Past the value, at the end of the group: on the group's last token tree.
      {"level = $(\"verbose\"), skip_all",
       ("error: unexpected end of input, " + unknown + " @ \"verbose\"").c_str()},
      {"ret(level = $(9))", ("error: unexpected end of input, " + unknown + " @ 9").c_str()},
      {"level = $(Level::WARN ::)", "error: unexpected token @ :#3"},
      {"parent = $(f(a,))", "{parent=(f (a ,))}"},
      {"parent = $(a +)", "error: unexpected end of input, expected expression @ +"},
      {"parent = $(a + (b +))", "error: unexpected end of input, expected expression @ )"},
      {"level = $(Level::WARN + 1)", "error: unexpected token @ +"},
      {"name = $(a::b)", "error: unexpected token @ :"},
      {"name = $(42)", "error: expected identifier @ 42"},
      {"target = $(fn)", "error: expected identifier, found keyword `fn` @ fn"},
      // Not a value position: a group of several trees starts no argument.
      {"$(\"a\" \"b\")", "{unrecognized=1}"},
      {"parent = $(fn())", "error: expected expression, found keyword `fn` @ fn"},
      {"follows_from = $(&'a str)", "error: expected expression @ '"},
      {"fields(a = $(dyn T))", "error: expected expression, found keyword `dyn` @ dyn"},
      {"fields($(1) = 2)", "error: expected ident @ 1"},
      {"skip($(a.b))", "error: unexpected token @ ."},
  });
}

}  // namespace
}  // namespace korvith::attr::test
