#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_type(Parser& p, TypeOptions opts) { return p.error_here("not yet supported"); }

}  // namespace korvith::syntax::grammar
