// The entry: arguments first, the full path, the `const fn` rejection, the fallback path,
// the four failure rows, the function's name; and the function model's (expand::MaybeItemFn)
// partial parse and conversion.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "expand/maybe_item_fn.hpp"
#include "lib/instrument.hpp"
#include "support/expand_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/parser.hpp"

namespace korvith::lib {
namespace {

using expand::MaybeItemFn;
using expand::MaybeItemFnView;
using syntax::NodeId;
using syntax::NodeKind;
using syntax::TokenStream;

// One expansion together with the source it came from. The texts in `out` are stored in the
// source's arena and `marked` resolves spans through the source, so `src` has to live as long as
// `out`; holding it by pointer keeps its address fixed when an Expansion is moved.
struct Expansion {
  std::unique_ptr<expand::test::Source> src;
  ExpandReport report;
  TokenStream out;
  std::string marked() const { return src->marked(out); }
  std::string plain() const { return expand::test::plain(out); }
};

// Expands `(ARGS) ITEM`.
Expansion expand(const std::string& text) {
  Expansion r;
  r.src = expand::test::lex_source(text);
  EXPECT_TRUE(r.src->ok) << r.src->lex_error;
  const TokenStream& ts = r.src->tokens;
  TokenStream args, item;
  // Token 0 is the group around the arguments and its `end` is one past its content, so the
  // arguments are tokens 1 up to `end` and the item is the rest. For `() fn f() {}` that `end` is
  // 1, which leaves the arguments empty.
  args.append_range(ts, 1, ts[0].end);
  item.append_range(ts, ts[0].end, ts.size());
  syntax::TextArena arena;
  r.out = expand_item(args, item, arena, &r.report);
  // The arena dies here: keep the texts alive by copying them into the source's arena.
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    syntax::Token& t = r.out[i];
    // Punctuation is held as a character and a group as its delimiter, so only identifiers and
    // literals have a text to copy.
    if (t.is_ident() || t.is_literal()) t.text = r.src->arena.store(std::string(t.text));
  }
  return r;
}

TEST(Entry, ABareAttributeInstrumentsTheFunction) {
  const Expansion r = expand("() fn f(x: u8) { x; }");
  EXPECT_EQ(r.report.path, ExpandPath::Full);
  EXPECT_EQ(r.report.function_name, "f");
  // The parameter is recorded as the field `x = x`, after the target, the level INFO used when
  // none is given, and the function's name.
  EXPECT_NE(r.plain().find(":: korvith :: span ! (target : module_path ! () , :: korvith :: "
                           "Level :: INFO , \"f\" , x = x ,)"),
            std::string::npos)
      << r.plain();
}

TEST(Entry, ArgumentErrorsAreTheWholeOutput) {
  // The struct in the second case is not a function either, yet the path is ArgumentError and not
  // ItemError, because the arguments are judged before the item.
  for (const char* text : {"(level = \"loud\") fn f() {}", "(level = \"loud\") struct S;"}) {
    const Expansion r = expand(text);
    EXPECT_EQ(r.report.path, ExpandPath::ArgumentError) << text;
    EXPECT_EQ(r.plain().substr(0, 27), ":: core :: compile_error ! ") << text;
    EXPECT_EQ(r.out.size(), 9u) << text;  // one invocation: 7 tokens, a group, a literal
  }
}

// This rejection is a bare `compile_error!` with parentheses, unlike the `::core::compile_error!`
// with braces of the other errors. `marked` writes `@` and a source place after a token that has
// one, so the lack of any `@` here shows the call-site span.
TEST(Entry, ConstFnIsRejectedWithThreeTokensAtTheCallSite) {
  const Expansion r = expand("() pub const fn f() -> u8 { 1 }");
  EXPECT_EQ(r.report.path, ExpandPath::ConstFnRejected);
  EXPECT_EQ(r.marked(),
            "compile_error ! (\"the `#[instrument]` attribute may not be used with `const "
            "fn`s\")");
}

// `let = ;` makes the full parse fail, and the rejection of `const fn` does not happen on the
// fallback path, so the function is instrumented with its `const` kept.
TEST(Entry, ConstFnWhoseBodyTheFullParserRejectsIsInstrumented) {
  const Expansion r = expand("() const fn f() { let = ; }");
  EXPECT_EQ(r.report.path, ExpandPath::Fallback);
  EXPECT_EQ(r.plain().substr(0, 17), "const fn f () {{}");
}

TEST(Entry, ABodyTheFullParserRejectsGoesThroughUnchanged) {
  const Expansion r = expand("(ret) fn f() -> u8 { let = ; 1 +* }");
  EXPECT_EQ(r.report.path, ExpandPath::Fallback);
  ASSERT_TRUE(r.report.full_path_error.has_value());
  // Each body token is followed by its own place, so the spans survive along with the tokens. The
  // braces around them have no mark, since the expansion adds them at the call site.
  EXPECT_NE(r.marked().find("{let@let =@= ;@; 1@1 +@+*@*}"), std::string::npos) << r.marked();
  // No error of the full parse reaches the output.
  EXPECT_EQ(r.plain().find("compile_error"), std::string::npos) << r.plain();
}

// Two thousand nested calls stop the full parser. The fallback succeeds because it takes the body
// as a run of tokens and does not parse the nesting.
TEST(Entry, ABodyNestedBeyondTheParsersLimitGoesThroughUnchanged) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "id(";
  body += "x";
  for (int i = 0; i < 2000; ++i) body += ")";
  const Expansion r = expand("() fn f(x: u8) -> u8 { " + body + " }");
  EXPECT_EQ(r.report.path, ExpandPath::Fallback);
  // The body's tokens, inside the guarded block's inner braces.
  EXPECT_NE(r.plain().find("} {id (id (id ("), std::string::npos);
}

// `fn f() $b` in a `macro_rules!` body hands the block over in a none-delimited group: the
// body is the block's content on both paths, in a new body carrying the block's braces.
TEST(Entry, ABodyInANoneDelimitedGroupIsKept) {
  // A `#2` in a mark means the second occurrence of that text in the source. The parameter list
  // opens with `(#2` because the argument list `()` holds the first parenthesis, and the body's
  // `x` is `x#2` because the parameter is the first `x`.
  Expansion r = expand("() fn f(x: u8) -> u8 $({ x })");
  EXPECT_EQ(r.report.path, ExpandPath::Full);
  EXPECT_EQ(r.marked().substr(0, 38), "fn@fn f@f (@(#2x@x :@: u8@u8)@)#2 -@->") << r.marked();
  EXPECT_NE(r.marked().find(" -@->@> u8@u8#2 {@{{} # [allow"), std::string::npos) << r.marked();
  EXPECT_NE(r.marked().find(";@u8#2} {x@x#2}}}}@}"), std::string::npos) << r.marked();
  // The broken statement forces the fallback. The new body's outer braces must again carry the
  // places of the block's own braces, as on the full path, and the statement is kept token for
  // token.
  r = expand("() fn f(x: u8) -> u8 $({ let = ; x })");
  EXPECT_EQ(r.report.path, ExpandPath::Fallback);
  EXPECT_NE(r.marked().find(" -@->@> u8@u8#2 {@{{} # [allow"), std::string::npos) << r.marked();
  EXPECT_NE(r.marked().find(";@u8#2} {let@let =@= ;@; x@x#2}}}}@}"), std::string::npos)
      << r.marked();
}

// Each item, expanded with no arguments, takes the full path.
template <std::size_t N>
void expect_full_path(const char* const (&items)[N]) {
  // The array length is deduced, so a form can be added to a list with no count to update. A
  // failure names the item and, if one was recorded, the full parser's error.
  for (const char* item : items) {
    const Expansion r = expand(std::string("() ") + item);
    EXPECT_EQ(r.report.path, ExpandPath::Full)
        << item << ": " << (r.report.full_path_error ? r.report.full_path_error->message() : "");
  }
}

// Signatures and bodies written by a `macro_rules!` macro, each `$( ... )` a fragment as
// rustc hands it over (a none-delimited group): all of them take the full path.
TEST(Entry, FunctionsBuiltFromFragmentsTakeTheFullPath) {
  // A fragment may stand for a whole type, pattern, expression or statement, for one bound out of
  // several as in `$(Clone) + Send`, or sit inside another as in `$(-$(1))`. The parser has to see
  // through the group in each of these places.
  const char* const kItems[] = {
      "$(pub(crate)) fn f() {}",
      "fn f($(x): $(u8)) {}",
      "fn f($((a, b)): $((u8, u8))) {}",
      "fn f($(Point { x, y }): $(Point)) {}",
      "fn f($(mut x): $(Vec<u8>)) -> $(Option<u8>) { $(x.pop()) }",
      "fn f<$('a), T: $(std::fmt::Debug)>(x: &$('a) $(str), t: T) where T: $(Clone) + Send {}",
      "fn f(x: $(&'static str), g: $(impl Fn(u8) -> u8)) -> $(u8) { g($(-1) as u8) }",
      "async fn f(x: $(u8)) -> $(u8) { $(x + 1) }",
      "fn f() -> $(u8) $({ 1 + 2 })",
      "fn f(x: u8) { $(let y = x); let $(z): $(u8) = $(y); }",
      "fn f(x: u8) -> u8 { match x { $(0..=9) => 1, $(Some(_)) | $(_) => 2 } }",
      "fn f(x: i8) -> u8 { match x { $(-1)..=5 => 1, 6..=$(-$(1)) => 2, _ => 0 } }",
      "fn f(x: u8) -> u8 { if $(x > 3) { 1 } else { $(x) } }",
      "fn f(x: u8) { $(println!(\"{}\", x)); $(x).checked_add($(1)); }",
  };
  expect_full_path(kItems);
}

// Forms rustc accepts that once sent a function to the fallback path.
TEST(Entry, BareTraitObjectsOlderEditionFormsAndSpacedTupleIndicesTakeTheFullPath) {
  // In Rust's lexing `0.` before a space is a float literal, so the tuple index in `t.0. 0` has to
  // be taken out of it. The other forms are the old `...` range pattern and trait objects without
  // `dyn`, some with bounds in parentheses.
  const char* const kItems[] = {
      "fn f(t: ((u8, u8), u8)) -> u8 { t.0. 0 }",
      "fn f(x: &u8) -> u8 { match x { &1...2 => 1, _ => 0 } }",
      "fn f(g: Box<(Fn(u8) -> u8) + 'static + Send>) {}",
      "fn f(t: &((Tr) + Send)) {}",
      "fn f() { let _: Box<?Sized + (for<'a> Trait<'a>) + (Obj)>; }",
  };
  expect_full_path(kItems);
}

TEST(Entry, FailuresOfBothParsesShowTheFallbacksError) {
  struct Failure {
    const char* text;
    const char* message;
    const char* at;
  };
  // `at` is the source place of the error's start: `call site` is for input that ends too early,
  // where there is no token to point at, and `fn#2` is the second `fn`, the first token left over
  // after a complete function.
  const std::vector<Failure> cases = {
      {"() fn f();", "expected curly braces", ";"},
      {"() fn f()", "unexpected end of input, expected curly braces", "call site"},
      {"() fn f() {} ;", "unexpected token", ";"},
      {"() fn f() {} fn g() {}", "unexpected token", "fn#2"},
  };
  for (const Failure& c : cases) {
    const Expansion r = expand(c.text);
    EXPECT_EQ(r.report.path, ExpandPath::ItemError) << c.text;
    ASSERT_EQ(r.out.size(), 9u) << c.text << ": " << r.plain();
    // The literal's text includes its quotes, so they are added around the expected message.
    EXPECT_EQ(std::string(r.out[8].text), "\"" + std::string(c.message) + "\"") << c.text;
    EXPECT_EQ(r.src->where(r.out[0].span), c.at) << c.text;
  }
  // Not a function at all: the signature's error, never the full parser's.
  const Expansion r = expand("() struct S;");
  // The place and the size of a single invocation are checked here; the wording of the message is
  // left open.
  EXPECT_EQ(r.report.path, ExpandPath::ItemError);
  EXPECT_EQ(r.out.size(), 9u) << r.plain();
  EXPECT_EQ(r.src->where(r.out[0].span), "struct");
}

// `r#` counts as part of the name both in the report and in the string given to the span. The
// second half repeats the check with a body that only the fallback accepts.
TEST(Entry, FunctionNameKeepsTheRawPrefixOnBothPaths) {
  Expansion r = expand("() fn r#match() {}");
  EXPECT_EQ(r.report.path, ExpandPath::Full);
  EXPECT_EQ(r.report.function_name, "r#match");
  EXPECT_NE(r.plain().find("\"r#match\" ,)"), std::string::npos) << r.plain();
  r = expand("() fn r#match() { let = ; }");
  EXPECT_EQ(r.report.path, ExpandPath::Fallback);
  EXPECT_EQ(r.report.function_name, "r#match");
  EXPECT_NE(r.plain().find("\"r#match\" ,)"), std::string::npos) << r.plain();
}

// Each call lexes the text afresh, and marks name places by source text, so comparing marked
// output covers spans as well as tokens.
TEST(Entry, OutputIsDeterministic) {
  const char* text =
      "(skip(b), fields(c = a + 1), err, ret) fn f(a: u8, b: u8) -> Result<u8, E> "
      "{ Ok(a) }";
  EXPECT_EQ(expand(text).marked(), expand(text).marked());
}

// ---- MaybeItemFn ----

struct Partial {
  // The source is kept beside the result so that a test can ask where a span of the function or of
  // the error lies.
  std::unique_ptr<expand::test::Source> src;
  std::variant<MaybeItemFn, syntax::ParseError> result;
};

Partial partial(const std::string& text) {
  auto src = expand::test::lex_source(text);
  // The parse takes ownership of its tokens, so it is given a copy and the source keeps its own.
  TokenStream item = src->tokens;
  return Partial{std::move(src), MaybeItemFn::parse(std::move(item))};
}

// The conversion from a completely parsed function; `g` is empty when `text` does not parse.
struct Complete {
  std::unique_ptr<expand::test::Source> src;
  std::optional<MaybeItemFn> g;
};

Complete complete(const std::string& text) {
  Complete c{expand::test::lex_source(text), std::nullopt};
  // The tree and the parser both work on this one copy, which therefore has to stay in place until
  // `from_fn` takes it over together with the tree.
  TokenStream tokens = c.src->tokens;
  syntax::SyntaxTree tree(tokens);
  syntax::Parser parser(tokens, tree);
  // Tokens left over after the function count as a failure too. `g` then stays empty, which is why
  // the tests assert `has_value()` before using it.
  if (!syntax::grammar::parse_fn_item(parser) || !parser.expect_end()) return c;
  // Once the parse has succeeded, the function is the last node in the tree. Its id is read before
  // the tree is moved away.
  const NodeId fn = tree.last();
  c.g.emplace(MaybeItemFn::from_fn(std::move(tokens), std::move(tree), fn));
  return c;
}

// All nodes are printed into one stream, so several attributes come out as a single line with the
// usual spacing between tokens.
std::string print_nodes(const MaybeItemFn& f, const std::vector<NodeId>& ids) {
  TokenStream out;
  for (NodeId id : ids) f.tree().print(id, out);
  return expand::test::plain(out);
}

std::string print_node(const MaybeItemFn& f, NodeId id) {
  TokenStream out;
  // A part that has no node prints as the empty string, and `kNoNode` is never handed to the tree.
  if (id != syntax::kNoNode) f.tree().print(id, out);
  return expand::test::plain(out);
}

TEST(MaybeItemFn, PartialParseOfAnEmptyFunction) {
  Partial p = partial("fn f() {}");
  const MaybeItemFn& f = std::get<MaybeItemFn>(p.result);
  EXPECT_TRUE(f.outer_attributes().empty());
  EXPECT_TRUE(f.inner_attributes().empty());
  EXPECT_EQ(print_node(f, f.visibility()), "");
  EXPECT_EQ(print_node(f, f.signature()), "fn f ()");
  EXPECT_TRUE(f.body().empty());
  EXPECT_EQ(p.src->where(f.body_braces().open), "{");
  EXPECT_EQ(p.src->where(f.body_braces().close), "}");
}

TEST(MaybeItemFn, PartsOfAFullSignature) {
  Partial p =
      partial("#[a] pub(crate) async unsafe extern \"C\" fn f<T>(x: T) -> T where T: Copy { x }");
  const MaybeItemFn& f = std::get<MaybeItemFn>(p.result);
  EXPECT_EQ(print_nodes(f, f.outer_attributes()), "# [a]");
  EXPECT_EQ(print_node(f, f.visibility()), "pub (crate)");
  // The qualifiers, the generics, the return type and the where clause all belong to the signature
  // node, while attributes and visibility are kept apart from it.
  EXPECT_EQ(print_node(f, f.signature()),
            "async unsafe extern \"C\" fn f < T > (x : T) -> T where T : Copy");
  EXPECT_EQ(expand::test::plain(f.body()), "x");
}

// The partial parse leaves `#![...]` among the body's tokens because it does not read them. The
// conversion from a full parse has these attributes as nodes, so it must cut them from the body,
// or they would be there twice.
TEST(MaybeItemFn, InnerAttributesStayInThePartialBodyAndAreSplitOutOfAParsedOne) {
  const char* text = "fn f() { #![allow(unreachable_code)] #![doc = \"d\"] return; }";
  Partial p = partial(text);
  const MaybeItemFn& f = std::get<MaybeItemFn>(p.result);
  EXPECT_TRUE(f.inner_attributes().empty());
  EXPECT_EQ(expand::test::plain(f.body()),
            "#! [allow (unreachable_code)] #! [doc = \"d\"] return ;");

  const Complete c = complete(text);
  ASSERT_TRUE(c.g.has_value());
  const auto& src = c.src;
  const MaybeItemFn& g = *c.g;
  EXPECT_EQ(print_nodes(g, g.inner_attributes()), "#! [allow (unreachable_code)] #! [doc = \"d\"]");
  EXPECT_TRUE(g.outer_attributes().empty());
  EXPECT_EQ(expand::test::plain(g.body()), "return ;");
  EXPECT_EQ(src->marked(g.body()), "return@return ;@;");
  EXPECT_EQ(src->where(g.body_braces().open), "{");
}

// Both ways of building the model have to look through the group: the braces are those of the
// block inside it, and the inner attribute is left in the body or split out just as for an
// ordinary body.
TEST(MaybeItemFn, ABodyInANoneDelimitedGroupIsSeenThrough) {
  const char* text = "fn f() $({ #![a] x })";
  Partial p = partial(text);
  ASSERT_TRUE(std::holds_alternative<MaybeItemFn>(p.result));
  const MaybeItemFn& f = std::get<MaybeItemFn>(p.result);
  EXPECT_EQ(expand::test::plain(f.body()), "#! [a] x");
  EXPECT_EQ(p.src->where(f.body_braces().open), "{");

  const Complete c = complete(text);
  ASSERT_TRUE(c.g.has_value());
  const auto& src = c.src;
  const MaybeItemFn& g = *c.g;
  EXPECT_EQ(print_nodes(g, g.inner_attributes()), "#! [a]");
  EXPECT_EQ(src->marked(g.body()), "x@x");
  EXPECT_EQ(src->where(g.body_braces().open), "{");
  EXPECT_EQ(src->where(g.body_braces().close), "}");
}

// A brace group in the right place is all that is required of a body, so even `1 + ; let`, which
// is not Rust, is accepted and handed back as it stands.
TEST(MaybeItemFn, ThePartialParseNeverLooksInsideTheBody) {
  Partial p = partial("fn f() { 1 + ; let }");
  ASSERT_TRUE(std::holds_alternative<MaybeItemFn>(p.result));
  EXPECT_EQ(expand::test::plain(std::get<MaybeItemFn>(p.result).body()), "1 + ; let");
}

TEST(MaybeItemFn, PartialParseErrors) {
  struct Failure {
    const char* text;
    const char* message;
    const char* at;
  };
  // In the last case the where clause is read to its end first, and the bracket group standing
  // where the body should be is then reported at its opening bracket.
  for (const Failure& c : std::vector<Failure>{
           {"fn f();", "expected curly braces", ";"},
           {"fn f() {} ;", "unexpected token", ";"},
           {"fn f() -> u8 where u8: Copy [x]", "expected curly braces", "["},
       }) {
    Partial p = partial(c.text);
    ASSERT_TRUE(std::holds_alternative<syntax::ParseError>(p.result)) << c.text;
    const auto& e = std::get<syntax::ParseError>(p.result);
    EXPECT_EQ(e.message(), c.message) << c.text;
    EXPECT_EQ(p.src->where(e.span()), c.at) << c.text;
  }
}

TEST(MaybeItemFn, ViewsShowTheirItemsParts) {
  Partial p = partial("#[a] pub fn f(x: u8) { x }");
  const MaybeItemFn& f = std::get<MaybeItemFn>(p.result);
  // A view is a set of pointers into the item, so the addresses must be those of the item's own
  // parts and two views must agree. Moving the item away ends their use, hence the move comes
  // last.
  const MaybeItemFnView v = f.as_ref();
  const MaybeItemFnView w = f.as_ref();
  EXPECT_EQ(v.tree, &f.tree());
  EXPECT_EQ(v.outer_attributes, &f.outer_attributes());
  EXPECT_EQ(v.inner_attributes, &f.inner_attributes());
  EXPECT_EQ(*v.visibility, f.visibility());
  EXPECT_EQ(*v.signature, f.signature());
  EXPECT_EQ(v.body_braces, &f.body_braces());
  EXPECT_EQ(v.body, &f.body());
  EXPECT_EQ(v.body, w.body);
  EXPECT_EQ(v.signature, w.signature);
  // A moved MaybeItemFn keeps its tree pointing at its own tokens.
  MaybeItemFn moved = std::move(std::get<MaybeItemFn>(p.result));
  // Printing reads tokens through the tree, so it depends on the tree referring to the new
  // object's tokens and not to those of the object moved from. The address comparison checks the
  // same thing directly.
  EXPECT_EQ(print_node(moved, moved.signature()), "fn f (x : u8)");
  EXPECT_EQ(&moved.tree().tokens(), &moved.tokens());
}

}  // namespace
}  // namespace korvith::lib
