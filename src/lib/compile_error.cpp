/*
 * Turns each message of a parse error into one macro invocation appended to the caller's token
 * stream, so an error without messages appends nothing.
 */
#include "lib/compile_error.hpp"

#include "syntax/quote.hpp"

namespace korvith::lib {

using syntax::Delimiter;
using syntax::Spacing;

void render_compile_error(const syntax::ParseError& error, syntax::TokenStream& out,
                          syntax::TextArena& arena) {
  out.reserve(out.size() + 8 * error.messages.size());
  for (const syntax::ErrorMessage& m : error.messages) {
    // Joint on the first colon and Alone on the second make the two read as a single `::`.
    out.push_punct(':', Spacing::Joint, m.start);
    out.push_punct(':', Spacing::Alone, m.start);
    out.push_ident("core", m.start);
    out.push_punct(':', Spacing::Joint, m.start);
    out.push_punct(':', Spacing::Alone, m.start);
    out.push_ident("compile_error", m.start);
    out.push_punct('!', Spacing::Alone, m.start);
    const std::size_t group = out.open_group(Delimiter::Brace, m.end);
    out.push_literal(arena.store(syntax::quote_string(m.text)), m.end);
    out.close_group(group);
  }
}

}  // namespace korvith::lib
