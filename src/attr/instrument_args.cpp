#include "attr/instrument_args.hpp"

#include <utility>

#include "attr/kw.hpp"

namespace korvith::attr {

using syntax::Parser;
using syntax::TokenStream;

TokenStream InstrumentArgs::target() const {
  TokenStream out;
  if (target_arg) {
    target_arg->to_tokens(out);
    return out;
  }
  out.push_ident("module_path", syntax::kCallSite);
  out.push_punct('!', syntax::Spacing::Alone, syntax::kCallSite);
  const std::size_t g = out.open_group(syntax::Delimiter::Parenthesis, syntax::kCallSite);
  out.close_group(g);
  return out;
}

std::optional<InstrumentArgs> InstrumentArgs::parse(Parser& p) {
  InstrumentArgs args;
  auto fail = [&p](std::string_view msg) {
    p.error_here(msg);
    return std::nullopt;
  };
  while (!p.at_end()) {
    // Twelve tests in order; the first match decides. Duplicate errors are raised at the
    // current position, which is still the keyword (or literal) that matched.
    Parser::Lookahead la(p);
    if (la.test(kw::name::peek(p), kw::name::display)) {
      if (args.name) return fail("expected only a single `name` argument");
      auto arg = StrArg<kw::name>::parse(p);
      if (!arg) return std::nullopt;
      args.name = std::move(arg->value);
    } else if (la.literal_str()) {
      if (args.name) return fail("expected only a single `name` argument");
      auto name = LitStrOrIdent::parse(p);
      if (!name) return std::nullopt;
      args.name = std::move(*name);
    } else if (la.test(kw::target::peek(p), kw::target::display)) {
      if (args.target_arg) {
        return fail("expected only a single `target` argument");
      }
      auto arg = StrArg<kw::target>::parse(p);
      if (!arg) return std::nullopt;
      args.target_arg = std::move(arg->value);
    } else if (la.test(kw::parent::peek(p), kw::parent::display)) {
      if (args.parent) {
        return fail("expected only a single `parent` argument");
      }
      auto arg = ExprArg<kw::parent>::parse(p);
      if (!arg) return std::nullopt;
      args.parent = std::move(arg->value);
    } else if (la.test(kw::follows_from::peek(p), kw::follows_from::display)) {
      if (args.follows_from) {
        return fail("expected only a single `follows_from` argument");
      }
      auto arg = ExprArg<kw::follows_from>::parse(p);
      if (!arg) return std::nullopt;
      args.follows_from = std::move(arg->value);
    } else if (la.test(kw::level::peek(p), kw::level::display)) {
      if (args.level_arg) {
        return fail("expected only a single `level` argument");
      }
      auto level = Level::parse(p);
      if (!level) return std::nullopt;
      args.level_arg = std::move(*level);
    } else if (la.test(kw::skip::peek(p), kw::skip::display)) {
      if (!args.skips.empty()) {
        return fail("expected only a single `skip` argument");
      }
      if (args.skip_all) {
        return fail("expected either `skip` or `skip_all` argument");
      }
      auto skips = Skips::parse(p);
      if (!skips) return std::nullopt;
      args.skips = std::move(*skips);
    } else if (la.test(kw::skip_all::peek(p), kw::skip_all::display)) {
      if (args.skip_all) {
        return fail("expected only a single `skip_all` argument");
      }
      if (!args.skips.empty()) {
        return fail("expected either `skip` or `skip_all` argument");
      }
      kw::skip_all::parse(p);
      args.skip_all = true;
    } else if (la.test(kw::fields::peek(p), kw::fields::display)) {
      if (args.fields) {
        return fail("expected only a single `fields` argument");
      }
      auto fields = Fields::parse(p);
      if (!fields) return std::nullopt;
      args.fields = std::move(*fields);
    } else if (la.test(kw::err::peek(p), kw::err::display)) {
      kw::err::parse(p);
      auto event = EventArgs::parse(p);
      if (!event) return std::nullopt;
      args.err_args = std::move(*event);
    } else if (la.test(kw::ret::peek(p), kw::ret::display)) {
      kw::ret::parse(p);
      auto event = EventArgs::parse(p);
      if (!event) return std::nullopt;
      args.ret_args = std::move(*event);
    } else if (la.punct(',', "`,`")) {
      p.bump();
    } else {
      // Not an argument: keep the lookahead's error for a warning and skip one token tree.
      const syntax::Token& t = *p.peek();
      args.unrecognized_errors.push_back(
          syntax::ParseError::at(t.is_group() ? t.open : t.span, la.message()));
      p.bump();
    }
  }
  return args;
}

std::variant<InstrumentArgs, syntax::ParseError> parse_instrument_args(
    const TokenStream& tokens) {
  syntax::SyntaxTree tree(tokens);
  Parser p(tokens, tree, syntax::kCallSite);
  std::optional<InstrumentArgs> args = InstrumentArgs::parse(p);
  if (!args || !p.expect_end()) return p.take_error();
  return std::move(*args);
}

// ---- describe ----

std::string tokens_text(const TokenStream& tokens) {
  std::string out;
  // Closing delimiters still to print: (index where the group ends, delimiter).
  std::vector<std::pair<std::size_t, char>> open;
  bool glue = true;  // no space before the next token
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
      case syntax::TokenKind::Literal:
        out += t.text;
        break;
      case syntax::TokenKind::Punct:
        out += t.punct;
        glue = t.spacing == syntax::Spacing::Joint;
        break;
      case syntax::TokenKind::Group: {
        // A none-delimited group prints its content only.
        static constexpr char kOpen[] = {'(', '{', '[', 0};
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
    for (const syntax::Token& t : f.name.dotted().tokens()) {
      if (t.is_ident()) out += t.text; else out += t.punct;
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
  if (a.fields) {
    std::string s = "fields=[";
    for (std::size_t i = 0; i < a.fields->entries.size(); ++i) {
      if (i) s += ' ';
      s += describe_field(a.fields->entries[i].field);
      if (a.fields->entries[i].comma) s += ',';
    }
    parts.push_back(s + "]");
  }
  if (a.err_args) parts.push_back("err=" + describe_event(*a.err_args));
  if (a.ret_args) parts.push_back("ret=" + describe_event(*a.ret_args));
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
