// Entry points of the expression grammar and the helpers that the expression, statement
// and pattern files share. The grammar itself: expr_ops.cpp (operators and precedence),
// expr_atoms.cpp (primary and postfix expressions), expr_control.cpp (control flow and
// closures).
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"

namespace korvith::syntax::grammar {

using namespace detail;

namespace detail {

// An `async` block is a BlockExpr but not block-like, so at a statement start it still takes call
// and index suffixes, where a plain block ends the expression.
bool is_block_like(const SyntaxTree& tree, NodeId id) {
  if (node_category(tree.kind(id)) != NodeCategory::BlockLike) return false;
  return tree.kind(id) != NodeKind::BlockExpr || !tree.has(id, flag::kAsync);
}

// Looks at the next token without consuming anything; the end of the scope gives false.
bool can_begin_expr(const Parser& p) {
  const Token* t = p.peek();
  if (!t) return false;
  switch (t->kind) {
    case TokenKind::Literal:
    case TokenKind::Group: return true;
    case TokenKind::Ident: {
      if (!Parser::is_reserved(t->text) || is_path_keyword(t->text)) return true;
      // As in rustc, `_` is not among them (`return _` is refused), though `_ = x` parses.
      static constexpr std::string_view kStarters[] = {
          "async", "break",  "const", "continue", "false",  "for",  "if",
          "let",   "loop",   "match", "move",     "return", "true", "unsafe",
          "while", "static", "yield", "become",   "do",     "box",  "try"};
      for (std::string_view k : kStarters) {
        if (t->text == k) return true;
      }
      return false;
    }
    case TokenKind::Punct:
      switch (t->punct) {
        case '!':
        case '-':
        case '*':
        case '&':
        case '|':
        case '<':
        case '#': return true;
        // A lone `:` or `.` starts no expression, but `::a` and `..b` do. A quote counts only as
        // part of a lifetime, as in `'a: loop {}`.
        case ':': return p.peek_op("::");
        case '.': return p.peek_op("..");
        case '\'': return p.peek_lifetime();
        default: return false;
      }
  }
  return false;
}

namespace {

// Walks the token trees of the parser's scope by index, seeing through none-delimited
// groups of one tree as the cursor does: one step is O(1), where peek(n) costs n.
class TreeWalk {
 public:
  // `i_` has always passed through none-delimited groups, here and in next(), so the other methods
  // can test its token directly.
  TreeWalk(const Parser& p, std::size_t start) : p_(&p), i_(through(start)) {}
  // `ahead` counts token trees, so a group is one step whatever it holds. Past the end of the
  // scope the result is null, which callers must check.
  const Token* at(std::size_t ahead = 0) const {
    std::size_t i = i_;
    for (std::size_t k = 0; k < ahead && i < p_->scope_end(); ++k) i = next(i);
    return i < p_->scope_end() ? &p_->tokens()[i] : nullptr;
  }
  bool punct(char c, std::size_t ahead = 0) const {
    const Token* t = at(ahead);
    return t && t->is_punct(c);
  }
  // `a` then `b` glued: `::`.
  bool op2(char a, char b) const {
    const Token* t = at();
    // The Joint test keeps two separate colons, `: :`, from passing as `::`.
    return t && t->is_punct(a) && t->spacing == Spacing::Joint && punct(b, 1);
  }
  void step(std::size_t n = 1) {
    for (std::size_t k = 0; k < n && i_ < p_->scope_end(); ++k) i_ = next(i_);
  }

 private:
  std::size_t through(std::size_t i) const {
    return see_through_none(p_->tokens(), i, p_->scope_end());
  }
  std::size_t next(std::size_t i) const { return through(p_->tokens().tree_end(i)); }

  const Parser* p_;
  std::size_t i_;
};

bool segment_ident(const TreeWalk& w) { return is_segment_ident(w.at(), w.at(1), w.at(2)); }

}  // namespace

// The number of token trees taken by leading outer attributes, two for each: `#[a] #[b] x` gives
// 4, the distance from the cursor to `x`.
std::size_t outer_attrs_width(const Parser& p) {
  TreeWalk w(p, p.peek_index());
  std::size_t n = 0;
  while (w.punct('#')) {
    const Token* g = w.at(1);
    if (!g || !g->is_group(Delimiter::Bracket)) break;
    w.step(2);
    n += 2;
  }
  return n;
}

// The number of token trees in the macro call starting `n` trees ahead, or 0 when there is none.
// `::std::println!(x)` gives 2 for the leading `::`, 1 for `std`, 3 for `::println`, and 2 for `!`
// and the group: 8 in all.
std::size_t macro_call_width(const Parser& p, std::size_t n) {
  TreeWalk w(p, p.peek_index(n));
  std::size_t width = 0;
  if (w.op2(':', ':')) {
    w.step(2);
    width += 2;
  }
  if (!segment_ident(w)) return 0;
  w.step();
  ++width;
  for (;;) {
    if (!w.op2(':', ':')) break;
    // The copy looks past the `::` first, so `w` moves only when a segment follows. In `a::<T>` it
    // stays at the `::`, the test for `!` fails and the result is 0.
    TreeWalk after = w;
    after.step(2);
    if (!segment_ident(after)) break;
    w = after;
    w.step();
    width += 3;
  }
  if (!w.punct('!') || !is_macro_group(w.at(1))) return 0;
  return width + 2;
}

// Widens the finished node `id` back to the marker, making nodes parsed in between, such as
// attributes, its children. It relies on children being stored before parents: if `#[a] 1` puts
// the attribute's nodes at 10 to 12 and the literal at 13, the literal's size becomes 13 - 10 = 3.
void adopt_from(Parser& p, Parser::Marker m, NodeId id) {
  Node& n = p.tree()[id];
  n.begin = m.token_start;
  n.size = id - m.node_start;
}

// `m` is opened by the caller, ahead of any label or keyword, so the BlockExpr covers those as
// well.
bool parse_block_at(Parser& p, Parser::Marker m, std::uint16_t flags) {
  if (!p.enter_group(Delimiter::Brace)) return false;
  if (!parse_block_content(p)) return false;
  p.exit_group();
  p.close(m, NodeKind::BlockExpr, flags);
  return true;
}

// Finds where the node's last token tree begins by stepping over whole groups: for `f(x)` that is
// the parenthesis group, not the `x` inside it.
std::size_t last_tree_start(const SyntaxTree& tree, NodeId id) {
  const Node& n = tree[id];
  const TokenStream& ts = tree.tokens();
  std::size_t i = n.begin;
  while (i < n.end && ts.tree_end(i) < n.end) i = ts.tree_end(i);
  return i;
}

}  // namespace detail

// With `no_struct`, a brace after a path is left unread, as the head of an `if` or `match` needs.
bool parse_expr(Parser& p, ExprOptions opts) {
  return parse_expr_ctx(p, ExprCtx{.no_struct = opts.no_struct});
}

// With `stmt` set, a block-like expression takes no call or index suffix, so `{}(1)` is read as
// two statements.
bool parse_expr_stmt_expr(Parser& p) { return parse_expr_ctx(p, ExprCtx{.stmt = true}); }

bool parse_literal_expr(Parser& p) {
  // `true` and `false` arrive as identifier tokens, so the literal test alone would miss them.
  if (p.peek_literal() || p.peek_ident("true") || p.peek_ident("false")) {
    p.leaf(NodeKind::LiteralExpr);
    return true;
  }
  return p.error_here("expected literal");
}

}  // namespace korvith::syntax::grammar
