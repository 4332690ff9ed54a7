/*
 * Runs apply_compatibility_plan on tags built in memory and checks the report and the converted
 * bytes it gives back. Most tests go through evaluate, which parses the tag, applies a JSON plan
 * and checks that the counts, the ready mark, the target and the bytes agree before the test looks
 * at details. A frame that needs a decision lands in the report's issues, a settled one in its
 * changes, and bytes exist only when no issue is left. Plans refused outright and outputs over a
 * limit call the function directly, because evaluate expects success. The last two tests check the
 * helpers for finding and naming text frames.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "review/archive_frames.hpp"
#include "review/compatibility_plan.hpp"
#include "review/compatibility_report.hpp"
#include "tags/rich.hpp"
#include "tag_builder.hpp"

namespace kesu::review {
namespace {

using tags::testing::bytes_of;
using tags::testing::cat;
using tags::testing::frame;
using tags::testing::TagBuilder;

// These reasons are part of the report's output, so they are compared word for word.
const char* const DUPLICATE = "Conversion would produce a duplicate text frame";
const char* const CHAPTER_ARCHIVE =
    "Chapter archive restoration requires explicit timing, offset and TOC review";
const char* const FLAGS = "Frame flags require an explicit archive or discard decision";
// 37 bytes: a 32-byte owner name, a zero and the magic. With the version byte and a 15-byte frame,
// an archive body comes to the 53 bytes seen in the reports below.
const Bytes PREFIX = bytes_of("org.kesu.tonequarry.id3.original\0KTQ1");

// A typing error in a plan fails the test with the text shown, rather than passing as a refused
// plan.
Json json(std::string_view text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

std::string compact(const Json& value) { return platform::to_compact_json(value); }

// The plan applied to the parsed tag, with the invariants every report keeps.
CompatibilityResult evaluate(const Bytes& tag_bytes, std::string_view plan) {
  auto tag = tags::parse_id3v2_tag(tag_bytes);
  EXPECT_TRUE(tag.ok()) << tag.error();
  auto result = apply_compatibility_plan(*tag, json(plan).as_object());
  EXPECT_TRUE(result.ok()) << plan << ": " << result.error();
  // Without a result there is no report to check; the caller gets an empty one and the failure is
  // already recorded.
  if (!result.ok()) return {};
  const Json& report = result->report;
  // Both numbers count the whole tag, not the page shown, so they must agree even when the issues
  // fill more than one page.
  EXPECT_EQ(*report.get("unresolved"), *report.get("issueCount"));
  const bool ready = report.get("unresolved")->as_unsigned() == 0;
  EXPECT_EQ(*report.get("ready"), Json(ready));
  if (ready) {
    // The target must describe the bytes really produced, so they are parsed afresh and inspected,
    // and the two descriptions compared.
    auto converted = tags::parse_id3v2_tag(result->tag_bytes);
    EXPECT_TRUE(converted.ok());
    if (converted.ok()) {
      EXPECT_EQ(*report.get("target"), tags::inspect_id3_tag(*converted));
    }
  } else {
    // One open issue holds back the whole tag. No partly converted bytes come out, and the target
    // is null rather than a preview.
    EXPECT_TRUE(report.get("target")->is_null());
    EXPECT_TRUE(result->tag_bytes.empty());
  }
  // Moves the value out of the wrapper, which saves a copy of the tag bytes and the report.
  return std::move(*result);
}

// The frames of a converted tag as (ID, body) pairs.
std::vector<std::pair<std::string, Bytes>> frames_of(const Bytes& tag_bytes) {
  auto tag = tags::parse_id3v2_tag(tag_bytes);
  EXPECT_TRUE(tag.ok());
  // A list of pairs keeps the order of the frames and any repeated ID, both of which a map would
  // lose.
  std::vector<std::pair<std::string, Bytes>> out;
  if (!tag.ok()) return out;
  for (const tags::Id3Frame& f : tag->frames)
    out.emplace_back(std::string(f.id()), Bytes(f.body().begin(), f.body().end()));
  return out;
}

// Counts within the page shown, not by frame index. The reference points into the result, so the
// result must outlive it; a missing record throws and fails the test.
const Json& issue(const CompatibilityResult& r, std::size_t k) {
  return r.report.get("issues")->as_array().at(k);
}
const Json& change(const CompatibilityResult& r, std::size_t k) {
  return r.report.get("changes")->as_array().at(k);
}

// Plans with two faults fix the order of the checks: an unknown option before a bad version, the
// encoding's type before the page, the page before the encoding's name, and the encoding's name
// before the resolutions. Changing that order changes the message a user sees.
TEST(ReviewCompatibilityPlan, ValidationOrderAndMessages) {
  // Two frames, so "0" and "1" are the only valid resolution keys and "2" is the first one out of
  // range.
  const Bytes tag =
      TagBuilder(4).text("TIT2", 3, bytes_of("a")).text("TALB", 3, bytes_of("b")).build();
  const char* const VERSION = "Choose ID3v2.3 or ID3v2.4";
  const char* const ENCODING = "Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4";
  const char* const PAGE = "Page must be an integer from 0 to 128";
  const char* const RESOLUTION = "Invalid frame resolution";
  struct Case {
    const char* plan;
    const char* message;  // nullptr: accepted
  };
  // Numbers must be JSON integers: 4.0 and "4" are refused where 4 is accepted. Resolution keys
  // must be plain decimal, so "01" and "+1" are refused although they would read as 1, and a
  // number too large for 64 bits must not wrap round to a valid index. "auto" appears in reports
  // as an action but cannot be asked for.
  const Case cases[] = {
      {R"({"Version": 4})", "Unknown compatibility option"},
      {R"({"version": 2, "extra": 1})", "Unknown compatibility option"},
      {R"({})", VERSION},
      {R"({"version": "4"})", VERSION},
      {R"({"version": 2})", VERSION},
      {R"({"version": 5})", VERSION},
      {R"({"version": 4.0})", VERSION},
      {R"({"version": -3})", VERSION},
      {R"({"version": 4, "encoding": 3, "page": 999})", "Encoding must be a string"},
      {R"({"version": 3, "encoding": "utf8", "page": 129})", PAGE},
      {R"({"version": 4, "page": 129})", PAGE},
      {R"({"version": 4, "page": -1})", PAGE},
      {R"({"version": 4, "page": 1.0})", PAGE},
      {R"({"version": 4, "page": "1"})", PAGE},
      {R"({"version": 4, "page": 128})", nullptr},
      {R"({"version": 3, "encoding": "utf8"})", ENCODING},
      {R"({"version": 4, "encoding": "UTF8"})", ENCODING},
      {R"({"version": 4, "encoding": "utf16be", "resolutions": []})", ENCODING},
      {R"({"version": 3, "encoding": "latin1"})", nullptr},
      {R"({"version": 3, "encoding": "utf16"})", nullptr},
      {R"({"version": 4, "encoding": "utf8"})", nullptr},
      {R"({"version": 4, "resolutions": []})", "Resolutions must be an object"},
      {R"({"version": 4, "resolutions": "0"})", "Resolutions must be an object"},
      {R"({"version": 4, "resolutions": {}})", nullptr},
      {R"({"version": 4, "resolutions": {"0": "drop", "1": "archive"}})", nullptr},
      {R"({"version": 4, "resolutions": {"01": "drop"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"+1": "drop"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"-1": "drop"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"2": "drop"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"": "drop"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"1.0": "drop"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"99999999999999999999999": "drop"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"0": "auto"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"0": "ARCHIVE"}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"0": 1}})", RESOLUTION},
      {R"({"version": 4, "resolutions": {"0": "drop", "1": "keep"}})", RESOLUTION},
  };
  auto parsed = tags::parse_id3v2_tag(tag);
  ASSERT_TRUE(parsed.ok());
  for (const Case& c : cases) {
    auto result = apply_compatibility_plan(*parsed, json(c.plan).as_object());
    // Accepted means only that the plan is valid; this check does not look at whether issues
    // remain.
    if (c.message == nullptr) {
      EXPECT_TRUE(result.ok()) << c.plan << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.plan;
      EXPECT_EQ(result.error(), c.message) << c.plan;
    }
  }
}

TEST(ReviewCompatibilityPlan, FileWithoutTag) {
  // Empty input counts as a version-2.4 tag without frames, and that is the source version
  // reported.
  const CompatibilityResult r = evaluate({}, R"({"version": 4})");
  // The comparison stops before the target, whose content is checked elsewhere. It also fixes the
  // order of the keys, as the text is compared as a whole.
  EXPECT_EQ(compact(r.report).substr(0, compact(r.report).find(",\"target\"")),
            R"({"ok":true,"ready":true,"sourceVersion":4,"targetVersion":4,"encoding":"utf8",)"
            R"("encodingScope":"Converted text only; opaque and restored frames retain their )"
            R"(original bytes","frameCount":0,"unresolved":0,"limitedConversions":0,"archives":0,)"
            R"("discarded":0,"restored":0,"issueCount":0,"page":0,"pageSize":512,"issues":[],)"
            R"("changeCount":0,"changes":[])");
  // No frames still gives a ten-byte header with size zero, not empty bytes, which stand for an
  // unfinished plan.
  EXPECT_EQ(r.tag_bytes, cat({bytes_of("ID3"), Bytes{4, 0, 0, 0, 0, 0, 0}}));
  EXPECT_TRUE(r.report.get("target")->is_object());
}

TEST(ReviewCompatibilityPlan, VersionThreeDateMerge) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> frames;  // Latin-1 text frames
    const char* plan;
    std::vector<std::pair<std::string, std::string>> want;  // output frames (ID, text)
    std::vector<std::string> actions;                       // per source frame
  };
  // TDAT is day then month and TIME is hour then minute, so 1999 with 0102 becomes 1999-02-01, the
  // first of February. The TYER frame produces the TDRC and keeps the action "auto", even when the
  // date stands before it; the others are marked "merge". When the merge is cancelled, TDRC holds
  // the year alone.
  const Case cases[] = {
      {"year and date",
       {{"TIT2", "Song"}, {"TYER", "1999"}, {"TDAT", "0102"}},
       R"({"version": 4})",
       {{"TIT2", "Song"}, {"TDRC", "1999-02-01"}},
       {"auto", "auto", "merge"}},
      {"year, date and time, date first",
       {{"TDAT", "3112"}, {"TIME", "2359"}, {"TYER", "2001"}},
       R"({"version": 4})",
       {{"TDRC", "2001-12-31T23:59"}},
       {"merge", "merge", "auto"}},
      {"a resolution on the date cancels the merge",
       {{"TYER", "1999"}, {"TDAT", "0102"}},
       R"({"version": 4, "resolutions": {"1": "drop"}})",
       {{"TDRC", "1999"}},
       {"auto", "drop"}},
      {"a resolution on the time cancels the merge",
       {{"TYER", "1999"}, {"TDAT", "0102"}, {"TIME", "1200"}},
       R"({"version": 4, "resolutions": {"2": "drop", "1": "drop"}})",
       {{"TDRC", "1999"}},
       {"auto", "drop", "drop"}},
      {"an invalid time cancels the merge",
       {{"TYER", "1999"}, {"TDAT", "0102"}, {"TIME", "2460"}},
       R"({"version": 4, "resolutions": {"1": "drop", "2": "drop"}})",
       {{"TDRC", "1999"}},
       {"auto", "drop", "drop"}},
      {"an invalid day cancels the merge",
       {{"TYER", "1999"}, {"TDAT", "2902"}},
       R"({"version": 4, "resolutions": {"1": "drop"}})",
       {{"TDRC", "1999"}},
       {"auto", "drop"}},
      {"leap day merges",
       {{"TYER", "2000"}, {"TDAT", "2902"}},
       R"({"version": 4})",
       {{"TDRC", "2000-02-29"}},
       {"auto", "merge"}},
      {"no merge to version 3",
       {{"TYER", "1999"}, {"TDAT", "0102"}},
       R"({"version": 3, "encoding": "latin1"})",
       {{"TYER", "1999"}, {"TDAT", "0102"}},
       {"auto", "auto"}},
  };
  for (const Case& c : cases) {
    TagBuilder builder(3);
    // Encoding 0 is Latin-1, where these digits are one byte each.
    for (const auto& [id, text] : c.frames) builder.text(id, 0, bytes_of(text));
    const CompatibilityResult r = evaluate(builder.build(), c.plan);
    // Stops here if an issue is open, since the converted bytes would then be empty and the later
    // comparisons would only add noise.
    ASSERT_EQ(r.report.get("unresolved")->as_unsigned(), 0u) << c.label << compact(r.report);
    std::vector<std::pair<std::string, Bytes>> want;
    for (const auto& [id, text] : c.want) {
      // Without an encoding in the plan, version 2.4 gets UTF-8, marked by byte 3. The one case
      // for version 2.3 asks for Latin-1, byte 0.
      const std::uint8_t encoding = r.report.get("targetVersion")->as_unsigned() == 4 ? 3 : 0;
      want.emplace_back(id, cat({Bytes{encoding}, bytes_of(text)}));
    }
    EXPECT_EQ(frames_of(r.tag_bytes), want) << c.label;
    const auto& records = r.report.get("changes")->as_array();
    // Merged and dropped frames have records too, so there is one for each source frame although
    // fewer frames come out.
    ASSERT_EQ(records.size(), c.actions.size()) << c.label;
    for (std::size_t k = 0; k < records.size(); ++k)
      EXPECT_EQ(records[k].get("action")->as_string(), c.actions[k]) << c.label << " " << k;
  }
}

TEST(ReviewCompatibilityPlan, MergeRecordsExactly) {
  const Bytes tag =
      TagBuilder(3).text("TYER", 0, bytes_of("1999")).text("TDAT", 0, bytes_of("0102")).build();
  const CompatibilityResult r = evaluate(tag, R"({"version": 4})");
  // A record shows the source and not the result: the text stays "1999" although the TDRC holds
  // the full date, and 5 bytes are the encoding byte and four digits. A merged frame has a shorter
  // record, without output, text or size.
  EXPECT_EQ(compact(*r.report.get("changes")),
            R"([{"index":0,"frame":"TYER","output":["TDRC"],"action":"auto","note":"",)"
            R"("text":"1999","reviewLimited":false,"bytes":5},)"
            R"({"index":1,"frame":"TDAT","action":"merge",)"
            R"("note":"Date/time combined into TDRC; content retained"}])");
}

TEST(ReviewCompatibilityPlan, DuplicateTextFrames) {
  // Two TYER frames: no merge, the second would repeat TDRC.
  const Bytes years =
      TagBuilder(3).text("TYER", 0, bytes_of("1999")).text("TYER", 0, bytes_of("2000")).build();
  // The first frame in tag order keeps the identity and the later one becomes the issue, so the
  // outcome depends on the order of the frames.
  const CompatibilityResult r = evaluate(years, R"({"version": 4})");
  EXPECT_EQ(compact(*r.report.get("changes")),
            R"([{"index":0,"frame":"TYER","output":["TDRC"],"action":"auto","note":"",)"
            R"("text":"1999","reviewLimited":false,"bytes":5}])");
  EXPECT_EQ(compact(*r.report.get("issues")),
            R"([{"index":1,"frame":"TYER","reason":"Conversion would produce a duplicate text )"
            R"(frame","choices":["archive","drop"],"selected":"auto","text":"2000",)"
            R"("reviewLimited":false,"bytes":5}])");

  // Two TXXX frames with one description; TXXX with another description is no duplicate.
  const Bytes custom = TagBuilder(4)
                           .text("TXXX", 3, bytes_of("MOOD\0calm"))
                           .text("TXXX", 3, bytes_of("MOOD\0wild"))
                           .text("TXXX", 0, bytes_of("TEMPO\0slow"))
                           .build();
  // The description is part of a TXXX identity, so MOOD and TEMPO can stand side by side while two
  // MOOD frames collide even with different values.
  const CompatibilityResult t = evaluate(custom, R"({"version": 4})");
  ASSERT_EQ(t.report.get("issueCount")->as_unsigned(), 1u);
  EXPECT_EQ(issue(t, 0).get("index")->as_unsigned(), 1u);
  EXPECT_EQ(issue(t, 0).get("reason")->as_string(), DUPLICATE);
  EXPECT_EQ(compact(*issue(t, 0).get("choices")), R"(["archive","drop"])");
  // The zero between description and value is shown as a line break.
  EXPECT_EQ(issue(t, 0).get("text")->as_string(), "MOOD\nwild");

  // Archiving the second one settles it; an archive gets no duplicate check.
  const CompatibilityResult a =
      evaluate(custom, R"({"version": 4, "resolutions": {"1": "archive"}})");
  EXPECT_EQ(a.report.get("archives")->as_unsigned(), 1u);
  // The output names the frame written, PRIV, while the record itself still belongs to the source
  // frame at index 1.
  EXPECT_EQ(compact(*change(a, 1).get("output")), R"(["PRIV"])");
  EXPECT_EQ(change(a, 1).get("note")->as_string(),
            "Original bytes retained privately; other players cannot use this archived field");

  // IPLS and TIPL are identities of their own: a version-2.4 TIPL beside the
  // IPLS converted from version 2.3 would still be refused as not native.
  const Bytes credits =
      TagBuilder(3).text("IPLS", 0, bytes_of("mix\0A")).text("IPLS", 0, bytes_of("mix\0B")).build();
  // The duplicate check also applies when source and target version are the same.
  const CompatibilityResult c = evaluate(credits, R"({"version": 3, "encoding": "latin1"})");
  ASSERT_EQ(c.report.get("issueCount")->as_unsigned(), 1u);
  EXPECT_EQ(issue(c, 0).get("reason")->as_string(), DUPLICATE);
}

TEST(ReviewCompatibilityPlan, ChoicesOfIssues) {
  struct Case {
    const char* label;
    std::uint8_t source;
    Bytes frame_body;
    const char* id;
    const char* plan;
    const char* choices;
    std::array<std::uint8_t, 2> flags = {0, 0};
  };
  // The choices come in alphabetical order and depend on the content: "split" and "literal" for a
  // slash, "reduce" for a timestamp, "first" only where there is more than one value. Archive and
  // drop are offered in all of these cases. Some texts are split after the zero byte because C++
  // would read digits right behind it as part of the same octal escape.
  const Case cases[] = {
      // "first" keeps the one text, slash and all, and is no way out.
      {"slash credit to 2.4", 3, bytes_of("\0AC/DC"), "TPE1", R"({"version": 4})",
       R"(["archive","drop","literal","split"])"},
      {"slash composer with first", 3, bytes_of("\0A/B"), "TCOM",
       R"({"version": 4, "resolutions": {"0": "first"}})",
       R"(["archive","drop","literal","split"])"},
      {"timestamp with seconds to 2.3", 4,
       bytes_of("\0"
                "2004-07-15T21:05:33"),
       "TDRC", R"({"version": 3})", R"(["archive","drop","reduce"])"},
      {"two timestamps to 2.3", 4,
       bytes_of("\0"
                "2004\0"
                "2005"),
       "TDRC", R"({"version": 3})", R"(["archive","drop","first","reduce"])"},
      {"two albums to 2.3", 4, bytes_of("\0A\0B"), "TALB", R"({"version": 3})",
       R"(["archive","drop","first"])"},
      {"flagged frame",
       4,
       bytes_of("\0A"),
       "TIT3",
       R"({"version": 3})",
       R"(["archive","drop"])",
       {0, 0x40}},
      {"chapter to 2.3", 4, bytes_of("ch1\0\0\0\0\0\0\0\0\1\xff\xff\xff\xff\xff\xff\xff\xff"),
       "CHAP", R"({"version": 3})", R"(["archive","drop"])"},
      // Refused under every resolution, "first" included.
      {"musicians to 2.3", 4, bytes_of("\0guitar\0G"), "TMCL", R"({"version": 3})",
       R"(["archive","drop"])"},
  };
  for (const Case& c : cases) {
    // add takes the whole body, so the texts above begin with their own encoding byte, which text
    // would have put in by itself.
    const Bytes tag = TagBuilder(c.source).add(c.id, c.frame_body, c.flags).build();
    const CompatibilityResult r = evaluate(tag, c.plan);
    // The tag has a single frame, so a second issue would mean that it was reported twice.
    ASSERT_EQ(r.report.get("issueCount")->as_unsigned(), 1u) << c.label << compact(r.report);
    EXPECT_EQ(compact(*issue(r, 0).get("choices")), c.choices) << c.label;
  }
}

TEST(ReviewCompatibilityPlan, ChoicesResolveTheIssue) {
  // Every offered choice, taken as the resolution, leaves no issue.
  const Bytes tag =
      TagBuilder(3).text("TPE1", 0, bytes_of("AC/DC")).text("TCON", 0, bytes_of("(17)")).build();
  for (const char* choice : {"archive", "drop", "literal", "split"}) {
    const std::string plan =
        std::string(R"({"version": 4, "resolutions": {"0": ")") + choice + "\"}}";
    const CompatibilityResult r = evaluate(tag, plan);
    EXPECT_EQ(r.report.get("issueCount")->as_unsigned(), 0u) << choice;
  }
  const CompatibilityResult r = evaluate(tag, R"({"version": 4, "resolutions": {"0": "literal"}})");
  EXPECT_EQ(change(r, 0).get("note")->as_string(),
            "Legacy separators/references retained as literal text");
  const CompatibilityResult s = evaluate(tag, R"({"version": 4, "resolutions": {"0": "split"}})");
  // The slash turns into the zero that separates values in version 2.4: "AC/DC" becomes "AC" and
  // "DC", behind the UTF-8 byte 3. This is why a band name with a slash is not split without
  // asking.
  EXPECT_EQ(frames_of(s.tag_bytes).at(0).second, cat({Bytes{3}, bytes_of("AC\0DC")}));
  EXPECT_EQ(change(s, 0).get("note")->as_string(),
            "Every legacy slash is interpreted as a value separator");
  // "first" needs a frame with several values, which the slash credit is not, hence a tag of its
  // own.
  const CompatibilityResult f = evaluate(TagBuilder(4).text("TALB", 3, bytes_of("A\0B")).build(),
                                         R"({"version": 3, "resolutions": {"0": "first"}})");
  EXPECT_EQ(change(f, 0).get("note")->as_string(),
            "Only the first value is retained; later values are discarded");
  const CompatibilityResult d = evaluate(tag, R"({"version": 4, "resolutions": {"0": "drop"}})");
  // A dropped frame keeps its text and size in the record, so the user can see what is lost: one
  // encoding byte and five characters. The empty output list tells it from a converted one.
  EXPECT_EQ(compact(change(d, 0)),
            R"({"index":0,"frame":"TPE1","output":[],"action":"drop","note":"Explicitly )"
            R"(discarded","text":"AC/DC","reviewLimited":false,"bytes":6})");
  EXPECT_EQ(d.report.get("discarded")->as_unsigned(), 1u);
  const CompatibilityResult reduce =
      evaluate(TagBuilder(4).text("TDRC", 3, bytes_of("2004-07-15T21:05:33")).build(),
               R"({"version": 3, "resolutions": {"0": "reduce"}})");
  EXPECT_EQ(change(reduce, 0).get("note")->as_string(),
            "Only the first timestamp is retained at the target version's supported precision");
  // The timestamp is spread over year, day with month, and hour with minute. The 33 seconds have
  // no place in these frames and are what the choice gives up.
  EXPECT_EQ(compact(*change(reduce, 0).get("output")), R"(["TYER","TDAT","TIME"])");
}

TEST(ReviewCompatibilityPlan, ArchivesRestoredOrKept) {
  const Bytes tit2 = frame("TIT2", bytes_of("\0Song"), 3);
  const Bytes archive_body = cat({PREFIX, Bytes{3}, tit2});
  // The tag is version 2.4 but the frame inside comes from 2.3. Restoring goes by the version byte
  // of the archive, not by the version of the tag around it.
  const Bytes source = TagBuilder(4).add("PRIV", archive_body).build();

  // Version byte equal to the target: restored byte for byte.
  const CompatibilityResult to3 = evaluate(source, R"({"version": 3})");
  // Only the 15 bytes of the inner frame remain; the PRIV header, the prefix and the version byte
  // are gone. The Latin-1 text stays as it was, although the default encoding for version 2.3 is
  // UTF-16.
  EXPECT_EQ(cat({bytes_of("ID3"), Bytes{3, 0, 0, 0, 0, 0, 15}, tit2}), to3.tag_bytes);
  EXPECT_EQ(to3.report.get("restored")->as_unsigned(), 1u);
  EXPECT_EQ(compact(change(to3, 0)),
            R"({"index":0,"frame":"PRIV","output":["TIT2"],"action":"auto","note":"Original )"
            R"(frame restored from private archive; original encoding retained","text":"53 )"
            R"(encoded bytes; original raw frame","reviewLimited":false,"bytes":53})");

  // Another version: kept as an archive under "archive", an ordinary PRIV otherwise.
  const CompatibilityResult kept =
      evaluate(source, R"({"version": 4, "resolutions": {"0": "archive"}})");
  // The body equals the source's, so "archive" on an archive does not wrap it a second time.
  EXPECT_EQ(frames_of(kept.tag_bytes),
            (std::vector<std::pair<std::string, Bytes>>{{"PRIV", archive_body}}));
  const CompatibilityResult plain = evaluate(source, R"({"version": 4})");
  EXPECT_EQ(frames_of(plain.tag_bytes),
            (std::vector<std::pair<std::string, Bytes>>{{"PRIV", archive_body}}));
  EXPECT_EQ(plain.report.get("restored")->as_unsigned(), 0u);
  // An empty note is how the report tells this plain copy from a restored or freshly archived
  // frame.
  EXPECT_EQ(change(plain, 0).get("note")->as_string(), "");

  // A chapter inside an archive is an issue.
  const Bytes chap =
      frame("CHAP", bytes_of("c\0\0\0\0\0\0\0\0\1\xff\xff\xff\xff\xff\xff\xff\xff"), 4);
  // The version byte equals the target, so the archive would otherwise be restored. A chapter
  // depends on times, offsets and the table of contents, which may have changed since.
  const CompatibilityResult chapter = evaluate(
      TagBuilder(3).add("PRIV", cat({PREFIX, Bytes{4}, chap})).build(), R"({"version": 4})");
  ASSERT_EQ(chapter.report.get("issueCount")->as_unsigned(), 1u);
  EXPECT_EQ(issue(chapter, 0).get("reason")->as_string(), CHAPTER_ARCHIVE);
  EXPECT_EQ(compact(*issue(chapter, 0).get("choices")), R"(["archive","drop"])");
  EXPECT_EQ(chapter.report.get("restored")->as_unsigned(), 0u);

  // A restored frame that repeats an earlier identity is an issue, still counted.
  const Bytes dup =
      TagBuilder(4).text("TIT2", 3, bytes_of("Other")).add("PRIV", archive_body).build();
  const CompatibilityResult repeated = evaluate(dup, R"({"version": 3})");
  ASSERT_EQ(repeated.report.get("issueCount")->as_unsigned(), 1u);
  EXPECT_EQ(issue(repeated, 0).get("reason")->as_string(), DUPLICATE);
  // The count goes up before the duplicate check has its say, so it can be above zero in a report
  // that is not ready.
  EXPECT_EQ(repeated.report.get("restored")->as_unsigned(), 1u);
}

TEST(ReviewCompatibilityPlan, EverythingDropped) {
  // Seven bytes of value 1 are no proper picture. Dropping the frame works all the same and leaves
  // nothing of it in the output.
  const Bytes tag = TagBuilder(3).text("TIT2", 0, bytes_of("a")).add("APIC", Bytes(7, 1)).build();
  const CompatibilityResult r =
      evaluate(tag, R"({"version": 4, "resolutions": {"0": "drop", "1": "drop"}})");
  EXPECT_EQ(r.tag_bytes, cat({bytes_of("ID3"), Bytes{4, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(r.report.get("discarded")->as_unsigned(), 2u);
  // Discarding each frame is a valid, finished plan, so the header alone comes with ready set.
  EXPECT_TRUE(r.report.get("ready")->as_bool());
}

TEST(ReviewCompatibilityPlan, LongReviewTexts) {
  // Longer than the 65,536 characters that a report shows of one text.
  const std::string long_text(70000, 'x');
  const Bytes tag = TagBuilder(4)
                        .text("TIT2", 0, bytes_of(long_text))
                        .text("TALB", 0, cat({bytes_of(long_text), Bytes{0}, bytes_of("b")}))
                        .build();
  struct Case {
    const char* plan;
    std::uint64_t limited;
  };
  // Frames that are archived or dropped do not count, since their text is not converted. In the
  // last case both count: the album is judged by its full source text, even though only the first
  // value is kept.
  const Case cases[] = {
      {R"({"version": 3})", 2},  // TIT2 converts, TALB is an issue: both count
      {R"({"version": 3, "resolutions": {"0": "archive", "1": "drop"}})", 0},
      {R"({"version": 3, "resolutions": {"1": "archive"}})", 1},
      {R"({"version": 3, "resolutions": {"1": "first"}})", 2},
  };
  for (const Case& c : cases) {
    const CompatibilityResult r = evaluate(tag, c.plan);
    EXPECT_EQ(r.report.get("limitedConversions")->as_unsigned(), c.limited) << c.plan;
  }
  const CompatibilityResult r = evaluate(tag, R"({"version": 3})");
  // The text is cut at the bound, but the size stays that of the whole body: 70,000 characters and
  // the encoding byte. Only the reviewed text is shortened.
  EXPECT_EQ(change(r, 0).get("text")->as_string(), std::string(65536, 'x'));
  EXPECT_TRUE(change(r, 0).get("reviewLimited")->as_bool());
  EXPECT_EQ(change(r, 0).get("bytes")->as_unsigned(), 70001u);
  EXPECT_TRUE(issue(r, 0).get("reviewLimited")->as_bool());
}

TEST(ReviewCompatibilityPlan, PagesOfIssuesAndChanges) {
  TagBuilder builder(4);
  // The flag byte makes each of these frames an issue, so issues take indexes 0 to 599. The three
  // plain ones after them convert and become changes 600 to 602.
  for (int i = 0; i < 600; ++i) builder.add("PRIV", bytes_of("owner\0x"), {0, 0x40});
  for (int i = 0; i < 3; ++i) builder.add("PRIV", bytes_of("owner\0y"));
  const Bytes tag = builder.build();
  struct Case {
    const char* plan;
    std::size_t issues, first_issue, changes, first_change;
  };
  // One page number applies to both lists, each cut on its own into pages of 512. Page 1 therefore
  // holds the remaining 600 − 512 = 88 issues but no changes, as all three fit on page 0. A page
  // past the end is empty, not an error.
  const Case cases[] = {
      {R"({"version": 3})", 512, 0, 3, 600},
      {R"({"version": 3, "page": 1})", 88, 512, 0, 0},
      {R"({"version": 3, "page": 2})", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const CompatibilityResult r = evaluate(tag, c.plan);
    // The counts cover the whole tag and stay the same on each page, so a reader can work out how
    // many pages there are.
    EXPECT_EQ(r.report.get("issueCount")->as_unsigned(), 600u);
    EXPECT_EQ(r.report.get("changeCount")->as_unsigned(), 3u);
    const auto& issues = r.report.get("issues")->as_array();
    const auto& changes = r.report.get("changes")->as_array();
    ASSERT_EQ(issues.size(), c.issues) << c.plan;
    ASSERT_EQ(changes.size(), c.changes) << c.plan;
    for (std::size_t k = 0; k < issues.size(); ++k) {
      // No index is skipped or repeated where the pages meet: page 0 ends at 511 and page 1 starts
      // at 512.
      EXPECT_EQ(issues[k].get("index")->as_unsigned(), c.first_issue + k);
      EXPECT_EQ(issues[k].get("reason")->as_string(), FLAGS);
    }
    if (!changes.empty()) {
      EXPECT_EQ(changes[0].get("index")->as_unsigned(), c.first_change);
    }
  }
}

TEST(ReviewCompatibilityPlan, OutputBoundFiresBeforeLaterDrops) {
  // 9 MiB of Latin-1 text grows to 18 MiB of UTF-16; the drop after it does not help.
  const Bytes text(9 * 1024 * 1024, 'a');
  const Bytes tag = TagBuilder(4).text("TIT2", 0, text).text("TALB", 0, bytes_of("b")).build();
  auto parsed = tags::parse_id3v2_tag(tag);
  ASSERT_TRUE(parsed.ok());
  // The plan names no encoding, so UTF-16 applies and doubles the text. Passing the bound fails
  // the whole call instead of leaving an issue, so there is no report to page through.
  auto result = apply_compatibility_plan(
      *parsed, json(R"({"version": 3, "resolutions": {"1": "drop"}})").as_object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Converted ID3 tag exceeds 16 MiB; choose a smaller representation or review "
            "individual archives");
  // In Latin-1 it fits.
  auto fits = apply_compatibility_plan(
      *parsed,
      json(R"({"version": 3, "encoding": "latin1", "resolutions": {"1": "drop"}})").as_object());
  EXPECT_TRUE(fits.ok());
}

TEST(ReviewCompatibilityPlan, ConvertedTagMustParse) {
  // A timestamp split into three frames pushes the frame count past 65,536.
  TagBuilder builder(4);
  // Leaves room for exactly one more frame, so the source itself is at the limit and still parses.
  // The tiny bodies keep the tag far below 16 MiB, so only the number of frames can fail.
  for (std::size_t i = 0; i + 1 < tags::MAX_TAG_FRAMES; ++i) builder.add("PCNT", Bytes{1});
  builder.text("TDRC", 0, bytes_of("2004-07-15T21:05"));
  const Bytes tag = builder.build();
  auto parsed = tags::parse_id3v2_tag(tag);
  ASSERT_TRUE(parsed.ok());
  // The time has no seconds, so it converts without an issue to TYER, TDAT and TIME. That makes
  // two frames more than the limit. With an open issue no tag would be built and the limit would
  // not be reached.
  auto result = apply_compatibility_plan(*parsed, json(R"({"version": 3})").as_object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Too many ID3 frames");
}

TEST(ReviewCompatibilityPlan, FindSingleTextFrame) {
  std::vector<tags::Id3Frame> frames;
  // The texts are split where a digit follows an escape, as C++ would otherwise take the digit
  // into it. The two TDAT frames differ in encoding and content, so they count as two by their ID
  // alone.
  for (const Bytes& raw : {frame("TYER",
                                 bytes_of("\0"
                                          "1999\0"),
                                 3),
                           frame("TDAT",
                                 bytes_of("\1\xff\xfe"
                                          "0\0"
                                          "1\0"),
                                 3),
                           frame("TDAT",
                                 bytes_of("\0"
                                          "0102"),
                                 3),
                           frame("TIME", {}, 3), frame("TRCK", bytes_of("\3\xff"), 3)})
    frames.push_back(tags::Id3Frame::from_raw(raw));
  // The index is the position in the list that was passed in. The zero at the end of the body is a
  // terminator and does not appear in the text.
  const auto year = find_single_text_frame(frames, "TYER");
  ASSERT_TRUE(year.has_value());
  EXPECT_EQ(year->index, 0u);
  EXPECT_EQ(year->text, "1999");
  // With two candidates the function gives nothing rather than picking the first, so a caller
  // cannot build a date from an arbitrary one.
  EXPECT_FALSE(find_single_text_frame(frames, "TDAT"));  // two
  EXPECT_FALSE(find_single_text_frame(frames, "TIME"));  // empty body
  EXPECT_FALSE(find_single_text_frame(frames, "TRCK"));  // does not decode
  EXPECT_FALSE(find_single_text_frame(frames, "TALB"));  // none
}

TEST(ReviewCompatibilityPlan, TextFrameIdentity) {
  struct Case {
    Bytes frame;
    std::optional<std::string> identity;
  };
  // The input is a raw frame with its header. A TXXX needs a known encoding, a terminated
  // description and, for UTF-16, a byte order mark; otherwise it has no identity. An empty
  // description is valid and gives "TXXX:". The description is returned decoded, so the same word
  // in Latin-1 and UTF-16 gives the same identity. Frames that hold no text, and empty input, have
  // none.
  const Case cases[] = {
      {frame("TXXX", bytes_of("\0MOOD\0calm"), 4), "TXXX:MOOD"},
      {frame("TXXX", bytes_of("\1\xff\xfeM\0\0\0c\0"), 4), "TXXX:M"},
      {frame("TXXX", bytes_of("\0\0calm"), 4), "TXXX:"},
      {frame("TXXX", {}, 4), std::nullopt},
      {frame("TXXX", bytes_of("\0MOOD"), 4), std::nullopt},
      {frame("TXXX", bytes_of("\1M\0\0\0"), 4), std::nullopt},
      {frame("TXXX", bytes_of("\5M\0"), 4), std::nullopt},
      {frame("TIT2", bytes_of("\0a"), 4), "TIT2"},
      {frame("TIPL", bytes_of("\0a\0b"), 4), "TIPL"},
      {frame("IPLS", bytes_of("\0a\0b"), 3), "IPLS"},
      {frame("APIC", bytes_of("\0"), 4), std::nullopt},
      {frame("WXXX", bytes_of("\0"), 4), std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text_frame_identity(c.frame), c.identity);
}

}  // namespace
}  // namespace kesu::review
