#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_path(Parser& p, PathStyle style) { return p.error_here("not yet supported"); }

bool parse_generic_args(Parser& p) { return p.error_here("not yet supported"); }

bool at_path_start(const Parser& p) { return false; }

}  // namespace korvith::syntax::grammar
