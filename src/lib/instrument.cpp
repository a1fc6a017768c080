#include "lib/instrument.hpp"

namespace korvith::lib {

syntax::TokenStream instrument(const syntax::TokenStream& args, const syntax::TokenStream& item,
                               syntax::TextArena& arena) {
  // Until the argument grammar and the generators are wired in, the item passes through.
  (void)args;
  (void)arena;
  syntax::TokenStream out;
  out.append(item);
  return out;
}

}  // namespace korvith::lib
