// gen_block, token for token: the span expression (name, target, parent, level, recorded
// parameters, custom fields and their rewriting, the skip error), the follows-from
// statement, the span prologue and future instrumentation, and the eight body forms.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "attr/instrument_args.hpp"
#include "expand/gen.hpp"
#include "expand/maybe_item_fn.hpp"
#include "support/expand_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/parser.hpp"
#include "syntax/quote.hpp"

namespace korvith::expand {
namespace {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::TokenStream;

// `(ARGS) fn ...` lexed as one source: the arguments from the first group, the function
// parsed from the rest.
struct Setup {
  // Declared before `tree` because members are initialized in declaration order and the
  // constructor builds the tree from `src->tokens`; swapping the two would read an unset pointer.
  std::unique_ptr<test::Source> src;
  syntax::SyntaxTree tree;
  std::string error;
  NodeId fn = syntax::kNoNode;
  TokenStream args;
  // A lex or parse failure is stored in `error` instead of being asserted, and `fn` then stays
  // `kNoNode`. The accessors below therefore need an empty `error`, which `gen` checks before it
  // uses them.
  explicit Setup(const std::string& text) : src(test::lex_source(text)), tree(src->tokens) {
    if (!src->ok) {
      error = "lex error: " + src->lex_error;
      return;
    }
    const TokenStream& ts = src->tokens;
    // Both ranges meet at `ts[0].end`: the group's contents are tokens 1 up to that index and the
    // function starts exactly there. For `() fn f() {}` the argument range is empty, which gives
    // default arguments.
    args.append_range(ts, 1, ts[0].end);
    syntax::Parser p(ts, tree, syntax::kCallSite, ts[0].end, ts.size());
    if (!syntax::grammar::parse_fn_item(p) || !p.expect_end()) {
      error = "parse error: " + p.take_error().message();
      return;
    }
    // Must follow the successful parse: the function's own node is the last one added to the tree,
    // after all of its children.
    fn = tree.last();
  }
  NodeId signature() const { return tree.child(fn, NodeKind::Signature); }
  NodeId params() const { return tree.child(signature(), NodeKind::ParamList); }
  NodeId block() const { return tree.child(fn, NodeKind::BlockExpr); }
};

// Chooses the span that the literal tokens of the ret and err forms take. With `CallSiteBraces`
// they print unmarked; with `ParsedBlock` they carry the span of the block's own `{`, as the last
// test shows.
enum class Body { CallSiteBraces, ParsedBlock };

// gen_block on the function of `text`: its parameters, `async` from the signature, and a
// body that is the function's statements in new braces at the call site (or the parsed
// block itself). With `self_type`, the type `Imp` written in the signature is the self type.
std::string gen(const std::string& text, Body body_form = Body::CallSiteBraces,
                bool self_type = false) {
  Setup s(text);
  // Failures come back as the result string, so a bad input shows its message in the failing
  // comparison instead of crashing the test.
  if (!s.error.empty()) return s.error;
  auto parsed = attr::parse_instrument_args(s.args);
  if (auto* e = std::get_if<syntax::ParseError>(&parsed)) return "args error: " + e->message();
  syntax::TextArena arena;
  // `from_fn` takes over the tokens and tree it is given, so it gets copies. `s.tree` is still
  // needed below for the self type, the block, the parameters and the signature flags, and `s.fn`
  // is valid in the copy because node ids are the same there.
  const MaybeItemFn f = [&] {
    TokenStream tokens = s.src->tokens;
    syntax::SyntaxTree tree = s.tree;
    return MaybeItemFn::from_fn(std::move(tokens), std::move(tree), s.fn);
  }();
  // The quoted braces are new tokens at the call site, while the statements pasted in for `#body`
  // keep their source spans. That is why the body `{ 1 }` prints as `{1@1}` with bare braces.
  const TokenStream braces = syntax::Quote(arena).make("{ #body }", {{"body", &f.body()}});
  syntax::OwnedNode self;
  if (self_type) {
    // Takes the first path type in the tree that reads `Imp`. The input has to contain one when
    // `self_type` is set, since the pointer passed to `gen_block` is non-null whether or not the
    // search succeeds.
    for (NodeId id = 0; id < s.tree.node_count(); ++id) {
      if (s.tree.kind(id) == NodeKind::PathType &&
          test::plain(syntax::OwnedNode::extract(s.tree, id).tokens()) == "Imp") {
        self = syntax::OwnedNode::extract(s.tree, id);
        break;
      }
    }
  }
  const BlockBody body = body_form == Body::CallSiteBraces
                             ? BlockBody::from_tokens(braces)
                             : BlockBody::from_block(s.tree, s.block());
  // This flag alone selects between the guard-based synchronous output and the future
  // instrumentation; the body tokens are the same for both.
  const bool async_fn = s.tree.has(s.signature(), syntax::flag::kAsync);
  const TokenStream out = gen_block(body, ParamsRef{&s.tree, s.params()}, async_fn,
                                    std::move(std::get<attr::InstrumentArgs>(parsed)), "f",
                                    self_type ? &self : nullptr, arena);
  // In the marked text, `x@y#2` is the token `x` carrying the span of the second `y` in the
  // source, and a token without `@` has the call-site span. Source groups are marked at both
  // delimiters, generated ones once after the opening. Occurrences count from the start of the
  // text, argument group included, so the parameter list of `() fn f()` is `(@(#2)@)#2`.
  return s.src->marked(out);
}

// The span expression alone: what gen_block assigns to `__korvith_attr_span` (sync forms).
std::string span_of(const std::string& text, bool self_type = false) {
  const std::string out = gen(text, Body::CallSiteBraces, self_type);
  const std::string from = "__korvith_attr_span = ";
  // The search skips the earlier `let __korvith_attr_span ;`, which has no ` = `. If either marker
  // is missing, as for the async forms or an error string from `gen`, the whole text is returned
  // so that the mismatch shows everything. With `follows_from` the end marker is missing too,
  // because the loop stands between the span and the guard.
  const std::size_t b = out.find(from);
  if (b == std::string::npos) return out;
  const std::size_t e = out.find(" ; __korvith_attr_guard", b);
  if (e == std::string::npos) return out;
  return out.substr(b + from.size(), e - b - from.size());
}

// The comma after the name stays even when no field follows. `"f"` is unmarked because the name is
// handed to `gen_block` as a plain string, not taken from the function's identifier.
const char* const kDefaultSpan =
    ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , \"f\" ,)";

TEST(SpanExpression, NameTargetParentAndLevel) {
  EXPECT_EQ(span_of("() fn f() {}"), kDefaultSpan);
  // The output order is fixed as target, parent, level, name, fields, whatever the order of the
  // arguments. Tokens supplied by the user keep their own spans, whereas the level string becomes
  // a path at the call site. The `u32` parameter is recorded as a plain value, without `debug`.
  EXPECT_EQ(span_of("(name = \"work\", target = \"app\", level = \"debug\", parent = p.id()) "
                    "fn f(a: u32) {}"),
            ":: korvith :: span ! (target : \"app\"@\"app\" , parent : p@p .@. id@id (@(#2)@) "
            ", :: korvith :: Level :: DEBUG , \"work\"@\"work\" , a@a = a@a ,)");
  // An identifier as the name keeps its span; a level path is emitted as written.
  EXPECT_EQ(span_of("(name = SPAN_NAME, level = Level::WARN, target = TARGET) fn f() {}"),
            ":: korvith :: span ! (target : TARGET@TARGET , Level@Level :@::@:#2 WARN@WARN , "
            "SPAN_NAME@SPAN_NAME ,)");
  // A bare string literal serves as the name, and the numeric level 1 maps to `TRACE`.
  EXPECT_EQ(span_of("(\"bare\", level = 1) fn f() {}"),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: TRACE , "
            "\"bare\"@\"bare\" ,)");
}

TEST(SpanExpression, RecordedParametersInSignatureOrder) {
  // The type decides how a parameter is recorded: `&str` goes in directly, while `Vec<u8>` and the
  // receiver are wrapped in `field::debug`. For `&self` both uses of `self` take the span of the
  // leading `&`.
  EXPECT_EQ(span_of("() fn f(&self, s: &str, v: Vec<u8>) {}"),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , self@& = :: korvith :: field :: debug (& self@&) , s@s = s@s , v@v = :: "
            "korvith :: field :: debug (& v@v) ,)");
  // A pattern contributes each name it binds, so skipping `a` leaves `b`. Although `b` is a `u8`,
  // it is recorded through `debug`, because the type belongs to the whole tuple.
  EXPECT_EQ(span_of("(skip(a)) fn f((a, b): (u8, u8)) {}"),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , b@b = :: korvith :: field :: debug (& b@b) ,)");
  EXPECT_EQ(span_of("(skip_all) fn f(x: u8) {}"), kDefaultSpan);
}

TEST(SpanExpression, SkippingANonExistentParameterIsAnErrorAtThatName) {
  // Every token of the error carries the span of `nope`, so the compiler points at that name in
  // the skip list. `x` is a real parameter and raises nothing.
  EXPECT_EQ(span_of("(skip(x, nope)) fn f(x: u8) {}"),
            "compile_error@nope !@nope (@nope\"attempting to skip non-existent parameter\"@nope)");
  // The first missing name in source order is the one reported.
  EXPECT_EQ(span_of("(skip(b, a)) fn f(x: u8) {}"),
            "compile_error@b !@b (@b\"attempting to skip non-existent parameter\"@b)");
  // The error stands where the span goes in the async form too.
  const std::string out = gen("(skip(nope)) async fn f() {}");
  // `gen` is used directly because `span_of` finds no guard in async output. The error is an
  // ordinary initializer here, so the surrounding statements are generated as usual.
  EXPECT_NE(out.find("let __korvith_attr_span = compile_error@nope !@nope (@nope\"attempting "
                     "to skip non-existent parameter\"@nope) ;"),
            std::string::npos)
      << out;
}

TEST(SpanExpression, CustomFieldsReplaceParametersOfTheSameName) {
  // Custom fields are emitted as written after the recorded parameters, which is why the list ends
  // without the extra comma seen in the default span.
  EXPECT_EQ(span_of("(fields(x = 1)) fn f(x: u8) {}"),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , x@x = 1@1)");
  // A parameter gives way only when the field name both begins and ends with it: `x.x` removes
  // `x`, but `y.z` and `z.y` leave `y` and `z` recorded. The field without a value, `y.z`, becomes
  // `field::Empty`, and the braced name `{K}` passes through unchanged.
  EXPECT_EQ(span_of("(fields(x.x = 1, y.z, {K} = 2, z.y = 3)) fn f(x: u8, y: u8, z: u8) {}"),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , y@y#3 = y@y#3 , z@z#3 = z@z#3 , x@x .@. x@x#2 = 1@1 ,@, y@y .@.#2 z@z = :: "
            "korvith :: field :: Empty ,@,#2 {K@K} = 2@2 ,@,#3 z@z#2 .@.#3 y@y#2 = 3@3)");
}

TEST(SpanExpression, CustomFieldValuesNameWhatTheCodeBinds) {
  // Without a self type nothing changes but spans of parameter names.
  EXPECT_EQ(span_of("(fields(n = x.len(), t = type_name::<Self>())) fn f(x: Vec<u8>) {}"),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , x@x#2 = :: korvith :: field :: debug (& x@x#2) , n@n = x@x#2 .@. len@len "
            "(@(#3)@) ,@, t@t = type_name@type_name :@::@:#2<@< Self@Self >@> (@(#4)@)#2)");
  // With one, `self` is the `_self` binding and `Self` the self type.
  EXPECT_EQ(span_of("(fields(n = self.0, t = type_name::<Self>(), u = &Self)) "
                    "fn f(_self: &Imp) {}",
                    true),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , self@_self = :: korvith :: field :: debug (& _self@_self) , n@n = "
            "_self@_self .@. 0@0 ,@, t@t = type_name@type_name :@::@:#2<@< Imp@Imp >@> "
            "(@(#3)@) ,@,#2 u@u = &@& Self@Self#2)");
}

TEST(SpanExpression, WithASelfTypeTheUnderscoreSelfParameterIsSkippedAsSelf) {
  EXPECT_EQ(span_of("() fn f(_self: &Imp, x: u8) {}", true),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , self@_self = :: korvith :: field :: debug (& _self@_self) , x@x = x@x ,)");
  EXPECT_EQ(span_of("(skip(self)) fn f(_self: &Imp, x: u8) {}", true),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , x@x = x@x ,)");
  // The skip list is compared with the recorded name, which is `self` once a self type is given,
  // so the binding's real name `_self` counts as missing.
  EXPECT_EQ(span_of("(skip(_self)) fn f(_self: &Imp, x: u8) {}", true),
            "compile_error@_self !@_self (@_self\"attempting to skip non-existent "
            "parameter\"@_self)");
  // Without a self type it is an ordinary name.
  EXPECT_EQ(span_of("(skip(_self)) fn f(_self: &Imp, x: u8) {}"),
            ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "\"f\" , x@x = x@x ,)");
  EXPECT_EQ(span_of("(skip(self)) fn f(_self: &Imp) {}"),
            "compile_error@self !@self (@self\"attempting to skip non-existent "
            "parameter\"@self)");
}

TEST(FollowsFrom, LinksEveryCauseBeforeTheGuardIsEntered) {
  // The loop needs the span assigned and runs before `enter`. Both variables are declared outside
  // the `if` so that the guard lives until the end of the enclosing block; Rust drops locals in
  // reverse order, so the guard, declared second, goes before the span it came from.
  EXPECT_EQ(gen("(follows_from = causes) fn f() {}"),
            "# [allow (clippy :: suspicious_else_formatting)] {let __korvith_attr_span ; let "
            "__korvith_attr_guard ; if :: korvith :: level_enabled ! (:: korvith :: Level :: "
            "INFO) || :: korvith :: if_log_enabled ! (:: korvith :: Level :: INFO , {true} "
            "else {false}) {__korvith_attr_span = :: korvith :: span ! (target : module_path ! "
            "() , :: korvith :: Level :: INFO , \"f\" ,) ; for cause in causes@causes "
            "{__korvith_attr_span . follows_from (cause) ;} __korvith_attr_guard = "
            "__korvith_attr_span . enter () ;} # [warn (clippy :: suspicious_else_formatting)] "
            "{}}");
}

// The four synchronous forms, on a body `{ 1 }` whose new braces are at the call site.
TEST(BodyForms, Synchronous) {
  // Shared by all four forms. The span and guard are assigned only when the level is enabled for
  // spans or for the log, and stay uninitialized otherwise.
  const std::string prologue =
      "let __korvith_attr_span ; let __korvith_attr_guard ; if :: korvith :: level_enabled ! "
      "(:: korvith :: Level :: INFO) || :: korvith :: if_log_enabled ! (:: korvith :: Level "
      ":: INFO , {true} else {false}) {__korvith_attr_span = :: korvith :: span ! (target : "
      "module_path ! () , :: korvith :: Level :: INFO , \"f\" ,) ; __korvith_attr_guard = "
      "__korvith_attr_span . enter () ;}";
  const std::string err_event =
      ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: ERROR , "
      "error = % e)";
  const std::string ret_event =
      ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: INFO , "
      "return = ? x)";
  // Without ret or err the body stays inline, so the function's value is simply the last block.
  // The lint allowed on the outer block is set back to warn on the body, which leaves the user's
  // code under the lint.
  EXPECT_EQ(gen("() fn f() { 1 }"), "# [allow (clippy :: suspicious_else_formatting)] {" +
                                        prologue +
                                        " # [warn (clippy :: suspicious_else_formatting)] {1@1}}");
  // Calling the body as a closure makes a `return` or `?` inside it leave only the closure, so the
  // event after it still runs before `x` is handed back.
  EXPECT_EQ(gen("(ret) fn f() { 1 }"),
            prologue +
                " # [allow (clippy :: redundant_closure_call)] let x = (move || {1@1}) "
                "() ; " +
                ret_event + " ; x");
  EXPECT_EQ(gen("(err) fn f() { 1 }"),
            prologue +
                " # [allow (clippy :: redundant_closure_call)] match (move || {1@1}) "
                "() {# [allow (clippy :: unit_arg)] Ok (x) => Ok (x) , Err (e) => {" +
                err_event + " ; Err (e)}}");
  // With both options each arm emits its own event: `ret` reports the value inside `Ok`, not the
  // whole result, unlike the ret-only form, which reports `x` as returned.
  EXPECT_EQ(gen("(err, ret) fn f() { 1 }"),
            prologue +
                " # [allow (clippy :: redundant_closure_call)] match (move || {1@1}) "
                "() {# [allow (clippy :: unit_arg)] Ok (x) => {" +
                ret_event + " ; Ok (x)} , Err (e) => {" + err_event + " ; Err (e)}}");
}

// The four async forms, each spliced into the future instrumentation.
TEST(BodyForms, Async) {
  const std::string span =
      ":: korvith :: span ! (target : module_path ! () , :: korvith :: Level :: INFO , \"f\" "
      ",)";
  // No guard is entered in async code; the span is handed to `instrument` together with the
  // future. The future is built before the check and awaited once in either branch, so a disabled
  // span changes only the wrapping.
  auto instrumentation = [&](const std::string& future) {
    return "let __korvith_attr_span = " + span + " ; let __korvith_instrument_future = " + future +
           " ; if ! __korvith_attr_span . is_disabled () {:: korvith :: Instrument :: "
           "instrument (__korvith_instrument_future , __korvith_attr_span) . await} else "
           "{__korvith_instrument_future . await}";
  };
  const std::string err_event =
      ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: ERROR , "
      "error = % e)";
  const std::string ret_event =
      ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: INFO , "
      "return = ? x)";
  EXPECT_EQ(gen("() async fn f() { 1 }"), instrumentation("async move {1@1}"));
  // The inner `async move` block plays the part of the closure: `return` or `?` in the body ends
  // that block, and the event follows its `await`.
  EXPECT_EQ(
      gen("(ret) async fn f() { 1 }"),
      instrumentation("async move {let x = async move {1@1} . await ; " + ret_event + " ; x}"));
  EXPECT_EQ(gen("(err) async fn f() { 1 }"),
            instrumentation("async move {match async move {1@1} . await {# [allow (clippy :: "
                            "unit_arg)] Ok (x) => Ok (x) , Err (e) => {" +
                            err_event + " ; Err (e)}}}"));
  // Here the result is bound to a variable before the match. Rust keeps temporaries of a match
  // scrutinee alive until the match ends, so the binding releases them before the event arms run.
  EXPECT_EQ(gen("(err, ret) async fn f() { 1 }"),
            instrumentation("async move {let __match_scrutinee = async move {1@1} . await ; "
                            "match __match_scrutinee {# [allow (clippy :: unit_arg)] Ok (x) => "
                            "{" +
                            ret_event + " ; Ok (x)} , Err (e) => {" + err_event + " ; Err (e)}}}"));
  // The follows-from statement runs only when the span is not disabled.
  const std::string out = gen("(follows_from = c) async fn f() {}");
  // The links must come first because `instrument` takes the span by value; after that call it can
  // no longer be used.
  EXPECT_NE(out.find("if ! __korvith_attr_span . is_disabled () {for cause in c@c "
                     "{__korvith_attr_span . follows_from (cause) ;} :: korvith ::"),
            std::string::npos)
      << out;
}

TEST(ResultEvents, LevelsAndModes) {
  // Searches back from the field to the start of its event, then forward to the first `)`. That
  // works because the recorded values, such as `% e` and `? x`, hold no parentheses. Output
  // without the field is returned whole.
  auto event_of = [](const std::string& text, const char* field) {
    const std::string out = gen(text);
    const std::size_t at = out.find(field);
    if (at == std::string::npos) return out;
    const std::size_t b = out.rfind(":: korvith :: event", at);
    const std::size_t e = out.find(')', at);
    return out.substr(b, e + 1 - b);
  };
  EXPECT_EQ(event_of("(err(Debug)) fn f() {}", "error ="),
            ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: ERROR , "
            "error = ? e)");
  // The level inside `err` wins over the span's `trace`. Without one the event is at `ERROR`, even
  // for an `INFO` span, as the body forms above show.
  EXPECT_EQ(event_of("(err(Display, level = \"warn\"), level = \"trace\") fn f() {}", "error ="),
            ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: WARN , "
            "error = % e)");
  // `ret` follows the span's level unless it has its own; Display on request.
  EXPECT_EQ(event_of("(ret, level = \"debug\") fn f() {}", "return ="),
            ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: DEBUG , "
            "return = ? x)");
  EXPECT_EQ(event_of("(ret(Display)) fn f() {}", "return ="),
            ":: korvith :: event ! (target : module_path ! () , :: korvith :: Level :: INFO , "
            "return = % x)");
  // The event reuses the target given for the span, including its source span, while the level
  // comes from `ret` itself.
  EXPECT_EQ(event_of("(ret(level = \"warn\"), target = \"t\") fn f() {}", "return ="),
            ":: korvith :: event ! (target : \"t\"@\"t\" , :: korvith :: Level :: WARN , "
            "return = ? x)");
}

// A parsed block as the body: the literal tokens of the forms take the braces' span, and
// the block is emitted as written.
TEST(BodyForms, ParsedBlockBodyTakesItsBracesSpan) {
  // The prologue keeps its call-site tokens even with a parsed block: its opening `let` has no
  // mark.
  EXPECT_EQ(gen("(ret) fn f() { 1 }", Body::ParsedBlock).substr(0, 20), "let __korvith_attr_s");
  const std::string out = gen("(ret) fn f() { 1 }", Body::ParsedBlock);
  // Only the wrapping tokens take the span of `{`. The body's own braces are marked separately as
  // `{@{` and `}@}`, and `1` keeps its span.
  EXPECT_NE(out.find("#@{ [@{allow@{ (@{clippy@{ :@{:@{ redundant_closure_call@{)] let@{ x@{ "
                     "=@{ (@{move@{ |@{|@{ {@{1@1}@}) (@{) ;@{"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(";@{ x@{"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvith::expand
