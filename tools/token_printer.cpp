#include "token_printer.hpp"

#include <vector>

#include "syntax/parser.hpp"

// One pass over the flat stream with an explicit stack of open groups (no recursion, so
// nesting depth costs no stack). Whether two tokens need a space between them is decided
// from the previous token only; every decision that keeps the text valid comes first, the
// ones that only make it readable after.

namespace korvith::tools {
namespace {

using syntax::Delimiter;
using syntax::Spacing;
using syntax::Token;
using syntax::TokenKind;
using syntax::TokenStream;

// Keywords that end no operand: a `&` or `-` after them is unary, a `(` after them is no
// call. (`self`, `Self`, `super`, `crate`, `true`, `false` and `await` end operands.)
bool is_operator_keyword(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "as",    "break", "const",  "continue", "dyn",   "else",   "enum",   "extern",
      "fn",    "for",   "if",     "impl",     "in",    "let",    "loop",   "match",
      "mod",   "move",  "mut",    "pub",      "ref",   "return", "static", "struct",
      "trait", "type",  "unsafe", "use",      "where", "while",  "async",  "yield",
  };
  for (std::string_view w : kWords) {
    if (w == s) return true;
  }
  return false;
}

// Two punctuation characters that rustc's lexer would read as one token (or a comment)
// when written together.
bool forms_token(char a, char b) {
  static constexpr std::string_view kPairs[] = {
      "::", "->", "=>", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=",
      "/=", "%=", "^=", "&=", "|=", "<<", ">>", "..", "<-", "//", "/*", "*/",
  };
  const char pair[2] = {a, b};
  for (std::string_view p : kPairs) {
    if (p == std::string_view(pair, 2)) return true;
  }
  return false;
}

// Operators that are glued to their operand when they stand in prefix position.
bool is_prefix_run(std::string_view run) {
  if (run == "$" || run == "?" || run == "%") return true;
  for (char c : run) {
    if (c != '&' && c != '*' && c != '-' && c != '!') return false;
  }
  return !run.empty();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Brace groups nested deeper than this print on one line: the output stays linear in the
// input for any nesting (an indented line per level would make it quadratic).
constexpr int kMaxLineLevels = 64;

enum class Atom { Start, Word, Keyword, Literal, Punct, Open, Close };

struct Cur {
  Atom atom = Atom::Word;
  std::string_view text;  // Word, Keyword, Literal
  char punct = 0;
  bool joint = false;
  Delimiter delim = Delimiter::None;
};

struct Frame {
  std::size_t end;
  Delimiter delim;
  bool breaks;     // statements and attributes end lines here
  bool multiline;  // a brace group broken over lines
  bool list;       // ... whose content is a comma list: one element per line
  bool attribute;  // the bracket group of `#[...]` / `#![...]`
  bool transparent;
  int angle = 0;         // generic angle brackets open in this group
  bool closure = false;  // between the bars of a closure's parameters
};

class Printer {
 public:
  Printer(const TokenStream& tokens, std::string_view indent) : ts_(tokens), indent_(indent) {}

  std::string run() {
    out_.reserve(ts_.size() * 5);
    stack_.push_back({ts_.size(), Delimiter::None, true, false, false, false, false});
    std::size_t i = 0;
    while (i < ts_.size() || stack_.size() > 1) {
      if (stack_.size() > 1 && i >= stack_.back().end) {
        close_group();
        continue;
      }
      const Token& t = ts_[i];
      switch (t.kind) {
        case TokenKind::Ident:
          emit({is_operator_keyword(t.text) ? Atom::Keyword : Atom::Word, t.text});
          break;
        case TokenKind::Literal: emit({Atom::Literal, t.text}); break;
        case TokenKind::Punct: emit_punct(t, i); break;
        case TokenKind::Group:
          if (open_group(t, i)) {
            i = t.end;
            continue;
          }
          break;
      }
      ++i;
    }
    return std::move(out_);
  }

 private:
  Frame& frame() { return stack_.back(); }
  // The nearest group that is not none-delimited.
  Frame& visible_frame() {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (!stack_[k].transparent) return stack_[k];
    }
    return stack_.front();
  }

  void newline() {
    out_ += '\n';
    out_ += indent_;
    out_.append(static_cast<std::size_t>(level_) * 4, ' ');
    at_line_start_ = true;
  }

  bool prev_ends_operand() const {
    switch (prev_.atom) {
      case Atom::Word:
      case Atom::Literal:
      case Atom::Close: return true;
      case Atom::Punct: return generic_close_ || (run_ == "?");
      default: return false;
    }
  }

  bool space_before(const Cur& c) {
    if (at_line_start_ || prev_.atom == Atom::Start) return false;
    // Validity first: joint punctuation stays glued; an alone one is never glued to a
    // punctuation it would combine with.
    if (prev_.atom == Atom::Punct && prev_.joint) {
      if (c.atom == Atom::Punct) return false;
      if (prev_.punct == '\'') return false;  // a lifetime
    }
    if (prev_.atom == Atom::Punct && c.atom == Atom::Punct && forms_token(prev_.punct, c.punct)) {
      return true;
    }
    if (c.atom == Atom::Close) return c.delim == Delimiter::Brace;
    if (prev_.atom == Atom::Open) return prev_.delim == Delimiter::Brace;
    if (c.atom == Atom::Punct) return space_before_punct(c);
    if (prev_.atom == Atom::Punct) return space_after_punct(c);
    if (c.atom == Atom::Open) {
      if (c.delim == Delimiter::Brace) return true;
      if (prev_.atom == Atom::Word) return false;  // a call or an index
      if (prev_.atom == Atom::Keyword) return !(prev_.text == "fn" || prev_.text == "pub");
      if (prev_.atom == Atom::Close) return prev_.delim == Delimiter::Brace;
      return true;
    }
    return true;  // words and literals apart
  }

  bool space_before_punct(const Cur& c) {
    const char ch = c.punct;
    if (ch == ',' || ch == ';') return false;
    if (ch == '|' && frame().closure) return false;  // the closing bar of closure params
    if (prev_.atom == Atom::Punct) {
      if (run_ == "?" && (ch == '.' || ch == '?')) return false;
      if (run_ == "#" && ch == '!') return false;                // `#![...]`
      if (generic_close_ && ch == ':' && c.joint) return false;  // `Vec<u8>::new`
      if (generic_open_ && ch == '\'') return false;             // `<'a>`
      if (run_ == "::" && ch == '<') return false;               // turbofish
      if (prefix_run_ && (ch == '&' || ch == '*' || ch == '-' || ch == '!' || ch == '\'')) {
        return false;
      }
      if (run_ == "|" && frame().closure && (ch == '&' || ch == '\'')) return false;
      if (ch == '>' && closing_) return false;
      return true;
    }
    switch (ch) {
      case '.': return prev_.atom == Atom::Literal && !c.joint && dot_would_join_literal();
      case '?': return false;
      case ':':
        // `a::b`, but `= ::core::x`; a single `:` hugs what it follows.
        return c.joint && prev_.atom != Atom::Word && prev_.atom != Atom::Close;
      case '!': return !(prev_.atom == Atom::Word && !c.joint);  // `name!`
      case '<':
        return !(opening_ &&
                 (prev_.atom == Atom::Word ||
                  (prev_.atom == Atom::Keyword && (prev_.text == "impl" || prev_.text == "for"))));
      case '>': return !closing_;
      default: return true;
    }
  }

  // Whether a `.` glued to the literal before it would lex as part of it: `x.0 .1` (`0.1`),
  // `0 .,` (the float `0.`), `1. .` (`1` and `..`). Before a name, `1.max()`, it would not.
  bool dot_would_join_literal() const {
    if (next_is_literal_ || ends_with(prev_.text, ".")) return true;
    return !next_is_ident_ && syntax::literal_kind(prev_.text) == syntax::LitKind::Int;
  }

  bool space_after_punct(const Cur& c) {
    if (ends_with(run_, ".") || ends_with(run_, "..=") || ends_with(run_, "::") || run_ == "'" ||
        run_ == "$") {
      return false;
    }
    if (generic_open_) return false;
    if (frame().closure && run_ == "|") return false;
    if (c.atom == Atom::Open && c.delim != Delimiter::Brace) {
      if (run_ == "!" || run_ == "#" || run_ == "#!" || generic_close_) return false;
    }
    if (prefix_run_ && !(c.atom == Atom::Open && c.delim == Delimiter::Brace)) return false;
    return true;
  }

  void write(const Cur& c, std::string_view text) {
    if (pending_ != Pending::None) {
      const bool soft = pending_ == Pending::Soft;
      pending_ = Pending::None;
      if (!(soft && stays_on_line(c))) newline();
    }
    if (space_before(c)) out_ += ' ';
    out_ += text;
    at_line_start_ = false;
  }

  // What may follow a closing brace on its line: `} else`, `})`, `},`, `};`, `}.x`, `}?`.
  static bool stays_on_line(const Cur& c) {
    if (c.atom == Atom::Keyword) return c.text == "else";
    if (c.atom == Atom::Close) return true;
    if (c.atom == Atom::Punct) {
      return c.punct == ',' || c.punct == ';' || c.punct == '.' || c.punct == '?' ||
             c.punct == ')' || c.punct == '=';
    }
    return false;
  }

  void set_prev(const Cur& c) {
    prev_ = c;
    if (c.atom != Atom::Punct) {
      run_.clear();
      prefix_run_ = generic_open_ = generic_close_ = false;
    }
  }

  void emit(const Cur& c) {
    write(c, c.text);
    set_prev(c);
  }

  void emit_punct(const Token& t, std::size_t i) {
    Cur c{Atom::Punct, {}, t.punct, t.spacing == Spacing::Joint};
    const bool continues_run = prev_.atom == Atom::Punct && prev_.joint;
    const bool operand_before = prev_ends_operand();
    const char prev_char = prev_.atom == Atom::Punct ? prev_.punct : 0;
    const bool was_generic_close = generic_close_;
    // Angle brackets: `<` opens generics unless it compares two operands or starts `<=`
    // or `<<`; `>` closes one while any is open, unless it ends `->` or `=>`.
    bool opens = false;
    bool closes = false;
    if (t.punct == '<' && (!continues_run || prev_char == ':')) {
      const bool next_op = c.joint && i + 1 < ts_.size() && ts_[i + 1].kind == TokenKind::Punct &&
                           (ts_[i + 1].punct == '=' || ts_[i + 1].punct == '<');
      opens = !next_op && (!operand_before || (prev_.atom == Atom::Word && closes_later(i)));
    } else if (t.punct == '>' && frame().angle > 0 &&
               !(continues_run && (prev_char == '-' || prev_char == '=')) &&
               (!continues_run || was_generic_close)) {
      closes = true;
    }
    opening_ = opens;
    closing_ = closes;
    next_is_literal_ = i + 1 < ts_.size() && ts_[i + 1].kind == TokenKind::Literal;
    next_is_ident_ = i + 1 < ts_.size() && ts_[i + 1].kind == TokenKind::Ident;
    const char text[1] = {t.punct};
    write(c, std::string_view(text, 1));
    // The run of punctuation this one belongs to, and whether it began in prefix position.
    if (continues_run || (t.punct == '!' && run_ == "#" && prev_.atom == Atom::Punct)) {
      run_ += t.punct;
    } else {
      run_.assign(1, t.punct);
      prefix_start_ = !operand_before;
    }
    prefix_run_ = prefix_start_ && is_prefix_run(run_);
    Frame& f = frame();
    generic_open_ = opens;
    generic_close_ = closes;
    if (opens) ++f.angle;
    if (closes) --f.angle;
    // Closure parameters: a `|` in prefix position opens them, the next `|` closes them.
    if (t.punct == '|' && c.joint == false) {
      if (f.closure) {
        f.closure = false;
      } else if (!continues_run && !operand_before) {
        f.closure = true;
      }
    }
    prev_ = c;
    if (!c.joint) {
      if (t.punct == ';') {
        f.angle = 0;
        f.closure = false;
        if (visible_frame().breaks) pending_ = Pending::Hard;
      } else if (t.punct == ',' && visible_frame().list && f.angle == 0) {
        pending_ = Pending::Hard;
      }
    }
  }

  // After a name, `<` opens generic arguments when a matching `>` follows soon in the same
  // group, before anything that ends a type (`;`, a block, `&&`, `||`): `Vec<u8>` but
  // `a < b && c > d`. Looks at most 64 trees ahead.
  bool closes_later(std::size_t i) const {
    const std::size_t end = stack_.back().end;
    int depth = 1;
    std::size_t k = i + 1;
    for (int n = 0; n < 64 && k < end; ++n, k = ts_.tree_end(k)) {
      const Token& t = ts_[k];
      if (t.is_group(Delimiter::Brace) || t.is_punct(';')) return false;
      if (t.kind != TokenKind::Punct) continue;
      const bool joint_next = t.spacing == Spacing::Joint && k + 1 < end;
      if ((t.punct == '&' || t.punct == '|') && joint_next && ts_[k + 1].is_punct(t.punct)) {
        return false;
      }
      if (t.punct == '<') ++depth;
      if (t.punct == '>') {
        const bool arrow = k > i + 1 && ts_[k - 1].kind == TokenKind::Punct &&
                           ts_[k - 1].spacing == Spacing::Joint &&
                           (ts_[k - 1].punct == '-' || ts_[k - 1].punct == '=');
        if (!arrow && --depth == 0) return true;
      }
    }
    return false;
  }

  // Whether a brace group's content is worth its own lines, and whether it is a comma list
  // (fields, variants, match arms, use trees) rather than statements or items.
  bool wants_lines(std::size_t g, bool& list) const {
    const std::size_t e = ts_[g].end;
    list = false;
    if (e == g + 1) return false;
    bool lines = e - g - 1 > 10;
    bool commas = false;
    bool statements = false;
    for (std::size_t k = g + 1; k < e; k = ts_.tree_end(k)) {
      const Token& t = ts_[k];
      if (t.is_punct(';') || t.is_ident("fn")) statements = lines = true;
      if (t.is_punct(',')) commas = true;
      if (t.is_group(Delimiter::Brace) && t.end > k + 1) lines = true;
    }
    list = lines && commas && !statements;
    return lines;
  }

  // Prints the group's opening (or the whole of an empty group); true when it was empty.
  bool open_group(const Token& t, std::size_t g) {
    Frame f{t.end, t.delimiter, false, false, false, false, false};
    if (t.delimiter == Delimiter::None) {
      f.transparent = true;
      stack_.push_back(f);
      return false;
    }
    const char* open = t.delimiter == Delimiter::Parenthesis ? "("
                       : t.delimiter == Delimiter::Brace     ? "{"
                                                             : "[";
    Cur c{Atom::Open, {}, 0, false, t.delimiter};
    f.attribute = t.delimiter == Delimiter::Bracket && prev_.atom == Atom::Punct &&
                  (run_ == "#" || run_ == "#!");
    write(c, open);
    set_prev(c);
    if (t.end == g + 1) {
      const char* close = t.delimiter == Delimiter::Parenthesis ? ")"
                          : t.delimiter == Delimiter::Brace     ? "}"
                                                                : "]";
      out_ += close;
      finish_close(t.delimiter, false, f.attribute);
      return true;
    }
    bool list = false;
    if (t.delimiter == Delimiter::Brace && level_ < kMaxLineLevels && wants_lines(g, list)) {
      f.multiline = f.breaks = true;
      f.list = list;
      ++level_;
      pending_ = Pending::Hard;
    }
    stack_.push_back(f);
    return false;
  }

  void close_group() {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.transparent) return;
    const char* close = f.delim == Delimiter::Parenthesis ? ")"
                        : f.delim == Delimiter::Brace     ? "}"
                                                          : "]";
    if (f.multiline) {
      --level_;
      pending_ = Pending::None;
      newline();
      out_ += close;
      at_line_start_ = false;
    } else {
      write({Atom::Close, {}, 0, false, f.delim}, close);
    }
    finish_close(f.delim, f.multiline, f.attribute);
  }

  void finish_close(Delimiter d, bool multiline, bool attribute) {
    // At statement level a closing brace ends its line unless `else`, `,`, `;` or `.` follow.
    set_prev({Atom::Close, {}, 0, false, d});
    if (!visible_frame().breaks) return;
    if (attribute) {
      pending_ = Pending::Hard;
    } else if (multiline || d == Delimiter::Brace) {
      pending_ = Pending::Soft;
    }
  }

  enum class Pending { None, Soft, Hard };

  const TokenStream& ts_;
  std::string_view indent_;
  std::string out_;
  std::vector<Frame> stack_;
  int level_ = 0;
  bool at_line_start_ = false;
  Pending pending_ = Pending::None;
  Cur prev_{Atom::Start, {}};
  std::string run_;  // the punctuation run that ends with prev_ (when it is punctuation)
  bool prefix_start_ = false;
  bool prefix_run_ = false;
  bool generic_open_ = false;
  bool generic_close_ = false;
  bool opening_ = false;  // the punctuation being written opens / closes generics
  bool closing_ = false;
  bool next_is_literal_ = false;
  bool next_is_ident_ = false;
};

}  // namespace

std::string print_tokens(const TokenStream& tokens, std::string_view indent) {
  return Printer(tokens, indent).run();
}

}  // namespace korvith::tools
