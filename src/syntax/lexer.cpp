/*
 * Turns source text into one stream of tokens, where a group is an entry completed once its
 * closing delimiter is found. The three entry points refuse oversized or non-UTF-8 input, then
 * build a Lexer whose `run` alternates between skipping trivia and calling the method picked by
 * the byte at `i_`. Those methods share `i_` and push straight into the caller's stream. Spans
 * come from a policy type: one records positions, which must be asked for in source order, the
 * other hands out a fixed span. The first error fills `LexError` and ends the pass, and
 * `run_checked` then truncates the stream.
 */
#include "syntax/lexer.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "syntax/escape.hpp"
#include "syntax/internal.hpp"
#include "syntax/unicode_ident.hpp"

// One forward pass over the bytes, no recursion: open groups live on an explicit stack.
// The rules follow rustc's lexer (edition 2021) and the way rustc turns its tokens into
// proc_macro token trees:
//  - a punctuation is joint when the very next character starts another punctuation
//    (comments and whitespace in between make it alone);
//  - a lifetime `'a` is `'` joint then the identifier `a`, both with the lifetime's span;
//  - a doc comment becomes `#` (`!`) `[doc = "..."]`, every token with the comment's span,
//    the text escaped like `char::escape_debug`;
//  - CRLF reads as LF (rustc normalises source text before lexing).
// Known gaps: identifiers are not NFC-normalised; escapes in string literals are checked
// only for an unknown escape letter; the Unicode tables are those named in
// unicode_tables.inc.

namespace korvith::syntax {
namespace {

// Bits of the per-byte class table. A byte may carry several: `b` is an identifier start, an
// identifier continuation and a hex digit, while `7` continues an identifier but cannot start one.
enum : std::uint8_t {
  kIdStart = 1,
  kIdContinue = 2,
  kPunctChar = 4,
  kSpace = 8,
  kDigit = 16,
  kHexDigit = 32,
};

// Builds the table at compile time. Quotes, delimiters and bytes from 0x80 up keep class 0, so a
// lookup on part of a multi-byte character matches no class, and `run` handles those bytes by
// separate branches.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kIdStart | kIdContinue;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kIdStart | kIdContinue;
  t['_'] |= kIdStart | kIdContinue;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kIdContinue | kDigit | kHexDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
  // `'` is not in this set, so in `&'a` the `&` comes out as alone. `/` is in it, which is how a
  // doc comment gets from `run` to `lex_punct`.
  for (char c : std::string_view("=<>!~+-*/%^&|@.,;:#$?")) {
    t[static_cast<unsigned char>(c)] |= kPunctChar;
  }
  for (char c : std::string_view(" \t\n\v\f\r")) t[static_cast<unsigned char>(c)] |= kSpace;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

struct LineCol {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// Line and column (in characters) of byte offsets asked in non-decreasing order, so that
// every byte is counted once.
class LineCounter {
 public:
  LineCounter(const char* text, std::uint32_t origin) : text_(text), offset_(origin) {}

  // Counts from the previous offset up to this one. An offset smaller than the last would skip the
  // loop yet move `offset_` back, so the bytes in between would be counted twice by the next call;
  // `fail` uses its own counter for that reason.
  LineCol at(std::uint32_t offset) {
    std::uint32_t line = current_.line;
    std::uint32_t column = current_.column;
    for (std::uint32_t i = offset_; i < offset; ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '\n') {
        ++line;
        // The newline itself still belongs to the old line; the byte after it is column 1 of the
        // next.
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        // UTF-8 continuation bytes look like 10xxxxxx and are passed over, so `é` (C3 A9) moves
        // the column by one, not two.
        ++column;
      }
    }
    offset_ = offset;
    current_ = {line, column};
    return current_;
  }

  // The position one ASCII character (not a newline) after the last one asked for.
  LineCol after_ascii_char() {
    ++offset_;
    ++current_.column;
    return current_;
  }

 private:
  const char* text_;
  std::uint32_t offset_;
  LineCol current_;
};

// Spans as source positions recorded in a SourceMap.
struct MappedSpans {
  using Mark = LineCol;
  // Carries the running position from one mark to the next, so tokens have to be marked from left
  // to right.
  LineCounter lines;
  SourceMap* map;

  Mark mark(std::uint32_t offset) { return lines.at(offset); }
  // The mark one character after the last one made, that character being ASCII.
  Mark mark_next_ascii() { return lines.after_ascii_char(); }
  Span make(Mark b, Mark e) { return map->add({b.line, b.column, e.line, e.column}); }
};

// One span for everything.
struct FixedSpan {
  // Empty, so the lexer can run the same code for both policies while no line or column is counted
  // here.
  struct Mark {};
  Span span;

  Mark mark(std::uint32_t) { return {}; }
  Mark mark_next_ascii() { return {}; }
  Span make(Mark, Mark) { return span; }
};

// A stack that needs no heap for the usual nesting depths.
template <class T, std::size_t N>
class InlineStack {
 public:
  bool empty() const { return size_ == 0; }
  // The stack must not be empty. With N = 16, sizes 1 to 16 read the array and size 17 reads the
  // first element of `spill_`.
  T& back() { return size_ <= N ? inline_[size_ - 1] : spill_.back(); }
  void push(const T& v) {
    // Keeps the rule that `spill_` holds exactly the elements beyond the first N; `back` and `pop`
    // rely on it to know where the top is.
    if (size_ < N) {
      inline_[size_] = v;
    } else {
      spill_.push_back(v);
    }
    ++size_;
  }
  void pop() {
    // Tested before the size drops: at size N + 1 the top is still in `spill_`, at size N it is in
    // the array and nothing needs removing.
    if (size_ > N) spill_.pop_back();
    --size_;
  }

 private:
  std::array<T, N> inline_{};
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

enum class DocStyle { None, Outer, Inner };

// Selects the wording of the error for an unterminated string and nothing else; the escape and CR
// checks are the same for all three kinds.
enum class QuotedKind { Str, ByteStr, CStr };

std::string escaped_char(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c >= 0x20 && c <= 0x7E) return std::string(1, static_cast<char>(c));
  const unicode::Decoded d = unicode::decode_utf8(text.data() + at, text.size() - at);
  // If decoding fails, the raw byte stands in for the code point, so a message can still be made.
  const char32_t cp = d.len ? d.cp : c;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\u{";
  // Six hex digits cover every code point, so the top one starts at bit 20. Leading zero digits
  // are then skipped, but the loop stops at shift 0, so NUL still prints one `0`.
  int shift = 20;
  while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  out += '}';
  return out;
}

// Whatever is not `(` or `[` maps to `}`, so the argument has to be an opening delimiter.
char closing_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

// `Spans` decides how spans are made. `kTemplate` turns on `#name` splices, and being a
// compile-time flag it leaves no splice test in the plain lexers.
template <class Spans, bool kTemplate>
class Lexer {
 public:
  // `start` is where tokens begin and `origin` is where line and column counting begins. They
  // differ after a shebang line, which is skipped but still counted. The cast of the size relies
  // on `check_input` having bounded it.
  Lexer(std::string_view source, std::uint32_t start, std::uint32_t origin, TokenStream& out,
        TextArena& arena, Spans spans, LexError& error, std::initializer_list<Quote::Piece> pieces)
      : text_(source),
        s_(source.data()),
        n_(static_cast<std::uint32_t>(source.size())),
        i_(start),
        origin_(origin),
        out_(out),
        arena_(arena),
        spans_(spans),
        error_(error),
        pieces_(pieces) {}

  // Every lexing method either moves `i_` past what it consumed and returns true, or records an
  // error and returns false. A new one must do the same, since returning true without advancing
  // would loop forever.
  bool run() {
    for (;;) {
      if (!skip_trivia()) return false;
      if (i_ >= n_) break;
      const auto c = static_cast<unsigned char>(s_[i_]);
      bool ok;
      if (c < 0x80) {
        const std::uint8_t k = kClass[c];
        if (k & kIdStart) {
          ok = lex_word();
        } else if (k & kDigit) {
          ok = lex_number();
        } else if (k & kPunctChar) {
          ok = lex_punct();
        } else {
          switch (c) {
            case '"': ok = lex_quoted(i_, 0, QuotedKind::Str); break;
            case '\'': ok = lex_quote(); break;
            case '(':
            case '[':
            case '{':
              open_group(static_cast<char>(c));
              ok = true;
              break;
            case ')':
            case ']':
            case '}': ok = close_group(static_cast<char>(c)); break;
            default: ok = unknown(i_);
          }
        }
      } else {
        // A non-ASCII character can begin only an identifier here; Unicode whitespace was already
        // consumed by `skip_trivia`.
        ok = id_start_len(i_) ? lex_word() : unknown(i_);
      }
      if (!ok) return false;
    }
    // The innermost open group is the one reported: for `(a [b` the error names `[` and points at
    // it.
    if (!stack_.empty()) {
      const Frame& f = stack_.back();
      return fail(f.offset, std::string("unclosed delimiter: `") + s_[f.offset] + "`");
    }
    return true;
  }

 private:
  // An open group: `group` is its index in the output, `offset` its opening delimiter for error
  // messages, `close` the character that must end it, and `mark` the start of its whole span.
  struct Frame {
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    char close = 0;
    typename Spans::Mark mark{};
  };

  // ---- helpers ----

  unsigned char at(std::uint32_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }

  // Records the error and returns false so that callers can return its result directly. It
  // recounts from `origin_` with a fresh counter, because the offset may lie before the last mark
  // made, as with an unclosed delimiter. The extra scan happens once, since an error ends the run.
  bool fail(std::uint32_t offset, std::string message) {
    LineCounter lines(s_, origin_);
    const LineCol lc = lines.at(offset < origin_ ? origin_ : offset);
    error_.message = std::move(message);
    error_.line = lc.line;
    error_.column = lc.column;
    return false;
  }

  bool unknown(std::uint32_t offset) {
    return fail(offset, "unknown start of token: " + escaped_char(text_, offset));
  }

  // Byte length of the UTF-8 character starting at i (the text is valid UTF-8).
  std::uint32_t char_len(std::uint32_t i) const {
    // Read from the lead byte alone: C3 gives 2, E2 gives 3, F0 gives 4. Past the end `at` yields
    // 0, so the answer is 1.
    const unsigned char c = at(i);
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }

  // Byte length of the identifier start at i, or 0 if there is none, so it serves both as a test
  // and as a step. The end of the text also gives 0, which lets callers probe ahead without a
  // bounds check.
  std::uint32_t id_start_len(std::uint32_t i) const {
    if (i >= n_) return 0;
    const auto c = static_cast<unsigned char>(s_[i]);
    if (c < 0x80) return (kClass[c] & kIdStart) ? 1 : 0;
    const unicode::Decoded d = unicode::decode_utf8(s_ + i, n_ - i);
    return d.len && unicode::is_xid_start(d.cp) ? d.len : 0;
  }

  // Returns the offset of the first character that cannot continue an identifier, or i itself if
  // that is the very first. It does not check that an identifier was started; callers step over
  // the first character themselves.
  std::uint32_t eat_id_continue(std::uint32_t i) const {
    while (i < n_) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c < 0x80) {
        if (!(kClass[c] & kIdContinue)) break;
        ++i;
        continue;
      }
      const unicode::Decoded d = unicode::decode_utf8(s_ + i, n_ - i);
      if (!d.len || !unicode::is_xid_continue(d.cp)) break;
      i += d.len;
    }
    return i;
  }

  // A suffix written directly after a literal becomes part of the same token, as `u8` in `1u8`.
  // With no suffix, i comes back unchanged.
  std::uint32_t eat_suffix(std::uint32_t i) const {
    const std::uint32_t len = id_start_len(i);
    return len ? eat_id_continue(i + len) : i;
  }

  std::string_view view(std::uint32_t b, std::uint32_t e) const { return text_.substr(b, e - b); }

  // The token text, with CRLF read as LF when the token spans such line ends.
  std::string_view token_text(std::uint32_t b, std::uint32_t e, bool has_crlf) {
    // The usual case is a plain slice of the source. Text that has to differ from the source bytes
    // is built separately and handed to the arena.
    if (!has_crlf) return view(b, e);
    std::string text;
    text.reserve(e - b);
    for (std::uint32_t i = b; i < e; ++i) {
      // Drops the CR and lets the LF be copied on the next round, so `a`, CR, LF, `b` becomes
      // three characters.
      if (s_[i] == '\r' && i + 1 < e && s_[i + 1] == '\n') continue;
      text += s_[i];
    }
    return arena_.store(std::move(text));
  }

  // Tokens are copied from a constant and then filled in place: building one on the stack
  // and copying it in stalls on store forwarding (the copy reads what was just written
  // byte by byte).
  Token& push_blank() {
    // The reference is meant to be filled at once, before anything else is pushed. Code that needs
    // a token later keeps its index, as `Frame` does.
    static constexpr Token kBlank{};
    out_.push_token(kBlank);
    return out_[out_.size() - 1];
  }
  void emit_ident(std::string_view text, Span sp) {
    Token& t = push_blank();
    t.kind = TokenKind::Ident;
    t.text = text;
    t.span = sp;
  }
  void emit_literal(std::string_view text, Span sp) {
    Token& t = push_blank();
    t.kind = TokenKind::Literal;
    t.text = text;
    t.span = sp;
  }
  void emit_punct(char c, Spacing spacing, Span sp) {
    Token& t = push_blank();
    t.kind = TokenKind::Punct;
    t.punct = c;
    t.spacing = spacing;
    t.span = sp;
  }
  // Returns the index of the group token, which is later passed to `close_group` on the stream
  // once the contents have been pushed.
  std::uint32_t emit_group(Delimiter d, Span whole, Span open, Span close) {
    Token& t = push_blank();
    t.kind = TokenKind::Group;
    t.delimiter = d;
    t.span = whole;
    t.open = open;
    t.close = close;
    return static_cast<std::uint32_t>(out_.size() - 1);
  }

  Span span(std::uint32_t b, std::uint32_t e) {
    // The start mark needs its own statement: argument evaluation order is unspecified in C++, and
    // the counter must see b before e.
    const auto mb = spans_.mark(b);
    return spans_.make(mb, spans_.mark(e));
  }

  // The span of the one ASCII character at b: punctuation and delimiters.
  Span span_of_char(std::uint32_t b) {
    const auto mb = spans_.mark(b);
    return spans_.make(mb, spans_.mark_next_ascii());
  }

  // ---- whitespace and comments ----

  DocStyle line_doc_style(std::uint32_t i) const {
    // `///` is an outer doc comment, but with a fourth slash it is a plain comment again.
    // `skip_bom_and_shebang` repeats these tests on its own, so the two have to agree.
    if (at(i + 2) == '!') return DocStyle::Inner;
    if (at(i + 2) == '/' && at(i + 3) != '/') return DocStyle::Outer;
    return DocStyle::None;
  }

  DocStyle block_doc_style(std::uint32_t i) const {
    if (at(i + 2) == '!') return DocStyle::Inner;
    if (at(i + 2) == '*' && at(i + 3) != '*' && at(i + 3) != '/') return DocStyle::Outer;
    return DocStyle::None;
  }

  // Offset one past the `*/` closing the (nested) block comment at `start`, or 0.
  std::uint32_t block_comment_end(std::uint32_t start) const {
    std::uint32_t depth = 1;
    std::uint32_t j = start + 2;
    while (j + 1 < n_) {
      const char c = s_[j];
      if (c == '/' && s_[j + 1] == '*') {
        ++depth;
        j += 2;
      } else if (c == '*' && s_[j + 1] == '/') {
        j += 2;
        if (--depth == 0) return j;
      } else {
        ++j;
      }
    }
    // 0 can mean failure because a closed comment ends at offset 4 at the earliest.
    return 0;
  }

  // The newline is not consumed; on the last line, without one, the result is `n_`.
  std::uint32_t line_end(std::uint32_t i) const {
    const void* nl = std::memchr(s_ + i, '\n', n_ - i);
    return nl ? static_cast<std::uint32_t>(static_cast<const char*>(nl) - s_) : n_;
  }

  // Skips whitespace and plain comments; stops at a token or a doc comment.
  bool skip_trivia() {
    while (i_ < n_) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x80) {
        if (kClass[c] & kSpace) {
          ++i_;
          continue;
        }
        if (c == '/') {
          const unsigned char d = at(i_ + 1);
          if (d == '/') {
            // Leaves `i_` on the slash. `run` then sees a punctuation character and calls
            // `lex_punct`, which hands over to `lex_doc_comment`.
            if (line_doc_style(i_) != DocStyle::None) return true;
            i_ = line_end(i_);
            continue;
          }
          if (d == '*') {
            if (block_doc_style(i_) != DocStyle::None) return true;
            const std::uint32_t end = block_comment_end(i_);
            if (end == 0) return fail(i_, "unterminated block comment");
            i_ = end;
            continue;
          }
        }
        return true;
      }
      const unicode::Decoded d = unicode::decode_utf8(s_ + i_, n_ - i_);
      // Covers separators outside ASCII, such as U+2028. Any other non-ASCII character ends the
      // trivia and is left for `run` to judge.
      if (d.len && unicode::is_pattern_whitespace(d.cp)) {
        i_ += d.len;
        continue;
      }
      return true;
    }
    return true;
  }

  // `///`, `//!`, `/** */` and `/*! */` as `#[doc = "..."]` / `#![doc = "..."]`.
  bool lex_doc_comment() {
    const std::uint32_t b = i_;
    const bool block = s_[b + 1] == '*';
    const bool inner = (block ? block_doc_style(b) : line_doc_style(b)) == DocStyle::Inner;
    std::uint32_t end;
    std::uint32_t content_end;
    if (block) {
      end = block_comment_end(b);
      // `skip_trivia` stops at a doc comment without looking for its end, so an unclosed one is
      // found here.
      if (end == 0) return fail(b, "unterminated block doc-comment");
      content_end = end - 2;
    } else {
      end = line_end(b);
      content_end = end;
      // The CR of a CRLF line end sits before the newline and must not enter the text. The bound
      // keeps the content from starting after its end.
      if (content_end > b + 3 && s_[content_end - 1] == '\r') --content_end;
    }
    const std::uint32_t content_begin = b + 3;
    std::string_view content = view(content_begin, content_end);
    // Declared outside the branch because `content` may become a view of it and is read until the
    // text has been escaped.
    std::string unfolded;
    if (content.find('\r') != std::string_view::npos) {
      for (std::size_t k = 0; k < content.size(); ++k) {
        if (content[k] != '\r') {
          unfolded += content[k];
        } else if (k + 1 < content.size() && content[k + 1] == '\n') {
          // Skips the CR of a CRLF pair; the LF is appended on the next round. A CR followed by
          // anything else, or by the end of the content, is an error at its own position.
          continue;
        } else {
          return fail(content_begin + static_cast<std::uint32_t>(k),
                      "bare CR not allowed in doc-comment");
        }
      }
      content = unfolded;
    }
    std::string literal;
    literal.reserve(content.size() + 2);
    literal += '"';
    append_debug_escaped(literal, content, /*escape_single_quote=*/true);
    literal += '"';
    const std::string_view text = arena_.store(std::move(literal));

    const Span sp = span(b, end);
    emit_punct('#', Spacing::Alone, sp);
    if (inner) emit_punct('!', Spacing::Alone, sp);
    // The four tokens pushed after this one, `doc`, `=` and the text among them, lie inside the
    // group until it is closed; `#` and `!` have to stay outside, before it.
    const std::uint32_t group = emit_group(Delimiter::Bracket, sp, sp, sp);
    emit_ident("doc", sp);
    emit_punct('=', Spacing::Alone, sp);
    emit_literal(text, sp);
    out_.close_group(group);
    i_ = end;
    return true;
  }

  // ---- punctuation and splices ----

  // A template's `#name`: the name's bounds.
  bool splice_at(std::uint32_t j, std::uint32_t& name_begin, std::uint32_t& name_end) const {
    // Whitespace may stand between `#` and the name, so `# name` is a splice as well, while `#[`
    // is not. The name is matched by ASCII classes only, and both bounds are left unset when the
    // result is false.
    std::uint32_t k = j + 1;
    while (k < n_ && (kClass[static_cast<unsigned char>(s_[k])] & kSpace)) ++k;
    if (k >= n_ || !(kClass[static_cast<unsigned char>(s_[k])] & kIdStart)) return false;
    name_begin = k;
    while (k < n_ && (kClass[static_cast<unsigned char>(s_[k])] & kIdContinue)) ++k;
    name_end = k;
    return true;
  }

  bool joint_follows(std::uint32_t j) const {
    if (j >= n_) return false;
    const auto c = static_cast<unsigned char>(s_[j]);
    if (!(kClass[c] & kPunctChar)) return false;
    // A comment is not punctuation, so in `+//x` the `+` is alone even though a slash follows.
    if (c == '/' && (at(j + 1) == '/' || at(j + 1) == '*')) return false;
    if constexpr (kTemplate) {
      std::uint32_t nb, ne;
      // The splice is replaced by a piece's tokens and its `#` never reaches the output, so the
      // punctuation before it has nothing to join.
      if (c == '#' && splice_at(j, nb, ne)) return false;
    }
    return true;
  }

  bool lex_punct() {
    const char c = s_[i_];
    // Plain comments were skipped, so a comment start here is a doc comment.
    if (c == '/' && (at(i_ + 1) == '/' || at(i_ + 1) == '*')) return lex_doc_comment();
    if constexpr (kTemplate) {
      std::uint32_t nb, ne;
      // Has to come before the ordinary path, which would emit the `#` as a token. A `#` that
      // starts no splice, as in `#[attr]`, falls through and stays punctuation.
      if (c == '#' && splice_at(i_, nb, ne)) return splice(nb, ne);
    }
    const Spacing spacing = joint_follows(i_ + 1) ? Spacing::Joint : Spacing::Alone;
    emit_punct(c, spacing, span_of_char(i_));
    ++i_;
    return true;
  }

  bool splice(std::uint32_t name_begin, std::uint32_t name_end) {
    const std::string_view name = view(name_begin, name_end);
    // The first piece with a matching name is taken. A piece whose `tokens` is null adds nothing
    // but still counts as found, so an absent optional part is not an error, whereas a name
    // missing from the list is.
    for (const Quote::Piece& piece : pieces_) {
      if (piece.name == name) {
        if (piece.tokens != nullptr) out_.append(*piece.tokens);
        i_ = name_end;
        return true;
      }
    }
    return fail(i_, "no piece named `" + std::string(name) + "`");
  }

  // ---- groups ----

  void open_group(char c) {
    const std::uint32_t b = i_;
    const auto mb = spans_.mark(b);
    const Span open = spans_.make(mb, spans_.mark_next_ascii());
    const Delimiter d = c == '('   ? Delimiter::Parenthesis
                        : c == '[' ? Delimiter::Bracket
                                   : Delimiter::Brace;
    Frame f;
    f.group = emit_group(d, open, open, open);
    f.offset = b;
    f.close = closing_of(c);
    f.mark = mb;
    stack_.push(f);
    ++i_;
  }

  bool close_group(char c) {
    const std::uint32_t b = i_;
    if (stack_.empty()) {
      return fail(b, std::string("unexpected closing delimiter: `") + c + "`");
    }
    // Copied, not referenced, because the frame is popped before its fields are last used.
    const Frame f = stack_.back();
    if (f.close != c) return fail(b, std::string("mismatched closing delimiter: `") + c + "`");
    stack_.pop();
    const auto mb = spans_.mark(b);
    const auto me = spans_.mark_next_ascii();
    Token& group = out_[f.group];
    group.close = spans_.make(mb, me);
    // Runs from the mark saved at the opening delimiter to just after the closing one. Saving that
    // mark is what avoids asking the counter to go backwards.
    group.span = spans_.make(f.mark, me);
    out_.close_group(f.group);
    ++i_;
    return true;
  }

  // ---- identifiers and prefixed literals ----

  bool lex_word() {
    const std::uint32_t b = i_;
    const char c = s_[b];
    const unsigned char n1 = at(b + 1);
    // Prefixed literals are tried before plain words. `r#` followed by an identifier start is a
    // raw identifier, any other `r#` must be a raw string. A word like `bar` matches none of the
    // second-character tests and falls through.
    if (c == 'r') {
      if (n1 == '#') {
        if (id_start_len(b + 2)) return lex_raw_ident();
        return lex_raw_string(b, 1);
      }
      if (n1 == '"') return lex_raw_string(b, 1);
    } else if (c == 'b') {
      if (n1 == '\'') return lex_char(b, b + 2, /*byte=*/true);
      if (n1 == '"') return lex_quoted(b, 1, QuotedKind::ByteStr);
      if (n1 == 'r' && (at(b + 2) == '"' || at(b + 2) == '#')) return lex_raw_string(b, 2);
    } else if (c == 'c') {
      if (n1 == '"') return lex_quoted(b, 1, QuotedKind::CStr);
      if (n1 == 'r' && (at(b + 2) == '"' || at(b + 2) == '#')) return lex_raw_string(b, 2);
    }
    const std::uint32_t e = eat_id_continue(b + id_start_len(b));
    const unsigned char next = at(e);
    if (next == '#' || next == '"' || next == '\'') {
      // Edition 2021 reserves `ident#`, `ident"` and `ident'`; a template may still put a
      // splice right after a word.
      bool splice_follows = false;
      // In a template `foo#name` is the word `foo` and then a splice; elsewhere the same text is
      // refused as an unknown prefix.
      if constexpr (kTemplate) {
        std::uint32_t nb, ne;
        splice_follows = next == '#' && splice_at(e, nb, ne);
      }
      if (!splice_follows) {
        return fail(b, "prefix `" + std::string(view(b, e)) + "` is unknown");
      }
    }
    emit_ident(view(b, e), span(b, e));
    i_ = e;
    return true;
  }

  bool lex_raw_ident() {
    const std::uint32_t b = i_;
    const std::uint32_t e = eat_id_continue(b + 2 + id_start_len(b + 2));
    const std::string_view name = view(b + 2, e);
    // The comparison is with the whole name, so `r#self` is refused and `r#selfish` is accepted.
    if (name == "_" || name == "crate" || name == "self" || name == "super" || name == "Self") {
      return fail(b, "`" + std::string(name) + "` cannot be a raw identifier");
    }
    // The token text keeps its `r#`, which is what tells it apart from a keyword of the same
    // spelling.
    emit_ident(view(b, e), span(b, e));
    i_ = e;
    return true;
  }

  // ---- string literals ----

  // `"..."`, `b"..."`, `c"..."`: `quote` is the offset of the opening quote.
  bool lex_quoted(std::uint32_t b, std::uint32_t prefix, QuotedKind kind) {
    const std::uint32_t quote = b + prefix;
    bool has_crlf = false;
    std::uint32_t j = quote + 1;
    for (;;) {
      if (j >= n_) {
        return fail(b, kind == QuotedKind::Str       ? "unterminated double quote string"
                       : kind == QuotedKind::ByteStr ? "unterminated double quote byte string"
                                                     : "unterminated C string");
      }
      const char c = s_[j];
      if (c == '"') break;
      if (c == '\\') {
        // At the end of the text `at` gives 0, which the switch lets through; the step of two then
        // takes `j` past the end and the string is reported as unterminated.
        const unsigned char e = at(j + 1);
        switch (e) {
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '0':
          case '\'':
          case '"':
          case 'x':
          case 'u':
          case '\n':
          case '\r':
          case 0: break;
          default:
            return fail(j + 1, "unknown character escape: `" + escaped_char(text_, j + 1) + "`");
        }
        // The step of two jumps over this CR and lands on the LF, so the test for CR further down
        // would not see it.
        if (e == '\r' && at(j + 2) == '\n') has_crlf = true;
        // Both bytes are consumed together, so in `"a\"b"` the escaped quote does not end the
        // string, and in `"a\\"` the last quote does.
        j += 2;
        continue;
      }
      if (c == '\r') {
        if (at(j + 1) != '\n') return fail(j, "bare CR not allowed in string, use `\\r` instead");
        has_crlf = true;
      }
      ++j;
    }
    const std::uint32_t e = eat_suffix(j + 1);
    emit_literal(token_text(b, e, has_crlf), span(b, e));
    i_ = e;
    return true;
  }

  // `r"..."`, `r#"..."#`, `br#"..."#`, `cr#"..."#`: `prefix` letters before the hashes.
  bool lex_raw_string(std::uint32_t b, std::uint32_t prefix) {
    // `prefix` is 1 for `r` and 2 for `br` and `cr`. The hashes counted here are the number that
    // must follow the closing quote.
    std::uint32_t j = b + prefix;
    std::uint32_t hashes = 0;
    while (j < n_ && s_[j] == '#') ++hashes, ++j;
    if (j >= n_) return fail(b, "unterminated raw string");
    if (s_[j] != '"') {
      return fail(b, "found invalid character; only `#` is allowed in raw string delimitation: " +
                         escaped_char(text_, j));
    }
    if (hashes > 255) {
      return fail(b,
                  "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, "
                  "but found " +
                      std::to_string(hashes));
    }
    const std::uint32_t content_begin = j + 1;
    std::uint32_t k = content_begin;
    std::uint32_t close;
    for (;;) {
      const void* q = k < n_ ? std::memchr(s_ + k, '"', n_ - k) : nullptr;
      if (q == nullptr) return fail(b, "unterminated raw string");
      close = static_cast<std::uint32_t>(static_cast<const char*>(q) - s_);
      std::uint32_t h = 0;
      while (h < hashes && at(close + 1 + h) == '#') ++h;
      // In `r#"a"b"#` the quote after `a` is followed by `b`, giving 0 of 1 hashes, so the search
      // goes on; the next quote has its hash and closes. Without hashes the first quote closes.
      if (h == hashes) break;
      k = close + 1;
    }
    bool has_crlf = false;
    // Checked only after the end is known, so a CR beyond the literal is not held against it. A
    // bare CR is reported where it stands rather than at the start of the literal.
    for (const void* cr = std::memchr(s_ + content_begin, '\r', close - content_begin);
         cr != nullptr;) {
      const auto at_cr = static_cast<std::uint32_t>(static_cast<const char*>(cr) - s_);
      if (at(at_cr + 1) != '\n') return fail(at_cr, "bare CR not allowed in raw string");
      has_crlf = true;
      cr = std::memchr(s_ + at_cr + 1, '\r', close - at_cr - 1);
    }
    // The closing hashes are stepped over before a suffix is looked for.
    const std::uint32_t e = eat_suffix(close + 1 + hashes);
    emit_literal(token_text(b, e, has_crlf), span(b, e));
    i_ = e;
    return true;
  }

  // ---- characters and lifetimes ----

  bool lex_quote() {
    const std::uint32_t b = i_;
    const std::uint32_t j = b + 1;
    if (j >= n_) return fail(b, "unterminated character literal");
    const std::uint32_t first_len = char_len(j);
    const bool second_is_quote = at(j + first_len) == '\'';
    // Digits are let in so that `'1a` gets the message about lifetimes starting with a number
    // instead of one about an unterminated literal.
    const bool can_be_lifetime = !second_is_quote && (id_start_len(j) || (kClass[at(j)] & kDigit));
    if (!can_be_lifetime) return lex_char(b, j, /*byte=*/false);

    // `'r#a` is a raw lifetime, and its identifier is `r#a`. This must precede the prefix test
    // below, which would refuse the `#`.
    if (s_[j] == 'r' && at(j + 1) == '#' && id_start_len(j + 2)) {
      return lifetime(b, j, eat_id_continue(j + 2 + id_start_len(j + 2)));
    }
    const bool starts_with_number = kClass[at(j)] & kDigit;
    const std::uint32_t k = eat_id_continue(j + first_len);
    if (at(k) == '\'') {
      // A quoted word: a character literal if it is one character.
      const std::uint32_t e = k + 1;
      if (!check_char(b, view(j, k), false)) return false;
      emit_literal(view(b, e), span(b, e));
      i_ = e;
      return true;
    }
    if (at(k) == '#' && !starts_with_number) {
      return fail(b, "prefix `" + std::string(view(b, k)) + "` is unknown");
    }
    if (starts_with_number) return fail(b, "lifetimes cannot start with a number");
    return lifetime(b, j, k);
  }

  // Both tokens share one span covering the quote and the name.
  bool lifetime(std::uint32_t b, std::uint32_t name_begin, std::uint32_t e) {
    const Span sp = span(b, e);
    emit_punct('\'', Spacing::Joint, sp);
    emit_ident(view(name_begin, e), sp);
    i_ = e;
    return true;
  }

  // A character or byte literal whose content starts at `j` (after the opening quote).
  bool lex_char(std::uint32_t b, std::uint32_t j, bool byte) {
    std::uint32_t end = 0;
    if (j < n_) {
      const std::uint32_t first_len = char_len(j);
      // The plain case, one character and then a quote. It also takes `'''`, whose content is a
      // quote, so that `check_char` can ask for an escape.
      if (s_[j] != '\\' && at(j + first_len) == '\'') {
        end = j + first_len + 1;
      } else {
        for (std::uint32_t k = j; k < n_;) {
          const char c = s_[k];
          if (c == '\'') {
            end = k + 1;
            break;
          }
          // Gives up at a slash, or at a newline not directly followed by a quote, leaving `end`
          // at 0. A stray quote thus does not swallow the code after it up to some later quote.
          if (c == '/' || (c == '\n' && at(k + 1) != '\'')) break;
          // An escape is passed as a pair, so in `'\''` the middle quote is not taken for the end.
          k += c == '\\' ? 2 : 1;
        }
      }
    }
    if (end == 0) {
      return fail(b, byte ? "unterminated byte constant" : "unterminated character literal");
    }
    if (!check_char(b, view(j, end - 1), byte)) return false;
    const std::uint32_t e = eat_suffix(end);
    emit_literal(view(b, e), span(b, e));
    i_ = e;
    return true;
  }

  // `content` is the part between the quotes and must be a view into the source, since offsets are
  // worked out from its address. `len` becomes the number of bytes one character or escape takes,
  // and content longer than that is refused.
  bool check_char(std::uint32_t b, std::string_view content, bool byte) {
    if (content.empty()) return fail(b, "empty character literal");
    std::size_t len;
    if (content[0] == '\\') {
      const char e = content.size() > 1 ? content[1] : 0;
      switch (e) {
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '0':
        case '\'':
        case '"': len = 2; break;
        // Backslash, `x` and two hex digits, as in `\x41`.
        case 'x': len = 4; break;
        case 'u': {
          const std::size_t close = content.find('}');
          len = close == std::string_view::npos ? content.size() : close + 1;
          break;
        }
        default: {
          const auto letter = static_cast<std::uint32_t>(content.data() - s_) + 1;
          return fail(letter, "unknown character escape: `" + escaped_char(text_, letter) + "`");
        }
      }
    } else {
      len = char_len(static_cast<std::uint32_t>(content.data() - s_));
      // Applies when the content is exactly one character, so that longer content gets the message
      // about several code points instead.
      if (content.size() == len) {
        const char c = content[0];
        if (c == '\'') return fail(b, "character constant must be escaped: `'`");
        if (c == '\n') return fail(b, "character constant must be escaped: `\\n`");
        if (c == '\r') return fail(b, "character constant must be escaped: `\\r`");
        if (c == '\t') return fail(b, "character constant must be escaped: `\\t`");
        if (byte && static_cast<unsigned char>(c) >= 0x80) {
          return fail(b, "non-ASCII character in byte literal");
        }
      }
    }
    if (content.size() > len) {
      return fail(b, "character literal may only contain one codepoint");
    }
    return true;
  }

  // ---- numbers ----

  // Digits and `_` from i; `any` tells whether there was a digit.
  std::uint32_t eat_digits(std::uint32_t i, std::uint8_t digit_class, bool& any) const {
    // Cleared first, so callers may pass an uninitialised flag. Underscores are consumed without
    // setting it: `1_000` is read whole, while `0x_` counts as having no digits.
    any = false;
    while (i < n_) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (kClass[c] & digit_class) {
        any = true;
      } else if (c != '_') {
        break;
      }
      ++i;
    }
    return i;
  }

  // Reads digits, then an optional fraction and exponent, and only then objects to what the base
  // does not allow. Reading first keeps `0b12` or `0x1.5` together, so the error describes the
  // whole number.
  bool lex_number() {
    const std::uint32_t b = i_;
    unsigned base = 10;
    std::uint32_t j = b;
    std::uint32_t digits_begin = b;
    bool any = false;
    if (s_[b] == '0' && (at(b + 1) == 'b' || at(b + 1) == 'o' || at(b + 1) == 'x')) {
      base = at(b + 1) == 'b' ? 2 : at(b + 1) == 'o' ? 8 : 16;
      digits_begin = b + 2;
      // Binary and octal take all decimal digits here and are checked further down. In hexadecimal
      // `e` is a digit, so `0x1e5` is an integer with no exponent.
      j = eat_digits(digits_begin, base == 16 ? kHexDigit : kDigit, any);
      if (!any) return fail(b, "no valid digits found for number");
    } else {
      j = eat_digits(b, kDigit, any);
    }
    // Kept because `j` moves on over a fraction or exponent, while the check for invalid digits
    // covers only this part.
    const std::uint32_t digits_end = j;
    bool is_float = false;
    // Called with `j` on the letter; moves it past the sign and digits and tells whether there was
    // a digit. `1e+5` passes, `1e+` does not.
    auto exponent = [&]() {
      ++j;  // e or E
      if (at(j) == '+' || at(j) == '-') ++j;
      bool exp_digits;
      j = eat_digits(j, kDigit, exp_digits);
      return exp_digits;
    };
    // A dot belongs to the number unless another dot or an identifier follows. `1.` and `1.5` are
    // floats, but `1..2` leaves the range dots alone and `1.max` leaves the dot for a method call.
    if (at(j) == '.' && at(j + 1) != '.' && !id_start_len(j + 1)) {
      is_float = true;
      ++j;
      if (kClass[at(j)] & kDigit) {
        bool frac;
        j = eat_digits(j, kDigit, frac);
        if ((at(j) == 'e' || at(j) == 'E') && !exponent()) {
          return fail(b, "expected at least one digit in exponent");
        }
      }
    } else if (at(j) == 'e' || at(j) == 'E') {
      is_float = true;
      if (!exponent()) return fail(b, "expected at least one digit in exponent");
    }
    if (is_float && base != 10) {
      return fail(b, base == 2   ? "binary float literal is not supported"
                     : base == 8 ? "octal float literal is not supported"
                                 : "hexadecimal float literal is not supported");
    }
    if (base == 2 || base == 8) {
      for (std::uint32_t k = digits_begin; k < digits_end; ++k) {
        // Underscores are skipped. For `0b12` the digit 2 is not below base 2, and the error
        // points at that digit.
        if (s_[k] != '_' && static_cast<unsigned>(s_[k] - '0') >= base) {
          return fail(k, "invalid digit for a base " + std::to_string(base) + " literal");
        }
      }
    }
    const std::uint32_t e = eat_suffix(j);
    emit_literal(view(b, e), span(b, e));
    i_ = e;
    return true;
  }

  std::string_view text_;
  const char* s_;
  std::uint32_t n_;
  // Offset of the next byte to lex. It stays at the start of a token until the token has been
  // emitted, and methods scan ahead with local offsets.
  std::uint32_t i_;
  std::uint32_t origin_;
  TokenStream& out_;
  TextArena& arena_;
  Spans spans_;
  LexError& error_;
  std::initializer_list<Quote::Piece> pieces_;
  // Sixteen open groups fit without touching the heap; deeper nesting is still accepted.
  InlineStack<Frame, 16> stack_;
};

// The offset where lexing starts: after a byte order mark and a shebang line. `#!` starts
// a shebang unless the next token after it (past whitespace and plain comments) is `[`.
std::uint32_t skip_bom_and_shebang(std::string_view s, std::uint32_t& origin) {
  origin = s.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  const std::string_view rest = s.substr(origin);
  if (rest.substr(0, 2) != "#!") return origin;
  // `j` never goes beyond the size of `rest`, as `substr` throws for a start past the end. The
  // bounds of the inner loops see to that.
  std::size_t j = 2;
  for (;;) {
    while (j < rest.size() && (kClass[static_cast<unsigned char>(rest[j])] & kSpace)) ++j;
    // Steps over plain comments by the same rules as `skip_trivia`. A doc comment ends the search,
    // and since it is not `[` the line is then a shebang.
    if (rest.substr(j, 2) == "//" && rest.substr(j, 3) != "//!" &&
        (rest.substr(j, 3) != "///" || rest.substr(j, 4) == "////")) {
      j = rest.find('\n', j);
      if (j == std::string_view::npos) j = rest.size();
      continue;
    }
    if (rest.substr(j, 2) == "/*" && rest.substr(j, 3) != "/*!" &&
        (rest.substr(j, 3) != "/**" || rest.substr(j, 4) == "/**/" ||
         rest.substr(j, 4) == "/***")) {
      std::size_t depth = 1;
      std::size_t k = j + 2;
      while (k + 1 < rest.size() && depth > 0) {
        if (rest[k] == '/' && rest[k + 1] == '*') {
          ++depth, k += 2;
        } else if (rest[k] == '*' && rest[k + 1] == '/') {
          --depth, k += 2;
        } else {
          ++k;
        }
      }
      if (depth > 0) break;  // unterminated: not `[`
      j = k;
      continue;
    }
    break;
  }
  // `#![allow(x)]` is an attribute and is lexed in full, whereas in `#!/bin/sh` the next character
  // is a slash and the line is skipped.
  if (j < rest.size() && rest[j] == '[') return origin;
  const std::size_t nl = rest.find('\n');
  return origin + static_cast<std::uint32_t>(nl == std::string_view::npos ? rest.size() : nl);
}

// Runs a lexer; on failure `out` is left as it was.
template <class L>
bool run_checked(TokenStream& out, L&& lexer) {
  // The stream may already hold tokens from earlier calls, so it is cut back to this size and not
  // cleared. Spans added to the map and text stored in the arena are not rolled back.
  const std::size_t before = out.size();
  if (!lexer.run()) {
    out.truncate(before);
    return false;
  }
  return true;
}

bool check_input(std::string_view source, LexError& error) {
  // Offsets are 32-bit throughout, so the size has to fit with room to spare. This is tested
  // before any offset is computed, and the position given is simply the start.
  if (source.size() >= 0xFFFFFFFFu) {
    error = {"source text is too large", 1, 1};
    return false;
  }
  // The lexer steps through characters by their lead byte, which is correct only for valid UTF-8,
  // so the whole text is checked beforehand.
  const std::size_t bad = unicode::find_invalid_utf8(source);
  if (bad == std::string_view::npos) return true;
  LineCounter lines(source.data(), 0);
  const LineCol lc = lines.at(static_cast<std::uint32_t>(bad));
  error = {"stream did not contain valid UTF-8", lc.line, lc.column};
  return false;
}

}  // namespace

// The entry point for whole files: it alone handles a byte order mark and a shebang line, and
// gives every token its own position.
bool lex(std::string_view source, TokenStream& out, SourceMap& map, TextArena& arena,
         LexError& error) {
  if (!check_input(source, error)) return false;
  std::uint32_t origin = 0;
  const std::uint32_t start = skip_bom_and_shebang(source, origin);
  // Rust runs at about one token per four bytes: reserving for one per three saves the
  // regrowth copies.
  if (out.empty()) out.reserve(source.size() / 3 + 8);
  if (map.size() <= 1) map.reserve(source.size() / 3 + 8);
  MappedSpans spans{LineCounter(source.data(), origin), &map};
  return run_checked(
      out, Lexer<MappedSpans, false>(source, start, origin, out, arena, spans, error, {}));
}

// For text without a place of its own in a file: lexing starts at offset 0 and every token carries
// the given span. Errors still report line and column within `source`.
bool lex_with_span(std::string_view source, TokenStream& out, Span span, TextArena& arena,
                   LexError& error) {
  if (!check_input(source, error)) return false;
  return run_checked(out,
                     Lexer<FixedSpan, false>(source, 0, 0, out, arena, FixedSpan{span}, error, {}));
}

// Like `lex_with_span`, with `#name` replaced by the tokens of the piece of that name. Tokens
// written in the template get `span`; those of a piece are appended from its own stream.
bool lex_template(std::string_view source, TokenStream& out, Span span, TextArena& arena,
                  std::initializer_list<Quote::Piece> pieces, LexError& error) {
  if (!check_input(source, error)) return false;
  return run_checked(
      out, Lexer<FixedSpan, true>(source, 0, 0, out, arena, FixedSpan{span}, error, pieces));
}

}  // namespace korvith::syntax
