// Async-trait shapes: detection over the parsed function, and the rewrite that instruments
// the future (or the inner async function) instead of the outer function.
#include "expand/async_trait.hpp"

#include <string_view>
#include <utility>

#include "expand/gen.hpp"
#include "expand/maybe_item_fn.hpp"
#include "expand/params.hpp"
#include "expand/rewriters.hpp"
#include "syntax/quote.hpp"
#include "syntax/visitor.hpp"

namespace korvith::expand {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::TokenStream;

namespace {

// The last direct child that is not an attribute (the expression of an ExprStmt, the type
// of a Param), or kNoNode.
NodeId last_non_attr_child(const SyntaxTree& tree, NodeId id) {
  NodeId found = syntax::kNoNode;
  for (NodeId c : tree.children(id)) {
    if (tree.kind(c) != NodeKind::Attr) found = c;
  }
  return found;
}

// The first direct child that is not an attribute, or kNoNode.
NodeId first_non_attr_child(const SyntaxTree& tree, NodeId id) {
  for (NodeId c : tree.children(id)) {
    if (tree.kind(c) != NodeKind::Attr) return c;
  }
  return syntax::kNoNode;
}

bool is_async_block(const SyntaxTree& tree, NodeId expr) {
  return expr != syntax::kNoNode && tree.kind(expr) == NodeKind::BlockExpr &&
         tree.has(expr, syntax::flag::kAsync);
}

// For `callee(args...)` with a path expression as the callee: the callee's Path node and
// the ArgList node. Parentheses around the call or the callee are not looked through.
struct PathCall {
  NodeId path = syntax::kNoNode;
  NodeId args = syntax::kNoNode;
};
std::optional<PathCall> path_call(const SyntaxTree& tree, NodeId expr) {
  if (expr == syntax::kNoNode || tree.kind(expr) != NodeKind::CallExpr) return std::nullopt;
  const NodeId callee = first_non_attr_child(tree, expr);
  const NodeId args = tree.child(expr, NodeKind::ArgList);
  if (callee == syntax::kNoNode || callee == args || tree.kind(callee) != NodeKind::PathExpr) {
    return std::nullopt;
  }
  const NodeId path = tree.child(callee, NodeKind::Path);
  if (path == syntax::kNoNode || args == syntax::kNoNode) return std::nullopt;
  return PathCall{path, args};
}

bool is_async_fn(const SyntaxTree& tree, NodeId fn) {
  const NodeId sig = tree.child(fn, NodeKind::Signature);
  return sig != syntax::kNoNode && tree.has(sig, syntax::flag::kAsync);
}

// The type `Self` stands for in the inner function: the first typed parameter bound by an
// identifier pattern named exactly `_self` whose type, with one reference removed, is a
// path type.
std::optional<syntax::OwnedNode> find_receiver_type(const SyntaxTree& tree, NodeId inner) {
  const NodeId sig = tree.child(inner, NodeKind::Signature);
  const NodeId params =
      sig == syntax::kNoNode ? syntax::kNoNode : tree.child(sig, NodeKind::ParamList);
  if (params == syntax::kNoNode) return std::nullopt;
  for (NodeId param : tree.children_of(params, NodeKind::Param)) {
    const NodeId pat = first_non_attr_child(tree, param);
    NodeId ty = last_non_attr_child(tree, param);
    if (pat == syntax::kNoNode || ty == pat || tree.kind(pat) != NodeKind::IdentPat) continue;
    const std::vector<NamePair> names = param_names(tree, pat, RecordType::Debug);
    if (names.size() != 1 || names[0].ident.text != "_self") continue;
    if (!syntax::is_type_kind(tree.kind(ty))) continue;
    if (tree.kind(ty) == NodeKind::RefType) ty = last_non_attr_child(tree, ty);
    if (ty != syntax::kNoNode && tree.kind(ty) == NodeKind::PathType) {
      return syntax::OwnedNode::extract(tree, ty);
    }
  }
  return std::nullopt;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

BodyParts body_parts(const SyntaxTree& tree, NodeId fn) {
  BodyParts parts;
  const NodeId body = tree.child(fn, NodeKind::BlockExpr);
  if (body == syntax::kNoNode) return parts;
  const std::size_t braces = syntax::block_braces_index(tree, body);
  for (NodeId c : tree.children(body)) {
    if (tree[c].begin <= braces) continue;  // outer attributes, label: before the braces
    if (tree.kind(c) == NodeKind::Attr) {
      if (tree.has(c, syntax::flag::kInner)) parts.inner_attributes.push_back(c);
    } else if (syntax::is_statement_kind(tree.kind(c))) {
      parts.statements.push_back(c);
    }
  }
  return parts;
}

std::optional<AsyncInfo> AsyncInfo::from_fn(const SyntaxTree& tree, NodeId fn) {
  // 1. An async function is instrumented as one.
  if (tree.kind(fn) != NodeKind::Fn || is_async_fn(tree, fn)) return std::nullopt;
  const BodyParts parts = body_parts(tree, fn);

  // 2. Candidate inner functions: async fn items at the top level, in order.
  struct Candidate {
    NodeId stmt;
    NodeId fn;
  };
  std::vector<Candidate> candidates;
  for (NodeId s : parts.statements) {
    if (tree.kind(s) != NodeKind::ItemStmt) continue;
    const NodeId item = first_non_attr_child(tree, s);
    if (item != syntax::kNoNode && tree.kind(item) == NodeKind::Fn && is_async_fn(tree, item)) {
      candidates.push_back({s, item});
    }
  }

  // 3. The tail statement: the last expression statement, `;` or not; lets, items and
  //    macro statements after it are passed over. Nested blocks are never searched.
  NodeId tail_stmt = syntax::kNoNode;
  for (auto it = parts.statements.rbegin(); it != parts.statements.rend(); ++it) {
    if (tree.kind(*it) == NodeKind::ExprStmt) {
      tail_stmt = *it;
      break;
    }
  }
  if (tail_stmt == syntax::kNoNode) return std::nullopt;
  const NodeId tail = last_non_attr_child(tree, tail_stmt);

  AsyncInfo info;
  info.tree = &tree;
  info.outer_fn = fn;
  info.patched_stmt = tail_stmt;
  // 4. A bare async block.
  if (is_async_block(tree, tail)) {
    info.shape = AsyncShape::async_block(tail, false);
    return info;
  }
  // 5-6. A call of a path ending in `Box::pin` (the end of the text only: `MyBox::pin`
  //      passes too).
  const std::optional<PathCall> pin = path_call(tree, tail);
  if (!pin || !ends_with(path_to_string(tree, pin->path), "Box::pin")) return std::nullopt;
  // 7. Its first argument; the others are ignored.
  const NodeId first = first_non_attr_child(tree, pin->args);
  if (first == syntax::kNoNode) return std::nullopt;
  // 8. `Box::pin(async { ... })`.
  if (is_async_block(tree, first)) {
    info.shape = AsyncShape::async_block(first, true);
    return info;
  }
  // 9. `Box::pin(inner(...))` with `inner` an async fn of the body (a one-segment path).
  const std::optional<PathCall> call = path_call(tree, first);
  if (!call) return std::nullopt;
  const std::string name = path_to_string(tree, call->path);
  for (const Candidate& c : candidates) {
    if (name.empty()) break;  // a path without an identifier names no function
    const NodeId sig = tree.child(c.fn, NodeKind::Signature);
    if (sig == syntax::kNoNode || function_name(tree, sig) != name) continue;
    // 10-11. The statement declaring it is the one replaced.
    info.patched_stmt = c.stmt;
    info.shape = AsyncShape::inner_fn(c.fn);
    info.receiver_type = find_receiver_type(tree, c.fn);
    return info;
  }
  return std::nullopt;
}

namespace {

// The instrumented async block: its attributes, then `async move` around gen_block's body
// recording the outer function's parameters, inside `::std::boxed::Box::pin(...)` when the
// block was pinned.
TokenStream instrument_async_block(const AsyncInfo& info, attr::InstrumentArgs args,
                                   const std::string& function_name, syntax::TextArena& arena) {
  const SyntaxTree& tree = *info.tree;
  const NodeId block = info.shape.node;
  TokenStream attrs;
  const std::size_t braces = syntax::block_braces_index(tree, block);
  for (NodeId c : tree.children_of(block, NodeKind::Attr)) {
    if (tree[c].begin < braces && !tree.has(c, syntax::flag::kInner)) tree.print(c, attrs);
  }
  const NodeId sig = tree.child(info.outer_fn, NodeKind::Signature);
  const ParamsRef params{&tree, tree.child(sig, NodeKind::ParamList)};
  const TokenStream body = gen_block(BlockBody::from_block(tree, block), params, true,
                                     std::move(args), function_name, nullptr, arena);
  const syntax::Quote q(arena);
  if (info.shape.pinned) {
    return q.make("::std::boxed::Box::pin(#attrs async move { #body })",
                  {{"attrs", &attrs}, {"body", &body}});
  }
  return q.make("#attrs async move { #body }", {{"attrs", &attrs}, {"body", &body}});
}

// The inner async function, instrumented as a function of its own under the outer name.
TokenStream instrument_inner_fn(const AsyncInfo& info, attr::InstrumentArgs args,
                                const std::string& function_name, syntax::TextArena& arena) {
  const MaybeItemFn inner =
      MaybeItemFn::from_fn(syntax::OwnedNode::extract(*info.tree, info.shape.node));
  const syntax::OwnedNode* self_type = info.receiver_type ? &*info.receiver_type : nullptr;
  return gen_function(inner.as_ref(), std::move(args), function_name, self_type, arena);
}

}  // namespace

TokenStream gen_async(const AsyncInfo& info, attr::InstrumentArgs args,
                      const std::string& function_name, syntax::TextArena& arena) {
  const SyntaxTree& tree = *info.tree;
  const BodyParts parts = body_parts(tree, info.outer_fn);

  // The statement replaced: the first one equal to the patched statement, spans aside.
  std::size_t patched = parts.statements.size();
  for (std::size_t i = 0; i < parts.statements.size(); ++i) {
    if (tree.same(parts.statements[i], tree, info.patched_stmt)) {
      patched = i;
      break;
    }
  }
  const TokenStream replacement =
      info.shape.kind == AsyncShape::Kind::InnerFn
          ? instrument_inner_fn(info, std::move(args), function_name, arena)
          : instrument_async_block(info, std::move(args), function_name, arena);

  TokenStream out;
  for (NodeId c : tree.children(info.outer_fn)) {
    switch (tree.kind(c)) {
      case NodeKind::Attr:
      case NodeKind::Visibility:
      case NodeKind::Signature: tree.print(c, out); break;
      default: break;
    }
  }
  const std::size_t body = out.open_group(syntax::Delimiter::Brace, syntax::kCallSite);
  // The body's inner attributes stay first inside it: in front of the function they would
  // be rejected, or apply to the whole enclosing module when the function stands first.
  for (NodeId attr : parts.inner_attributes) tree.print(attr, out);
  for (std::size_t i = 0; i < parts.statements.size(); ++i) {
    if (i == patched) {
      out.append(replacement);
    } else {
      tree.print(parts.statements[i], out);
    }
  }
  out.close_group(body);
  return out;
}

}  // namespace korvith::expand
