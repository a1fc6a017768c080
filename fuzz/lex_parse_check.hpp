#pragma once
// One input through the lexer, the whole-file grammar and both printers. Shared by the
// libFuzzer target (fuzz/lex_parse_fuzz.cpp) and the gtest that replays the regression
// cases and the seed corpus (tests/cpp/fuzz_regression_test.cpp), so both run exactly the
// same path.
//
// Rejected input is fine. What is a bug: a parse error that points nowhere, a tree whose
// node ranges do not nest, or a printed tree that differs from its input in any token,
// spacing, span or group extent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "syntax/grammar.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/source_map.hpp"
#include "syntax/text_arena.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace korvith::fuzz {

// The first difference between two streams, with spans, or "" when they are identical.
inline std::string first_token_difference(const syntax::TokenStream& want,
                                          const syntax::TokenStream& got) {
  const std::size_t n = want.size() < got.size() ? want.size() : got.size();
  for (std::size_t i = 0; i < n; ++i) {
    const syntax::Token& a = want[i];
    const syntax::Token& b = got[i];
    const bool same = a.kind == b.kind && a.delimiter == b.delimiter &&
                      a.spacing == b.spacing && a.punct == b.punct && a.text == b.text &&
                      a.span == b.span && a.open == b.open && a.close == b.close &&
                      (a.kind != syntax::TokenKind::Group || a.end == b.end);
    if (!same) {
      return "token " + std::to_string(i) + " differs (input text `" + std::string(a.text) +
             "`, printed text `" + std::string(b.text) + "`)";
    }
  }
  if (want.size() != got.size()) {
    return "printed " + std::to_string(got.size()) + " tokens for " +
           std::to_string(want.size()) + " input tokens";
  }
  return "";
}

// Node ranges lie inside the stream, and each node's children lie inside it, in order.
inline std::string tree_shape_problem(const syntax::SyntaxTree& tree, std::size_t tokens) {
  for (syntax::NodeId id = 0; id < tree.node_count(); ++id) {
    const syntax::Node& n = tree[id];
    if (n.begin > n.end || n.end > tokens) {
      return "node " + std::to_string(id) + " has range [" + std::to_string(n.begin) + ", " +
             std::to_string(n.end) + ") in a stream of " + std::to_string(tokens);
    }
    if (n.size > id) return "node " + std::to_string(id) + " counts too many descendants";
    std::uint32_t at = n.begin;
    for (syntax::NodeId c : tree.children(id)) {
      const syntax::Node& cn = tree[c];
      if (cn.begin < at || cn.end > n.end) {
        return "child " + std::to_string(c) + " of node " + std::to_string(id) +
               " lies outside its parent or overlaps its previous sibling";
      }
      at = cn.end;
    }
  }
  return "";
}

// Returns "" when the input behaves, else what went wrong.
inline std::string check_lex_parse(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  syntax::TokenStream tokens;
  syntax::SourceMap map;
  syntax::TextArena arena;
  syntax::LexError lex_error;
  if (!syntax::lex(source, tokens, map, arena, lex_error)) {
    if (lex_error.message.empty()) return "lex failed without a message";
    return "";
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const syntax::Token& t = tokens[i];
    if (t.span >= map.size() || t.open >= map.size() || t.close >= map.size()) {
      return "token " + std::to_string(i) + " has a span outside the source map";
    }
    if (t.kind == syntax::TokenKind::Group && (t.end <= i || t.end > tokens.size())) {
      return "group " + std::to_string(i) + " has a bad end";
    }
  }

  syntax::SyntaxTree tree(tokens);
  syntax::Parser parser(tokens, tree);
  const bool parsed = syntax::grammar::parse_source_file(parser) && parser.expect_end();
  if (!parsed) {
    if (!parser.failed()) return "the parse failed without recording an error";
    const syntax::ParseError& error = *parser.error();
    if (error.messages.empty() || error.message().empty()) return "empty parse error";
    for (const syntax::ErrorMessage& m : error.messages) {
      if (m.start >= map.size() || m.end >= map.size()) return "error span outside the map";
    }
    return "";
  }

  if (tree.node_count() == 0) return "the parse succeeded without a node";
  const syntax::NodeId root = tree.last();
  if (tree.kind(root) != syntax::NodeKind::SourceFile) return "the root is no SourceFile";
  if (std::string shape = tree_shape_problem(tree, tokens.size()); !shape.empty()) {
    return shape;
  }
  syntax::TokenStream printed;
  tree.print(root, printed);
  if (std::string diff = first_token_difference(tokens, printed); !diff.empty()) {
    return "print: " + diff;
  }
  syntax::TokenStream walked;
  tree.print_walk(root, walked);
  if (std::string diff = first_token_difference(tokens, walked); !diff.empty()) {
    return "print_walk: " + diff;
  }
  return "";
}

}  // namespace korvith::fuzz
