/*
 * Builds self-contained nodes by copying a subtree with its tokens, or by wrapping tokens in a
 * single node. The tree refers to a token stream, so every copy and move rebinds it to the tokens_
 * of its own object.
 */
#include "syntax/owned_node.hpp"

#include <utility>

namespace korvith::syntax {

OwnedNode OwnedNode::extract(const SyntaxTree& tree, NodeId id) {
  OwnedNode out;
  const Node& n = tree[id];
  out.tokens_.append_range(tree.tokens(), n.begin, n.end);
  std::vector<Node>& nodes = out.tree_.nodes();
  nodes.reserve(n.size + 1);
  // Descendants precede their parent, so the subtree is the n.size nodes before id, then id
  // itself. Positions become relative: with n.begin at 10, a child at 11..12 moves to 1..2.
  for (NodeId i = id - n.size; i <= id; ++i) {
    Node c = tree[i];
    c.begin -= n.begin;
    c.end -= n.begin;
    nodes.push_back(c);
  }
  out.root_ = static_cast<NodeId>(nodes.size() - 1);
  return out;
}

OwnedNode OwnedNode::from_tokens(TokenStream tokens, NodeKind kind) {
  OwnedNode out;
  out.tokens_ = std::move(tokens);
  out.tree_.nodes().push_back(Node{kind, 0, 0, static_cast<std::uint32_t>(out.tokens_.size()), 0});
  out.root_ = 0;
  return out;
}

OwnedNode::OwnedNode(const OwnedNode& other)
    : tokens_(other.tokens_), tree_(other.tree_), root_(other.root_) {
  tree_.rebind(tokens_);
}

OwnedNode& OwnedNode::operator=(const OwnedNode& other) {
  if (this != &other) {
    tokens_ = other.tokens_;
    tree_ = other.tree_;
    tree_.rebind(tokens_);
    root_ = other.root_;
  }
  return *this;
}

OwnedNode::OwnedNode(OwnedNode&& other) noexcept
    : tokens_(std::move(other.tokens_)), tree_(std::move(other.tree_)), root_(other.root_) {
  tree_.rebind(tokens_);
  other.tree_.rebind(other.tokens_);
  // The moved-from object reports empty() from now on.
  other.root_ = kNoNode;
}

OwnedNode& OwnedNode::operator=(OwnedNode&& other) noexcept {
  // Without this test a self-move would end with root_ set to kNoNode.
  if (this != &other) {
    tokens_ = std::move(other.tokens_);
    tree_ = std::move(other.tree_);
    tree_.rebind(tokens_);
    root_ = other.root_;
    other.tree_.rebind(other.tokens_);
    other.root_ = kNoNode;
  }
  return *this;
}

}  // namespace korvith::syntax
