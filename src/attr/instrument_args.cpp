/*
 * Turns the attribute's argument tokens into one InstrumentArgs record, driven by a table with one
 * row per argument form. The loop looks for the first row that recognises the token at the cursor,
 * asks that row whether the record already holds something that rules it out, and then lets it
 * parse and store its value. An unknown token is collected in the record and parsing goes on,
 * whereas a conflict or a malformed value stops the loop with an error kept in the parser. The
 * same table supplies the text of the unknown-token message, so a new row changes both.
 */
#include "attr/instrument_args.hpp"

#include <optional>
#include <string>
#include <string_view>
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

namespace {

// One argument of the grammar: how it shows in the "expected one of" message, how it is
// recognised at the cursor, what makes giving it again an error (the message; empty when a
// later one replaces an earlier one), and how its value parses into the record. Parsing
// records its error in the parser and returns false.
struct ArgumentRow {
  std::string_view display;
  // Must consume nothing: the conflict check and the row's parse both run afterwards from the same
  // cursor.
  bool (*at)(const Parser& p);
  std::string_view (*conflict)(const InstrumentArgs& args);
  bool (*parse)(Parser& p, InstrumentArgs& args);
};

template <class Keyword>
bool at_keyword(const Parser& p) {
  return Keyword::peek(p);
}

bool at_string_literal(const Parser& p) {
  const syntax::Token* t = p.peek();
  return t && t->is_literal() && syntax::literal_kind(t->text) == syntax::LitKind::Str;
}

// Serves the slots that are optionals. The returned view refers to the caller's message, so that
// text must outlive the call, as string literals do.
template <class T>
std::string_view once(const std::optional<T>& given, std::string_view message) {
  return given ? message : std::string_view{};
}

// Shared by the `name` and string literal rows because both fill the same slot: `"a", name = "b"`
// is refused at `name`.
constexpr std::string_view kDuplicateName = "expected only a single `name` argument";
constexpr std::string_view kSkipOrSkipAll = "expected either `skip` or `skip_all` argument";

// In the order of the "expected one of" message; the rows never match the same token.
constexpr ArgumentRow kArguments[] = {
    {kw::name::display, at_keyword<kw::name>,
     [](const InstrumentArgs& a) { return once(a.name, kDuplicateName); },
     [](Parser& p, InstrumentArgs& a) {
       auto arg = StrArg<kw::name>::parse(p);
       // Stored only after a complete parse; a failed one leaves the slot as it was, and the false
       // return ends the loop.
       if (arg) a.name = std::move(arg->value);
       return arg.has_value();
     }},
    {"string literal", at_string_literal,
     [](const InstrumentArgs& a) { return once(a.name, kDuplicateName); },
     [](Parser& p, InstrumentArgs& a) {
       auto name = LitStrOrIdent::parse(p);
       if (name) a.name = std::move(*name);
       return name.has_value();
     }},
    {kw::target::display, at_keyword<kw::target>,
     [](const InstrumentArgs& a) {
       return once(a.target_arg, "expected only a single `target` argument");
     },
     [](Parser& p, InstrumentArgs& a) {
       auto arg = StrArg<kw::target>::parse(p);
       if (arg) a.target_arg = std::move(arg->value);
       return arg.has_value();
     }},
    {kw::parent::display, at_keyword<kw::parent>,
     [](const InstrumentArgs& a) {
       return once(a.parent, "expected only a single `parent` argument");
     },
     [](Parser& p, InstrumentArgs& a) {
       auto arg = ExprArg<kw::parent>::parse(p);
       if (arg) a.parent = std::move(arg->value);
       return arg.has_value();
     }},
    {kw::follows_from::display, at_keyword<kw::follows_from>,
     [](const InstrumentArgs& a) {
       return once(a.follows_from, "expected only a single `follows_from` argument");
     },
     [](Parser& p, InstrumentArgs& a) {
       auto arg = ExprArg<kw::follows_from>::parse(p);
       if (arg) a.follows_from = std::move(arg->value);
       return arg.has_value();
     }},
    {kw::level::display, at_keyword<kw::level>,
     [](const InstrumentArgs& a) {
       return once(a.level_arg, "expected only a single `level` argument");
     },
     [](Parser& p, InstrumentArgs& a) {
       auto level = Level::parse(p);
       if (level) a.level_arg = std::move(*level);
       return level.has_value();
     }},
    {kw::skip::display, at_keyword<kw::skip>,
     [](const InstrumentArgs& a) -> std::string_view {
       // Presence is judged by content, so an empty `skip()` does not count as given, neither here
       // nor in the `skip_all` row.
       if (!a.skips.empty()) return "expected only a single `skip` argument";
       return a.skip_all ? kSkipOrSkipAll : std::string_view{};
     },
     [](Parser& p, InstrumentArgs& a) {
       auto skips = Skips::parse(p);
       if (skips) a.skips = std::move(*skips);
       return skips.has_value();
     }},
    {kw::skip_all::display, at_keyword<kw::skip_all>,
     [](const InstrumentArgs& a) -> std::string_view {
       if (a.skip_all) return "expected only a single `skip_all` argument";
       return a.skips.empty() ? std::string_view{} : kSkipOrSkipAll;
     },
     [](Parser& p, InstrumentArgs& a) {
       // The result can be ignored: this row was chosen because the keyword is at the cursor.
       kw::skip_all::parse(p);
       a.skip_all = true;
       return true;
     }},
    {kw::fields::display, at_keyword<kw::fields>,
     [](const InstrumentArgs& a) {
       return once(a.fields, "expected only a single `fields` argument");
     },
     [](Parser& p, InstrumentArgs& a) {
       auto fields = Fields::parse(p);
       if (fields) a.fields = std::move(*fields);
       return fields.has_value();
     }},
    {kw::err::display, at_keyword<kw::err>,
     [](const InstrumentArgs&) { return std::string_view{}; },
     [](Parser& p, InstrumentArgs& a) {
       // Consumed here because EventArgs::parse expects the cursor just past the keyword, at the
       // optional group.
       kw::err::parse(p);
       auto event = EventArgs::parse(p);
       // A second `err` replaces the whole value without merging, so `err(Debug) err` ends with
       // the default format.
       if (event) a.err_args = std::move(*event);
       return event.has_value();
     }},
    {kw::ret::display, at_keyword<kw::ret>,
     [](const InstrumentArgs&) { return std::string_view{}; },
     [](Parser& p, InstrumentArgs& a) {
       kw::ret::parse(p);
       auto event = EventArgs::parse(p);
       if (event) a.ret_args = std::move(*event);
       return event.has_value();
     }},
};

// Commas between arguments are optional; the message lists them last.
constexpr std::string_view kSeparator = "`,`";

}  // namespace

// Built once, on the first call, and then shared by reference. Each row's text is followed by a
// comma and a space, so the separator can be appended directly as the last item.
const std::string& expected_argument_message() {
  static const std::string message = [] {
    std::string m = "expected one of: ";
    for (const ArgumentRow& row : kArguments) {
      m += row.display;
      m += ", ";
    }
    m += kSeparator;
    return m;
  }();
  return message;
}

std::optional<InstrumentArgs> InstrumentArgs::parse(Parser& p) {
  InstrumentArgs args;
  while (!p.at_end()) {
    // Commas are dropped wherever they appear between arguments, so leading, doubled and missing
    // ones are all accepted.
    if (p.peek_punct(',')) {
      p.bump();
      continue;
    }
    const ArgumentRow* row = nullptr;
    for (const ArgumentRow& r : kArguments) {
      if (r.at(p)) {
        row = &r;
        break;
      }
    }
    if (row == nullptr) {
      // Not an argument: keep the error for a warning and skip one token tree.
      const syntax::Token& t = *p.peek();
      // There is one error per token tree: `foo = 3` adds three, while `foo(bar)` adds two, one
      // for `foo` and one for the group.
      args.unrecognized_errors.push_back(
          syntax::ParseError::at(t.is_group() ? t.open : t.span, expected_argument_message()));
      p.bump();
      continue;
    }
    // A conflict is reported at the argument's keyword (or literal), still the cursor.
    if (const std::string_view conflict = row->conflict(args); !conflict.empty()) {
      p.error_here(conflict);
      return std::nullopt;
    }
    if (!row->parse(p, args)) return std::nullopt;
  }
  return args;
}

std::variant<InstrumentArgs, syntax::ParseError> parse_instrument_args(const TokenStream& tokens) {
  syntax::SyntaxTree tree(tokens);
  Parser p(tokens, tree, syntax::kCallSite);
  std::optional<InstrumentArgs> args = InstrumentArgs::parse(p);
  // The record is returned only if the loop succeeded and the end check passed; otherwise the
  // parser's error takes its place, and the unrecognised-token errors collected so far are dropped
  // with the record.
  if (!args || !p.expect_end()) return p.take_error();
  return std::move(*args);
}

}  // namespace korvith::attr
