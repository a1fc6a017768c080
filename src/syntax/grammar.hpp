#pragma once
#include "syntax/parser.hpp"

// The Rust grammar, one file per family. Each function parses one construct at the parser's
// position, adds its node (and its children's) to the tree, and returns false after
// recording the first error. None of them checks for the end of the input; callers that
// parse a whole input call Parser::expect_end.
namespace korvith::syntax::grammar {

// ---- attributes and visibility (attributes_visibility.cpp) ----
bool parse_outer_attrs(Parser& p);  // zero or more `#[...]`, each an Attr node
bool parse_inner_attrs(Parser& p);  // zero or more `#![...]`, Attr nodes with flag::kInner
bool parse_visibility(Parser& p);   // always adds a Visibility node, possibly empty

// ---- items (item.cpp) ----
// A whole file (inner attributes then items) as a SourceFile node.
bool parse_source_file(Parser& p);
// One item with its outer attributes; false when none starts here (error recorded).
bool parse_item(Parser& p);
// True when an item starts at the position (after attributes and visibility are skipped):
// statements use it to tell item statements from expressions.
bool at_item_start(const Parser& p);
// A function signature: qualifiers, ABI, `fn`, name, generics, parameters, return type,
// where clause, as a Signature node.
bool parse_signature(Parser& p);
// A complete function item (attributes, visibility, signature, body) as a Fn node.
bool parse_fn_item(Parser& p);

// ---- generics (generics.cpp) ----
bool parse_generic_params(Parser& p);  // optional `<...>`: GenericParamList when present
bool parse_where_clause(Parser& p);    // optional `where ...`: WhereClause when present
bool parse_type_bounds(Parser& p);     // `Bound + Bound ...` as TypeBoundList
bool parse_lifetime(Parser& p);        // `'a` as a Lifetime node
bool parse_for_binder(Parser& p);      // optional `for<...>`: ForBinder when present

// ---- paths (path.cpp) ----
enum class PathStyle {
  Expr,  // generic arguments only after `::` (turbofish)
  Type,  // generic arguments with or without `::`, and `Fn(A) -> B` sugar
  Mod,   // no generic arguments (attributes, visibility `in` paths, use trees)
};
// A path, with an optional qualified self `<T as Trait>::`, as a Path node.
bool parse_path(Parser& p, PathStyle style);
bool at_path_start(const Parser& p);
bool parse_generic_args(Parser& p);  // `<...>` as GenericArgList

// ---- types (ty.cpp) ----
struct TypeOptions {
  bool allow_plus = true;  // `dyn A + B` / `impl A + B` bounds; false after `&` or `as`
};
bool parse_type(Parser& p, TypeOptions opts = {});

// ---- patterns (pat.cpp) ----
// A pattern, with or-patterns and a leading `|` when `allow_top_alt`.
bool parse_pattern(Parser& p, bool allow_top_alt = true);

// ---- expressions (expr.cpp) ----
struct ExprOptions {
  bool no_struct = false;  // in `if`/`while`/`match`/`for` heads: `x {` is not a literal
};
bool parse_expr(Parser& p, ExprOptions opts = {});
// An expression that may stand first in a statement, without a trailing `;`.
bool parse_expr_stmt_expr(Parser& p);
bool parse_literal_expr(Parser& p);

// ---- statements and blocks (stmt.cpp) ----
// `{ inner-attrs stmts }` as a BlockExpr node, at a brace group.
bool parse_block(Parser& p);
// The content of a block: inner attributes, then statements, until the end of the scope.
bool parse_block_content(Parser& p);
bool parse_stmt(Parser& p);

// ---- macros (macro.cpp, in item.cpp's family) ----
// `path ! group` as a MacroCall node (the group is one token tree, not parsed).
bool parse_macro_call(Parser& p);

}  // namespace korvith::syntax::grammar
