// Tags written by mutagen (tests/fixtures/make_rich_fixtures.py and the other
// fixture scripts): the inspection's "fields", "multiple" and "artwork" must be
// what mutagen itself read back from the same files, member order included.
#include <gtest/gtest.h>

#include <string>

#include "fixture_files.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "tags/rich.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::to_compact_json;

TEST(RichFixtures, FieldsMultipleAndArtworkMatchTheWriter) {
  auto expected = platform::parse_json(read_fixture("rich_expected.json"));
  ASSERT_TRUE(expected.ok()) << expected.error();
  const auto& fixtures = expected->get("fixtures")->as_array();
  ASSERT_EQ(fixtures.size(), 6u);
  for (const Json& fixture : fixtures) {
    const std::string name = fixture.get("file")->as_string();
    auto tag = parse_id3v2_tag(platform::as_bytes(read_fixture(name)));
    ASSERT_TRUE(tag.ok()) << name << ": " << tag.error();
    const Json inspection = inspect_id3_tag(*tag);
    for (const char* member : {"fields", "multiple", "artwork"})
      EXPECT_EQ(to_compact_json(*inspection.get(member)), to_compact_json(*fixture.get(member)))
          << name << " " << member;
  }
}

}  // namespace
}  // namespace kesu::tags
