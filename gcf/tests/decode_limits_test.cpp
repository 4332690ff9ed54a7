// The decoder's own limits: nesting depth and the running count of the
// decoded value's compact JSON against a byte limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode.hpp"
#include "gcf_test_support.hpp"
#include "json_writer.hpp"

namespace kesu::gcf {
namespace {

using testing::gcf_doc;
using testing::outcome;

const std::string LIMIT_ERROR = std::string("error: ") + DECODED_INPUT_EXCEEDS_LIMIT;
const std::string DEPTH_ERROR = std::string("error: ") + NESTING_TOO_DEEP;

// Root object plus `levels` nested "## k" objects.
std::string nested_objects(int levels) {
  std::string text = "GCF profile=generic\n";
  for (int i = 0; i < levels; ++i) text += std::string(2 * i, ' ') + "## k\n";
  return text;
}

// Root array plus `levels` nested one-item arrays.
std::string nested_items(int levels) {
  std::string text = "GCF profile=generic\n## [1]\n";
  for (int i = 0; i < levels; ++i) text += std::string(2 * i, ' ') + "@0 [1]\n";
  text += std::string(2 * levels, ' ') + "@0 =x\n";
  return text;
}

// A table (root object, array, row) whose one path column has `pieces` pieces.
std::string deep_path(int pieces) {
  std::string name = "a";
  for (int i = 1; i < pieces; ++i) name += ">a";
  return gcf_doc({"## xs [1]{\"" + name + "\"}", "1"});
}

TEST(GcfLimits, NestingDepth) {
  // 128 arrays and objects pass, one more fails, as in the JSON reader.
  EXPECT_NE(outcome(nested_objects(127)), DEPTH_ERROR);
  EXPECT_EQ(outcome(nested_objects(128)), DEPTH_ERROR);
  EXPECT_NE(outcome(nested_items(127)), DEPTH_ERROR);
  EXPECT_EQ(outcome(nested_items(128)), DEPTH_ERROR);
  EXPECT_NE(outcome(deep_path(126)), DEPTH_ERROR);
  EXPECT_EQ(outcome(deep_path(127)), DEPTH_ERROR);
  // Far deeper texts are refused at the limit, not by exhausting the stack.
  EXPECT_EQ(outcome(nested_objects(1500)), DEPTH_ERROR);
  EXPECT_EQ(outcome(deep_path(200000)), DEPTH_ERROR);
}

TEST(GcfLimits, NestingCountsEveryContainerKind) {
  // One level under the limit, a row attachment, an inline schema object and
  // a keyed map reach exactly 128.
  std::string text = nested_objects(124);
  const std::string in = std::string(2 * 124, ' ');
  text += in + "## xs [1]{a,b}\n" + in + "@0 ^|^{p}\n" + in + ".a {}\n" + in + "1\n";
  EXPECT_EQ(outcome(text).substr(0, 6), "{\"k\":{") << outcome(text).substr(0, 200);
  std::string deeper = nested_objects(125);
  const std::string in2 = std::string(2 * 125, ' ');
  deeper += in2 + "## xs [1]{a,b}\n" + in2 + "@0 1|^{p}\n" + in2 + "1\n";
  EXPECT_EQ(outcome(deeper), DEPTH_ERROR);
  std::string keyed = nested_objects(126);
  const std::string in3 = std::string(2 * 126, ' ');
  keyed += in3 + "## m [1:]{key,v}\n" + in3 + "x|1\n";
  EXPECT_EQ(outcome(keyed), DEPTH_ERROR);
}

// Documents of every form: each must decode under a limit equal to the size
// of its compact JSON and fail one byte below it.
const std::vector<std::string>& forms() {
  static const std::vector<std::string> docs = {
      gcf_doc({}),
      gcf_doc({"=\"a\\u0001\""}),
      gcf_doc({"name=demo", "tags[2]: a,b", "## meta", "  version=1", "## items [2]", "@0 =x",
               "@1 {}", "  k=1", "## rows [2]{id,info}", "@0 1|^", ".info {}", "    z=2", "2|-"}),
      gcf_doc({"## [2:]{key,v}", "x|1", "y|~"}),
      gcf_doc({"## m [?:]{key,v,w}", "5|1|~", "true|~|~", "-|1|2"}),
      gcf_doc({"## m [1:]{key,v}", "@0 ^|1", ".key {}", "    a=\"q\""}),
      gcf_doc({"## m [1:]{key,v}", "@0 ^|1", ".key [1]{p}", "    \"x\\\"y\""}),
      gcf_doc({"## m [?:]{key,v}"}),
      gcf_doc(
          {"## xs [2]{a,t}", "@0 1|^", ".t [1]{p,q}", "    3|4", "@1 2|^", ".t [1]", "    5|6"}),
      gcf_doc({"## xs [2]{a,b}", "@0 1|^{x,y}", "5|6", "@1 2|^", ".b 7|~"}),
      gcf_doc({"## xs [4]{id,\"pos>x\",\"pos>y\"}", "1|2|3", "2|~|~", "3|-|-", "4|~|5"}),
      gcf_doc({"## xs [1]{a,\"a>b\"}", "1|2"}),
      gcf_doc({"## xs [1]{a,\"a>b\"}", "@0 ^|2", ".a {}", "    z=1"}),
      gcf_doc({"## xs [1]{a,\"a>b\"}", "@0 ^{p}|2", "9"}),
      gcf_doc({"## xs [1]{\"x>\",b}", "@0 5|1", ".x> =6"}),
      gcf_doc({"## xs [1]{b,a}", "@0 ^|1", ".z>y =3", ".b [2]: 1,2"}),
      gcf_doc({"## xs [2]{k=\"const\",a,c=2.5,b}", "@0 ^|1", ".a =4", "5|6"}),
      gcf_doc({"## xs [1]{p=0,\"p>x\"}", "1"}),
      gcf_doc({"## xs [1]{\"x>y\"=0,b}", "@0 1", ".x>y =5"}),
      gcf_doc({"## xs [3]{@id,title,kind,src=x} group=kind", "kind=track [2]", "1|a", "2|~",
               "kind=- [1]", "3|c"}),
      gcf_doc({"## xs [?]", "@0 =a", "@1 {}", "  k=1", "@2 [2]: 1,2", "@3 [0]"}),
      gcf_doc({"## o", "  ## p", "## q [0]", "e[0]:"}),
      gcf_doc({"xs[6]: -0,\"a\\\"b\\u0001\",1.5e300,x\ty,-,false", "## t [1]{a,b,c}",
               "-0|\"\\n\"|caf\xC3\xA9"}),
  };
  return docs;
}

TEST(GcfLimits, ByteLimitIsTheCompactJsonSize) {
  for (const std::string& doc : forms()) {
    auto value = decode_gcf(doc);
    ASSERT_TRUE(value.ok()) << doc << value.error();
    const std::string json = platform::to_compact_json(*value);
    EXPECT_EQ(outcome(doc, json.size()), json) << doc;
    EXPECT_EQ(outcome(doc, json.size() - 1), LIMIT_ERROR) << doc;
  }
}

TEST(GcfLimits, ConstantColumnsCannotAmplify) {
  // A few KiB of text whose constant would be copied into every record.
  const std::string constant(4000, 'c');
  std::string text = "GCF profile=generic\n## xs [?]{big=" + constant + ",id}\n";
  for (int i = 0; i < 4000; ++i) text += std::to_string(i) + "\n";
  ASSERT_LT(text.size(), 32000u);
  EXPECT_EQ(outcome(text, 1 << 20), LIMIT_ERROR);
  EXPECT_TRUE(decode_gcf(text).ok());  // 16 MB without a limit
}

TEST(GcfLimits, GroupValuesCannotAmplify) {
  const std::string value(4000, 'g');
  std::string text = "GCF profile=generic\n## xs [?]{@id,kind,s=" + value + "} group=kind\n";
  text += "kind=" + value + " [4000]\n";
  for (int i = 0; i < 4000; ++i) text += std::to_string(i) + "\n";
  EXPECT_EQ(outcome(text, 1 << 20), LIMIT_ERROR);
}

TEST(GcfLimits, LongFieldNamesCannotAmplify) {
  const std::string name(30000, 'n');
  std::string text = "GCF profile=generic\n## xs [?]{" + name + "a," + name + "b}\n";
  for (int i = 0; i < 4000; ++i) text += "|\n";
  EXPECT_EQ(outcome(text, 1 << 20), LIMIT_ERROR);
}

TEST(GcfLimits, FloatsBeyondTheDoubleRangeAreRefused) {
  const std::string message =
      "error: out_of_range: float 1e999 is outside the finite double domain "
      "[-1.7976931348623157e+308, 1.7976931348623157e+308]; model larger values as strings";
  EXPECT_EQ(outcome(gcf_doc({"=1e999"})), message);
  EXPECT_EQ(outcome(gcf_doc({"xs[1]: 1e999"})), message);
  EXPECT_EQ(outcome(gcf_doc({"## xs [1]{a}", "1e999"})), message);
  EXPECT_EQ(outcome(gcf_doc({"## xs [1]{a=1e999,b}", "1"})), message);
  EXPECT_EQ(outcome(gcf_doc({"=1e-999"})), "0.0");
}

}  // namespace
}  // namespace kesu::gcf
