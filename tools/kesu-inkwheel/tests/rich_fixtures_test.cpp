// Tags written by mutagen (tests/fixtures/make_rich_fixtures.py and the other
// fixture scripts): the inspection's "fields", "multiple" and "artwork" must be
// what mutagen itself read back from the same files, member order included.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "rich.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::to_compact_json;

const std::string FIXTURES = std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RichFixtures, FieldsMultipleAndArtworkMatchTheWriter) {
  auto expected = platform::parse_json(read_file(FIXTURES + "rich_expected.json"));
  ASSERT_TRUE(expected.ok()) << expected.error();
  const auto& fixtures = expected->get("fixtures")->as_array();
  ASSERT_EQ(fixtures.size(), 6u);
  for (const Json& fixture : fixtures) {
    const std::string name = fixture.get("file")->as_string();
    auto tag = parse_id3v2_tag(platform::as_bytes(read_file(FIXTURES + name)));
    ASSERT_TRUE(tag.ok()) << name << ": " << tag.error();
    const Json inspection = inspect_id3_tag(*tag);
    for (const char* member : {"fields", "multiple", "artwork"})
      EXPECT_EQ(to_compact_json(*inspection.get(member)), to_compact_json(*fixture.get(member)))
          << name << " " << member;
  }
}

}  // namespace
}  // namespace kesu::tags
