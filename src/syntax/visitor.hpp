#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "syntax/owned_node.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::syntax {

// An overlay of replacements over a parsed tree: "print this node, but these tokens in place
// of that sub-node (or that token)". The tree and its tokens are never changed; printing
// through the overlay emits the original tokens with every replaced range swapped out.
class Rewrite {
 public:
  explicit Rewrite(const SyntaxTree& tree) : tree_(&tree) {}

  const SyntaxTree& tree() const { return *tree_; }
  bool empty() const { return replacements_.empty(); }

  // Emit `tokens` in place of the whole token range of node `id`. A node without tokens
  // cannot be replaced (there is no place to put the tokens); such a call does nothing.
  void replace_node(NodeId id, TokenStream tokens);
  // Emit `tokens` in place of the single token tree that starts at `index`.
  void replace_token(std::size_t index, TokenStream tokens);
  // The replacement recorded for exactly the range [begin, end), or null.
  const TokenStream* replacement(std::size_t begin, std::size_t end) const;

  // Appends the tokens of node `id` (or of the token range), replacements applied. Groups
  // that contain a replacement are rebuilt with their own delimiter spans. Replacements
  // that start inside an earlier replacement are ignored.
  void print(NodeId id, TokenStream& out) const;
  void print_range(std::size_t begin, std::size_t end, TokenStream& out) const;

 private:
  struct Replacement {
    std::uint32_t begin;
    std::uint32_t end;
    TokenStream tokens;
  };
  void add(std::uint32_t begin, std::uint32_t end, TokenStream tokens);

  const SyntaxTree* tree_;
  // Sorted by begin; traversals add them in source order, so adding is usually a push.
  std::vector<Replacement> replacements_;
};

// A mutable visitor over a syntax tree. The default traversal visits every sub-node of a
// node in source order and calls the hooks:
//   - visit_type for every type node it meets (the default hook walks into the type, so
//     types nested in it are met too; an override that does not call walk() keeps the
//     traversal out of the type, identifiers inside it included);
//   - visit_ident for every identifier token it reaches: path segments (`self`, `Self`,
//     `super` and `crate` included), field names after `.`, method names, binding names of
//     patterns, item names, field names of struct literals and patterns, the names of
//     lifetimes and labels. Keywords (`as`, `move`, `let`, `mut`, `ref`, `await`, the `raw`
//     of `&raw const`, ...) are not identifiers and are not reached.
// The trait of a qualified path `<T as Trait>::x` counts as part of the path: its segments
// are identifiers the traversal reaches, and the type hook is not called for it.
// It never looks into the token group of a macro invocation (only the macro's path is
// visited), into an attribute's arguments (only its path), or into verbatim tokens.
//
// Hooks record their changes in the Rewrite; the traversal does not enter a node that a
// hook has replaced, since the hook simply does not call walk() for it. The traversal uses
// an explicit stack, so a deep tree (a long `a + b + ...` chain) cannot exhaust the stack.
class VisitorMut {
 public:
  virtual ~VisitorMut() = default;

  // Visits `root` (through the type hook when it is a type), recording replacements in
  // `rewrite`, which must be an overlay of `tree`.
  void traverse(const SyntaxTree& tree, NodeId root, Rewrite& rewrite);

 protected:
  // Hook for type nodes. Default: walk(id).
  virtual void visit_type(NodeId id) { walk(id); }
  // Hook for identifier tokens; `index` is the token's index in tree().tokens().
  virtual void visit_ident(std::size_t index) {}

  // The default traversal of node `id`: its own identifier tokens and its children, in
  // source order. Callable from a hook only; the work runs after the hook returns, before
  // anything that follows the node.
  void walk(NodeId id);

  const SyntaxTree& tree() const { return *tree_; }
  const TokenStream& tokens() const { return tree_->tokens(); }
  Rewrite& rewrite() { return *rewrite_; }

 private:
  struct Task {
    NodeId node;
    bool scan;                     // false: visit the node; true: scan its range
    std::uint32_t pos;             // scan: next token to look at
    std::uint32_t next_child;      // scan: index into `children`
    std::vector<NodeId> children;  // scan: the node's direct children
  };
  void visit(NodeId id);
  void scan(Task& task);

  const SyntaxTree* tree_ = nullptr;
  Rewrite* rewrite_ = nullptr;
  std::vector<Task> stack_;
};

// Runs `visitor` over the root of `node` and returns the result as a new owned node of the
// same kind (an unchanged copy when nothing was replaced). A rewritten node is a single
// node over its new tokens: print it; it has no children to inspect.
OwnedNode rewrite_owned(const OwnedNode& node, VisitorMut& visitor);

}  // namespace korvith::syntax
