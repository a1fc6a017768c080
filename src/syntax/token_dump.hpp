#pragma once
#include <string>

#include "syntax/source_map.hpp"
#include "syntax/token.hpp"

namespace korvith::syntax {

// The listing `korvith-expand --tokens` prints: one token tree per line, group content
// indented by two spaces per level, each line starting with the token's LINE:COL:
//
//   1:1 ident fn          1:4 punct : joint       1:9 literal "text"
//   1:7 group (           ...content...           1:12 end )
//
// A group line shows its opening delimiter's position, its `end` line the closing one's.
// Literal texts are printed as they are (a multi-line string spans lines).
void dump_tokens(std::string& out, const TokenStream& tokens, const SourceMap& map);
std::string dump_tokens(const TokenStream& tokens, const SourceMap& map);

}  // namespace korvith::syntax
