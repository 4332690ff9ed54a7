// The entry: header line, profiles, line ends, and the document forms.
#include "decode.hpp"

#include <gtest/gtest.h>

#include "gcf_test_support.hpp"

namespace kesu::gcf {
namespace {

using testing::DocCase;
using testing::expect_outcomes;
using testing::gcf_doc;
using testing::outcome;

// The ^ cell of row @0 holds no value itself: the .info line below supplies it, so info becomes
// {"z":2}. Its member z stands two levels deeper than the row, whereas k, a member of list item
// @1, stands one level deeper. The row 2|- has no attachment and so needs no @ id, and its - reads
// as null, not as text.
TEST(GcfDecode, CompleteExampleDocument) {
  const std::string text = gcf_doc({
      "name=demo",
      "tags[2]: a,b",
      "## meta",
      "  version=1",
      "## items [2]",
      "@0 =x",
      "@1 {}",
      "  k=1",
      "## rows [2]{id,info}",
      "@0 1|^",
      ".info {}",
      "    z=2",
      "2|-",
  });
  EXPECT_EQ(outcome(text),
            R"({"name":"demo","tags":["a","b"],"meta":{"version":1},"items":["x",{"k":1}],)"
            R"("rows":[{"id":1,"info":{"z":2}},{"id":2,"info":null}]})");
}

// The rows spell out the header themselves instead of using gcf_doc, because the first line is
// what varies. It must start with GCF and a space: "GCF " gets as far as the profile check, while
// "GCF" alone or followed by a tab fails before it. Fields are name=value, separated by one or
// more spaces. The generic profile ignores names it doesn't know, an empty profile counts as
// missing, and a second profile is refused even after a good one.
TEST(GcfDecode, HeaderLine) {
  // The indexes in the two UTF-8 messages count bytes from the start of the document. "GCF
  // profile=generic" takes bytes 0 to 18, so a stray byte right after it is at 19. With the line
  // feed at 19 and = at 20, the bad byte of the last row is at 21. A change to the header text of
  // these rows moves both numbers.
  const DocCase cases[] = {
      {"GCF profile=generic", "{}"},
      {"GCF profile=generic\n", "{}"},
      {"GCF profile=generic\r\n\r\n\n\r", "{}"},
      {"GCF profile=generic\r\n=5\r\n", "5"},
      {"\r\n\n", "error: missing_header: empty input"},
      {"", "error: missing_header: empty input"},
      {"GCF  profile=generic  extra=1\n=1", "1"},
      {"GCF profile=generic extra= =x=y\n=1", "1"},
      {"GCF profile=generic profile=graph", "error: duplicate_header_field: profile"},
      {"GCF profile=", "error: missing_profile"},
      {"GCF version=1", "error: missing_profile"},
      {"GCF ", "error: missing_profile"},
      {"GCF profile=generic x", "error: malformed_header_field: x"},
      {"GCF\tprofile=generic", "error: missing_header: first line does not begin with GCF"},
      {"GCF", "error: missing_header: first line does not begin with GCF"},
      {" GCF profile=generic", "error: missing_header: first line does not begin with GCF"},
      {"GCFX profile=generic", "error: missing_header: first line does not begin with GCF"},
      {"GCF profile=xml", "error: unknown_profile: xml"},
      {"GCF profile=graph tool=x\n## symbols",
       R"({"tool":"x","tokenBudget":0,"tokensUsed":0,"packRoot":"","symbols":[],"edges":[]})"},
      {"GCF profile=generic\xC3", "error: incomplete utf-8 byte sequence from index 19"},
      {"GCF profile=generic\n=\xFF", "error: invalid utf-8 sequence of 1 bytes from index 21"},
  };
  expect_outcomes(cases);
}

// The first line of the body decides the root: = gives a scalar, ## [ gives an array or keyed map,
// and anything else an object. Position matters: "## [2]" after a=1 is no longer a root array but
// a section whose name is "[2]". In a keyed map the first cell names the member, so x|1 becomes
// "x":{"v":1}. Surplus rows have two messages: a list that goes on with @2 reports both counts,
// while other content after the declared rows gives the general one.
TEST(GcfDecode, RootForms) {
  const DocCase cases[] = {
      {gcf_doc({"=5"}), "5"},
      {gcf_doc({"=-"}), "null"},
      {gcf_doc({"= x"}), "\" x\""},
      {gcf_doc({"  =true"}), "true"},
      {gcf_doc({"=1e5"}), "100000.0"},
      {gcf_doc({"=-0"}), "0"},
      {gcf_doc({"=~"}), "error: invalid_missing: ~ outside tabular row cell"},
      {gcf_doc({"=5", "=6"}), "error: trailing_characters: extra lines after root scalar"},
      {gcf_doc({"=5", "# comment", "##! counts="}), "5"},
      {gcf_doc({"## [2]", "@0 =a", "@1 =b"}), R"(["a","b"])"},
      {gcf_doc({"## [0]"}), "[]"},
      {gcf_doc({"## [2]: 1,2"}), "[1,2]"},
      {gcf_doc({"## [2]", "@0 =a", "@1 =b", "@2 =c"}), "error: count_mismatch: declared 2, got 3"},
      {gcf_doc({"## [1]{a}", "1", "2"}),
       "error: count_mismatch: declared count is fewer than the rows present"},
      {gcf_doc({"## [1]", "@0 =a", "b=1"}),
       "error: count_mismatch: declared count is fewer than the rows present"},
      {gcf_doc({"## [2:]{key,v}", "x|1", "y|2"}), R"({"x":{"v":1},"y":{"v":2}})"},
      {gcf_doc({"a=1", "=2"}), "error: invalid_line: unexpected content in object body: \"=2\""},
      {gcf_doc({"a=1", "## [2]"}), R"({"a":1,"[2]":{}})"},
      {gcf_doc({"  a=1"}), "error: invalid_indent: indentation increases by more than one level"},
  };
  expect_outcomes(cases);
}

// Spaces are treated by position: before = they are dropped from the key, after = they belong to
// the value, and around the items of an inline array they are dropped. A comment needs # and a
// space, so "#", "#note" and "##x" are refused as content. Tabs are refused in the indentation
// only. A section with count 0 reads no rows, so a following "@0 =a" is an ordinary member named
// @0.
TEST(GcfDecode, ObjectBodies) {
  // Bracketed counts may carry a plus sign but no leading zero: [+3] is 3, [03] is refused. The
  // largest count row holds 2^64, one more than 64 unsigned bits can represent.
  const DocCase cases[] = {
      {gcf_doc({"a=1", "a=2"}), "error: duplicate_key: a"},
      {gcf_doc({"a = 1"}), R"({"a":" 1"})"},
      {gcf_doc({"\"a b\"=1", "\"q\\\"=\"=2", "c d=x=y"}), R"({"a b":1,"q\"=":2,"c d":"x=y"})"},
      {gcf_doc({"\"\\q\"=1"}), "error: invalid_escape: unknown \\q"},
      {gcf_doc({"a=x\ty"}), "{\"a\":\"x\\ty\"}"},
      {gcf_doc({"\ta=1"}), "error: tab_indentation: tabs in leading whitespace"},
      {gcf_doc({"## o", "  \ta=1"}), "error: tab_indentation: tabs in leading whitespace"},
      {gcf_doc({"xs[2]: a, b"}), R"({"xs":["a","b"]})"},
      {gcf_doc({"xs[2]: \"a,b\",c"}), R"({"xs":["a,b","c"]})"},
      {gcf_doc({"xs[3]: a,b"}), "error: count_mismatch: declared 3, got 2"},
      {gcf_doc({"xs[2]:"}), "error: count_mismatch: declared 2, got 0"},
      {gcf_doc({"xs[?]: -,true,1.5"}), R"({"xs":[null,true,1.5]})"},
      {gcf_doc({"xs[0]:"}), R"({"xs":[]})"},
      {gcf_doc({"xs[0]: "}), R"({"xs":[]})"},
      {gcf_doc({"xs[0]: a"}), "error: count_mismatch: declared 0, got 1"},
      {gcf_doc({"\"x s\"[1]: a"}), R"({"x s":["a"]})"},
      {gcf_doc({"xs[1]:a"}), "error: invalid_line: unexpected content in object body: \"xs[1]:a\""},
      {gcf_doc({"[1]: a"}), "error: invalid_line: unexpected content in object body: \"[1]: a\""},
      {gcf_doc({"## xs [0]"}), R"({"xs":[]})"},
      {gcf_doc({"## o", "  a=1"}), R"({"o":{"a":1}})"},
      {gcf_doc({"## o", "    a=1"}),
       "error: invalid_indent: indentation increases by more than one level"},
      {gcf_doc({"## o"}), R"({"o":{}})"},
      {gcf_doc({"## o", "  ## p", "    a=1", "  b=2", "c=3"}),
       R"({"o":{"p":{"a":1},"b":2},"c":3})"},
      {gcf_doc({"## ", "  a=1"}), R"({"":{"a":1}})"},
      {gcf_doc({"## \"a [b]\" [1]: x"}), R"({"a [b]":["x"]})"},
      {gcf_doc({"## o", "## o"}), "error: duplicate_key: o"},
      {gcf_doc({"  # note", "a=1"}), R"({"a":1})"},
      {gcf_doc({"#note"}), "error: invalid_line: unexpected content in object body: \"#note\""},
      {gcf_doc({"#"}), "error: invalid_line: unexpected content in object body: \"#\""},
      {gcf_doc({"##x"}), "error: invalid_line: unexpected content in object body: \"##x\""},
      {gcf_doc({"a|b"}), "error: orphan_inline_attachment: a|b"},
      {gcf_doc({"caf\xC3\xA9\xC2\x85"}),
       "error: invalid_line: unexpected content in object body: \"caf\xC3\xA9\\u{85}\""},
      {gcf_doc({"## o", "  a=1", "  ", "b=2"}),
       "error: invalid_indent: indentation increases by more than one level"},
      {gcf_doc({"## m [0:]{key,v}"}),
       "error: keyed_map: zero count [0:] is invalid (an empty object uses Section 7.7)"},
      {gcf_doc({"## m [2:]"}), "error: keyed_map: missing field declaration"},
      {gcf_doc({"## xs [03]"}), "error: invalid_count: 03"},
      {gcf_doc({"## xs [+3]", "@0 =a", "@1 =b", "@2 =c"}), R"({"xs":["a","b","c"]})"},
      {gcf_doc({"## xs [-1]"}), "error: invalid_count: -1"},
      {gcf_doc({"## xs []"}), "error: invalid_count: "},
      {gcf_doc({"## xs [18446744073709551616]"}), "error: invalid_count: 18446744073709551616"},
      {gcf_doc({"## xs [2"}), "error: invalid_count"},
      {gcf_doc({"## xs [1]{a"}), "error: invalid field declaration"},
      {gcf_doc({"## xs [1]{a} x"}),
       "error: malformed_header_field: unexpected content after field declaration: x"},
      {gcf_doc({"## xs [1:]{key,v} group=v"}),
       "error: malformed_header_field: unexpected content after field declaration: group=v"},
      {gcf_doc({"## xs [0]", "@0 =a"}), R"({"xs":[],"@0":"a"})"},
      {gcf_doc({"## xs [0]", "@0 {}"}),
       "error: invalid_line: unexpected content in object body: \"@0 {}\""},
  };
  expect_outcomes(cases);
}

// Item ids must run 0, 1, 2 when they are numbers, and @+01 counts as 1; an id such as @x that is
// no number is not compared. An item line without =, {} or a bracketed count is not taken as an
// item, so the list ends there and the count check reports 0. Once the declared count is met, a
// line such as b=1 belongs to the enclosing object again.
TEST(GcfDecode, ListItems) {
  const DocCase cases[] = {
      {gcf_doc({"## xs [2]", "@0 =a", "@2 =b"}), "error: invalid_item_id: expected @1, got @2"},
      {gcf_doc({"## xs [2]", "@0 =a", "@x =b"}), R"({"xs":["a","b"]})"},
      {gcf_doc({"## xs [2]", "@0 =a", "@+01 =b"}), R"({"xs":["a","b"]})"},
      {gcf_doc({"## xs [1]", "@0 =a", "b=1"}), R"({"xs":["a"],"b":1})"},
      {gcf_doc({"## xs [?]", "@0 =a", "@1 {}", "  k=1", "@2 [2]: 1,2", "@3 [1]", "  @0 =z"}),
       R"({"xs":["a",{"k":1},[1,2],["z"]]})"},
      {gcf_doc({"## xs [1]", "@0 [1]{a}", "  5"}), R"({"xs":[[{"a":5}]]})"},
      {gcf_doc({"## xs [1]", "@0 {} ignored", "  k=1"}), R"({"xs":[{"k":1}]})"},
      {gcf_doc({"## xs [1]", "@0 x"}), "error: count_mismatch: declared 1, got 0"},
      {gcf_doc({"## xs [1]", "@0"}), "error: count_mismatch: declared 1, got 0"},
      {gcf_doc({"## xs [1]", "@0 =~"}), "error: invalid_missing: ~ outside tabular row cell"},
      {gcf_doc({"## xs [?]", "@0 =a", "## ys [?]", "@0 =b"}), R"({"xs":["a"],"ys":["b"]})"},
  };
  expect_outcomes(cases);
}

// Only sections declared with [?] take part in the comparison, matched with the summary's entries
// in document order from index 0. The summary may stand before or after them. An empty counts= is
// accepted like a summary without counts.
TEST(GcfDecode, SummaryCounts) {
  // The compared number is not always the number of elements. In the rows with counts=+02,1 and
  // +03,1, xs has two items, but the member line k=1 below @1 is counted too, giving 3. The
  // attachment line .a =1 in ys adds nothing, so its one row gives 1.
  const DocCase cases[] = {
      {gcf_doc({"## xs [?]", "@0 =a", "@1 =b", "@2 =c"}), R"({"xs":["a","b","c"]})"},
      {gcf_doc({"##! counts=2", "## xs [?]", "@0 =a", "@1 =b"}), R"({"xs":["a","b"]})"},
      {gcf_doc({"## xs [?]", "@0 =a", "@1 =b", "@2 =c", "##! counts=2"}),
       "error: count_mismatch: section 0 declared 2 in summary, actual 3"},
      {gcf_doc({"##! counts=2,3", "## xs [?]", "@0 =a", "@1 =b"}),
       "error: count_mismatch: summary has 2 count entries but 1 deferred sections"},
      {gcf_doc({"##! generated", "## xs [?]", "@0 =a"}), R"({"xs":["a"]})"},
      {gcf_doc({"##! counts=", "## xs [?]", "@0 =a"}), R"({"xs":["a"]})"},
      {gcf_doc({"##! counts=x", "## xs [?]", "@0 =a"}),
       "error: count_mismatch: invalid count value 'x'"},
      {gcf_doc({"##! a=1 counts=+02,1", "## xs [?]", "@0 =a", "@1 {}", "  k=1", "## ys [?]{a}",
                "@0 ^", ".a =1"}),
       "error: count_mismatch: section 0 declared 2 in summary, actual 3"},
      {gcf_doc({"##! counts=+03,1", "## xs [?]", "@0 =a", "@1 {}", "  k=1", "## ys [?]{a}", "@0 ^",
                ".a =1"}),
       R"({"xs":["a",{"k":1}],"ys":[{"a":1}]})"},
      // A summary without any deferred section is not checked.
      {gcf_doc({"##! counts=9", "a=1"}), R"({"a":1})"},
      {gcf_doc({"##! counts=1", "## xs [2]", "@0 =a", "@1 =b"}), R"({"xs":["a","b"]})"},
  };
  expect_outcomes(cases);
}

}  // namespace
}  // namespace kesu::gcf
