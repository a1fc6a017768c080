/*
 * Converts between byte buffers and flat token streams, in which a group token is followed by its
 * content and `end` marks where that stops. decode_input reads args and then item, numbering spans
 * in order of arrival; encode_output writes tokens with explicit span numbers, or a short
 * reference where ReemitIndex finds an input tree unchanged. References are tree numbers counted
 * through args first and item second, so that order is part of the format. encode_input and
 * decode_output go the opposite way. Failures return false and fill a WireError.
 */
#include "bridge/wire.hpp"

#include <cstring>
#include <string_view>

namespace korvith::bridge {

using syntax::Delimiter;
using syntax::Spacing;
using syntax::Span;
using syntax::Token;
using syntax::TokenKind;
using syntax::TokenStream;

// The punctuation set as rows of case labels, kept as written.
// clang-format off
bool is_punct_char(char c) {
  // The same characters that proc_macro's Punct::new accepts; it panics on others, so both the
  // decoders and encode_output check against this set.
  switch (c) {
    case '=': case '<': case '>': case '!': case '~': case '+': case '-': case '*':
    case '/': case '%': case '^': case '&': case '|': case '@': case '.': case ',':
    case ';': case ':': case '#': case '$': case '?': case '\'':
      return true;
    default:
      return false;
  }
}
// clang-format on

namespace {

// Returns false so that a caller can report and leave in one statement.
bool fail(WireError& error, std::string message, std::size_t offset) {
  error.message = std::move(message);
  error.offset = offset;
  return false;
}

std::string hex_byte(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 15];
}

// A bounds-checked cursor over a buffer; no read ever goes past `size`.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ == size_; }

  // Sets no error: the caller knows what was being read and words the message.
  bool byte(std::uint8_t& b) {
    if (pos_ >= size_) return false;
    b = data_[pos_++];
    return true;
  }

  // Fails on truncation, on more than five bytes and on a value of 2^32 or more.
  bool varint(std::uint32_t& v, WireError& error) {
    // Seven bits per byte, lowest first, with the high bit meaning that more follow: AC 02 is 0x2C
    // + (2 << 7) = 300. Five bytes carry 35 bits, so the sum is kept in 64 bits and checked before
    // narrowing. Errors point at the number's first byte.
    const std::size_t at = pos_;
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      std::uint8_t b;
      if (!byte(b)) return fail(error, "truncated number", at);
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        if (value > 0xFFFFFFFFu) return fail(error, "number out of range", at);
        v = static_cast<std::uint32_t>(value);
        return true;
      }
    }
    return fail(error, "number longer than five bytes", at);
  }

  bool text(std::string_view& t, WireError& error) {
    const std::size_t at = pos_;
    std::uint32_t len;
    if (!varint(len, error)) return false;
    if (len == 0) return fail(error, "empty token text", at);
    // Compared with the bytes left, because `pos_ + len` could wrap where size_t has 32 bits.
    if (len > size_ - pos_) return fail(error, "token text runs past the end", at);
    // A view into the buffer, not a copy: the buffer must outlive it.
    t = std::string_view(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The character after a punctuation tag (at `at`); fails on truncation and on a byte that
// is no punctuation character.
bool read_punct(Reader& r, std::size_t at, char& c, WireError& error) {
  std::uint8_t b;
  if (!r.byte(b)) return fail(error, "truncated punctuation", at);
  if (!is_punct_char(static_cast<char>(b))) {
    return fail(error, "invalid punctuation character " + hex_byte(b), at);
  }
  c = static_cast<char>(b);
  return true;
}

Spacing punct_spacing(std::uint8_t tag) {
  return tag == kPunctJoint ? Spacing::Joint : Spacing::Alone;
}

// A GROUP_CLOSE tag (at `at`): closes the innermost of the `open` groups of `out`.
bool close_innermost(std::vector<std::size_t>& open, TokenStream& out, std::size_t at,
                     WireError& error) {
  if (open.empty()) return fail(error, "group closed that is not open", at);
  out.close_group(open.back());
  open.pop_back();
  return true;
}

// False for a tag that opens no ordinary group; both decoders then report an unknown tag.
bool group_delimiter(std::uint8_t tag, Delimiter& d) {
  switch (tag) {
    case kGroupParen: d = Delimiter::Parenthesis; return true;
    case kGroupBrace: d = Delimiter::Brace; return true;
    case kGroupBracket: d = Delimiter::Bracket; return true;
    case kGroupNone: d = Delimiter::None; return true;
    default: return false;
  }
}

std::uint8_t group_tag(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return kGroupParen;
    case Delimiter::Brace: return kGroupBrace;
    case Delimiter::Bracket: return kGroupBracket;
    case Delimiter::None: break;
  }
  return kGroupNone;
}

// One input stream, up to and including its END tag. Spans are handed out in order.
bool decode_stream(Reader& r, TokenStream& out, std::uint32_t& next_span, WireError& error) {
  // Positions of the groups still open, innermost last, as open_group returned them.
  std::vector<std::size_t> open;
  auto take_spans = [&](std::uint32_t n, std::size_t at, Span& first) {
    // Subtracting on the constant's side keeps the test from wrapping; next_span never passes
    // 0xFFFFFFF0.
    if (next_span > 0xFFFFFFF0u - n) return fail(error, "too many tokens", at);
    first = next_span;
    next_span += n;
    return true;
  };
  for (;;) {
    const std::size_t at = r.offset();
    std::uint8_t tag;
    if (!r.byte(tag)) return fail(error, "truncated input: a token stream is not ended", at);
    Span span;
    Delimiter delimiter;
    std::string_view text;
    switch (tag) {
      case kEnd:
        if (!open.empty()) return fail(error, "token stream ends inside a group", at);
        return true;
      case kIdent:
        if (!r.text(text, error) || !take_spans(1, at, span)) return false;
        out.push_ident(text, span);
        break;
      case kPunctAlone:
      case kPunctJoint: {
        char c;
        if (!read_punct(r, at, c, error) || !take_spans(1, at, span)) return false;
        out.push_punct(c, punct_spacing(tag), span);
        break;
      }
      case kLiteral:
        if (!r.text(text, error) || !take_spans(1, at, span)) return false;
        out.push_literal(text, span);
        break;
      case kGroupClose:
        if (!close_innermost(open, out, at, error)) return false;
        break;
      // The content is absent from the buffer, so no GROUP_CLOSE follows and nothing is pushed on
      // `open`. The three spans are still taken, or later tokens would get wrong numbers.
      case kGroupBraceHollow:
        if (!take_spans(3, at, span)) return false;
        out.push_contentless_group(Delimiter::Brace, span, span + 1, span + 2,
                                   syntax::GroupContent::Hollow);
        break;
      default:
        if (!group_delimiter(tag, delimiter)) {
          return fail(error, "unknown tag " + hex_byte(tag), at);
        }
        // All three spans are taken at the opening tag, the closing delimiter's included, before
        // the content gets its numbers. For `a (b) c` at the start of args: a is 1, the group 2, 3
        // and 4, b is 5 and c is 6.
        if (!take_spans(3, at, span)) return false;
        open.push_back(out.open_group(delimiter, span, span + 1, span + 2));
        break;
    }
  }
}

// Identifier text the shim can turn into an Ident: ASCII letters, digits and `_` (any
// non-ASCII byte is left to rustc), not starting with a digit, with an optional `r#`.
bool plausible_ident(std::string_view text) {
  // `r#type` is checked as `type`. A bare `r#` is too short to be stripped and fails on its `#`.
  if (text.size() > 2 && text[0] == 'r' && text[1] == '#') text.remove_prefix(2);
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text) {
    // char may be signed, which would make non-ASCII bytes negative and the 0x80 test fail.
    const auto u = static_cast<unsigned char>(c);
    const bool ok = u >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

void put_varint(std::vector<std::uint8_t>& bytes, std::uint32_t v) {
  // The cast keeps the low eight bits, of which the top one is the continuation mark: 300 gives
  // AC, then 300 >> 7 = 2 gives 02.
  while (v >= 0x80) {
    bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  bytes.push_back(static_cast<std::uint8_t>(v));
}

void put_text(std::vector<std::uint8_t>& bytes, std::string_view text) {
  put_varint(bytes, static_cast<std::uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// The input token with tree number k, and its index in its own stream.
const Token& input_token(const DecodedInput& input, std::uint32_t k, std::size_t& local) {
  // With three args tokens, k = 5 is item[2]. There is no range check here, so k must be below the
  // two sizes added together.
  if (k < input.args.size()) {
    local = k;
    return input.args[k];
  }
  local = k - input.args.size();
  return input.item[local];
}

}  // namespace

bool decode_input(const std::uint8_t* data, std::size_t size, DecodedInput& out, WireError& error) {
  out = DecodedInput{};
  if (data == nullptr && size != 0) return fail(error, "null input", 0);
  // The size test comes first, so memcmp never sees a short or null buffer.
  if (size < sizeof kInputMagic || std::memcmp(data, kInputMagic, sizeof kInputMagic) != 0) {
    return fail(error, "bad magic", 0);
  }
  Reader r(data + sizeof kInputMagic, size - sizeof kInputMagic);
  // Index 0 is left to the call site, which has no token in the input.
  std::uint32_t next_span = 1;
  // The Reader starts behind the magic, so its error offsets are shifted to count from the start
  // of the whole buffer.
  auto rebase = [&](bool ok) {
    if (!ok) error.offset += sizeof kInputMagic;
    return ok;
  };
  if (!rebase(decode_stream(r, out.args, next_span, error))) return false;
  if (!rebase(decode_stream(r, out.item, next_span, error))) return false;
  if (!r.at_end()) return fail(error, "trailing bytes after the item", r.offset() + 4);
  // One past the last number given out, so a valid span is any index below it; for a single
  // identifier it is 2.
  out.span_count = next_span;
  return true;
}

// Maps a token's main span to its tree number; a group's open and close spans stay kNone. Every
// token counts as a tree, nested ones too. Only a pointer to `input` is kept, so the input must
// outlive the index.
ReemitIndex::ReemitIndex(const DecodedInput& input)
    : input_(&input), tree_of_span_(input.span_count, kNone) {
  std::uint32_t k = 0;
  for (const TokenStream* s : {&input.args, &input.item}) {
    for (const Token& t : s->tokens()) {
      if (t.span < tree_of_span_.size()) tree_of_span_[t.span] = k;
      ++k;
    }
  }
}

// Goes by the span alone: a splice stands for a hollow group's content, not for the group, so its
// other fields need not agree.
std::uint32_t ReemitIndex::hollow_tree(Span span) const {
  if (span >= tree_of_span_.size() || tree_of_span_[span] == kNone) return kNone;
  std::size_t local;
  const Token& in = input_token(*input_, tree_of_span_[span], local);
  const bool hollow =
      in.kind == TokenKind::Group && in.content == syntax::GroupContent::Hollow && in.span == span;
  return hollow ? tree_of_span_[span] : kNone;
}

ReemitIndex::Matches ReemitIndex::match(const TokenStream& out) const {
  // Two passes. The backward one pairs single tokens with input tokens and measures runs; the
  // forward one drops groups whose inside differs and marks where the whole content of an input
  // group starts.
  const std::size_t n = out.size();
  Matches m;
  std::vector<std::uint32_t>& tree = m.tree;
  tree.assign(n, kNone);
  m.content_of.assign(n, kNone);
  // run[q]: how many tokens from q on pair, one by one, with consecutive input trees.
  std::vector<std::uint32_t> run(n + 1, 0);
  // Backward, because run[q] builds on run[q + 1].
  for (std::size_t q = n; q-- > 0;) {
    const Token& t = out[q];
    // A call-site token was made by the expansion and has no input tree.
    if (t.span == syntax::kCallSite || t.span >= tree_of_span_.size()) continue;
    // Not a tree of its own: encode_output resolves it through hollow_tree.
    if (t.kind == TokenKind::Group && t.content == syntax::GroupContent::Splice) continue;
    const std::uint32_t k = tree_of_span_[t.span];
    if (k == kNone) continue;
    std::size_t local;
    const Token& in = input_token(*input_, k, local);
    if (in.kind != t.kind) continue;
    bool same = false;
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal: same = in.text == t.text; break;
      case TokenKind::Punct: same = in.punct == t.punct && in.spacing == t.spacing; break;
      case TokenKind::Group:
        // The ends are positions in different streams, so lengths are compared: a group at 10
        // ending at 14 can pair with one at 2 ending at 6. The content itself is judged by the run
        // in the second pass.
        same = in.delimiter == t.delimiter && in.open == t.open && in.close == t.close &&
               t.end > q && t.end <= n && t.end - q == in.end - local;
        break;
    }
    if (!same) continue;
    tree[q] = k;
    // For three tokens paired with trees 4, 5 and 9, the runs are 2, 1 and 1.
    run[q] = 1 + (q + 1 < n && tree[q + 1] == k + 1 ? run[q + 1] : 0);
  }
  for (std::size_t q = 0; q < n; ++q) {
    if (tree[q] == kNone) continue;
    // A group goes back whole only if its run spans it. One changed token inside breaks the run
    // and drops the enclosing groups, while unchanged subtrees keep their own match.
    if (run[q] < out.tree_end(q) - q) {
      tree[q] = kNone;
      continue;
    }
    // The first tree of an input group's content: does the run cover all of it?
    const std::uint32_t k = tree[q];
    std::size_t local;
    input_token(*input_, k, local);
    // The first token of a stream has no parent, and k - 1 would name a token of the other stream
    // or wrap below zero.
    if (local == 0) continue;
    std::size_t parent_local;
    const Token& parent = input_token(*input_, k - 1, parent_local);
    if (parent_local + 1 != local || parent.kind != TokenKind::Group || parent.end <= local) {
      continue;  // not a group, or an empty one that `k` follows
    }
    // A parent at 5 ending at 9 holds tokens 6 to 8, so a run of 3 from token 6 covers its
    // content. The parent's tree number is k - 1 because its first child directly follows it.
    if (run[q] >= parent.end - local) m.content_of[q] = k - 1;
  }
  return m;
}

bool encode_output(const TokenStream& tokens, std::uint32_t span_count, const ReemitIndex* reemit,
                   std::vector<std::uint8_t>& bytes, WireError& error) {
  // Without a ReemitIndex, `same` stays empty; the tests of `same.tree.empty()` below guard its
  // use.
  const std::size_t n = tokens.size();
  ReemitIndex::Matches same;
  if (reemit != nullptr) same = reemit->match(tokens);
  std::vector<std::size_t> ends;  // ends of the groups open at i, innermost last
  // No increment here: a reference moves i past a whole tree or content at once.
  for (std::size_t i = 0; i < n;) {
    // A loop, since several nested groups may end at the same token.
    while (!ends.empty() && ends.back() == i) {
      bytes.push_back(kGroupClose);
      ends.pop_back();
    }
    const Token& t = tokens[i];
    const std::size_t limit = ends.empty() ? n : ends.back();
    // A group must end after its own token and inside its parent, or the closes would come out in
    // the wrong order.
    if (t.kind == TokenKind::Group && (t.end <= i || t.end > limit)) {
      return fail(error, "output token " + std::to_string(i) + ": group end out of place", i);
    }
    if (t.kind == TokenKind::Group && t.content != syntax::GroupContent::Tokens) {
      // The shim holds this content: it can only go back by reference.
      const bool splice = t.content == syntax::GroupContent::Splice;
      std::uint32_t k = ReemitIndex::kNone;
      // A splice needs only its hollow input group. A hollow group itself must have matched in
      // full, so one with, say, a changed delimiter ends in the error below.
      if (reemit != nullptr && splice) {
        k = reemit->hollow_tree(t.span);
      } else if (!same.tree.empty()) {
        k = same.tree[i];
      }
      if (k == ReemitIndex::kNone) {
        return fail(
            error,
            "output token " + std::to_string(i) + ": a group whose content the shim kept, changed",
            i);
      }
      bytes.push_back(splice ? kReemitContent : kReemit);
      put_varint(bytes, k);
      i = tokens.tree_end(i);
      continue;
    }
    // Tried before the single tree, since one reference then covers all the siblings.
    if (!same.tree.empty() && same.content_of[i] != ReemitIndex::kNone) {
      std::size_t local;
      const Token& group = input_token(*reemit->input(), same.content_of[i], local);
      // A group at 5 ending at 9 has 9 - 5 - 1 = 3 content tokens, so with i = 20 the output
      // resumes at 23.
      const std::size_t end = i + (group.end - local - 1);
      // A run ignores where output groups end. If input `(a b)` became `(a) b`, a and b still form
      // a run, but it crosses the output group's end, so they go back one by one.
      if (end <= limit) {
        bytes.push_back(kReemitContent);
        put_varint(bytes, same.content_of[i]);
        i = end;
        continue;
      }
    }
    if (!same.tree.empty() && same.tree[i] != ReemitIndex::kNone) {
      bytes.push_back(kReemit);
      put_varint(bytes, same.tree[i]);
      i = tokens.tree_end(i);
      continue;
    }
    // Checked only for tokens written out in full. The open and close spans matter for groups
    // alone.
    const bool spans_ok = t.span < span_count && (t.kind != TokenKind::Group ||
                                                  (t.open < span_count && t.close < span_count));
    if (!spans_ok) {
      return fail(error, "output token " + std::to_string(i) + ": span index out of range", i);
    }
    switch (t.kind) {
      case TokenKind::Ident:
        // Caught here because proc_macro's Ident::new panics on invalid text.
        if (!plausible_ident(t.text)) {
          return fail(error,
                      "output token " + std::to_string(i) + ": invalid identifier `" +
                          std::string(t.text) + "`",
                      i);
        }
        // The span comes before the text; the input format carries no spans at all.
        bytes.push_back(kIdent);
        put_varint(bytes, t.span);
        put_text(bytes, t.text);
        break;
      case TokenKind::Punct:
        if (!is_punct_char(t.punct)) {
          return fail(error, "output token " + std::to_string(i) + ": invalid punctuation", i);
        }
        bytes.push_back(t.spacing == Spacing::Joint ? kPunctJoint : kPunctAlone);
        put_varint(bytes, t.span);
        bytes.push_back(static_cast<std::uint8_t>(t.punct));
        break;
      case TokenKind::Literal:
        if (t.text.empty()) {
          return fail(error, "output token " + std::to_string(i) + ": empty literal", i);
        }
        bytes.push_back(kLiteral);
        put_varint(bytes, t.span);
        put_text(bytes, t.text);
        break;
      case TokenKind::Group:
        bytes.push_back(group_tag(t.delimiter));
        put_varint(bytes, t.span);
        put_varint(bytes, t.open);
        put_varint(bytes, t.close);
        // The matching GROUP_CLOSE is written once i reaches this position.
        ends.push_back(t.end);
        break;
      default: return fail(error, "output token " + std::to_string(i) + ": unknown kind", i);
    }
    ++i;
  }
  // Groups that reach the end of the stream are still open when the loop stops.
  bytes.insert(bytes.end(), ends.size(), kGroupClose);
  return true;
}

bool decode_output(const std::uint8_t* data, std::size_t size, const DecodedInput* input,
                   TokenStream& out, WireError& error, std::size_t* reemits) {
  // Rebuilds the tokens an output buffer stands for, copying each referenced tree from `input`. If
  // `input` is null, any reference is an error.
  out.clear();
  if (reemits != nullptr) *reemits = 0;
  if (data == nullptr && size != 0) return fail(error, "null output", 0);
  Reader r(data, size);
  std::vector<std::size_t> open;
  while (!r.at_end()) {
    const std::size_t at = r.offset();
    std::uint8_t tag = 0;
    // Cannot fail, as the loop condition guarantees a byte.
    r.byte(tag);
    std::uint32_t span = 0, open_span = 0, close_span = 0;
    std::string_view text;
    Delimiter delimiter;
    switch (tag) {
      case kIdent:
        if (!r.varint(span, error) || !r.text(text, error)) return false;
        out.push_ident(text, span);
        break;
      case kPunctAlone:
      case kPunctJoint: {
        char c;
        if (!r.varint(span, error) || !read_punct(r, at, c, error)) return false;
        out.push_punct(c, punct_spacing(tag), span);
        break;
      }
      case kLiteral:
        if (!r.varint(span, error) || !r.text(text, error)) return false;
        out.push_literal(text, span);
        break;
      case kGroupClose:
        if (!close_innermost(open, out, at, error)) return false;
        break;
      case kReemit:
      case kReemitContent: {
        std::uint32_t k;
        if (!r.varint(k, error)) return false;
        // input_token does not check its index, so the range is tested first.
        if (input == nullptr || k >= input->args.size() + input->item.size()) {
          return fail(error, "re-emitted tree out of range", at);
        }
        std::size_t local;
        const Token& in = input_token(*input, k, local);
        const TokenStream& s = k < input->args.size() ? input->args : input->item;
        const bool hollow =
            in.kind == TokenKind::Group && in.content == syntax::GroupContent::Hollow;
        if (tag == kReemit) {
          out.append_range(s, local, s.tree_end(local));
        } else if (hollow) {
          // The content is not in the input stream, so a splice token takes its place.
          out.push_splice(in);
        } else if (in.kind == TokenKind::Group && in.end > local + 1) {
          // Starts after the group token, leaving out the group and its delimiters. An empty group
          // has end == local + 1 and is refused below.
          out.append_range(s, local + 1, in.end);
        } else {
          return fail(error, "re-emitted content of a tree that is no group with content", at);
        }
        if (reemits != nullptr) ++*reemits;
        break;
      }
      default:
        if (!group_delimiter(tag, delimiter)) {
          return fail(error, "unknown tag " + hex_byte(tag), at);
        }
        if (!r.varint(span, error) || !r.varint(open_span, error) || !r.varint(close_span, error)) {
          return false;
        }
        open.push_back(out.open_group(delimiter, span, open_span, close_span));
        break;
    }
  }
  // Output has no END tag, so a group left open is how a cut between tokens shows.
  if (!open.empty()) return fail(error, "output ends inside a group", size);
  return true;
}

// Writes no span numbers: decode_input assigns them again by position, so they may differ from
// those in the given tokens.
std::vector<std::uint8_t> encode_input(const TokenStream& args, const TokenStream& item) {
  std::vector<std::uint8_t> bytes(kInputMagic, kInputMagic + sizeof kInputMagic);
  for (const TokenStream* s : {&args, &item}) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < s->size(); ++i) {
      while (!ends.empty() && ends.back() == i) {
        bytes.push_back(kGroupClose);
        ends.pop_back();
      }
      const Token& t = (*s)[i];
      switch (t.kind) {
        case TokenKind::Ident:
          bytes.push_back(kIdent);
          put_text(bytes, t.text);
          break;
        case TokenKind::Punct:
          bytes.push_back(t.spacing == Spacing::Joint ? kPunctJoint : kPunctAlone);
          bytes.push_back(static_cast<std::uint8_t>(t.punct));
          break;
        case TokenKind::Literal:
          bytes.push_back(kLiteral);
          put_text(bytes, t.text);
          break;
        case TokenKind::Group:
          if (t.content == syntax::GroupContent::Hollow && t.delimiter == Delimiter::Brace) {
            bytes.push_back(kGroupBraceHollow);
            // The loop's ++i then lands on t.end, the first token after the group.
            i = t.end - 1;
            break;
          }
          bytes.push_back(group_tag(t.delimiter));
          ends.push_back(t.end);
          break;
      }
    }
    bytes.insert(bytes.end(), ends.size(), kGroupClose);
    // Written even for an empty stream, because decode_input expects two ended streams. The closes
    // must precede it, as END inside a group is refused.
    bytes.push_back(kEnd);
  }
  return bytes;
}

}  // namespace korvith::bridge
