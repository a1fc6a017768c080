/*
 * Prepares source snippets for tests and prints token streams back as text. Text is lexed into a
 * `Source`, where each `$( ... )` is replaced by a none-delimited group, and the parse functions
 * then build a tree over those tokens. The resulting `Parsed` keeps its `Source`, so errors and
 * spans can be turned into positions after parsing. `Source::marked` and `plain` share one
 * renderer and differ only in whether spans are printed.
 */
#include "support/expand_support.hpp"

#include <algorithm>
#include <tuple>

#include "support/token_render.hpp"
#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"

namespace korvith::expand::test {

using syntax::Span;
using syntax::Token;
using syntax::TokenKind;
using syntax::TokenStream;

std::string Source::where(Span span) const { return korvith::test::span_name(tokens, map, span); }

namespace {

std::string render(const TokenStream& ts, const Source* src) {
  std::string out;
  bool glue = true;
  auto mark = [&](Span s) {
    // Call-site spans are left unmarked even when a source is given, so a marked token is one
    // whose span is something else.
    if (src != nullptr && s != syntax::kCallSite) out += "@" + src->where(s);
  };
  korvith::test::walk_tokens(
      ts,
      [&](const Token& t) {
        if (!glue) out += ' ';
        glue = false;
        switch (t.kind) {
          case TokenKind::Ident:
          case TokenKind::Literal:
            out += t.text;
            mark(t.span);
            break;
          case TokenKind::Punct:
            out += t.punct;
            mark(t.span);
            glue = t.spacing == syntax::Spacing::Joint;
            break;
          case TokenKind::Group:
            out += korvith::test::open_text(t.delimiter, "<none>");
            mark(t.open);
            glue = true;
            break;
        }
      },
      [&](const Token& g) {
        out += korvith::test::close_text(g.delimiter, "</none>");
        // A closing delimiter is marked only if its span differs from the opening one, which keeps
        // groups with a single span short.
        if (g.close != g.open) mark(g.close);
        glue = false;
      });
  return out;
}

std::unique_ptr<Parsed> parse_with(std::string_view text, bool (*fn)(syntax::Parser&)) {
  auto parsed = std::make_unique<Parsed>(lex_source(text));
  if (!parsed->source->ok) {
    parsed->error = "lex error: " + parsed->source->lex_error;
    return parsed;
  }
  syntax::Parser p(parsed->source->tokens, parsed->tree, syntax::kCallSite);
  // Parsing must succeed and also reach the end of the input; a valid prefix followed by extra
  // tokens counts as a failure.
  parsed->ok = fn(p) && p.expect_end();
  if (!parsed->ok) {
    const syntax::ParseError e = p.take_error();
    parsed->error = e.message() + " @ " + parsed->source->where(e.span());
  }
  return parsed;
}

}  // namespace

void dollar_groups_to_none(const TokenStream& in, std::size_t begin, std::size_t end,
                           TokenStream& out) {
  for (std::size_t i = begin; i < end;) {
    const Token& t = in[i];
    // For `$(a b) c` the `$` is dropped, `a b` goes into a none-delimited group that keeps the
    // parentheses' spans, and copying resumes at `c`. The bound on `i + 1` stops a `$` that ends a
    // group from looking past it. Any other `$` is copied as it is.
    if (t.is_punct('$') && i + 1 < end && in[i + 1].is_group(syntax::Delimiter::Parenthesis)) {
      const Token& g = in[i + 1];
      const std::size_t none = out.open_group(syntax::Delimiter::None, g.span, g.open, g.close);
      dollar_groups_to_none(in, i + 2, g.end, out);
      out.close_group(none);
      i = g.end;
      continue;
    }
    if (t.is_group()) {
      // Ordinary groups are rebuilt rather than copied, because each dropped `$` inside shifts the
      // index where they end.
      const std::size_t group = out.open_group(t.delimiter, t.span, t.open, t.close);
      dollar_groups_to_none(in, i + 1, t.end, out);
      out.close_group(group);
      i = t.end;
      continue;
    }
    out.push_token(t);
    ++i;
  }
}

namespace {

bool parse_type_fn(syntax::Parser& p) { return syntax::grammar::parse_type(p); }
bool parse_expr_fn(syntax::Parser& p) { return syntax::grammar::parse_expr(p); }

}  // namespace

std::string Source::marked(const TokenStream& ts) const { return render(ts, this); }

std::string plain(const TokenStream& ts) { return render(ts, nullptr); }

std::unique_ptr<Source> lex_source(std::string_view text) {
  auto s = std::make_unique<Source>();
  s->text = std::string(text);
  syntax::LexError err;
  // Lexes the copy held by the `Source`, not the caller's view, which may not live as long.
  s->ok = syntax::lex(s->text, s->tokens, s->map, s->arena, err);
  if (!s->ok) {
    s->lex_error = err.message;
    return s;
  }
  TokenStream converted;
  dollar_groups_to_none(s->tokens, 0, s->tokens.size(), converted);
  s->tokens = std::move(converted);
  return s;
}

syntax::NodeId Parsed::find(syntax::NodeKind kind, std::size_t n) const {
  std::vector<syntax::NodeId> found;
  for (syntax::NodeId id = 0; id < tree.node_count(); ++id) {
    if (tree.kind(id) == kind) found.push_back(id);
  }
  // Orders nodes by first token, then larger before smaller, so an outer node comes before one
  // nested at the same start: sizes 5 and 1 at token 2 compare as (2, -5) and (2, -1). `n` counts
  // from 0 in that order, and a value past the last match gives `kNoNode`.
  std::stable_sort(found.begin(), found.end(), [this](syntax::NodeId a, syntax::NodeId b) {
    return std::make_tuple(tree[a].begin, -static_cast<long>(tree[a].size)) <
           std::make_tuple(tree[b].begin, -static_cast<long>(tree[b].size));
  });
  return n < found.size() ? found[n] : syntax::kNoNode;
}

std::unique_ptr<Parsed> parse_fn(std::string_view text) {
  return parse_with(text, &syntax::grammar::parse_fn_item);
}
std::unique_ptr<Parsed> parse_type(std::string_view text) {
  return parse_with(text, &parse_type_fn);
}
std::unique_ptr<Parsed> parse_expr(std::string_view text) {
  return parse_with(text, &parse_expr_fn);
}

}  // namespace korvith::expand::test
