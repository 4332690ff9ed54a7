// Lyrics and chapter frames written by mutagen
// (tests/fixtures/make_lyrics_chapters_fixtures.py): the inspections must give
// the records mutagen itself read back, member order included.
#include <gtest/gtest.h>

#include <string>

#include "tags/chapters.hpp"
#include "fixture_files.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "tags/lyrics.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::to_compact_json;

TEST(LyricsChaptersFixtures, RecordsMatchTheWriter) {
  auto expected = platform::parse_json(read_fixture("lyrics_chapters_expected.json"));
  ASSERT_TRUE(expected.ok()) << expected.error();
  const auto& fixtures = expected->get("fixtures")->as_array();
  ASSERT_EQ(fixtures.size(), 2u);
  for (const Json& fixture : fixtures) {
    const std::string name = fixture.get("file")->as_string();
    auto tag = parse_id3v2_tag(platform::as_bytes(read_fixture(name)));
    ASSERT_TRUE(tag.ok()) << name << ": " << tag.error();
    EXPECT_EQ(tag->version, fixture.get("version")->as_unsigned()) << name;
    EXPECT_EQ(to_compact_json(inspect_lyrics(*tag)), to_compact_json(*fixture.get("lyrics")))
        << name;
    EXPECT_EQ(to_compact_json(inspect_chapters(*tag)), to_compact_json(*fixture.get("chapters")))
        << name;
  }
}

}  // namespace
}  // namespace kesu::tags
