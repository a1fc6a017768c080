#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_macro_call(Parser& p) { return p.error_here("not yet supported"); }

}  // namespace korvith::syntax::grammar
