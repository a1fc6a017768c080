#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_expr(Parser& p, ExprOptions opts) { return p.error_here("not yet supported"); }

bool parse_expr_stmt_expr(Parser& p) { return p.error_here("not yet supported"); }

bool parse_literal_expr(Parser& p) { return p.error_here("not yet supported"); }

}  // namespace korvith::syntax::grammar
