#include "expand/rewriters.hpp"

#include <utility>

namespace korvith::expand {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::OwnedNode;
using syntax::SyntaxTree;
using syntax::Token;
using syntax::TokenStream;

namespace {

// The identifier of a path segment: its first identifier token that no child covers.
const Token* segment_ident(const SyntaxTree& tree, NodeId segment) {
  const syntax::Node& n = tree[segment];
  const TokenStream& ts = tree.tokens();
  for (std::size_t i = n.begin; i < n.end; i = ts.tree_end(i)) {
    if (ts[i].is_ident()) return &ts[i];
    if (ts[i].is_group()) break;  // generic arguments, `Fn(...)`: the name came first
  }
  return nullptr;
}

void append_segments(const SyntaxTree& tree, NodeId path, std::string& out, bool& first) {
  for (NodeId c : tree.children(path)) {
    if (tree.kind(c) == NodeKind::QualifiedSelf) {
      // `<T as Trait>::X`: the trait's path stands first, as if written `Trait::X`.
      const std::vector<NodeId> parts = tree.children(c);
      if (parts.size() >= 2 && tree.kind(parts[1]) == NodeKind::PathType) {
        const NodeId trait_path = path_of_type(tree, parts[1]);
        if (trait_path != syntax::kNoNode) append_segments(tree, trait_path, out, first);
      }
      continue;
    }
    if (tree.kind(c) != NodeKind::PathSegment) continue;
    if (!first) out += "::";
    first = false;
    if (const Token* ident = segment_ident(tree, c)) out += ident->text;
  }
}

}  // namespace

NodeId path_of_type(const SyntaxTree& tree, NodeId ty) {
  if (tree.kind(ty) != NodeKind::PathType) return syntax::kNoNode;
  return tree.child(ty, NodeKind::Path);
}

std::string path_to_string(const SyntaxTree& tree, NodeId path) {
  std::string out;
  out.reserve(5 * tree.children_of(path, NodeKind::PathSegment).size());
  bool first = true;
  append_segments(tree, path, out, first);
  return out;
}

// ---- ImplTraitEraser ----

void ImplTraitEraser::visit_type(NodeId id) {
  if (tree().kind(id) == NodeKind::ImplTraitType) {
    TokenStream underscore;
    underscore.push_ident("_", tree().node_span(id));
    rewrite().replace_node(id, std::move(underscore));
    return;
  }
  walk(id);
}

OwnedNode erase_impl_trait(const SyntaxTree& tree, NodeId ty) {
  return erase_impl_trait(OwnedNode::extract(tree, ty));
}

OwnedNode erase_impl_trait(const OwnedNode& ty) {
  ImplTraitEraser eraser;
  return syntax::rewrite_owned(ty, eraser);
}

// ---- IdentAndTypesRenamer ----

void IdentAndTypesRenamer::apply(OwnedNode& expr) {
  if (type_renames_.empty() && ident_renames_.empty()) return;
  expr = syntax::rewrite_owned(expr, *this);
}

void IdentAndTypesRenamer::visit_type(NodeId id) {
  // The node as it stands after each rename: the original, or the latest replacement.
  const SyntaxTree* current_tree = &tree();
  NodeId current = id;
  const OwnedNode* replaced = nullptr;
  for (const TypeRename& rename : type_renames_) {
    const NodeId path = path_of_type(*current_tree, current);
    if (path == syntax::kNoNode || rename.replacement.empty()) continue;
    if (path_to_string(*current_tree, path) != rename.text) continue;
    replaced = &rename.replacement;
    current_tree = &rename.replacement.tree();
    current = rename.replacement.root();
  }
  if (replaced != nullptr) rewrite().replace_node(id, replaced->tokens());
  // The type's parts are not visited, replaced or not.
}

void IdentAndTypesRenamer::visit_ident(std::size_t index) {
  Token current = tokens()[index];
  bool changed = false;
  for (const IdentRename& rename : ident_renames_) {
    if (current.text == rename.find.text) {
      current.text = rename.put.text;
      current.span = rename.put.span;
      changed = true;
    }
  }
  if (!changed) return;
  TokenStream out;
  out.push_token(current);
  rewrite().replace_token(index, std::move(out));
}

}  // namespace korvith::expand
