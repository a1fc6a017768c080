#pragma once
// Helpers for the parser tests: lex a string, run one grammar function over it as a whole
// input, check that the tree is sound and lossless, and print it compactly as an
// S-expression of node kinds, so that a table row reads `input -> tree` or
// `input -> message @ line:col`.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/grammar.hpp"
#include "syntax/parser.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::syntax::test {

using GrammarFn = std::function<bool(Parser&)>;

enum class Style {
  // Every node as `(Kind:flags children...)`.
  Full,
  // As Full, except that a PathExpr, LiteralExpr or Path made of one identifier or literal
  // token prints as that token's text: `a + 1` is `(BinaryExpr a 1)`.
  Compact,
};

// Flags as they are printed after a node's kind: `(IdentPat:ref,mut)`.
std::string flag_names(std::uint16_t flags);

// The S-expression of node `id` and its subtree.
std::string sexpr(const SyntaxTree& tree, NodeId id, Style style = Style::Compact);
// All top-level nodes of the tree (those that no other node contains), space separated.
std::string sexpr_roots(const SyntaxTree& tree, Style style = Style::Compact);

// Checks the tree's invariants: children in source order inside their parent's range,
// ranges made of whole token trees of one level, and print_walk equal to print for every
// root. Returns an empty string when sound, or what is wrong.
std::string check_tree(const SyntaxTree& tree);

// `message @ line:col` of a parse error (`@ call site` for span 0).
std::string describe_error(const ParseError& e, const SourceMap& map);

// Lexes `source` and asks `test` (a lookahead such as grammar::at_item_start) about its
// first tokens, without parsing anything.
bool lookahead_on(std::string_view source, const std::function<bool(const Parser&)>& test);

// Lexes `source`, parses it with `fn` followed by Parser::expect_end, and returns either
// the S-expression of the tree or `message @ line:col`. A lex error, an unsound tree or a
// grammar function that succeeded without covering the input comes back as a text
// starting with "BUG:" or "lex error:", so that no table row can pass by accident.
std::string parse_to_sexpr(std::string_view source, const GrammarFn& fn,
                           Style style = Style::Compact);

// The same over `before`, then a none-delimited group holding the tokens of `inside`,
// then `after`: what a macro_rules fragment (`$e`, `$p`, `$s`) hands over, which source
// text cannot write. Each part is lexed on its own, so each must be balanced.
std::string parse_fragment_to_sexpr(std::string_view before, std::string_view inside,
                                    std::string_view after, const GrammarFn& fn,
                                    Style style = Style::Compact);

// Grammar entry points in the GrammarFn shape.
bool expr(Parser& p);            // parse_expr
bool expr_no_struct(Parser& p);  // parse_expr with no struct literals
bool stmt(Parser& p);            // parse_stmt
bool block_content(Parser& p);   // parse_block_content
bool pat(Parser& p);             // parse_pattern, top-level alternatives allowed
bool pat_no_alt(Parser& p);      // parse_pattern without top-level alternatives
bool type(Parser& p);            // parse_type
bool item(Parser& p);            // parse_item

struct Case {
  const char* input;
  const char* expected;
};

// Each input parsed by `fn` must print as its expectation.
void check_table(const std::vector<Case>& cases, const GrammarFn& fn, Style style = Style::Compact);

}  // namespace korvith::syntax::test
