#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "syntax/token.hpp"

namespace korvith::syntax {

// Every kind of syntax node, with its category. A node is a kind, a range of tokens of the
// parsed stream and its children; tokens of a node that no child covers are its own
// (keywords, punctuation, names). Every kind is produced by some grammar rule (a test
// checks that the parser tests' tables show each one).
// The kinds stand in groups, several to a line.
// clang-format off
#define KORVITH_NODE_KINDS(X)                                                               \
  /* files, attributes, visibility */                                                       \
  X(SourceFile, None) X(Attr, Opaque) X(Visibility, None)                                   \
  /* items */                                                                               \
  X(Fn, None) X(Signature, None) X(Abi, None) X(Name, None) X(ParamList, None)              \
  X(Param, None) X(SelfParam, None) X(VariadicParam, None) X(RetType, None) X(Struct, None) \
  X(Enum, None) X(Union, None) X(Variant, None) X(VariantList, None)                        \
  X(RecordFieldList, None) X(RecordField, None) X(TupleFieldList, None) X(TupleField, None) \
  X(Trait, None) X(TraitAlias, None) X(Impl, None) X(AssocItemList, None) X(Module, None)   \
  X(ItemList, None) X(Use, None) X(UseTree, None) X(UseTreeList, None) X(Const, None)       \
  X(Static, None) X(TypeAlias, None) X(ExternCrate, None) X(ExternBlock, None)              \
  X(MacroRules, Unparsed) X(MacroCall, Unparsed)                                            \
  /* generics */                                                                            \
  X(GenericParamList, None) X(LifetimeParam, None) X(TypeParam, None) X(ConstParam, None)   \
  X(WhereClause, None) X(WherePred, None) X(TypeBoundList, None) X(TypeBound, None)         \
  X(ForBinder, None) X(Lifetime, None) X(UseBoundList, None)                                \
  /* paths */                                                                               \
  X(Path, None) X(PathSegment, None) X(QualifiedSelf, None) X(GenericArgList, None)         \
  X(TypeArg, None) X(LifetimeArg, None) X(ConstArg, None) X(AssocTypeArg, None)             \
  X(ParenthesizedArgs, None)                                                                \
  /* types */                                                                               \
  X(PathType, Type) X(RefType, Type) X(PtrType, Type) X(SliceType, Type) X(ArrayType, Type) \
  X(TupleType, Type) X(ParenType, Type) X(FnPtrType, Type) X(ImplTraitType, Type)           \
  X(DynTraitType, Type) X(NeverType, Type) X(InferType, Type) X(MacroType, Type)            \
  X(GroupType, Type)                                                                        \
  /* patterns */                                                                            \
  X(IdentPat, Pattern) X(RefPat, Pattern) X(RecordPat, Pattern) X(RecordPatField, None)     \
  X(TuplePat, Pattern) X(TupleStructPat, Pattern) X(SlicePat, Pattern) X(RangePat, Pattern) \
  X(LiteralPat, Pattern) X(PathPat, Pattern) X(OrPat, Pattern) X(ParenPat, Pattern)         \
  X(WildcardPat, Pattern) X(RestPat, Pattern) X(MacroPat, Pattern)                          \
  X(ConstBlockPat, Pattern) X(GroupPat, Pattern)                                            \
  /* statements */                                                                          \
  X(LetStmt, Statement) X(LetElse, None) X(ItemStmt, Statement) X(ExprStmt, Statement)      \
  X(MacroStmt, Statement) X(EmptyStmt, Statement)                                           \
  /* expressions */                                                                         \
  X(BlockExpr, BlockLike) X(Label, None) X(LiteralExpr, None) X(PathExpr, None)             \
  X(MacroExpr, None) X(ArrayExpr, None) X(RepeatExpr, None) X(TupleExpr, None)              \
  X(ParenExpr, None) X(GroupExpr, None) X(StructExpr, None) X(StructExprField, None)        \
  X(StructExprBase, None) X(BinaryExpr, None) X(AssignExpr, None)                           \
  X(CompoundAssignExpr, None) X(UnaryExpr, None) X(RefExpr, None) X(RawRefExpr, None)       \
  X(CastExpr, None) X(TryExpr, None) X(AwaitExpr, None) X(FieldExpr, None)                  \
  X(MethodCallExpr, None) X(CallExpr, None) X(ArgList, None) X(IndexExpr, None)             \
  X(RangeExpr, None) X(ClosureExpr, None) X(ClosureParam, None) X(IfExpr, BlockLike)        \
  X(LetExpr, None) X(MatchExpr, BlockLike) X(MatchArm, None) X(MatchGuard, None)            \
  X(WhileExpr, BlockLike) X(LoopExpr, BlockLike) X(ForExpr, BlockLike) X(BreakExpr, None)   \
  X(ContinueExpr, None) X(ReturnExpr, None) X(UnderscoreExpr, None)
// clang-format on

enum class NodeKind : std::uint16_t {
#define KORVITH_NODE_ENUM(name, category) name,
  KORVITH_NODE_KINDS(KORVITH_NODE_ENUM)
#undef KORVITH_NODE_ENUM
};

// What a kind is, for the code that walks trees by kind (the visitor, the expander, the
// statement rules). Each kind has one, given beside it in KORVITH_NODE_KINDS.
enum class NodeCategory : std::uint8_t {
  None,
  Type,       // a type: the visitor's type hook sees it
  Pattern,    // a pattern (a RecordPatField is not one: its pattern is its child)
  Statement,  // a statement of a block (a LetElse is part of its LetStmt)
  BlockLike,  // an expression that ends an expression statement without `;` (a block unless
              // async, `if`, `match`, the loops)
  Opaque,     // its own tokens are not syntax: only its child nodes are visited (attributes)
  Unparsed,   // its own delimited groups hold unparsed tokens, never entered (macro calls)
};

inline constexpr NodeCategory kNodeCategories[] = {
#define KORVITH_NODE_CATEGORY(name, category) NodeCategory::category,
    KORVITH_NODE_KINDS(KORVITH_NODE_CATEGORY)
#undef KORVITH_NODE_CATEGORY
};
inline constexpr std::size_t kNodeKindCount = std::size(kNodeCategories);

constexpr NodeCategory node_category(NodeKind kind) {
  return kNodeCategories[static_cast<std::size_t>(kind)];
}
constexpr bool is_type_kind(NodeKind kind) { return node_category(kind) == NodeCategory::Type; }
constexpr bool is_pattern_kind(NodeKind kind) {
  return node_category(kind) == NodeCategory::Pattern;
}
constexpr bool is_statement_kind(NodeKind kind) {
  return node_category(kind) == NodeCategory::Statement;
}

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
inline constexpr std::uint16_t kTyped = 1 << 10;         // SelfParam `self: Type`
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
