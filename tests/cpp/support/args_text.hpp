#pragma once
// Test-only text forms of the argument record: describe() for table rows, tokens_text() for
// expressions and paths inside it.
#include <string>

#include "attr/instrument_args.hpp"
#include "syntax/token.hpp"

namespace korvith::attr {

// A compact one-line description of the record, listing what is set in field order, e.g.
// `{level=Debug name="x" skips=[a,b] err={level=- mode=Debug} unrecognized=2}`; `{}` for
// the default record. Expressions and paths print as their tokens.
std::string describe(const InstrumentArgs& args);
// The tokens of a stream as text: spaces between tokens, none after joint punctuation.
std::string tokens_text(const syntax::TokenStream& tokens);

}  // namespace korvith::attr
