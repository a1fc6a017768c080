#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_block(Parser& p) { return p.error_here("not yet supported"); }

bool parse_block_content(Parser& p) { return p.error_here("not yet supported"); }

bool parse_stmt(Parser& p) { return p.error_here("not yet supported"); }

}  // namespace korvith::syntax::grammar
