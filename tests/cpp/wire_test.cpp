// The wire form between the Rust shim and the core: decoding gives every token its implicit
// span, encoding round-trips with explicit spans and REEMIT, every malformed buffer is an
// error (never a crash), and the C entry turns every failure into compile-error tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/c_api.hpp"
#include "bridge/run.hpp"
#include "bridge/wire.hpp"
#include "lib/instrument.hpp"
#include "support/token_render.hpp"

namespace korvith::bridge {
namespace {

using syntax::Delimiter;
using syntax::Spacing;
using syntax::Token;
using syntax::TokenKind;
using syntax::TokenStream;
using Bytes = std::vector<std::uint8_t>;

// Writes input buffers by hand, independently of encode_input.
struct InputBuilder {
  // The magic is in place from the start, so a builder only adds the two streams, each finished by
  // end().
  Bytes b{'K', 'V', 'W', '1'};
  InputBuilder& byte(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Writes the length in bytes, then the text. The length goes out seven bits at a time, lowest
  // first, with the high bit set on each byte but the last: 300 becomes 0xAC 0x02.
  InputBuilder& text(std::string_view t) {
    std::uint32_t n = static_cast<std::uint32_t>(t.size());
    while (n >= 0x80) {
      b.push_back(static_cast<std::uint8_t>(n | 0x80));
      n >>= 7;
    }
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  // No span is written for an input token; the decoder derives it from the token's position in the
  // buffer.
  InputBuilder& ident(std::string_view t) { return byte(kIdent).text(t); }
  InputBuilder& literal(std::string_view t) { return byte(kLiteral).text(t); }
  InputBuilder& punct(char c, bool joint = false) {
    return byte(joint ? kPunctJoint : kPunctAlone).byte(static_cast<std::uint8_t>(c));
  }
  // `tag` picks the delimiter; close() is the same byte for every kind of group.
  InputBuilder& open(std::uint8_t tag) { return byte(tag); }
  InputBuilder& close() { return byte(kGroupClose); }
  InputBuilder& end() { return byte(kEnd); }
};

// Tokens as `text@span`; joint punctuation `c~@span`; groups `(@whole/open/close ... )`.
std::string render(const TokenStream& ts) {
  return korvith::test::render_spaced(
      ts,
      [](std::string& out, const Token& t) {
        switch (t.kind) {
          case TokenKind::Ident:
          case TokenKind::Literal: out += std::string(t.text) + "@" + std::to_string(t.span); break;
          case TokenKind::Punct:
            out += t.punct;
            if (t.spacing == Spacing::Joint) out += '~';
            out += "@" + std::to_string(t.span);
            break;
          case TokenKind::Group:
            out += korvith::test::open_text(t.delimiter, "«");
            // A group shows its three spans at the opening delimiter, in the order whole, open,
            // close, so the closing text stands alone.
            out += "@" + std::to_string(t.span) + "/" + std::to_string(t.open) + "/" +
                   std::to_string(t.close);
            break;
        }
      },
      [](std::string& out, const Token& g) { out += korvith::test::close_text(g.delimiter, "»"); });
}

// args: `level = "debug"`; item: `fn r#f<'a>(x: &'a u8) { -1 }`
Bytes sample_input() {
  // Many tests below depend on the exact layout. The arguments have spans 1 to 3 and tree numbers
  // 0 to 2. The item has 16 tokens at indexes 0 to 15, with the parameter group at 6 and the body
  // at 13, and its tree numbers are the index plus 3. Adding or removing a token shifts all of
  // these.
  InputBuilder in;
  in.ident("level").punct('=').literal("\"debug\"").end();
  in.ident("fn").ident("r#f").punct('<').punct('\'', true).ident("a").punct('>');
  in.open(kGroupParen).ident("x").punct(':').punct('&').punct('\'', true).ident("a").ident("u8");
  in.close();
  in.open(kGroupBrace).punct('-').literal("1").close();
  in.end();
  return in.b;
}

// The caller must keep `bytes` alive as long as it uses the result. A failed decode is recorded
// but does not stop the test, so the result may then be incomplete.
DecodedInput decode_ok(const Bytes& bytes) {
  DecodedInput input;
  WireError error;
  EXPECT_TRUE(decode_input(bytes.data(), bytes.size(), input, error))
      << error.message << " at " << error.offset;
  return input;
}

TEST(WireDecode, SpansAreHandedOutInOrder) {
  const Bytes bytes = sample_input();
  const DecodedInput input = decode_ok(bytes);
  EXPECT_EQ(render(input.args), "level@1 =@2 \"debug\"@3");
  EXPECT_EQ(render(input.item),
            "fn@4 r#f@5 <@6 '~@7 a@8 >@9 (@10/11/12 x@13 :@14 &@15 '~@16 a@17 u8@18 ) "
            "{@19/20/21 -@22 1@23 }");
  // Span 0 is the call site and counts too: 23 spans handed out make 24.
  EXPECT_EQ(input.span_count, 24u);
  // A group's end is the index just past its content, so the parameter group at 6 ends at 13,
  // where the body begins.
  EXPECT_EQ(input.item[6].end, 13u);
  EXPECT_EQ(input.item[13].end, 16u);
}

TEST(WireDecode, EmptyStreamsAndNestedEmptyGroups) {
  InputBuilder in;
  in.end();
  in.open(kGroupNone).open(kGroupBracket).close().open(kGroupParen).close().close().end();
  const DecodedInput input = decode_ok(in.b);
  EXPECT_TRUE(input.args.empty());
  // A group takes its three spans when it opens. The outer one has 3 as its closing span although
  // its closing byte comes after the inner groups, which get 4 to 9.
  EXPECT_EQ(render(input.item), "«@1/2/3 [@4/5/6 ] (@7/8/9 ) »");
  EXPECT_EQ(input.span_count, 10u);
}

TEST(WireDecode, LongTextsUseMultiByteLengths) {
  const std::string long_text(300, 'x');
  // With its quotes this is 20002 bytes, which needs three length bytes (0xA2 0x9C 0x01), while
  // 300 needs two.
  const std::string longer("\"" + std::string(20000, 'y') + "\"");
  InputBuilder in;
  in.end().ident(long_text).literal(longer).end();
  const DecodedInput input = decode_ok(in.b);
  ASSERT_EQ(input.item.size(), 2u);
  EXPECT_EQ(input.item[0].text, long_text);
  EXPECT_EQ(input.item[1].text, longer);
}

// The builder and encode_input write the form independently, so a mistake in either one shows as a
// difference. The decoded spans need not be written, since decoding hands out the same ones again.
TEST(WireDecode, EncodeInputMatchesTheHandWrittenForm) {
  const Bytes bytes = sample_input();
  const DecodedInput input = decode_ok(bytes);
  EXPECT_EQ(encode_input(input.args, input.item), bytes);
}

// `name` becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. `message` is only a part of the expected text.
struct BadInput {
  const char* name;
  Bytes bytes;
  const char* message;
};

// Takes raw bytes rather than builder calls, because these cases need tags, lengths and stream
// ends that the builder would not write.
Bytes with_magic(std::initializer_list<std::uint8_t> rest) {
  Bytes b{'K', 'V', 'W', '1'};
  for (std::uint8_t x : rest) b.push_back(x);
  return b;
}

class WireDecodeRejects : public ::testing::TestWithParam<BadInput> {};

TEST_P(WireDecodeRejects, WithAMessage) {
  const BadInput& c = GetParam();
  DecodedInput input;
  WireError error;
  EXPECT_FALSE(decode_input(c.bytes.data(), c.bytes.size(), input, error));
  EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  // The offset may equal the size, which is where a truncated buffer fails.
  EXPECT_LE(error.offset, c.bytes.size());
}

// Each row breaks one rule. The lengths go around the limits of the number format: 0xFF four times
// and then 0x0F is 4294967295, which fits 32 bits and must be refused by comparing it with the
// bytes left; a fifth byte of 0x7F carries bits beyond 32; and a fifth byte with its high bit set
// asks for a sixth. The two group rows with an early end show that a group cannot stay open across
// the boundary between arguments and item.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireDecodeRejects,
    ::testing::Values(
        BadInput{"empty", {}, "bad magic"},
        BadInput{"wrong_magic", {'K', 'V', 'W', '2', 0, 0}, "bad magic"},
        BadInput{"magic_only", with_magic({}), "not ended"},
        BadInput{"second_stream_missing", with_magic({kEnd}), "not ended"},
        BadInput{"unknown_tag", with_magic({0x0B, kEnd, kEnd}), "unknown tag 0x0b"},
        BadInput{"reemit_in_input", with_magic({kReemit, 0, kEnd, kEnd}), "unknown tag 0x0a"},
        BadInput{"text_length_missing", with_magic({kIdent}), "truncated number"},
        BadInput{"text_past_end", with_magic({kIdent, 5, 'a', 'b'}), "runs past the end"},
        BadInput{"huge_length", with_magic({kLiteral, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}),
                 "runs past the end"},
        BadInput{"length_over_32_bits", with_magic({kIdent, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
                 "out of range"},
        BadInput{"length_too_long", with_magic({kIdent, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
                 "longer than five bytes"},
        BadInput{"empty_text", with_magic({kIdent, 0, kEnd, kEnd}), "empty token text"},
        BadInput{"punct_truncated", with_magic({kPunctAlone}), "truncated punctuation"},
        BadInput{"punct_invalid", with_magic({kPunctJoint, 'a', kEnd, kEnd}),
                 "invalid punctuation character 0x61"},
        BadInput{"punct_nul", with_magic({kPunctAlone, 0, kEnd, kEnd}), "invalid punctuation"},
        BadInput{"close_without_open", with_magic({kGroupClose, kEnd, kEnd}), "not open"},
        BadInput{"end_inside_group", with_magic({kGroupBrace, kEnd, kEnd}), "inside a group"},
        BadInput{"group_spans_streams", with_magic({kGroupParen, kEnd, kGroupClose, kEnd}),
                 "inside a group"},
        BadInput{"unclosed_at_eof", with_magic({kEnd, kGroupParen, kIdent, 1, 'x'}), "not ended"},
        BadInput{"trailing_bytes", with_magic({kEnd, kEnd, kEnd}), "trailing bytes"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(WireDecode, EveryTruncationIsAnError) {
  const Bytes bytes = sample_input();
  // The full length is left out because it is valid. Every shorter prefix lacks at least the final
  // end byte, so none of them can pass.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    DecodedInput input;
    WireError error;
    EXPECT_FALSE(decode_input(bytes.data(), n, input, error)) << "prefix of " << n;
    EXPECT_LE(error.offset, n);
  }
}

TEST(WireDecode, CorruptedBytesNeverReadOutOfBounds) {
  // Each byte replaced by each value: the decoder accepts or refuses, always within bounds
  // (the sanitizer build checks the reads); what it accepts encodes again.
  const Bytes bytes = sample_input();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // An int, since an 8-bit counter would wrap before reaching 256. One of the values is the
    // original byte, so the accepting branch runs for every position.
    for (int v = 0; v < 256; ++v) {
      Bytes copy = bytes;
      copy[i] = static_cast<std::uint8_t>(v);
      DecodedInput input;
      WireError error;
      if (decode_input(copy.data(), copy.size(), input, error)) {
        // Equality with the changed bytes means that an accepted buffer has only one spelling:
        // nothing the decoder lets through is dropped or rewritten.
        EXPECT_EQ(encode_input(input.args, input.item), copy);
      } else {
        EXPECT_LE(error.offset, copy.size());
      }
    }
  }
}

// A null pointer is refused even with a length of 10, which must not be read, and with length 0,
// where the magic is missing.
TEST(WireDecode, NullInput) {
  DecodedInput input;
  WireError error;
  EXPECT_FALSE(decode_input(nullptr, 10, input, error));
  EXPECT_FALSE(decode_input(nullptr, 0, input, error));
}

// ---- output ----

Bytes encode_ok(const TokenStream& ts, std::uint32_t span_count, const ReemitIndex* reemit) {
  // With a null `reemit` each token is written out with its spans; with an index, trees that match
  // the input are written as references to it.
  Bytes bytes;
  WireError error;
  EXPECT_TRUE(encode_output(ts, span_count, reemit, bytes, error)) << error.message;
  return bytes;
}

// `input` is what references in the buffer are resolved against, and may be null when there are
// none. `reemits`, when given, receives the number of references found.
TokenStream decode_output_ok(const Bytes& bytes, const DecodedInput* input,
                             std::size_t* reemits = nullptr) {
  TokenStream out;
  WireError error;
  EXPECT_TRUE(decode_output(bytes.data(), bytes.size(), input, out, error, reemits))
      << error.message << " at " << error.offset;
  return out;
}

// The spans lie on both sides of 128, so both one-byte and two-byte numbers are written, and the
// span count of 303 is just above the largest one used. Nested, none-delimited and empty groups
// are all present.
TEST(WireEncode, RoundTripKeepsSpansOfEveryToken) {
  TokenStream ts;
  ts.push_punct(':', Spacing::Joint, 0);
  ts.push_punct(':', Spacing::Alone, 0);
  ts.push_ident("r#core", 7);
  ts.push_literal("b'\\''", 200);
  const std::size_t g = ts.open_group(Delimiter::Brace, 300, 301, 302);
  const std::size_t h = ts.open_group(Delimiter::None, 5, 6, 7);
  ts.push_literal("\"x\"", 299);
  ts.close_group(h);
  ts.close_group(g);
  const std::size_t e = ts.open_group(Delimiter::Bracket, 1, 2, 3);
  ts.close_group(e);
  const Bytes bytes = encode_ok(ts, 303, nullptr);
  const TokenStream back = decode_output_ok(bytes, nullptr);
  EXPECT_EQ(render(back), render(ts));
  // The literal text guards against a renderer or builder mistake that would change both sides of
  // the comparison above in the same way.
  EXPECT_EQ(render(back),
            ":~@0 :@0 r#core@7 b'\\''@200 {@300/301/302 «@5/6/7 \"x\"@299 » } [@1/2/3 ]");
}

// Output has neither magic nor end byte, so no tokens means no bytes.
TEST(WireEncode, EmptyOutputIsEmpty) { EXPECT_TRUE(encode_ok(TokenStream{}, 1, nullptr).empty()); }

struct BadOutput {
  const char* name;
  TokenStream tokens;
  const char* message;
};

// The rows below pass string literals, which outlive the parameter list they are stored in.
TokenStream one_ident(std::string_view text, syntax::Span span) {
  TokenStream ts;
  ts.push_ident(text, span);
  return ts;
}

// The group is closed at once, so it is empty and its spans are the only thing that can be wrong.
TokenStream group_with(Delimiter d, syntax::Span whole, syntax::Span open, syntax::Span close) {
  TokenStream ts;
  ts.close_group(ts.open_group(d, whole, open, close));
  return ts;
}

TokenStream overlapping_groups() {
  // The inner group claims to end past its parent.
  TokenStream ts;
  const std::size_t a = ts.open_group(Delimiter::Parenthesis, 1);
  const std::size_t b = ts.open_group(Delimiter::Bracket, 1);
  ts.push_ident("x", 1);
  // Closed in the wrong order: the parenthesis group at 0 ends at 3, and the bracket group at 1
  // ends at 4 once `y` is in.
  ts.close_group(a);
  ts.push_ident("y", 1);
  ts.close_group(b);
  return ts;
}

TokenStream bad_punct() {
  TokenStream ts;
  ts.push_punct('a', Spacing::Alone, 1);
  return ts;
}

TokenStream empty_literal() {
  TokenStream ts;
  ts.push_literal("", 1);
  return ts;
}

class WireEncodeRejects : public ::testing::TestWithParam<BadOutput> {};

TEST_P(WireEncodeRejects, WithAMessage) {
  Bytes bytes;
  WireError error;
  // With a span count of 10 the valid spans are 0 to 9, so span 10 in the rows below is the first
  // one refused.
  EXPECT_FALSE(encode_output(GetParam().tokens, 10, nullptr, bytes, error));
  EXPECT_NE(error.message.find(GetParam().message), std::string::npos) << error.message;
}

// The three span rows put the bad value in a token's own span, a group's opening span and a
// group's closing span, since each is written separately.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireEncodeRejects,
    ::testing::Values(BadOutput{"span_out_of_range", one_ident("x", 10), "span index out of range"},
                      BadOutput{"open_span_out_of_range", group_with(Delimiter::Brace, 1, 10, 1),
                                "span index out of range"},
                      BadOutput{"close_span_out_of_range", group_with(Delimiter::Brace, 1, 1, 99),
                                "span index out of range"},
                      BadOutput{"groups_overlap", overlapping_groups(), "group end out of place"},
                      BadOutput{"empty_ident", one_ident("", 1), "invalid identifier"},
                      BadOutput{"ident_with_space", one_ident("a b", 1), "invalid identifier"},
                      BadOutput{"ident_starts_with_digit", one_ident("1a", 1),
                                "invalid identifier"},
                      BadOutput{"bare_raw_prefix", one_ident("r#", 1), "invalid identifier"},
                      BadOutput{"punct_not_punctuation", bad_punct(), "invalid punctuation"},
                      BadOutput{"empty_literal", empty_literal(), "empty literal"}),
    [](const ::testing::TestParamInfo<BadOutput>& info) { return std::string(info.param.name); });

TEST(WireEncode, GroupEndBeforeItself) {
  TokenStream ts;
  ts.push_ident("x", 1);
  // The group is at index 1, so an end of 0 lies before the group itself and must not be used as a
  // bound.
  ts.open_group(Delimiter::Brace, 1);  // never closed: end stays 0
  Bytes bytes;
  WireError error;
  EXPECT_FALSE(encode_output(ts, 2, nullptr, bytes, error));
}

TEST(WireEncode, IdentifiersRustAccepts) {
  // The counterparts of the refused identifiers: an underscore alone, a raw prefix with a name
  // after it, a letter outside ASCII and a digit that is not first.
  for (std::string_view ok : {"_", "r#match", "é", "x1", "_0", "Self"}) {
    EXPECT_FALSE(encode_ok(one_ident(ok, 1), 2, nullptr).empty()) << ok;
  }
}

TEST(WireDecodeOutput, RejectsMalformedBuffers) {
  const Bytes in = sample_input();  // the decoded texts are views into it
  const DecodedInput input = decode_ok(in);
  // Unlike input tokens, these carry a span number right after the tag, so `kIdent, 1, 3, 'a'` is
  // span 1, length 3 and one byte of text. The sample has 19 trees, 0 to 18, which leaves 99
  // without one.
  const std::vector<Bytes> bad = {
      {kGroupClose},                                     // nothing open
      {kGroupBrace, 1, 1, 1},                            // never closed
      {kIdent, 1},                                       // text missing
      {kIdent, 1, 3, 'a'},                               // text past the end
      {kPunctAlone, 1},                                  // character missing
      {kPunctAlone, 1, 'x'},                             // not punctuation
      {kReemit, 99},                                     // no such input tree
      {0x0C},                                            // unknown tag
      {kLiteral, 0x80, 0x80, 0x80, 0x80, 0x80, 1, 'a'},  // number too long
  };
  for (const Bytes& b : bad) {
    TokenStream out;
    WireError error;
    // The sample input is passed so that the REEMIT row fails on its number and not for lack of an
    // input.
    EXPECT_FALSE(decode_output(b.data(), b.size(), &input, out, error)) << int(b[0]);
  }
}

// ---- REEMIT ----

// The sample input decoded (its texts are views into `in`), and its index.
class ReemitOnSample : public ::testing::Test {
 protected:
  // The order of these members matters, because each is built from the one before it.
  const Bytes in = sample_input();
  const DecodedInput input = decode_ok(in);
  const ReemitIndex index{input};
};

// `bytes` decodes, against `input`, to `out`, with `reemits` trees handed back by reference.
void expect_decodes_to(const Bytes& bytes, const DecodedInput& input, const TokenStream& out,
                       std::size_t reemits) {
  // Comparing the rendered tokens covers texts, spacing, delimiters and spans; the count then
  // shows how much of it went by reference.
  std::size_t got = 0;
  EXPECT_EQ(render(decode_output_ok(bytes, &input, &got)), render(out));
  EXPECT_EQ(got, reemits);
}

TEST_F(ReemitOnSample, UnchangedItemGoesBackAsItsTopLevelTrees) {
  TokenStream out;
  out.append(input.item);
  const Bytes bytes = encode_ok(out, input.span_count, &index);
  // Eight top-level trees of the item, each one REEMIT with its tree number (args: 0..2).
  const Bytes expected = {kReemit, 3, kReemit, 4, kReemit, 5, kReemit, 6,
                          kReemit, 7, kReemit, 8, kReemit, 9, kReemit, 16};
  EXPECT_EQ(bytes, expected);
  // Tree numbers jump from 9 to 16 because 9 is the parameter group and its six tokens have 10 to
  // 15. A reference to a group brings its content along, so those need no entry.
  expect_decodes_to(bytes, input, input.item, 8);
}

// A changed token keeps its span, so span equality alone would send the old text back. One change
// also stops each group around it from matching, while unchanged neighbours can still be
// referenced one by one.
TEST_F(ReemitOnSample, ChangedTokensAreRebuiltAndTheRestReemitted) {
  TokenStream out;
  out.append(input.item);
  out[7].text = "y";                 // `x` in the parameter group: the group is rebuilt
  out[14].spacing = Spacing::Joint;  // `-` in the body: the body is rebuilt
  const Bytes bytes = encode_ok(out, input.span_count, &index);
  std::size_t reemits = 0;
  const TokenStream back = decode_output_ok(bytes, &input, &reemits);
  EXPECT_EQ(render(back), render(out));
  // fn r#f < ' a > at the top, `: & ' a u8` in the parameters and `1` in the body.
  EXPECT_EQ(reemits, 12u);
  // One entry per output token: the number of the input tree it equals, or kNone.
  const std::vector<std::uint32_t> same = index.match(out).tree;
  EXPECT_EQ(same[6], ReemitIndex::kNone);   // the parameter group
  EXPECT_EQ(same[7], ReemitIndex::kNone);   // `y`
  EXPECT_EQ(same[8], 11u);                  // `:` inside it still matches on its own
  EXPECT_EQ(same[13], ReemitIndex::kNone);  // the body
  EXPECT_EQ(same[14], ReemitIndex::kNone);  // the joint `-`
  EXPECT_EQ(same[15], 18u);                 // `1`
}

// A match needs both the span and the text. Of two tokens with the span of `fn`, only the one that
// still reads `fn` is tree 3, the first after the three arguments.
TEST_F(ReemitOnSample, SameSpanOtherTextIsNotTheInputTree) {
  TokenStream out;
  out.push_ident("other", input.item[0].span);  // `fn`'s span, another text
  out.push_ident("fn", input.item[0].span);
  out.push_ident("fn", syntax::kCallSite);  // the call site is never an input tree
  const std::vector<std::uint32_t> same = index.match(out).tree;
  EXPECT_EQ(same[0], ReemitIndex::kNone);
  EXPECT_EQ(same[1], 3u);
  EXPECT_EQ(same[2], ReemitIndex::kNone);
}

TEST(Reemit, SameTokensInAnotherShapeAreRebuilt) {
  // Input `( [ a ] b )`; output `( [ a b ] )` holds the same tokens with the same spans.
  InputBuilder in;
  // The arguments are empty, so tree numbers equal item indexes: the parenthesis group is 0, the
  // bracket group 1, `a` 2 and `b` 3.
  in.end().open(kGroupParen).open(kGroupBracket).ident("a").close().ident("b").close().end();
  const DecodedInput input = decode_ok(in.b);
  const ReemitIndex index(input);
  TokenStream out;
  out.append(input.item);
  // Moves `b` into the bracket group without touching a token's text or span. The old end was 3,
  // so only a comparison of group ends can notice the change.
  out[1].end = 4;
  const std::vector<std::uint32_t> same = index.match(out).tree;
  EXPECT_EQ(same[0], ReemitIndex::kNone);
  EXPECT_EQ(same[1], ReemitIndex::kNone);
  EXPECT_EQ(same[2], 2u);
  EXPECT_EQ(same[3], 3u);
}

// Matching does not depend on where a tree stands or in what order trees follow each other: here
// part of the item comes before the arguments, inside a group that is new.
TEST_F(ReemitOnSample, ATreeMovedElsewhereIsStillItself) {
  TokenStream out;
  out.push_ident("wrapper", syntax::kCallSite);
  const std::size_t g = out.open_group(Delimiter::Brace, syntax::kCallSite);
  // The range starts at the group token and ends just past its content, so the group is copied
  // whole.
  out.append_range(input.item, 6, 13);  // the parameter group, inside a new group
  out.append_range(input.args, 0, 3);   // then the arguments
  out.close_group(g);
  const Bytes bytes = encode_ok(out, input.span_count, &index);
  expect_decodes_to(bytes, input, out, 4);  // the group and the three argument tokens
}

TEST_F(ReemitOnSample, AGroupsWholeContentInANewGroupGoesBackAsOneHandle) {
  TokenStream out;
  const std::size_t g = out.open_group(Delimiter::Brace, syntax::kCallSite);
  out.append_range(input.item, 14, 16);  // `- 1`, the body's content, in new braces
  out.close_group(g);
  const Bytes bytes = encode_ok(out, input.span_count, &index);
  // Tree 16 is the body group (arguments 0..2, then the item in pre-order).
  const Bytes expected = {kGroupBrace, 0, 0, 0, kReemitContent, 16, kGroupClose};
  EXPECT_EQ(bytes, expected);
  expect_decodes_to(bytes, input, out, 1);
}

// One handle here would put both tokens inside the brackets. The content of an input group may be
// handed back as a whole only where the output keeps it within one group.
TEST_F(ReemitOnSample, ContentSplitAcrossOutputGroupsIsNotOneHandle) {
  // `{ [ - ] 1 }`: the body's two tokens, consecutive in the flat output, at two depths.
  TokenStream out;
  const std::size_t outer = out.open_group(Delimiter::Brace, syntax::kCallSite);
  const std::size_t inner = out.open_group(Delimiter::Bracket, syntax::kCallSite);
  // Copies just the `-`; the `1` follows after the brackets are closed. The body's content is
  // thereby complete and in order, but each token goes back on its own, which makes two
  // references.
  out.append_range(input.item, 14, 15);
  out.close_group(inner);
  out.append_range(input.item, 15, 16);
  out.close_group(outer);
  const Bytes bytes = encode_ok(out, input.span_count, &index);
  expect_decodes_to(bytes, input, out, 2);
}

// In the flat stream the token after a group token is normally its first content token. For an
// empty group at 1 the end is 2, which is already the index of `x`, so the group's end has to be
// compared before `x` is taken as content.
TEST(Reemit, ATokenAfterAnEmptyGroupIsNotItsContent) {
  // `f ( ) x`: `x` follows the empty group at once in the flat input, yet lies outside it.
  InputBuilder in;
  in.end().ident("f").open(kGroupParen).close().ident("x").end();
  const DecodedInput input = decode_ok(in.b);
  const ReemitIndex index(input);
  TokenStream out;
  out.append(input.item);
  const Bytes expected = {kReemit, 0, kReemit, 1, kReemit, 2};
  EXPECT_EQ(encode_ok(out, input.span_count, &index), expected);
}

TEST(Reemit, ContentOfANonGroupOrEmptyGroupIsRejected) {
  InputBuilder in;
  in.end().ident("a").open(kGroupParen).close().end();
  const DecodedInput input = decode_ok(in.b);
  // Tree 0 is an identifier and tree 1 an empty group. The numbers themselves are valid, so the
  // refusal comes from what the trees are.
  for (const Bytes& b : {Bytes{kReemitContent, 0}, Bytes{kReemitContent, 1}}) {
    TokenStream out;
    WireError error;
    EXPECT_FALSE(decode_output(b.data(), b.size(), &input, out, error)) << int(b[1]);
    EXPECT_NE(error.message.find("no group with content"), std::string::npos) << error.message;
  }
}

// ---- the C entry ----

struct CallResult {
  int status = -1;
  Bytes bytes;
};

// Copies the output before freeing it, so tests never own the buffer. It must go back through
// korvith_free, which also takes the null pointer left when there was no output.
CallResult call_instrument(const Bytes& in) {
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  CallResult r;
  r.status = korvith_instrument(in.data(), in.size(), &out, &len);
  if (out != nullptr) r.bytes.assign(out, out + len);
  korvith_free(out);
  return r;
}

// `k` is an argument of the mode, such as a token index for mode 2 or a group index for mode 3.
// `positions` holds a line and a column for each span, starting with span 0.
CallResult call_probe(std::uint32_t mode, std::uint32_t k, const Bytes& in,
                      const std::vector<std::uint32_t>& positions = {}) {
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  CallResult r;
  r.status =
      korvith_probe(mode, k, positions.data(), positions.size(), in.data(), in.size(), &out, &len);
  if (out != nullptr) r.bytes.assign(out, out + len);
  korvith_free(out);
  return r;
}

// The message of an output that is exactly one compile error at the call site.
std::string failure_message(const Bytes& bytes) {
  // Decoded without an input, so a failure that referred to input trees would not pass. The nine
  // tokens are the path `::core::compile_error`, the `!`, the brace group and its literal.
  const TokenStream ts = decode_output_ok(bytes, nullptr);
  EXPECT_EQ(ts.size(), 9u);
  // The size check above does not stop the function, so this keeps ts[8] in range.
  if (ts.size() != 9) return {};
  // The first 48 characters end after the group's whole span. The message is the literal's source
  // text, so it keeps its quotes.
  EXPECT_EQ(render(ts).substr(0, 48), ":~@0 :@0 core@0 :~@0 :@0 compile_error@0 !@0 {@0");
  return std::string(ts[8].text);
}

// An expansion that fails also returns kStatusOk, so the status proves little by itself. The
// result is compared, after decoding, with a direct call to the library on the same input.
TEST(CEntry, ValidInputComesBackAsTheExpansion) {
  const Bytes in = sample_input();
  const DecodedInput input = decode_ok(in);
  const CallResult r = call_instrument(in);
  ASSERT_EQ(r.status, kStatusOk);
  korvith::syntax::TextArena arena;
  const TokenStream expected = korvith::lib::instrument(input.args, input.item, arena);
  ASSERT_GT(expected.size(), input.item.size());  // the function came back instrumented
  EXPECT_EQ(render(decode_output_ok(r.bytes, &input)), render(expected));
}

// The core sees only that the body exists, not what is in it, and must still produce the same
// expansion. The test fills the content in by hand and compares the result with the expansion of
// the full sample.
TEST(CEntry, AHollowBodyGoesBackAsOneSpliceOfItsContent) {
  // The sample's function with its body `{ - 1 }` kept by the shim.
  InputBuilder in;
  in.ident("level").punct('=').literal("\"debug\"").end();
  in.ident("fn").ident("r#f").punct('<').punct('\'', true).ident("a").punct('>');
  in.open(kGroupParen).ident("x").punct(':').punct('&').punct('\'', true).ident("a").ident("u8");
  in.close();
  // A single byte stands for the entire group: no content and no closing byte follow.
  in.byte(kGroupBraceHollow).end();
  const DecodedInput input = decode_ok(in.b);
  EXPECT_EQ(input.item[13].content, syntax::GroupContent::Hollow);
  // The full sample has 16 tokens; the body's two are absent here, and the body keeps index 13 and
  // spans 19 to 21.
  EXPECT_EQ(input.item.size(), 14u);
  const CallResult r = call_instrument(in.b);
  ASSERT_EQ(r.status, kStatusOk);
  const TokenStream out = decode_output_ok(r.bytes, &input);
  // The kept content must appear exactly once in the output.
  EXPECT_EQ(std::count_if(out.tokens().begin(), out.tokens().end(),
                          [](const Token& t) { return t.content == syntax::GroupContent::Splice; }),
            1);
  // With the splice read as the body's content, the output is the full body's expansion.
  std::string hollow = render(out);
  const std::string splice = "{@19/20/21 }";
  ASSERT_NE(hollow.find(splice), std::string::npos) << hollow;
  // 22 and 23 are the spans the full input gives to the body's tokens. The hollow input stops at
  // 21, so the two renderings can only agree once these are put in.
  hollow.replace(hollow.find(splice), splice.size(), "-@22 1@23");
  const Bytes full_in = sample_input();
  const DecodedInput full_input = decode_ok(full_in);
  const CallResult full = call_instrument(full_in);
  EXPECT_EQ(hollow, render(decode_output_ok(full.bytes, &full_input)));
  // Encoding the input again keeps the body hollow.
  EXPECT_EQ(encode_input(input.args, input.item), in.b);
}

// The core cannot write out content it never received, so a hollow group can leave only as a
// reference. Each step takes away one condition for that: first the matching span, then the index.
TEST(CEntry, AHollowGroupThatCannotGoBackByReferenceIsAnError) {
  InputBuilder in;
  in.end().ident("f").byte(kGroupBraceHollow).end();
  const DecodedInput input = decode_ok(in.b);
  const ReemitIndex index(input);
  TokenStream out;
  out.append(input.item);
  // `f` is tree 0 and the hollow group tree 1.
  out[1].span = syntax::kCallSite;  // moved to another span: no longer the input's tree
  Bytes bytes;
  WireError error;
  EXPECT_FALSE(encode_output(out, input.span_count, &index, bytes, error));
  EXPECT_NE(error.message.find("content the shim kept"), std::string::npos) << error.message;
  out[1].span = input.item[1].span;
  // With its own span back, the group now stands for its content alone, without the braces.
  out[1].content = syntax::GroupContent::Splice;
  bytes.clear();
  EXPECT_FALSE(encode_output(out, input.span_count, nullptr, bytes, error));  // no index
  // Emptied before each further call, so that the last comparison sees only the bytes of the
  // successful one.
  bytes.clear();
  ASSERT_TRUE(encode_output(out, input.span_count, &index, bytes, error)) << error.message;
  // The splice becomes a reference to the content of tree 1, although the input tokens show that
  // group as empty.
  const Bytes expected = {kReemit, 0, kReemitContent, 1};
  EXPECT_EQ(bytes, expected);
}

// Both calls run in one process, so state carried from one expansion to the next would show as a
// difference, in the normal entry as well as in the probe.
TEST(CEntry, OutputIsDeterministic) {
  const Bytes in = sample_input();
  EXPECT_EQ(call_instrument(in).bytes, call_instrument(in).bytes);
  EXPECT_EQ(call_probe(0, 0, in).bytes, call_probe(0, 0, in).bytes);
}

TEST(CEntry, MalformedInputIsACompileError) {
  Bytes in = sample_input();
  // Removes the end byte of the item stream, so decoding fails exactly at the end of the buffer
  // and the message names in.size().
  in.pop_back();
  const CallResult r = call_instrument(in);
  ASSERT_EQ(r.status, kStatusOk);
  EXPECT_EQ(failure_message(r.bytes),
            "\"the `instrument` macro failed: malformed input from the shim: truncated input: "
            "a token stream is not ended at byte " +
                std::to_string(in.size()) + "\"");
}

// Without both output pointers there is nowhere to put a compile error, so this is reported by the
// status instead. Freeing a null pointer does nothing.
TEST(CEntry, NullOutputPointers) {
  const Bytes in = sample_input();
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  EXPECT_EQ(korvith_instrument(in.data(), in.size(), nullptr, &len), kStatusBadCall);
  EXPECT_EQ(korvith_instrument(in.data(), in.size(), &out, nullptr), kStatusBadCall);
  korvith_free(nullptr);
}

TEST(CEntry, NullInputIsACompileError) {
  // The data pointer of an empty vector may be null. The input is treated like any other malformed
  // buffer and not as a bad call.
  const CallResult r = call_instrument(Bytes{});
  ASSERT_EQ(r.status, kStatusOk);
  EXPECT_NE(failure_message(r.bytes).find("malformed input from the shim: bad magic"),
            std::string::npos);
}

TEST(CEntry, ThrowInsideTheExpansionIsACompileError) {
  // Mode 4 throws on purpose; the text of the exception ends up in the message.
  const CallResult r = call_probe(4, 0, sample_input());
  ASSERT_EQ(r.status, kStatusOk);
  EXPECT_EQ(failure_message(r.bytes),
            "\"the `instrument` macro failed: deliberate failure inside the expansion\"");
}

// The probe writes each token out in full even though the item is unchanged, which tests the long
// form through the C entry.
TEST(CEntry, ProbeRoundTripRebuildsEveryToken) {
  const Bytes in = sample_input();
  const DecodedInput input = decode_ok(in);
  const CallResult r = call_probe(0, 0, in);
  ASSERT_EQ(r.status, kStatusOk);
  // Starts at 1 so that the check for 0 fails if the decoder never writes the count.
  std::size_t reemits = 1;
  EXPECT_EQ(render(decode_output_ok(r.bytes, &input, &reemits)), render(input.item));
  EXPECT_EQ(reemits, 0u);
}

TEST(CEntry, ProbeErrorAtTokenAndClosingDelimiter) {
  const Bytes in = sample_input();
  const DecodedInput input = decode_ok(in);
  // Token 6 of the item is the parameter group: its opening delimiter, span 11.
  CallResult r = call_probe(2, 6, in);
  TokenStream out = decode_output_ok(r.bytes, &input);
  // The item comes back complete, followed by the nine tokens of the compile error.
  ASSERT_EQ(out.size(), input.item.size() + 9);
  // `k` is an index into the item, not a tree number. All error tokens have span 11, the opening
  // delimiter, rather than 10, the span of the whole group.
  EXPECT_EQ(render(out).substr(render(input.item).size()),
            " :~@11 :@11 core@11 :~@11 :@11 compile_error@11 !@11 {@11/11/11 \"error_at(6)\"@11 }");
  // Group 1 is the body: its closing delimiter, span 21.
  r = call_probe(3, 1, in);
  // Groups are counted from 0 in the order they open, so the parameter group is 0 and the body 1.
  out = decode_output_ok(r.bytes, &input);
  EXPECT_EQ(render(out).substr(render(input.item).size()),
            " :~@21 :@21 core@21 :~@21 :@21 compile_error@21 !@21 {@21/21/21 "
            "\"error_at_close(1)\"@21 }");
  // No group 2: the probe's exception is the failure.
  r = call_probe(3, 2, in);
  // Here the item does not come back with the error: the output is the failure alone.
  EXPECT_EQ(failure_message(r.bytes), "\"the `instrument` macro failed: the item has no group 2\"");
}

// Lists the tokens with positions supplied by the caller, as the wire form has none. The group is
// shown at its opening position and again at its closing one, with its content indented.
TEST(CEntry, ProbeListingUsesTheGivenPositions) {
  InputBuilder b;
  b.end().ident("f").open(kGroupParen).literal("1").close().end();
  // Spans: call site, f, group whole/open/close, literal.
  const std::vector<std::uint32_t> positions = {0, 0, 1, 1, 1, 2, 1, 2, 3, 4, 2, 5};
  // Read in pairs, the positions give span 4, the closing delimiter, 3:4 and span 5, the literal,
  // 2:5. The listing shows the literal first, so it follows the tokens and not the span numbers.
  const CallResult r = call_probe(5, 0, b.b, positions);
  const TokenStream out = decode_output_ok(r.bytes, nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "\"1:1 ident f\\n1:2 group (\\n  2:5 literal 1\\n3:4 end )\\n\"");
  // Positions that do not cover the table are refused.
  const CallResult bad = call_probe(5, 0, b.b, {0, 0});
  // Two values cover one span, while this input has six.
  EXPECT_EQ(failure_message(bad.bytes),
            "\"the `instrument` macro failed: positions do not match the span table\"");
}

// A mode the probe does not know is reported like any other failure, with the number in the
// message.
TEST(CEntry, UnknownProbeModeIsACompileError) {
  const CallResult r = call_probe(77, 0, sample_input());
  EXPECT_EQ(failure_message(r.bytes), "\"the `instrument` macro failed: unknown probe mode 77\"");
}

TEST(CEntry, BadAllocIsReportedAsOutOfMemory) {
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  const Bytes in = sample_input();
  // Calls the layer below the C entry directly, so that the test can supply its own expansion. The
  // message is a fixed text for this exception type.
  const int status = run_expansion(
      in.data(), in.size(), &out, &len,
      [](const DecodedInput&, syntax::TextArena&) -> Expansion { throw std::bad_alloc(); });
  ASSERT_EQ(status, kStatusOk);
  const Bytes bytes(out, out + len);
  korvith_free(out);
  EXPECT_EQ(failure_message(bytes), "\"the `instrument` macro failed: out of memory\"");
}

TEST(CEntry, NonStandardExceptionIsReported) {
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  const Bytes in = sample_input();
  // An int has no what() to quote, and it must still not leave through the C interface, so it gets
  // a general message.
  const int status =
      run_expansion(in.data(), in.size(), &out, &len,
                    [](const DecodedInput&, syntax::TextArena&) -> Expansion { throw 42; });
  ASSERT_EQ(status, kStatusOk);
  const Bytes bytes(out, out + len);
  korvith_free(out);
  EXPECT_EQ(failure_message(bytes), "\"the `instrument` macro failed: unknown exception\"");
}

TEST(CEntry, InvalidOutputOfTheExpansionIsReported) {
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  const Bytes in = sample_input();
  const int status = run_expansion(in.data(), in.size(), &out, &len,
                                   [](const DecodedInput& input, syntax::TextArena&) {
                                     Expansion e;
                                     // Valid spans end at span_count - 1, so this is the first one
                                     // out of range: 24 for the sample.
                                     e.tokens.push_ident("x", input.span_count);
                                     return e;
                                   });
  ASSERT_EQ(status, kStatusOk);
  const Bytes bytes(out, out + len);
  korvith_free(out);
  // The expansion itself succeeds here and the error is found while encoding. The output holds the
  // compile error alone, with nothing left from the tokens that were refused.
  EXPECT_EQ(failure_message(bytes),
            "\"the `instrument` macro failed: invalid output tokens: output token 0: span index "
            "out of range\"");
}

}  // namespace
}  // namespace korvith::bridge
