// Prefix-level expressions: prefix operators, primary expressions and their postfix
// operators. Primary: literals, paths, macro calls, struct
// literals, parentheses and tuples, arrays, blocks (plain, unsafe, async, const,
// labelled), `_`, none-delimited groups; then `?`, `.await`, fields, method calls, calls
// and indexing.
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace {

ExprCtx fresh() { return ExprCtx{}; }

// The rest of a comma list of expressions after its first element, to the end of the
// group: `, b, c`, a trailing comma allowed. Inlined into its caller, so that it adds no
// frame to a nesting level.
[[gnu::always_inline]] inline bool parse_expr_list_tail(Parser& p) {
  while (!p.at_end()) {
    if (!p.expect_punct(',')) return false;
    if (p.at_end()) break;
    if (!parse_expr_ctx(p, fresh())) return false;
  }
  return true;
}

// `(a, b)` as an ArgList.
[[gnu::noinline]] bool parse_arg_list(Parser& p) {
  const Parser::Marker m = p.open();
  if (!p.enter_group(Delimiter::Parenthesis)) return false;
  if (!p.at_end()) {
    if (!parse_expr_ctx(p, fresh()) || !parse_expr_list_tail(p)) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::ArgList);
  return true;
}

// `()` / `(a,)` / `(a, b)` (TupleExpr) or `(a)` (ParenExpr).
[[gnu::noinline]] bool parse_paren_or_tuple(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::Parenthesis);
  NodeKind kind = NodeKind::TupleExpr;
  if (!p.at_end()) {
    if (!parse_expr_ctx(p, fresh())) return false;
    if (p.at_end()) {
      kind = NodeKind::ParenExpr;
    } else if (!parse_expr_list_tail(p)) {
      return false;
    }
  }
  p.exit_group();
  p.close(m, kind);
  return true;
}

// `[a, b]` (ArrayExpr) or `[value; count]` (RepeatExpr).
[[gnu::noinline]] bool parse_array(Parser& p) {
  const Parser::Marker m = p.open();
  p.enter_group(Delimiter::Bracket);
  NodeKind kind = NodeKind::ArrayExpr;
  if (!p.at_end()) {
    if (!parse_expr_ctx(p, fresh())) return false;
    if (p.eat_punct(';')) {
      if (!parse_expr_ctx(p, fresh())) return false;
      kind = NodeKind::RepeatExpr;
    } else if (!parse_expr_list_tail(p)) {
      return false;
    }
  }
  p.exit_group();
  p.close(m, kind);
  return true;
}

// A none-delimited group of several tokens (a macro's expression fragment): its content
// is one expression.
[[gnu::noinline]] bool parse_group_expr(Parser& p) {
  const Parser::Marker m = p.open();
  if (!parse_fragment_value(p, [](Parser& q) { return parse_expr_ctx(q, fresh()); })) {
    return false;
  }
  p.close(m, NodeKind::GroupExpr);
  return true;
}

bool is_decimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// After the path at `m`: `{ field: value, shorthand, 0: value, ..base }`.
[[gnu::noinline]] bool parse_struct_rest(Parser& p, Parser::Marker m) {
  p.enter_group(Delimiter::Brace);
  while (!p.at_end()) {
    if (p.peek_op("..") && !p.peek_op("..=")) {
      const Parser::Marker b = p.open();
      p.bump_op("..");
      if (!p.at_end() && !parse_expr_ctx(p, fresh())) return false;
      p.close(b, NodeKind::StructExprBase);
      break;
    }
    const Parser::Marker f = p.open();
    if (p.peek_punct('#') && !parse_outer_attrs(p)) return false;
    const Token* t = p.peek();
    const bool named =
        t && (t->is_ident() || t->is_literal()) && p.peek_punct(':', 1) && !p.peek_op("::", 1);
    if (named) {
      if (t->is_literal()) {
        if (!is_decimal(t->text)) return p.error_here("expected identifier or integer");
        p.bump();
      } else if (!p.parse_ident()) {
        return false;
      }
      p.bump();  // `:`
      if (!parse_expr_ctx(p, fresh())) return false;
    } else if (!p.parse_ident()) {
      return false;
    }
    p.close(f, NodeKind::StructExprField);
    if (p.at_end()) break;
    if (!p.expect_punct(',')) return false;
  }
  p.exit_group();
  p.close(m, NodeKind::StructExpr);
  return true;
}

// A path (PathExpr), a macro call (MacroExpr) or, where allowed, a struct literal.
[[gnu::noinline]] bool parse_path_expr(Parser& p, ExprCtx ctx) {
  const Parser::Marker m = p.open();
  if (macro_call_width(p) != 0) {
    if (!parse_macro_call(p)) return false;
    p.close(m, NodeKind::MacroExpr);
    return true;
  }
  if (!parse_path(p, PathStyle::Expr)) return false;
  if (!ctx.no_struct && p.peek_group(Delimiter::Brace)) return parse_struct_rest(p, m);
  p.close(m, NodeKind::PathExpr);
  return true;
}

// Out of line: its lookahead would enlarge parse_labeled's frame, which sits on the
// recursive path (a labelled block holds statements).
[[gnu::noinline]] bool expected_after_label(Parser& p) {
  Parser::Lookahead la(p);
  la.ident("loop", "`loop`");
  la.ident("while", "`while`");
  la.ident("for", "`for`");
  la.group(Delimiter::Brace, "curly braces");
  return la.error();
}

// `'a: loop {}`, `'a: while ..`, `'a: for ..`, `'a: {}`: the Label is the first child.
// The lifetime is `width` token trees (2, or 1 for a macro's none-delimited `$l`).
[[gnu::noinline]] bool parse_labeled(Parser& p, int width) {
  const Parser::Marker m = p.open();
  const Parser::Marker l = p.open();
  for (int k = 0; k < width; ++k) p.bump();  // `'` and the name
  p.bump();                                  // `:`
  p.close(l, NodeKind::Label);
  if (p.peek_ident("loop") || p.peek_ident("while") || p.peek_ident("for")) {
    return parse_loop_like(p, m);
  }
  if (p.peek_group(Delimiter::Brace)) return parse_block_at(p, m, 0);
  return expected_after_label(p);
}

// `async {}`, `async move {}`, `unsafe {}`, `const {}`: the keywords, then the block.
[[gnu::noinline]] bool parse_keyword_block(Parser& p, std::uint16_t flags) {
  const Parser::Marker m = p.open();
  p.bump();
  if ((flags & flag::kAsync) && p.eat_ident("move")) flags |= flag::kMove;
  return parse_block_at(p, m, flags);
}

[[gnu::noinline]] bool expected_expression(Parser& p) {
  const Token* t = p.peek();
  if (t && t->is_punct('#') && p.peek_punct('!', 1)) {
    return p.error_here("an inner attribute is not permitted in this context");
  }
  if (t && t->is_ident() && Parser::is_reserved(t->text)) {
    std::string msg = "expected expression, found keyword `";
    msg += t->text;
    msg += '`';
    return p.error_here(msg);
  }
  return p.error_here("expected expression");
}

// Inlined into its one caller, as parse_postfix_expr is into parse_prefix: one frame per
// prefix-level expression on the recursive path.
[[gnu::always_inline]] inline bool parse_atom(Parser& p, ExprCtx ctx) {
  const Token* t = p.peek();
  if (!t) return p.error_here("expected expression");
  switch (t->kind) {
    case TokenKind::Literal: p.leaf(NodeKind::LiteralExpr); return true;
    case TokenKind::Group:
      // A macro's `$l:lifetime` labelling a block or loop.
      if (t->delimiter == Delimiter::None && p.peek_lifetime() && p.peek_punct(':', 1) &&
          !p.peek_op("::", 1)) {
        return parse_labeled(p, 1);
      }
      switch (t->delimiter) {
        case Delimiter::Parenthesis: return parse_paren_or_tuple(p);
        case Delimiter::Bracket: return parse_array(p);
        case Delimiter::Brace: return parse_block_at(p, p.open(), 0);
        case Delimiter::None: return parse_group_expr(p);
      }
      return false;
    case TokenKind::Punct:
      if (t->punct == '|') return parse_closure_expr(p, ctx);
      if (t->punct == '<' || p.peek_op("::")) return parse_path_expr(p, ctx);
      if (p.peek_lifetime() && p.peek_punct(':', 2) && !p.peek_op("::", 2)) {
        return parse_labeled(p, 2);
      }
      return expected_expression(p);
    case TokenKind::Ident: break;
  }
  switch (keyword_of(t->text)) {
    case Keyword::True:
    case Keyword::False: p.leaf(NodeKind::LiteralExpr); return true;
    case Keyword::Underscore: p.leaf(NodeKind::UnderscoreExpr); return true;
    case Keyword::If: return parse_if_expr(p);
    case Keyword::Match: return parse_match_expr(p);
    case Keyword::For:
      if (p.peek_punct('<', 1)) return parse_closure_expr(p, ctx);  // `for<'a> |x| ..`
      return parse_loop_like(p, p.open());
    case Keyword::Loop:
    case Keyword::While: return parse_loop_like(p, p.open());
    case Keyword::Break:
    case Keyword::Continue:
    case Keyword::Return: return parse_jump_expr(p, ctx);
    case Keyword::Move: return parse_closure_expr(p, ctx);
    case Keyword::Async:
      if (macro_call_width(p) != 0) return parse_path_expr(p, ctx);  // `async!()`, 2015
      if (p.peek_group(Delimiter::Brace, 1) ||
          (p.peek_ident("move", 1) && p.peek_group(Delimiter::Brace, 2))) {
        return parse_keyword_block(p, flag::kAsync);
      }
      return parse_closure_expr(p, ctx);
    case Keyword::Unsafe: return parse_keyword_block(p, flag::kUnsafe);
    case Keyword::Const: return parse_keyword_block(p, flag::kConst);
    case Keyword::Plain: return parse_path_expr(p, ctx);
    default:
      // 2015 code names macros with words reserved since: `try!(x)`.
      if (macro_call_width(p) != 0) return parse_path_expr(p, ctx);
      break;
  }
  return expected_expression(p);
}

bool is_tuple_index(std::string_view s) {
  if (is_decimal(s)) return true;
  const std::size_t dot = s.find('.');
  return dot != std::string_view::npos && is_decimal(s.substr(0, dot)) &&
         is_decimal(s.substr(dot + 1));
}

// `0.`: the float token of `t.0. 0`, a tuple index and the next field's `.` in one.
bool is_tuple_index_then_dot(std::string_view s) {
  return s.size() > 1 && s.back() == '.' && is_decimal(s.substr(0, s.size() - 1));
}

// After `receiver`: `.await`, `.field`, `.0` (or `.0.1`, one float token: one FieldExpr
// standing for both indices), `.method(args)`, `.method::<T>(args)`. After `.0.` (one float
// token, `t.0. 0`) a field follows: a loop, not a recursion, for `t.0. 0. 0. ...`.
[[gnu::noinline]] bool parse_dot_suffix(Parser& p, NodeId receiver) {
  Parser::Marker m = p.precede(receiver);
  p.bump();  // `.`
  const Token* t = p.peek();
  while (t && t->is_literal() && is_tuple_index_then_dot(t->text)) {
    p.bump();
    m = p.precede(p.close(m, NodeKind::FieldExpr));
    t = p.peek();
  }
  if (t && t->is_ident("await")) {
    p.bump();
    p.close(m, NodeKind::AwaitExpr);
    return true;
  }
  if (t && t->is_literal()) {
    if (!is_tuple_index(t->text)) {
      if (t->text[0] >= '0' && t->text[0] <= '9') {
        return p.error_here("suffixes on a tuple index are invalid");
      }
      return p.error_here("expected identifier or integer");
    }
    p.bump();
    p.close(m, NodeKind::FieldExpr);
    return true;
  }
  if (t && t->is_ident()) {
    if (!p.parse_ident()) return false;
    const bool turbofish = p.peek_op("::");
    if (turbofish) {
      p.bump_op("::");
      if (!parse_generic_args(p)) return false;
    }
    if (turbofish || p.peek_group(Delimiter::Parenthesis)) {
      if (!parse_arg_list(p)) return false;
      p.close(m, NodeKind::MethodCallExpr);
    } else {
      p.close(m, NodeKind::FieldExpr);
    }
    return true;
  }
  return p.error_here("expected identifier or integer");
}

// `callee(args)` as a CallExpr.
[[gnu::noinline]] bool parse_call(Parser& p, NodeId callee) {
  const Parser::Marker m = p.precede(callee);
  if (!parse_arg_list(p)) return false;
  p.close(m, NodeKind::CallExpr);
  return true;
}

// `base[index]` as an IndexExpr.
[[gnu::noinline]] bool parse_index(Parser& p, NodeId base) {
  const Parser::Marker m = p.precede(base);
  p.enter_group(Delimiter::Bracket);
  if (!parse_expr_ctx(p, fresh())) return false;
  p.exit_group();
  p.close(m, NodeKind::IndexExpr);
  return true;
}

// An atom followed by its postfix operators. At a statement start a block-like atom only
// takes `.` and `?`: `{}(1)` and `{}[0]` are two statements.
[[gnu::always_inline]] inline bool parse_postfix_expr(Parser& p, ExprCtx ctx) {
  if (!parse_atom(p, ctx)) return false;
  NodeId e = p.tree().last();
  for (;;) {
    if (p.peek_punct('?')) {
      const Parser::Marker m = p.precede(e);
      p.bump();
      e = p.close(m, NodeKind::TryExpr);
      continue;
    }
    if (p.peek_punct('.') && !p.peek_op("..")) {
      if (!parse_dot_suffix(p, e)) return false;
      e = p.tree().last();
      continue;
    }
    if (ctx.stmt && is_block_like(p.tree(), e)) return true;
    if (p.peek_group(Delimiter::Parenthesis)) {
      if (!parse_call(p, e)) return false;
      e = p.tree().last();
      continue;
    }
    if (p.peek_group(Delimiter::Bracket)) {
      if (!parse_index(p, e)) return false;
      e = p.tree().last();
      continue;
    }
    return true;
  }
}

}  // namespace

namespace detail {

[[gnu::noinline]] bool let_misplaced_at(Parser& p) {
  return p.error_here("expected expression, found `let` statement");
}

// The operand of a prefix operator: a prefix-level expression, or a range without start
// (`&..`, `-..x`: rustc takes those).
bool parse_prefix_operand(Parser& p, ExprCtx ctx) {
  if (p.peek_op("..") && !p.peek_op("...")) {
    return parse_prefix_range(p, ctx, p.peek_op("..=") ? 3 : 2);
  }
  return parse_prefix(p, ctx);
}

// At a prefix operator, with `m` before it (and before any attributes): `-` `!` `*`
// (UnaryExpr), `&` `&mut` (RefExpr), `&raw const` `&raw mut` (RawRefExpr), each over a
// prefix-level operand.
[[gnu::noinline]] bool parse_prefix_operator(Parser& p, ExprCtx ctx, Parser::Marker m) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return false;
  ExprCtx operand = ctx;
  operand.allow_let = false;
  const Token* t = p.peek();
  if (!t->is_punct('&')) {
    p.bump();
    if (!parse_prefix_operand(p, operand)) return false;
    p.close(m, NodeKind::UnaryExpr);
    return true;
  }
  // `&&x` is two references; the outer one owns the first `&`.
  const bool pair = t->spacing == Spacing::Joint && p.peek_punct('&', 1);
  p.bump();
  const Parser::Marker inner = p.open();
  if (pair) p.bump();
  NodeKind kind = NodeKind::RefExpr;
  std::uint16_t flags = 0;
  if (p.peek_ident("raw") && (p.peek_ident("const", 1) || p.peek_ident("mut", 1))) {
    kind = NodeKind::RawRefExpr;
    flags = p.peek_ident("mut", 1) ? flag::kMut : flag::kConst;
    p.bump();
    p.bump();
  } else if (p.eat_ident("mut")) {
    flags = flag::kMut;
  }
  if (!parse_prefix_operand(p, operand)) return false;
  if (pair) {
    p.close(inner, kind, flags);
    p.close(m, NodeKind::RefExpr);
  } else {
    p.close(m, kind, flags);
  }
  return true;
}

// A prefix-level expression: prefix operators over a postfix expression (or, in a
// condition, a `let`); outer attributes before it become its first children.
bool parse_prefix(Parser& p, ExprCtx ctx) {
  const Parser::Marker m = p.open();
  const bool attrs = p.peek_punct('#');
  if (attrs && !parse_outer_attrs(p)) return false;
  const Token* t = p.peek();
  if (t && t->kind == TokenKind::Punct &&
      (t->punct == '-' || t->punct == '!' || t->punct == '*' || t->punct == '&')) {
    return parse_prefix_operator(p, ctx, m);
  }
  if (t && t->is_ident("let")) {
    if (!ctx.allow_let) return let_misplaced_at(p);
    if (!parse_let_expr(p, ctx)) return false;
  } else if (!parse_postfix_expr(p, ctx)) {
    return false;
  }
  if (attrs) adopt_from(p, m, p.tree().last());
  return true;
}

}  // namespace detail

}  // namespace korvith::syntax::grammar
