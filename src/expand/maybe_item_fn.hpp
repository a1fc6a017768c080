#pragma once
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/owned_node.hpp"
#include "syntax/parse_error.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::expand {

// The three spans of a group token: the whole group, its opening and its closing delimiter.
struct GroupSpans {
  syntax::Span span = syntax::kCallSite;
  syntax::Span open = syntax::kCallSite;
  syntax::Span close = syntax::kCallSite;
};

class MaybeItemFn;

// Read-only references to the six parts of one MaybeItemFn; copies nothing, valid while
// that MaybeItemFn lives. Attributes, visibility and signature are nodes of `tree`.
struct MaybeItemFnView {
  const syntax::SyntaxTree* tree = nullptr;
  const std::vector<syntax::NodeId>* outer_attributes = nullptr;
  const std::vector<syntax::NodeId>* inner_attributes = nullptr;
  const syntax::NodeId* visibility = nullptr;
  const syntax::NodeId* signature = nullptr;
  const GroupSpans* body_braces = nullptr;
  const syntax::TokenStream* body = nullptr;
};

// The annotated function in the shape code generation consumes: attributes, visibility and
// signature as syntax nodes over the item's own tokens, the body as the tokens inside its
// braces. Built by the partial parse (fallback path: the body is never looked at) or from a
// completely parsed function (full path: inner attributes split out of the body). Movable;
// never changed once built.
class MaybeItemFn {
 public:
  MaybeItemFn() : tree_(tokens_) {}
  MaybeItemFn(MaybeItemFn&& other) noexcept;
  MaybeItemFn& operator=(MaybeItemFn&& other) noexcept;
  MaybeItemFn(const MaybeItemFn&) = delete;
  MaybeItemFn& operator=(const MaybeItemFn&) = delete;

  // Partial parse, as a whole-input parse of `item` (call site as the scope): outer
  // attributes, visibility, signature, inner attributes, then a brace group whose content
  // is kept unparsed, then the end of the input. Errors: the parser's own for attributes,
  // visibility and signature; "expected curly braces" when no brace group follows the
  // signature; "unexpected token" at the first token after the body.
  static std::variant<MaybeItemFn, syntax::ParseError> parse(syntax::TokenStream item);

  // Conversion from a complete Fn node of `tree`, whose tokens are `tokens` (both taken
  // over): outer attributes of the item, inner attributes of its body block, the body's
  // statements as tokens. Cannot fail; a Fn without a body block gives an empty body.
  static MaybeItemFn from_fn(syntax::TokenStream tokens, syntax::SyntaxTree tree,
                             syntax::NodeId fn);
  // The same from a copy of a Fn node (e.g. an inner function found in a body).
  static MaybeItemFn from_fn(const syntax::OwnedNode& fn);

  MaybeItemFnView as_ref() const;

  const syntax::TokenStream& tokens() const { return tokens_; }
  const syntax::SyntaxTree& tree() const { return tree_; }
  const std::vector<syntax::NodeId>& outer_attributes() const { return outer_attributes_; }
  const std::vector<syntax::NodeId>& inner_attributes() const { return inner_attributes_; }
  syntax::NodeId visibility() const { return visibility_; }
  syntax::NodeId signature() const { return signature_; }
  const GroupSpans& body_braces() const { return body_braces_; }
  const syntax::TokenStream& body() const { return body_; }

 private:
  syntax::TokenStream tokens_;
  syntax::SyntaxTree tree_;
  std::vector<syntax::NodeId> outer_attributes_;
  std::vector<syntax::NodeId> inner_attributes_;
  syntax::NodeId visibility_ = syntax::kNoNode;
  syntax::NodeId signature_ = syntax::kNoNode;
  GroupSpans body_braces_;
  syntax::TokenStream body_;
};

// The identifier of a Signature node as the token model prints it (`r#match` keeps its
// prefix), seen through an invisible group a macro fragment may put around it; empty when
// the signature has no name.
std::string_view function_name(const syntax::SyntaxTree& tree, syntax::NodeId signature);

}  // namespace korvith::expand
