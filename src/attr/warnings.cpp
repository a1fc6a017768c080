#include <string>

#include "attr/instrument_args.hpp"
#include "syntax/quote.hpp"

namespace korvith::attr {

// Per unrecognised token, the use of a constant marked deprecated whose note carries the
// message, in a block that sets the deprecation lint to warn: rustc then warns at the
// token even where the user's crate denies the lint. Every token carries the token's span.
syntax::TokenStream InstrumentArgs::warnings(syntax::TextArena& arena) const {
  syntax::TokenStream out;
  const std::size_t group = out.open_group(syntax::Delimiter::Brace, syntax::kCallSite);
  for (const syntax::ParseError& error : unrecognized_errors) {
    const syntax::Quote q(arena, error.span());
    syntax::TokenStream message;
    q.string_literal(message, "found unrecognized input, " + error.message());
    q.append(out,
             "#[warn(deprecated)] {"
             "  #[deprecated(since = \"not actually deprecated\", note = #message)]"
             "  const KORVITH_INSTRUMENT_WARNING: () = ();"
             "  let _ = KORVITH_INSTRUMENT_WARNING;"
             "}",
             {{"message", &message}});
  }
  out.close_group(group);
  return out;
}

}  // namespace korvith::attr
