// Parameter names and record types: which names each parameter pattern binds, how each is
// recorded, and the parameter list with receivers and the `_self` rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand/params.hpp"
#include "support/expand_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/parser.hpp"

namespace korvith::expand {
namespace {

using syntax::NodeKind;
using test::parse_fn;
using test::parse_type;

const char* kind_name(RecordType rt) { return rt == RecordType::Value ? "Value" : "Debug"; }

struct Case {
  const char* input;
  const char* expected;
};

// `Value` or `Debug` for a type, or the parse error.
std::string record_type_of(const char* type) {
  auto parsed = parse_type(type);
  if (!parsed->ok) return "parse error: " + parsed->error;
  return kind_name(RecordType::parse_from_ty(parsed->tree, parsed->root()));
}

TEST(RecordType, ValueTypesByTheirLastSegment) {
  const std::vector<Case> cases = {
      {"u8", "Value"},
      {"bool", "Value"},
      {"str", "Value"},
      {"f64", "Value"},
      {"isize", "Value"},
      {"String", "Value"},
      {"&str", "Value"},
      {"&&str", "Value"},
      {"&mut String", "Value"},
      {"&'a u8", "Value"},
      {"&'a mut &'b i128", "Value"},
      {"std::num::NonZeroU64", "Value"},
      {"NonZeroIsize", "Value"},
      {"Wrapping<Vec<u8>>", "Value"},
      {"::std::string::String", "Value"},
      // A user type that happens to have a value type's name counts too.
      {"my::String", "Value"},
      {"<T as Tr>::u8", "Value"},
      {"char", "Debug"},
      {"Option<u8>", "Debug"},
      {"Vec<u8>", "Debug"},
      {"Box<str>", "Debug"},
      {"U8", "Debug"},
      {"u8::Other", "Debug"},
      {"(u8, u8)", "Debug"},
      {"[u8; 4]", "Debug"},
      {"&[u8]", "Debug"},
      {"*const u8", "Debug"},
      {"fn()", "Debug"},
      {"&dyn Debug", "Debug"},
      {"impl Display", "Debug"},
      {"!", "Debug"},
      {"_", "Debug"},
      {"(u8)", "Debug"},
      {"&(str)", "Debug"},
      {"ty!()", "Debug"},
      {"Self", "Debug"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_type_of(c.input), c.expected) << c.input;
}

TEST(RecordType, TheTableHasThirtyNamesAndNoChar) {
  EXPECT_EQ(VALUE_TYPE_NAMES.size(), 30u);
  EXPECT_EQ(VALUE_TYPE_NAMES.front(), "bool");
  EXPECT_EQ(VALUE_TYPE_NAMES.back(), "Wrapping");
  for (std::string_view name : VALUE_TYPE_NAMES) EXPECT_NE(name, "char");
}

// A type in an invisible group, as a `macro_rules!` fragment hands it over.
TEST(RecordType, TypeInAnInvisibleGroupIsDebug) {
  for (bool behind_reference : {false, true}) {
    syntax::TokenStream ts;
    if (behind_reference) ts.push_punct('&', syntax::Spacing::Alone, syntax::kCallSite);
    const std::size_t g = ts.open_group(syntax::Delimiter::None, syntax::kCallSite);
    ts.push_ident("u8", syntax::kCallSite);
    ts.close_group(g);
    syntax::SyntaxTree tree(ts);
    syntax::Parser p(ts, tree);
    ASSERT_TRUE(syntax::grammar::parse_type(p) && p.expect_end());
    EXPECT_EQ(RecordType::parse_from_ty(tree, tree.last()), RecordType::Debug) << behind_reference;
  }
}

// The parameter list of `fn f(PARAMS) {}`: `exposed@where=binding@where:Kind`, the binding
// shown only when it differs from the exposed name (text or span).
std::string entries_of(const std::string& params, bool with_self_type = false) {
  auto parsed = parse_fn("fn f(" + params + ") {}");
  if (!parsed->ok) return "parse error: " + parsed->error;
  syntax::OwnedNode self_type;
  if (with_self_type) {
    auto ty = parse_type("Imp");
    self_type = syntax::OwnedNode::extract(ty->tree, ty->root());
  }
  const auto list = param_list(parsed->tree, parsed->find(NodeKind::ParamList),
                               with_self_type ? &self_type : nullptr);
  std::string out;
  for (const ParamEntry& e : list) {
    if (!out.empty()) out += ", ";
    out += std::string(e.exposed.text) + "@" + parsed->source->where(e.exposed.span);
    if (e.binding.text != e.exposed.text || e.binding.span != e.exposed.span) {
      out += "=" + std::string(e.binding.text) + "@" + parsed->source->where(e.binding.span);
    }
    out += ":";
    out += kind_name(e.record_type);
  }
  return out;
}

TEST(ParamNames, EveryPatternKind) {
  const std::vector<Case> cases = {
      {"", ""},
      {"x: u8", "x@x:Value"},
      {"s: &str, v: Vec<u8>", "s@s:Value, v@v:Debug"},
      {"mut x: u8", "x@x:Value"},
      {"ref x: u8", "x@x:Value"},
      {"ref mut x: String", "x@x:Value"},
      {"#[allow(unused)] x: u8", "x@x:Value"},
      {"r#type: u8", "r#type@r#type:Value"},
      // Reference patterns pass the type's record type through.
      {"&x: &u8", "x@x:Value"},
      {"&mut x: &mut Vec<u8>", "x@x:Debug"},
      // Inside tuples, structs and tuple structs every name is Debug.
      {"(a, b): (u8, u8)", "a@a:Debug, b@b:Debug"},
      {"(&x, y): (&u8, u8)", "x@x:Debug, y@y:Debug"},
      {"Point { x, y: py, .. }: Point", "x@x:Debug, py@py:Debug"},
      {"Point { ref mut x, y: _ }: Point", "x@x:Debug"},
      {"Wrapper(inner): Wrapper", "inner@inner:Debug"},
      {"Outer(Inner { a }, (b, _)): Outer", "a@a:Debug, b@b:Debug"},
      {"(a, ..): (u8, u8, u8)", "a@a:Debug"},
      {"(x @ Some(y),): (Option<u8>,)", "x@x:Debug"},
      {"x @ 1..=5: u8", "x@x:Value"},
      // Patterns that bind nothing recordable.
      {"_: u8", ""},
      {"[a, b]: [u8; 2]", ""},
      {"(x): u8", ""},
      {"(Some(a) | None): Option<u8>", ""},
      {"CONST: u8", "CONST@CONST:Value"},
      {"m!(): u8", ""},
      // A `$p:pat` fragment of one identifier comes in a none-delimited group.
      {"$(x): u8", "x@x:Value"},
      {"$(x): u8, ($(y), z): (u8, u8)", "x@x:Value, y@y:Debug, z@z:Debug"},
      {"Point { x: $(px) }: Point", "px@px:Debug"},
      // ... and one of several trees, a GroupPat around the pattern.
      {"$(mut x): u8", "x@x:Value"},
      {"$(Point { x, y }): Point", "x@x:Debug, y@y:Debug"},
      {"$(&$(Wrap(a))): &Wrap", "a@a:Debug"},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.input), c.expected) << c.input;
}

TEST(ParamList, ReceiversAreSelfAtTheReceiversSpan) {
  const std::vector<Case> cases = {
      {"self", "self@self:Debug"},
      {"&self, s: &str", "self@&:Debug, s@s:Value"},
      {"&'a mut self", "self@&:Debug"},
      {"mut self", "self@mut:Debug"},
      {"self: Box<Self>", "self@self:Debug"},
      {"mut self: Box<Self>", "self@mut:Debug"},
      {"#[allow(unused)] &self", "self@#:Debug"},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.input), c.expected) << c.input;
}

TEST(ParamList, SelfTypeExposesUnderscoreSelfAsSelf) {
  EXPECT_EQ(entries_of("_self: &Imp, x: u8", true), "self@_self=_self@_self:Debug, x@x:Value");
  EXPECT_EQ(entries_of("_self: &Imp, x: u8", false), "_self@_self:Debug, x@x:Value");
  // Only the exact text `_self`, and only names the pattern binds.
  EXPECT_EQ(entries_of("__self: &Imp, (_self, y): (u8, u8)", true),
            "__self@__self:Debug, self@_self=_self@_self:Debug, y@y:Debug");
}

}  // namespace
}  // namespace korvith::expand
