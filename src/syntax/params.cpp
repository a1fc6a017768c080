// Parameter lists of functions and function pointer types: `self` receivers, `pattern: type`,
// 2015's anonymous trait-method parameters, `...` variadics.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace detail {

namespace {

// `self`, `mut self`, `&self`, `&'a mut self`, ... at the start of a parameter.
bool at_self_param(const Parser& p) {
  std::size_t n = 0;
  if (p.peek_punct('&')) {
    n = 1;
    n += lifetime_width(p, n);
    if (p.peek_ident("mut", n)) ++n;
  } else if (p.peek_ident("mut")) {
    n = 1;
  }
  return p.peek_ident("self", n) && !p.peek_op("::", n + 1);
}

bool parse_self_param(Parser& p, Parser::Marker m) {
  std::uint16_t flags = 0;
  if (p.eat_punct('&')) {
    flags |= flag::kRef;
    if (p.peek_lifetime() && !parse_lifetime(p)) return false;
  }
  if (p.eat_ident("mut")) flags |= flag::kMut;
  p.bump();  // `self`
  if (!(flags & flag::kRef) && p.peek_punct(':') && !p.peek_op("::")) {
    p.bump();
    if (!parse_type(p)) return false;
    flags |= flag::kTyped;
  }
  p.close(m, NodeKind::SelfParam, flags);
  return true;
}

// In a function pointer type a parameter has a name only when `name:` (or `mut name:`,
// `&name:`, `_:`) starts it.
bool fn_ptr_param_named(const Parser& p) {
  std::size_t n = 0;
  if (p.peek_punct('&')) {
    n = p.peek_ident("mut", 1) ? 2 : 1;
  } else if (p.peek_ident("mut")) {
    n = 1;
  }
  const Token* t = p.peek(n);
  if (!t || !t->is_ident()) return false;
  return p.peek_punct(':', n + 1) && !p.peek_op("::", n + 1);
}

}  // namespace

bool parse_param_list(Parser& p, ParamMode mode) {
  const bool fn_ptr = mode == ParamMode::FnPtr;
  const Parser::Marker m = p.open();
  if (!p.enter_group(Delimiter::Parenthesis)) return false;
  bool first = true;
  while (!p.at_end()) {
    const Parser::Marker pm = p.open();
    if (!parse_outer_attrs(p)) return false;
    if (!fn_ptr && at_self_param(p)) {
      if (!first) return p.error_here("unexpected `self` parameter in function");
      if (!parse_self_param(p, pm)) return false;
    } else if (p.peek_op("...")) {
      p.bump_op("...");
      p.close(pm, NodeKind::VariadicParam);
    } else {
      if (mode == ParamMode::TraitFn && !fn_ptr_param_named(p)) {
        // `fn f(u8);` in a 2015 trait: a type alone, unless a pattern and `:` follow.
        const Parser::State s = p.save();
        if (parse_pattern(p, false) && p.peek_punct(':') && !p.peek_op("::")) {
          p.bump();
        } else {
          p.restore(s);
        }
      } else if (!fn_ptr || fn_ptr_param_named(p)) {
        if (!parse_pattern(p, false)) return false;
        if (!p.peek_punct(':') || p.peek_op("::")) return p.error_here("expected `:`");
        p.bump();
      }
      if (p.peek_op("...")) {
        p.bump_op("...");
        p.close(pm, NodeKind::VariadicParam);
      } else {
        if (!parse_type(p)) return false;
        p.close(pm, NodeKind::Param);
      }
    }
    first = false;
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::ParamList);
  return true;
}

}  // namespace detail

}  // namespace korvith::syntax::grammar
