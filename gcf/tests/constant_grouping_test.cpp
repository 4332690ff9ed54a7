/*
 * Checks how constant columns and grouped sections of GCF text are read. Some tests call the
 * parsing and formatting helpers directly and compare values or whole error strings. The document
 * tests pair a full text with its compact JSON, or with "error: " plus the message, and pass the
 * table to expect_outcomes. The same rules thus appear twice, first on a bare helper and then
 * through the decoder, where a section header, its rows and its subheaders have to agree. Messages
 * are matched in full, so rewording one means updating its rows here.
 */
#include "constant_grouping.hpp"

#include <gtest/gtest.h>

#include "gcf_test_support.hpp"

namespace kesu::gcf {
namespace {

using testing::DocCase;
using testing::expect_outcomes;
using testing::gcf_doc;
using testing::outcome;

// A comma or brace inside quotes does not end an entry, so {a="x,}",b} gives two fields. The value
// starts after the first equals sign outside the quoted name, which makes a=1=2 carry the text
// 1=2. Outer spaces of an entry are dropped, but a space right after the equals sign belongs to
// the value: "b c"= x yields " x".
TEST(GcfDeclarations, Lists) {
  struct Case {
    std::string text;
    std::vector<FieldDeclaration> expected;
    // An empty message means the text must parse and equal expected. Otherwise expected is ignored
    // and the error has to match exactly.
    std::string message;
  };
  // Duplicates are found on unquoted names, so a and "a" clash. An empty name is accepted when
  // written as "" but refused in =1 . In {a-b,a,a} the bad name is reported rather than the
  // repeated a, which pins down which error wins.
  const Case cases[] = {
      {"{}", {}, ""},
      {"{ @id , a=1,\"b c\"= x ,d= }",
       {{"id", true, {}}, {"a", false, "1"}, {"b c", false, " x"}, {"d", false, ""}},
       ""},
      {"{a=\"x,}\",b}", {{"a", false, "\"x,}\""}, {"b", false, {}}}, ""},
      {"{a=1=2}", {{"a", false, "1=2"}}, ""},
      {"{\"\"}", {{"", false, {}}}, ""},
      {"{a=1,,b}", {}, "malformed_header_field: empty field entry"},
      {"{@}", {}, "malformed_header_field: empty field entry"},
      {"{a=1,a}", {}, "duplicate_field_name: a"},
      {"{a=1,\"a\"}", {}, "duplicate_field_name: a"},
      {"{\"a\"x}", {}, "malformed_header_field: unexpected characters after quoted field name"},
      {"{\"a}", {}, "unterminated_quote: field name"},
      {"{\"\\q\"}", {}, "invalid_escape: unknown \\q"},
      {"{=1}", {}, "malformed_header_field: empty field name"},
      {"{a-b=1}", {}, "invalid field name: a-b"},
      {"{@ id}", {}, "invalid field name:  id"},
      {"{a-b,a,a}", {}, "invalid field name: a-b"},
      {"{a", {}, "invalid field declaration: {a"},
      {"a}", {}, "invalid field declaration: a}"},
  };
  for (const auto& c : cases) {
    auto r = parse_field_declarations(c.text);
    if (!c.message.empty()) {
      // ASSERT leaves the test at once, so error() is not read from a successful result. The
      // EXPECT below it lets the remaining rows run.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.message) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.text;
    }
  }
}

// Values stay raw text in the declaration and get their type here. A leading space keeps " 5" a
// string while 5 is a number, and a lone - is null. The markers ~ and ^ are refused because a
// constant has no row to be absent from or attached to, yet ^x is a plain string.
TEST(GcfDeclarations, ConstantValues) {
  struct Case {
    std::string text;
    std::string expected;  // compact JSON or the message
  };
  const Case cases[] = {
      {"-", "null"},
      {" 5", "\" 5\""},
      {"5", "5"},
      {"-2", "-2"},
      {"2.5", "2.5"},
      {"\"\"", "\"\""},
      {"true", "true"},
      {"^x", "\"^x\""},
      {"", "invalid_const_value: empty constant value (the empty string is always quoted)"},
      {"~", "invalid_const_value: absent marker ~ is not valid in a field declaration"},
      {"^", "invalid_const_value: attachment marker is not a scalar"},
      {"^{a}", "invalid_const_value: attachment marker is not a scalar"},
      {"\"a", "unterminated_quote"},
      {"1e400",
       "out_of_range: float 1e400 is outside the finite double domain "
       "[-1.7976931348623157e+308, 1.7976931348623157e+308]; model larger values as strings"},
  };
  for (const auto& c : cases) {
    auto r = parse_constant_value(c.text);
    // One column serves both results. A parsed string prints with its JSON quotes, so it cannot be
    // mistaken for an error message.
    EXPECT_EQ(r.ok() ? platform::to_compact_json(*r) : r.error(), c.expected) << c.text;
  }
  // Quotes are added where bare text would be cut short inside a declaration list, as with a
  // closing brace or a comma. An inner space needs none.
  EXPECT_EQ(format_constant_value(Json("a}b")), "\"a}b\"");
  EXPECT_EQ(format_constant_value(Json("a b")), "a b");
  EXPECT_EQ(format_constant_value(Json()), "-");
  // The empty string must be quoted, since the parser refuses an empty constant.
  EXPECT_EQ(format_constant_value(Json("")), "\"\"");
  EXPECT_EQ(format_constant_value(Json("a,b")), "\"a,b\"");
  // A whole float loses its fraction, so 2.0 is written as 2 and would be read back as an integer.
  EXPECT_EQ(format_constant_value(Json(2.0)), "2");
  EXPECT_EQ(format_constant_value(Json(false)), "false");
}

// A constant column takes no cell in the rows. With {a=1,b} the row x has the full width of one
// and becomes a=1, b="x". At least one column must be left for the rows, and this is enforced even
// for [0], where no row follows.
TEST(GcfConstantSections, Documents) {
  // Constants interact with paths and attachments. In {p=0,"p>x"} the object built from the path
  // replaces the constant 0. In {"x>y"=0,b} the constant's name is a flat member, and the line
  // .x>y =5 overrides its value without moving it. The undeclared .z>y is added after the declared
  // members.
  const DocCase cases[] = {
      {gcf_doc({"## xs [2]{a=1,b}", "x", "y"}), R"({"xs":[{"a":1,"b":"x"},{"a":1,"b":"y"}]})"},
      {gcf_doc({"## xs [1]{a,k=\"v,}\",b}", "1|2"}), R"({"xs":[{"a":1,"k":"v,}","b":2}]})"},
      {gcf_doc({"## xs [1]{a= 5,b}", "x"}), R"({"xs":[{"a":" 5","b":"x"}]})"},
      {gcf_doc({"## xs [1]{a=-,b}", "x"}), R"({"xs":[{"a":null,"b":"x"}]})"},
      {gcf_doc({"## xs [1]{a=\"\",b}", "x"}), R"({"xs":[{"a":"","b":"x"}]})"},
      {gcf_doc({"## xs [1]{a=,b}", "x"}),
       "error: invalid_const_value: empty constant value (the empty string is always quoted)"},
      {gcf_doc({"## xs [1]{a=~,b}", "x"}),
       "error: invalid_const_value: absent marker ~ is not valid in a field declaration"},
      {gcf_doc({"## xs [1]{a=^,b}", "x"}),
       "error: invalid_const_value: attachment marker is not a scalar"},
      {gcf_doc({"## xs [1]{a=1e400,b}", "x"}),
       "error: out_of_range: float 1e400 is outside the finite double domain "
       "[-1.7976931348623157e+308, 1.7976931348623157e+308]; model larger values as strings"},
      {gcf_doc({"## xs [0]{a=1}"}),
       "error: no_bare_column: every field is constant; a row must carry at least one "
       "per-record column"},
      {gcf_doc({"## xs [0]{a=1,b}"}), R"({"xs":[]})"},
      {gcf_doc({"## xs [2]{a=1,b}", "x"}), "error: count_mismatch: declared 2, got 1"},
      {gcf_doc({"## xs [?]{a=1,b}", "x", "y", "## z"}),
       R"({"xs":[{"a":1,"b":"x"},{"a":1,"b":"y"}],"z":{}})"},
      {gcf_doc({"## xs [1]{@id,a}", "1|2"}),
       "error: invalid field name: @id (an @ key column is valid only in a grouped section)"},
      {gcf_doc({"## xs [1]{a=1,@id}", "1"}),
       "error: invalid field name: @id (an @ key column is valid only in a grouped section)"},
      {gcf_doc({"## xs [1]{\"x=y\",b}", "1|2"}), R"({"xs":[{"x=y":1,"b":2}]})"},
      {gcf_doc({"## xs [1]{\"x@y\",b}", "1|2"}), R"({"xs":[{"x@y":1,"b":2}]})"},
      // Constants take their declared place among the row's members.
      {gcf_doc({"## xs [1]{k=0,a,c=2,b}", "@0 ^|1", ".a =4"}),
       R"({"xs":[{"k":0,"a":4,"c":2,"b":1}]})"},
      {gcf_doc({"## xs [1]{k=0,\"p>x\",c=2,\"p>y\"}", "1|2"}),
       R"({"xs":[{"k":0,"p":{"x":1,"y":2},"c":2}]})"},
      {gcf_doc({"## xs [1]{p=0,\"p>x\"}", "1"}), R"({"xs":[{"p":{"x":1}}]})"},
      {gcf_doc({"## xs [1]{\"x>y\"=0,b}", "@0 1", ".x>y =5"}), R"({"xs":[{"x>y":5,"b":1}]})"},
      {gcf_doc({"## xs [1]{c=0,b}", "@0 1", ".z>y =5"}), R"({"xs":[{"c":0,"b":1,"z>y":5}]})"},
      {gcf_doc({"## xs [1]{a=1,b}", "@0 ^", ".b {}", "    q=1"}),
       R"({"xs":[{"a":1,"b":{"q":1}}]})"},
  };
  expect_outcomes(cases);
}

// The subheader supplies the group column, so rows leave it out: {@id,t,kind} expects 2 cells.
// Each group must hold its own declared number of rows, and the section count is then compared
// with the sum over groups, which is why two full groups of one row fail against [3].
TEST(GcfGroupedSections, Documents) {
  // Keys must be unique across the whole section, not just within a group, and they compare with
  // their type, so 1 and "1" may coexist. Group values compare after parsing, so a and "a" are the
  // same group. Once a group is full, a line such as b=2 at the same indent is tried as another
  // subheader and fails; inside ## o the smaller indent ends the section first, and b=2 becomes a
  // member of the root.
  const DocCase cases[] = {
      {gcf_doc({"## xs [3]{@id,title,kind} group=kind", "kind=track [2]", "1|a", "2|b",
                "kind=album [1]", "3|c"}),
       R"({"xs":[{"id":1,"title":"a","kind":"track"},{"id":2,"title":"b","kind":"track"},)"
       R"({"id":3,"title":"c","kind":"album"}]})"},
      {gcf_doc({"## xs [?]{kind,@id,src=x,title}   group=kind", "kind=- [1]", "1|~"}),
       R"({"xs":[{"kind":null,"id":1,"src":"x"}]})"},
      {gcf_doc({"## xs [?]{@id,kind} group=", "kind=a [1]", "1"}),
       "error: invalid_group_header: empty key"},
      {gcf_doc({"## xs [?]{@id,kind} group=\"kind\"", "\"kind\"=a [1]", "1"}),
       R"({"xs":[{"id":1,"kind":"a"}]})"},
      {gcf_doc({"## xs [?]{@id,kind} group=\"kind\"x", "kind=a [1]", "1"}),
       "error: invalid_group_header: malformed quoted key: \"kind\"x"},
      {gcf_doc({"## xs [?]{@id,kind} group=k-d", "kind=a [1]", "1"}),
       "error: invalid_group_header: invalid key: k-d"},
      {gcf_doc({"## xs [?]{id,kind} group=kind", "kind=a [1]", "1"}),
       "error: invalid_group_header: a grouped section requires exactly one @ key column"},
      {gcf_doc({"## xs [?]{@id,@kind,t} group=t", "t=a [1]", "1|2"}),
       "error: invalid_group_header: a grouped section requires exactly one @ key column"},
      {gcf_doc({"## xs [?]{@id,kind} group=id", "id=a [1]", "1"}),
       "error: invalid_group_header: group column id is the key column"},
      {gcf_doc({"## xs [?]{@id,kind=1} group=kind", "kind=a [1]", "1"}),
       "error: invalid_group_header: group column kind is a constant column"},
      {gcf_doc({"## xs [?]{@id,kind} group=other", "kind=a [1]", "1"}),
       "error: invalid_group_header: group column other is not a declared field"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a[2]", "1", "2"}),
       "error: invalid_group_header: subheader missing count bracket ["},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind = a [2]", "1", "2"}),
       "error: invalid_group_header: invalid key: kind "},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [0]"}),
       "error: invalid_count: a group names at least one record"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [x]"}), "error: invalid_count: x"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind [1]", "1"}),
       "error: invalid_group_header: subheader missing '='"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "\"k=\" [1]", "1"}),
       "error: invalid_group_header: subheader missing '='"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=~ [1]", "1"}),
       "error: invalid_const_value: absent marker ~ is not valid in a field declaration"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "type=a [1]", "1"}),
       "error: invalid_group_header: subheader column type does not match group column kind"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [1]", "1", "kind=\"a\" [1]", "2"}),
       "error: duplicate_group: a"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [2]", "1", "## y"}),
       "error: count_mismatch: group a declared 2 rows, found fewer"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [2]", "1"}),
       "error: count_mismatch: group a declared 2 rows, found fewer"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [2]", "1", "1"}),
       "error: duplicate_key: 1"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [1]", "1", "kind=b [1]", "1"}),
       "error: duplicate_key: 1"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [2]", "1", "\"1\""}),
       R"({"xs":[{"id":1,"kind":"a"},{"id":"1","kind":"a"}]})"},
      {gcf_doc({"## xs [?]{@id,t,kind} group=kind", "kind=a [1]", "~|x"}),
       "error: invalid_group_header: record missing key column id"},
      {gcf_doc({"## xs [?]{@id,t,kind} group=kind", "kind=a [1]", "1| x"}),
       R"({"xs":[{"id":1,"t":" x","kind":"a"}]})"},
      {gcf_doc({"## xs [?]{@id,t,kind} group=kind", "kind=a [1]", "1|^"}),
       "error: invalid_group_header: grouped records must not carry attachments"},
      {gcf_doc({"## xs [?]{@id,t,kind} group=kind", "kind=a [1]", "1|^{p}"}),
       "error: invalid_group_header: grouped records must not carry attachments"},
      {gcf_doc({"## xs [?]{@id,t,kind} group=kind", "kind=a [1]", "1"}),
       "error: row_width_mismatch: expected 2 fields, got 1"},
      {gcf_doc({"## xs [3]{@id,kind} group=kind", "kind=a [1]", "1", "kind=b [1]", "2"}),
       "error: count_mismatch: declared 3, got 2"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [1]", "1", "kind=b [1]", "2"}),
       R"({"xs":[{"id":1,"kind":"a"},{"id":2,"kind":"b"}]})"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [1]", "1", "b=2"}),
       "error: invalid_group_header: subheader missing count bracket ["},
      {gcf_doc({"## o", "  ## xs [?]{@id,kind} group=kind", "  kind=a [1]", "  1", "b=2"}),
       R"({"o":{"xs":[{"id":1,"kind":"a"}]},"b":2})"},
      {gcf_doc({"## o", "  ## xs [?]{@id,kind} group=kind", "  kind=a [2]", "  1", "2"}),
       "error: count_mismatch: group a declared 2 rows, found fewer"},
      {gcf_doc({"## xs [?]{@id,kind} group=kind", "kind=a [1]", "1", "##! counts=2"}),
       R"({"xs":[{"id":1,"kind":"a"}]})"},
      {gcf_doc({"## xs [?]{@\"a>b\",kind} group=kind", "kind=a [1]", "1"}),
       R"({"xs":[{"kind":"a","a>b":1}]})"},
  };
  expect_outcomes(cases);
}

TEST(GcfGroupedSections, Helpers) {
  EXPECT_EQ(*parse_group_key("kind"), "kind");
  EXPECT_EQ(*parse_group_key("\"a b\""), "a b");
  // The helper's message has no invalid_group_header prefix; the document cases above show the
  // decoder's error with it.
  EXPECT_EQ(parse_group_key("").error(), "empty key");
  EXPECT_EQ(parse_group_key("\"a").error(), "malformed quoted key: \"a");
  // A bad escape keeps its own error instead of being reported as a malformed key.
  EXPECT_EQ(parse_group_key("\"a\\q\"").error(), "invalid_escape: unknown \\q");
  // The quoted value contains a bracketed number itself. The count has to come from the bracket
  // after the closing quote, giving 12 and not 1.
  auto sub = parse_group_subheader("kind=\"x [1]\" [12]");
  ASSERT_TRUE(sub.ok()) << sub.error();
  EXPECT_EQ(sub->column, "kind");
  EXPECT_EQ(sub->value, Json("x [1]"));
  EXPECT_EQ(sub->count, 12u);
  // The equals sign inside the quoted column name is skipped, and the unquoted 1 becomes a number.
  auto second = parse_group_subheader("\"a=b\"=1 [1]");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->column, "a=b");
  EXPECT_EQ(second->value, Json(1));
}

}  // namespace
}  // namespace kesu::gcf
