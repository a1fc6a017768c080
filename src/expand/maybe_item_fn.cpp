/*
 * Turns a function item into separate parts: attributes, visibility and signature as nodes of a
 * syntax tree, and the body as plain tokens. There are two ways in: parse reads a raw token stream
 * and stops at the body's braces, while from_fn sorts the children of an already parsed function.
 * Both end in set_body, which fills the body stream. The tree refers to the token stream stored
 * beside it, so whenever the two are moved or taken over, the tree has to be rebound to the new
 * stream.
 */
#include "expand/maybe_item_fn.hpp"

#include <utility>

#include "syntax/grammar.hpp"
#include "syntax/parser.hpp"

namespace korvith::expand {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::TokenStream;

namespace {

// The body: the braces' content from `begin` on; for braces whose content the shim kept
// (hollow), a Splice token that stands for all of it.
void set_body(TokenStream& body, const TokenStream& tokens, std::size_t braces, std::size_t begin) {
  const syntax::Token& b = tokens[braces];
  // `begin` plays no part here, because the one Splice token covers the content from its start.
  if (b.content == syntax::GroupContent::Hollow) {
    body.push_splice(b);
    return;
  }
  // b.end is one past the last token inside the braces: with braces at 5, `begin` 6 and b.end 9,
  // tokens 6, 7 and 8 are copied.
  body.append_range(tokens, begin, b.end);
}

}  // namespace

std::string_view function_name(const SyntaxTree& tree, NodeId signature) {
  const NodeId name = tree.child(signature, NodeKind::Name);
  if (name == syntax::kNoNode) return {};
  // The identifier token, seen through an invisible group a macro fragment may put around it.
  const syntax::Node& n = tree[name];
  // A group token precedes its content in the stream, so the first identifier met is the name,
  // whether or not a group surrounds it.
  for (std::size_t i = n.begin; i < n.end; ++i) {
    if (tree.tokens()[i].is_ident()) return tree.tokens()[i].text;
  }
  return {};
}

MaybeItemFn::MaybeItemFn(MaybeItemFn&& other) noexcept
    : tokens_(std::move(other.tokens_)),
      tree_(std::move(other.tree_)),
      outer_attributes_(std::move(other.outer_attributes_)),
      inner_attributes_(std::move(other.inner_attributes_)),
      visibility_(other.visibility_),
      signature_(other.signature_),
      body_braces_(other.body_braces_),
      body_(std::move(other.body_)) {
  // The moved tree still refers to the other object's stream. Both trees are rebound so that each
  // one reads the stream it lives with.
  tree_.rebind(tokens_);
  other.tree_.rebind(other.tokens_);
}

MaybeItemFn& MaybeItemFn::operator=(MaybeItemFn&& other) noexcept {
  if (this != &other) {
    tokens_ = std::move(other.tokens_);
    tree_ = std::move(other.tree_);
    tree_.rebind(tokens_);
    other.tree_.rebind(other.tokens_);
    outer_attributes_ = std::move(other.outer_attributes_);
    inner_attributes_ = std::move(other.inner_attributes_);
    visibility_ = other.visibility_;
    signature_ = other.signature_;
    body_braces_ = other.body_braces_;
    body_ = std::move(other.body_);
  }
  return *this;
}

std::variant<MaybeItemFn, syntax::ParseError> MaybeItemFn::parse(TokenStream item) {
  MaybeItemFn f;
  f.tokens_ = std::move(item);
  // The stream must be in its final place before the tree is bound and the parser is built on
  // them.
  f.tree_.rebind(f.tokens_);
  syntax::Parser p(f.tokens_, f.tree_, syntax::kCallSite);
  auto failed = [&p]() { return p.take_error(); };

  // 1. Outer attributes.
  std::size_t mark = f.tree_.node_count();
  if (!syntax::grammar::parse_outer_attrs(p)) return failed();
  // The node counts before and after the step delimit what it added; of these, only the outermost
  // nodes are kept.
  f.outer_attributes_ = syntax::top_level_nodes(f.tree_, mark, f.tree_.node_count());
  // 2. Visibility (an empty node when absent).
  if (!syntax::grammar::parse_visibility(p)) return failed();
  // Must be read before the next step adds nodes, as last() would then give a different one.
  f.visibility_ = f.tree_.last();
  // 3. Signature.
  if (!syntax::grammar::parse_signature(p)) return failed();
  f.signature_ = f.tree_.last();
  // 4. Inner attributes between the signature and the body (none in well-formed code).
  mark = f.tree_.node_count();
  if (!syntax::grammar::parse_inner_attrs(p)) return failed();
  f.inner_attributes_ = syntax::top_level_nodes(f.tree_, mark, f.tree_.node_count());
  // 5. The body's brace group, whose content stays tokens.
  if (!p.peek_group(syntax::Delimiter::Brace)) {
    p.error_here("expected curly braces");
    return failed();
  }
  const std::size_t g = p.peek_index();
  const syntax::Token& braces = f.tokens_[g];
  f.body_braces_ = GroupSpans{braces.span, braces.open, braces.close};
  set_body(f.body_, f.tokens_, g, g + 1);
  p.bump();
  // Nothing may follow the body.
  if (!p.expect_end()) return failed();
  // This moves f into the variant, so the move constructor rebinds the tree once more.
  return f;
}

MaybeItemFn MaybeItemFn::from_fn(TokenStream tokens, SyntaxTree tree, NodeId fn) {
  MaybeItemFn f;
  f.tokens_ = std::move(tokens);
  f.tree_ = std::move(tree);
  f.tree_.rebind(f.tokens_);
  const SyntaxTree& t = f.tree_;
  NodeId body = syntax::kNoNode;
  for (NodeId c : t.children(fn)) {
    switch (t.kind(c)) {
      case NodeKind::Attr:
        (t.has(c, syntax::flag::kInner) ? f.inner_attributes_ : f.outer_attributes_).push_back(c);
        break;
      case NodeKind::Visibility: f.visibility_ = c; break;
      case NodeKind::Signature: f.signature_ = c; break;
      case NodeKind::BlockExpr: body = c; break;
      default: break;
    }
  }
  // Without a body the braces keep their call-site spans and the body stream stays empty.
  if (body == syntax::kNoNode) return f;
  const std::size_t g = syntax::block_braces_index(t, body);
  if (g >= t[body].end) return f;
  const syntax::Token& braces = f.tokens_[g];
  f.body_braces_ = GroupSpans{braces.span, braces.open, braces.close};
  // Inner attributes head the braces' content; the statements follow them.
  std::size_t statements_begin = g + 1;
  for (NodeId c : t.children(body)) {
    const syntax::Node& cn = t[c];
    if (cn.begin <= g) continue;  // outer attributes, label: before the braces
    if (t.kind(c) == NodeKind::Attr && t.has(c, syntax::flag::kInner)) {
      f.inner_attributes_.push_back(c);
      // With braces at 10 and one inner attribute spanning 11 up to 14, the statements start at 14
      // instead of 11.
      statements_begin = cn.end;
    }
  }
  set_body(f.body_, f.tokens_, g, statements_begin);
  return f;
}

MaybeItemFn MaybeItemFn::from_fn(const syntax::OwnedNode& fn) {
  // Tokens and tree are both copied, so the root's id still fits; the copied tree is bound to its
  // own tokens in the call below.
  TokenStream tokens = fn.tokens();
  SyntaxTree tree = fn.tree();
  return from_fn(std::move(tokens), std::move(tree), fn.root());
}

MaybeItemFnView MaybeItemFn::as_ref() const {
  // The pointers lead to this object's members, so a view taken before a move does not follow the
  // parts to their new owner.
  return MaybeItemFnView{&tree_,       &outer_attributes_, &inner_attributes_,
                         &visibility_, &signature_,        &body_braces_,
                         &body_};
}

}  // namespace korvith::expand
