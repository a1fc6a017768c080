#include "attr/event_args.hpp"

#include "attr/kw.hpp"

namespace korvith::attr {

using syntax::Parser;

namespace {

// One item of the group: `level = VALUE`, a format word, or nothing.
bool parse_item(Parser& p, EventArgs& args) {
  if (kw::level::peek(p)) {
    if (args.level_arg) return p.error_here("expected only a single `level` argument");
    std::optional<Level> level = Level::parse(p);
    if (!level) return false;
    args.level_arg = std::move(*level);
    return true;
  }
  // Checked before looking at the token, so it fires at the end of the group too.
  if (args.mode != FormatMode::Default) {
    return p.error_here("expected only a single format argument");
  }
  const syntax::Token* t = p.peek();
  if (t && t->is_ident() && !Parser::is_reserved(t->text)) {
    if (t->text == "Debug") {
      args.mode = FormatMode::Debug;
    } else if (t->text == "Display") {
      args.mode = FormatMode::Display;
    } else {
      return p.error_at(t->span,
                        "unknown event formatting mode, expected either `Debug` or `Display`");
    }
    p.bump();
  }
  return true;
}

}  // namespace

std::optional<EventArgs> EventArgs::parse(Parser& p) {
  EventArgs args;
  if (!p.peek_group(syntax::Delimiter::Parenthesis)) return args;
  p.enter_group(syntax::Delimiter::Parenthesis);
  if (!parse_item(p, args)) return std::nullopt;
  if (!p.at_end()) {
    if (!p.eat_punct(',')) {
      p.error_here("expected `,` or `)`");
      return std::nullopt;
    }
    if (!parse_item(p, args)) return std::nullopt;
  }
  // Anything still in the group is noted here and reported when the whole parse ends.
  p.exit_group_unread();
  return args;
}

}  // namespace korvith::attr
