/*
 * Turns an attribute's argument record, and the token streams inside it, into short text that
 * tests can compare. `describe` gathers one string per item that is set and joins them with spaces
 * inside braces, with small helpers for levels, events and fields. Paths and expressions go
 * through `tokens_text`, which walks the flat token list and uses each group's end index to place
 * closing delimiters. Nothing is kept between calls.
 */
#include "support/args_text.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace korvith::attr {

using syntax::TokenStream;

// Groups are stored flat: a group token is followed by its content, and `end` is the index just
// past it. The stack holds the groups still open, innermost last. For example, `f(a, b)` prints as
// `f (a , b)`.
std::string tokens_text(const TokenStream& tokens) {
  std::string out;
  // Closing delimiters still to print: (index where the group ends, delimiter).
  std::vector<std::pair<std::size_t, char>> open;
  bool glue = true;  // no space before the next token
  // Several groups may end at the same index, so this loops, popping the innermost first. Closing
  // delimiters get no space before them, but the next token does.
  auto close_groups = [&](std::size_t i) {
    while (!open.empty() && open.back().first == i) {
      if (open.back().second) out += open.back().second;
      open.pop_back();
      glue = false;
    }
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    close_groups(i);
    const syntax::Token& t = tokens[i];
    if (!glue) out += ' ';
    glue = false;
    switch (t.kind) {
      case syntax::TokenKind::Ident:
      case syntax::TokenKind::Literal: out += t.text; break;
      case syntax::TokenKind::Punct:
        out += t.punct;
        glue = t.spacing == syntax::Spacing::Joint;
        break;
      case syntax::TokenKind::Group: {
        // A none-delimited group prints its content only.
        static constexpr char kOpen[] = {'(', '{', '[', 0};
        // The delimiter's numeric value indexes both tables, so their entries must stay in the
        // enum's order. A 0 means nothing is printed.
        static constexpr char kClose[] = {')', '}', ']', 0};
        const auto d = static_cast<std::size_t>(t.delimiter);
        if (kOpen[d]) out += kOpen[d];
        open.emplace_back(t.end, kClose[d]);
        glue = true;
        if (t.end == i + 1) close_groups(i + 1);
        break;
      }
    }
  }
  // Groups that run to the end of the stream have no later token to trigger their closing.
  close_groups(tokens.size());
  return out;
}

namespace {

std::string describe_level(const Level& level) {
  switch (level.kind()) {
    case Level::Trace: return "Trace";
    case Level::Debug: return "Debug";
    case Level::Info: return "Info";
    case Level::Warn: return "Warn";
    case Level::Error: return "Error";
    case Level::Path: return "Path(" + tokens_text(level.path().tokens()) + ")";
  }
  return "?";
}

std::string describe_event(const EventArgs& e) {
  std::string out = "{level=";
  out += e.level_arg ? describe_level(*e.level_arg) : "-";
  out += " mode=";
  switch (e.mode) {
    case FormatMode::Default: out += "Default"; break;
    case FormatMode::Display: out += "Display"; break;
    case FormatMode::Debug: out += "Debug"; break;
  }
  out += '}';
  return out;
}

std::string describe_field(const Field& f) {
  std::string out;
  if (f.kind == FieldKind::Debug) out += '?';
  if (f.kind == FieldKind::Display) out += '%';
  if (f.name.kind() == FieldName::Kind::Dotted) {
    // Joined without spaces, so a dotted name reads `a.b`; `tokens_text` would give `a . b`.
    for (const syntax::Token& t : f.name.dotted().tokens()) {
      if (t.is_ident())
        out += t.text;
      else
        out += t.punct;
    }
  } else {
    out += "{" + tokens_text(f.name.braced().tokens()) + "}";
  }
  if (f.value) out += "=" + tokens_text(f.value->tokens());
  return out;
}

}  // namespace

std::string describe(const InstrumentArgs& a) {
  std::vector<std::string> parts;
  if (a.level_arg) parts.push_back("level=" + describe_level(*a.level_arg));
  if (a.name) parts.push_back("name=" + std::string(a.name->token().text));
  if (a.target_arg) parts.push_back("target=" + std::string(a.target_arg->token().text));
  if (a.parent) parts.push_back("parent=(" + tokens_text(a.parent->tokens()) + ")");
  if (a.follows_from) {
    parts.push_back("follows_from=(" + tokens_text(a.follows_from->tokens()) + ")");
  }
  if (!a.skips.empty()) {
    std::string s = "skips=[";
    for (std::size_t i = 0; i < a.skips.size(); ++i) {
      if (i) s += ',';
      s += a.skips.idents()[i].text;
    }
    parts.push_back(s + "]");
  }
  if (a.skip_all) parts.push_back("skip_all");
  // Tests presence, not size: an empty but present list prints `fields=[]`, while an absent one
  // prints nothing.
  if (a.fields) {
    std::string s = "fields=[";
    for (std::size_t i = 0; i < a.fields->entries.size(); ++i) {
      if (i) s += ' ';
      s += describe_field(a.fields->entries[i].field);
      // The comma comes from the entry itself, so a trailing one stays visible: `[a, b,]` differs
      // from `[a, b]`.
      if (a.fields->entries[i].comma) s += ',';
    }
    parts.push_back(s + "]");
  }
  if (a.err_args) parts.push_back("err=" + describe_event(*a.err_args));
  if (a.ret_args) parts.push_back("ret=" + describe_event(*a.ret_args));
  // Only the number of errors is shown, so a row cannot tell which messages they were.
  if (!a.unrecognized_errors.empty()) {
    parts.push_back("unrecognized=" + std::to_string(a.unrecognized_errors.size()));
  }
  std::string out = "{";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out + "}";
}

}  // namespace korvith::attr
