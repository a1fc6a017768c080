#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "attr/event_args.hpp"
#include "attr/fields.hpp"
#include "attr/level.hpp"
#include "attr/skips.hpp"
#include "attr/value_forms.hpp"
#include "syntax/owned_node.hpp"
#include "syntax/parse_error.hpp"
#include "syntax/parser.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"

// The arguments of `#[instrument(...)]`: a flat sequence of arguments in any order, commas
// optional. Each kind at most once, except `err` and `ret` (a later one replaces an earlier
// one). A token that starts no argument is recorded as a warning and skipped.
namespace korvith::attr {

// Everything the user asked for. The record owns its tokens and expressions (OwnedNode
// copies deeply, so the copy constructor is a deep copy); token texts are views into the
// argument tokens' text and stay valid for the expansion.
struct InstrumentArgs {
  // `level = VALUE`, if given; read it through level().
  std::optional<Level> level_arg;
  // `name = VALUE` or a bare string literal: the span name.
  std::optional<LitStrOrIdent> name;
  // `target = VALUE`, if given; read it through target().
  std::optional<LitStrOrIdent> target_arg;
  // `parent = EXPR`: an expression node (OwnedNode, with its own tokens and spans).
  std::optional<syntax::OwnedNode> parent;
  // `follows_from = EXPR`: an expression node.
  std::optional<syntax::OwnedNode> follows_from;
  // `skip(...)`: never non-empty together with skip_all. An empty `skip()` leaves it empty.
  Skips skips;
  // `skip_all`.
  bool skip_all = false;
  // `fields(...)`: present (possibly empty) when given. Entries keep their source commas.
  // Code generation may rewrite the value expressions in place.
  std::optional<Fields> fields;
  // `err` / `err(...)` and `ret` / `ret(...)`: present when given.
  std::optional<EventArgs> err_args;
  std::optional<EventArgs> ret_args;
  // One error per unrecognised token tree, in source order; each carries the message
  // "expected one of: `name`, string literal, ..." and the token's span (a group: its
  // opening delimiter). warnings() turns them into compiler warnings.
  std::vector<syntax::ParseError> unrecognized_errors;

  // The span's level: `level_arg`, else Level::Info.
  Level level() const { return level_arg ? *level_arg : Level(Level::Info); }
  // The target: the `target` token with its own span, else `module_path!()` (call site).
  syntax::TokenStream target() const;
  // One brace group (call site) holding, per unrecognised token, a block that makes rustc
  // report a deprecation warning at that token (every token of the block carries its span).
  // `{}` when there are none. Texts it creates live in `arena`.
  syntax::TokenStream warnings(syntax::TextArena& arena) const;

  // The argument loop on the parser's current scope, until its end. On failure the error
  // is recorded in the parser and nullopt returned.
  static std::optional<InstrumentArgs> parse(syntax::Parser& p);
};

// The whole-input parse of the tokens between the attribute's parentheses: the call site
// is the parse scope (end-of-input errors land there), and tokens noted as left over inside
// a group (e.g. after the second item of `err(...)`) fail it at the end.
std::variant<InstrumentArgs, syntax::ParseError> parse_instrument_args(
    const syntax::TokenStream& args);

// The warning for a token that starts no argument: "expected one of: " and every argument
// the grammar knows, in its table's order, then `,`.
const std::string& expected_argument_message();

}  // namespace korvith::attr
