// A test-only C entry next to korvith_instrument: the same decode, guard and encode around
// small expansions that prove the bridge through rustc. Only crates/korvith-bridge-probe
// calls it; the user-facing shim never references it, so its archive member is never linked
// there.
#include <stdexcept>
#include <string>

#include "bridge/c_api.hpp"
#include "bridge/run.hpp"
#include "lib/compile_error.hpp"
#include "syntax/quote.hpp"
#include "syntax/source_map.hpp"
#include "syntax/token_dump.hpp"

namespace korvith::bridge {
namespace {

using syntax::Span;
using syntax::TokenStream;

enum ProbeMode : std::uint32_t {
  kRoundtrip = 0,        // the item, rebuilt token by token
  kRoundtripReemit = 1,  // the item, handed back as input trees
  kErrorAt = 2,          // the item and an error on its k-th token (pre-order, groups count)
  kErrorAtClose = 3,     // the item and an error on its k-th group's closing delimiter
  kThrowInside = 4,      // throws during the expansion
  kDumpTokens = 5,       // the item's tokens as listed by korvith-expand --tokens
};

// The k-th token of the item (a group counts as its opening delimiter), or the k-th group's
// closing delimiter.
Span token_span(const TokenStream& item, std::uint32_t k, bool close) {
  std::uint32_t seen = 0;
  for (const syntax::Token& t : item.tokens()) {
    if (close && !t.is_group()) continue;
    if (seen++ == k) return close ? t.close : (t.is_group() ? t.open : t.span);
  }
  throw std::out_of_range("the item has no " + std::string(close ? "group " : "token ") +
                          std::to_string(k));
}

// The listing, with each span's position taken from `positions` (line, column per span).
std::string listing(const DecodedInput& input, const std::uint32_t* positions,
                    std::size_t positions_len) {
  if (positions == nullptr || positions_len != 2 * std::size_t{input.span_count}) {
    throw std::invalid_argument("positions do not match the span table");
  }
  syntax::SourceMap map;
  for (std::uint32_t s = 1; s < input.span_count; ++s) {
    map.add({positions[2 * s], positions[2 * s + 1], 0, 0});
  }
  return syntax::dump_tokens(input.item, map);
}

}  // namespace
}  // namespace korvith::bridge

// `mode` is a ProbeMode, `k` its token or group number. `positions` (line and column of
// every span of the table, call site first) is read by kDumpTokens only. For kDumpTokens,
// empty args give a string literal of the listing; args `NAME` give the item followed by
// `pub const NAME: &str = "...";`.
extern "C" int korvith_probe(std::uint32_t mode, std::uint32_t k, const std::uint32_t* positions,
                             std::size_t positions_len, const std::uint8_t* in, std::size_t in_len,
                             std::uint8_t** out, std::size_t* out_len) noexcept {
  using namespace korvith;
  using namespace korvith::bridge;
  return run_expansion(
      in, in_len, out, out_len, [&](const DecodedInput& input, syntax::TextArena& arena) {
        Expansion result;
        switch (mode) {
          case kRoundtrip:
            result.reemit = false;
            result.tokens.append(input.item);
            break;
          case kRoundtripReemit: result.tokens.append(input.item); break;
          case kErrorAt:
          case kErrorAtClose: {
            const bool close = mode == kErrorAtClose;
            const syntax::Span at = token_span(input.item, k, close);
            result.tokens.append(input.item);
            const std::string what = close ? "error_at_close(" : "error_at(";
            lib::render_compile_error(syntax::ParseError::at(at, what + std::to_string(k) + ")"),
                                      result.tokens, arena);
            break;
          }
          case kThrowInside: throw std::runtime_error("deliberate failure inside the expansion");
          case kDumpTokens: {
            const std::string text = syntax::quote_string(listing(input, positions, positions_len));
            const std::string_view literal = arena.store(text);
            if (input.args.empty()) {
              result.tokens.push_literal(literal, syntax::kCallSite);
              break;
            }
            if (input.args.size() != 1 || !input.args[0].is_ident()) {
              throw std::invalid_argument("dump_item takes one identifier");
            }
            result.tokens.append(input.item);
            syntax::Quote q(arena);
            q.ident(result.tokens, "pub");
            q.ident(result.tokens, "const");
            result.tokens.push_ident(input.args[0].text, input.args[0].span);
            q.punct(result.tokens, ':');
            q.punct(result.tokens, '&');
            q.ident(result.tokens, "str");
            q.punct(result.tokens, '=');
            result.tokens.push_literal(literal, syntax::kCallSite);
            q.punct(result.tokens, ';');
            break;
          }
          default: throw std::invalid_argument("unknown probe mode " + std::to_string(mode));
        }
        return result;
      });
}
