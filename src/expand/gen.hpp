#pragma once
#include <string>

#include "attr/instrument_args.hpp"
#include "expand/maybe_item_fn.hpp"
#include "syntax/owned_node.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

// Code generation: the replacement function and its instrumented body.
namespace korvith::expand {

// The code gen_block instruments, emitted as its own tokens and never inspected: either the
// trees of a token stream (gen_function's guarded block) or the brace group of a parsed
// block (the block of an async block found in a body). Borrowed; both forms emit the same
// templates.
class BlockBody {
 public:
  static BlockBody from_tokens(const syntax::TokenStream& tokens);
  // `block` is a BlockExpr node (for `async move { ... }`, its braces are the body).
  static BlockBody from_block(const syntax::SyntaxTree& tree, syntax::NodeId block);

  // The node span: the first token tree's span (the braces' span for a block), or the
  // call site when there are no tokens.
  syntax::Span span() const;
  void to_tokens(syntax::TokenStream& out) const;

 private:
  BlockBody(const syntax::TokenStream* tokens, std::size_t begin, std::size_t end)
      : tokens_(tokens), begin_(begin), end_(end) {}
  const syntax::TokenStream* tokens_;
  std::size_t begin_;
  std::size_t end_;
};

// A function's parameter list: a ParamList node of `tree` (kNoNode: no parameters).
struct ParamsRef {
  const syntax::SyntaxTree* tree = nullptr;
  syntax::NodeId list = syntax::kNoNode;
};

// The instrumented body: the span expression (or the skip error in its place), the
// follows-from statement, and the body wrapped in the span prologue and one of the four
// synchronous forms, or turned into a future in one of the four async forms and awaited
// through the future instrumentation. Consumes `args` (its field values are rewritten).
// `self_type`, when given, is a path type node standing for `Self`. Cannot fail: a skipped
// name that is no parameter becomes `compile_error!(...)` at that name, in the output.
// Texts it creates live in `arena`.
syntax::TokenStream gen_block(const BlockBody& body, const ParamsRef& params, bool async_body,
                              attr::InstrumentArgs args, const std::string& function_name,
                              const syntax::OwnedNode* self_type, syntax::TextArena& arena);

// The replacement function: attributes and signature re-emitted token for token with their
// spans, and a new body holding the inner attributes, the argument warnings and the
// instrumented body of the guarded block `{ #guard { #body } }`. Cannot fail.
syntax::TokenStream gen_function(const MaybeItemFnView& view, attr::InstrumentArgs args,
                                 const std::string& function_name,
                                 const syntax::OwnedNode* self_type, syntax::TextArena& arena);

// The guard type of the return-type guard: the declared type with every `impl Trait`
// erased to `_`, the never type `!` itself erased to `_` (a `let` may not declare it), or
// `()` (call site) when no type is declared. `signature` is a Signature node.
syntax::TokenStream guard_type(const syntax::SyntaxTree& tree, syntax::NodeId signature);
// The return span: the declared type's node span, else the function identifier's span.
syntax::Span return_span(const syntax::SyntaxTree& tree, syntax::NodeId signature);

}  // namespace korvith::expand
