// gen_function, token for token: the return-type guard (unit, plain, impl-Trait erased,
// never), the re-emitted signature, warnings placement and inner attributes on both paths.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "attr/instrument_args.hpp"
#include "expand/gen.hpp"
#include "expand/maybe_item_fn.hpp"
#include "support/expand_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/parser.hpp"

namespace korvith::expand {
namespace {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::TokenStream;

// `expected` is marked text where whole tokens are compared, but only the plain source text of the
// span in the return-span test.
struct Case {
  const char* input;
  const char* expected;
};

TEST(GuardType, ErasedReturnTypeOrUnit) {
  // The result becomes the type of a `let` in the guard, where Rust does not accept `impl Trait`,
  // so each such type becomes `_` at the span of `impl` and is left to inference, even when nested
  // as in `Vec<impl Display>`. `!` is replaced only when it is the entire return type. A
  // none-delimited group is kept around an erased `impl`, but `$(!)` collapses to a single `_`
  // with the group's span.
  const std::vector<Case> cases = {
      {"fn f() {}", "()"},
      {"fn f() -> u8 {}", "u8@u8"},
      {"fn f() -> Result<u8, E> {}", "Result@Result <@< u8@u8 ,@, E@E >@>#2"},
      {"fn f() -> impl Iterator<Item = u8> {}", "_@impl"},
      {"fn f() -> Vec<impl Display> {}", "Vec@Vec <@< _@impl >@>#2"},
      {"fn f() -> ! {}", "_@!"},
      // A never type elsewhere in the type is left to the compiler.
      {"fn f() -> fn() -> ! {}", "fn@fn#2 (@(#2)@)#2 -@-#2>@>#2 !@!"},
      // Types handed over in none-delimited groups (`-> $t`).
      {"fn f() -> $(!) {}", "_@<none>"},
      {"fn f() -> $(impl Iterator<Item = u8>) {}", "<none>@<none>_@impl</none>@</none>"},
      {"fn f() -> $(Vec<u8>) {}", "<none>@<none>Vec@Vec <@< u8@u8 >@>#2</none>@</none>"},
  };
  for (const Case& c : cases) {
    auto parsed = test::parse_fn(c.input);
    ASSERT_TRUE(parsed->ok) << c.input << ": " << parsed->error;
    EXPECT_EQ(parsed->source->marked(guard_type(parsed->tree, parsed->find(NodeKind::Signature))),
              c.expected)
        << c.input;
  }
}

TEST(ReturnSpan, DeclaredTypeOrFunctionName) {
  // Only the first token of the type is used, so `&'static str` yields `&` and `Result<u8, E>`
  // yields `Result`. Without a declared type the function name stands in, raw prefix included.
  const std::vector<Case> cases = {
      {"fn f() {}", "f"},
      {"fn r#match() {}", "r#match"},
      {"fn f() -> Result<u8, E> {}", "Result"},
      {"fn f() -> impl Iterator<Item = u8> {}", "impl"},
      {"fn f() -> &'static str {}", "&"},
      {"fn f() -> ! {}", "!"},
  };
  for (const Case& c : cases) {
    auto parsed = test::parse_fn(c.input);
    ASSERT_TRUE(parsed->ok) << c.input << ": " << parsed->error;
    EXPECT_EQ(parsed->source->where(return_span(parsed->tree, parsed->find(NodeKind::Signature))),
              c.expected)
        << c.input;
  }
}

// The two ways differ in what is known about the body: `Full` has its syntax tree, while `Partial`
// has just tokens, which changes where inner attributes end up.
enum class Path { Full, Partial };

// gen_function for `(ARGS) ITEM`, the item taken the full way (a parsed Fn converted) or
// the partial way (body kept as tokens).
std::string gen(const std::string& text, Path path = Path::Full) {
  auto src = test::lex_source(text);
  if (!src->ok) return "lex error: " + src->lex_error;
  const TokenStream& ts = src->tokens;
  TokenStream args;
  args.append_range(ts, 1, ts[0].end);
  TokenStream item;
  // The item is copied into its own stream, so the full path parses from index 0 there. The copied
  // tokens keep their spans, which lets `src->marked` still trace the output to the original text.
  item.append_range(ts, ts[0].end, ts.size());
  auto parsed_args = attr::parse_instrument_args(args);
  if (auto* e = std::get_if<syntax::ParseError>(&parsed_args)) {
    return "args error: " + e->message();
  }
  MaybeItemFn f;
  if (path == Path::Full) {
    syntax::SyntaxTree tree(item);
    syntax::Parser p(item, tree);
    if (!syntax::grammar::parse_fn_item(p) || !p.expect_end()) {
      return "parse error: " + p.take_error().message();
    }
    // Read before the call below, because the tree is moved in the same argument list and C++ does
    // not fix the order in which arguments are initialized.
    const NodeId fn = tree.last();
    f = MaybeItemFn::from_fn(std::move(item), std::move(tree), fn);
  } else {
    auto partial = MaybeItemFn::parse(std::move(item));
    if (auto* e = std::get_if<syntax::ParseError>(&partial)) {
      return "parse error: " + e->message();
    }
    f = std::move(std::get<MaybeItemFn>(partial));
  }
  syntax::TextArena arena;
  const TokenStream out = gen_function(
      f.as_ref(), std::move(std::get<attr::InstrumentArgs>(parsed_args)), "f", nullptr, arena);
  // The tokens are turned into a string while the arena, the item and the source are all still
  // alive, so nothing returned depends on these locals.
  return src->marked(out);
}

// The part of the output before the new body: the re-emitted attributes and signature.
std::string signature_of(const std::string& text, Path path = Path::Full) {
  const std::string out = gen(text, path);
  // The new body's braces take the spans of the original ones and print as `{@{`, while the
  // generated inner braces are unmarked. Since the last match is used, the body in `text` must not
  // contain braces of its own: a nested `{` would print as `{@{#2` and move the cut.
  const std::size_t body = out.rfind(" {@{");
  return body == std::string::npos ? out : out.substr(0, body);
}

// The guard for a function without a return type, placed at the name `f`. Its branch never runs,
// but the compiler still checks it: `loop {}` fits any type, and returning the variable ties the
// body's result to the declared type before the user's code is reached. The `()` is unmarked
// because `guard_type` makes it at the call site.
const char* const kGuardAtF =
    "#@f [@fallow@f (@funknown_lints@f ,@f unreachable_code@f ,@f clippy@f :@f:@f "
    "diverging_sub_expression@f ,@f clippy@f :@f:@f empty_loop@f ,@f clippy@f :@f:@f "
    "let_unit_value@f ,@f clippy@f :@f:@f let_with_type_underscore@f ,@f clippy@f :@f:@f "
    "needless_return@f ,@f clippy@f :@f:@f unreachable@f)] if@f false@f {@flet@f "
    "__korvith_attr_fake_return@f :@f () =@f loop@f {@f} ;@f return@f "
    "__korvith_attr_fake_return@f ;@f}";

TEST(GenFunction, WholeOutputOfAPlainFunction) {
  // The empty `{}` right after the opening brace is the warnings block with nothing to report. The
  // guard opens the innermost generated block and the user's statements follow in braces of their
  // own, giving four closing braces at the end, of which only the last carries a source span.
  EXPECT_EQ(gen("() fn f() { body }"),
            std::string("fn@fn f@f (@(#2)@)#2 {@{{} # [allow (clippy :: "
                        "suspicious_else_formatting)] {let __korvith_attr_span ; let "
                        "__korvith_attr_guard ; if :: korvith :: level_enabled ! (:: korvith "
                        ":: Level :: INFO) || :: korvith :: if_log_enabled ! (:: korvith :: "
                        "Level :: INFO , {true} else {false}) {__korvith_attr_span = :: korvith "
                        ":: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
                        "\"f\" ,) ; __korvith_attr_guard = __korvith_attr_span . enter () ;} # "
                        "[warn (clippy :: suspicious_else_formatting)] {") +
                kGuardAtF + " {body@body}}}}@}");
}

TEST(GenFunction, TheGuardTakesTheDeclaredTypesSpan) {
  const std::string out = gen("() fn f() -> Result<u8, E> { body }");
  // Every generated guard token sits at `Result`, so type errors are reported at the declared
  // type.
  EXPECT_NE(out.find("{#@Result [@Resultallow@Result (@Resultunknown_lints@Result ,@Result"),
            std::string::npos)
      << out;
  // The type inside the guard is the exception: `u8` and `E` keep their own spans.
  EXPECT_NE(out.find("__korvith_attr_fake_return@Result :@Result Result@Result <@< u8@u8 ,@, "
                     "E@E >@>#2 =@Result loop@Result {@Result} ;@Result"),
            std::string::npos)
      << out;
  // The signature keeps the type as written.
  EXPECT_EQ(signature_of("() fn f() -> Result<u8, E> { body }"),
            "fn@fn f@f (@(#2)@)#2 -@->@> Result@Result <@< u8@u8 ,@, E@E >@>#2");
}

TEST(GenFunction, ImplTraitAndNeverAreErasedInTheGuardOnly) {
  // The `_` takes its type from the function's real signature through the `return` in the guard,
  // so the hidden type need not be named.
  std::string out = gen("() fn f() -> impl Iterator<Item = u8> { body }");
  EXPECT_NE(out.find("__korvith_attr_fake_return@impl :@impl _@impl =@impl loop@impl"),
            std::string::npos)
      << out;
  EXPECT_EQ(signature_of("() fn f() -> impl Iterator<Item = u8> { body }"),
            "fn@fn f@f (@(#2)@)#2 -@->@> impl@impl Iterator@Iterator <@< Item@Item =@= u8@u8 "
            ">@>#2");
  out = gen("() fn f() -> Vec<impl Display> { body }");
  EXPECT_NE(out.find(":@Vec Vec@Vec <@< _@impl >@>#2 =@Vec"), std::string::npos) << out;
  out = gen("() fn f() -> ! { body }");
  EXPECT_NE(out.find("__korvith_attr_fake_return@! :@! _@! =@! loop@!"), std::string::npos) << out;
  EXPECT_EQ(signature_of("() fn f() -> ! { body }"), "fn@fn f@f (@(#2)@)#2 -@->@> !@!");
}

TEST(GenFunction, SignatureReEmittedAsWritten) {
  const std::vector<Case> cases = {
      {"() #[a] #[b(c)] pub(crate) async unsafe extern \"C\" fn f<'a, T: Clone,>(x: &'a T,) "
       "-> u8 where T: Copy, { body }",
       "#@# [@[a@a]@] #@##2 [@[#2b@b (@(#2c@c)@)#2]@]#2 pub@pub (@(#3crate@crate)@)#3 "
       "async@async unsafe@unsafe extern@extern \"C\"@\"C\" fn@fn f@f <@< '@'a@' ,@, T@T "
       ":@: Clone@Clone ,@,#2>@> (@(#4x@x :@:#2 &@& '@'#2a@'#2 T@T#2 ,@,#3)@)#4 -@->@>#2 "
       "u8@u8 where@where T@T#3 :@:#3 Copy@Copy ,@,#4"},
      // A where clause without predicates disappears.
      {"() fn f<'a, T: Clone,>(x: &'a T) where { body }",
       "fn@fn f@f <@< '@'a@' ,@, T@T :@: Clone@Clone ,@,#2>@> (@(#2x@x :@:#2 &@& '@'#2a@'#2 "
       "T@T#2)@)#2"},
      {"() unsafe extern \"C\" fn f(x: i32, args: ...) { body }",
       "unsafe@unsafe extern@extern \"C\"@\"C\" fn@fn f@f (@(#2x@x :@: i32@i32 ,@, args@args "
       ":@:#2 .@..@.#2.@.#3)@)#2"},
      {"() pub fn r#match(&self) { body }",
       "pub@pub fn@fn r#match@r#match (@(#2&@& self@self)@)#2"},
  };
  // Both paths must give the same signature, since it does not depend on how the body was read.
  // Trailing commas and separate attribute groups survive with their spans.
  for (const Case& c : cases) {
    EXPECT_EQ(signature_of(c.input), c.expected) << c.input;
    EXPECT_EQ(signature_of(c.input, Path::Partial), c.expected) << c.input;
  }
  // gen_function itself keeps `const` (the entry rejects it on the full path).
  EXPECT_EQ(signature_of("() pub const fn f() { body }", Path::Partial),
            "pub@pub const@const fn@fn f@f (@(#2)@)#2");
}

TEST(GenFunction, WarningsOpenTheNewBody) {
  const std::string none = gen("() fn f() { body }");
  EXPECT_EQ(none.substr(0, none.find(" # [allow")), "fn@fn f@f (@(#2)@)#2 {@{{}");
  const std::string some = gen("(foo) fn f() { body }");
  // An unknown argument does not stop the expansion. It declares a deprecated constant and uses it
  // once, which makes the compiler print the note as a warning at `foo`; the `warn` attribute sets
  // the lint level for that block. The cut stops before the brace that closes the warnings block.
  EXPECT_EQ(some.substr(0, some.find("} # [allow (clippy :: suspicious")),
            "fn@fn f@f (@(#2)@)#2 {@{{#@foo [@foowarn@foo (@foodeprecated@foo)] {@foo#@foo "
            "[@foodeprecated@foo (@foosince@foo =@foo \"not actually deprecated\"@foo ,@foo "
            "note@foo =@foo \"found unrecognized input, " +
                attr::expected_argument_message() +
                "\"@foo)] const@foo KORVITH_INSTRUMENT_WARNING@foo :@foo (@foo) =@foo (@foo) "
                ";@foo let@foo _@foo =@foo KORVITH_INSTRUMENT_WARNING@foo ;@foo}");
}

TEST(GenFunction, InnerAttributesOnBothPaths) {
  const char* text = "() fn f() { #![allow(unused)] body }";
  // Full path: split out of the body, first in the new body, before the warnings.
  std::string out = gen(text, Path::Full);
  // Rust accepts inner attributes only at the start of a block, so they must precede even the
  // empty warnings block. The search for the generated `allow` cannot hit the user's one, whose
  // tokens are marked.
  EXPECT_EQ(out.substr(0, out.find(" # [allow (clippy")),
            "fn@fn f@f (@(#2)@)#2 {@{#@#!@! [@[allow@allow (@(#3unused@unused)@)#3]@] {}");
  EXPECT_NE(out.find("{body@body}"), std::string::npos) << out;
  // Partial parse: they stay the first tokens of the body, inside the guarded block.
  out = gen(text, Path::Partial);
  EXPECT_EQ(out.substr(0, out.find(" # [allow (clippy")), "fn@fn f@f (@(#2)@)#2 {@{{}");
  // Here the attributes open the innermost braces, which is again the start of a block, so they
  // apply to the user's statements alone.
  EXPECT_NE(out.find("{#@#!@! [@[allow@allow (@(#3unused@unused)@)#3]@] body@body}"),
            std::string::npos)
      << out;
}

TEST(GenFunction, TheBodyIsNestedTwoBraceGroupsDeepInTheGuardedBlock) {
  const std::string out = gen("(err) fn f() -> Result<(), E> { let x = 1; Ok(x) }");
  // In the err form the guard is inside the closure, so its `return` leaves the closure and fixes
  // the closure's result type as `Result<(), E>`; the closure itself has no annotation.
  EXPECT_NE(out.find("match (move || {#@Result"), std::string::npos) << out;
  // The two closing braces after `Ok(x)` end the user's block and then the closure body. `(#4`
  // counts the argument list, the parameter list and the `()` in the return type before it.
  EXPECT_NE(out.find(";@Result} {let@let x@x =@= 1@1 ;@; Ok@Ok (@(#4x@x#2)@)#4}}) () {"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace korvith::expand
