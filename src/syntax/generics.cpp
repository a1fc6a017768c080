#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_generic_params(Parser& p) { return p.error_here("not yet supported"); }

bool parse_where_clause(Parser& p) { return p.error_here("not yet supported"); }

bool parse_type_bounds(Parser& p) { return p.error_here("not yet supported"); }

bool parse_lifetime(Parser& p) { return p.error_here("not yet supported"); }

bool parse_for_binder(Parser& p) { return p.error_here("not yet supported"); }

}  // namespace korvith::syntax::grammar
