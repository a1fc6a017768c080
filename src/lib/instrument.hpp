#pragma once
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

namespace korvith::lib {

// The expander of `#[instrument]`: the tokens between the attribute's parentheses and the
// annotated item in, the replacement out. Every failure comes back as compile-error tokens.
// Texts of tokens it creates live in `arena`.
syntax::TokenStream instrument(const syntax::TokenStream& args, const syntax::TokenStream& item,
                               syntax::TextArena& arena);

}  // namespace korvith::lib
