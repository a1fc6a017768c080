#pragma once
#include <string>
#include <string_view>

namespace korvith::syntax {

// Appends `value` escaped the way Rust's `{:?}` writes a str, without the quotes: `\"`,
// `\\`, `\t`, `\r`, `\n`, `\0`, other non-printable and grapheme-extending characters as
// `\u{..}`, everything else (non-ASCII included) as is. With `escape_single_quote`, `'`
// becomes `\'` too, as `char::escape_debug` does (rustc uses that for doc comments).
// Invalid UTF-8 is written as U+FFFD.
void append_debug_escaped(std::string& out, std::string_view value, bool escape_single_quote);

}  // namespace korvith::syntax
