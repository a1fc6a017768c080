#pragma once
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::syntax {

// A syntax node that owns its tokens and its subtree: a value that can be copied, kept after
// the stream it was parsed from is gone, and rewritten into new tokens. Argument records
// hold their expressions and paths this way.
class OwnedNode {
 public:
  OwnedNode() : tree_(tokens_) {}
  // Copies the node `id` of `tree` (its tokens and all its descendants).
  static OwnedNode extract(const SyntaxTree& tree, NodeId id);
  // Parses nothing: wraps tokens that form one node of the given kind.
  static OwnedNode from_tokens(TokenStream tokens, NodeKind kind);

  OwnedNode(const OwnedNode& other);
  OwnedNode& operator=(const OwnedNode& other);
  OwnedNode(OwnedNode&& other) noexcept;
  OwnedNode& operator=(OwnedNode&& other) noexcept;

  bool empty() const { return root_ == kNoNode; }
  const TokenStream& tokens() const { return tokens_; }
  const SyntaxTree& tree() const { return tree_; }
  NodeId root() const { return root_; }
  NodeKind kind() const { return tree_.kind(root_); }
  Span span() const { return tree_.node_span(root_); }
  void print(TokenStream& out) const { out.append(tokens_); }

 private:
  TokenStream tokens_;
  SyntaxTree tree_;
  NodeId root_ = kNoNode;
};

}  // namespace korvith::syntax
