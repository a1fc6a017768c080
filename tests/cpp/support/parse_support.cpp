/*
 * Turns Rust text into a printed tree that a test table can compare with a string. The text is
 * lexed, one grammar function and then expect_end run over the tokens, and the tree is checked for
 * soundness before it is printed. Failures come back as text through the same return value, so one
 * table can hold both trees and error messages. The walkers rely on the tree's flat layout: the
 * nodes of a subtree stand directly before their parent, and a node's size counts them. The last
 * node is therefore a root, and stepping back by size plus one reaches the previous one.
 */
#include "support/parse_support.hpp"

#include "syntax/lexer.hpp"

namespace korvith::syntax::test {

// Names come out in table order, not in the order the flags were set: kRef and kMut together print
// as `mut,ref`. A bit without a table entry adds nothing to the text.
std::string flag_names(std::uint16_t flags) {
  static constexpr std::pair<std::uint16_t, const char*> kNames[] = {
      {flag::kInner, "inner"}, {flag::kConst, "const"},
      {flag::kAsync, "async"}, {flag::kUnsafe, "unsafe"},
      {flag::kMut, "mut"},     {flag::kRef, "ref"},
      {flag::kMove, "move"},   {flag::kSemi, "semi"},
      {flag::kAt, "at"},       {flag::kLeadingColons, "colons"},
      {flag::kTyped, "typed"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

namespace {

// The token a one-tree range stands for, seen through none-delimited groups.
const Token* single_token(const SyntaxTree& tree, const Node& n) {
  const TokenStream& ts = tree.tokens();
  std::size_t i = n.begin;
  // An empty range, or one that holds more than one token tree, has no single token to show.
  if (i >= n.end || ts.tree_end(i) != n.end) return nullptr;
  // Step inward only while the group's first tree is also its last. For a none-delimited group at
  // 0 with end 2, tree_end(1) is 2, so the token at 1 is taken. The bound on i + 1 stops at an
  // empty group, which then fails the identifier or literal test below.
  while (ts[i].is_group(Delimiter::None) && i + 1 < ts[i].end && ts.tree_end(i + 1) == ts[i].end) {
    ++i;
  }
  const Token& t = ts[i];
  return t.is_ident() || t.is_literal() ? &t : nullptr;
}

// Decides whether a whole subtree can print as one token and, if so, puts that token into `text`.
// On false `text` is left untouched and the node must be printed in full.
bool compact_leaf(const SyntaxTree& tree, NodeId id, std::string& text) {
  const Node& n = tree[id];
  std::uint32_t want_size;
  // The size a node has when it is as simple as it can be: a literal has nothing below it, a path
  // has one segment, and a path expression has a path with one segment.
  switch (n.kind) {
    case NodeKind::LiteralExpr: want_size = 0; break;
    case NodeKind::Path: want_size = 1; break;
    case NodeKind::PathExpr: want_size = 2; break;
    default: return false;
  }
  // A flagged node is never shortened, since its flags would be lost from the printed tree.
  if (n.size != want_size || n.flags != 0) return false;
  // The inner nodes must be the plain Path / PathSegment chain.
  if (n.kind == NodeKind::Path && tree.kind(id - 1) != NodeKind::PathSegment) return false;
  // With two nodes below it, id - 1 is the direct child and id - 2 the child of that.
  if (n.kind == NodeKind::PathExpr &&
      (tree.kind(id - 1) != NodeKind::Path || tree.kind(id - 2) != NodeKind::PathSegment)) {
    return false;
  }
  const Token* t = single_token(tree, n);
  if (!t) return false;
  text = std::string(t->text);
  return true;
}

void append_sexpr(const SyntaxTree& tree, NodeId id, Style style, std::string& out) {
  std::string text;
  // A leaf folds away its inner Path and PathSegment nodes too, so nothing below it is visited.
  if (style == Style::Compact && compact_leaf(tree, id, text)) {
    out += text;
    return;
  }
  const Node& n = tree[id];
  out += '(';
  out += node_kind_name(n.kind);
  if (n.flags != 0) {
    out += ':';
    out += flag_names(n.flags);
  }
  for (NodeId c : tree.children(id)) {
    out += ' ';
    append_sexpr(tree, c, style, out);
  }
  out += ')';
}

// Collects the top-level nodes from the back and then reverses them into source order. With sizes
// 0, 0, 2, 0 it takes node 3, then node 2, then steps to -1 and returns {2, 3}.
std::vector<NodeId> roots(const SyntaxTree& tree) {
  std::vector<NodeId> out;
  // Signed, because the walk ends by going below zero; an empty tree starts at -1 and has no
  // roots.
  std::int64_t c = static_cast<std::int64_t>(tree.node_count()) - 1;
  while (c >= 0) {
    out.push_back(static_cast<NodeId>(c));
    c -= static_cast<std::int64_t>(tree[static_cast<NodeId>(c)].size) + 1;
  }
  return {out.rbegin(), out.rend()};
}

}  // namespace

std::string sexpr(const SyntaxTree& tree, NodeId id, Style style) {
  std::string out;
  append_sexpr(tree, id, style, out);
  return out;
}

std::string sexpr_roots(const SyntaxTree& tree, Style style) {
  std::string out;
  for (NodeId r : roots(tree)) {
    if (!out.empty()) out += ' ';
    append_sexpr(tree, r, style, out);
  }
  return out;
}

// Works in id order and returns at the first problem. A node's size is checked before its children
// are walked, and all sizes are checked before roots() depends on them.
std::string check_tree(const SyntaxTree& tree) {
  const TokenStream& ts = tree.tokens();
  // The end of the innermost group around each token (the stream's size at top level).
  std::vector<std::uint32_t> enclosing(ts.size() + 1, static_cast<std::uint32_t>(ts.size()));
  {
    // Holds the ends of the groups open at token i. A group is pushed after its own entry is set,
    // so its token belongs to the level outside it: `( a ) b` gives 3, 2, 3.
    std::vector<std::uint32_t> stack;
    for (std::size_t i = 0; i < ts.size(); ++i) {
      while (!stack.empty() && stack.back() <= i) stack.pop_back();
      enclosing[i] = stack.empty() ? static_cast<std::uint32_t>(ts.size()) : stack.back();
      if (ts[i].is_group()) stack.push_back(ts[i].end);
    }
  }
  for (NodeId id = 0; id < tree.node_count(); ++id) {
    const Node& n = tree[id];
    const std::string where = std::string(node_kind_name(n.kind)) + " #" + std::to_string(id);
    // Only id nodes stand before node id, so a larger size would reach below node 0.
    if (n.size > id) return "subtree size too large at " + where;
    if (n.begin > n.end || n.end > ts.size()) return "bad range at " + where;
    if (n.begin < n.end) {
      if (n.end > enclosing[n.begin]) return "range leaves its group at " + where;
      // Jump from tree to tree; landing anywhere but on n.end means the range cuts a group in two.
      // An empty range has nothing to check here.
      std::size_t i = n.begin;
      while (i < n.end) i = ts.tree_end(i);
      if (i != n.end) return "range ends inside a group at " + where;
    }
    // Moves to the end of each child, so an overlap with the next sibling is caught while a gap,
    // such as an operator token between operands, is allowed.
    std::uint32_t at = n.begin;
    for (NodeId c : tree.children(id)) {
      const Node& cn = tree[c];
      if (cn.begin < at || cn.end > n.end) return "child out of order or range at " + where;
      at = cn.end;
    }
  }
  for (NodeId r : roots(tree)) {
    TokenStream walked;
    tree.print_walk(r, walked);
    const Node& n = tree[r];
    if (!same_tokens(walked, 0, walked.size(), ts, n.begin, n.end)) {
      return "print_walk differs from print at root " + std::string(node_kind_name(n.kind));
    }
  }
  return {};
}

std::string describe_error(const ParseError& e, const SourceMap& map) {
  if (e.span() == kCallSite) return e.message() + " @ call site";
  const SourceLocation& loc = map.at(e.span());
  return e.message() + " @ " + std::to_string(loc.line) + ":" + std::to_string(loc.column);
}

namespace {

// Also holds the parser to its contract: a failure must come with an error, and a success must not
// leave one recorded.
std::string parse_tokens_to_sexpr(const TokenStream& tokens, const SourceMap& map,
                                  const GrammarFn& fn, Style style) {
  SyntaxTree tree(tokens);
  Parser p(tokens, tree);
  // expect_end runs only after fn succeeded, so leftover input cannot hide the grammar function's
  // own error.
  const bool ok = fn(p) && p.expect_end();
  if (!ok) {
    if (!p.failed() && !p.error()) return "BUG: failed without an error";
    return describe_error(p.take_error(), map);
  }
  if (p.failed()) return "BUG: succeeded with an error recorded";
  if (std::string bad = check_tree(tree); !bad.empty()) return "BUG: " + bad;
  // The roots must cover the whole input, in order and without gaps.
  std::uint32_t at = 0;
  // check_tree accepts gaps between roots, so a token consumed without a node is found here. Roots
  // covering [0, 3) and [4, 5) stop at the second one, because `at` is still 3.
  for (NodeId r : roots(tree)) {
    if (tree[r].begin != at) return "BUG: tokens outside every node";
    at = tree[r].end;
  }
  if (at != tokens.size()) return "BUG: tokens outside every node";
  return sexpr_roots(tree, style);
}

}  // namespace

std::string parse_to_sexpr(std::string_view source, const GrammarFn& fn, Style style) {
  const std::string text(source);
  TextArena arena;
  SourceMap map;
  TokenStream tokens;
  LexError lex_error;
  if (!lex(text, tokens, map, arena, lex_error)) return "lex error: " + lex_error.message;
  return parse_tokens_to_sexpr(tokens, map, fn, style);
}

std::string parse_fragment_to_sexpr(std::string_view before, std::string_view inside,
                                    std::string_view after, const GrammarFn& fn, Style style) {
  // The three parts share one map and one arena, so an error span from any part can be looked up
  // in the same map.
  const std::string texts[] = {std::string(before), std::string(inside), std::string(after)};
  TextArena arena;
  SourceMap map;
  TokenStream tokens;
  std::size_t group = 0;
  for (int k = 0; k < 3; ++k) {
    if (k == 1) group = tokens.open_group(Delimiter::None, kCallSite);
    TokenStream part;
    LexError lex_error;
    if (!lex(texts[k], part, map, arena, lex_error)) return "lex error: " + lex_error.message;
    tokens.append(part);
    if (k == 1) tokens.close_group(group);
  }
  return parse_tokens_to_sexpr(tokens, map, fn, style);
}

bool expr(Parser& p) { return grammar::parse_expr(p); }
bool expr_no_struct(Parser& p) { return grammar::parse_expr(p, {.no_struct = true}); }
bool stmt(Parser& p) { return grammar::parse_stmt(p); }
bool block_content(Parser& p) { return grammar::parse_block_content(p); }
bool pat(Parser& p) { return grammar::parse_pattern(p, true); }
bool pat_no_alt(Parser& p) { return grammar::parse_pattern(p, false); }
bool type(Parser& p) { return grammar::parse_type(p); }
bool item(Parser& p) { return grammar::parse_item(p); }

void check_table(const std::vector<Case>& cases, const GrammarFn& fn, Style style) {
  for (const Case& c : cases) {
    // A row that expects an error works the same way, since the message is the returned string.
    // The input is printed because the loop goes on after a mismatch.
    EXPECT_EQ(parse_to_sexpr(c.input, fn, style), c.expected) << "input: " << c.input;
  }
}

bool lookahead_on(std::string_view source, const std::function<bool(const Parser&)>& test) {
  const std::string text(source);
  TokenStream ts;
  SourceMap map;
  TextArena arena;
  LexError e;
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a lex error
  // the test still runs on the tokens there are.
  EXPECT_TRUE(lex(text, ts, map, arena, e)) << source;
  SyntaxTree tree(ts);
  Parser p(ts, tree);
  return test(p);
}

}  // namespace korvith::syntax::test
