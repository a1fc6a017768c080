#pragma once
#include <string>
#include <string_view>

namespace korvith::tools {

// korvith-expand FILE.rs: FILE with every item that carries an `instrument` attribute
// (`#[instrument]`, `#[instrument(...)]`, `#[a::b::instrument(...)]`) replaced by the
// macro's expansion, printed as source text; the rest of the file is kept byte for byte.
// The expansion gets what rustc would give the macro: the tokens inside the attribute's
// parentheses, and the item with all its other attributes, those before the macro's
// attribute included (`cfg` and `cfg_attr` are left for rustc to evaluate when it compiles
// the output). Items are found anywhere rustc would expand them: top level, modules,
// `impl` and `trait` bodies, function bodies; not inside macro invocations or macro_rules
// definitions. Attributes left in an expansion's output (a second `instrument`, or one on
// an item inside the body) are expanded in turn, as rustc does.
//
// The expansion's compile errors and argument warnings go to stderr as
// `FILE:LINE:COL: error|warning: MESSAGE`; with `verbose`, also one note per item saying
// which path it took. Exit status 1 when any error was reported (or the file did not
// lex), 2 when the file cannot be read, else 0.
int run_expand_mode(const std::string& file, bool verbose);

// korvith-expand --annotate-all FILE.rs: FILE with `attribute` and a space inserted before
// every function that has a body and is not a `const fn` (free functions, methods, trait
// default methods, functions inside function bodies and `#[cfg(test)]` modules), after
// its other attributes. Functions inside macro invocations and macro_rules definitions are
// left alone. Exit status 1 when the file does not parse.
int run_annotate_mode(const std::string& file, std::string_view attribute);

// korvith-expand --reprint FILE.rs: the file's tokens printed by the expansion's token
// printer (comments dropped), then checked by lexing the printed text again: exit status
// 1, with the first difference on stderr, when the trees differ.
int run_reprint_mode(const std::string& file);

}  // namespace korvith::tools
