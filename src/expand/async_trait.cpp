#include "expand/async_trait.hpp"

namespace korvith::expand {

// No shape is recognised yet, so every function is instrumented as an ordinary one.
std::optional<AsyncInfo> AsyncInfo::from_fn(const syntax::SyntaxTree& tree, syntax::NodeId fn) {
  (void)tree;
  (void)fn;
  return std::nullopt;
}

syntax::TokenStream gen_async(const AsyncInfo& info, attr::InstrumentArgs args,
                              const std::string& function_name, syntax::TextArena& arena) {
  (void)info;
  (void)args;
  (void)function_name;
  (void)arena;
  return {};
}

}  // namespace korvith::expand
