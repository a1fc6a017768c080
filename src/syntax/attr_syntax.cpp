/*
 * Answers every request to parse outer attributes, inner attributes or a visibility with a "not
 * yet supported" error.
 */
#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_outer_attrs(Parser& p) { return p.error_here("not yet supported"); }

bool parse_inner_attrs(Parser& p) { return p.error_here("not yet supported"); }

bool parse_visibility(Parser& p) { return p.error_here("not yet supported"); }

}  // namespace korvith::syntax::grammar
