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

// The identifier of a path segment: its first identifier token that no child covers (seen
// through a none-delimited group a macro fragment puts around it).
const Token* segment_ident(const SyntaxTree& tree, NodeId segment) {
  const syntax::Node& n = tree[segment];
  const TokenStream& ts = tree.tokens();
  for (std::size_t i = n.begin; i < n.end; i = ts.tree_end(i)) {
    const Token& t = ts[syntax::see_through_none(ts, i)];
    if (t.is_ident()) return &t;
    if (t.is_group()) break;  // generic arguments, `Fn(...)`: the name came first
  }
  return nullptr;
}

// The trait path of a qualified path `<T as Trait>::X` (its QualifiedSelf's PathType), or
// kNoNode.
NodeId qualified_trait_path(const SyntaxTree& tree, NodeId path) {
  const NodeId qself = tree.child(path, NodeKind::QualifiedSelf);
  if (qself == syntax::kNoNode) return syntax::kNoNode;
  const std::vector<NodeId> parts = tree.children(qself);
  if (parts.size() < 2 || tree.kind(parts[1]) != NodeKind::PathType) return syntax::kNoNode;
  return path_of_type(tree, parts[1]);
}

}  // namespace

NodeId path_of_type(const SyntaxTree& tree, NodeId ty) {
  if (tree.kind(ty) != NodeKind::PathType) return syntax::kNoNode;
  return tree.child(ty, NodeKind::Path);
}

std::string path_to_string(const SyntaxTree& tree, NodeId path) {
  // `<T as Trait>::X`: the trait's segments stand first, as if written `Trait::X`. The trait
  // may itself be qualified, to any depth: the chain is collected first, without recursion.
  std::vector<NodeId> chain{path};
  for (NodeId p = qualified_trait_path(tree, path); p != syntax::kNoNode;
       p = qualified_trait_path(tree, p)) {
    chain.push_back(p);
  }
  std::string out;
  out.reserve(5 * tree.children_of(path, NodeKind::PathSegment).size());
  bool first = true;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (NodeId c : tree.children_of(*it, NodeKind::PathSegment)) {
      if (!first) out += "::";
      first = false;
      if (const Token* ident = segment_ident(tree, c)) out += ident->text;
    }
  }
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

IdentAndTypesRenamer::IdentAndTypesRenamer(std::vector<TypeRename> type_renames,
                                           std::vector<IdentRename> ident_renames)
    : type_renames_(std::move(type_renames)), ident_renames_(std::move(ident_renames)) {
  // Walking the pairs from the last to the first: an identifier reaching pair k with the
  // text of its `find` leaves as whatever `put` becomes through the pairs after k.
  for (auto it = ident_renames_.rbegin(); it != ident_renames_.rend(); ++it) {
    auto later = renamed_.find(it->put.text);
    const Token result = later != renamed_.end() ? later->second : it->put;
    renamed_.insert_or_assign(it->find.text, result);
  }
}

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
  const auto found = renamed_.find(tokens()[index].text);
  if (found == renamed_.end()) return;
  Token current = tokens()[index];
  current.text = found->second.text;
  current.span = found->second.span;
  TokenStream out;
  out.push_token(current);
  rewrite().replace_token(index, std::move(out));
}

}  // namespace korvith::expand
