#include "syntax/visitor.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "syntax/internal.hpp"
#include "syntax/parser.hpp"

namespace korvith::syntax {

// ---- Rewrite ----

void Rewrite::add(std::uint32_t begin, std::uint32_t end, TokenStream tokens) {
  auto at = std::upper_bound(replacements_.begin(), replacements_.end(), begin,
                             [](std::uint32_t b, const Replacement& r) { return b < r.begin; });
  if (at != replacements_.begin()) {
    Replacement& prev = *(at - 1);
    if (prev.begin == begin && prev.end == end) {
      prev.tokens = std::move(tokens);
      return;
    }
  }
  replacements_.insert(at, Replacement{begin, end, std::move(tokens)});
}

void Rewrite::replace_node(NodeId id, TokenStream tokens) {
  const Node& n = (*tree_)[id];
  if (n.begin >= n.end) return;
  add(n.begin, n.end, std::move(tokens));
}

void Rewrite::replace_token(std::size_t index, TokenStream tokens) {
  const TokenStream& ts = tree_->tokens();
  if (index >= ts.size()) return;
  add(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(ts.tree_end(index)),
      std::move(tokens));
}

const TokenStream* Rewrite::replacement(std::size_t begin, std::size_t end) const {
  for (const Replacement& r : replacements_) {
    if (r.begin == begin && r.end == end) return &r.tokens;
  }
  return nullptr;
}

void Rewrite::print(NodeId id, TokenStream& out) const {
  const Node& n = (*tree_)[id];
  print_range(n.begin, n.end, out);
}

void Rewrite::print_range(std::size_t begin, std::size_t end, TokenStream& out) const {
  const TokenStream& ts = tree_->tokens();
  const std::size_t count = replacements_.size();
  std::size_t k = static_cast<std::size_t>(
      std::lower_bound(replacements_.begin(), replacements_.end(), begin,
                       [](const Replacement& r, std::size_t b) { return r.begin < b; }) -
      replacements_.begin());
  struct Open {
    std::size_t out_index;
    std::size_t end;
  };
  std::vector<Open> open;  // groups rebuilt because a replacement lies inside them
  std::size_t i = begin;
  while (!open.empty() || i < end) {
    if (!open.empty() && i >= open.back().end) {
      out.close_group(open.back().out_index);
      open.pop_back();
      continue;
    }
    while (k < count && replacements_[k].begin < i) ++k;
    if (k < count && replacements_[k].begin == i && replacements_[k].end > i) {
      out.append(replacements_[k].tokens);
      i = replacements_[k].end;
      ++k;
      continue;
    }
    const Token& t = ts[i];
    const std::size_t tree_end = ts.tree_end(i);
    if (t.is_group() && k < count && replacements_[k].begin < tree_end) {
      open.push_back(Open{out.open_group(t.delimiter, t.span, t.open, t.close), tree_end});
      i = i + 1;
      continue;
    }
    out.append_range(ts, i, tree_end);
    i = tree_end;
  }
}

// ---- node classes ----

namespace {

// Nodes whose own tokens are not syntax the traversal looks at: only their child nodes
// (an attribute's path) are visited, and their groups are not entered except to reach
// those children.
bool own_tokens_opaque(NodeKind kind) { return node_category(kind) == NodeCategory::Opaque; }

// Nodes whose own delimited groups hold unparsed tokens: never entered.
bool own_groups_opaque(NodeKind kind) { return node_category(kind) == NodeCategory::Unparsed; }

// Words that are keywords only where a particular node kind puts them.
bool is_contextual_keyword(NodeKind kind, std::string_view text) {
  switch (kind) {
    case NodeKind::RawRefExpr: return text == "raw";
    case NodeKind::Union: return text == "union";
    case NodeKind::Trait: return text == "auto";
    case NodeKind::MacroRules: return text == "macro_rules";
    case NodeKind::Fn:
    case NodeKind::Signature:
    case NodeKind::Impl:
    case NodeKind::Const:
    case NodeKind::Static:
    case NodeKind::TypeAlias: return text == "default" || text == "safe";
    default: return false;
  }
}

}  // namespace

// ---- VisitorMut ----

void VisitorMut::traverse(const SyntaxTree& tree, NodeId root, Rewrite& rewrite) {
  tree_ = &tree;
  rewrite_ = &rewrite;
  stack_.clear();
  stack_.push_back(Task{root, false, 0, 0, {}});
  while (!stack_.empty()) {
    if (!stack_.back().scan) {
      const NodeId id = stack_.back().node;
      stack_.pop_back();
      visit(id);
      continue;
    }
    scan(stack_.back());
  }
  tree_ = nullptr;
  rewrite_ = nullptr;
}

void VisitorMut::visit(NodeId id) {
  if (is_type_kind(tree_->kind(id))) {
    visit_type(id);
  } else {
    walk(id);
  }
}

void VisitorMut::walk(NodeId id) {
  if (tree_ == nullptr) return;
  const Node& n = (*tree_)[id];
  stack_.push_back(Task{id, true, n.begin, 0, tree_->children(id)});
}

// Advances the scan task at the top of the stack up to its next child (pushed to be visited
// first) or its next reached identifier (handed to the hook); pops it when done. The task
// is updated before anything is pushed or any hook runs, since either may move the stack.
void VisitorMut::scan(Task& task) {
  const Node& n = (*tree_)[task.node];
  const TokenStream& ts = tree_->tokens();
  const bool opaque_tokens = own_tokens_opaque(n.kind);
  const bool opaque_groups = own_groups_opaque(n.kind);
  while (true) {
    if (task.next_child < task.children.size()) {
      const NodeId c = task.children[task.next_child];
      const Node& cn = (*tree_)[c];
      if (cn.begin <= task.pos || task.pos >= n.end) {
        // The trait of `<T as Trait>::x` is part of the path, not a type of its own: its
        // segments are walked like the path's other segments.
        const bool trait_of_qself = n.kind == NodeKind::QualifiedSelf && task.next_child == 1 &&
                                    cn.kind == NodeKind::PathType;
        ++task.next_child;
        if (cn.end > task.pos) task.pos = cn.end;
        if (trait_of_qself) {
          walk(c);
        } else {
          stack_.push_back(Task{c, false, 0, 0, {}});
        }
        return;
      }
    }
    if (task.pos >= n.end) {
      stack_.pop_back();
      return;
    }
    const std::size_t i = task.pos;
    const Token& t = ts[i];
    if (t.is_group()) {
      task.pos = opaque_groups ? t.end : static_cast<std::uint32_t>(i + 1);
      continue;
    }
    task.pos = static_cast<std::uint32_t>(i + 1);
    if (!t.is_ident() || opaque_tokens) continue;
    const bool lifetime_name =
        i > n.begin && ts[i - 1].is_punct('\'') && ts[i - 1].spacing == Spacing::Joint;
    bool reached = lifetime_name;
    if (!reached) {
      reached = Parser::is_reserved(t.text)
                    ? (n.kind == NodeKind::PathSegment && grammar::detail::is_path_keyword(t.text))
                    : !is_contextual_keyword(n.kind, t.text);
    }
    if (reached) {
      visit_ident(i);
      return;
    }
  }
}

OwnedNode rewrite_owned(const OwnedNode& node, VisitorMut& visitor) {
  if (node.empty()) return node;
  Rewrite rw(node.tree());
  visitor.traverse(node.tree(), node.root(), rw);
  if (rw.empty()) return node;
  TokenStream out;
  rw.print(node.root(), out);
  return OwnedNode::from_tokens(std::move(out), node.kind());
}

}  // namespace korvith::syntax
