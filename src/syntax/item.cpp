#include "syntax/grammar.hpp"

namespace korvith::syntax::grammar {

bool parse_source_file(Parser& p) { return p.error_here("not yet supported"); }

bool parse_item(Parser& p) { return p.error_here("not yet supported"); }

bool parse_signature(Parser& p) { return p.error_here("not yet supported"); }

bool parse_fn_item(Parser& p) { return p.error_here("not yet supported"); }

bool at_item_start(const Parser& p) { return false; }

}  // namespace korvith::syntax::grammar
