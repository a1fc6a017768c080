#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/parse_error.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::syntax {

// A cursor over a token stream that builds a SyntaxTree. Grammar functions return false on
// failure; the first error is kept and every later one is ignored, so a failed parse
// reports where it first went wrong.
//
// Scopes: the cursor walks the top-level trees of the current scope. Entering a group makes
// its content the scope; at the end of a scope, errors are placed on the scope's span (the
// group's closing delimiter, or the span given for the whole input) with the prefix
// "unexpected end of input, ".
//
// None-delimited groups (what a macro fragment hands over) that hold exactly one token tree
// are seen through by peek and bump; other none-delimited groups are group tokens, which a
// grammar rule reading one value enters with enter_fragment.
class Parser {
 public:
  Parser(const TokenStream& tokens, SyntaxTree& tree, Span scope_span = kCallSite);
  Parser(const TokenStream& tokens, SyntaxTree& tree, Span scope_span, std::size_t begin,
         std::size_t end);

  const TokenStream& tokens() const { return *tokens_; }
  SyntaxTree& tree() { return *tree_; }

  // ---- cursor ----
  std::size_t pos() const { return pos_; }
  std::size_t scope_end() const { return scope_end_; }
  bool at_end() const { return effective(pos_) >= scope_end_; }
  // The n-th token tree ahead in this scope (seen through one-token none groups), or null.
  // The peek family is inline: the grammar calls it for almost every decision
  // (parse_bench guards it).
  const Token* peek(std::size_t n = 0) const {
    const std::size_t i = peek_index(n);
    return i < scope_end_ ? &(*tokens_)[i] : nullptr;
  }
  // The index of the token that peek(n) returns (scope_end() when none).
  std::size_t peek_index(std::size_t n = 0) const {
    std::size_t i = effective(pos_);
    for (std::size_t k = 0; k < n && i < scope_end_; ++k) i = effective(next_tree(i));
    return i < scope_end_ ? i : scope_end_;
  }
  bool peek_punct(char c, std::size_t n = 0) const {
    const Token* t = peek(n);
    return t && t->is_punct(c);
  }
  // A multi-character operator at the n-th tree ahead: the characters as joint
  // punctuation, the last of any spacing. peek_op("::") is false for `: :`.
  bool peek_op(std::string_view op, std::size_t n = 0) const;
  bool peek_ident(std::string_view text, std::size_t n = 0) const {
    const Token* t = peek(n);
    return t && t->is_ident(text);
  }
  bool peek_any_ident(std::size_t n = 0) const {
    const Token* t = peek(n);
    return t && t->is_ident();
  }
  bool peek_literal(std::size_t n = 0) const {
    const Token* t = peek(n);
    return t && t->is_literal();
  }
  // `'` joint then an identifier, or a none-delimited group holding just those.
  bool peek_lifetime(std::size_t n = 0) const;
  bool peek_group(Delimiter d, std::size_t n = 0) const {
    const Token* t = peek(n);
    return t && t->is_group(d);
  }

  // Consumes one token tree (a whole group). At the end of the scope, does nothing.
  void bump();
  // Consumes `op` (as many punctuation tokens as it has characters).
  void bump_op(std::string_view op);
  bool eat_punct(char c);
  bool eat_op(std::string_view op);
  bool eat_ident(std::string_view text);
  // Consumes the expected token or fails with "expected `X`".
  bool expect_punct(char c);
  bool expect_op(std::string_view op);
  bool expect_keyword(std::string_view kw);

  // Identifiers. parse_ident refuses reserved words ("expected identifier" / "expected
  // identifier, found keyword `fn`"); parse_any_ident takes any identifier ("expected
  // ident"). Both return the token index, or nullopt after recording the error.
  std::optional<std::size_t> parse_ident();
  std::optional<std::size_t> parse_any_ident();
  static bool is_reserved(std::string_view ident);

  // ---- groups ----
  // At a group with delimiter d: enters it (its content becomes the scope). Fails with
  // "expected parentheses" / "expected curly braces" / "expected square brackets".
  bool enter_group(Delimiter d);
  // Leaves the group entered last. Tokens left in it are noted at the first of them; the
  // note is raised by expect_end when the whole parse ends, unless another error came
  // first. exit_group is for a rule that expects the group to end there: "unexpected
  // token, expected `)`" (its closing delimiter). exit_group_unread is for a rule that reads
  // a fixed number of items and leaves the rest unread (`err(level = "info", Debug,
  // Display)`): the whole-input rule's "unexpected token".
  bool exit_group();
  bool exit_group_unread();
  std::size_t depth() const { return scopes_.size(); }

  // ---- values handed over by macro fragments ----
  // rustc hands a fragment such as `$e:expr`, `$p:path`, `$t:ty` or `$l:literal` over as
  // a none-delimited group of any number of token trees. Where the grammar reads one value
  // (a level, a name, a type, a pattern, an expression), enter_fragment enters such a group
  // at the position, and the none groups that are its whole content, so that the value is
  // read from the group's own tokens with their spans: an error inside lands in the group,
  // at its end on its last token tree. Returns the number of groups entered (0: none).
  std::size_t enter_fragment();
  // After the value: fails with "unexpected token" at the first token the value left in
  // the groups, then leaves them. Does nothing for 0 groups.
  bool exit_fragment(std::size_t groups);

  // ---- nodes ----
  struct Marker {
    std::uint32_t node_start;
    std::uint32_t token_start;
  };
  Marker open() const;
  // A marker standing before a node already completed, to wrap it (a binary expression
  // around its left operand, a call around its callee).
  Marker precede(NodeId completed) const;
  NodeId close(Marker m, NodeKind kind, std::uint16_t flags = 0);
  // Adds a node over exactly the token tree at the current position and consumes it.
  NodeId leaf(NodeKind kind, std::uint16_t flags = 0);

  // ---- errors ----
  // The whole-input rule's message for a token left over.
  static constexpr std::string_view kUnexpectedToken = "unexpected token";
  // Records "msg" at the next token (a group: its opening delimiter), or "unexpected end
  // of input, msg" on the scope span at the end of the scope. Always returns false.
  bool error_here(std::string_view msg);
  bool error_at(Span span, std::string_view msg);
  bool failed() const { return error_.has_value(); }
  const std::optional<ParseError>& error() const { return error_; }
  ParseError take_error();
  // Whole-input rule: fails with "unexpected token" at the first token left in the
  // outermost scope.
  bool expect_end();

  // ---- nesting limit ----
  // Grammar functions that recurse take a DepthGuard; past the limit the parse fails with
  // "nesting too deep" instead of exhausting the stack.
  static constexpr int kMaxDepth = 256;
  class DepthGuard {
   public:
    explicit DepthGuard(Parser& p) : p_(p) { ++p_.nesting_; }
    ~DepthGuard() { --p_.nesting_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() { return p_.nesting_ <= kMaxDepth || p_.error_here("nesting too deep"); }

   private:
    Parser& p_;
  };

  // ---- speculation ----
  struct State {
    std::size_t pos;
    std::size_t scope_end;
    Span scope_span;
    std::size_t scopes;
    std::size_t nodes;
    bool had_error;
    bool had_unexpected;
  };
  State save() const;
  // Rewinds to a saved state: position, scopes, nodes made since, and an error made since.
  void restore(const State& s);

  // ---- lookahead ----
  // Tests the next token against several alternatives; each failed test adds its display
  // text, and error() composes "expected X", "expected X or Y" or "expected one of: X, Y,
  // Z" from them.
  class Lookahead {
   public:
    explicit Lookahead(Parser& p) : p_(p) {}
    bool punct(char c, std::string_view display);
    bool op(std::string_view op, std::string_view display);
    bool ident(std::string_view text, std::string_view display);
    bool any_ident(std::string_view display = "identifier");  // not reserved words
    bool literal_str(std::string_view display = "string literal");
    bool literal_int(std::string_view display = "integer literal");
    bool literal(std::string_view display = "literal");
    bool lifetime(std::string_view display = "lifetime");
    bool group(Delimiter d, std::string_view display);
    // A test decided elsewhere; records the display text when false.
    bool test(bool ok, std::string_view display);
    std::string message() const;
    bool error();  // records the composed message at the current position; returns false

   private:
    Parser& p_;
    std::vector<std::string_view> expected_;
  };

 private:
  // The token at i, or inside the one-tree none groups that start at i.
  std::size_t effective(std::size_t i) const {
    if (i < scope_end_) {
      const Token& t = (*tokens_)[i];
      if (t.kind == TokenKind::Group && t.delimiter == Delimiter::None) return see_through(i);
    }
    return i;
  }
  std::size_t see_through(std::size_t i) const;
  std::size_t next_tree(std::size_t i) const { return tokens_->tree_end(i); }
  Span last_tree_span(std::size_t begin, std::size_t end, Span fallback) const;
  bool leave_group(bool name_close);
  Span scope_error_span() const { return scope_span_; }

  struct Scope {
    std::size_t group_index;
    std::size_t end;
    Span span;
  };

  const TokenStream* tokens_;
  SyntaxTree* tree_;
  std::size_t pos_;
  std::size_t scope_end_;
  Span scope_span_;
  std::vector<Scope> scopes_;
  std::optional<ParseError> error_;
  // Tokens left inside a group that was exited: reported by expect_end unless an earlier
  // error stands.
  std::optional<ParseError> unexpected_;
  int nesting_ = 0;
};

// Reads one value by `parse` (a grammar function returning bool or an optional), inside
// the none-delimited groups of a macro fragment when one is at the position (see
// Parser::enter_fragment): the value is then the group's whole content.
template <class ParseValue>
auto parse_fragment_value(Parser& p, ParseValue&& parse) -> decltype(parse(p)) {
  const std::size_t groups = p.enter_fragment();
  auto value = parse(p);
  if (!value || !p.exit_fragment(groups)) return {};
  return value;
}

// Literal helpers.
enum class LitKind : std::uint8_t { Str, ByteStr, CStr, Char, Byte, Int, Float, Other };
LitKind literal_kind(std::string_view text);
// The value of a (raw or normal) string literal, escapes resolved; nullopt if invalid.
std::optional<std::string> string_value(std::string_view text);
// The value of an integer literal, type suffix ignored; nullopt if it does not fit in 64
// bits or is not an integer.
std::optional<std::uint64_t> integer_value(std::string_view text);

}  // namespace korvith::syntax
