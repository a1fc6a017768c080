// korvith-expand --parse / --round-trip / --dump-tree: the syntax layer run on a file.
#include "parse_mode.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "source_text.hpp"
#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::tools {

namespace {

using namespace korvith::syntax;

// Where "unexpected end of input" points: just past the last character that is not white
// space.
SourceLocation end_of(std::string_view source) {
  // Shortens only this local view, so the caller's text is untouched. Text that ends in `}` and
  // two newlines yields the column just after the `}`; text of nothing but white space shrinks to
  // empty and yields 1:1.
  while (!source.empty() && (source.back() == '\n' || source.back() == ' ' ||
                             source.back() == '\t' || source.back() == '\r')) {
    source.remove_suffix(1);
  }
  return end_position(source);
}

// Wording for either side of a round-trip mismatch. Punctuation states its spacing because two
// tokens with the same character still differ when one is joint and the other alone.
std::string describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::Ident: return "identifier `" + std::string(t.text) + "`";
    case TokenKind::Literal: return "literal `" + std::string(t.text) + "`";
    case TokenKind::Punct:
      return std::string("punctuation `") + t.punct + "` (" +
             (t.spacing == Spacing::Joint ? "joint" : "alone") + ")";
    case TokenKind::Group:
      switch (t.delimiter) {
        case Delimiter::Parenthesis: return "group `(`";
        case Delimiter::Brace: return "group `{`";
        case Delimiter::Bracket: return "group `[`";
        case Delimiter::None: return "none-delimited group";
      }
  }
  return "token";
}

// `ab` and `bb` are base indices, subtracted from a group's `end` because that is an index into
// its own stream. With 0 for both, as check_round_trip passes, the ends must be equal outright;
// with bases 10 and 0, ends 14 and 4 would match.
bool same_token(const Token& a, std::size_t ab, const Token& b, std::size_t bb) {
  if (a.kind != b.kind || a.span != b.span) return false;
  switch (a.kind) {
    case TokenKind::Ident:
    case TokenKind::Literal: return a.text == b.text;
    case TokenKind::Punct: return a.punct == b.punct && a.spacing == b.spacing;
    case TokenKind::Group:
      return a.delimiter == b.delimiter && a.open == b.open && a.close == b.close &&
             a.end - ab == b.end - bb;
  }
  return false;
}

// Compares the printed tree with the input, token by token, spans included.
int check_round_trip(const std::string& file, const TokenStream& input, const TokenStream& printed,
                     const SourceMap& map) {
  // The common prefix is compared before the lengths, so the first token that changed is reported
  // even when the counts differ too.
  const std::size_t n = std::min(input.size(), printed.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_token(input[i], 0, printed[i], 0)) {
      const SourceLocation& loc = map.at(input[i].is_group() ? input[i].open : input[i].span);
      return report_error(file, loc.line, loc.column,
                          "round trip differs at token " + std::to_string(i) + ": expected " +
                              describe(input[i]) + ", printed " + describe(printed[i]));
    }
  }
  if (input.size() != printed.size()) {
    const bool missing = printed.size() < input.size();
    // When tokens were lost, `n` is the printed count, so `input[n]` exists and is the first one
    // without a counterpart. When tokens were added there is no input token to point at, and
    // binding to the reference keeps the default location alive.
    const SourceLocation& loc = missing ? map.at(input[n].span) : SourceLocation{};
    return report_error(file, loc.line, loc.column,
                        "round trip " + std::string(missing ? "lost" : "added") + " tokens from " +
                            std::to_string(n) + " (input " + std::to_string(input.size()) +
                            ", printed " + std::to_string(printed.size()) + ")");
  }
  return 0;
}

// Indentation stops growing at this depth, and deeper lines say their depth instead, so
// that a chain of 100,000 operators dumps in linear space.
constexpr std::size_t kMaxIndent = 64;

void dump_line(const SyntaxTree& tree, NodeId id, std::size_t depth, std::string& out) {
  const Node& n = tree[id];
  // Depth 3 indents by 6 spaces; depth 70 stops at 128 and adds `(depth 70)`, so the true level
  // can still be read.
  out.append(std::min(depth, kMaxIndent) * 2, ' ');
  if (depth > kMaxIndent) out += "(depth " + std::to_string(depth) + ") ";
  out += node_kind_name(n.kind);
  if (n.flags != 0) out += " flags=" + std::to_string(n.flags);
  out += " [" + std::to_string(n.begin) + ", " + std::to_string(n.end) + ")";
  // A node with an empty range has no first token to show, so this check must come before the
  // lookup at `begin`.
  if (n.begin < n.end) {
    const Token& t = tree.tokens()[n.begin];
    if (t.kind == TokenKind::Ident || t.kind == TokenKind::Literal) {
      out += " ";
      out += t.text;
    }
  }
  out += '\n';
}

// Pre-order, children indented under their parent. An explicit stack: a tree is as deep as
// its longest chain (`a + b + ...`), which no nesting limit bounds.
void dump_tree(const SyntaxTree& tree, NodeId root, std::string& out) {
  struct Pending {
    NodeId id;
    std::size_t depth;
  };
  std::vector<Pending> stack{{root, 0}};
  while (!stack.empty()) {
    // Copied, since pop_back destroys the element and the pushes below may reallocate the vector.
    const Pending item = stack.back();
    stack.pop_back();
    dump_line(tree, item.id, item.depth, out);
    const std::vector<NodeId> children = tree.children(item.id);
    // Pushed last to first, so the first child is popped next and its whole subtree is printed
    // before its siblings.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back(Pending{*it, item.depth + 1});
    }
  }
}

}  // namespace

int run_parse_mode(const std::string& file, ParseMode mode) {
  LexedFile in;
  if (const int status = read_and_lex(file, in)) return status;
  // These names refer to the members of `in` by position, so their order must follow the
  // declaration order in LexedFile.
  auto& [source, tokens, map, arena] = in;
  // Registered in the map before parsing, so that an error at the end of input resolves through
  // `map.at` like one at a real token.
  const Span eof = map.add(end_of(source));
  SyntaxTree tree(tokens);
  tree.nodes().reserve(tokens.size());
  Parser p(tokens, tree, eof);
  // expect_end runs only after a successful parse and rejects leftover tokens; both failures leave
  // their error in the parser for take_error.
  if (!grammar::parse_source_file(p) || !p.expect_end()) {
    const ParseError e = p.take_error();
    int status = 0;
    for (const ErrorMessage& m : e.messages) {
      const SourceLocation& loc = map.at(m.start);
      status = report_error(file, loc.line, loc.column, m.text);
    }
    return status;
  }
  if (mode == ParseMode::RoundTrip) {
    TokenStream printed;
    printed.reserve(tokens.size());
    // The node added last serves as the root, here and for the dump, so nothing may add nodes to
    // the tree after the parse.
    tree.print_walk(tree.last(), printed);
    return check_round_trip(file, tokens, printed, map);
  }
  if (mode == ParseMode::DumpTree) {
    std::string out;
    dump_tree(tree, tree.last(), out);
    write_stdout(out);
  }
  return 0;
}

}  // namespace korvith::tools
