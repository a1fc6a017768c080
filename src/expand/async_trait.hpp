#pragma once
#include <optional>
#include <string>

#include "attr/instrument_args.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

// Async-trait shapes: functions an async-trait rewriting macro has turned into ordinary
// functions returning a boxed future. The entry asks detect_async_trait on every fully
// parsed function; a detection goes to gen_async instead of gen_function.
namespace korvith::expand {

// What the detection found in the body of the Fn node `fn` of `tree`. Empty for now: the
// detection of the three shapes fills it in.
struct AsyncInfo {
  const syntax::SyntaxTree* tree = nullptr;
  syntax::NodeId fn = syntax::kNoNode;

  // The function's async-trait shape, or nullopt for an ordinary function.
  static std::optional<AsyncInfo> from_fn(const syntax::SyntaxTree& tree, syntax::NodeId fn);
};

// The replacement for a detected async-trait function: its future instrumented, the rest
// of the function re-emitted unchanged.
syntax::TokenStream gen_async(const AsyncInfo& info, attr::InstrumentArgs args,
                              const std::string& function_name, syntax::TextArena& arena);

}  // namespace korvith::expand
