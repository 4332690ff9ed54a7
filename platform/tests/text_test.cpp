/*
 * Pins the text conversions and Base64 to exact bytes, messages and refusals. Most tests compare
 * fixed inputs with expected results, and several also convert back to check the round trip. Two
 * go further: one sweeps the whole code point range for white space, and one steps through broken
 * UTF-8 to check that decoding advances and stops at the end.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include "base64.hpp"

namespace kesu::platform {
namespace {

TEST(Utf8, ValidationMessages) {
  struct Case {
    std::string bytes;
    const char* message;  // nullptr: valid
  };
  // The reported length covers the bytes that could still begin a character. E2 82 followed by x
  // gives 2, while ED A0 gives 1, because A0 after ED would make a surrogate. Overlong forms and
  // values above U+10FFFF fail at their first byte too. When the text ends inside a sequence that
  // was valid so far, the message says incomplete instead.
  const Case cases[] = {
      {"plain ascii text", nullptr},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4", nullptr},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x8Ex", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
      {"\xF0\x9F\x8E", "incomplete utf-8 byte sequence from index 0"},
      {"\xE0", "incomplete utf-8 byte sequence from index 0"},
      {"0123456789\xFF", "invalid utf-8 sequence of 1 bytes from index 10"},
  };
  for (const auto& c : cases) {
    auto r = validate_utf8(as_bytes(c.bytes));
    if (c.message == nullptr) {
      EXPECT_TRUE(r.ok()) << c.bytes;
    } else {
      ASSERT_FALSE(r.ok()) << c.bytes;
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST(Utf8, CountAndCut) {
  // Characters of 1, 2, 4 and 1 bytes: 8 bytes but 4 code points, so a cut to 3 keeps 7 bytes.
  const std::string text = "a\xC3\xA9\xF0\x9F\x8E\xA4z";
  EXPECT_EQ(count_code_points(text), 4u);
  EXPECT_EQ(cut_to_code_points(text, 3), "a\xC3\xA9\xF0\x9F\x8E\xA4");
  EXPECT_EQ(cut_to_code_points(text, 10), text);
  EXPECT_EQ(encode_utf8(decode_utf8(text)), text);
}

TEST(Utf16, RoundTripAndFaults) {
  const std::string text = "A\xC3\xA9\xF0\x9F\x8E\xA4";
  const Bytes le = encode_utf16(text, Endian::kLittle);
  // U+1F3A4 less 0x10000 is 0xF3A4. Its upper ten bits, 0x3C, give D83C and its lower ten, 0x3A4,
  // give DFA4, each stored low byte first.
  EXPECT_EQ(le, (Bytes{0x41, 0, 0xE9, 0, 0x3C, 0xD8, 0xA4, 0xDF}));
  EXPECT_EQ(decode_utf16(le, Endian::kLittle), text);
  const Bytes be = encode_utf16(text, Endian::kBig);
  EXPECT_EQ(decode_utf16(be, Endian::kBig), text);
  // The refusals are an odd byte count, a high surrogate at the end, a low surrogate with no high
  // one before it, and a high surrogate followed by a plain letter.
  EXPECT_FALSE(decode_utf16(Bytes{0x41}, Endian::kLittle));
  EXPECT_FALSE(decode_utf16(Bytes{0x00, 0xD8}, Endian::kLittle));
  EXPECT_FALSE(decode_utf16(Bytes{0x00, 0xDC, 0x41, 0x00}, Endian::kLittle));
  EXPECT_FALSE(decode_utf16(Bytes{0x00, 0xD8, 0x41, 0x00}, Endian::kLittle));
}

TEST(Latin1, RoundTripAndRefusal) {
  const Bytes bytes{0x41, 0xE9, 0xFF};
  EXPECT_EQ(decode_latin1(bytes), "A\xC3\xA9\xC3\xBF");
  EXPECT_EQ(encode_latin1("A\xC3\xA9\xC3\xBF"), bytes);
  // C4 80 is U+0100, the first code point that does not fit in one Latin-1 byte.
  EXPECT_FALSE(encode_latin1("\xC4\x80"));
}

TEST(WhiteSpace, TheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t c = 0; c < 0x110000; ++c) count += is_white_space(c);
  EXPECT_EQ(count, 25);
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_TRUE(is_white_space(0x3000));
  // The zero width space and the Mongolian vowel separator do not have the White_Space property.
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0x180E));
  // U+0085 and U+3000 take several bytes in UTF-8, so trimming has to work on whole code points
  // from both ends. The inner space stays.
  EXPECT_EQ(trim_white_space("\xC2\x85 \t a b\xE3\x80\x80\n"), "a b");
  EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
  EXPECT_EQ(trim_white_space("x"), "x");
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(encode_base64(as_bytes("")), "");
  EXPECT_EQ(encode_base64(as_bytes("f")), "Zg==");
  EXPECT_EQ(encode_base64(as_bytes("fo")), "Zm8=");
  EXPECT_EQ(encode_base64(as_bytes("foo")), "Zm9v");
  EXPECT_EQ(encode_base64(Bytes{0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(encode_base64(as_bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encode_base64(as_bytes("foobarb")), "Zm9vYmFyYg==");
  EXPECT_EQ(encode_base64(Bytes{0xFF, 0xEF, 0xBE, 0x00, 0x10, 0x83, 0xFF}), "/+++ABCD/w==");
  EXPECT_EQ(decode_base64("Zm9vYg=="), (Bytes{'f', 'o', 'o', 'b'}));
  EXPECT_EQ(decode_base64(""), Bytes{});
  // Zh== and Zm9= have nonzero bits left over after the last whole byte; the accepted spellings
  // are Zg== and Zm8=. The others have a wrong length, misplaced or excess padding, white space,
  // or a character of the URL alphabet.
  for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "Zm 9v", "Zm9v\n", "Zm-v",
                          "=Zm9"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

}  // namespace
}  // namespace kesu::platform

namespace kesu::platform {
namespace {

TEST(Utf8, MalformedInputNeverReadsPastTheEnd) {
  // Each text ends inside or on a broken sequence; the sanitizer build checks the reads.
  for (const std::string text : {"\xE2", "a\xF0\x9F", "\xC3", "\x80\x80", "\xED\xA0\x80"}) {
    const std::string copy(text);  // exact-size heap buffer
    std::size_t pos = 0;
    std::size_t steps = 0;
    // Ends only if each call moves pos forward, and the check after it shows that pos never
    // overshoots the size.
    while (pos < copy.size()) {
      next_code_point(copy, pos);
      ++steps;
    }
    EXPECT_EQ(pos, copy.size());
    EXPECT_GE(steps, 1u);
    EXPECT_LE(trim_white_space(copy).size(), copy.size());
    EXPECT_LE(count_code_points(copy), copy.size());
  }
  std::size_t pos = 0;
  // A cut-off sequence yields U+FFFD and consumes one byte, not two, so the 82 would be decoded by
  // itself on the next call.
  EXPECT_EQ(next_code_point("\xE2\x82", pos), 0xFFFDu);
  EXPECT_EQ(pos, 1u);
}

}  // namespace
}  // namespace kesu::platform
