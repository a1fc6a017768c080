#pragma once
#include <optional>
#include <string>
#include <variant>

#include "attr/instrument_args.hpp"
#include "syntax/parse_error.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::lib {

// The expander of `#[instrument]`: the tokens between the attribute's parentheses and the
// annotated item in, the replacement out. Every failure comes back as compile-error tokens.
// Texts of tokens it creates live in `arena`.
syntax::TokenStream instrument(const syntax::TokenStream& args, const syntax::TokenStream& item,
                               syntax::TextArena& arena);

// Which way an expansion went, for tools that explain what the macro did.
enum class ExpandPath {
  ArgumentError,    // the arguments did not parse: their error is the whole output
  Full,             // the whole item parsed; gen_function instrumented it
  AsyncTrait,       // the whole item parsed as an async-trait shape; gen_async took it
  ConstFnRejected,  // the whole item parsed as a `const fn`: the rejection is the output
  Fallback,         // only the signature parsed; the body went through as tokens
  ItemError,        // neither parse succeeded: the fallback parser's error is the output
};
const char* expand_path_name(ExpandPath path);

struct ExpandReport {
  ExpandPath path = ExpandPath::ArgumentError;
  // The function's name (as expand::function_name gives it) when the item got that far.
  std::string function_name;
  // The full parser's error, when the fallback ran (never shown to rustc; for --verbose).
  std::optional<syntax::ParseError> full_path_error;
};

// instrument(), also telling which path was taken when `report` is not null.
syntax::TokenStream expand_item(const syntax::TokenStream& args, const syntax::TokenStream& item,
                                syntax::TextArena& arena, ExpandReport* report);

// The full path: the whole item as a complete function. The parser's error when that parse
// fails (the caller then falls back); otherwise the output, which for a `const fn` is the
// rejection `compile_error!("...")` alone.
std::variant<syntax::TokenStream, syntax::ParseError> instrument_full(
    attr::InstrumentArgs args, syntax::TokenStream item, syntax::TextArena& arena,
    ExpandReport* report = nullptr);

// The fallback path: attributes, visibility and signature parsed, the body kept as tokens.
// Its own parse failure is rendered as the compile error that is the whole output.
syntax::TokenStream instrument_fallback(attr::InstrumentArgs args, syntax::TokenStream item,
                                        syntax::TextArena& arena, ExpandReport* report = nullptr);

}  // namespace korvith::lib
