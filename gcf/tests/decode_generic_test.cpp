// Tabular sections: rows, cells, attachments, inline and shared schemas,
// path columns, member order and keyed maps; and the helpers they use.
#include "decode_generic.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gcf_test_support.hpp"

namespace kesu::gcf {
namespace {

using testing::DocCase;
using testing::expect_outcomes;
using testing::gcf_doc;
using testing::outcome;

// Cells are split at bars outside quotes and are not trimmed, so "1 " stays a string while 2 is a
// number. A ~ cell leaves its member out. A row may start with @ plus digits and a space, which is
// removed: @12 5 holds the single cell 5, while @x1 and @ 1 are ordinary text.
TEST(GcfRows, CellsAndWidths) {
  // A lone bar makes two empty cells, read as empty strings. A ^ in a row without an @ number
  // expects no attachment, so the member is dropped and the next line, b=2, belongs to the root.
  const DocCase cases[] = {
      {gcf_doc({"## xs [2]{a,b}", "1|2", "3|~"}), R"({"xs":[{"a":1,"b":2},{"a":3}]})"},
      {gcf_doc({"## xs [1]{a,b}", "1|2|3"}), "error: row_width_mismatch: expected 2 fields, got 3"},
      {gcf_doc({"## xs [1]{a,b}", "1 |2"}), R"({"xs":[{"a":"1 ","b":2}]})"},
      {gcf_doc({"## xs [1]{a,b}", "\"x|y\"|\"\""}), R"({"xs":[{"a":"x|y","b":""}]})"},
      {gcf_doc({"## xs [1]{a,b}", "|"}), R"({"xs":[{"a":"","b":""}]})"},
      {gcf_doc({"## xs [1]{a}", "@x1"}), R"({"xs":[{"a":"@x1"}]})"},
      {gcf_doc({"## xs [1]{a}", "@ 1"}), R"({"xs":[{"a":"@ 1"}]})"},
      {gcf_doc({"## xs [1]{a}", "@12 5"}), R"({"xs":[{"a":5}]})"},
      {gcf_doc({"## xs [1]{a}", "\"a"}), "error: unterminated_quote"},
      {gcf_doc({"## xs [1]{a,b}", "1|^", "b=2"}), R"({"xs":[{"a":1}],"b":2})"},
      {gcf_doc({"## xs [1]{}", "1"}), "error: row_width_mismatch: expected 0 fields, got 1"},
      {gcf_doc({"## xs [0]{}"}), R"({"xs":[]})"},
  };
  expect_outcomes(cases);
}

// In a row with an @ number, each plain ^ cell must be filled by one later line starting with a
// dot and the column name. What follows the name picks the form: = for a scalar, {} for an object,
// [n] for an array. Missing, repeated and unknown names are errors, except that an undeclared name
// containing > is added as a flat member.
TEST(GcfRows, Attachments) {
  // Attachments may come in any order, since members follow the header: .b before .a still gives a
  // first. The form =~ stores null, unlike a ~ cell, which omits the member. An empty column name
  // has to be attached as ."" because a bare dot is not accepted for it.
  const DocCase cases[] = {
      {gcf_doc({"## xs [1]{\"\",b}", "@0 ^|1", ". =1"}), "error: invalid attachment"},
      {gcf_doc({"## xs [1]{\"\",b}", "@0 ^|1", ".\"\" =1"}), R"({"xs":[{"":1,"b":1}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@7 1|^", ".b {}"}), R"({"xs":[{"a":1,"b":{}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "1|^"}), R"({"xs":[{"a":1}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^"}), "error: missing_attachment: b"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".c =1"}), "error: orphan_attachment: c"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b =1", ".b =1"}), "error: duplicate_attachment: b"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b =~"}), R"({"xs":[{"a":1,"b":null}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b =^"}),
       "error: invalid_attachment_marker: ^ in non-tabular context"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b"}), "error: invalid attachment form: "},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b x"}), "error: invalid attachment form: x"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ". =1"}), "error: orphan_attachment: "},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b [2"}), "error: invalid_count: missing ]"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".\"x>y\" =5", ".b =1"}),
       R"({"xs":[{"a":1,"b":1,"x>y":5}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", "  .b =1"}), R"({"xs":[{"a":1,"b":1}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b [2]: x,y"}), R"({"xs":[{"a":1,"b":["x","y"]}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b [2]", "    @0 =x", "    @1 {}", "      k=1"}),
       R"({"xs":[{"a":1,"b":["x",{"k":1}]}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b [1]{p}", "    7"}),
       R"({"xs":[{"a":1,"b":[{"p":7}]}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b [1:]{key,v}", "    k|7"}),
       R"({"xs":[{"a":1,"b":{"k":{"v":7}}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^", ".b {}", "    ## deep", "      z=1", "c=2"}),
       R"({"xs":[{"a":1,"b":{"deep":{"z":1}}}],"c":2})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 ^|^", ".b =2", ".a =1"}), R"({"xs":[{"a":1,"b":2}]})"},
      // A line of the enclosing body ends the attachment phase.
      {gcf_doc({"## xs [?]{a,b}", "@0 1|^", ".b =1", "@1 2|3"}),
       R"({"xs":[{"a":1,"b":1},{"a":2,"b":3}]})"},
  };
  expect_outcomes(cases);
}

// A cell ^{x,y} names the fields of a nested object whose values come on a line after the row.
// Later rows write a plain ^ and reuse that schema through .b 7|8. Likewise, .t [1]{p,q} in the
// first row lets a later .t [1] list bare rows.
TEST(GcfRows, InlineAndSharedSchemas) {
  // Unnamed values lines go to the inline columns in header order. With ^{p}|^{q}, naming .b first
  // takes the 2 for b and leaves the next line, 1, for a. A shared array schema is not binding:
  // when the body starts with @0 =z, the array is read as plain items.
  const DocCase cases[] = {
      {gcf_doc({"## xs [2]{a,b}", "@0 1|^{x,y}", "5|6", "@1 2|^", ".b 7|8"}),
       R"({"xs":[{"a":1,"b":{"x":5,"y":6}},{"a":2,"b":{"x":7,"y":8}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^{x,y}", "5"}),
       "error: inline_width_mismatch: b expected 2, got 1"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^{x,y}", "~|6"}), R"({"xs":[{"a":1,"b":{"y":6}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 ^{p}|^{q}", "1", "2"}),
       R"({"xs":[{"a":{"p":1},"b":{"q":2}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 ^{p}|^{q}", ".b 2", "1"}),
       R"({"xs":[{"a":{"p":1},"b":{"q":2}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^{x,x}"}), "error: duplicate_field_name: x"},
      // A values line is taken whatever it holds.
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^{x}", "## y"}), R"({"xs":[{"a":1,"b":{"x":"## y"}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 1|^{x}", ".b {}"}), R"({"xs":[{"a":1,"b":{}}]})"},
      {gcf_doc(
           {"## xs [2]{a,t}", "@0 1|^", ".t [1]{p,q}", "    3|4", "@1 2|^", ".t [1]", "    5|6"}),
       R"({"xs":[{"a":1,"t":[{"p":3,"q":4}]},{"a":2,"t":[{"p":5,"q":6}]}]})"},
      {gcf_doc({"## xs [2]{a,t}", "@0 1|^", ".t [1]{p,q}", "    3|4", "@1 2|^", ".t [?]", "    5|6",
                "    7|8"}),
       R"({"xs":[{"a":1,"t":[{"p":3,"q":4}]},{"a":2,"t":[{"p":5,"q":6},{"p":7,"q":8}]}]})"},
      {gcf_doc({"## xs [2]{a,t}", "@0 1|^", ".t [1]{p,q}", "    3|4", "@1 2|^", ".t [0]"}),
       R"({"xs":[{"a":1,"t":[{"p":3,"q":4}]},{"a":2,"t":[]}]})"},
      {gcf_doc(
           {"## xs [2]{a,t}", "@0 1|^", ".t [1]{p,q}", "    3|4", "@1 2|^", ".t [1]", "    @0 =z"}),
       R"({"xs":[{"a":1,"t":[{"p":3,"q":4}]},{"a":2,"t":["z"]}]})"},
      {gcf_doc(
           {"## xs [2]{a,t}", "@0 1|^", ".t [1]{p,q}", "    3|4", "@1 2|^", ".t [2]", "    5|6"}),
       "error: count_mismatch: declared 2, got 1"},
      // Only the first row fixes shared schemas.
      {gcf_doc({"## xs [3]{a,t}", "@0 1|^", ".t [0]", "@1 2|^", ".t [1]{p}", "    3", "@2 4|^",
                ".t [1]", "    5"}),
       "error: count_mismatch: declared 1, got 0"},
      // A nested table sees the shared schemas of the table around it.
      {gcf_doc({"## xs [2]{a,t,u}", "@0 1|^|^", ".t [1]{p,u}", "    3|~", ".u [1]{z}", "    9",
                "@1 2|^|^", ".t [2]", "    7|~", "    @1 4|^", "    .u [1]", "        8", ".u [1]",
                "    5"}),
       R"({"xs":[{"a":1,"t":[{"p":3}],"u":[{"z":9}]},)"
       R"({"a":2,"t":[{"p":7},{"p":4,"u":[{"z":8}]}],"u":[{"z":5}]}]})"},
  };
  expect_outcomes(cases);
}

// Columns sharing a first piece build one nested object. If all their cells are ~ the object is
// omitted, if all are - it is null, and 4|~|5 gives pos with just y. Names with an empty piece,
// such as a> or a>>c, stay flat.
TEST(GcfRows, PathColumnsAndOrder) {
  // a>b and a>b>c collide in either order, because b cannot be both a value and an object, but a ~
  // cell writes nothing and avoids the clash. A plain column a is replaced by the object from a>b,
  // not merged with it: the attached z=1 disappears.
  const DocCase cases[] = {
      {gcf_doc({"## xs [4]{id,\"pos>x\",\"pos>y\"}", "1|2|3", "2|~|~", "3|-|-", "4|~|5"}),
       R"({"xs":[{"id":1,"pos":{"x":2,"y":3}},{"id":2},{"id":3,"pos":null},)"
       R"({"id":4,"pos":{"y":5}}]})"},
      {gcf_doc({"## xs [1]{id,\"pos>x\",\"pos>y\"}", "5|^|1"}),
       "error: invalid_attachment_marker: ^ in non-tabular context"},
      {gcf_doc({"## xs [1]{\"a>b>c\",id,\"a>d\"}", "1|2|3"}),
       R"({"xs":[{"a":{"b":{"c":1},"d":3},"id":2}]})"},
      {gcf_doc({"## xs [1]{\"a>\",\">b\",\"a>>c\"}", "1|2|3"}),
       R"({"xs":[{">b":2,"a>":1,"a>>c":3}]})"},
      {gcf_doc({"## xs [1]{\"a>b\",\"a>b>c\"}", "1|2"}), "error: path_collision: a>b>c"},
      {gcf_doc({"## xs [1]{\"a>b>c\",\"a>b\"}", "1|2"}), "error: path_collision: a>b"},
      {gcf_doc({"## xs [1]{\"a>b\",\"a>b>c\"}", "1|~"}), R"({"xs":[{"a":{"b":1}}]})"},
      {gcf_doc({"## xs [1]{a,\"a>b\"}", "1|2"}), R"({"xs":[{"a":{"b":2}}]})"},
      {gcf_doc({"## xs [1]{a,\"a>b\"}", "@0 ^|2", ".a {}", "    z=1"}),
       R"({"xs":[{"a":{"b":2}}]})"},
      {gcf_doc({"## xs [1]{a,b}", "@0 ^|1", ".a =2"}), R"({"xs":[{"a":2,"b":1}]})"},
      {gcf_doc({"## xs [1]{b,a}", "@0 ^|1", ".z>y =3", ".b =2"}),
       R"({"xs":[{"b":2,"a":1,"z>y":3}]})"},
      {gcf_doc({"## xs [1]{\"x>\",b}", "@0 5|1", ".x> =6"}), R"({"xs":[{"b":1,"x>":6}]})"},
  };
  expect_outcomes(cases);
}

// In a [n:] section the first column becomes the member key and the rest of the row its object, so
// at least two fields are needed. Keys that are not strings are turned into text: 5 gives "5",
// null gives "null", and an attached object gives its compact JSON.
TEST(GcfRows, KeyedMapsAndCounts) {
  const DocCase cases[] = {
      {gcf_doc({"## m [2:]{key,v}", "x|1", "y|2"}), R"({"m":{"x":{"v":1},"y":{"v":2}}})"},
      {gcf_doc({"## m [?:]{key,v,w}", "5|1|~", "true|~|~", "-|1|2"}),
       R"({"m":{"5":{"v":1},"true":{},"null":{"v":1,"w":2}}})"},
      {gcf_doc({"## m [2:]{key,v}", "x|1", "x|2"}), "error: keyed_map: duplicate member key x"},
      {gcf_doc({"## m [1:]{key,v}", "~|1"}), "error: keyed_map: row missing key column key"},
      {gcf_doc({"## m [1:]{key}", "x"}),
       "error: keyed_map: header must declare at least two fields"},
      {gcf_doc({"## m [1:]{key,v}", "@0 ^|1", ".key {}", "    a=\"q\""}),
       R"({"m":{"{\"a\":\"q\"}":{"v":1}}})"},
      {gcf_doc({"## m [1:]{key=1,v}", "x|1"}), "error: invalid field name: key=1"},
      {gcf_doc({"## xs [1]{a}", "1", "2"}),
       "error: invalid_line: unexpected content in object body: \"2\""},
      {gcf_doc({"## xs [0]{a}", "1"}), "error: count_mismatch: declared 0, got 1"},
      {gcf_doc({"## xs [0]{a}", "## y"}), R"({"xs":[],"y":{}})"},
      {gcf_doc({"## xs [?]{a}", "1", "2", "## y"}), R"({"xs":[{"a":1},{"a":2}],"y":{}})"},
      {gcf_doc({"## xs [3]{a}", "1", "2"}), "error: count_mismatch: declared 3, got 2"},
      {gcf_doc({"## o", "  ## xs [?]{a}", "  1", "    2"}),
       "error: invalid_indent: indentation increases by more than one level"},
      {gcf_doc({"## o", "  ## xs [?]{a}", "  1", "b=2"}), R"({"o":{"xs":[{"a":1}]},"b":2})"},
  };
  expect_outcomes(cases);
}

TEST(GcfRows, Helpers) {
  // An unquoted name ends at the space, and that space stays in rest, so the caller sees the form
  // exactly as written.
  const AttachmentName plain = split_attachment_name("name {}");
  EXPECT_EQ(plain.name, "name");
  EXPECT_EQ(plain.rest, " {}");
  // A quoted name is unescaped and ends at its closing quote, so the form may follow without a
  // space.
  const AttachmentName quoted = split_attachment_name("\"a b\\\"\"=1");
  EXPECT_EQ(quoted.name, "a b\"");
  EXPECT_EQ(quoted.rest, "=1");
  const AttachmentName whole = split_attachment_name("name");
  EXPECT_EQ(whole.name, "name");
  EXPECT_EQ(whole.rest, "");
  // Failure has no error value here: an unclosed quote or a bad escape returns an empty name and
  // the whole input as rest.
  const AttachmentName open = split_attachment_name("\"a =1");
  EXPECT_EQ(open.name, "");
  EXPECT_EQ(open.rest, "\"a =1");
  const AttachmentName bad = split_attachment_name("\"\\q\" =1");
  EXPECT_EQ(bad.name, "");
  EXPECT_EQ(bad.rest, "\"\\q\" =1");

  JsonObject row;
  row.set("z", Json(1));
  row.set("pos", Json(2));
  row.set("a", Json(3));
  // Declared names are reduced to their first piece, so pos>x and pos>y place pos once. The
  // missing q is skipped, and the undeclared z is kept at the end instead of being lost: z, pos, a
  // becomes a, pos, z.
  const JsonObject ordered = order_row_members(row, {"a", "pos>x", "pos>y", "q"});
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered.at(0).first, "a");
  EXPECT_EQ(ordered.at(1).first, "pos");
  EXPECT_EQ(ordered.at(2).first, "z");

  // The largest accepted count shown is the top of the unsigned 64-bit range. A plus sign is
  // allowed, but a leading zero, a minus sign or trailing text is refused, with the input repeated
  // in the message.
  const struct {
    const char* text;
    const char* expected;  // number or message
  } counts[] = {{"0", "0"},
                {"+3", "3"},
                {"18446744073709551615", "18446744073709551615"},
                {"03", "invalid_count: 03"},
                {"", "invalid_count: "},
                {"+", "invalid_count: +"},
                {"-1", "invalid_count: -1"},
                {"3a", "invalid_count: 3a"}};
  for (const auto& c : counts) {
    auto r = parse_count(c.text);
    EXPECT_EQ(r.ok() ? std::to_string(*r) : r.error(), c.expected) << c.text;
  }

  // The ~ and ^ markers have a meaning just in table cells, so turning either into a JSON value is
  // an error.
  EXPECT_EQ(scalar_to_json(GcfScalar::absent()).error(),
            "invalid_missing: ~ in non-tabular context");
  EXPECT_EQ(scalar_to_json(GcfScalar::attachment()).error(),
            "invalid_attachment_marker: ^ in non-tabular context");
  EXPECT_EQ(*scalar_to_json(GcfScalar::of_integer(-3)), Json(std::int64_t{-3}));
  // Integers that are not negative are stored as unsigned.
  EXPECT_TRUE(scalar_to_json(GcfScalar::of_integer(3))->is_unsigned());
  // JSON has no number for infinity.
  EXPECT_FALSE(scalar_to_json(GcfScalar::of_float(HUGE_VAL)).ok());
  EXPECT_EQ(*parse_member_key(" \"a\\tb\" "), "a\tb");
  // After trimming, a single quote character is too short to be a quoted pair, so it is taken as
  // the key itself.
  EXPECT_EQ(*parse_member_key(" \" "), "\"");
  EXPECT_EQ(*parse_member_key("a b "), "a b");
}

}  // namespace
}  // namespace kesu::gcf
