#include "lib/instrument.hpp"

#include <variant>

#include "attr/instrument_args.hpp"
#include "lib/compile_error.hpp"

namespace korvith::lib {

syntax::TokenStream instrument(const syntax::TokenStream& args, const syntax::TokenStream& item,
                               syntax::TextArena& arena) {
  syntax::TokenStream out;
  // Arguments first: an argument error is the whole output, and the item is dropped.
  auto parsed = attr::parse_instrument_args(args);
  if (const auto* error = std::get_if<syntax::ParseError>(&parsed)) {
    render_compile_error(*error, out, arena);
    return out;
  }
  // Until the generators are wired in, the item passes through.
  out.append(item);
  return out;
}

}  // namespace korvith::lib
