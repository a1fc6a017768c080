// Async-trait shapes: what AsyncInfo::from_fn recognises and what it does not, the receiver
// type, the output of gen_async for each shape token for token, and the entry's routing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "attr/instrument_args.hpp"
#include "expand/async_trait.hpp"
#include "lib/instrument.hpp"
#include "support/expand_support.hpp"
#include "syntax/tree.hpp"

namespace korvith::expand {
namespace {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::TokenStream;

struct Case {
  const char* input;
  const char* expected;
};

std::string print_node(const syntax::SyntaxTree& tree, NodeId id) {
  TokenStream out;
  tree.print(id, out);
  return test::plain(out);
}

// What from_fn finds in a function: "none"; "block: B | S" or "pinned: B | S" with the
// async block B and the patched statement S; "inner: F | self=T" with the inner function F
// and the receiver type T ("-" when absent).
std::string detect(const std::string& text) {
  auto parsed = test::parse_fn(text);
  if (!parsed->ok) return "parse error: " + parsed->error;
  const syntax::SyntaxTree& tree = parsed->tree;
  const auto info = AsyncInfo::from_fn(tree, parsed->root());
  if (!info) return "none";
  EXPECT_EQ(info->tree, &tree);
  EXPECT_EQ(info->outer_fn, parsed->root());
  if (info->shape.kind == AsyncShape::Kind::InnerFn) {
    EXPECT_EQ(tree.kind(info->patched_stmt), NodeKind::ItemStmt) << text;
    EXPECT_EQ(print_node(tree, info->patched_stmt), print_node(tree, info->shape.node)) << text;
    std::string self = "-";
    if (info->receiver_type) {
      TokenStream ty;
      info->receiver_type->print(ty);
      self = test::plain(ty);
      EXPECT_EQ(info->receiver_type->kind(), NodeKind::PathType) << text;
    }
    return "inner: " + print_node(tree, info->shape.node) + " | self=" + self;
  }
  EXPECT_FALSE(info->receiver_type.has_value()) << text;
  return std::string(info->shape.pinned ? "pinned: " : "block: ") +
         print_node(tree, info->shape.node) + " | " + print_node(tree, info->patched_stmt);
}

void check_detection(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(detect(c.input), c.expected) << c.input;
}

TEST(AsyncDetection, AsyncBlockTails) {
  check_detection({
      {"fn f(&self) -> P { async move { a } }", "block: async move {a} | async move {a}"},
      {"fn f() -> P { async { a } }", "block: async {a} | async {a}"},
      {"fn f() -> P { Box::pin(async move { a }) }",
       "pinned: async move {a} | Box :: pin (async move {a})"},
      {"fn f() -> P { Box::pin(async { a }) }", "pinned: async {a} | Box :: pin (async {a})"},
      // The tail statement may end in `;`, and lets, items and macro statements may follow.
      {"fn f() -> P { Box::pin(async move { a }); }",
       "pinned: async move {a} | Box :: pin (async move {a}) ;"},
      {"fn f() -> P { let b = 1; Box::pin(async { a }); let c = 2; fn g() {} m!(); ; }",
       "pinned: async {a} | Box :: pin (async {a}) ;"},
      {"fn f() -> P { x; async { a }; let c = 2; }", "block: async {a} | async {a} ;"},
      // Only the first argument counts.
      {"fn f() -> P { Box::pin(async move { a }, other) }",
       "pinned: async move {a} | Box :: pin (async move {a} , other)"},
      // Attributes on the block belong to it.
      {"fn f() -> P { #[allow(x)] async { a } }",
       "block: # [allow (x)] async {a} | # [allow (x)] async {a}"},
  });
}

TEST(AsyncDetection, AnyPathEndingInBoxPin) {
  check_detection({
      {"fn f() -> P { std::boxed::Box::pin(async { a }) }",
       "pinned: async {a} | std :: boxed :: Box :: pin (async {a})"},
      {"fn f() -> P { ::std::boxed::Box::pin(async { a }) }",
       "pinned: async {a} | :: std :: boxed :: Box :: pin (async {a})"},
      {"fn f() -> P { Box::<T>::pin(async { a }) }",
       "pinned: async {a} | Box ::< T >:: pin (async {a})"},
      // The test is on the end of the text only.
      {"fn f() -> P { MyBox::pin(async { a }) }", "pinned: async {a} | MyBox :: pin (async {a})"},
      {"fn f() -> P { pin(async { a }) }", "none"},
      {"fn f() -> P { Box::pinned(async { a }) }", "none"},
      {"fn f() -> P { Box::new(async move { a }) }", "none"},
  });
}

TEST(AsyncDetection, WhatIsNotRecognised) {
  check_detection({
      // An async fn is instrumented as one.
      {"async fn f() -> P { Box::pin(async move { a }) }", "none"},
      {"fn f() {}", "none"},
      {"fn f() { let x = async {}; }", "none"},
      {"fn f() { fn g() {} }", "none"},
      {"fn f() { m!(async {}); }", "none"},
      {"fn f() { work() }", "none"},
      {"fn f() -> P { Box::pin() }", "none"},
      {"fn f() -> P { Box::pin(fut) }", "none"},
      {"fn f() -> P { Box::pin(make()) }", "none"},
      {"fn f() -> P { fn make() {} Box::pin(make()) }", "none"},
      // Parentheses are not looked through.
      {"fn f() -> P { (Box::pin(async move { a })) }", "none"},
      {"fn f() -> P { (async move { a }) }", "none"},
      {"fn f() -> P { Box::pin((async move { a })) }", "none"},
      {"fn f() -> P { (Box::pin)(async move { a }) }", "none"},
      // Nested blocks are never searched, and only the last expression statement counts.
      {"fn f() -> P { { Box::pin(async { a }) } }", "none"},
      {"fn f() -> P { Box::pin(async { a }); x }", "none"},
      // A closure or a method call is not the shape.
      {"fn f() -> P { async || { a } }", "none"},
      {"fn f() -> P { Box::pin(async { a }).into() }", "none"},
      // A path of several segments never names an inner function.
      {"fn f() -> P { async fn work() {} Box::pin(self::work()) }", "none"},
  });
}

TEST(AsyncDetection, InnerFunctionAndItsReceiverType) {
  check_detection({
      {"fn f(&self, x: u8) -> P { async fn __f(_self: &Imp, x: u8) { a } Box::pin(__f(self, x)) }",
       "inner: async fn __f (_self : & Imp , x : u8) {a} | self=Imp"},
      {"fn f(&mut self) -> P { async fn __f(_self: &mut Imp) {} Box::pin(__f(self)) }",
       "inner: async fn __f (_self : & mut Imp) {} | self=Imp"},
      {"fn f(&self) -> P { async fn __f<'a>(_self: &'a Imp) {} Box::pin(__f(self)) }",
       "inner: async fn __f < 'a > (_self : & 'a Imp) {} | self=Imp"},
      {"fn f(self: Box<Self>) -> P { async fn __f(_self: Box<Imp>) {} Box::pin(__f(self)) }",
       "inner: async fn __f (_self : Box < Imp >) {} | self=Box < Imp >"},
      {"fn f(&self) -> P { async fn __f(_self: &&Imp) {} Box::pin(__f(self)) }",
       "inner: async fn __f (_self : && Imp) {} | self=-"},
      {"fn f(&self) -> P { async fn __f(_self: (Imp,)) {} Box::pin(__f(self)) }",
       "inner: async fn __f (_self : (Imp ,)) {} | self=-"},
      {"fn f() -> P { async fn __f(x: u8) {} Box::pin(__f(1)) }",
       "inner: async fn __f (x : u8) {} | self=-"},
      // `mut _self` and `ref _self` are identifier patterns named `_self`; `__self` is not.
      {"fn f() -> P { async fn __f(mut _self: &Imp) {} Box::pin(__f(1)) }",
       "inner: async fn __f (mut _self : & Imp) {} | self=Imp"},
      {"fn f() -> P { async fn __f(ref _self: Imp) {} Box::pin(__f(1)) }",
       "inner: async fn __f (ref _self : Imp) {} | self=Imp"},
      {"fn f() -> P { async fn __f(__self: &Imp, (_self, y): (A, B)) {} Box::pin(__f(1)) }",
       "inner: async fn __f (__self : & Imp , (_self , y) : (A , B)) {} | self=-"},
      // Not first; the first qualifying one counts, after one that does not qualify.
      {"fn f() -> P { async fn __f(x: u8, _self: &Imp, _self: &Other) {} Box::pin(__f(1)) }",
       "inner: async fn __f (x : u8 , _self : & Imp , _self : & Other) {} | self=Imp"},
      {"fn f() -> P { async fn __f(_self: [Imp; 1], _self: &Other) {} Box::pin(__f(1)) }",
       "inner: async fn __f (_self : [Imp ; 1] , _self : & Other) {} | self=Other"},
      // A receiver of the inner function is passed over.
      {"fn f() -> P { async fn __f(self, _self: &Imp) {} Box::pin(__f(1)) }",
       "inner: async fn __f (self , _self : & Imp) {} | self=Imp"},
  });
}

TEST(AsyncDetection, WhichInnerFunction) {
  check_detection({
      // Declared after other statements, or after the tail; the first async one named so.
      {"fn f() -> P { let a = 1; async fn w() { 1 } async fn w() { 2 } Box::pin(w()) }",
       "inner: async fn w () {1} | self=-"},
      {"fn f() -> P { fn w() { 0 } async fn w() { 2 } Box::pin(w()) }",
       "inner: async fn w () {2} | self=-"},
      {"fn f() -> P { Box::pin(w()); async fn w() { 3 } }", "inner: async fn w () {3} | self=-"},
      {"fn f() -> P { async fn v() {} Box::pin(w()) }", "none"},
      // A nested async fn is no candidate.
      {"fn f() -> P { { async fn w() {} } Box::pin(w()) }", "none"},
      {"fn f() -> P { async fn r#w() {} Box::pin(r#w()) }", "inner: async fn r#w () {} | self=-"},
      // Names in none-delimited groups (macro fragments) are compared by their identifiers.
      {"fn f() -> P { async fn $(w)() {} Box::pin($(w)()) }",
       "inner: async fn <none>w</none> () {} | self=-"},
      {"fn f() -> P { async fn $(w)() {} Box::pin($(v)()) }", "none"},
  });
}

TEST(AsyncDetection, ABodyInANoneDelimitedGroup) {
  check_detection({
      {"fn f() -> P $({ Box::pin(async { a }) })", "pinned: async {a} | Box :: pin (async {a})"},
      {"fn f() -> P $({ let x = 1; async move { x } })", "block: async move {x} | async move {x}"},
      {"fn f() -> P $({ async fn w() {} $(Box)::pin(w()) })", "inner: async fn w () {} | self=-"},
  });
}

// ---- gen_async through the entry ----

struct Expansion {
  std::unique_ptr<test::Source> src;
  syntax::TextArena arena;
  lib::ExpandReport report;
  TokenStream out;
  std::string marked() const { return src->marked(out); }
  std::string plain() const { return test::plain(out); }
};

// Expands `(ARGS) ITEM` with the entry.
std::unique_ptr<Expansion> expand(const std::string& text) {
  auto e = std::make_unique<Expansion>();
  e->src = test::lex_source(text);
  EXPECT_TRUE(e->src->ok) << e->src->lex_error;
  const TokenStream& ts = e->src->tokens;
  TokenStream args, item;
  args.append_range(ts, 1, ts[0].end);
  item.append_range(ts, ts[0].end, ts.size());
  e->out = lib::expand_item(args, item, e->arena, &e->report);
  return e;
}

// The future instrumentation that follows the span expression in every async body.
const char* const kAwait =
    "if ! __korvith_attr_span . is_disabled () {:: korvith :: Instrument :: instrument "
    "(__korvith_instrument_future , __korvith_attr_span) . await} else "
    "{__korvith_instrument_future . await}";

TEST(GenAsync, PinnedBlockTokenForToken) {
  const auto e = expand(
      "() #[doc = \"d\"] pub fn f(&self, x: u8) -> P { let y = 1; std::boxed::Box::pin(async { "
      "x }) }");
  EXPECT_EQ(e->report.path, lib::ExpandPath::AsyncTrait);
  // Attributes, visibility and signature as parsed; new braces and `::std::boxed::Box::pin
  // (async move { ... })` at the call site; the span records the outer parameters.
  EXPECT_EQ(e->marked(),
            std::string("#@# [@[doc@doc =@= \"d\"@\"d\"]@] pub@pub fn@fn f@f (@(#2&@& self@self "
                        ",@, x@x :@: u8@u8)@)#2 -@->@> P@P {let@let y@y =@=#2 1@1 ;@; :: std :: "
                        "boxed :: Box :: pin (async move {let __korvith_attr_span = :: korvith "
                        ":: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
                        "\"f\" , self@& = :: korvith :: field :: debug (& self@&) , x@x = x@x ,) "
                        "; let __korvith_instrument_future = async@{#2 move@{#2 {@{#2x@x#2}@} ; ") +
                kAwait + "})}");
}

TEST(GenAsync, BareBlockTokenForToken) {
  const auto e = expand("(ret) fn f(x: u8) -> P { async { x } }");
  EXPECT_EQ(e->marked(),
            std::string("fn@fn f@f (@(#2x@x :@: u8@u8)@)#2 -@->@> P@P {async move {let "
                        "__korvith_attr_span = :: korvith :: span ! (target : module_path ! () , "
                        ":: korvith :: Level :: INFO , \"f\" , x@x = x@x ,) ; let "
                        "__korvith_instrument_future = async@{#2 move@{#2 {@{#2let@{#2 x@{#2 "
                        "=@{#2 async@{#2 move@{#2 {@{#2x@x#2}@} .@{#2 await@{#2 ;@{#2 :: korvith "
                        ":: event ! (target : module_path ! () , :: korvith :: Level :: INFO , "
                        "return = ? x) ;@{#2 x@{#2} ; ") +
                kAwait + "}}");
}

TEST(GenAsync, InnerFunctionTokenForToken) {
  const auto e = expand(
      "(skip(self), fields(v = self.0, t = name::<Self>())) fn f(&self) -> P { async fn "
      "__f(_self: &Imp, y: u8) {} Box::pin(__f(self, 1)) }");
  EXPECT_EQ(e->report.path, lib::ExpandPath::AsyncTrait);
  // The inner function instrumented by gen_function under the outer name: `self` skipped
  // (it is `_self`), `y` recorded, `self.0` and `Self` rewritten; the tail kept as written.
  EXPECT_EQ(
      e->marked(),
      std::string(
          "fn@fn f@f (@(#5&@& self@self#3)@)#5 -@->@>#2 P@P {async@async fn@fn#2 __f@__f "
          "(@(#6_self@_self :@:#3 &@&#2 Imp@Imp ,@,#3 y@y :@:#4 u8@u8)@)#6 {@{#2{} let "
          "__korvith_attr_span = :: korvith :: span ! (target : module_path ! () , :: korvith "
          ":: Level :: INFO , \"f\" , y@y = y@y , v@v = _self@_self .@. 0@0 ,@,#2 t@t = name@name "
          ":@::@:#2<@< Imp@Imp >@> (@(#4)@)#2) ; let __korvith_instrument_future = async move "
          "{#@__f [@__fallow@__f (@__funknown_lints@__f ,@__f unreachable_code@__f ,@__f "
          "clippy@__f :@__f:@__f diverging_sub_expression@__f ,@__f clippy@__f :@__f:@__f "
          "empty_loop@__f ,@__f clippy@__f :@__f:@__f let_unit_value@__f ,@__f clippy@__f "
          ":@__f:@__f let_with_type_underscore@__f ,@__f clippy@__f :@__f:@__f "
          "needless_return@__f ,@__f clippy@__f :@__f:@__f unreachable@__f)] if@__f false@__f "
          "{@__flet@__f __korvith_attr_fake_return@__f :@__f () =@__f loop@__f {@__f} ;@__f "
          "return@__f __korvith_attr_fake_return@__f ;@__f} {}} ; ") +
          kAwait +
          "}@} Box@Box :@:#5:@:#6 pin@pin (@(#7__f@__f#2 (@(#8self@self#4 ,@,#4 1@1)@)#7)@)#8}");
}

TEST(GenAsync, ABodyInANoneDelimitedGroupKeepsItsStatements) {
  const auto e = expand("() fn f() -> P $({ let y = 1; Box::pin(async { y }) })");
  EXPECT_EQ(e->report.path, lib::ExpandPath::AsyncTrait);
  const std::string out = e->plain();
  EXPECT_EQ(out.substr(0, out.find(" {let __korvith")),
            "fn f () -> P {let y = 1 ; :: std :: boxed :: Box :: pin (async move")
      << out;
  EXPECT_NE(out.find("async move {y}"), std::string::npos) << out;
}

TEST(GenAsync, EveryPathBecomesTheFullPinPath) {
  for (const char* text : {"() fn f() -> P { MyBox::pin(async { a }) }",
                           "() fn f() -> P { Box::<T>::pin(async move { a }) }"}) {
    const std::string out = expand(text)->plain();
    EXPECT_EQ(out.substr(0, out.find(" {let")),
              "fn f () -> P {:: std :: boxed :: Box :: pin (async move")
        << out;
    EXPECT_EQ(out.find("MyBox"), std::string::npos) << out;
  }
}

TEST(GenAsync, StatementsAroundThePatchedOneStay) {
  // Before and after in order; the `;` of the replaced statement dropped; the block's
  // attributes before `async`.
  const std::string out =
      expand("() fn f() -> P { let a = 1; Box::pin(#[allow(x)] async { a }); let b = 2; m!(); }")
          ->plain();
  EXPECT_EQ(out.substr(0, out.find(" {let __korvith")),
            "fn f () -> P {let a = 1 ; :: std :: boxed :: Box :: pin (# [allow (x)] async move")
      << out;
  EXPECT_EQ(out.substr(out.rfind("})")), "}) let b = 2 ; m ! () ;}") << out;
}

TEST(GenAsync, TheFirstEqualStatementIsReplaced) {
  // An identical statement that stands earlier is the one found (spans are not compared).
  const std::string out =
      expand("() fn f() -> P { Box::pin(async { a }); let b = 2; Box::pin(async { a }); }")
          ->plain();
  EXPECT_EQ(out.find("Box :: pin (async {a}) ;"), out.rfind("Box :: pin (async {a}) ;")) << out;
  EXPECT_LT(out.find("__korvith_attr_span"), out.find("let b = 2")) << out;
  EXPECT_NE(out.find("let b = 2 ; Box :: pin (async {a}) ;}"), std::string::npos) << out;
}

TEST(GenAsync, InnerAttributesStayFirstInsideTheBody) {
  // In front of the function they would be rejected, or apply to the enclosing module.
  for (const char* text : {"() fn f() -> P { #![allow(dead_code)] #![deny(x)] Box::pin(async {}) }",
                           "() fn f() -> P { #![allow(dead_code)] #![deny(x)] async fn g() {} "
                           "Box::pin(g()) }"}) {
    const auto e = expand(text);
    EXPECT_EQ(e->report.path, lib::ExpandPath::AsyncTrait);
    const std::string out = e->marked();
    EXPECT_EQ(out.substr(0, out.find("[@[#2")),
              "fn@fn f@f (@(#2)@)#2 -@->@> P@P {#@#!@! [@[allow@allow "
              "(@(#3dead_code@dead_code)@)#3]@] #@##2!@!#2 ")
        << out;
    EXPECT_EQ(e->plain().substr(0, 50), "fn f () -> P {#! [allow (dead_code)] #! [deny (x)]")
        << out;
  }
}

TEST(GenAsync, WarningsOnlyInTheInnerFunctionShape) {
  const std::string block = expand("(foo) fn f() -> P { Box::pin(async {}) }")->plain();
  EXPECT_EQ(block.find("KORVITH_INSTRUMENT_WARNING"), std::string::npos) << block;
  const std::string inner = expand("(foo) fn f() -> P { async fn g() {} Box::pin(g()) }")->plain();
  EXPECT_NE(inner.find("async fn g () {{# [warn (deprecated)]"), std::string::npos) << inner;
}

TEST(GenAsync, BlockShapesRecordTheOuterParameters) {
  const std::string out =
      expand("(skip(y)) fn f(&self, x: u8, y: u8) -> P { Box::pin(async move { |z: u8| z }) }")
          ->plain();
  EXPECT_NE(out.find("\"f\" , self = :: korvith :: field :: debug (& self) , x = x ,)"),
            std::string::npos)
      << out;
  // A skip naming a parameter of something inside the body is an error.
  const std::string err = expand("(skip(z)) fn f(x: u8) -> P { async { |z: u8| z } }")->plain();
  EXPECT_NE(err.find("compile_error ! (\"attempting to skip non-existent parameter\")"),
            std::string::npos)
      << err;
}

TEST(GenAsync, OnlyTheFullPathRoutesHere) {
  // The same shape whose body the full parser rejects goes through the fallback, as an
  // ordinary function.
  const auto e = expand("() fn f() -> P { let = ; Box::pin(async move {}) }");
  EXPECT_EQ(e->report.path, lib::ExpandPath::Fallback);
  EXPECT_NE(e->plain().find("__korvith_attr_fake_return"), std::string::npos) << e->plain();
  EXPECT_NE(e->plain().find("{let = ; Box :: pin (async move {})}"), std::string::npos)
      << e->plain();
  // An ordinary function and an async fn take the ordinary full path.
  EXPECT_EQ(expand("() fn f() -> u8 { 1 }")->report.path, lib::ExpandPath::Full);
  EXPECT_EQ(expand("() async fn f() -> P { Box::pin(async {}) }")->report.path,
            lib::ExpandPath::Full);
}

}  // namespace
}  // namespace korvith::expand
