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
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.text), c.quoted);
}

}  // namespace
}  // namespace kesu::platform
