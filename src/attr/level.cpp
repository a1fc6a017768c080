/*
 * Reads the `level = VALUE` argument and turns a level back into tokens. The value may be a
 * string, an integer or a path; the first two are mapped to a fixed level through one table, and a
 * path is kept as written without checking what it names. The enum's numeric order ties the parts
 * together, as it also selects the constant's name on output.
 */
#include "attr/level.hpp"

#include <array>
#include <string>
#include <string_view>

#include "attr/kw.hpp"
#include "syntax/grammar.hpp"

namespace korvith::attr {

using syntax::Parser;

namespace {

constexpr std::string_view kUnknownLevel =
    "unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", \"warn\", or "
    "\"error\", or a number 1-5";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Position carries the meaning: index 0 is Trace and 4 is Error, in step with the accepted names
// and the numbers 1 to 5.
constexpr std::array<Level::Kind, 5> kFixed = {Level::Trace, Level::Debug, Level::Info, Level::Warn,
                                               Level::Error};

// The value after `level =`.
std::optional<Level> parse_level_value(Parser& p) {
  Parser::Lookahead la(p);
  if (la.literal_str()) {
    // Decoded before bump moves off the literal; one that yields no value gets the same error as
    // an unknown name.
    const std::optional<std::string> value = syntax::string_value(p.peek()->text);
    p.bump();
    static constexpr std::array<std::string_view, 5> kNames = {"trace", "debug", "info", "warn",
                                                               "error"};
    if (value) {
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (equals_ignoring_ascii_case(*value, kNames[i])) return Level(kFixed[i]);
      }
    }
    // Raised past the literal: on the token after it, or at the end of the list.
    p.error_here(kUnknownLevel);
    return std::nullopt;
  }
  if (la.literal_int()) {
    const std::optional<std::uint64_t> value = syntax::integer_value(p.peek()->text);
    p.bump();
    // The range is checked before the subtraction, so `3` reads index 2 and gives Info, while 0
    // and 6 fall through to the error.
    if (value && *value >= 1 && *value <= 5) return Level(kFixed[*value - 1]);
    p.error_here(kUnknownLevel);
    return std::nullopt;
  }
  if (la.any_ident()) {
    if (!syntax::grammar::parse_path(p, syntax::grammar::PathStyle::Type)) return std::nullopt;
    return Level::from_path(syntax::OwnedNode::extract(p.tree(), p.tree().last()));
  }
  la.error();
  return std::nullopt;
}

}  // namespace

std::optional<Level> Level::parse(Parser& p) {
  if (!kw::level::parse(p) || !p.expect_punct('=')) return std::nullopt;
  return syntax::parse_fragment_value(p, parse_level_value);
}

void Level::to_tokens(syntax::TokenStream& out) const {
  static constexpr std::array<std::string_view, 5> kConsts = {"TRACE", "DEBUG", "INFO", "WARN",
                                                              "ERROR"};
  if (kind_ == Path) {
    path_.print(out);
    return;
  }
  out.push_op("::", syntax::kCallSite);
  out.push_ident("korvith", syntax::kCallSite);
  out.push_op("::", syntax::kCallSite);
  out.push_ident("Level", syntax::kCallSite);
  out.push_op("::", syntax::kCallSite);
  // Path has returned above, so the index is 0 to 4 and stays inside the array.
  out.push_ident(kConsts[kind_], syntax::kCallSite);
}

bool Level::operator==(const Level& other) const {
  // A path written `Level::WARN` does not equal the fixed Warn, because the kinds already differ.
  if (kind_ != other.kind_) return false;
  if (kind_ != Path) return true;
  const syntax::TokenStream& a = path_.tokens();
  const syntax::TokenStream& b = other.path_.tokens();
  return syntax::same_tokens(a, 0, a.size(), b, 0, b.size());
}

}  // namespace korvith::attr
