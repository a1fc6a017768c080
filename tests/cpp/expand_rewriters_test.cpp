// path_to_string, the impl-Trait eraser, the identifier and type renamer, and the visitor's
// traversal underneath them: which identifiers and types it reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand/params.hpp"
#include "expand/rewriters.hpp"
#include "support/expand_support.hpp"
#include "syntax/grammar.hpp"
#include "syntax/internal.hpp"
#include "syntax/parser.hpp"
#include "syntax/visitor.hpp"

namespace korvith::expand {
namespace {

using syntax::NodeId;
using syntax::NodeKind;
using syntax::OwnedNode;
using test::parse_expr;
using test::parse_fn;
using test::parse_type;

struct Case {
  const char* input;
  const char* expected;
};

TEST(PathToString, SegmentsWithoutLeadingColonsOrArguments) {
  const std::vector<Case> types = {
      {"a::b::c", "a::b::c"},
      {"::a::b", "a::b"},
      {"foo", "foo"},
      {"Vec<u8>", "Vec"},
      {"std::collections::HashMap<K, V>", "std::collections::HashMap"},
      {"Fn(u8) -> u8", "Fn"},
      {"<T as Trait>::X", "Trait::X"},
      {"<T>::X", "X"},
      // A qualified trait: its own trait first, then its segments.
      {"<T as <U as V>::W>::X", "V::W::X"},
      {"<T as <U as <S as R>::V>::W>::X::Y", "R::V::W::X::Y"},
      {"r#type::r#match", "r#type::r#match"},
  };
  for (const Case& c : types) {
    auto parsed = parse_type(c.input);
    ASSERT_TRUE(parsed->ok) << c.input << ": " << parsed->error;
    EXPECT_EQ(path_to_string(parsed->tree, parsed->find(NodeKind::Path)), c.expected) << c.input;
  }
  const std::vector<Case> exprs = {
      {"Box::<T>::pin", "Box::pin"},
      {"::std::boxed::Box::<T>::pin", "std::boxed::Box::pin"},
      {"self", "self"},
      {"crate::x", "crate::x"},
      // Segments handed over in none-delimited groups (macro fragments).
      {"$(Box)::pin", "Box::pin"},
      {"$(std)::$(boxed)::Box::pin", "std::boxed::Box::pin"},
  };
  for (const Case& c : exprs) {
    auto parsed = parse_expr(c.input);
    ASSERT_TRUE(parsed->ok) << c.input << ": " << parsed->error;
    EXPECT_EQ(path_to_string(parsed->tree, parsed->find(NodeKind::Path)), c.expected) << c.input;
  }
}

// `<T as <T as ... <T as X>::A ...>::A>::A`, `depth` qualified selves deep, built by hand in
// post-order (the parser's own depth limit is not what is tested here). Tokens: `< T as`
// per level, `X`, then `> : : A` per level from the innermost out.
syntax::TokenStream qualified_chain_tokens(std::size_t depth) {
  syntax::TokenStream ts;
  for (std::size_t k = 0; k < depth; ++k) {
    ts.push_punct('<', syntax::Spacing::Alone, syntax::kCallSite);
    ts.push_ident("T", syntax::kCallSite);
    ts.push_ident("as", syntax::kCallSite);
  }
  ts.push_ident("X", syntax::kCallSite);
  for (std::size_t k = 0; k < depth; ++k) {
    ts.push_punct('>', syntax::Spacing::Alone, syntax::kCallSite);
    ts.push_op("::", syntax::kCallSite);
    ts.push_ident("A", syntax::kCallSite);
  }
  return ts;
}

void build_qualified_chain(syntax::SyntaxTree& tree, std::size_t depth) {
  std::vector<syntax::Node>& nodes = tree.nodes();
  auto add = [&](NodeKind kind, std::size_t begin, std::size_t end, std::size_t size) {
    nodes.push_back(syntax::Node{kind, 0, static_cast<std::uint32_t>(begin),
                                 static_cast<std::uint32_t>(end),
                                 static_cast<std::uint32_t>(size)});
  };
  const std::size_t x = 3 * depth;
  // The self type `T` of every level, outermost first.
  for (std::size_t k = 0; k < depth; ++k) {
    add(NodeKind::PathSegment, 3 * k + 1, 3 * k + 2, 0);
    add(NodeKind::Path, 3 * k + 1, 3 * k + 2, 1);
    add(NodeKind::PathType, 3 * k + 1, 3 * k + 2, 2);
  }
  // The innermost trait path `X`, then each level around the one inside it.
  add(NodeKind::PathSegment, x, x + 1, 0);
  add(NodeKind::Path, x, x + 1, 1);
  std::size_t inner_count = 2;  // nodes of the path one level in
  for (std::size_t j = 0; j < depth; ++j) {
    const std::size_t k = depth - 1 - j;
    const std::size_t close = x + 1 + 4 * j;  // this level's `>`
    add(NodeKind::PathType, nodes.back().begin, nodes.back().end, inner_count);
    // QualifiedSelf: its `T` (3 nodes, placed first in post-order) and the trait.
    const std::size_t qself_size = 3 + inner_count + 1;
    add(NodeKind::QualifiedSelf, 3 * k, close + 1, qself_size);
    add(NodeKind::PathSegment, close + 3, close + 4, 0);
    add(NodeKind::Path, 3 * k, close + 4, qself_size + 2);
    inner_count = qself_size + 3;
  }
}

TEST(PathToString, AQualifiedChainOfAnyDepthDoesNotExhaustTheStack) {
  // A small chain checks the hand-built tree against the parser's.
  {
    const syntax::TokenStream ts = qualified_chain_tokens(2);
    syntax::SyntaxTree tree(ts);
    // The T nodes of both levels come first in this tree; the parser interleaves them, so
    // only the result is compared.
    build_qualified_chain(tree, 2);
    auto parsed = parse_type("<T as <T as X>::A>::A");
    ASSERT_TRUE(parsed->ok) << parsed->error;
    EXPECT_EQ(path_to_string(tree, tree.last()),
              path_to_string(parsed->tree, parsed->find(NodeKind::Path)));
    EXPECT_EQ(path_to_string(tree, tree.last()), "X::A::A");
  }
  constexpr std::size_t kDepth = 200000;
  const syntax::TokenStream ts = qualified_chain_tokens(kDepth);
  syntax::SyntaxTree tree(ts);
  build_qualified_chain(tree, kDepth);
  const std::string s = path_to_string(tree, tree.last());
  EXPECT_EQ(s.size(), 1u + 3u * kDepth);
  EXPECT_EQ(s.substr(0, 7), "X::A::A");
}

TEST(EraseImplTrait, EveryImplTraitBecomesUnderscoreAtItsSpan) {
  const std::vector<Case> cases = {
      {"impl Iterator<Item = u8>", "_@impl"},
      {"Vec<impl Debug>", "Vec@Vec <@< _@impl >@>"},
      {"(impl A, u8)", "(@(_@impl ,@, u8@u8)@)"},
      {"&'a impl Trait", "&@& '@'a@' _@impl"},
      {"Result<impl A, impl B>", "Result@Result <@< _@impl ,@, _@impl#2 >@>"},
      // The bounds of a replaced type are not visited.
      {"impl A<impl B>", "_@impl"},
      {"Box<dyn Fn(impl A) -> u8>", "Box@Box <@< dyn@dyn Fn@Fn (@(_@impl)@) -@->@> u8@u8 >@>#2"},
      {"Vec<u8>", "Vec@Vec <@< u8@u8 >@>"},
      // Inside a none-delimited group (a `$t:ty` fragment), which is kept.
      {"Vec<$(impl A + B)>", "Vec@Vec <@<<none>@<none>_@impl</none>@</none> >@>"},
      {"$(impl A + B)", "<none>@<none>_@impl</none>@</none>"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_type(c.input);
    ASSERT_TRUE(parsed->ok) << c.input << ": " << parsed->error;
    const OwnedNode erased = erase_impl_trait(parsed->tree, parsed->root());
    EXPECT_EQ(parsed->source->marked(erased.tokens()), c.expected) << c.input;
    EXPECT_EQ(erased.kind(), parsed->tree.kind(parsed->root())) << c.input;
  }
}

TEST(EraseImplTrait, ATypeWithoutImplTraitComesBackEqual) {
  for (const char* input : {"u8", "Vec<Option<&'a str>>", "fn(u8) -> !", "<T as Tr>::X"}) {
    auto parsed = parse_type(input);
    ASSERT_TRUE(parsed->ok) << input << ": " << parsed->error;
    const OwnedNode erased = erase_impl_trait(parsed->tree, parsed->root());
    const syntax::Node& n = parsed->tree[parsed->root()];
    EXPECT_TRUE(syntax::same_tokens(erased.tokens(), 0, erased.tokens().size(),
                                    parsed->tree.tokens(), n.begin, n.end))
        << input;
    // Spans too.
    for (std::size_t i = 0; i < erased.tokens().size(); ++i) {
      EXPECT_EQ(erased.tokens()[i].span, parsed->tree.tokens()[n.begin + i].span) << input;
    }
  }
}

// Applies a renamer built as span construction builds it: the parameters of `fn` give the
// identifier renames (exposed name to binding name), and with a self type (the path type
// `Imp` of the signature) `Self` is renamed too. `fn` and `value` are one source, so every
// span printed is named by the token it came from.
std::string rename(const std::string& fn, const std::string& value, bool with_self_type) {
  auto src = test::lex_source(fn + "\n" + value);
  if (!src->ok) return "lex error: " + src->lex_error;
  syntax::SyntaxTree tree(src->tokens);
  syntax::Parser p(src->tokens, tree);
  if (!syntax::grammar::parse_fn_item(p)) return "parse error: " + p.take_error().message();
  const NodeId fn_node = tree.last();
  if (!syntax::grammar::parse_expr(p) || !p.expect_end()) {
    return "parse error: " + p.take_error().message();
  }
  const NodeId expr = tree.last();
  OwnedNode self_type;
  if (with_self_type) {
    for (NodeId id = 0; id <= fn_node; ++id) {
      if (tree.kind(id) == NodeKind::PathType) {
        self_type = OwnedNode::extract(tree, id);
        break;
      }
    }
  }
  const auto entries =
      param_list(tree, tree.child(tree.child(fn_node, NodeKind::Signature), NodeKind::ParamList),
                 with_self_type ? &self_type : nullptr);
  std::vector<IdentAndTypesRenamer::IdentRename> idents;
  for (const ParamEntry& e : entries) idents.push_back({e.exposed, e.binding});
  std::vector<IdentAndTypesRenamer::TypeRename> types;
  if (with_self_type) types.push_back({"Self", self_type});
  IdentAndTypesRenamer renamer(std::move(types), std::move(idents));
  OwnedNode node = OwnedNode::extract(tree, expr);
  renamer.apply(node);
  return src->marked(node.tokens());
}

TEST(IdentAndTypesRenamer, InnerFunctionShape) {
  const std::string fn = "fn inner(_self: &Imp, x: u8) {}";
  // `self` becomes the binding `_self`, with the parameter's span.
  EXPECT_EQ(rename(fn, "self.0", true), "_self@_self .@. 0@0");
  // `Self` as a whole type becomes `Imp` with the spans of the signature's `Imp`.
  EXPECT_EQ(rename(fn, "std::any::type_name::<Self>()", true),
            "std@std :@:#3:@:#4 any@any :@:#5:@:#6 type_name@type_name :@:#7:@:#8<@< Imp@Imp >@> "
            "(@(#2)@)#2");
  // Types are not entered: `&Self` stays.
  EXPECT_EQ(rename(fn, "x as &Self", true), "x@x as@as &@&#2 Self@Self");
}

TEST(IdentAndTypesRenamer, MethodNamesAndFieldNamesAreIdentifiersToo) {
  const std::string fn = "fn f(v: Vec<u8>, len: usize) {}";
  EXPECT_EQ(rename(fn, "v.len()", false), "v@v .@. len@len (@(#2)@)#2");
  EXPECT_EQ(rename(fn, "s.len", false), "s@s .@. len@len");
}

TEST(IdentAndTypesRenamer, MacroInvocationsAreNotEntered) {
  const std::string fn = "fn inner(_self: &Imp) {}";
  EXPECT_EQ(rename(fn, "format!(\"{}\", self.0)", true),
            "format@format !@! (@(#2\"{}\"@\"{}\" ,@, self@self .@. 0@0)@)#2");
}

// The pairs are compared in order, each with the identifier as the earlier ones left it.
// The names come from `a b c d a b a` and the value after it, one source.
std::string rename_with(const std::vector<std::pair<int, int>>& pairs, const std::string& value) {
  auto src = test::lex_source("a b c d a b a\n" + value);
  if (!src->ok) return "lex error: " + src->lex_error;
  const syntax::TokenStream& ts = src->tokens;
  syntax::SyntaxTree tree(ts);
  syntax::Parser p(ts, tree, syntax::kCallSite, 7, ts.size());
  if (!syntax::grammar::parse_expr(p) || !p.expect_end()) {
    return "parse error: " + p.take_error().message();
  }
  std::vector<IdentAndTypesRenamer::IdentRename> renames;
  for (const auto& [find, put] : pairs) renames.push_back({ts[find], ts[put]});
  IdentAndTypesRenamer renamer({}, std::move(renames));
  OwnedNode node = OwnedNode::extract(tree, tree.last());
  renamer.apply(node);
  return src->marked(node.tokens());
}

TEST(IdentAndTypesRenamer, RenamesAreChainedInListOrder) {
  // Tokens 0 to 6: a b c d a#2 b#2 a#3.
  // a -> b, then b -> c: `a` ends as `c`, and so does `b`.
  EXPECT_EQ(rename_with({{0, 1}, {1, 2}}, "a + b + d"), "c@c +@+ c@c +@+#2 d@d#2");
  // In the other order a `b` made from `a` is not compared again with the earlier pair.
  EXPECT_EQ(rename_with({{1, 2}, {0, 1}}, "a + b"), "b@b +@+ c@c");
  // The same name twice: the later pair gives the span.
  EXPECT_EQ(rename_with({{0, 4}, {0, 6}}, "a.a()"), "a@a#3 .@. a@a#3 (@()@)");
  // A cycle runs through the list once: a -> b -> a.
  EXPECT_EQ(rename_with({{0, 1}, {1, 4}}, "a"), "a@a#2");
  EXPECT_EQ(rename_with({{0, 1}, {1, 4}}, "b"), "a@a#2");
}

TEST(IdentAndTypesRenamer, EmptyListsChangeNothing) {
  EXPECT_EQ(rename("fn f() {}", "self.a + Self::B", false),
            "self@self .@. a@a +@+ Self@Self :@::@:#2 B@B");
}

// Records what the traversal reaches: identifiers by text, types by kind (not walked into
// unless `walk_types`).
class Recording : public syntax::VisitorMut {
 public:
  explicit Recording(bool walk_types) : walk_types_(walk_types) {}
  std::string seen;

 protected:
  void visit_type(NodeId id) override {
    seen += std::string(seen.empty() ? "" : " ") + "<" +
            std::string(syntax::node_kind_name(tree().kind(id))) + ">";
    if (walk_types_) walk(id);
  }
  void visit_ident(std::size_t index) override {
    seen += std::string(seen.empty() ? "" : " ") + std::string(tokens()[index].text);
  }

 private:
  bool walk_types_;
};

std::string reached(const char* expr, bool walk_types) {
  auto parsed = parse_expr(expr);
  if (!parsed->ok) return "parse error: " + parsed->error;
  Recording r(walk_types);
  syntax::Rewrite rw(parsed->tree);
  r.traverse(parsed->tree, parsed->root(), rw);
  return r.seen;
}

TEST(VisitorMut, IdentifiersTheTraversalReaches) {
  const std::vector<Case> cases = {
      {"self.a.b(c)", "self a b c"},
      {"x.0.1 + y.z", "x y z"},
      {"crate::x + super::y + Self::z", "crate x super y Self z"},
      {"S { f: v, ..base }", "S f v base"},
      {"move |p| p + q", "p p q"},
      {"async move { a.await }", "a"},
      {"&raw const r", "r"},
      {"if let Some(v) = o { v } else { w }", "Some v o v w"},
      {"{ let y = 1; y }", "y y"},
      {"'outer: loop { break 'outer; }", "outer outer"},
      {"format!(\"{}\", hidden) + shown", "format shown"},
      {"m![a, b]", "m"},
      {"a as T", "a <PathType>"},
      {"f::<G>(x)", "f <PathType> x"},
      {"|p: P| -> R { p }", "p <PathType> <PathType> p"},
      {"<T as Tr>::f()", "<PathType> Tr f"},
      {"match x { Some(y) if y > 0 => y, _ => 0 }", "x Some y y y"},
      {"#[attr(ignored)] z", "attr z"},
  };
  for (const Case& c : cases) EXPECT_EQ(reached(c.input, false), c.expected) << c.input;
}

// `$crate` (the identifier a macro_rules expansion hands over for its crate root; source
// text cannot write it) is a path keyword for the grammar and the visitor alike.
TEST(VisitorMut, DollarCrateStartsAPathAndIsReached) {
  syntax::TokenStream ts;
  ts.push_ident("$crate", syntax::kCallSite);
  ts.push_op("::", syntax::kCallSite);
  ts.push_ident("f", syntax::kCallSite);
  ts.close_group(ts.open_group(syntax::Delimiter::Parenthesis, syntax::kCallSite));
  syntax::SyntaxTree tree(ts);
  syntax::Parser p(ts, tree);
  ASSERT_TRUE(syntax::grammar::parse_expr(p) && p.expect_end()) << p.take_error().message();
  EXPECT_EQ(tree.kind(tree.last()), NodeKind::CallExpr);
  const NodeId path = tree.child(tree.child(tree.last(), NodeKind::PathExpr), NodeKind::Path);
  EXPECT_EQ(tree.children_of(path, NodeKind::PathSegment).size(), 2u);
  Recording r(false);
  syntax::Rewrite rw(tree);
  r.traverse(tree, tree.last(), rw);
  EXPECT_EQ(r.seen, "$crate f");
  EXPECT_TRUE(syntax::grammar::detail::is_path_keyword("$crate"));
}

TEST(VisitorMut, TheDefaultTypeHookWalksIntoTypes) {
  EXPECT_EQ(reached("a as Vec<T>", true), "a <PathType> Vec <PathType> T");
  EXPECT_EQ(reached("f::<&'a [u8]>()", true), "f <RefType> a <SliceType> <PathType> u8");
}

TEST(VisitorMut, ADeepChainDoesNotExhaustTheStack) {
  std::string expr = "a";
  for (int i = 0; i < 20000; ++i) expr += " + a";
  auto parsed = parse_expr(expr);
  if (!parsed->ok) GTEST_SKIP() << "the parser refuses it: " << parsed->error;
  Recording r(false);
  syntax::Rewrite rw(parsed->tree);
  r.traverse(parsed->tree, parsed->root(), rw);
  EXPECT_EQ(r.seen.size(), 20001u * 2 - 1);
}

TEST(Rewrite, ReplacementsInsideGroupsRebuildThemWithTheirSpans) {
  auto parsed = parse_expr("f((a, [b]), c)");
  ASSERT_TRUE(parsed->ok) << parsed->error;
  syntax::Rewrite rw(parsed->tree);
  // Replace `b` (inside two groups) and `c`.
  const auto& ts = parsed->tree.tokens();
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].is_ident("b") || ts[i].is_ident("c")) {
      syntax::TokenStream x;
      x.push_ident(ts[i].is_ident("b") ? "B" : "C", syntax::kCallSite);
      rw.replace_token(i, std::move(x));
    }
  }
  syntax::TokenStream out;
  rw.print(parsed->root(), out);
  EXPECT_EQ(parsed->source->marked(out), "f@f (@((@(#2a@a ,@, [@[B]@])@) ,@,#2 C)@)#2");
}

}  // namespace
}  // namespace korvith::expand
