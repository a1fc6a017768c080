#pragma once
#include <optional>
#include <string>
#include <vector>

#include "attr/instrument_args.hpp"
#include "syntax/owned_node.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

// Async-trait shapes: functions an async-trait rewriting macro has turned into ordinary
// functions returning a boxed future. The entry's full path asks AsyncInfo::from_fn about
// every completely parsed function; a detection goes to gen_async instead of gen_function,
// so that the span covers the future's execution rather than the creation of the future.
namespace korvith::expand {

// Which piece of the outer body holds the function's real work.
struct AsyncShape {
  enum class Kind : std::uint8_t {
    InnerFn,     // `async fn __f(...) { ... }` declared in the body, called by the tail
    AsyncBlock,  // the tail `async { ... }` itself, or the first argument of `Box::pin`
  };
  Kind kind = Kind::AsyncBlock;
  // The inner function's Fn node, or the async block's BlockExpr node.
  syntax::NodeId node = syntax::kNoNode;
  // AsyncBlock: the block was the first argument of a `...Box::pin(...)` call.
  bool pinned = false;

  static AsyncShape inner_fn(syntax::NodeId fn) { return {Kind::InnerFn, fn, false}; }
  static AsyncShape async_block(syntax::NodeId block, bool pinned) {
    return {Kind::AsyncBlock, block, pinned};
  }
};

// A detection. Every node id refers into `*tree`, which must stay alive and unchanged
// until gen_async has used the AsyncInfo; `receiver_type` is an owned copy.
struct AsyncInfo {
  const syntax::SyntaxTree* tree = nullptr;
  // The annotated function (a Fn node).
  syntax::NodeId outer_fn = syntax::kNoNode;
  // The top-level statement of the outer body that gen_async replaces: the tail statement
  // for the async-block shapes, the inner function's item statement for InnerFn.
  syntax::NodeId patched_stmt = syntax::kNoNode;
  AsyncShape shape;
  // InnerFn only: the path type `Self` stands for, from the first `_self: T`, `_self: &T`
  // or `_self: &mut T` parameter of the inner function whose T is a path type.
  std::optional<syntax::OwnedNode> receiver_type;

  // The async-trait shape of the Fn node `fn` of `tree`, or nullopt: an `async fn`, a body
  // without an expression statement, or any tail that does not match a shape exactly.
  // Reads the tree only; never reports anything.
  static std::optional<AsyncInfo> from_fn(const syntax::SyntaxTree& tree, syntax::NodeId fn);
};

// The top-level pieces of a function body (a Fn node's BlockExpr): its inner attributes
// and its statements, in source order. Empty for a Fn without a body.
struct BodyParts {
  std::vector<syntax::NodeId> inner_attributes;
  std::vector<syntax::NodeId> statements;
};
BodyParts body_parts(const syntax::SyntaxTree& tree, syntax::NodeId fn);

// The replacement for a detected function: its outer attributes, visibility and signature
// as parsed, then a body (call-site braces) holding the body's inner attributes as
// `#![...]` and its statements, the first statement equal to the patched one (ignoring
// spans) replaced by the instrumented future: `::std::boxed::Box::pin(#attrs async move
// { #body })` (pinned) or `#attrs async move { #body }`, recording the outer function's
// parameters; or, for InnerFn, the inner function instrumented by gen_function under the
// outer function's name with `receiver_type` as the self type. Consumes `args`.
syntax::TokenStream gen_async(const AsyncInfo& info, attr::InstrumentArgs args,
                              const std::string& function_name, syntax::TextArena& arena);

}  // namespace korvith::expand
