/*
 * Navigates and prints a syntax tree kept as a flat post-order array. A node's size counts its
 * descendants, which sit in the slots just before it, so lookups start at the last child and jump
 * back over whole subtrees. Nodes refer to token ranges, and printing and comparison work on those
 * tokens.
 */
#include "syntax/tree.hpp"

#include <algorithm>

namespace korvith::syntax {

std::string_view node_kind_name(NodeKind kind) {
  switch (kind) {
#define KORVITH_NODE_NAME(name, category) \
  case NodeKind::name: return #name;
    KORVITH_NODE_KINDS(KORVITH_NODE_NAME)
#undef KORVITH_NODE_NAME
  }
  return "?";
}

std::vector<NodeId> SyntaxTree::children(NodeId id) const {
  std::vector<NodeId> out;
  const std::uint32_t first = id - nodes_[id].size;
  // Walk backwards from the last child: each child's subtree precedes it.
  std::int64_t c = static_cast<std::int64_t>(id) - 1;
  // With id 6, size 6 and children of size 2 at 5 and 2, c goes 5, 2, -1. It is signed so that
  // stepping below node 0 ends the loop instead of wrapping.
  while (c >= static_cast<std::int64_t>(first)) {
    out.push_back(static_cast<NodeId>(c));
    c -= static_cast<std::int64_t>(nodes_[c].size) + 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

NodeId SyntaxTree::child(NodeId id, NodeKind kind) const {
  NodeId found = kNoNode;
  const std::uint32_t first = id - nodes_[id].size;
  std::int64_t c = static_cast<std::int64_t>(id) - 1;
  while (c >= static_cast<std::int64_t>(first)) {
    // The walk runs backwards and overwrites earlier finds, so the first matching child in source
    // order wins.
    if (nodes_[c].kind == kind) found = static_cast<NodeId>(c);
    c -= static_cast<std::int64_t>(nodes_[c].size) + 1;
  }
  return found;
}

std::vector<NodeId> SyntaxTree::children_of(NodeId id, NodeKind kind) const {
  std::vector<NodeId> all = children(id);
  std::vector<NodeId> out;
  for (NodeId c : all) {
    if (nodes_[c].kind == kind) out.push_back(c);
  }
  return out;
}

Span SyntaxTree::node_span(NodeId id) const {
  const Node& n = nodes_[id];
  // An empty range has no token of its own to take a span from.
  if (n.begin >= n.end) return kCallSite;
  return (*tokens_)[n.begin].span;
}

void SyntaxTree::print(NodeId id, TokenStream& out) const {
  const Node& n = nodes_[id];
  out.append_range(*tokens_, n.begin, n.end);
}

void SyntaxTree::print_walk(NodeId id, TokenStream& out) const {
  // An explicit stack: trees are as deep as their longest chain (`a + b + ...`), which
  // no nesting limit bounds.
  struct Frame {
    NodeId id;
    std::vector<NodeId> children;
    std::size_t next;  // index of the next child to walk
    std::size_t at;    // first token not yet emitted
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{id, children(id), 0, nodes_[id].begin});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = nodes_[f.id];
    // No child is left: emit the tokens after the last one, or the whole range of a leaf.
    if (f.next == f.children.size()) {
      out.append_range(*tokens_, f.at, n.end);
      stack.pop_back();
      continue;
    }
    const NodeId c = f.children[f.next++];
    const Node& cn = nodes_[c];
    if (cn.begin < f.at || cn.end > n.end) return;  // malformed: the caller's check fails
    // Pieces are appended in source order without gaps, so each is shifted by the same offset, and
    // a group whose content is split among children still gets the right end.
    out.append_range(*tokens_, f.at, cn.begin);
    // Must be set before the push below, which may reallocate the stack and leave f dangling.
    f.at = cn.end;
    stack.push_back(Frame{c, children(c), 0, cn.begin});
  }
}

bool SyntaxTree::same(NodeId a, const SyntaxTree& other, NodeId b) const {
  const Node& x = nodes_[a];
  const Node& y = other.nodes_[b];
  // Only tokens are compared, not node kinds or tree shape.
  return same_tokens(*tokens_, x.begin, x.end, other.tokens(), y.begin, y.end);
}

std::vector<NodeId> top_level_nodes(const SyntaxTree& tree, std::size_t from, std::size_t to) {
  std::vector<NodeId> out;
  // Post-order: the last node is a root; the root before it ends where its subtree starts.
  std::size_t at = to;
  while (at > from) {
    const NodeId id = static_cast<NodeId>(at - 1);
    out.push_back(id);
    // For the range 0 to 7, a root at 6 of size 2 moves at to 4, and a root at 3 of size 3 moves
    // it to 0, giving 3, 6.
    at = id - tree[id].size;
  }
  return std::vector<NodeId>(out.rbegin(), out.rend());
}

std::size_t block_braces_index(const SyntaxTree& tree, NodeId block) {
  const Node& n = tree[block];
  const TokenStream& ts = tree.tokens();
  // Stays n.end when the block has no brace group at its top level.
  std::size_t found = n.end;
  for (std::size_t i = n.begin; i < n.end; i = ts.tree_end(i)) {
    const std::size_t j = see_through_none(ts, i);
    // No early exit: the last top-level brace group wins, and braces nested in other groups are
    // jumped over.
    if (ts[j].is_group(Delimiter::Brace)) found = j;
  }
  return found;
}

}  // namespace korvith::syntax
