/*
 * Expands an annotated function by trying two parsers in turn. The arguments are parsed first, and
 * only when they are good is the item looked at: the full path wants a complete function with a
 * body, and a parse error from it leads to the fallback, which keeps the body as tokens. Both end
 * in gen_function, except that the full path hands async-trait shapes to gen_async and answers a
 * `const fn` with a rejection. An optional report, filled along the way, records the route taken,
 * and the arena is passed down to whatever creates token text.
 */
#include "lib/instrument.hpp"

#include <utility>
#include <variant>

#include "attr/instrument_args.hpp"
#include "expand/async_trait.hpp"
#include "expand/gen.hpp"
#include "expand/maybe_item_fn.hpp"
#include "lib/compile_error.hpp"
#include "syntax/grammar.hpp"
#include "syntax/parser.hpp"
#include "syntax/quote.hpp"

namespace korvith::lib {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::TokenStream;

const char* expand_path_name(ExpandPath path) {
  switch (path) {
    case ExpandPath::ArgumentError: return "argument error";
    case ExpandPath::Full: return "full";
    case ExpandPath::AsyncTrait: return "full (async-trait)";
    case ExpandPath::ConstFnRejected: return "full (const fn rejected)";
    case ExpandPath::Fallback: return "fallback";
    case ExpandPath::ItemError: return "item error";
  }
  return "?";
}

TokenStream instrument(const TokenStream& args, const TokenStream& item, syntax::TextArena& arena) {
  return expand_item(args, item, arena, nullptr);
}

TokenStream expand_item(const TokenStream& args, const TokenStream& item, syntax::TextArena& arena,
                        ExpandReport* report) {
  TokenStream out;
  // Arguments first: an argument error is the whole output, and the item is dropped.
  auto parsed = attr::parse_instrument_args(args);
  if (const auto* error = std::get_if<syntax::ParseError>(&parsed)) {
    if (report != nullptr) report->path = ExpandPath::ArgumentError;
    render_compile_error(*error, out, arena);
    return out;
  }
  attr::InstrumentArgs& held_args = std::get<attr::InstrumentArgs>(parsed);
  // The full path consumes copies; the originals stay for the fallback.
  auto full = instrument_full(held_args, item, arena, report);
  // A TokenStream here may also be the `const fn` rejection. It counts as a result, so the
  // fallback does not get a second try at such a function.
  if (auto* tokens = std::get_if<TokenStream>(&full)) return std::move(*tokens);
  if (report != nullptr) {
    // The other alternative has returned above, so the variant must hold the error and std::get
    // cannot throw.
    report->full_path_error = std::move(std::get<syntax::ParseError>(full));
  }
  TokenStream held_item = item;
  return instrument_fallback(std::move(held_args), std::move(held_item), arena, report);
}

std::variant<TokenStream, syntax::ParseError> instrument_full(attr::InstrumentArgs args,
                                                              TokenStream item,
                                                              syntax::TextArena& arena,
                                                              ExpandReport* report) {
  // 1. The whole item as a complete function, nothing after it.
  syntax::SyntaxTree tree(item);
  syntax::Parser p(item, tree, syntax::kCallSite);
  // Returning the error leaves `report->path` untouched; instrument_fallback sets it later.
  if (!syntax::grammar::parse_fn_item(p) || !p.expect_end()) return p.take_error();
  // Nodes are stored children first, so the node closed last is the root of what was parsed.
  const NodeId fn = tree.last();
  const NodeId sig = tree.child(fn, NodeKind::Signature);
  // A bodiless function also comes back as an error, which sends expand_item on to the fallback.
  if (tree.kind(fn) != NodeKind::Fn || sig == syntax::kNoNode ||
      tree.child(fn, NodeKind::BlockExpr) == syntax::kNoNode) {
    return syntax::ParseError::at(syntax::kCallSite, "expected a function with a body");
  }
  // 2. The name.
  std::string name(expand::function_name(tree, sig));
  // Recorded before the `const` check, so the report of a rejected function still carries its
  // name.
  if (report != nullptr) report->function_name = name;
  // 3. A `const fn` cannot hold the span machinery: rejected, and the function dropped.
  if (tree.has(sig, syntax::flag::kConst)) {
    if (report != nullptr) report->path = ExpandPath::ConstFnRejected;
    return syntax::Quote(arena).make(
        "compile_error!(\"the `#[instrument]` attribute may not be used with `const fn`s\")");
  }
  // 4. Async-trait shapes.
  if (auto info = expand::AsyncInfo::from_fn(tree, fn)) {
    if (report != nullptr) report->path = ExpandPath::AsyncTrait;
    return expand::gen_async(*info, std::move(args), name, arena);
  }
  // 5. An ordinary function.
  if (report != nullptr) report->path = ExpandPath::Full;
  // `fn` is an index rather than a pointer, so it still names the function after the tree has
  // moved. `name` is a separate string and survives the move too.
  const expand::MaybeItemFn f = expand::MaybeItemFn::from_fn(std::move(item), std::move(tree), fn);
  return expand::gen_function(f.as_ref(), std::move(args), name, nullptr, arena);
}

TokenStream instrument_fallback(attr::InstrumentArgs args, TokenStream item,
                                syntax::TextArena& arena, ExpandReport* report) {
  auto parsed = expand::MaybeItemFn::parse(std::move(item));
  // No parser is left to try after this one, so its error is rendered as the output instead of
  // being returned.
  if (auto* error = std::get_if<syntax::ParseError>(&parsed)) {
    if (report != nullptr) report->path = ExpandPath::ItemError;
    TokenStream out;
    render_compile_error(*error, out, arena);
    return out;
  }
  const expand::MaybeItemFn& f = std::get<expand::MaybeItemFn>(parsed);
  std::string name(expand::function_name(f.tree(), f.signature()));
  if (report != nullptr) {
    report->path = ExpandPath::Fallback;
    report->function_name = name;
  }
  return expand::gen_function(f.as_ref(), std::move(args), name, nullptr, arena);
}

}  // namespace korvith::lib
