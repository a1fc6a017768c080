#pragma once
#include <string>

namespace korvith::tools {

enum class ParseMode {
  Parse,      // lex and parse the whole file as a source file
  RoundTrip,  // the same, then check that printing the tree gives back the input tokens
  DumpTree,   // the same, then print the tree: indented node kinds with token ranges
};

// Runs a parse mode of korvith-expand on FILE (`-` for standard input). Returns the exit
// status: 0 parsed (and round-tripped), 1 rejected (FILE:LINE:COL: error: ... on stderr),
// 2 unreadable file.
int run_parse_mode(const std::string& file, ParseMode mode);

}  // namespace korvith::tools
