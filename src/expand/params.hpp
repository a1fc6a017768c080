#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/owned_node.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

// Which names a function's parameters bind, and how each is recorded on the span.
namespace korvith::expand {

// Type names whose values the runtime records as they are; every other parameter is
// recorded through the debug wrapper. Compared with the last path segment, case-sensitive.
inline constexpr std::array<std::string_view, 30> VALUE_TYPE_NAMES = {
    "bool",       "str",         "u8",          "i8",           "u16",          "i16",
    "u32",        "i32",         "u64",         "i64",          "u128",         "i128",
    "f32",        "f64",         "usize",       "isize",        "String",       "NonZeroU8",
    "NonZeroI8",  "NonZeroU16",  "NonZeroI16",  "NonZeroU32",   "NonZeroI32",   "NonZeroU64",
    "NonZeroI64", "NonZeroU128", "NonZeroI128", "NonZeroUsize", "NonZeroIsize", "Wrapping"};

class RecordType {
 public:
  enum Kind : std::uint8_t { Value, Debug };

  constexpr RecordType(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  constexpr Kind kind() const { return kind_; }
  constexpr bool operator==(const RecordType& other) const = default;

  // How a parameter of type `ty` is recorded: through references to a path type whose last
  // segment names a value type, Value; anything else (tuples, arrays, `(u8)`, a type in an
  // invisible group, ...), Debug.
  static RecordType parse_from_ty(const syntax::SyntaxTree& tree, syntax::NodeId ty);

 private:
  Kind kind_;
};

// A name a pattern binds, and how it is recorded.
struct NamePair {
  syntax::Token ident;  // the pattern's own identifier token (text and span)
  RecordType record_type;
};

// The names pattern `pat` binds, depth-first left to right. Names bound directly get `rt`;
// names inside struct, tuple and tuple-struct patterns get RecordType::Debug. Kinds that
// bind no recordable name (`_`, `..`, literals, ranges, or-patterns, `(p)`, slices, paths,
// macros, ...) give nothing; the subpattern after `@` is not examined.
std::vector<NamePair> param_names(const syntax::SyntaxTree& tree, syntax::NodeId pat,
                                  RecordType rt);

// One recorded parameter: the name the user sees (the span field's name, what `skip` and
// `fields` match) and the identifier the code binds (the value recorded). They differ only
// for `_self` when a self type is given.
struct ParamEntry {
  syntax::Token exposed;
  syntax::Token binding;
  RecordType record_type;
};

// The parameters of a ParamList node in signature order: receivers give `self` (at the
// receiver's node span, Debug); typed parameters give their pattern's names. With a self
// type, a binding named `_self` is exposed as `self` (at the binding's span).
std::vector<ParamEntry> param_list(const syntax::SyntaxTree& tree, syntax::NodeId params,
                                   const syntax::OwnedNode* self_type);

}  // namespace korvith::expand
