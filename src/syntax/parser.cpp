/*
 * Moves a cursor over a token stream and appends finished nodes to a syntax tree, children before
 * their parent. Entering a group narrows the cursor to its contents and stacks the enclosing
 * scope, which leaving the group brings back. The first hard error is kept in error_; tokens left
 * over in a group go to unexpected_, which surfaces only if no hard error exists. Failing calls
 * return false so that callers can pass the failure straight up, and a saved state lets a caller
 * try one reading and fall back to another.
 */
#include "syntax/parser.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "syntax/internal.hpp"

namespace korvith::syntax {

Parser::Parser(const TokenStream& tokens, SyntaxTree& tree, Span scope_span)
    : Parser(tokens, tree, scope_span, 0, tokens.size()) {}

// Reads only the tokens in [begin, end). The stream and the tree are held by pointer and must
// outlive the parser. scope_span is where an error at the end of input is placed.
Parser::Parser(const TokenStream& tokens, SyntaxTree& tree, Span scope_span, std::size_t begin,
               std::size_t end)
    : tokens_(&tokens), tree_(&tree), pos_(begin), scope_end_(end), scope_span_(scope_span) {}

// ---- cursor ----

std::size_t Parser::see_through(std::size_t i) const {
  return see_through_none(*tokens_, i, scope_end_);
}

bool Parser::peek_op(std::string_view op, std::size_t n) const {
  for (std::size_t k = 0; k < op.size(); ++k) {
    const Token* t = peek(n + k);
    if (!t || !t->is_punct(op[k])) return false;
    // Every character but the last must be joint, so `: :` is not `::`. The spacing of the last
    // one is not tested, so `..` also matches at the start of `...`; test the longer operator
    // first.
    if (k + 1 < op.size() && t->spacing != Spacing::Joint) return false;
  }
  return true;
}

bool Parser::peek_lifetime(std::size_t n) const {
  const Token* t = peek(n);
  if (t && t->is_group(Delimiter::None)) {
    // A macro's `$l:lifetime`: a none-delimited group holding exactly `'` and the name.
    const std::size_t g = peek_index(n);
    const TokenStream& ts = *tokens_;
    // A group's end is the index just past its contents, so g + 3 means exactly two tokens inside.
    return t->end == g + 3 && ts[g + 1].is_punct('\'') && ts[g + 1].spacing == Spacing::Joint &&
           ts[g + 2].is_ident();
  }
  if (!t || !t->is_punct('\'') || t->spacing != Spacing::Joint) return false;
  const Token* u = peek(n + 1);
  return u && u->is_ident();
}

void Parser::bump() {
  const std::size_t i = effective(pos_);
  // At the end of the scope this does nothing, so bumping never runs out of the current group.
  if (i >= scope_end_) return;
  // A seen-through none group ends where its single tree ends.
  pos_ = next_tree(i);
}

void Parser::bump_op(std::string_view op) {
  // Each character of an operator is a token of its own. Nothing is compared here, so the caller
  // must have matched the operator with peek_op first.
  for (std::size_t k = 0; k < op.size(); ++k) bump();
}

// The eat functions consume on a match and otherwise leave the cursor and the errors alone; the
// expect functions build on them and record an error on a mismatch.
bool Parser::eat_punct(char c) {
  if (!peek_punct(c)) return false;
  bump();
  return true;
}

bool Parser::eat_op(std::string_view op) {
  if (!peek_op(op)) return false;
  bump_op(op);
  return true;
}

bool Parser::eat_ident(std::string_view text) {
  if (!peek_ident(text)) return false;
  bump();
  return true;
}

bool Parser::expect_punct(char c) {
  if (eat_punct(c)) return true;
  std::string msg = "expected `";
  msg += c;
  msg += '`';
  return error_here(msg);
}

bool Parser::expect_op(std::string_view op) {
  if (eat_op(op)) return true;
  std::string msg = "expected `";
  msg += op;
  msg += '`';
  return error_here(msg);
}

bool Parser::expect_keyword(std::string_view kw) {
  if (eat_ident(kw)) return true;
  std::string msg = "expected `";
  msg += kw;
  msg += '`';
  return error_here(msg);
}

namespace {

// A word of up to eight bytes as one integer, so that the keyword test compares integers.
constexpr std::uint64_t word_key(std::string_view s) {
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The first character goes into the lowest byte: "as" gives 0x7361, the same integer that
    // copying its bytes yields on a little-endian machine.
    k |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  }
  return k;
}

// Strict and reserved keywords, grouped by length (all at most eight bytes long).
constexpr std::array<std::uint64_t, 52> kReserved = {
    word_key("_"),       word_key("as"),       word_key("do"),       word_key("fn"),
    word_key("if"),      word_key("in"),       word_key("box"),      word_key("dyn"),
    word_key("for"),     word_key("let"),      word_key("mod"),      word_key("mut"),
    word_key("pub"),     word_key("ref"),      word_key("try"),      word_key("use"),
    word_key("else"),    word_key("enum"),     word_key("impl"),     word_key("loop"),
    word_key("move"),    word_key("priv"),     word_key("Self"),     word_key("self"),
    word_key("true"),    word_key("type"),     word_key("async"),    word_key("await"),
    word_key("break"),   word_key("const"),    word_key("crate"),    word_key("false"),
    word_key("final"),   word_key("macro"),    word_key("match"),    word_key("super"),
    word_key("trait"),   word_key("where"),    word_key("while"),    word_key("yield"),
    word_key("become"),  word_key("extern"),   word_key("return"),   word_key("static"),
    word_key("struct"),  word_key("typeof"),   word_key("unsafe"),   word_key("unsized"),
    word_key("virtual"), word_key("abstract"), word_key("continue"), word_key("override")};
// kReserved[kFirstOfSize[n] .. kFirstOfSize[n + 1]) are the keywords of n bytes.
constexpr std::array<std::uint8_t, 10> kFirstOfSize = {0, 0, 1, 6, 16, 26, 40, 47, 49, 52};

}  // namespace

// Hot: every identifier of a parse goes through it (parse_bench guards it).
bool Parser::is_reserved(std::string_view s) {
  // The bound protects both the copy into an eight-byte key and the index size() + 1 into
  // kFirstOfSize.
  if (s.empty() || s.size() > 8) return false;
  std::uint64_t key = 0;
  // The key starts at zero, so the bytes beyond a short word match those that word_key leaves
  // zero.
  std::memcpy(&key, s.data(), s.size());
  if constexpr (std::endian::native == std::endian::big) key = word_key(s);
  // A two-byte word is compared with entries 1 to 5 only, `as` to `in`.
  for (std::size_t i = kFirstOfSize[s.size()]; i < kFirstOfSize[s.size() + 1]; ++i) {
    if (kReserved[i] == key) return true;
  }
  return false;
}

// Returns the index of the identifier in the token stream, and refuses keywords and `_`. The index
// is read before bump, which moves the cursor past it.
std::optional<std::size_t> Parser::parse_ident() {
  const Token* t = peek();
  if (t && t->is_ident()) {
    if (is_reserved(t->text)) {
      if (t->text == "_") {
        error_here("expected identifier, found `_`");
      } else {
        std::string msg = "expected identifier, found keyword `";
        msg += t->text;
        msg += '`';
        error_here(msg);
      }
      return std::nullopt;
    }
    const std::size_t i = peek_index();
    bump();
    return i;
  }
  error_here("expected identifier");
  return std::nullopt;
}

// Like parse_ident, but keywords and `_` are accepted too.
std::optional<std::size_t> Parser::parse_any_ident() {
  const Token* t = peek();
  if (t && t->is_ident()) {
    const std::size_t i = peek_index();
    bump();
    return i;
  }
  error_here("expected ident");
  return std::nullopt;
}

// ---- groups ----

bool Parser::enter_group(Delimiter d) {
  const Token* t = peek();
  if (!t || !t->is_group(d)) {
    switch (d) {
      case Delimiter::Parenthesis: return error_here("expected parentheses");
      case Delimiter::Brace: return error_here("expected curly braces");
      case Delimiter::Bracket: return error_here("expected square brackets");
      case Delimiter::None: return error_here("expected invisible group");
    }
  }
  const std::size_t g = peek_index();
  // The outer scope is stacked before its fields are overwritten. For a group at index 5 with end
  // 9, the cursor then covers 6 to 8, and leaving sets it to 9.
  scopes_.push_back(Scope{g, scope_end_, scope_span_});
  pos_ = g + 1;
  scope_end_ = t->end;
  // Running out of tokens inside the group is thus reported at its closing delimiter.
  scope_span_ = t->close;
  return true;
}

bool Parser::exit_group() { return leave_group(true); }

bool Parser::exit_group_unread() { return leave_group(false); }

// Leftover tokens do not make this fail: the first of them is noted in unexpected_ and parsing
// goes on after the group, so a later hard error takes precedence. Only the earliest such note is
// kept.
bool Parser::leave_group(bool name_close) {
  if (scopes_.empty()) return true;
  const Scope s = scopes_.back();
  const Token& g = (*tokens_)[s.group_index];
  if (!at_end() && !unexpected_) {
    const char* close = g.delimiter == Delimiter::Parenthesis ? ")"
                        : g.delimiter == Delimiter::Brace     ? "}"
                        : g.delimiter == Delimiter::Bracket   ? "]"
                                                              : "";
    const Token& first = (*tokens_)[peek_index()];
    // A none-delimited group has no closing token to name.
    std::string msg(kUnexpectedToken);
    if (name_close && *close != '\0') {
      msg += ", expected `";
      msg += close;
      msg += '`';
    }
    unexpected_ = ParseError::at(first.is_group() ? first.open : first.span, msg);
  }
  scopes_.pop_back();
  pos_ = g.end;
  scope_end_ = s.end;
  scope_span_ = s.span;
  return true;
}

// ---- nodes ----

Parser::Marker Parser::open() const {
  // Only remembers the current node count and token position. Nothing is added to the tree until
  // close, so a marker can be dropped freely.
  return Marker{static_cast<std::uint32_t>(tree_->node_count()), static_cast<std::uint32_t>(pos_)};
}

Parser::Marker Parser::precede(NodeId completed) const {
  const Node& n = (*tree_)[completed];
  // Points at the start of a finished subtree, so that a later close wraps it in a new parent.
  // Node 7 with size 2 occupies 5 to 7, so the marker's node start is 5.
  return Marker{completed - n.size, n.begin};
}

NodeId Parser::close(Marker m, NodeKind kind, std::uint16_t flags) {
  std::vector<Node>& nodes = tree_->nodes();
  // The size counts all nodes added since the marker, which are the descendants of the new node.
  // With two leaves at 0 and 1 and a marker at 0, the parent gets index 2 and size 2.
  const auto size = static_cast<std::uint32_t>(nodes.size() - m.node_start);
  nodes.push_back(Node{kind, flags, m.token_start, static_cast<std::uint32_t>(pos_), size});
  return static_cast<NodeId>(nodes.size() - 1);
}

NodeId Parser::leaf(NodeKind kind, std::uint16_t flags) {
  const Marker m = open();
  bump();
  return close(m, kind, flags);
}

// ---- errors ----

bool Parser::error_here(std::string_view msg) {
  // The first error wins, so callers further up may report again without hiding the original
  // cause.
  if (error_) return false;
  if (at_end()) {
    std::string text = "unexpected end of input, ";
    text += msg;
    error_ = ParseError::at(scope_span_, std::move(text));
  } else {
    const Token& t = (*tokens_)[peek_index()];
    // A group is reported at its opening delimiter rather than over its whole extent.
    error_ = ParseError::at(t.is_group() ? t.open : t.span, std::string(msg));
  }
  return false;
}

bool Parser::error_at(Span span, std::string_view msg) {
  if (!error_) error_ = ParseError::at(span, std::string(msg));
  return false;
}

ParseError Parser::take_error() {
  // The error is moved out while error_ still counts as set, so take it only once.
  if (error_) return std::move(*error_);
  if (unexpected_) return std::move(*unexpected_);
  return ParseError::at(scope_span_, "parse failed");
}

// To be called after an otherwise successful parse. A token left at the current level is reported
// before one noted earlier inside a group.
bool Parser::expect_end() {
  if (error_) return false;
  if (!at_end()) {
    const Token& t = (*tokens_)[peek_index()];
    error_ = ParseError::at(t.is_group() ? t.open : t.span, std::string(kUnexpectedToken));
    return false;
  }
  if (unexpected_) {
    error_ = *unexpected_;
    return false;
  }
  return true;
}

// ---- speculation ----

Parser::State Parser::save() const {
  // Stores sizes instead of copies, as scopes and nodes only need to be cut back to their old
  // length.
  return State{pos_,
               scope_end_,
               scope_span_,
               scopes_.size(),
               tree_->node_count(),
               error_.has_value(),
               unexpected_.has_value()};
}

// Valid only while the groups open at the save are still open, since a popped scope cannot be
// recovered by resizing. Errors recorded before the save survive; those of the failed attempt are
// cleared, or they would block later ones.
void Parser::restore(const State& s) {
  pos_ = s.pos;
  scope_end_ = s.scope_end;
  scope_span_ = s.scope_span;
  scopes_.resize(s.scopes);
  tree_->nodes().resize(s.nodes);
  if (!s.had_error) error_.reset();
  if (!s.had_unexpected) unexpected_.reset();
}

// ---- lookahead ----

bool Parser::Lookahead::test(bool ok, std::string_view display) {
  // Each failed test leaves its display text behind, so the final message lists the alternatives
  // in the order they were tried.
  if (!ok) expected_.push_back(display);
  return ok;
}

bool Parser::Lookahead::punct(char c, std::string_view display) {
  return test(p_.peek_punct(c), display);
}

bool Parser::Lookahead::op(std::string_view o, std::string_view display) {
  return test(p_.peek_op(o), display);
}

bool Parser::Lookahead::ident(std::string_view text, std::string_view display) {
  return test(p_.peek_ident(text), display);
}

bool Parser::Lookahead::any_ident(std::string_view display) {
  const Token* t = p_.peek();
  return test(t && t->is_ident() && !Parser::is_reserved(t->text), display);
}

bool Parser::Lookahead::literal_str(std::string_view display) {
  const Token* t = p_.peek();
  return test(t && t->is_literal() && literal_kind(t->text) == LitKind::Str, display);
}

bool Parser::Lookahead::literal_int(std::string_view display) {
  const Token* t = p_.peek();
  return test(t && t->is_literal() && literal_kind(t->text) == LitKind::Int, display);
}

bool Parser::Lookahead::literal(std::string_view display) {
  return test(p_.peek_literal(), display);
}

bool Parser::Lookahead::lifetime(std::string_view display) {
  return test(p_.peek_lifetime(), display);
}

bool Parser::Lookahead::group(Delimiter d, std::string_view display) {
  return test(p_.peek_group(d), display);
}

std::string Parser::Lookahead::message() const {
  std::string msg;
  // Reached when no test has failed before the message is requested.
  if (expected_.empty()) return "unexpected token";
  if (expected_.size() == 1) {
    msg = "expected ";
    msg += expected_[0];
  } else if (expected_.size() == 2) {
    msg = "expected ";
    msg += expected_[0];
    msg += " or ";
    msg += expected_[1];
  } else {
    // Three alternatives read, for example, "expected one of: parentheses, square brackets, curly
    // braces".
    msg = "expected one of: ";
    for (std::size_t i = 0; i < expected_.size(); ++i) {
      if (i) msg += ", ";
      msg += expected_[i];
    }
  }
  return msg;
}

bool Parser::Lookahead::error() { return p_.error_here(message()); }

namespace grammar::detail {

bool expected_one_of(Parser& p, std::initializer_list<std::string_view> alts) {
  Parser::Lookahead la(p);
  // The caller already knows that nothing matched; the failing tests only collect the names for
  // the message.
  for (std::string_view a : alts) la.test(false, a);
  return la.error();
}

}  // namespace grammar::detail

}  // namespace korvith::syntax
