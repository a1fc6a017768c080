// gen_block, first half: the span expression, the follows-from statement, the span prologue
// of synchronous bodies and the future instrumentation of async bodies.
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "expand/body_wrapping.hpp"
#include "expand/gen.hpp"
#include "expand/maybe_item_fn.hpp"
#include "expand/params.hpp"
#include "expand/rewriters.hpp"
#include "syntax/quote.hpp"

namespace korvith::expand {

using syntax::NodeId;
using syntax::Quote;
using syntax::Span;
using syntax::Token;
using syntax::TokenStream;

// ---- BlockBody ----

BlockBody BlockBody::from_tokens(const TokenStream& tokens) {
  // The result holds a pointer to the stream, not a copy, so the tokens must stay alive and in
  // place until to_tokens and span have been called.
  return BlockBody(&tokens, 0, tokens.size());
}

BlockBody BlockBody::from_block(const syntax::SyntaxTree& tree, NodeId block) {
  // An index before the node's end means the braces were found. The range then starts at the brace
  // token, so an outer attribute or label ahead of it is left out; without braces the whole node
  // is taken.
  const std::size_t g = syntax::block_braces_index(tree, block);
  if (g >= tree[block].end) {
    const syntax::Node& n = tree[block];
    return BlockBody(&tree.tokens(), n.begin, n.end);
  }
  return BlockBody(&tree.tokens(), g, tree.tokens().tree_end(g));
}

// An empty range has no first token to index, so the call site stands in for it.
Span BlockBody::span() const { return begin_ < end_ ? (*tokens_)[begin_].span : syntax::kCallSite; }

void BlockBody::to_tokens(TokenStream& out) const { out.append_range(*tokens_, begin_, end_); }

namespace {

TokenStream one_token(const Token& t) {
  TokenStream out;
  out.push_token(t);
  return out;
}

// The parameters that custom fields record instead: a dotted name whose first and last
// identifiers are the same, `a` or `a.a` (not `a.b`), replaces parameter `a`; braced names
// replace nothing.
std::unordered_set<std::string_view> names_replaced_by_fields(const attr::Fields& fields) {
  std::unordered_set<std::string_view> out;
  for (const attr::Fields::Entry& entry : fields.entries) {
    const attr::FieldName& name = entry.field.name;
    if (name.kind() != attr::FieldName::Kind::Dotted || name.dotted().empty()) continue;
    // Only the two ends are compared, so `a.b.a` counts for `a` as well. The set holds views of
    // the identifiers' text and must not outlive the fields.
    if (name.first_ident().text == name.last_ident().text) out.insert(name.first_ident().text);
  }
  return out;
}

// `::korvith::span!(target: T, [parent: P,] L, N, recorded..., fields...)`, or the skip
// error at the first skipped name that no parameter exposes.
TokenStream span_expression(attr::InstrumentArgs& args, const ParamsRef& params,
                            const syntax::OwnedNode* self_type, const TokenStream& level,
                            const TokenStream& name, const TokenStream& target,
                            syntax::TextArena& arena) {
  const Quote q(arena);
  std::vector<ParamEntry> entries;
  // Without a parameter tree the list stays empty, and then any name in `skip` ends in the error
  // below.
  if (params.tree != nullptr) entries = param_list(*params.tree, params.list, self_type);

  // Skip check.
  std::unordered_set<std::string_view> exposed_names;
  // Skips are matched against exposed names, so with a self type a parameter `_self` is skipped as
  // `self`.
  for (const ParamEntry& e : entries) exposed_names.insert(e.exposed.text);
  for (const Token& skipped : args.skips) {
    if (exposed_names.count(skipped.text) == 0) {
      // The error takes the place of the span expression only: gen_block still puts it into the
      // template where the span would stand and emits the body around it.
      return Quote(arena, skipped.span)
          .make("compile_error!(\"attempting to skip non-existent parameter\")");
    }
  }

  TokenStream content;
  // Each piece brings its own trailing comma, so the optional parent and any number of fields can
  // be left out without disturbing the rest.
  q.append(content, "target: #target,", {{"target", &target}});
  if (args.parent) {
    q.append(content, "parent: #parent,", {{"parent", &args.parent->tokens()}});
  }
  q.append(content, "#level, #name,", {{"level", &level}, {"name", &name}});

  // Recorded parameters.
  const std::unordered_set<std::string_view> replaced =
      args.fields ? names_replaced_by_fields(*args.fields) : std::unordered_set<std::string_view>{};
  for (const ParamEntry& e : entries) {
    // skip_all drops the parameters here but not the custom fields, which are appended further
    // down.
    if (args.skip_all || args.skips.contains(e.exposed.text)) continue;
    if (replaced.count(e.exposed.text) != 0) continue;
    const TokenStream exposed = one_token(e.exposed);
    const TokenStream binding = one_token(e.binding);
    if (e.record_type == RecordType::Value) {
      q.append(content, "#exposed = #binding,", {{"exposed", &exposed}, {"binding", &binding}});
    } else {
      // The generated code borrows the binding, so recording a parameter does not move it away
      // from the body that runs afterwards.
      q.append(content, "#exposed = ::korvith::field::debug(&#binding),",
               {{"exposed", &exposed}, {"binding", &binding}});
    }
  }

  // Custom fields, their values rewritten to name what the code binds.
  if (args.fields) {
    std::vector<IdentAndTypesRenamer::IdentRename> ident_renames;
    ident_renames.reserve(entries.size());
    // Most pairs rename a name to itself. The pair that matters is `self` to `_self`: a field
    // value `self.id` has to become `_self.id` where the code binds only `_self`.
    for (const ParamEntry& e : entries) ident_renames.push_back({e.exposed, e.binding});
    std::vector<IdentAndTypesRenamer::TypeRename> type_renames;
    if (self_type != nullptr) type_renames.push_back({"Self", *self_type});
    IdentAndTypesRenamer renamer(std::move(type_renames), std::move(ident_renames));
    for (attr::Fields::Entry& entry : args.fields->entries) {
      // The values are rewritten inside args itself, so this must come before to_tokens below. A
      // field without a value has nothing to rename.
      if (entry.field.value) renamer.apply(*entry.field.value);
    }
    args.fields->to_tokens(content);
  }

  return q.make("::korvith::span!(#content)", {{"content", &content}});
}

}  // namespace

// Builds the shared pieces first (name, level, follows-from, span, result events) and then fits
// them into one of two shapes. An async body becomes a future that is awaited, instrumented or
// plain; a synchronous body gets a prologue that enters the span, and wrap_sync joins the two.
// args is taken by value because span_expression rewrites its field values.
TokenStream gen_block(const BlockBody& body, const ParamsRef& params, bool async_body,
                      attr::InstrumentArgs args, const std::string& function_name,
                      const syntax::OwnedNode* self_type, syntax::TextArena& arena) {
  const Quote q(arena);

  // Span name: the given name token, else the function's name as a string literal.
  TokenStream name;
  if (args.name) {
    args.name->to_tokens(name);
  } else {
    q.string_literal(name, function_name);
  }
  // Span level.
  const attr::Level level = args.level();
  const TokenStream level_tokens = level.tokens();
  // Follows-from statement.
  std::optional<TokenStream> follows_from;
  if (args.follows_from) {
    // The loop refers to `__korvith_attr_span` by name, so both templates place it after that
    // variable has been given its value.
    follows_from = q.make("for cause in #causes { __korvith_attr_span.follows_from(cause); }",
                          {{"causes", &args.follows_from->tokens()}});
  }
  // This points into the optional above, which must therefore stay unchanged until the template
  // has been expanded.
  const TokenStream* follows_from_piece = follows_from ? &*follows_from : nullptr;
  // Span expression.
  const TokenStream target = args.target();
  const TokenStream span =
      span_expression(args, params, self_type, level_tokens, name, target, arena);
  // Result events.
  std::optional<TokenStream> err;
  if (args.err_args) err = err_event(*args.err_args, target, arena);
  std::optional<TokenStream> ret;
  if (args.ret_args) ret = ret_event(*args.ret_args, level, target, arena);

  TokenStream block;
  body.to_tokens(block);
  const Span body_span = body.span();

  if (async_body) {
    const TokenStream future = future_expression(block, body_span, err, ret, arena);
    // The follows-from loop runs before the span is passed by value to `instrument`, since it
    // still needs the span. With a disabled span the same future is awaited directly and the loop
    // is skipped.
    return q.make(
        "let __korvith_attr_span = #span;"
        "let __korvith_instrument_future = #future;"
        "if !__korvith_attr_span.is_disabled() {"
        "  #follows_from"
        "  ::korvith::Instrument::instrument(__korvith_instrument_future, __korvith_attr_span)"
        "    .await"
        "} else {"
        "  __korvith_instrument_future.await"
        "}",
        {{"span", &span}, {"future", &future}, {"follows_from", follows_from_piece}});
  }

  // Both variables are declared outside the `if` so that the entered span lasts beyond it;
  // declared inside, the guard would be dropped at its closing brace, before the body runs. Rust
  // drops locals in reverse order, so the guard goes before the span. With the level off, neither
  // is assigned and the field values are never evaluated.
  const TokenStream prologue = q.make(
      "let __korvith_attr_span;"
      "let __korvith_attr_guard;"
      "if ::korvith::level_enabled!(#level)"
      "  || ::korvith::if_log_enabled!(#level, { true } else { false }) {"
      "  __korvith_attr_span = #span;"
      "  #follows_from"
      "  __korvith_attr_guard = __korvith_attr_span.enter();"
      "}",
      {{"level", &level_tokens}, {"span", &span}, {"follows_from", follows_from_piece}});
  return wrap_sync(prologue, block, body_span, err, ret, arena);
}

}  // namespace korvith::expand
