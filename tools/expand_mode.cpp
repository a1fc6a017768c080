// korvith-expand FILE.rs, --annotate-all and --reprint: the macro's entry run on a file.
#include "expand_mode.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/instrument.hpp"
#include "source_text.hpp"
#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"
#include "token_printer.hpp"

namespace korvith::tools {
namespace {

using namespace korvith::syntax;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Expansions whose output holds further `instrument` attributes are expanded again, up to
// this depth (each level removes one attribute, so real code never comes near it).
constexpr int kMaxNesting = 64;

// ---- finding the attribute and its item ----

// An item with an `instrument` attribute, as token indices of the stream it was found in.
struct Site {
  std::size_t item_begin;  // its first outer attribute
  std::size_t attr_begin;  // the `#` of the `instrument` attribute
  std::size_t attr_end;    // one past that attribute's bracket group
  std::size_t args_begin;  // the content of the attribute's parentheses (empty when bare)
  std::size_t args_end;
  std::size_t item_end;   // one past the item's last token tree
  std::size_t last_tree;  // the item's last top-level token tree
};

// `[instrument]`, `[instrument(...)]`, `[a::b::instrument(...)]`, `[::a::instrument]`:
// true for the bracket group at `g`, with the parentheses' content in [args_begin,
// args_end).
bool is_instrument_attr(const TokenStream& ts, std::size_t g, std::size_t& args_begin,
                        std::size_t& args_end) {
  const std::size_t e = ts[g].end;
  std::size_t k = g + 1;
  auto path_sep = [&](std::size_t at) {
    return at + 1 < e && ts[at].is_punct(':') && ts[at].spacing == Spacing::Joint &&
           ts[at + 1].is_punct(':');
  };
  if (path_sep(k)) k += 2;
  std::string_view last;
  for (;;) {
    if (k >= e || !ts[k].is_ident()) return false;
    last = ts[k].text;
    ++k;
    if (!path_sep(k)) break;
    k += 2;
  }
  if (last != "instrument") return false;
  if (k == e) {
    args_begin = args_end = k;
    return true;
  }
  if (ts[k].is_group(Delimiter::Parenthesis) && ts[k].end == e) {
    args_begin = k + 1;
    args_end = e;
    return true;
  }
  return false;
}

// One past the item that starts at `begin` (its first outer attribute) in a scope ending
// at `scope_end`: the grammar's item when it parses; else, for a function whose body does
// not parse, the signature and the brace group after it; else up to the first brace group
// or `;`.
std::size_t item_end(const TokenStream& ts, std::size_t begin, std::size_t after_attrs,
                     std::size_t scope_end) {
  {
    SyntaxTree tree(ts);
    Parser p(ts, tree, kCallSite, begin, scope_end);
    if (grammar::parse_item(p)) return p.pos();
  }
  {
    SyntaxTree tree(ts);
    Parser p(ts, tree, kCallSite, begin, scope_end);
    if (grammar::parse_outer_attrs(p) && grammar::parse_visibility(p) &&
        grammar::parse_signature(p)) {
      if (p.peek_group(Delimiter::Brace)) p.bump();
      return p.pos();
    }
  }
  for (std::size_t k = after_attrs; k < scope_end; k = ts.tree_end(k)) {
    if (ts[k].is_group(Delimiter::Brace) || ts[k].is_punct(';')) return ts.tree_end(k);
  }
  return scope_end;
}

// Every item with an `instrument` attribute in ts[begin, end), in order, not nested in one
// another (attributes inside a found item are its expansion's business). Macro invocations'
// groups and attributes' brackets are not looked into. One pass, no recursion.
std::vector<Site> find_sites(const TokenStream& ts, std::size_t begin, std::size_t end) {
  struct Scope {
    std::size_t end;
    std::size_t group;          // the group token (kNone for the whole range)
    std::size_t prev = kNone;   // the previous sibling tree
    std::size_t prev2 = kNone;  // the one before it
  };
  std::vector<Site> sites;
  std::vector<Scope> stack{{end, kNone}};
  std::size_t i = begin;
  auto step = [&](Scope& s, std::size_t tree) {
    s.prev2 = s.prev;
    s.prev = tree;
  };
  while (true) {
    Scope& s = stack.back();
    if (i >= s.end) {
      if (stack.size() == 1) break;
      const std::size_t group = s.group;
      stack.pop_back();
      step(stack.back(), group);
      continue;
    }
    const Token& t = ts[i];
    if (t.is_punct('#') && i + 1 < s.end) {
      if (ts[i + 1].is_punct('!') && i + 2 < s.end && ts[i + 2].is_group(Delimiter::Bracket)) {
        step(s, i + 2);  // an inner attribute: not looked into
        i = ts[i + 2].end;
        continue;
      }
      if (ts[i + 1].is_group(Delimiter::Bracket)) {
        // A run of outer attributes; the item after it is a site when one of them is ours.
        Site site{i, kNone, kNone, 0, 0, 0, 0};
        std::size_t k = i;
        std::size_t last = i + 1;
        while (k + 1 < s.end && ts[k].is_punct('#') && ts[k + 1].is_group(Delimiter::Bracket)) {
          last = k + 1;
          std::size_t ab = 0, ae = 0;
          if (site.attr_begin == kNone && is_instrument_attr(ts, k + 1, ab, ae)) {
            site.attr_begin = k;
            site.attr_end = ts[k + 1].end;
            site.args_begin = ab;
            site.args_end = ae;
          }
          k = ts[k + 1].end;
        }
        if (site.attr_begin == kNone) {
          step(s, last);
          i = k;
          continue;
        }
        site.item_end = item_end(ts, i, k, s.end);
        site.last_tree = i;
        for (std::size_t j = i; j < site.item_end; j = ts.tree_end(j)) site.last_tree = j;
        sites.push_back(site);
        step(s, site.last_tree);
        i = site.item_end;
        continue;
      }
    }
    if (t.is_group()) {
      // `name!(...)`, `name! [...]`, `macro_rules! name { ... }`: tokens for a macro (but
      // not `-> ! { ... }` or `if !(...)`).
      auto macro_name = [&](std::size_t k) {
        return k != kNone && ts[k].is_ident() && !Parser::is_reserved(ts[k].text);
      };
      const bool macro_input =
          (s.prev != kNone && ts[s.prev].is_punct('!') && macro_name(s.prev2)) ||
          (s.prev2 != kNone && macro_name(s.prev) && ts[s.prev2].is_punct('!'));
      if (macro_input || t.end == i + 1) {
        step(s, i);
        i = t.end;
        continue;
      }
      stack.push_back({t.end, i});
      ++i;
      continue;
    }
    step(s, i);
    ++i;
  }
  return sites;
}

// ---- expanding ----

class Expander {
 public:
  Expander(const std::string& file, const SourceMap& map, TextArena& arena, bool verbose)
      : file_(file), map_(map), arena_(arena), verbose_(verbose) {}

  bool any_error() const { return any_error_; }

  // The expansion of one site of `ts`, with the attributes its output still carries
  // expanded in turn. `call_site` is where the attribute stands: errors at the call-site
  // span point there.
  TokenStream expand_site(const TokenStream& ts, const Site& s, const SourceLocation& call_site,
                          int depth) {
    TokenStream args;
    args.append_range(ts, s.args_begin, s.args_end);
    TokenStream item;
    item.append_range(ts, s.item_begin, s.attr_begin);
    item.append_range(ts, s.attr_end, s.item_end);
    lib::ExpandReport report;
    TokenStream out = lib::expand_item(args, item, arena_, &report);
    if (verbose_) note(report, call_site);
    report_diagnostics(out, item, call_site);
    if (depth >= kMaxNesting) return out;
    return expand_all(out, call_site, depth + 1);
  }

  // `ts` with every site in it replaced by its expansion.
  TokenStream expand_all(const TokenStream& ts, const SourceLocation& call_site, int depth) {
    const std::vector<Site> sites = find_sites(ts, 0, ts.size());
    if (sites.empty()) return ts;
    TokenStream out;
    out.reserve(ts.size());
    struct Open {
      std::size_t out_group;
      std::size_t end;
    };
    std::vector<Open> open;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < ts.size() || !open.empty()) {
      if (!open.empty() && i >= open.back().end) {
        out.close_group(open.back().out_group);
        open.pop_back();
        continue;
      }
      if (next < sites.size() && i == sites[next].item_begin) {
        out.append(expand_site(ts, sites[next],
                               location(ts[sites[next].attr_begin].span, call_site), depth));
        i = sites[next].item_end;
        ++next;
        continue;
      }
      out.push_token(ts[i]);
      if (ts[i].is_group()) open.push_back({out.size() - 1, ts[i].end});
      ++i;
    }
    return out;
  }

  SourceLocation location(Span span, const SourceLocation& call_site) const {
    return span == kCallSite ? call_site : map_.at(span);
  }

 private:
  void note(const lib::ExpandReport& r, const SourceLocation& at) {
    std::string text;
    const std::string name = "`" + r.function_name + "`";
    switch (r.path) {
      case lib::ExpandPath::Full: text = name + " instrumented through the full path"; break;
      case lib::ExpandPath::AsyncTrait:
        text = name + " instrumented through the full path, as an async-trait function";
        break;
      case lib::ExpandPath::Fallback: {
        text = name + " instrumented through the fallback path (the body did not parse";
        if (r.full_path_error) {
          const SourceLocation loc = location(r.full_path_error->span(), at);
          text += ": " + r.full_path_error->message() + ", at " + std::to_string(loc.line) + ":" +
                  std::to_string(loc.column);
        }
        text += ")";
        break;
      }
      case lib::ExpandPath::ConstFnRejected: text = name + " not instrumented: a `const fn`"; break;
      case lib::ExpandPath::ArgumentError:
        text = "not instrumented: the attribute's arguments did not parse";
        break;
      case lib::ExpandPath::ItemError:
        text = "not instrumented: the item did not parse as a function";
        break;
    }
    diagnostic(file_, at, "note", text);
  }

  // The compile errors and the argument warnings the output carries, each at its span.
  // Tokens the item brought along (a `compile_error!` the user wrote in the body) are not
  // the macro's: they keep the span of their own token, which nothing generated reuses.
  void report_diagnostics(const TokenStream& out, const TokenStream& item,
                          const SourceLocation& call_site) {
    std::vector<Span> own;
    for (const Token& t : item.tokens()) {
      if (t.is_ident("compile_error") || t.is_ident("KORVITH_INSTRUMENT_WARNING")) {
        own.push_back(t.span);
      }
    }
    auto users = [&](const Token& t) {
      return t.span != kCallSite && std::find(own.begin(), own.end(), t.span) != own.end();
    };
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Token& t = out[i];
      if (t.is_ident("compile_error") && i + 2 < n && out[i + 1].is_punct('!') &&
          (out[i + 2].is_group(Delimiter::Parenthesis) || out[i + 2].is_group(Delimiter::Brace)) &&
          !users(t)) {
        std::size_t start = i;
        if (i >= 5 && out[i - 5].is_punct(':') && out[i - 4].is_punct(':') &&
            out[i - 3].is_ident("core") && out[i - 2].is_punct(':') && out[i - 1].is_punct(':')) {
          start = i - 5;
        }
        any_error_ = true;
        diagnostic(file_, location(out[start].span, call_site), "error",
                   literal_message(out, i + 2));
        continue;
      }
      // `#[deprecated(since = "...", note = "MSG")] const KORVITH_INSTRUMENT_WARNING`
      if (t.is_punct('#') && i + 1 < n && out[i + 1].is_group(Delimiter::Bracket)) {
        const std::size_t g = i + 1;
        const std::size_t after = out[g].end;
        if (g + 2 < after && out[g + 1].is_ident("deprecated") &&
            out[g + 2].is_group(Delimiter::Parenthesis) && after + 1 < n &&
            out[after].is_ident("const") && out[after + 1].is_ident("KORVITH_INSTRUMENT_WARNING") &&
            !users(out[after + 1])) {
          diagnostic(file_, location(out[after + 1].span, call_site), "warning",
                     note_message(out, g + 2));
        }
      }
    }
  }

  // The value of the string literal that is the only content of the group at `g`.
  static std::string literal_message(const TokenStream& ts, std::size_t g) {
    for (std::size_t k = g + 1; k < ts[g].end; ++k) {
      if (ts[k].is_literal()) {
        if (auto v = string_value(ts[k].text)) return *v;
        return std::string(ts[k].text);
      }
    }
    return {};
  }

  // The value of `note = "..."` in the parenthesised group at `g`.
  static std::string note_message(const TokenStream& ts, std::size_t g) {
    for (std::size_t k = g + 1; k + 2 < ts[g].end; ++k) {
      if (ts[k].is_ident("note") && ts[k + 1].is_punct('=') && ts[k + 2].is_literal()) {
        if (auto v = string_value(ts[k + 2].text)) return *v;
        return std::string(ts[k + 2].text);
      }
    }
    return {};
  }

  const std::string& file_;
  const SourceMap& map_;
  TextArena& arena_;
  bool verbose_;
  bool any_error_ = false;
};

// ---- comparing token trees, for --reprint ----

// The first token where `b` differs from `a`, or kNone. Spacing counts where it changes
// what the characters mean: a joint punctuation must stay joint before another
// punctuation, and an alone one must stay alone before one it would combine with.
std::size_t first_difference(const TokenStream& a, const TokenStream& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Token& x = a[i];
    const Token& y = b[i];
    if (x.kind != y.kind) return i;
    switch (x.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        if (x.text != y.text) return i;
        break;
      case TokenKind::Punct: {
        if (x.punct != y.punct) return i;
        const bool before_punct = i + 1 < a.size() && a[i + 1].kind == TokenKind::Punct &&
                                  (i + 1 < n && b[i + 1].kind == TokenKind::Punct);
        if (before_punct && x.spacing == Spacing::Joint && y.spacing != Spacing::Joint) return i;
        if (before_punct && x.spacing == Spacing::Alone && y.spacing == Spacing::Joint) {
          const char pair[2] = {x.punct, a[i + 1].punct};
          static constexpr std::string_view kPairs[] = {
              "::", "->", "=>", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=",
              "/=", "%=", "^=", "&=", "|=", "<<", ">>", "..", "<-", "//", "/*", "*/"};
          for (std::string_view p : kPairs) {
            if (p == std::string_view(pair, 2)) return i;
          }
        }
        break;
      }
      case TokenKind::Group:
        if (x.delimiter != y.delimiter || x.end != y.end) return i;
        break;
    }
  }
  return a.size() == b.size() ? kNone : n;
}

}  // namespace

int run_expand_mode(const std::string& file, bool verbose) {
  LexedFile in;
  if (const int status = read_and_lex(file, in)) return status;
  auto& [source, tokens, map, arena] = in;
  const LineIndex lines(source);
  Expander expander(file, map, arena, verbose);
  std::string out;
  out.reserve(source.size() * 2);
  std::size_t copied = 0;
  for (const Site& s : find_sites(tokens, 0, tokens.size())) {
    const SourceLocation& first = map.at(tokens[s.item_begin].span);
    const std::size_t from = lines.start_offset(first);
    const std::size_t to = lines.end_offset(map.at(tokens[s.last_tree].span));
    const TokenStream expansion =
        expander.expand_site(tokens, s, map.at(tokens[s.attr_begin].span), 0);
    out.append(source, copied, from - copied);
    out += print_tokens(expansion, lines.indentation(first.line));
    copied = to;
  }
  out.append(source, copied, std::string::npos);
  write_stdout(out);
  return expander.any_error() ? 1 : 0;
}

int run_annotate_mode(const std::string& file, std::string_view attribute) {
  LexedFile in;
  if (const int status = read_and_lex(file, in)) return status;
  auto& [source, tokens, map, arena] = in;
  const Span eof = map.add(end_position(source));
  SyntaxTree tree(tokens);
  tree.nodes().reserve(tokens.size());
  Parser p(tokens, tree, eof);
  if (!grammar::parse_source_file(p) || !p.expect_end()) {
    const ParseError e = p.take_error();
    diagnostic(file, map.at(e.span()), "error", e.message());
    return 1;
  }
  const LineIndex lines(source);
  std::vector<std::size_t> at;
  for (NodeId id = 0; id < tree.node_count(); ++id) {
    if (tree.kind(id) != NodeKind::Fn) continue;
    const NodeId sig = tree.child(id, NodeKind::Signature);
    if (sig == kNoNode || tree.has(sig, flag::kConst)) continue;
    if (tree.child(id, NodeKind::BlockExpr) == kNoNode) continue;
    const NodeId vis = tree.child(id, NodeKind::Visibility);
    const bool has_vis = vis != kNoNode && tree[vis].begin < tree[vis].end;
    const std::uint32_t first = has_vis ? tree[vis].begin : tree[sig].begin;
    at.push_back(lines.start_offset(map.at(tokens[first].span)));
  }
  std::sort(at.begin(), at.end());
  std::string out;
  out.reserve(source.size() + at.size() * (attribute.size() + 1));
  std::size_t copied = 0;
  for (std::size_t offset : at) {
    out.append(source, copied, offset - copied);
    out += attribute;
    out += ' ';
    copied = offset;
  }
  out.append(source, copied, std::string::npos);
  write_stdout(out);
  return 0;
}

int run_reprint_mode(const std::string& file) {
  LexedFile in;
  if (const int status = read_and_lex(file, in)) return status;
  auto& [source, tokens, map, arena] = in;
  std::string printed = print_tokens(tokens);
  printed += '\n';
  write_stdout(printed);
  TokenStream again;
  SourceMap map2;
  LexError error;
  if (!lex(printed, again, map2, arena, error)) {
    std::fprintf(stderr, "%s: reprint: the printed text does not lex: %u:%u: %s\n", file.c_str(),
                 error.line, error.column, error.message.c_str());
    return 1;
  }
  const std::size_t d = first_difference(tokens, again);
  if (d == kNone) return 0;
  const SourceLocation at = d < tokens.size() ? map.at(tokens[d].span) : end_position(source);
  const SourceLocation at2 = d < again.size() ? map2.at(again[d].span) : end_position(printed);
  std::fprintf(stderr, "%s:%u:%u: error: reprint differs at token %zu (printed %u:%u)\n",
               file.c_str(), at.line, at.column, d, at2.line, at2.column);
  return 1;
}

}  // namespace korvith::tools
