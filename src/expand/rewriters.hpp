#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "syntax/owned_node.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"
#include "syntax/visitor.hpp"

// Syntax-tree tools the generators share: a path as text, the impl-Trait eraser for the
// return-type guard, and the renamer of field value expressions.
namespace korvith::expand {

// The segments' identifiers joined by "::"; a leading `::` and every segment's generic
// arguments are left out (`::std::boxed::Box::<T>::pin` gives "std::boxed::Box::pin").
// For a qualified path `<T as Trait>::X` the trait's segments come first ("Trait::X");
// `<T>::X` gives "X". `path` is a Path node.
std::string path_to_string(const syntax::SyntaxTree& tree, syntax::NodeId path);
// The Path child of a PathType node, or kNoNode.
syntax::NodeId path_of_type(const syntax::SyntaxTree& tree, syntax::NodeId ty);

// Replaces every impl-Trait type by `_` carrying the replaced type's node span; the bounds
// of a replaced type are not visited.
class ImplTraitEraser : public syntax::VisitorMut {
 protected:
  void visit_type(syntax::NodeId id) override;
};

// A copy of the type `ty` with every `impl Trait`, at any depth, replaced by `_`.
syntax::OwnedNode erase_impl_trait(const syntax::SyntaxTree& tree, syntax::NodeId ty);
syntax::OwnedNode erase_impl_trait(const syntax::OwnedNode& ty);

// Rewrites a field value expression so it can name what the user sees: an identifier equal
// (by text) to a `find` becomes a copy of its `put` (text and span), and a type that is
// exactly the path named by a type rename becomes a copy of its replacement. Types are
// never entered, so identifiers inside them stay, and so does `Self` inside `&Self`.
class IdentAndTypesRenamer : public syntax::VisitorMut {
 public:
  struct TypeRename {
    std::string text;               // compared with path_to_string of a path type
    syntax::OwnedNode replacement;  // a path type, kept with its own spans
  };
  struct IdentRename {
    syntax::Token find;
    syntax::Token put;
  };

  IdentAndTypesRenamer(std::vector<TypeRename> type_renames,
                       std::vector<IdentRename> ident_renames);

  const std::vector<TypeRename>& type_renames() const { return type_renames_; }
  const std::vector<IdentRename>& ident_renames() const { return ident_renames_; }

  // Rewrites `expr` in place.
  void apply(syntax::OwnedNode& expr);

 protected:
  void visit_type(syntax::NodeId id) override;
  void visit_ident(std::size_t index) override;

 private:
  std::vector<TypeRename> type_renames_;
  std::vector<IdentRename> ident_renames_;
  // What an identifier of each text becomes after all the pairs, in order, have been
  // compared with it (a rename feeds the pairs after it): computed once, so that renaming
  // is linear in the identifiers met, however many parameters there are.
  std::unordered_map<std::string_view, syntax::Token> renamed_;
};

}  // namespace korvith::expand
