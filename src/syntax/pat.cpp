#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_pattern(Parser& p, bool allow_top_alt) { return p.error_here("not yet supported"); }

}  // namespace korvith::syntax::grammar
