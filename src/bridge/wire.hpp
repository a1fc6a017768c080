#pragma once
// The wire form between the Rust shim (crates/korvith-macros/src/bridge.rs) and the core.
//
// Integers are unsigned LEB128 varints ("uv": 7 bits a byte, low bits first, at most 5
// bytes, value < 2^32). Texts are a uv byte length followed by the bytes (UTF-8 as rustc
// printed them; not checked here, only bounded).
//
// Input (shim -> core), one buffer:
//   "KVW1"  args-stream  item-stream
//   stream := token* END
//   token  := IDENT text | PUNCT_ALONE ch | PUNCT_JOINT ch | LITERAL text
//           | GROUP_* token* GROUP_CLOSE | GROUP_BRACE_HOLLOW
// GROUP_BRACE_HOLLOW is a brace group whose content the shim kept (a function body that
// needs no parsing); it decodes as a group token without content, marked Hollow.
// Spans are implicit, in order: the shim's span table starts with the call site at index 0;
// each ident, punct and literal then takes the next index, and each group takes three at its
// opening: whole, open delimiter, close delimiter. Token trees are numbered the same way
// across both streams (args first, pre-order, a group before its content, one number per
// tree); REEMIT below refers to that number. The shim keeps the trees in a vector.
//
// Output (core -> shim), one buffer, no header, ends with the buffer:
//   token  := IDENT uv-span text | PUNCT_ALONE uv-span ch | PUNCT_JOINT uv-span ch
//           | LITERAL uv-span text | GROUP_* uv-whole uv-open uv-close token* GROUP_CLOSE
//           | REEMIT uv-tree | REEMIT_CONTENT uv-tree
// Every span index is < the size of the shim's span table. The shim can only give a new
// group its whole span (rustc derives the delimiters' spans from it); REEMIT hands back an
// input token tree unchanged, delimiter spans included, and saves rebuilding it.
// REEMIT_CONTENT hands back the whole content of an input group (tree n must be a group
// with content, or hollow) as the group's own stream: one handle for a function's entire
// body. A Splice token in the output always goes back this way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "syntax/token.hpp"

namespace korvith::bridge {

inline constexpr char kInputMagic[4] = {'K', 'V', 'W', '1'};

enum Tag : std::uint8_t {
  kEnd = 0x00,  // input only: end of a stream
  kIdent = 0x01,
  kPunctAlone = 0x02,
  kPunctJoint = 0x03,
  kLiteral = 0x04,
  kGroupParen = 0x05,
  kGroupBrace = 0x06,
  kGroupBracket = 0x07,
  kGroupNone = 0x08,
  kGroupClose = 0x09,
  kReemit = 0x0A,            // output only
  kReemitContent = 0x0B,     // output only
  kGroupBraceHollow = 0x0C,  // input only
};

// A malformed buffer: what was wrong and at which byte.
struct WireError {
  std::string message;
  std::size_t offset = 0;
};

// The decoded input. Token texts are views into the input bytes, which must outlive it.
struct DecodedInput {
  syntax::TokenStream args;
  syntax::TokenStream item;
  std::uint32_t span_count = 1;  // size of the shim's span table, call site included
};

// Decodes and validates the shim's buffer. Returns false and fills `error` on any defect:
// bad magic, unknown tag, truncation, a length past the end, a group left open or closed
// twice, trailing bytes, a punctuation character rustc does not accept.
bool decode_input(const std::uint8_t* data, std::size_t size, DecodedInput& out, WireError& error);

// Which output token trees may go back as REEMIT: built once from the input, it answers in
// linear total time for all trees of an output stream.
class ReemitIndex {
 public:
  explicit ReemitIndex(const DecodedInput& input);

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Matches {
    // For each output token: the input tree it reproduces exactly (same kind, text,
    // spacing, delimiter, spans and, for a group, the whole content), or kNone.
    std::vector<std::uint32_t> tree;
    // For each output token that starts a run of whole trees reproducing the entire
    // content of an input group: that group's tree number, else kNone.
    std::vector<std::uint32_t> content_of;
  };
  Matches match(const syntax::TokenStream& out) const;
  const DecodedInput* input() const { return input_; }
  // The tree number of the hollow input group with this whole span, or kNone.
  std::uint32_t hollow_tree(syntax::Span span) const;

 private:
  const DecodedInput* input_;
  std::vector<std::uint32_t> tree_of_span_;  // whole span -> input tree number
};

// Encodes `tokens` for the shim, appending to `bytes`. Checks what the shim would otherwise
// trip over: span indices within the table, well-nested group ends, empty texts, invalid
// punctuation. With `reemit`, trees that reproduce an input tree go back as REEMIT, and
// runs that reproduce an input group's whole content as REEMIT_CONTENT.
bool encode_output(const syntax::TokenStream& tokens, std::uint32_t span_count,
                   const ReemitIndex* reemit, std::vector<std::uint8_t>& bytes, WireError& error);

// The decoded output, for tests and tools. A REEMIT or REEMIT_CONTENT is resolved against
// `input` (which must then be given) into a copy of the input tokens; `reemits` counts them.
bool decode_output(const std::uint8_t* data, std::size_t size, const DecodedInput* input,
                   syntax::TokenStream& out, WireError& error, std::size_t* reemits = nullptr);

// Encodes an input buffer from two streams (spans ignored: the order gives them), for tests
// and tools that stand in for the shim.
std::vector<std::uint8_t> encode_input(const syntax::TokenStream& args,
                                       const syntax::TokenStream& item);

// The punctuation characters rustc accepts in a Punct.
bool is_punct_char(char c);

}  // namespace korvith::bridge
