/*
 * Takes ID3v1 plans from JSON text to a trailer and a report, then covers the command around them
 * and the reading of a file's last bytes. Failures come in two kinds: a malformed plan makes the
 * call fail with a message, while a well-formed sync whose values do not fit succeeds with ready
 * false, no trailer and a list of issues. Several expected reports are put together from the
 * output of review_id3v1_tail, so those tests check that a plan embeds the review, not what the
 * review says.
 */
#include "review/id3v1_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "id3v1_trailer_builder.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "review/entry.hpp"
#include "review/id3v1_command.hpp"
#include "scratch_folder.hpp"

namespace kesu::review {
namespace {

using platform::to_compact_json;
using testing::Id3v1Trailer;

const std::string ALL_SEVEN =
    "Sync requires all seven fields; omitted values must not silently clear trailers";
const std::string ONLY_ACTION = "Preserve/remove accepts only its action";
// The review of a tail without a trailer, which is also the target that a remove reports.
const std::string MISSING = R"({"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]})";
// A fragment without outer braces, to be spliced into a plan. It differs from file_trailer in
// every field, so a value left over from the old trailer would show.
const char* const SEVEN_FIELDS =
    R"("fields":{"title":"Song","artist":"Singer","album":"Album","year":"2001",)"
    R"("track":"4","genre":"Pop","comment":"Note"})";

Bytes file_trailer() {
  return Id3v1Trailer().title("Old").artist("Band").year("1980").track(2).genre(8).bytes;
}

// Invalid JSON is recorded as a failure and becomes an empty object, which is itself a valid
// preserve plan. Other JSON types pass through, as the command test needs for its array.
Json plan_of(const std::string& json) {
  auto value = platform::parse_json(json);
  EXPECT_TRUE(value.ok()) << json;
  return value.ok() ? *value : Json::object();
}

Result<Id3v1PlanResult> apply_plan(const Bytes& tail, const std::string& json) {
  return apply_id3v1_plan(tail, plan_of(json).as_object());
}

// The tail must be at most 128 bytes, since a longer one makes the review fail and leaves no value
// to print.
std::string review_text(const Bytes& tail) {
  return to_compact_json(review_id3v1_tail(tail).value());
}

TEST(Id3v1Plan, PlanFailures) {
  const Bytes tail = file_trailer();
  // Plans with two faults fix the order of the checks: unknown keys, then the action, then the
  // version, then the shape of the fields, then field names, and last whether all seven are there.
  // So version "1.2" with fields 5 reports the version. A plan without an action counts as
  // preserve, which is why {"version":"9"} is refused for having a version at all and not for its
  // value.
  const struct {
    std::string plan;
    std::string error;
  } cases[] = {
      {R"({"Action":"sync"})", "Unknown ID3v1 request key: Action"},
      {R"({"action":"sync","extra":1,"other":2})", "Unknown ID3v1 request key: extra"},
      {R"({"action":5,"extra":1})", "Unknown ID3v1 request key: extra"},
      {R"({"action":5})", "Action must be a string"},
      {R"({"action":null})", "Action must be a string"},
      {R"({"action":"Sync"})", "ID3v1 action must be preserve, sync or remove"},
      {R"({"action":"preserve","version":"1.1"})", ONLY_ACTION},
      {R"({"action":"remove","fields":{}})", ONLY_ACTION},
      {R"({"action":"remove","overrides":{}})", ONLY_ACTION},
      {R"({"action":"preserve","resolutions":{}})", ONLY_ACTION},
      {R"({"fields":{}})", ONLY_ACTION},
      {R"({"version":"9"})", ONLY_ACTION},
      {R"({"action":"sync","version":1.1})", "Version must be a string"},
      {R"({"action":"sync","version":"1.2","fields":5})", "ID3v1 version must be 1.0 or 1.1"},
      {R"({"action":"sync"})", "Sync requires fields"},
      {R"({"action":"sync","overrides":5})", "Sync requires fields"},
      {R"({"action":"sync","fields":null})", "fields must be an object"},
      {R"({"action":"sync","fields":[]})", "fields must be an object"},
      {R"({"action":"sync","fields":{},"overrides":"x"})", "overrides must be an object"},
      {R"({"action":"sync","fields":{},"resolutions":null})", "resolutions must be an object"},
      {R"({"action":"sync","fields":{"Title":""}})", "Unknown ID3v1 field"},
      {R"({"action":"sync","fields":{},"overrides":{"name":""}})", "Unknown ID3v1 field"},
      {R"({"action":"sync","fields":{},"resolutions":{"x":[]}})", "Unknown ID3v1 field"},
      {R"({"action":"sync","fields":{}})", ALL_SEVEN},
      {R"({"action":"sync","fields":{"title":"","artist":"","album":"","year":"",)"
       R"("track":"","genre":""}})",
       ALL_SEVEN},
      {R"({"action":"sync","fields":{"title":"","artist":"","album":"","year":"",)"
       R"("track":"","genre":"","disc":""}})",
       "Unknown ID3v1 field"},
      // The first failing field in sync order decides.
      {R"({"action":"sync","fields":{"comment":1,"title":"","artist":"","album":"",)"
       R"("year":"","track":"","genre":2}})",
       "Fields must be strings or lists of at most 64 strings"},
      {R"({"action":"sync","fields":{"title":"a","artist":"","album":"","year":"",)"
       R"("track":"","genre":"","comment":""},"resolutions":{"genre":["truncate"],)"
       R"("title":["x"]}})",
       "Unknown or duplicate ID3v1 resolution"},
  };
  for (const auto& c : cases) {
    const auto result = apply_plan(tail, c.plan);
    ASSERT_FALSE(result.ok()) << c.plan;
    EXPECT_EQ(result.error(), c.error) << c.plan;
  }
  // An empty plan is valid with a shorter tail, so the failure can come only from the 129th byte.
  const auto too_long = apply_plan(Bytes(129, 0), "{}");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "ID3v1 tail must be at most 128 bytes");
}

TEST(Id3v1Plan, PreserveAndRemove) {
  const Bytes with = file_trailer();
  // Forty bytes are too few to hold a trailer, so there is nothing to keep or remove.
  const Bytes without(40, 'x');
  // The removed count is the size of the trailer found, so a remove without one still succeeds and
  // reports 0. A preserve hands back a trailer only where the tail had one, and its target is then
  // the same review as its original.
  const struct {
    const char* plan;
    const Bytes* tail;
    const char* action;
    int removed;
    bool target_is_original;
    bool keeps_trailer;
  } cases[] = {
      {"{}", &with, "preserve", 0, true, true},
      {R"({"action":"preserve"})", &with, "preserve", 0, true, true},
      {R"({"action":"preserve"})", &without, "preserve", 0, true, false},
      {R"({"action":"remove"})", &with, "remove", 128, false, false},
      {R"({"action":"remove"})", &without, "remove", 0, false, false},
  };
  for (const auto& c : cases) {
    auto result = apply_plan(*c.tail, c.plan);
    ASSERT_TRUE(result.ok()) << result.error();
    const std::string original = review_text(*c.tail);
    const std::string target = c.target_is_original ? original : MISSING;
    // Comparing the whole text also fixes the key order and shows that these reports have no
    // requestedVersion or issues, which a sync report has.
    EXPECT_EQ(to_compact_json(result->report),
              std::string(R"({"ok":true,"ready":true,"action":")") + c.action + R"(","original":)" +
                  original + R"(,"target":)" + target + R"(,"removedBytes":)" +
                  std::to_string(c.removed) + R"(,"unresolved":0,"changes":[]})")
        << c.plan;
    EXPECT_EQ(result->trailer.has_value(), c.keeps_trailer) << c.plan;
    if (c.keeps_trailer) {
      EXPECT_EQ(*result->trailer, with);
    }
  }
}

TEST(Id3v1Plan, ReadySync) {
  const Bytes with = file_trailer();
  // A sync replaces the trailer whole, so the same bytes must come out with or without an old one;
  // only original and removedBytes differ.
  for (const Bytes& tail : {with, Bytes{}}) {
    auto result = apply_plan(tail, std::string(R"({"action":"sync",)") + SEVEN_FIELDS + "}");
    ASSERT_TRUE(result.ok()) << result.error();
    // The builder makes the expected bytes without the plan code. "Pop" becomes code 13 and track
    // "4" the number 4.
    const Bytes expected = Id3v1Trailer()
                               .title("Song")
                               .artist("Singer")
                               .album("Album")
                               .year("2001")
                               .comment("Note")
                               .track(4)
                               .genre(13)
                               .bytes;
    ASSERT_TRUE(result->trailer.has_value());
    EXPECT_EQ(*result->trailer, expected);
    const Json& report = result->report;
    EXPECT_EQ(*report.get("ready"), Json(true));
    // The plan names no version, so this is the default.
    EXPECT_EQ(*report.get("requestedVersion"), Json("1.1"));
    EXPECT_EQ(to_compact_json(*report.get("original")), review_text(tail));
    EXPECT_EQ(to_compact_json(*report.get("target")), review_text(expected));
    EXPECT_EQ(*report.get("removedBytes"), Json(tail.empty() ? 0 : 128));
    EXPECT_EQ(to_compact_json(*report.get("issues")), "[]");
    EXPECT_EQ(*report.get("unresolved"), Json(0));
    std::vector<std::string> keys, order;
    for (const auto& [key, value] : report.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "ready", "action", "requestedVersion",
                                              "original", "target", "removedBytes", "issues",
                                              "unresolved", "changes"}));
    // Changes follow the sync order, with the comment last, whereas a review lists the comment
    // straight after the year.
    for (const Json& change : report.get("changes")->as_array())
      order.push_back(change.get("field")->as_string());
    EXPECT_EQ(order, (std::vector<std::string>{"title", "artist", "album", "year", "track", "genre",
                                               "comment"}));
  }
}

TEST(Id3v1Plan, Version10Sync) {
  // The comment has 29 bytes, one more than version 1.1 can hold beside a track, so it survives
  // whole only in a 1.0 trailer. The blank genre is stored as 255 and not as 0, which would mean
  // Blues.
  auto result = apply_plan({}, R"({"action":"sync","version":"1.0","fields":{"title":"T",)"
                               R"("artist":"","album":"","year":"","track":"","genre":"",)"
                               R"("comment":"abcdefghijklmnopqrstuvwxyz012"}})");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result->report.get("requestedVersion"), Json("1.0"));
  const Json* target = result->report.get("target");
  EXPECT_EQ(*target->get("version"), Json("1.0"));
  EXPECT_EQ(*target->get("fields")->get("comment"), Json("abcdefghijklmnopqrstuvwxyz012"));
  EXPECT_EQ(*target->get("genreCode"), Json(255));
}

TEST(Id3v1Plan, UnresolvedSync) {
  // Two fields stay unresolved: the title has two values and no choice between them, and "Nope" is
  // no genre. The comment has an override and raises no issue, and choosing "first" for the single
  // blank artist is accepted.
  auto result = apply_plan(file_trailer(),
                           R"({"action":"sync","fields":{"title":["A","B"],"artist":"","album":"",)"
                           R"("year":"","track":"","genre":"Nope","comment":"x "},)"
                           R"("overrides":{"comment":"x"},"resolutions":{"artist":["first"]}})");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result->trailer.has_value());
  const Json& report = result->report;
  EXPECT_EQ(*report.get("ready"), Json(false));
  EXPECT_TRUE(report.get("target")->is_null());
  // The count describes the trailer in the file, so it is 128 even though no new trailer was
  // built.
  EXPECT_EQ(*report.get("removedBytes"), Json(128));
  EXPECT_EQ(to_compact_json(*report.get("issues")),
            R"([{"field":"title","reasons":["Multiple values require First Value or an )"
            R"(explicit replacement"]},{"field":"genre","reasons":["Genre needs one recognized )"
            "name/code (0\u2013191), or an explicit blank replacement\"]}]");
  EXPECT_EQ(*report.get("unresolved"), Json(2));
  const auto& changes = report.get("changes")->as_array();
  ASSERT_EQ(changes.size(), 7u);
  // A single text is reported as a list of one, and an absent override as null. The indexes follow
  // the sync order, so 1 is the artist and 6 the comment.
  EXPECT_EQ(to_compact_json(changes[1]),
            R"({"field":"artist","source":[""],"override":null,"choices":["first"]})");
  EXPECT_EQ(to_compact_json(changes[6]),
            R"({"field":"comment","source":["x "],"override":"x","choices":[]})");
}

TEST(Id3v1Plan, TruncatedTitleReviewsWithoutItsSpace) {
  // The title has 31 bytes: 29 letters, a space and "b". Cutting it to 30 leaves the space last,
  // at byte 32 of the trailer because the title starts at byte 3. The review strips trailing
  // spaces, so the target shows 29 letters while the stored byte stays.
  const std::string title = std::string(29, 'a') + " b";
  auto result = apply_plan({}, R"({"action":"sync","fields":{"title":")" + title +
                                   R"(","artist":"","album":"","year":"","track":"","genre":"",)"
                                   R"("comment":""},"resolutions":{"title":["truncate"]}})");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->trailer.has_value());
  EXPECT_EQ((*result->trailer)[32], ' ');
  EXPECT_EQ(*result->report.get("target")->get("fields")->get("title"), Json(std::string(29, 'a')));
}

TEST(Id3v1Command, ReviewPlanAndExitCode) {
  const Bytes tail = file_trailer();
  // A null plan asks for a review alone. The review has no ready key, and that counts as success
  // for the exit code.
  auto review = run_id3v1_command(tail, nullptr);
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ(to_compact_json(*review), review_text(tail));
  EXPECT_EQ(review_exit_code(ReviewCommandWord::kId3v1, *review), 0);

  const Json preserve = plan_of("{}");
  auto preserved = run_id3v1_command(tail, &preserve);
  ASSERT_TRUE(preserved.ok()) << preserved.error();
  EXPECT_EQ(review_exit_code(ReviewCommandWord::kId3v1, *preserved), 0);

  // The year "99" is left unresolved, so the command succeeds with a report that is not ready, and
  // only the exit code of 2 tells the caller.
  const Json unresolved = plan_of(R"({"action":"sync","fields":{"title":"","artist":"",)"
                                  R"("album":"","year":"99","track":"","genre":"","comment":""}})");
  auto report = run_id3v1_command(tail, &unresolved);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(review_exit_code(ReviewCommandWord::kId3v1, *report), 2);

  // The array is turned down by the command itself, before a plan is applied; the next case shows
  // an error from the plan passed on unchanged.
  const Json array = plan_of("[]");
  auto refused = run_id3v1_command(tail, &array);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Plan must be an object");

  const Json bad = plan_of(R"({"action":"merge"})");
  auto failed = run_id3v1_command(tail, &bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "ID3v1 action must be preserve, sync or remove");

  // A ready key must be exactly true to give 0: false, the number 1 and null all give 2, while a
  // report without the key gives 0.
  for (const char* ready : {R"({"ready":false})", R"({"ready":1})", R"({"ready":null})"})
    EXPECT_EQ(review_exit_code(ReviewCommandWord::kId3v1, plan_of(ready)), 2) << ready;
  EXPECT_EQ(review_exit_code(ReviewCommandWord::kId3v1, plan_of(R"({"ready":true})")), 0);
  EXPECT_EQ(review_exit_code(ReviewCommandWord::kId3v1, plan_of("{}")), 0);
}

TEST(Id3v1Command, ReadsTheLastBytesOnly) {
  const auto folder = testing::fresh_test_folder("id3v1_tail");
  // The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
  // the path is returned and the file reopened.
  const auto write = [&](const std::string& name, const Bytes& bytes) {
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  Bytes audio(1000, 0xAA);
  const Bytes trailer = file_trailer();
  audio.insert(audio.end(), trailer.begin(), trailer.end());
  const Bytes hundred(100, 0x55);
  // The first file has 1128 bytes, of which only the last 128 may come back. A file shorter than
  // that is returned whole, whether or not it holds a trailer, and an empty one gives an empty
  // tail and no error.
  const struct {
    std::string path;
    Bytes tail;
  } cases[] = {
      {write("long.mp3", audio), trailer},
      {write("hundred.mp3", hundred), hundred},
      {write("exact.mp3", trailer), trailer},
      {write("empty.mp3", {}), {}},
  };
  for (const auto& c : cases) {
    auto file = platform::ReadOnlyFile::open(c.path);
    ASSERT_TRUE(file.ok()) << file.error();
    auto tail = read_id3v1_tail(*file);
    ASSERT_TRUE(tail.ok()) << tail.error();
    EXPECT_EQ(*tail, c.tail) << c.path;
  }
}

}  // namespace
}  // namespace kesu::review
