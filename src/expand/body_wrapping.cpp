// gen_block, second half: result events and the forms of the wrapped body.
#include "expand/body_wrapping.hpp"

#include "syntax/quote.hpp"

namespace korvith::expand {

using syntax::Quote;
using syntax::TokenStream;

// Only Debug mode selects `?e`; any other mode, the default included, falls to `%e`. The template
// reads a variable `e` that it does not declare: the `Err(e)` arms in wrap_sync and
// future_expression bind it, so the name must stay the same in all of them.
TokenStream err_event(const attr::EventArgs& err, const TokenStream& target,
                      syntax::TextArena& arena) {
  const TokenStream level = err.level(attr::Level::Error).tokens();
  const char* tmpl = err.mode == attr::FormatMode::Debug
                         ? "::korvith::event!(target: #target, #level, error = ?e)"
                         : "::korvith::event!(target: #target, #level, error = %e)";
  return Quote(arena).make(tmpl, {{"target", &target}, {"level", &level}});
}

// Mirrors err_event with the default reversed: only Display gives `%x`, the rest `?x`. The `x` is
// bound by the form that embeds the event.
TokenStream ret_event(const attr::EventArgs& ret, const attr::Level& span_level,
                      const TokenStream& target, syntax::TextArena& arena) {
  const TokenStream level = ret.level(span_level).tokens();
  const char* tmpl = ret.mode == attr::FormatMode::Display
                         ? "::korvith::event!(target: #target, #level, return = %x)"
                         : "::korvith::event!(target: #target, #level, return = ?x)";
  return Quote(arena).make(tmpl, {{"target", &target}, {"level", &level}});
}

// When an event is present, the block runs inside a closure called on the spot, so a `return` or
// `?` in it leaves only the closure and the event after it still runs.
TokenStream wrap_sync(const TokenStream& prologue, const TokenStream& block, syntax::Span body_span,
                      const std::optional<TokenStream>& err, const std::optional<TokenStream>& ret,
                      syntax::TextArena& arena) {
  const Quote q(arena, body_span);
  // Nothing has to run after the block, so no closure is needed; the block is the tail expression
  // and gives the value.
  if (!err && !ret) {
    return q.make(
        "#[allow(clippy::suspicious_else_formatting)]"
        "{"
        "  #prologue"
        "  #[warn(clippy::suspicious_else_formatting)]"
        "  #block"
        "}",
        {{"prologue", &prologue}, {"block", &block}});
  }
  // Here `x` is the block's whole value: a body yielding `Ok(3)` records `Ok(3)` under Debug.
  if (!err) {
    return q.make(
        "#prologue"
        "#[allow(clippy::redundant_closure_call)]"
        "let x = (move || #block)();"
        "#ret_event;"
        "x",
        {{"prologue", &prologue}, {"block", &block}, {"ret_event", &*ret}});
  }
  if (!ret) {
    return q.make(
        "#prologue"
        "#[allow(clippy::redundant_closure_call)]"
        "match (move || #block)() {"
        "  #[allow(clippy::unit_arg)]"
        "  Ok(x) => Ok(x),"
        "  Err(e) => { #err_event; Err(e) }"
        "}",
        {{"prologue", &prologue}, {"block", &block}, {"err_event", &*err}});
  }
  // With both events `x` is the content of `Ok`, so `Ok(3)` records `3`, and an `Err` records only
  // the error event.
  return q.make(
      "#prologue"
      "#[allow(clippy::redundant_closure_call)]"
      "match (move || #block)() {"
      "  #[allow(clippy::unit_arg)]"
      "  Ok(x) => { #ret_event; Ok(x) },"
      "  Err(e) => { #err_event; Err(e) }"
      "}",
      {{"prologue", &prologue}, {"block", &block}, {"ret_event", &*ret}, {"err_event", &*err}});
}

// The inner `async move` plays the closure's part from wrap_sync: `return` and `?` end that inner
// future, and the outer one goes on to the event.
TokenStream future_expression(const TokenStream& block, syntax::Span body_span,
                              const std::optional<TokenStream>& err,
                              const std::optional<TokenStream>& ret, syntax::TextArena& arena) {
  const Quote q(arena, body_span);
  if (!err && !ret) return q.make("async move #block", {{"block", &block}});
  if (!err) {
    return q.make(
        "async move {"
        "  let x = async move #block.await;"
        "  #ret_event;"
        "  x"
        "}",
        {{"block", &block}, {"ret_event", &*ret}});
  }
  // The event comes before `Err(e)` because rebuilding the result moves `e`.
  if (!ret) {
    return q.make(
        "async move {"
        "  match async move #block.await {"
        "    #[allow(clippy::unit_arg)]"
        "    Ok(x) => Ok(x),"
        "    Err(e) => { #err_event; Err(e) }"
        "  }"
        "}",
        {{"block", &block}, {"err_event", &*err}});
  }
  // Binding the awaited result first ends that expression's temporaries at the `let`, not after
  // the match.
  return q.make(
      "async move {"
      "  let __match_scrutinee = async move #block.await;"
      "  match __match_scrutinee {"
      "    #[allow(clippy::unit_arg)]"
      "    Ok(x) => { #ret_event; Ok(x) },"
      "    Err(e) => { #err_event; Err(e) }"
      "  }"
      "}",
      {{"block", &block}, {"ret_event", &*ret}, {"err_event", &*err}});
}

}  // namespace korvith::expand
