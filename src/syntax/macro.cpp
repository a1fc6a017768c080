// Macro invocations `path ! group`: the group is one token tree, never parsed.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

namespace detail {

bool finish_macro_call(Parser& p, Parser::Marker m, bool item) {
  const NodeId path = p.tree().last();
  if (!p.expect_punct('!')) return false;
  // `macro_rules! name { ... }` outside item position keeps the name as an own token.
  const Node& pn = p.tree()[path];
  if (pn.end == pn.begin + 1 && p.tokens()[pn.begin].is_ident("macro_rules") &&
      p.peek_any_ident()) {
    p.bump();
  }
  const Token* g = p.peek();
  if (!detail::is_macro_group(g)) {
    return detail::expected_one_of(p, {"parentheses", "square brackets", "curly braces"});
  }
  const bool braced = g->delimiter == Delimiter::Brace;
  p.bump();
  if (item && !braced && !p.expect_punct(';')) return false;
  p.close(m, NodeKind::MacroCall);
  return true;
}

}  // namespace detail

bool parse_macro_call(Parser& p) {
  const Parser::Marker m = p.open();
  if (!parse_path(p, PathStyle::Mod)) return false;
  return detail::finish_macro_call(p, m, false);
}

}  // namespace korvith::syntax::grammar
