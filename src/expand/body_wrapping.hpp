#pragma once
#include <optional>

#include "attr/event_args.hpp"
#include "attr/level.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

// The second half of gen_block: the err and ret events and the forms the body is wrapped
// in. Literal tokens of the forms carry `body_span`; the events' the call site.
namespace korvith::expand {

// `::korvith::event!(target: T, L, error = %e)` (`?e` for Debug); level: err's own, else
// ERROR.
syntax::TokenStream err_event(const attr::EventArgs& err, const syntax::TokenStream& target,
                              syntax::TextArena& arena);
// `::korvith::event!(target: T, L, return = ?x)` (`%x` for Display); level: ret's own,
// else the span's level.
syntax::TokenStream ret_event(const attr::EventArgs& ret, const attr::Level& span_level,
                              const syntax::TokenStream& target, syntax::TextArena& arena);

// Synchronous output: the prologue and the body in the form that the events present ask
// for (none, ret, err, both).
syntax::TokenStream wrap_sync(const syntax::TokenStream& prologue, const syntax::TokenStream& block,
                              syntax::Span body_span, const std::optional<syntax::TokenStream>& err,
                              const std::optional<syntax::TokenStream>& ret,
                              syntax::TextArena& arena);
// The future expression of an async body, in the form the events present ask for.
syntax::TokenStream future_expression(const syntax::TokenStream& block, syntax::Span body_span,
                                      const std::optional<syntax::TokenStream>& err,
                                      const std::optional<syntax::TokenStream>& ret,
                                      syntax::TextArena& arena);

}  // namespace korvith::expand
