// The encoder: complete documents, the choice of forms, tables with constant
// columns, attachments with inline and shared schemas, keyed maps, number
// refusals and the output byte limit.
#include "generic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "decode.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"

namespace kesu::gcf {
namespace {

using platform::parse_json;

Json json(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error();
  return v.ok() ? std::move(v).value() : Json();
}

// The encoder's text for a JSON text, or "error: " and the message.
std::string encoded(std::string_view json_text, std::uint64_t limit = NO_BYTE_LIMIT) {
  auto text = encode_gcf(json(json_text), limit);
  if (!text.ok()) return "error: " + text.error();
  return std::move(text).value();
}

// The header line, then `body` lines, each ending with a line feed.
std::string doc(std::initializer_list<std::string_view> body) {
  std::string text = "GCF profile=generic\n";
  for (std::string_view line : body) {
    text += line;
    text += '\n';
  }
  return text;
}

struct EncodeCase {
  std::string json;
  std::string expected;  // the GCF text, or "error: " + message
};

// Each case is encoded to its text, and every text decodes back to the value.
void run(std::initializer_list<EncodeCase> cases) {
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(encoded(c.json), c.expected) << c.json;
    if (c.expected.rfind("error: ", 0) == 0) continue;
    auto back = decode_gcf(c.expected);
    ASSERT_TRUE(back.ok()) << c.json << ": " << back.error();
    EXPECT_EQ(*back, json(c.json))
        << c.json << " came back as " << platform::to_compact_json(*back);
  }
}

TEST(GcfEncode, CompleteDocuments) {
  run({
      {R"({"title":"hello","tracks":[{"n":1,"name":"a"},{"n":2,"name":"b"}]})",
       doc({"title=hello", "## tracks [2]{n,name}", "1|a", "2|b"})},
      {R"({"info":{"x":1,"y":true},"tags":["a","b"]})",
       doc({"## info", "  x=1", "  y=true", "tags[2]: a,b"})},
      {R"([1,{"a":1},[],[2,3]])",
       doc({"## [4]", "@0 =1", "@1 {}", "  a=1", "@2 [0]", "@3 [2]: 2,3"})},
      {R"({"songs":{"s1":{"t":"x","n":1},"s2":{"t":"y","n":2}}})",
       doc({"## songs [2:]{key,t,n}", "s1|x|1", "s2|y|2"})},
      {"5", doc({"=5"})},
      {"null", doc({"=-"})},
      {"{}", doc({})},
  });
}

TEST(GcfEncode, RootForms) {
  run({
      {"true", doc({"=true"})},
      {"-7", doc({"=-7"})},
      {"0.25", doc({"=0.25"})},
      {"1e300", doc({"=1e+300"})},
      {R"("hello world")", doc({"=hello world"})},
      {R"("")", doc({"=\"\""})},
      {R"("line\nbreak")", doc({"=\"line\\nbreak\""})},
      {R"("-")", doc({"=\"-\""})},
      {"[]", doc({"## [0]"})},
      {R"([1,"a b",null,true,"x,y"])", doc({"## [5]: 1,a b,-,true,\"x,y\""})},
      {R"([{"a":1},{"b":2}])", doc({"## [2]{a,b}", "1|~", "~|2"})},
      {R"({"a":{"x":1},"b":{"y":2}})", doc({"## [2:]{key,x,y}", "a|1|~", "b|~|2"})},
  });
}

TEST(GcfEncode, ArraysAndObjectsChooseTheirForm) {
  run({
      // Empty objects give an empty union: a list.
      {"[{},{}]", doc({"## [2]", "@0 {}", "@1 {}"})},
      // Objects mixed with scalars or holding arrays: a list.
      {R"([{"a":1},"x",[1]])", doc({"## [3]", "@0 {}", "  a=1", "@1 =x", "@2 [1]: 1"})},
      {R"([[],[[]],[{"a":1}]])",
       doc({"## [3]", "@0 [0]", "@1 [1]", "  @0 [0]", "@2 [1]{a}", "  1"})},
      // One member is never a keyed map.
      {R"({"a":{"b":{"c":1}}})", doc({"## a", "  ## b", "    c=1"})},
      // Two members, one not an object: members one by one.
      {R"({"a":{"x":1},"b":2})", doc({"## a", "  x=1", "b=2"})},
      {R"({"a":{},"b":{}})", doc({"## a", "## b"})},
      // The key column steps aside for fields named key and _key.
      {R"({"m":{"a":{"key":1},"b":{"key":2}}})", doc({"## m [2:]{_key,key}", "a|1", "b|2"})},
      {R"({"m":{"a":{"key":1,"_key":2},"b":{"v":3}}})",
       doc({"## m [2:]{__key,key,_key,v}", "a|1|2|~", "b|~|~|3"})},
      // Every field of the union a path: no keyed map.
      {R"({"m":{"a":{"p>q":1},"b":{"p>r":2}}})",
       doc({"## m", "  ## a", "    \"p>q\"=1", "  ## b", "    \"p>r\"=2"})},
      // An empty member object is a row of absent cells.
      {R"({"m":{"a":{"x":1},"b":{}}})", doc({"## m [2:]{key,x}", "a|1", "b|~"})},
      // Keyed maps as list items and nested members.
      {R"([1,{"a":{"x":1},"b":{"x":2}}])",
       doc({"## [2]", "@0 =1", "@1 [2:]{key,x}", "  a|1", "  b|2"})},
      // An array of such objects is a table all the same.
      {R"([{"a":{"x":1},"b":{"x":2}}])",
       doc({"## [1]{a,b}", "@0 ^|^", ".a {}", "    x=1", ".b {}", "    x=2"})},
      {R"({"o":{"m":{"a":{"x":1},"b":{"x":2}}}})",
       doc({"## o", "  ## m [2:]{key,x}", "  a|1", "  b|2"})},
      // Order of members, elements and fields is kept.
      {R"({"z":1,"a":[{"q":1,"b":2},{"a":3,"q":4}]})",
       doc({"z=1", "## a [2]{q,b,a}", "1|2|~", "4|~|3"})},
  });
}

TEST(GcfEncode, KeysThatAreNoIdentifiersAreQuoted) {
  run({
      {R"({"a b":1,"1x":"v","q\"":null,"true":false,"":""})",
       doc({"\"a b\"=1", "\"1x\"=v", "\"q\\\"\"=-", "true=false", "\"\"=\"\""})},
      {R"({"a b":{"c d":1}})", doc({"## \"a b\"", "  \"c d\"=1"})},
      {R"({"a b":[1,2]})", doc({"\"a b\"[2]: 1,2"})},
      {R"({"a b":[]})", doc({"## \"a b\" [0]"})},
      {R"({"t t":[{"f f":1,"g":2},{"f f":3,"g":4}]})",
       doc({"## \"t t\" [2]{\"f f\",g}", "1|2", "3|4"})},
      {R"({"r":[{"id":1,"m m":{"k":1}},{"id":2}]})",
       doc({"## r [2]{id,\"m m\"}", "@0 1|^", ".\"m m\" {}", "    k=1", "2|~"})},
      {R"({"p":[{"i":1,"o":{"a a":1,"b":2,"c":3}},{"i":2}]})",
       doc({"## p [2]{i,o}", "@0 1|^{\"a a\",b,c}", "1|2|3", "2|~"})},
      // Keyed map member keys are string cells, quoted as cells need.
      {R"({"m":{"1":{"v":1},"a|b":{"v":2},"-":{"v":3},"x y":{"v":4}}})",
       doc({"## m [4:]{key,v}", "\"1\"|1", "\"a|b\"|2", "\"-\"|3", "x y|4"})},
  });
}

TEST(GcfEncode, ScalarsInEveryPosition) {
  run({
      {R"({"s":"a|b","t":" x","u":"#x","v":"^","w":"~","x":"12","y":"[1]: a"})",
       doc({"s=\"a|b\"", "t=\" x\"", "u=\"#x\"", "v=\"^\"", "w=\"~\"", "x=\"12\"",
            "y=\"[1]: a\""})},
      {R"(["@x",".y","a,b"," "])", doc({"## [4]: \"@x\",\".y\",\"a,b\",\" \""})},
      {R"([{"a":"@1 x","b":"~"},{"a":"^{a}","b":"## x"}])",
       doc({"## [2]{a,b}", "\"@1 x\"|\"~\"", "\"^{a}\"|\"## x\""})},
      {R"([["x",{"a":1}],"-"])",
       doc({"## [2]", "@0 [2]", "  @0 =x", "  @1 {}", "    a=1", "@1 =\"-\""})},
      {R"([1.5,-0.000001,1e-7,123456789012345680000])",
       doc({"## [4]: 1.5,-0.000001,1e-7,1.2345678901234568e+20"})},
  });
}

TEST(GcfEncode, TablesWithConstantColumns) {
  run({
      {R"({"rows":[{"kind":"song","n":1},{"kind":"song","n":2}]})",
       doc({"## rows [2]{kind=song,n}", "1", "2"})},
      {R"({"rows":[{"a":1,"b":"x"},{"a":1,"b":"x"}]})", doc({"## rows [2]{a=1,b}", "x", "x"})},
      // One row: no constants.
      {R"({"rows":[{"a":1,"b":2}]})", doc({"## rows [1]{a,b}", "1|2"})},
      // A row without the member.
      {R"({"rows":[{"a":1,"b":2},{"b":3}]})", doc({"## rows [2]{a,b}", "1|2", "~|3"})},
      // Null in every row.
      {R"({"rows":[{"a":null,"b":1},{"a":null,"b":2}]})", doc({"## rows [2]{a=-,b}", "1", "2"})},
      // Constant texts that need quotes, or hold a brace.
      {R"({"rows":[{"a":"a}b","b":"","c":1},{"a":"a}b","b":"","c":2}]})",
       doc({"## rows [2]{a=\"a}b\",b=\"\",c}", "1", "2"})},
      {R"({"rows":[{"a":"x=y","b":"a b","c":1},{"a":"x=y","b":"a b","c":2}]})",
       doc({"## rows [2]{a=x=y,b=a b,c}", "1", "2"})},
      // A quoted column name with a constant.
      {R"({"rows":[{"a b":true,"c":1},{"a b":true,"c":2}]})",
       doc({"## rows [2]{\"a b\"=true,c}", "1", "2"})},
      // The root array allows constants; list items and keyed maps do not.
      {R"([{"a":1,"b":1},{"a":1,"b":2}])", doc({"## [2]{a=1,b}", "1", "2"})},
      {R"([[{"a":1},{"a":1}]])", doc({"## [1]", "@0 [2]{a}", "  1", "  1"})},
      {R"({"m":{"x":{"a":1,"b":1},"y":{"a":1,"b":2}}})",
       doc({"## m [2:]{key,a,b}", "x|1|1", "y|1|2"})},
      // Attachment tables have no constants.
      {R"({"r":[{"id":1,"t":[{"a":1},{"a":1}]}]})",
       doc({"## r [1]{id,t}", "@0 1|^", ".t [2]{a}", "    1", "    1"})},
  });
}

TEST(GcfEncode, ConstancyIsDecidedOnTheText) {
  // The float 1.0 and the integer 1 write the same text, so they are one constant.
  EXPECT_EQ(encoded(R"({"rows":[{"a":1,"b":1},{"a":1.0,"b":2}]})"),
            doc({"## rows [2]{a=1,b}", "1", "2"}));
}

TEST(GcfEncode, RowAttachments) {
  run({
      {R"({"rows":[{"id":1,"meta":{"k":"v"}},{"id":2}]})",
       doc({"## rows [2]{id,meta}", "@0 1|^", ".meta {}", "    k=v", "2|~"})},
      {R"({"r":[{"id":1,"e":{}},{"id":2,"e":[]}]})",
       doc({"## r [2]{id,e}", "@0 1|^", ".e {}", "@1 2|^", ".e [0]"})},
      {R"({"r":[{"id":1,"l":[1,"a"]},{"id":2,"l":[[1],{"x":1}]}]})",
       doc({"## r [2]{id,l}", "@0 1|^", ".l [2]: 1,a", "@1 2|^", ".l [2]", "    @0 [1]: 1",
            "    @1 {}", "      x=1"})},
      // A keyed map in a cell.
      {R"({"r":[{"id":1,"m":{"a":{"v":1},"b":{"v":2}}}]})",
       doc({"## r [1]{id,m}", "@0 1|^", ".m [2:]{key,v}", "    a|1", "    b|2"})},
      // Nested tables and their own attachments.
      {R"({"r":[{"id":1,"t":[{"a":1,"o":{"z":1}}]}]})",
       doc({"## r [1]{id,t}", "@0 1|^", ".t [1]{a,o}", "    @0 1|^", "    .o {}", "        z=1"})},
      // Row ids count every row.
      {R"([{"a":{}},{"a":1},{"a":2},{"a":[]}])",
       doc({"## [4]{a}", "@0 ^", ".a {}", "1", "2", "@3 ^", ".a [0]"})},
      // Attachments follow in column order, path fields last.
      {R"([{"x>y":1,"a":[],"b":{}}])",
       doc({"## [1]{a,b}", "@0 ^|^", ".a [0]", ".b {}", ".\"x>y\" =1"})},
      // Object members of an attachment stand two levels below the row.
      {R"({"o":{"r":[{"i":1,"o":{"d":{"e":1}}}]}})",
       doc({"## o", "  ## r [1]{i,o}", "  @0 1|^", "  .o {}", "      ## d", "        e=1"})},
  });
}

TEST(GcfEncode, InlineObjectSchemas) {
  run({
      {R"({"pts":[{"id":1,"p":{"x":1,"y":2,"z":3}},{"id":2,"p":{"x":4,"y":5,"z":6}}]})",
       doc({"## pts [2]{id,p}", "@0 1|^{x,y,z}", "1|2|3", "@1 2|^", "4|5|6"})},
      // Two keys are too few.
      {R"({"p":[{"o":{"x":1,"y":2}},{"o":{"x":3,"y":4}}]})",
       doc({"## p [2]{o}", "@0 ^", ".o {}", "    x=1", "    y=2", "@1 ^", ".o {}", "    x=3",
            "    y=4"})},
      // Null and absent values have no attachment.
      {R"({"p":[{"o":{"x":1,"y":2,"z":"a|b"}},{"o":null},{"i":1}]})",
       doc({"## p [3]{o,i}", "@0 ^{x,y,z}|~", "1|2|\"a|b\"", "-|~", "~|1"})},
      // Keys in another order stop the schema.
      {R"({"p":[{"o":{"x":1,"y":2,"z":3}},{"o":{"y":1,"x":2,"z":3}}]})",
       doc({"## p [2]{o}", "@0 ^", ".o {}", "    x=1", "    y=2", "    z=3", "@1 ^", ".o {}",
            "    y=1", "    x=2", "    z=3"})},
      // So does a nested member.
      {R"({"p":[{"o":{"x":1,"y":2,"z":3}},{"o":{"x":1,"y":2,"z":[]}}]})",
       doc({"## p [2]{o}", "@0 ^", ".o {}", "    x=1", "    y=2", "    z=3", "@1 ^", ".o {}",
            "    x=1", "    y=2", "    ## z [0]"})},
      // A first row without the member gives no schema.
      {R"({"p":[{"i":1},{"o":{"x":1,"y":2,"z":3}}]})",
       doc({"## p [2]{i,o}", "1|~", "@1 ~|^", ".o {}", "    x=1", "    y=2", "    z=3"})},
      {R"({"p":[{"o":null},{"o":{"x":1,"y":2,"z":3}}]})",
       doc({"## p [2]{o}", "-", "@1 ^", ".o {}", "    x=1", "    y=2", "    z=3"})},
      // Two schema columns and a plain attachment between them.
      {R"([{"a":{"x":1,"y":2,"z":3},"b":[],"c":{"p":1,"q":2,"r":3}},)"
       R"({"a":{"x":4,"y":5,"z":6},"b":{},"c":{"p":4,"q":5,"r":6}}])",
       doc({"## [2]{a,b,c}", "@0 ^{x,y,z}|^|^{p,q,r}", "1|2|3", ".b [0]", "1|2|3", "@1 ^|^|^",
            "4|5|6", ".b {}", "4|5|6"})},
  });
}

TEST(GcfEncode, SharedTableSchemas) {
  run({
      {R"({"rows":[{"id":1,"hits":[{"a":1},{"a":2}]},{"id":2,"hits":[{"a":3}]}]})",
       doc({"## rows [2]{id,hits}", "@0 1|^", ".hits [2]{a}", "    1", "    2", "@1 2|^",
            ".hits [1]", "    3"})},
      // Absent members and nulls in the shared rows; null and absent arrays.
      {R"([{"h":[{"a":1,"b":null}]},{"h":null},{},{"h":[{"a":"~"},{"b":2}]}])",
       doc({"## [4]{h}", "@0 ^", ".h [1]{a,b}", "    1|-", "-", "~", "@3 ^", ".h [2]",
            "    \"~\"|~", "    ~|2"})},
      // The same keys in another first-seen order: no schema.
      {R"({"r":[{"h":[{"a":1,"b":2}]},{"h":[{"b":3},{"a":4}]}]})",
       doc({"## r [2]{h}", "@0 ^", ".h [1]{a,b}", "    1|2", "@1 ^", ".h [2]{b,a}", "    3|~",
            "    ~|4"})},
      // A later empty array: no schema.
      {R"({"r":[{"h":[{"a":1}]},{"h":[]}]})",
       doc({"## r [2]{h}", "@0 ^", ".h [1]{a}", "    1", "@1 ^", ".h [0]"})},
      // Another field list: no schema.
      {R"({"r":[{"h":[{"a":1}]},{"h":[{"b":1}]}]})",
       doc({"## r [2]{h}", "@0 ^", ".h [1]{a}", "    1", "@1 ^", ".h [1]{b}", "    1"})},
      // Nested values in the elements: no schema.
      {R"({"r":[{"h":[{"a":1}]},{"h":[{"a":{}}]}]})",
       doc({"## r [2]{h}", "@0 ^", ".h [1]{a}", "    1", "@1 ^", ".h [1]{a}", "    @0 ^",
            "    .a {}"})},
      // A first row whose member is null: no schema.
      {R"({"r":[{"h":null},{"h":[{"a":1}]},{"h":[{"a":2}]}]})",
       doc({"## r [3]{h}", "-", "@1 ^", ".h [1]{a}", "    1", "@2 ^", ".h [1]{a}", "    2"})},
      // A keyed map's rows share schemas too.
      {R"({"m":{"x":{"h":[{"a":1}]},"y":{"h":[{"a":2}]}}})",
       doc({"## m [2:]{key,h}", "@0 x|^", ".h [1]{a}", "    1", "@1 y|^", ".h [1]", "    2"})},
  });
}

TEST(GcfEncode, PathFields) {
  run({
      {R"({"rows":[{"a>b":1,"c":2},{"c":3}]})",
       doc({"## rows [2]{c}", "@0 2", ".\"a>b\" =1", "3"})},
      // A row whose only attachment is a path field still gets its id; path
      // fields carry any kind of value.
      {R"([{"c":1,"p>q":{"z":1}},{"c":2,"p>q":[1]},{"c":3,"p>q":null}])",
       doc({"## [3]{c}", "@0 1", ".\"p>q\" {}", "    z=1", "@1 2", ".\"p>q\" [1]: 1", "@2 3",
            ".\"p>q\" =-"})},
      // Every key a path: a list, not a table.
      {R"({"r":[{"a>b":1},{"c>d":2}]})",
       doc({"## r [2]", "@0 {}", "  \"a>b\"=1", "@1 {}", "  \"c>d\"=2"})},
      // A path column beside a plain one of the same first piece.
      {R"([{"a":1,"a>b":2}])", doc({"## [1]{a}", "@0 1", ".\"a>b\" =2"})},
      // A path field with a shared table schema.
      {R"([{"c":1,"p>q":[{"a":1}]},{"c":2,"p>q":[{"a":2}]}])",
       doc({"## [2]{c}", "@0 1", ".\"p>q\" [1]{a}", "    1", "@1 2", ".\"p>q\" [1]", "    2"})},
  });
}

TEST(GcfEncode, NumbersThatCannotBeWritten) {
  const std::string refusal =
      "error: out_of_range: integer 9223372036854775808 is outside the canonical int64 domain "
      "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC 2.3.2)";
  run({
      {"9223372036854775807", doc({"=9223372036854775807"})},
      {"-9223372036854775808", doc({"=-9223372036854775808"})},
      {"9223372036854775808", refusal},
      {R"({"a":1,"r":[{"id":1,"m":{"deep":[{"x":9223372036854775808}]}}]})", refusal},
      {R"([18446744073709551615,9223372036854775808])",
       "error: out_of_range: integer 18446744073709551615 is outside the canonical int64 domain "
       "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC 2.3.2)"},
  });
  EXPECT_TRUE(validate_gcf_numbers(json(R"([1,-1,0.5,"9223372036854775808"])")).ok());
}

TEST(GcfEncode, WritersServeTheirPositions) {
  // A member array written through the member writer at depth 1.
  GcfOutput out;
  ASSERT_TRUE(
      write_root_members(json(R"({"a":[{"x":1},{"x":1}],"b":"c"})").as_object(), out, 1).ok());
  EXPECT_EQ(out.text(), "  ## a [2]{x}\n  1\n  1\n  b=c\n");

  GcfOutput list;
  ASSERT_TRUE(write_list_section("## k ", json(R"([1,[2]])").as_array(), list, 0).ok());
  EXPECT_EQ(list.text(), "## k [2]\n@0 =1\n@1 [1]: 2\n");

  GcfOutput attachment;
  ASSERT_TRUE(
      write_array_attachment("  ", "\"a b\"", json(R"([{"x":1}])").as_array(), attachment, 3).ok());
  EXPECT_EQ(attachment.text(), "  .\"a b\" [1]{x}\n      1\n");

  EXPECT_EQ(collect_tabular_fields(json(R"([{"b":1,"a":2},{"c":3,"a":4}])").as_array()),
            (FieldNames{"b", "a", "c"}));
  EXPECT_FALSE(collect_tabular_fields(json(R"([{},{}])").as_array()));
  EXPECT_FALSE(collect_tabular_fields(json(R"([{"a":1},2])").as_array()));
  EXPECT_FALSE(collect_tabular_fields(json("[]").as_array()));

  const Json map = json(R"({"a":{"key":1,"x":2},"b":{"_key":3}})");
  const auto plan = plan_keyed_map(map.as_object());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->key_column, "__key");
  EXPECT_EQ(plan->fields, (FieldNames{"key", "x", "_key"}));
  const auto rows = build_keyed_rows(*plan);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[1].key, "b");
  EXPECT_EQ(rows[1].object, &map.as_object().at(1).second.as_object());

  TableColumn plain{"a", "a", false, {}};
  TableColumn constant{"\"b c\"", "b c", true, "-"};
  const TableColumn columns[] = {plain, constant};
  EXPECT_EQ(build_field_declarations(columns), (std::vector<std::string>{"a", "\"b c\"=-"}));
}

// ---------------------------------------------------------------- limit

TEST(GcfEncodeLimit, TextsWithinTheLimitAreUnchanged) {
  const char* values[] = {
      "5",
      R"({"title":"hello","tracks":[{"n":1,"name":"a"},{"n":2,"name":"b"}]})",
      R"({"rows":[{"kind":"song","n":1},{"kind":"song","n":2}]})",
      R"({"pts":[{"id":1,"p":{"x":1,"y":2,"z":3}},{"id":2,"p":{"x":4,"y":5,"z":6}}]})",
      R"({"rows":[{"id":1,"hits":[{"a":1},{"a":2}]},{"id":2,"hits":[{"a":3}]}]})",
      R"({"songs":{"s1":{"t":"x","n":1},"s2":{"t":"y","n":2}}})",
      R"([{"a":1},{"b":2},{"c":3},{"d":{"e":[1,2,3]}}])",
      R"([1,{"a":1},[],[2,3],"a long string at the end"])",
  };
  for (const char* v : values) {
    const std::string full = encoded(v);
    // Every size from the header line up: the limit fails exactly below the text's size.
    for (std::uint64_t limit = 0; limit <= full.size() + 1; ++limit) {
      const std::string got = encoded(v, limit);
      if (limit >= full.size()) {
        EXPECT_EQ(got, full) << v << " at " << limit;
      } else {
        EXPECT_EQ(got, std::string("error: ") + STRUCTURED_OUTPUT_EXCEEDS_LIMIT)
            << v << " at " << limit;
      }
    }
  }
}

// Rows each with a key of its own: the union has one field a row, so the
// table holds rows x rows cells.
std::string sparse_rows(int rows) {
  std::string text = "[";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) text += ',';
    text += "{\"k" + std::to_string(i) + "\":" + std::to_string(i) + "}";
  }
  return text + "]";
}

TEST(GcfEncodeLimit, SparseUnionsStopAtTheLimit) {
  // 100,000 rows give 2 x 10^10 bytes of cells from 1.5 MB of JSON; the
  // limit refuses the table before any row is written.
  const Json value = json(sparse_rows(100000));
  GcfOutput out(MAX_STRUCTURED_OUTPUT_BYTES);
  const TableRows rows = TableRows::of_elements(value.as_array());
  const auto fields = collect_tabular_fields(value.as_array());
  ASSERT_TRUE(fields);
  const auto r = write_tabular_section("## ", rows, *fields, out, 0, false, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), STRUCTURED_OUTPUT_EXCEEDS_LIMIT);
  EXPECT_TRUE(out.text().empty());

  auto whole = encode_gcf(value, MAX_STRUCTURED_OUTPUT_BYTES);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), STRUCTURED_OUTPUT_EXCEEDS_LIMIT);

  // A small sparse table within the limit is written in full.
  const std::string small = encoded(sparse_rows(3), MAX_STRUCTURED_OUTPUT_BYTES);
  EXPECT_EQ(small, doc({"## [3]{k0,k1,k2}", "0|~|~", "~|1|~", "~|~|2"}));
}

TEST(GcfEncodeLimit, NestedSparseTablesStopToo) {
  // The sparse table sits in an attachment of a keyed map's row.
  const std::string text = R"({"m":{"a":{"t":)" + sparse_rows(60000) + R"(},"b":{"t":[]}}})";
  auto r = encode_gcf(json(text), MAX_STRUCTURED_OUTPUT_BYTES);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), STRUCTURED_OUTPUT_EXCEEDS_LIMIT);
}

// ---------------------------------------------------------------- round trip

// Values for which the forms given for the encoder do not read back as the
// value: the decoder gives another value or refuses the text.
TEST(GcfEncodeRoundTrip, ValuesTheFormsCannotCarry) {
  struct Case {
    std::string json;
    std::string decoded;  // compact JSON, or "error: " + message
  };
  const Case cases[] = {
      // Integral floats are written like integers.
      {"3.0", "3"},
      {"-0.0", "0"},
      {"[1.0,2.5]", "[1,2.5]"},
      // A path field inside a shared table schema: the first row's table sets
      // it aside as an attachment, later rows give it a cell.
      {R"([{"h":[{"a>b":1,"c":2}]},{"h":[{"a>b":3,"c":4}]}])",
       "error: row_width_mismatch: expected 1 fields, got 2"},
  };
  for (const Case& c : cases) {
    const std::string text = encoded(c.json);
    auto back = decode_gcf(text);
    EXPECT_EQ(back.ok() ? platform::to_compact_json(*back) : "error: " + back.error(), c.decoded)
        << c.json;
  }
}

// A value nested `levels` arrays and objects deep, built from `open` and
// `close` around a scalar.
std::string nested(int levels, std::string_view open, std::string_view close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += "1";
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(GcfEncodeRoundTrip, DeepValues) {
  // The JSON reader's deepest values; in every shape the decoder reads them back.
  const std::string shapes[][2] = {
      {"[", "]"},                               // lists of lists
      {R"({"a":)", "}"},                        // nested members
      {R"([{"a":)", "}]"},                      // tables in attachments
      {R"({"m":{"x":{"a":)", R"(},"y":{}}})"},  // keyed maps in attachments
      {R"([0,{"p":{"x":)", R"(},"q":{}}])"},    // keyed maps as list items
  };
  for (const auto& shape : shapes) {
    const int per_level = static_cast<int>(std::count(shape[0].begin(), shape[0].end(), '[') +
                                           std::count(shape[0].begin(), shape[0].end(), '{'));
    const std::string text = nested(128 / per_level, shape[0], shape[1]);
    const Json value = json(text);
    auto gcf = encode_gcf(value);
    ASSERT_TRUE(gcf.ok());
    auto back = decode_gcf(*gcf);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, value) << text;
  }
}

}  // namespace
}  // namespace kesu::gcf
