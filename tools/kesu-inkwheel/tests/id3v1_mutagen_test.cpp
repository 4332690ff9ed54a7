// ID3v1 trailers checked against mutagen as an independent reader and writer
// (id3v1_mutagen.py): trailers that mutagen writes review to what mutagen
// reads from them, and mutagen reads the trailers our sync plans build as
// their reviews report them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "review/id3v1_plan.hpp"
#include "run_program.hpp"

namespace kesu::review {
namespace {

// An absolute path, so the PATH of whoever runs the tests does not choose the interpreter.
const std::string PYTHON = "/usr/bin/python3";
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/id3v1_mutagen.py";
// Genre is not listed because mutagen's answer holds it as a code, which is compared with
// genreCode and not with the genre's name.
const char* const TEXT_FIELDS[] = {"title", "artist", "album", "year", "comment", "track"};

// Trailer bytes travel to and from the script as arrays of numbers, since a JSON string holds text
// and cannot carry arbitrary bytes unchanged.
Json byte_list(const Bytes& bytes) {
  Json::Array out;
  for (std::uint8_t b : bytes) out.emplace_back(b);
  return Json(std::move(out));
}

Bytes bytes_of(const Json& list) {
  Bytes out;
  // The cast keeps the low eight bits, so the list must hold values from 0 to 255 for the bytes to
  // be the ones sent.
  for (const Json& b : list.as_array()) out.push_back(static_cast<std::uint8_t>(b.as_unsigned()));
  return out;
}

// mutagen's answer to `request` in `mode` ("write" or "read").
Json run_mutagen(const std::string& mode, const Json& request) {
  const auto run = testing::run_program(PYTHON, {SCRIPT, mode}, platform::to_compact_json(request));
  // A fatal ASSERT needs a function that returns void, so failures are recorded with EXPECT and
  // the program's error output is attached to them.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto answer = platform::parse_json(run.out);
  EXPECT_TRUE(answer.ok()) << run.out << run.err;
  // An empty array stands in for an unreadable answer; the size check in each calling test then
  // stops it before any entry is indexed.
  return answer.ok() ? *answer : Json::array();
}

// Our review of `trailer` against what mutagen read from it.
void expect_same_fields(const Bytes& trailer, const Json& mutagen, const std::string& label) {
  // An ASSERT here leaves only this helper, so the caller's loop still goes on to the remaining
  // trailers.
  ASSERT_TRUE(mutagen.is_object()) << label;
  auto review = review_id3v1_tail(trailer);
  ASSERT_TRUE(review.ok()) << review.error();
  ASSERT_EQ(*review->get("present"), Json(true)) << label;
  for (const char* key : TEXT_FIELDS)
    EXPECT_EQ(*review->get("fields")->get(key), *mutagen.get(key)) << label << " " << key;
  EXPECT_EQ(*review->get("genreCode"), *mutagen.get("genre")) << label;
}

// Track and genre are Json and not text, so that a case can pass either a number or null for a
// value that is absent.
Json case_of(const char* title, const char* artist, const char* album, const char* year,
             const char* comment, Json track, Json genre) {
  JsonObject out;
  out.set("title", title);
  out.set("artist", artist);
  out.set("album", album);
  out.set("year", year);
  out.set("comment", comment);
  out.set("track", std::move(track));
  out.set("genre", std::move(genre));
  return Json(std::move(out));
}

TEST(Id3v1Mutagen, TrailersWrittenByMutagen) {
  // The cases sit on the edges of the layout. The third fills the 30-byte title, artist and album
  // with no room for a closing NUL, and its 28-byte comment is the longest that fits beside a
  // track. Track 255 and genre 191 are the highest values each can have, and the second case uses
  // Latin-1 letters beyond ASCII.
  Json::Array cases = {
      case_of("Bohemian Rhapsody", "Queen", "A Night at the Opera", "1975", "karaoke", 11, 17),
      case_of("Caf\u00E9 del Mar", "Mot\u00F6rhead", "\u00C6ther", "2001", "\u00BFQu\u00E9?", 255,
              78),
      case_of("exactly thirty bytes of title!", "exactly thirty bytes of artist",
              "exactly thirty bytes of album!", "1999", "twenty-eight bytes comment!!", 1, 191),
      // Without a track mutagen writes a version 1.0 trailer.
      case_of("No Track", "Nobody", "", "", "a comment", nullptr, 0),
      case_of("", "", "", "", "", nullptr, nullptr),
  };
  const Json written = run_mutagen("write", Json(cases));
  ASSERT_EQ(written.as_array().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& entry = written.as_array()[i];
    const Bytes trailer = bytes_of(*entry.get("bytes"));
    const std::string label = "mutagen case " + std::to_string(i);
    ASSERT_EQ(trailer.size(), 128u) << label;
    // The review is compared with what mutagen reads back, not with the input case, so a change
    // mutagen makes while writing does not count as a disagreement.
    expect_same_fields(trailer, *entry.get("read"), label);
    const auto review = review_id3v1_tail(trailer);
    // The version follows from the track alone: a null track gives 1.0, a number gives 1.1.
    EXPECT_EQ(*review->get("version"), Json(cases[i].get("track")->is_null() ? "1.0" : "1.1"))
        << label;
    EXPECT_EQ(to_compact_json(*review->get("warnings")), "[]") << label;
  }
}

// The fields and resolutions are spliced in as raw JSON, so they must be valid objects already;
// the version is put between quotes without escaping.
std::string sync_plan(const std::string& version, const std::string& fields,
                      const std::string& resolutions = "{}") {
  return R"({"action":"sync","version":")" + version + R"(","fields":)" + fields +
         R"(,"resolutions":)" + resolutions + "}";
}

TEST(Id3v1Mutagen, TrailersBuiltBySyncPlans) {
  // In the second plan each value that does not fit has a resolution: the 41-byte album and
  // 40-byte comment are truncated, the first title is taken, and "2001-07-04" and "3/12" are
  // reduced to a year and a track. The third needs the delimiter x because the )" after 191 would
  // end a plain raw string. The fourth has a 29-byte comment, which fits version 1.0 but is one
  // byte too long for 1.1.
  const std::string plans[] = {
      sync_plan("1.1", R"({"title":"Bohemian Rhapsody","artist":"Queen","album":"Opera",)"
                       R"("year":"1975","track":"11","genre":"Rock","comment":"karaoke"})"),
      sync_plan("1.1",
                R"({"title":["Caf\u00e9 del Mar","Other"],"artist":"Mot\u00f6rhead",)"
                R"("album":"An album name that is far too long to fit","year":"2001-07-04",)"
                R"("track":"3/12","genre":"rock \u2019n\u2019 roll",)"
                R"("comment":"A comment longer than twenty-eight bytes"})",
                R"({"title":["first"],"album":["truncate"],"year":["year"],"track":["track"],)"
                R"("comment":["truncate"]})"),
      sync_plan("1.1", R"({"title":"T","artist":"","album":"","year":"","track":"255",)"
                       R"x("genre":"(191)","comment":""})x"),
      sync_plan("1.0", R"({"title":"Version one","artist":"A","album":"B","year":"1980",)"
                       R"("track":"","genre":"","comment":"twenty-nine bytes of comment!"})"),
  };
  std::vector<Bytes> trailers;
  Json::Array request;
  for (const std::string& plan : plans) {
    auto value = platform::parse_json(plan);
    ASSERT_TRUE(value.ok()) << value.error();
    // The empty tail means there is no old trailer, so the bytes come from the plan alone.
    auto result = apply_id3v1_plan({}, value->as_object());
    ASSERT_TRUE(result.ok()) << result.error();
    // A sync with unresolved fields succeeds without a trailer, so the report is printed to show
    // which field held it up.
    ASSERT_TRUE(result->trailer.has_value()) << to_compact_json(result->report);
    trailers.push_back(*result->trailer);
    request.push_back(byte_list(*result->trailer));
  }
  const Json read = run_mutagen("read", Json(request));
  // All trailers go to mutagen in one run and are paired with its answers by position, so the
  // counts must match before indexing.
  ASSERT_EQ(read.as_array().size(), trailers.size());
  for (std::size_t i = 0; i < trailers.size(); ++i)
    expect_same_fields(trailers[i], read.as_array()[i], "plan " + std::to_string(i));
}

}  // namespace
}  // namespace kesu::review
