/*
 * Works out which names a function's parameters bind and whether each is recorded as a plain value
 * or through the debug wrapper. param_list walks the parameters in order, asks parse_from_ty how
 * the declared type is recorded, and hands that answer to param_names, which walks the pattern and
 * attaches it to the names found. Decisions rest on syntax alone: types are compared by name and
 * never resolved. Node kinds that do not fit are passed over without an error.
 */
#include "expand/params.hpp"

#include <algorithm>
#include <utility>

#include "syntax/visitor.hpp"

namespace korvith::expand {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::Token;
using syntax::TokenStream;

namespace {

// A node that covers exactly one none-delimited group: what a macro fragment hands over.
bool is_invisible_group(const SyntaxTree& tree, NodeId id) {
  const syntax::Node& n = tree[id];
  // An empty node has no token of its own to look at.
  if (n.begin >= n.end) return false;
  const Token& t = tree.tokens()[n.begin];
  return t.is_group(syntax::Delimiter::None) && t.end == n.end;
}

// The type node among a node's direct children (after a lifetime, say), or kNoNode.
NodeId type_child(const SyntaxTree& tree, NodeId id) {
  for (NodeId c : tree.children(id)) {
    if (syntax::is_type_kind(tree.kind(c))) return c;
  }
  return syntax::kNoNode;
}

// The binding identifier of an IdentPat: its own identifier that is not `ref` or `mut`, seen
// through the none-delimited group a `$p:pat` fragment puts around it.
const Token* ident_pat_name(const SyntaxTree& tree, NodeId pat) {
  const syntax::Node& n = tree[pat];
  const TokenStream& ts = tree.tokens();
  const std::vector<NodeId> children = tree.children(pat);
  std::size_t next_child = 0;
  for (std::size_t i = n.begin; i < n.end;) {
    if (next_child < children.size() && tree[children[next_child]].begin <= i) {
      // Child nodes are jumped over whole, so an identifier inside one is not mistaken for the
      // binding. The maximum keeps the walk from stepping back when a child ends at or before the
      // current position.
      i = std::max<std::size_t>(i, tree[children[next_child]].end);
      ++next_child;
      continue;
    }
    // Only the look at the token goes through the group; the advance below still steps over the
    // complete group. For `ref mut x` the first two identifiers are passed over and `x` is
    // returned.
    const Token& t = ts[syntax::see_through_none(ts, i)];
    if (t.is_ident() && t.text != "ref" && t.text != "mut") return &t;
    i = ts.tree_end(i);
  }
  return nullptr;
}

}  // namespace

RecordType RecordType::parse_from_ty(const SyntaxTree& tree, NodeId ty) {
  // References are looked through, as often as they are written.
  while (ty != syntax::kNoNode && tree.kind(ty) == NodeKind::RefType &&
         !is_invisible_group(tree, ty)) {
    ty = type_child(tree, ty);
  }
  if (ty == syntax::kNoNode || tree.kind(ty) != NodeKind::PathType ||
      is_invisible_group(tree, ty)) {
    return Debug;
  }
  const NodeId path = tree.child(ty, NodeKind::Path);
  if (path == syntax::kNoNode) return Debug;
  const std::vector<NodeId> segments = tree.children_of(path, NodeKind::PathSegment);
  if (segments.empty()) return Debug;
  const syntax::Node& last = tree[segments.back()];
  if (last.begin >= last.end) return Debug;
  // Only the segment's leading identifier counts, not its generic arguments: `std::string::String`
  // and `Wrapping<u8>` give Value, while `Option<u32>` gives Debug.
  const Token& ident = tree.tokens()[last.begin];
  if (!ident.is_ident()) return Debug;
  for (std::string_view name : VALUE_TYPE_NAMES) {
    if (ident.text == name) return Value;
  }
  return Debug;
}

std::vector<NamePair> param_names(const SyntaxTree& tree, NodeId pat, RecordType rt) {
  std::vector<NamePair> out;
  // Depth-first, left to right, with an explicit stack: patterns may nest deeply.
  struct Item {
    NodeId pat;
    RecordType rt;
  };
  std::vector<Item> stack{{pat, rt}};
  auto push_elements = [&](const std::vector<NodeId>& elements) {
    // Pushed in reverse, because the stack hands back the last one first: for `(a, b)`, `b` goes
    // in before `a`, so `a` comes out first.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      // The declared type describes the whole parameter, not its parts. In `Wrapping(x):
      // Wrapping<T>` the type gives Value, but `x` is a `T` and so takes Debug.
      stack.push_back(Item{*it, RecordType::Debug});
    }
  };
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    switch (tree.kind(item.pat)) {
      case NodeKind::IdentPat:
        if (const Token* name = ident_pat_name(tree, item.pat)) {
          out.push_back(NamePair{*name, item.rt});
        }
        break;
      case NodeKind::RefPat:
      // A `$p:pat` fragment of several trees (`mut x`, `Point { x, y }`): the pattern inside
      // binds the names.
      case NodeKind::GroupPat:
        for (NodeId c : tree.children(item.pat)) {
          if (syntax::is_pattern_kind(tree.kind(c))) {
            // The record type passes through unchanged, since the inner pattern is not a part of a
            // larger value: `&x: &u32` records `x` as Value.
            stack.push_back(Item{c, item.rt});
            break;
          }
        }
        break;
      case NodeKind::RecordPat: {
        std::vector<NodeId> bindings;
        for (NodeId field : tree.children_of(item.pat, NodeKind::RecordPatField)) {
          for (NodeId c : tree.children(field)) {
            if (syntax::is_pattern_kind(tree.kind(c))) {
              bindings.push_back(c);
              break;
            }
          }
        }
        push_elements(bindings);
        break;
      }
      case NodeKind::TuplePat:
      case NodeKind::TupleStructPat: {
        std::vector<NodeId> elements;
        for (NodeId c : tree.children(item.pat)) {
          if (syntax::is_pattern_kind(tree.kind(c))) elements.push_back(c);
        }
        push_elements(elements);
        break;
      }
      default: break;  // binds nothing recordable
    }
  }
  return out;
}

std::vector<ParamEntry> param_list(const SyntaxTree& tree, NodeId params,
                                   const syntax::OwnedNode* self_type) {
  std::vector<ParamEntry> out;
  // A signature without a parameter list gives no entries.
  if (params == syntax::kNoNode) return out;
  for (NodeId param : tree.children(params)) {
    std::vector<NamePair> pairs;
    if (tree.kind(param) == NodeKind::SelfParam) {
      // A receiver such as `&mut self` is more than one token, so a single `self` identifier is
      // made up for it.
      Token self;
      self.kind = syntax::TokenKind::Ident;
      self.text = "self";
      self.span = tree.node_span(param);
      pairs.push_back(NamePair{self, RecordType::Debug});
    } else if (tree.kind(param) == NodeKind::Param) {
      NodeId pattern = syntax::kNoNode;
      NodeId type = syntax::kNoNode;
      for (NodeId c : tree.children(param)) {
        // A type is accepted only once the pattern has been found, so the two are told apart by
        // order as well as by kind.
        if (pattern == syntax::kNoNode && syntax::is_pattern_kind(tree.kind(c))) {
          pattern = c;
        } else if (pattern != syntax::kNoNode && syntax::is_type_kind(tree.kind(c))) {
          type = c;
          break;
        }
      }
      // Such a parameter gives no entry, so it is neither recorded nor known to the skip check.
      if (pattern == syntax::kNoNode || type == syntax::kNoNode) continue;
      pairs = param_names(tree, pattern, RecordType::parse_from_ty(tree, type));
    } else {
      continue;  // a variadic part records nothing
    }
    for (NamePair& pair : pairs) {
      Token exposed = pair.ident;
      // Only the exposed copy is renamed. For `_self: Foo` the entry pairs `self` with `_self`, so
      // the span field is called `self` while the generated code reads `_self`.
      if (self_type != nullptr && pair.ident.text == "_self") exposed.text = "self";
      out.push_back(ParamEntry{exposed, pair.ident, pair.record_type});
    }
  }
  return out;
}

}  // namespace korvith::expand
