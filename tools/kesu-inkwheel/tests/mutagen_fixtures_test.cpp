// Tags written by mutagen (tests/fixtures/make_fixtures.py), checked against
// what mutagen itself read back from them.
#include <gtest/gtest.h>

#include <string>

#include "fixture_files.hpp"
#include "tags/id3v2.hpp"
#include "json_reader.hpp"
#include "mutagen_frames.hpp"
#include "tags/rich_values.hpp"

namespace kesu::tags {
namespace {

// Reads the JSON of recorded readings, then for each of its two fixtures loads the named tag
// bytes, parses them and compares the version, size, frames and core fields. Frames are handed in
// file order to check_frame, and the fields are compared as ordered name and value pairs. Last,
// the custom value is collected by name from the same parsed tag.
TEST(MutagenFixtures, FramesAndCoreFields) {
  auto expected = platform::parse_json(read_fixture("mutagen_expected.json"));
  ASSERT_TRUE(expected.ok()) << expected.error();
  const auto& fixtures = expected->get("fixtures")->as_array();
  ASSERT_EQ(fixtures.size(), 2u);
  for (const Json& fixture : fixtures) {
    const std::string name = fixture.get("file")->as_string();
    const std::string bytes = read_fixture(name);
    auto tag = parse_id3v2_tag(platform::as_bytes(bytes));
    ASSERT_TRUE(tag.ok()) << name << ": " << tag.error();
    EXPECT_EQ(tag->version, fixture.get("version")->as_unsigned()) << name;
    EXPECT_EQ(tag->size, fixture.get("size")->as_unsigned()) << name;

    const auto& frames = fixture.get("frames")->as_array();
    // The counts are asserted because the loop indexes both lists with the same i.
    ASSERT_EQ(tag->frames.size(), frames.size()) << name;
    for (std::size_t i = 0; i < frames.size(); ++i)
      check_frame(tag->frames[i], frames[i], name + " frame " + std::to_string(i));

    // Same members in the same order.
    const auto& fields = fixture.get("fields")->as_array();
    ASSERT_EQ(tag->fields.size(), fields.size()) << name;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& pair = fields[i].as_array();
      EXPECT_EQ(tag->fields.at(i).first, pair[0].as_string()) << name;
      EXPECT_EQ(tag->fields.at(i).second, pair[1]) << name << " " << pair[0].as_string();
    }

    // The provider value differs per fixture: the version 4 tag must give exactly one value, SF,
    // and the other tag exactly one ZZ.
    const char* provider = tag->version == 4 ? "SF" : "ZZ";
    EXPECT_EQ(collect_custom_values(*tag, "KARAOKE_PROVIDER"), std::vector<std::string>{provider});
  }
}

}  // namespace
}  // namespace kesu::tags
