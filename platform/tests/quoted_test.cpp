#include "quoted.hpp"

#include <gtest/gtest.h>

namespace kesu::platform {
namespace {

TEST(Quoted, EscapesAndPassesThrough) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"--out is required", "\"--out is required\""},
      {"say \"hi\" \\ it's", "\"say \\\"hi\\\" \\\\ it's\""},
      {std::string("a\tb\rc\nd\0e", 9), "\"a\\tb\\rc\\nd\\0e\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xA4", "\"caf\xC3\xA9 \xF0\x9F\x8E\xA4\""},
      // A combining mark, wherever it stands, and one new in Unicode 17.0.
      {"e\xCC\x81", "\"e\\u{301}\""},
      {"\xCC\x81x", "\"\\u{301}x\""},
      {"a\xE1\xAB\x8F", "\"a\\u{1acf}\""},
      // Unassigned, no-break space, zero width space (Cf), line separator.
      {"\xCD\xB8", "\"\\u{378}\""},
      {"a\xC2\xA0"
       "b",
       "\"a\\u{a0}b\""},
      {"\xE2\x80\x8B", "\"\\u{200b}\""},
      {"x\xE2\x80\xA8y", "\"x\\u{2028}y\""},
      // Printable beyond ASCII, new in Unicode 17.0: the Saudi riyal sign.
      {"\xE2\x83\x81", "\"\xE2\x83\x81\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.text), c.quoted);
}

}  // namespace
}  // namespace kesu::platform
