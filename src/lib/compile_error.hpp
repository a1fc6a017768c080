#pragma once
#include "syntax/parse_error.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::lib {

// Appends `::core::compile_error! { "message" }` for each message of `error`, in order:
// the path and the `!` at the message's start span, the brace group and its string literal
// at its end span (rustc points the error at the whole invocation, so it starts at the
// start span). Nothing goes between two invocations. The literal texts live in `arena`.
void render_compile_error(const syntax::ParseError& error, syntax::TokenStream& out,
                          syntax::TextArena& arena);

}  // namespace korvith::lib
