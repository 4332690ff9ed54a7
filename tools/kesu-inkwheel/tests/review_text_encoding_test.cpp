/*
 * Puts text through encode_frame_text, encode_terminated_text and build_text_frame_body and
 * compares the result with exact bytes or an exact error message. Tables pair each input with an
 * Expected, which the helper expect() checks. The last test goes the other way: the tag decoder
 * must return the text that was encoded, and the tag splitter must find the terminator that was
 * appended.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "review/text_encoding.hpp"
#include "tags/rich_values.hpp"
#include "tag_builder.hpp"

namespace kesu::review {
namespace {

using tags::testing::bytes_of;
using tags::testing::cat;

const char* const NOT_LATIN1 = "Text is not representable in Latin-1";
const char* const INVALID_ENCODING = "Invalid encoding";

// Holds one of two outcomes. When bytes is set the call must succeed with exactly those bytes, and
// message stays null; otherwise the call must fail with message.
struct Expected {
  std::optional<Bytes> bytes;  // nullopt: `message` instead
  const char* message = nullptr;
};

Expected gives(Bytes bytes) { return {std::move(bytes), nullptr}; }
Expected refused(const char* message) { return {std::nullopt, message}; }

// The ASSERT lines leave this helper before a failed result is dereferenced. They return from the
// helper alone, so the calling loop still runs its remaining cases.
void expect(const Result<Bytes>& got, const Expected& want, const std::string& label) {
  if (want.bytes) {
    ASSERT_TRUE(got.ok()) << label << ": " << got.error();
    EXPECT_EQ(*got, *want.bytes) << label;
  } else {
    ASSERT_FALSE(got.ok()) << label;
    EXPECT_EQ(got.error(), want.message) << label;
  }
}

TEST(ReviewEncodingText, BytesPerEncoding) {
  // The explicit length keeps all three bytes; built from the literal alone, the string would end
  // at the NUL and hold just "a".
  const std::string nul_joined("a\0b", 3);
  struct Case {
    std::uint8_t encoding;
    std::string text;
    Expected plain;
    Expected terminated;
  };
  // The terminator is as wide as a code unit: one zero byte for encodings 0 and 3, two for 1.
  // UTF-16 is little-endian after FF FE, so U+20AC gives AC 20, and U+1F600 becomes the surrogates
  // D83D DE00, stored as 3D D8 00 DE. Empty UTF-16 text still carries its mark.
  const Case cases[] = {
      {0, "\xC3\x84", gives({0xC4}), gives({0xC4, 0x00})},
      {0, "\xC3\xBF", gives({0xFF}), gives({0xFF, 0x00})},
      {0, "\xE2\x82\xAC", refused(NOT_LATIN1), refused(NOT_LATIN1)},
      {0, "A\xC4\x80", refused(NOT_LATIN1), refused(NOT_LATIN1)},
      {0, "", gives({}), gives({0x00})},
      {0, nul_joined, gives({0x61, 0x00, 0x62}), gives({0x61, 0x00, 0x62, 0x00})},
      {1, "", gives({0xFF, 0xFE}), gives({0xFF, 0xFE, 0x00, 0x00})},
      {1, "A", gives({0xFF, 0xFE, 0x41, 0x00}), gives({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00})},
      {1, "\xE2\x82\xAC", gives({0xFF, 0xFE, 0xAC, 0x20}), gives({0xFF, 0xFE, 0xAC, 0x20, 0, 0})},
      {1, "\xF0\x9F\x98\x80", gives({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}),
       gives({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00})},
      {1, nul_joined, gives({0xFF, 0xFE, 0x61, 0x00, 0x00, 0x00, 0x62, 0x00}),
       gives({0xFF, 0xFE, 0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00})},
      {3, "", gives({}), gives({0x00})},
      {3, "\xE2\x82\xAC", gives({0xE2, 0x82, 0xAC}), gives({0xE2, 0x82, 0xAC, 0x00})},
      {3, nul_joined, gives({0x61, 0x00, 0x62}), gives({0x61, 0x00, 0x62, 0x00})},
      {2, "x", refused(INVALID_ENCODING), refused(INVALID_ENCODING)},
      {4, "x", refused(INVALID_ENCODING), refused(INVALID_ENCODING)},
      {255, "", refused(INVALID_ENCODING), refused(INVALID_ENCODING)},
  };
  for (const Case& c : cases) {
    const std::string label = "encoding " + std::to_string(c.encoding) + " '" + c.text + "'";
    expect(encode_frame_text(c.encoding, c.text), c.plain, label);
    expect(encode_terminated_text(c.encoding, c.text), c.terminated, label + " terminated");
  }
}

TEST(ReviewEncodingText, FrameBody) {
  struct Case {
    ConversionTarget target;
    std::string text;
    Expected body;
  };
  // The second number of a target is the encoding, and it becomes the first byte of the body. No
  // terminator follows the text, so an empty text leaves 00 alone, or 01 FF FE in UTF-16.
  const Case cases[] = {
      {{4, 3}, "x", gives({0x03, 0x78})},
      {{3, 1}, "A", gives({0x01, 0xFF, 0xFE, 0x41, 0x00})},
      {{3, 1}, "", gives({0x01, 0xFF, 0xFE})},
      {{3, 0}, "", gives({0x00})},
      {{3, 0}, "1999", gives(cat({{0x00}, bytes_of("1999")}))},
      {{3, 0}, "\xE2\x82\xAC", refused(NOT_LATIN1)},
      {{4, 2}, "x", refused(INVALID_ENCODING)},
  };
  for (const Case& c : cases)
    expect(build_text_frame_body(c.target, c.text), c.body,
           "encoding " + std::to_string(c.target.encoding) + " '" + c.text + "'");
}

// The tag model's decoder, written separately, reads back what was encoded,
// and the terminated form splits at its own terminator.
TEST(ReviewEncodingText, TagModelReadsItBack) {
  // The last text begins with U+FEFF itself. In UTF-16 it follows the encoder's own mark, and the
  // decoder must remove just one of the two.
  const std::string texts[] = {
      "",
      "Rock",
      "Caf\xC3\xA9 \xC3\xBF",
      "\xE2\x82\xAC uro",
      "\xF0\x9F\x8E\xA4 Karaoke \xF0\x9F\x98\x80",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "\xEF\xBB\xBF mark-like start",
  };
  for (const std::uint8_t encoding : {ENCODING_LATIN1, ENCODING_UTF16, ENCODING_UTF8}) {
    for (const std::string& text : texts) {
      const std::string label = "encoding " + std::to_string(encoding) + " '" + text + "'";
      const Result<Bytes> plain = encode_frame_text(encoding, text);
      // Latin-1 is the one encoding here that may refuse a text. platform::encode_latin1 decides
      // which texts those are, so the table needs no expected result per encoding.
      if (encoding == ENCODING_LATIN1 && !platform::encode_latin1(text)) {
        EXPECT_FALSE(plain.ok()) << label;
        continue;
      }
      ASSERT_TRUE(plain.ok()) << label << ": " << plain.error();
      const auto decoded = tags::decode_text_value(*plain, encoding, {});
      ASSERT_TRUE(decoded.ok()) << label << ": " << decoded.error();
      EXPECT_EQ(*decoded, text) << label;

      const Result<Bytes> terminated = encode_terminated_text(encoding, text);
      ASSERT_TRUE(terminated.ok()) << label;
      const auto split = tags::split_terminated_text(*terminated, encoding);
      ASSERT_TRUE(split.ok()) << label;
      EXPECT_TRUE(split->rest.empty()) << label;
      // The part before the terminator must equal the plain form byte for byte, including the byte
      // order mark in UTF-16.
      EXPECT_EQ(Bytes(split->text.begin(), split->text.end()), *plain) << label;
    }
  }
}

}  // namespace
}  // namespace kesu::review
