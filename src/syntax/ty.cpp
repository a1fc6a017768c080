// Types: paths, references, pointers, slices, arrays, tuples, function pointers,
// `impl`/`dyn` bounds, bare trait objects, `!`, `_`, macros and none-delimited groups.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

// The helpers below stay out of line: parse_type recurses through them, and one frame per
// level of the kind being parsed keeps deep nesting cheap on the stack.
namespace {

bool is_fn_ptr_start(const Parser& p) {
  return p.peek_ident("fn") || p.peek_ident("unsafe") || p.peek_ident("extern");
}

// `dyn` starts a trait object, also before a global path (`dyn ::core::any::Any`):
// the token model cannot tell that from 2015's `dyn::x`, and 2018 made `dyn` a keyword.
bool at_dyn(const Parser& p) { return p.peek_ident("dyn") && !p.peek_punct('<', 1); }

// After a bound already closed at `m` (a TypeBound), the `+ Bound ...` rest of a bare trait
// object (none without allow_plus), closed as TypeBoundList and DynTraitType over the same
// start.
[[gnu::noinline]] bool finish_bare_trait_object(Parser& p, Parser::Marker m,
                                                bool allow_plus = true) {
  while (allow_plus && p.eat_punct('+')) {
    if (!at_bound_start(p)) break;
    if (!parse_bound(p)) return false;
  }
  p.close(m, NodeKind::TypeBoundList);
  p.close(m, NodeKind::DynTraitType);
  return true;
}

// `for<'a>`? `unsafe`? `extern "abi"`? `fn(params) -> ret`. A binder already parsed at `m`
// belongs to the FnPtrType.
[[gnu::noinline]] bool parse_fn_ptr_rest(Parser& p, Parser::Marker m) {
  std::uint16_t flags = 0;
  if (p.eat_ident("unsafe")) flags |= flag::kUnsafe;
  if (p.peek_ident("extern") && !parse_abi(p)) return false;
  if (!p.expect_keyword("fn")) return false;
  if (!parse_param_list(p, ParamMode::FnPtr)) return false;
  if (p.peek_op("->")) {
    const Parser::Marker r = p.open();
    p.bump_op("->");
    if (!parse_type(p, TypeOptions{.allow_plus = false})) return false;
    p.close(r, NodeKind::RetType);
  }
  p.close(m, NodeKind::FnPtrType, flags);
  return true;
}

// A path type, a macro type `m!(...)`, or with allow_plus a bare trait object `A + B`.
[[gnu::noinline]] bool parse_path_like_type(Parser& p, TypeOptions opts) {
  const Parser::Marker m = p.open();
  if (!parse_path(p, PathStyle::Type)) return false;
  if (p.peek_punct('!') && !p.peek_op("!=")) {
    const NodeId path = p.tree().last();
    if (!finish_macro_call(p, p.precede(path), false)) return false;
    p.close(m, NodeKind::MacroType);
    return true;
  }
  p.close(m, NodeKind::PathType);
  if (opts.allow_plus && p.peek_punct('+')) {
    p.close(m, NodeKind::TypeBound);
    return finish_bare_trait_object(p, m);
  }
  return true;
}

// `(Bound) + Bound ...`: a bare trait object led by a parenthesised bound (2015 code,
// `Box<(Fn(u8) -> u8) + Send>`). The parentheses hold one trait bound: `(u8,) + Send`,
// `(A + B) + C` and `((A)) + B` fail as rustc refuses them.
[[gnu::noinline]] bool parse_paren_led_trait_object(Parser& p) {
  const Parser::Marker m = p.open();
  if (!parse_bound(p)) return false;
  return finish_bare_trait_object(p, m);
}

// `(T)`, `(T,)`, `(A, B)` or `()`.
[[gnu::noinline]] bool parse_paren_type(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::Parenthesis);
  if (p.at_end()) {
    p.exit_group();
    p.close(m, NodeKind::TupleType);
    return true;
  }
  if (!parse_type(p)) return false;
  if (p.at_end()) {
    p.exit_group();
    p.close(m, NodeKind::ParenType);
    return true;
  }
  while (!p.at_end()) {
    if (!p.expect_punct(',')) return false;
    if (p.at_end()) break;
    if (!parse_type(p)) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::TupleType);
  return true;
}

// `[T]` or `[T; N]`.
[[gnu::noinline]] bool parse_bracket_type(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::Bracket);
  if (!parse_type(p)) return false;
  if (p.at_end()) {
    p.exit_group();
    p.close(m, NodeKind::SliceType);
    return true;
  }
  if (!p.expect_punct(';')) return false;
  if (!parse_expr(p)) return false;
  if (!p.at_end()) return p.error_here("expected `]`");
  p.exit_group();
  p.close(m, NodeKind::ArrayType);
  return true;
}

[[gnu::noinline]] bool parse_ref_type(Parser& p) {
  const Parser::Marker m = p.open();
  p.bump();  // `&`
  std::uint16_t flags = 0;
  if (p.peek_lifetime() && !parse_lifetime(p)) return false;
  if (p.eat_ident("mut")) flags |= flag::kMut;
  if ((flags & flag::kMut) && p.peek_lifetime()) return p.error_here("lifetime must precede `mut`");
  if (!parse_type(p, TypeOptions{.allow_plus = false})) return false;
  // `&dyn A + B` needs parentheses; `&u8 + 1` after `as` is an addition.
  const NodeKind inner = p.tree().kind(p.tree().last());
  if (p.peek_punct('+') && !p.peek_op("+=") &&
      (inner == NodeKind::DynTraitType || inner == NodeKind::ImplTraitType)) {
    return p.error_here("ambiguous `+` in a type");
  }
  p.close(m, NodeKind::RefType, flags);
  return true;
}

[[gnu::noinline]] bool parse_ptr_type(Parser& p) {
  const Parser::Marker m = p.open();
  p.bump();  // `*`
  std::uint16_t flags = 0;
  if (p.eat_ident("const")) {
    flags |= flag::kConst;
  } else if (p.eat_ident("mut")) {
    flags |= flag::kMut;
  } else {
    return expected_one_of(p, {"`const`", "`mut`"});
  }
  if (!parse_type(p, TypeOptions{.allow_plus = false})) return false;
  p.close(m, NodeKind::PtrType, flags);
  return true;
}

// `impl Bounds` / `dyn Bounds`: at least one bound.
[[gnu::noinline]] bool parse_bounds_type(Parser& p, TypeOptions opts, NodeKind kind) {
  const Parser::Marker m = p.open();
  p.bump();  // `impl` / `dyn`
  if (!at_bound_start(p)) return p.error_here("expected at least one trait bound");
  if (!parse_bounds(p, opts.allow_plus)) return false;
  p.close(m, kind);
  return true;
}

// `for<'a>` then a function pointer, or a bound of a bare trait object.
[[gnu::noinline]] bool parse_for_type(Parser& p, TypeOptions opts) {
  const Parser::Marker m = p.open();
  if (!parse_for_binder(p)) return false;
  if (is_fn_ptr_start(p)) return parse_fn_ptr_rest(p, m);
  const Parser::Marker t = p.open();
  if (!parse_path(p, PathStyle::Type)) return false;
  p.close(t, NodeKind::PathType);
  p.close(m, NodeKind::TypeBound);
  return finish_bare_trait_object(p, m, opts.allow_plus);
}

// `?Sized + Bound ...`: a bare trait object led by a `?` bound (`Box<?Sized + (Obj)>`,
// `&?Sized`).
[[gnu::noinline]] bool parse_maybe_led_trait_object(Parser& p, TypeOptions opts) {
  const Parser::Marker m = p.open();
  if (!parse_bound(p)) return false;
  return finish_bare_trait_object(p, m, opts.allow_plus);
}

// A multi-tree none-delimited group (a macro's `$t:ty`) as a GroupType.
[[gnu::noinline]] bool parse_group_type(Parser& p, TypeOptions opts) {
  const Parser::Marker m = p.open();
  if (!parse_fragment_value(p, [opts](Parser& q) { return parse_type(q, opts); })) return false;
  p.close(m, NodeKind::GroupType);
  return true;
}

[[gnu::noinline]] bool keyword_is_no_type(Parser& p, std::string_view kw) {
  std::string msg = "expected type, found keyword `";
  msg += kw;
  msg += '`';
  return p.error_here(msg);
}

}  // namespace

namespace detail {

bool at_type_start(const Parser& p, std::size_t n) {
  const Token* t = p.peek(n);
  if (!t) return false;
  switch (t->kind) {
    case TokenKind::Group: return t->delimiter != Delimiter::Brace;
    case TokenKind::Punct:
      return t->punct == '&' || t->punct == '*' || t->punct == '!' || t->punct == '<' ||
             p.peek_op("::", n) || p.peek_lifetime(n);
    case TokenKind::Ident:
      return peek_segment_ident(p, n) || t->text == "_" || t->text == "fn" || t->text == "unsafe" ||
             t->text == "extern" || t->text == "for" || t->text == "impl" || t->text == "dyn";
    case TokenKind::Literal: return false;
  }
  return false;
}

}  // namespace detail

bool parse_type(Parser& p, TypeOptions opts) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  const Token* t = p.peek();
  if (!t) return p.error_here("expected type");
  switch (t->kind) {
    case TokenKind::Group:
      switch (t->delimiter) {
        case Delimiter::Parenthesis:
          if (opts.allow_plus && p.peek_punct('+', 1) && !p.peek_op("+=", 1)) {
            return parse_paren_led_trait_object(p);
          }
          return parse_paren_type(p);
        case Delimiter::Bracket: return parse_bracket_type(p);
        case Delimiter::None: return parse_group_type(p, opts);
        case Delimiter::Brace: break;
      }
      break;
    case TokenKind::Punct:
      if (t->punct == '!') {
        p.leaf(NodeKind::NeverType);
        return true;
      }
      if (t->punct == '&') return parse_ref_type(p);
      if (t->punct == '*') return parse_ptr_type(p);
      if (t->punct == '?') return parse_maybe_led_trait_object(p, opts);
      if (t->punct == '<' || p.peek_op("::")) return parse_path_like_type(p, opts);
      if (p.peek_lifetime() && opts.allow_plus && p.peek_punct('+', lifetime_width(p))) {
        // `'a + Trait`: a bare trait object led by a lifetime (2015 code).
        const Parser::Marker m = p.open();
        if (!parse_bound(p)) return false;
        return finish_bare_trait_object(p, m);
      }
      break;
    case TokenKind::Ident:
      if (t->text == "_") {
        p.leaf(NodeKind::InferType);
        return true;
      }
      if (is_fn_ptr_start(p)) return parse_fn_ptr_rest(p, p.open());
      if (t->text == "for") return parse_for_type(p, opts);
      if (t->text == "impl") return parse_bounds_type(p, opts, NodeKind::ImplTraitType);
      if (at_dyn(p)) return parse_bounds_type(p, opts, NodeKind::DynTraitType);
      if (peek_segment_ident(p)) return parse_path_like_type(p, opts);
      if (Parser::is_reserved(t->text)) return keyword_is_no_type(p, t->text);
      break;
    case TokenKind::Literal: break;
  }
  return p.error_here("expected type");
}

}  // namespace korvith::syntax::grammar
