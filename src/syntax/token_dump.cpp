/*
 * Prints a flat token stream as an indented listing in one forward pass. A stack holds the groups
 * whose content is being printed: its height gives the indentation, and a group leaves it,
 * printing its `end` line, once the index reaches the group's end.
 */
#include "syntax/token_dump.hpp"

#include <vector>

namespace korvith::syntax {
namespace {

void position(std::string& out, const SourceMap& map, Span span, std::size_t depth) {
  out.append(depth * 2, ' ');
  // The call site, and a span outside the map, resolve to entry 0, which prints as 0:0.
  const SourceLocation& loc = map.at(span);
  out += std::to_string(loc.line);
  out += ':';
  out += std::to_string(loc.column);
  out += ' ';
}

const char* open_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return "(";
    case Delimiter::Brace: return "{";
    case Delimiter::Bracket: return "[";
    case Delimiter::None: break;
  }
  return "none";
}

const char* close_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return ")";
    case Delimiter::Brace: return "}";
    case Delimiter::Bracket: return "]";
    case Delimiter::None: break;
  }
  return "none";
}

}  // namespace

void dump_tokens(std::string& out, const TokenStream& tokens, const SourceMap& map) {
  std::vector<std::size_t> open;  // indices of the groups whose content is being printed
  auto close_groups_ending_at = [&](std::size_t i) {
    // Several groups may end at one index: in `((a))` both end at 3, and the inner one is popped
    // first.
    while (!open.empty() && tokens[open.back()].end <= i) {
      const Token& g = tokens[open.back()];
      open.pop_back();
      // The group is already popped, so its `end` line is indented like its opening line.
      position(out, map, g.close, open.size());
      out += "end ";
      out += close_text(g.delimiter);
      out += '\n';
    }
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    close_groups_ending_at(i);
    const Token& t = tokens[i];
    switch (t.kind) {
      case TokenKind::Ident:
        position(out, map, t.span, open.size());
        out += "ident ";
        out += t.text;
        break;
      case TokenKind::Punct:
        position(out, map, t.span, open.size());
        out += "punct ";
        out += t.punct;
        out += t.spacing == Spacing::Joint ? " joint" : " alone";
        break;
      case TokenKind::Literal:
        position(out, map, t.span, open.size());
        out += "literal ";
        out += t.text;
        break;
      case TokenKind::Group:
        position(out, map, t.open, open.size());
        out += "group ";
        out += open_text(t.delimiter);
        // Pushed after its own line is written, so that only the content is indented further.
        open.push_back(i);
        break;
    }
    out += '\n';
  }
  // Groups that end with the stream have no later token to close them.
  close_groups_ending_at(tokens.size());
}

std::string dump_tokens(const TokenStream& tokens, const SourceMap& map) {
  std::string out;
  dump_tokens(out, tokens, map);
  return out;
}

}  // namespace korvith::syntax
