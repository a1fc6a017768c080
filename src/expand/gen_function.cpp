// gen_function: the replacement function, with the return-type guard ahead of the body.
#include <utility>

#include "expand/gen.hpp"
#include "expand/rewriters.hpp"
#include "syntax/quote.hpp"
#include "syntax/visitor.hpp"

namespace korvith::expand {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::Quote;
using syntax::Span;
using syntax::SyntaxTree;
using syntax::TokenStream;

namespace {

// The declared return type (the type inside the RetType), or kNoNode.
NodeId declared_return_type(const SyntaxTree& tree, NodeId signature) {
  const NodeId ret = tree.child(signature, NodeKind::RetType);
  if (ret == syntax::kNoNode) return syntax::kNoNode;
  for (NodeId c : tree.children(ret)) {
    if (syntax::is_type_kind(tree.kind(c))) return c;
  }
  return syntax::kNoNode;
}

}  // namespace

TokenStream guard_type(const SyntaxTree& tree, NodeId signature) {
  TokenStream out;
  const NodeId ty = declared_return_type(tree, signature);
  if (ty == syntax::kNoNode) {
    out.close_group(out.open_group(syntax::Delimiter::Parenthesis, syntax::kCallSite));
    return out;
  }
  if (tree.kind(ty) == NodeKind::NeverType) {
    // `let x: ! = ...` is not stable Rust; `_` infers the never type just the same.
    out.push_ident("_", tree.node_span(ty));
    return out;
  }
  erase_impl_trait(tree, ty).print(out);
  return out;
}

Span return_span(const SyntaxTree& tree, NodeId signature) {
  const NodeId ty = declared_return_type(tree, signature);
  if (ty != syntax::kNoNode) return tree.node_span(ty);
  const NodeId name = tree.child(signature, NodeKind::Name);
  return name == syntax::kNoNode ? syntax::kCallSite : tree.node_span(name);
}

TokenStream gen_function(const MaybeItemFnView& view, attr::InstrumentArgs args,
                         const std::string& function_name, const syntax::OwnedNode* self_type,
                         syntax::TextArena& arena) {
  const SyntaxTree& tree = *view.tree;
  const NodeId sig = *view.signature;

  // 1. Warnings.
  const TokenStream warnings = args.warnings(arena);
  // 2. Guard type and return span.
  const TokenStream guard_ty = guard_type(tree, sig);
  const Span ret_span = return_span(tree, sig);
  // 3. The return-type guard: a branch never taken that returns a value of the return type,
  //    so the body's own type errors are reported against the declared type.
  const TokenStream guard = Quote(arena, ret_span)
                                .make(
                                    "#[allow("
                                    "  unknown_lints,"
                                    "  unreachable_code,"
                                    "  clippy::diverging_sub_expression,"
                                    "  clippy::empty_loop,"
                                    "  clippy::let_unit_value,"
                                    "  clippy::let_with_type_underscore,"
                                    "  clippy::needless_return,"
                                    "  clippy::unreachable"
                                    ")]"
                                    "if false {"
                                    "  let __korvith_attr_fake_return: #guard_type = loop {};"
                                    "  return __korvith_attr_fake_return;"
                                    "}",
                                    {{"guard_type", &guard_ty}});
  // 4. The guarded block.
  const TokenStream guarded =
      Quote(arena).make("{ #guard { #body } }", {{"guard", &guard}, {"body", view.body}});
  // 5. The instrumented body.
  const ParamsRef params{&tree, tree.child(sig, NodeKind::ParamList)};
  const bool async_fn = tree.has(sig, syntax::flag::kAsync);
  const TokenStream instrumented = gen_block(BlockBody::from_tokens(guarded), params, async_fn,
                                             std::move(args), function_name, self_type, arena);

  // 6. Emission.
  TokenStream out;
  for (NodeId attr : *view.outer_attributes) tree.print(attr, out);
  if (*view.visibility != syntax::kNoNode) tree.print(*view.visibility, out);
  const syntax::Node& s = tree[sig];
  const NodeId name = tree.child(sig, NodeKind::Name);
  // Qualifiers, ABI and `fn`: everything of the signature ahead of the name, as written.
  out.append_range(tree.tokens(), s.begin, name == syntax::kNoNode ? s.begin : tree[name].begin);
  if (name != syntax::kNoNode) tree.print(name, out);
  const NodeId generics = tree.child(sig, NodeKind::GenericParamList);
  if (generics != syntax::kNoNode) tree.print(generics, out);
  if (params.list != syntax::kNoNode) tree.print(params.list, out);
  const NodeId ret = tree.child(sig, NodeKind::RetType);
  if (ret != syntax::kNoNode) tree.print(ret, out);
  const NodeId where = tree.child(sig, NodeKind::WhereClause);
  if (where != syntax::kNoNode && !tree.children_of(where, NodeKind::WherePred).empty()) {
    tree.print(where, out);
  }
  const GroupSpans& braces = *view.body_braces;
  const std::size_t body =
      out.open_group(syntax::Delimiter::Brace, braces.span, braces.open, braces.close);
  for (NodeId attr : *view.inner_attributes) tree.print(attr, out);
  out.append(warnings);
  out.append(instrumented);
  out.close_group(body);
  return out;
}

}  // namespace korvith::expand
