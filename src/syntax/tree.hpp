#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/token.hpp"

namespace korvith::syntax {

// Every kind of syntax node. A node is a kind, a range of tokens of the parsed stream and
// its children; tokens of a node that no child covers are its own (keywords, punctuation,
// names).
#define KORVITH_NODE_KINDS(X)                                                              \
  /* files, attributes, visibility */                                                      \
  X(SourceFile) X(Attr) X(Visibility)                                                      \
  /* items */                                                                              \
  X(Fn) X(Signature) X(Abi) X(Name) X(ParamList) X(Param) X(SelfParam) X(VariadicParam)    \
  X(RetType) X(Struct) X(Enum) X(Union) X(Variant) X(VariantList) X(RecordFieldList)       \
  X(RecordField) X(TupleFieldList) X(TupleField) X(Trait) X(TraitAlias) X(Impl)            \
  X(AssocItemList) X(Module) X(ItemList) X(Use) X(UseTree) X(UseTreeList) X(Const)         \
  X(Static) X(TypeAlias) X(ExternCrate) X(ExternBlock) X(MacroRules) X(MacroCall)          \
  X(MacroDef) X(TokenTree)                                                                 \
  /* generics */                                                                           \
  X(GenericParamList) X(LifetimeParam) X(TypeParam) X(ConstParam) X(WhereClause)           \
  X(WherePred) X(TypeBoundList) X(TypeBound) X(ForBinder) X(Lifetime) X(UseBoundList)      \
  /* paths */                                                                              \
  X(Path) X(PathSegment) X(QualifiedSelf) X(GenericArgList) X(TypeArg) X(LifetimeArg)      \
  X(ConstArg) X(AssocTypeArg) X(ParenthesizedArgs)                                         \
  /* types */                                                                              \
  X(PathType) X(RefType) X(PtrType) X(SliceType) X(ArrayType) X(TupleType) X(ParenType)    \
  X(FnPtrType) X(ImplTraitType) X(DynTraitType) X(NeverType) X(InferType) X(MacroType)     \
  X(GroupType)                                                                             \
  /* patterns */                                                                           \
  X(IdentPat) X(RefPat) X(RecordPat) X(RecordPatField) X(TuplePat) X(TupleStructPat)       \
  X(SlicePat) X(RangePat) X(LiteralPat) X(PathPat) X(OrPat) X(ParenPat) X(WildcardPat)     \
  X(RestPat) X(MacroPat) X(ConstBlockPat) X(BoxPat) X(GroupPat)                            \
  /* statements */                                                                         \
  X(LetStmt) X(LetElse) X(ItemStmt) X(ExprStmt) X(MacroStmt) X(EmptyStmt)                  \
  /* expressions */                                                                        \
  X(BlockExpr) X(Label) X(LiteralExpr) X(PathExpr) X(MacroExpr) X(ArrayExpr)               \
  X(RepeatExpr) X(TupleExpr) X(ParenExpr) X(GroupExpr) X(StructExpr) X(StructExprField)    \
  X(StructExprBase) X(BinaryExpr) X(AssignExpr) X(CompoundAssignExpr) X(UnaryExpr)         \
  X(RefExpr) X(RawRefExpr) X(CastExpr) X(TryExpr) X(AwaitExpr) X(FieldExpr)                \
  X(MethodCallExpr) X(CallExpr) X(ArgList) X(IndexExpr) X(RangeExpr) X(ClosureExpr)        \
  X(ClosureParam) X(IfExpr) X(LetExpr) X(MatchExpr) X(MatchArm) X(MatchGuard) X(WhileExpr) \
  X(LoopExpr) X(ForExpr) X(BreakExpr) X(ContinueExpr) X(ReturnExpr) X(YieldExpr)           \
  X(BecomeExpr) X(UnderscoreExpr) X(ConstBlockExpr) X(TypeAscribeExpr) X(VerbatimExpr)

enum class NodeKind : std::uint16_t {
#define KORVITH_NODE_ENUM(name) name,
  KORVITH_NODE_KINDS(KORVITH_NODE_ENUM)
#undef KORVITH_NODE_ENUM
};

std::string_view node_kind_name(NodeKind kind);

// Flags a node may carry, by kind.
namespace flag {
inline constexpr std::uint16_t kInner = 1;        // Attr: `#![...]`
inline constexpr std::uint16_t kConst = 1 << 1;   // Signature, BlockExpr, PtrType
inline constexpr std::uint16_t kAsync = 1 << 2;   // Signature, BlockExpr, ClosureExpr
inline constexpr std::uint16_t kUnsafe = 1 << 3;  // Signature, BlockExpr, Impl, Trait
inline constexpr std::uint16_t kMut = 1 << 4;     // RefType, PtrType, RefPat, IdentPat, SelfParam
inline constexpr std::uint16_t kRef = 1 << 5;     // IdentPat `ref`, SelfParam `&self`
inline constexpr std::uint16_t kMove = 1 << 6;    // BlockExpr, ClosureExpr
inline constexpr std::uint16_t kSemi = 1 << 7;    // ExprStmt, MacroStmt: ends in `;`
inline constexpr std::uint16_t kAt = 1 << 8;      // IdentPat with `@ subpattern`
inline constexpr std::uint16_t kLeadingColons = 1 << 9;  // Path starting with `::`
inline constexpr std::uint16_t kTyped = 1 << 10;  // SelfParam `self: Type`
}  // namespace flag

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xffffffffu;

// Stored in post-order: a node comes after all of its descendants, and `size` counts them,
// so the node's subtree is the index range [id - size, id].
struct Node {
  NodeKind kind;
  std::uint16_t flags;
  std::uint32_t begin;  // first token (index into the parsed stream)
  std::uint32_t end;    // one past the last token
  std::uint32_t size;   // number of descendants
};

class SyntaxTree {
 public:
  explicit SyntaxTree(const TokenStream& tokens) : tokens_(&tokens) {}

  const TokenStream& tokens() const { return *tokens_; }
  const Node& operator[](NodeId id) const { return nodes_[id]; }
  Node& operator[](NodeId id) { return nodes_[id]; }
  std::size_t node_count() const { return nodes_.size(); }
  NodeId last() const { return static_cast<NodeId>(nodes_.size() - 1); }

  NodeKind kind(NodeId id) const { return nodes_[id].kind; }
  bool has(NodeId id, std::uint16_t f) const { return (nodes_[id].flags & f) != 0; }

  // Direct children, in source order.
  std::vector<NodeId> children(NodeId id) const;
  // The first direct child of the given kind, or kNoNode.
  NodeId child(NodeId id, NodeKind kind) const;
  // All direct children of the given kind, in source order.
  std::vector<NodeId> children_of(NodeId id, NodeKind kind) const;

  // The span standing for a node: its first token's span (a group's whole span), or the
  // call site for a node without tokens.
  Span node_span(NodeId id) const;

  // Appends exactly the node's tokens, with their spans.
  void print(NodeId id, TokenStream& out) const;
  // The same, but assembled from each node's own tokens and its children's prints, so that
  // comparing it with the input checks that the tree's structure is sound.
  void print_walk(NodeId id, TokenStream& out) const;
  // Span-blind equality of two nodes' tokens.
  bool same(NodeId a, const SyntaxTree& other, NodeId b) const;

  // Used by the parser and by owners that move their tokens.
  std::vector<Node>& nodes() { return nodes_; }
  void rebind(const TokenStream& tokens) { tokens_ = &tokens; }

 private:
  const TokenStream* tokens_;
  std::vector<Node> nodes_;
};

// The nodes completed at the top level between two node counts of a tree (e.g. the
// attributes one grammar call added), in source order.
std::vector<NodeId> top_level_nodes(const SyntaxTree& tree, std::size_t from, std::size_t to);

// The index of a node's brace-group token (a block's braces: the last tree of its range
// that is a brace group, seen through the none-delimited group a `$b:block` fragment puts
// around it), or the node's end when it has none.
std::size_t block_braces_index(const SyntaxTree& tree, NodeId block);

}  // namespace korvith::syntax
