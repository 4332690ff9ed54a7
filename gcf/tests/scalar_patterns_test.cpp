// The four hand-written scalar matchers against RE2 running the patterns as
// written, with \s spelled out as the Unicode White_Space class (RE2's own \s
// is ASCII only).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "scalar.hpp"

namespace kesu::gcf {
namespace {

// The doubled backslashes leave the \x{...} escapes for RE2, which reads them as code points, not
// bytes. The range from U+2000 stops at U+200A, so the zero width space U+200B is outside the
// class, as is U+FEFF; both are in the random alphabet as near misses.
const char WHITE_SPACE_CLASS[] =
    "[\\x{9}-\\x{d}\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}]";

struct Patterns {
  // Without a multi-line flag, $ matches only at the very end of the text, so "a\n" is no
  // identifier.
  RE2 identifier{"^[a-zA-Z_][a-zA-Z0-9_]*$"};
  RE2 number{"^-?(?:0|[1-9][0-9]*)(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$"};
  // Alternation binds loosest, so each branch carries its own ^. "-.5" matches the first branch
  // and "007" the third, while "-abc" matches none.
  RE2 look_alike{"^[+-]\\.?[0-9]|^\\.[0-9]|^0[0-9]"};
  // No anchors here: the match may start at any "[". [^\]]* also crosses newlines and further "[",
  // so "[\n]:" and "[[]:" match, but "[a] b:" does not.
  RE2 count_colon{std::string("\\[[^\\]]*\\]") + WHITE_SPACE_CLASS + "*:"};
};

// Compiled once on first use and shared, because compiling four patterns for each of 200,000
// strings would dominate the run.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

void expect_same(const std::string& text) {
  const Patterns& p = patterns();
  EXPECT_EQ(is_gcf_identifier(text), RE2::PartialMatch(text, p.identifier)) << text;
  EXPECT_EQ(matches_gcf_number(text), RE2::PartialMatch(text, p.number)) << text;
  EXPECT_EQ(matches_gcf_numeric_look_alike(text), RE2::PartialMatch(text, p.look_alike)) << text;
  EXPECT_EQ(contains_gcf_count_colon(text), RE2::PartialMatch(text, p.count_colon)) << text;
}

TEST(GcfScalarPatterns, CompileInRe2) {
  const Patterns& p = patterns();
  ASSERT_TRUE(p.identifier.ok());
  ASSERT_TRUE(p.number.ok());
  ASSERT_TRUE(p.look_alike.ok());
  ASSERT_TRUE(p.count_colon.ok()) << p.count_colon.error();
}

TEST(GcfScalarPatterns, AgreeWithRe2OnRandomStrings) {
  // Characters that matter to some pattern, White_Space in every width, and
  // characters close to them that are not.
  const std::vector<std::string> alphabet = {
      "0",
      "1",
      "9",
      "-",
      "+",
      ".",
      "e",
      "E",
      "a",
      "Z",
      "_",
      "x",
      "[",
      "]",
      ":",
      " ",
      "\t",
      "\n",
      "\v",
      "\r",
      "\x1c",
      "\xC2\x85",
      "\xC2\xA0",
      "\xC2\xA1",
      "\xE1\x9A\x80",
      "\xE2\x80\x80",
      "\xE2\x80\x8A",
      "\xE2\x80\x8B",
      "\xE2\x80\xA8",
      "\xE2\x80\xAF",
      "\xE2\x81\x9F",
      "\xE3\x80\x80",
      "\xEF\xBB\xBF",
      "\xC3\xA9",
      "\xF0\x9F\x98\x80",
      "\\",
  };
  // The fixed seed makes a failing string come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> length(0, 14);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    // The length counts alphabet entries, not bytes, and whole entries are appended, so the text
    // is valid UTF-8 of at most 14 * 4 = 56 bytes.
    for (int k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
    expect_same(text);
    // One disagreement is enough; going on could print thousands of similar failures.
    if (HasFailure()) return;
  }
}

TEST(GcfScalarPatterns, AgreeWithRe2OnAdversarialStrings) {
  // Long runs expose a matcher that rescans from every "[": with no "]" to find, 100,000 starts
  // would each walk to the end of the text.
  const std::string many_open(100000, '[');
  const std::string many_digits(100000, '7');
  const std::string many_spaces(100000, ' ');
  const std::vector<std::string> cases = {
      "",
      "\n",
      "a\n",
      "0\n",
      "1e5\n",
      "-",
      "-0",
      "-01",
      "0.e1",
      "1.5E+09",
      "1e",
      "1e+",
      "[]:",
      "[] \n\t:",
      "[]\xE3\x80\x80:",
      "[\n]:",
      "[]]:",
      "[[]:",
      "][:",
      "[a] b:",
      many_open + "]" + many_spaces + ":",
      many_open + many_spaces + ":",
      many_open + "]" + many_spaces,
      "1" + many_digits,
      "1" + many_digits + "e" + many_digits,
      "1" + many_digits + "." + many_digits + "x",
      "_" + many_digits,
      "a" + many_digits + "-",
      "[" + many_spaces + "]" + many_spaces + "]:",
  };
  for (const auto& text : cases) expect_same(text);
}

}  // namespace
}  // namespace kesu::gcf
