#pragma once
#include <string>
#include <string_view>

#include "syntax/token.hpp"

namespace korvith::tools {

// Prints token trees as Rust source that rustc accepts and that lexes back to the same
// trees: joint punctuation glued to the next punctuation, an alone punctuation never glued
// to one it could combine with (`& &`, `/ *`), identifiers and literals apart, lifetimes
// glued, an integer literal apart from a `.` that would make it a float (`0 .,`). For
// reading: no space around `.` and `::`, calls and indexing glued (`f(x)`, `v[0]`), unary
// operators glued to their operand, generic angle brackets tight. A brace group with
// statements, items or more than a few tokens is broken over lines, one statement, item,
// field or match arm per line, indented four spaces per level; other groups stay on one
// line, and so do brace groups nested more than 64 levels deep, so that the output stays
// linear in the input. Every line after the first starts with `indent`. None-delimited
// groups print their content only. Literal texts are printed as they are.
std::string print_tokens(const syntax::TokenStream& tokens, std::string_view indent = {});

}  // namespace korvith::tools
