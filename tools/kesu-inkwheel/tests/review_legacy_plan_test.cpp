// The legacy plan: the normalised tag evaluated as a compatibility plan, the
// plan's two structural decisions, the per-record source facts and the
// source-tag archive; then the built program on tags mutagen wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "json_reader.hpp"
#include "review/archive_frames.hpp"
#include "review/legacy_plan.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "tag_builder.hpp"
#include "tags/legacy.hpp"
#include "tags/rich.hpp"
#include "whole_file.hpp"

namespace kesu::review {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using tags::testing::bytes_of;
using tags::testing::TagBuilder;

// Turns plan text into the object that the plan functions take. It uses EXPECT because ASSERT
// needs a function that returns void; bad text records a failure and yields an empty object, so
// the caller carries on with an empty plan.
JsonObject plan_of(const std::string& text) {
  auto plan = platform::parse_json(text);
  EXPECT_TRUE(plan.ok()) << text;
  return plan.ok() && plan->is_object() ? plan->as_object() : JsonObject();
}

// Looks up a report member that has to exist. The result refers into the report, so the report
// must outlive it.
const Json& member(const Json& report, std::string_view key) {
  // Gives the function something lasting to refer to when the key is absent. A caller that expects
  // null would accept this value, but the check below has already failed the test by then.
  static const Json missing;
  const Json* value = report.as_object().find(key);
  EXPECT_NE(value, nullptr) << key;
  return value ? *value : missing;
}

// v2.2: TT2 "Old", TYE "2004".
tags::testing::Bytes v22_tag() {
  TagBuilder tag(2);
  // A version 2.2 frame has a six-byte header: three letters and a three-byte size. The size 4
  // covers the encoding byte and "Old", so the whole frame is 10 bytes. The length is given
  // because a string built from the bare literal would stop at the first zero, right after "TT2".
  tag.raw(bytes_of(std::string("TT2\x00\x00\x04\x00Old", 10)));
  // Size 5 is the encoding byte and four digits, 11 bytes with the header. The literal is split
  // because the hex escape \x00 would go on to swallow the digits of the year.
  tag.raw(
      bytes_of(std::string("TYE\x00\x00\x05\x00"
                           "2004",
                           11)));
  return tag.build();
}

// The source-tag archive: the last frame of the re-parsed target.
void expect_source_archive(const Bytes& tag_bytes, ByteSpan source) {
  const auto parsed = tags::parse_id3v2_tag(tag_bytes);
  // An ASSERT in this helper leaves only the helper; the calling test goes on with its next
  // statement.
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_FALSE(parsed->frames.empty());
  const tags::Id3Frame& last = parsed->frames.back();
  EXPECT_EQ(last.id(), "PRIV");
  EXPECT_EQ(Bytes(last.body().begin(), last.body().end()), build_source_archive_body(source));
  // The parsed tag has to account for all the bytes, so nothing may trail behind it.
  EXPECT_EQ(parsed->size, tag_bytes.size());
}

// Two decisions are open until the plan settles them: normalising must be acknowledged with true,
// and archiving the source must be answered either way. Each open one adds one to
// structuralUnresolved, and the plan is ready only at zero.
TEST(ReviewLegacyPlan, StructuralDecisions) {
  const auto source = v22_tag();
  struct Case {
    std::string plan;
    bool acknowledged;
    Json decision;
    int structural;
    bool ready;
    bool archived;
  };
  // A false counts differently for the two: with both set to false one decision stays open,
  // because false answers the archive question but does not acknowledge normalising. An absent
  // archiveSource is reported as null, which keeps it apart from a false.
  const Case cases[] = {
      {R"({"version":4})", false, Json(), 2, false, false},
      {R"({"version":4,"normalize":true})", true, Json(), 1, false, false},
      {R"({"version":4,"archiveSource":true})", false, Json(true), 1, false, false},
      {R"({"version":4,"normalize":false,"archiveSource":false})", false, Json(false), 1, false,
       false},
      {R"({"version":4,"normalize":true,"archiveSource":false})", true, Json(false), 0, true,
       false},
      {R"({"version":4,"normalize":true,"archiveSource":true})", true, Json(true), 0, true, true},
      {R"({"version":3,"normalize":true,"archiveSource":true})", true, Json(true), 0, true, true},
  };
  for (const Case& c : cases) {
    const auto result = apply_legacy_plan(source, plan_of(c.plan));
    ASSERT_TRUE(result.ok()) << c.plan << ": " << result.error();
    const Json& report = result->report;
    EXPECT_EQ(member(report, "normalizeAcknowledged"), Json(c.acknowledged)) << c.plan;
    EXPECT_EQ(member(report, "sourceArchiveDecision"), c.decision) << c.plan;
    EXPECT_EQ(member(report, "structuralUnresolved"), Json(c.structural)) << c.plan;
    EXPECT_EQ(member(report, "ready"), Json(c.ready)) << c.plan;
    EXPECT_EQ(member(report, "sourceArchived"), Json(c.archived)) << c.plan;
    EXPECT_EQ(member(report, "sourceVersion"), Json(2)) << c.plan;
    EXPECT_EQ(member(report, "sourceBytes"), Json(source.size())) << c.plan;
    EXPECT_EQ(member(report, "sourceArchiveScope"), Json(SOURCE_ARCHIVE_SCOPE)) << c.plan;
    // A plan that is not ready still succeeds and returns its report, but with a null target and
    // no tag bytes, so there is nothing to parse below.
    if (!c.ready) {
      EXPECT_TRUE(member(report, "target").is_null()) << c.plan;
      EXPECT_TRUE(result->tag_bytes.empty()) << c.plan;
      continue;
    }
    const auto parsed = tags::parse_id3v2_tag(result->tag_bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The reported target must equal an inspection of the bytes just parsed, which ties the report
    // to what was really written.
    EXPECT_EQ(member(report, "target"), tags::inspect_id3_tag(*parsed)) << c.plan;
    EXPECT_EQ(parsed->version, member(report, "targetVersion").as_unsigned()) << c.plan;
    if (c.archived) {
      expect_source_archive(result->tag_bytes, source);
      // The title and the year make two frames, and the archive of the source adds the third.
      EXPECT_EQ(parsed->frames.size(), 3u);
    } else {
      EXPECT_EQ(parsed->frames.size(), 2u);
    }
  }
}

// Compares the full sequence of report members, so a member that is added, dropped or moved fails
// here until the list is changed to match.
TEST(ReviewLegacyPlan, MemberOrder) {
  const auto result = apply_legacy_plan(v22_tag(), plan_of(R"({"version":4})"));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> keys;
  for (const auto& m : result->report.as_object().members()) keys.push_back(m.first);
  const std::vector<std::string> expected = {"ok",
                                             "ready",
                                             "sourceVersion",
                                             "targetVersion",
                                             "encoding",
                                             "encodingScope",
                                             "frameCount",
                                             "unresolved",
                                             "limitedConversions",
                                             "archives",
                                             "discarded",
                                             "restored",
                                             "issueCount",
                                             "page",
                                             "pageSize",
                                             "issues",
                                             "changeCount",
                                             "changes",
                                             "target",
                                             "sourceFlags",
                                             "sourceBytes",
                                             "normalizationNotes",
                                             "sourceFrameIds",
                                             "normalizeAcknowledged",
                                             "sourceArchiveDecision",
                                             "sourceArchiveScope",
                                             "structuralUnresolved",
                                             "sourceArchived"};
  EXPECT_EQ(keys, expected);
  // The IDs are those of the 2.2 source, not the four-letter ones that normalising gives them.
  EXPECT_EQ(member(result->report, "sourceFrameIds"), *platform::parse_json(R"(["TT2","TYE"])"));
}

// Several rows hold more than one mistake, and the message shows which step ran first: the tag is
// parsed, then normalize is checked, then archiveSource, then the remaining options. Moving a
// check changes the message of a row.
TEST(ReviewLegacyPlan, FailuresInStepOrder) {
  const auto good = v22_tag();
  auto reserved = good;
  // Byte 5 of an ID3 header holds the flags, after "ID3" and two version bytes. Setting its lowest
  // bit spoils the tag before the plan is looked at.
  reserved[5] = 0x01;
  struct Case {
    // Points at one of the two tags above, which live as long as the table.
    const tags::testing::Bytes* source;
    std::string plan;
    std::string message;
  };
  // An explicit null for normalize is refused and is not treated as absent. In the sixth row the
  // string "true" for archiveSource is reported although version 9 is wrong as well.
  const Case cases[] = {
      {&reserved, R"({"normalize":"yes","archiveSource":1,"x":1})", "Reserved ID3 header flags"},
      {&good, R"({"normalize":"yes"})", NORMALIZE_NOT_BOOLEAN},
      {&good, R"({"normalize":null})", NORMALIZE_NOT_BOOLEAN},
      {&good, R"({"normalize":"yes","archiveSource":1})", NORMALIZE_NOT_BOOLEAN},
      {&good, R"({"archiveSource":1})", ARCHIVE_SOURCE_NOT_BOOLEAN},
      {&good, R"({"normalize":true,"archiveSource":"true","version":9})",
       ARCHIVE_SOURCE_NOT_BOOLEAN},
      {&good, R"({"normalize":true,"archiveSource":true,"target":"2.3"})",
       "Unknown compatibility option"},
      {&good, R"({"normalize":true,"archiveSource":true,"version":5})",
       "Choose ID3v2.3 or ID3v2.4"},
  };
  for (const Case& c : cases) {
    const auto result = apply_legacy_plan(*c.source, plan_of(c.plan));
    ASSERT_FALSE(result.ok()) << c.plan;
    EXPECT_EQ(result.error(), c.message) << c.plan;
  }
}

TEST(ReviewLegacyPlan, RecordsCarryTheirSourceFrame) {
  // TYE becomes TYER on normalising and TDRC in 2.4 (a change); index 0 archived.
  const auto result =
      apply_legacy_plan(v22_tag(), plan_of(R"({"version":4,"normalize":true,"archiveSource":false,)"
                                           R"("resolutions":{"0":"archive"}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& changes = member(result->report, "changes").as_array();
  // An empty list would let the loop below pass without checking anything; the flag for the
  // archived record guards against the same thing.
  ASSERT_FALSE(changes.empty());
  bool saw_archive = false;
  for (const Json& change : changes) {
    // The index counts frames of the normalised tag, and here 0 is the title and 1 the year, in
    // the order of the source.
    const auto index = member(change, "index").as_unsigned();
    EXPECT_EQ(member(change, "sourceFrame"), Json(index == 0 ? "TT2" : "TYE"));
    EXPECT_TRUE(member(change, "normalization").is_array());
    const auto& keys = change.as_object().members();
    // The two added members must come last, the source frame before the normalisation notes.
    EXPECT_EQ(keys[keys.size() - 2].first, "sourceFrame");
    EXPECT_EQ(keys.back().first, "normalization");
    if (member(change, "action") == Json("archive")) {
      saw_archive = true;
      // An archived record keeps the normalised frame and not the original 2.2 bytes, so it
      // carries its own note; records with another action must not have it.
      EXPECT_EQ(member(change, "note"), Json(NORMALIZED_ARCHIVE_NOTE));
    } else {
      EXPECT_NE(member(change, "note"), Json(NORMALIZED_ARCHIVE_NOTE));
    }
  }
  EXPECT_TRUE(saw_archive);
}

// The 600 frames are 512 of TXXX followed by 88 of PRIV, so page 0 is exactly full of one ID and
// page 1 holds only the other. An offset that is wrong by one would mix the two. The plan leaves
// its decisions open, and the IDs are listed all the same.
TEST(ReviewLegacyPlan, SourceFrameIdsArePaged) {
  TagBuilder tag(3);
  for (int i = 0; i < 512; ++i)
    tag.text("TXXX", 0, bytes_of("d" + std::to_string(i) + std::string(1, '\0') + "v"));
  for (int i = 0; i < 88; ++i)
    tag.add("PRIV", bytes_of("o" + std::to_string(i) + std::string(1, '\0') + "x"));
  const auto source = tag.build();
  for (const int page : {0, 1, 2}) {
    const auto result =
        apply_legacy_plan(source, plan_of(R"({"version":4,"page":)" + std::to_string(page) + "}"));
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& ids = member(result->report, "sourceFrameIds").as_array();
    // A page past the end gives an empty list and not an error.
    const std::size_t expected = page == 0 ? 512 : page == 1 ? 88 : 0;
    ASSERT_EQ(ids.size(), expected) << page;
    for (const Json& id : ids) EXPECT_EQ(id, Json(page == 0 ? "TXXX" : "PRIV"));
  }
}

TEST(ReviewLegacyPlan, SourceArchiveBound) {
  // One private frame of 8.4 MB converts alone, but not beside its archive.
  TagBuilder tag(3);
  // The zero byte that ends the owner is added as a separate string, since inside a plain literal
  // it would cut the text short. The body comes to 8,400,006 bytes, so the frame and a copy of the
  // source together exceed 16.8 million.
  tag.add("PRIV", bytes_of("owner" + std::string(1, '\0') + std::string(8'400'000, 'x')));
  const auto source = tag.build();
  auto kept =
      apply_legacy_plan(source, plan_of(R"({"version":4,"normalize":true,"archiveSource":false})"));
  // Shows that the tag itself is acceptable, so the failure below can only come from adding the
  // archive.
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(member(kept->report, "ready"), Json(true));
  const auto archived =
      apply_legacy_plan(source, plan_of(R"({"version":4,"normalize":true,"archiveSource":true})"));
  // Running over the bound is an error, unlike an open decision, which would return a report that
  // is not ready.
  ASSERT_FALSE(archived.ok());
  EXPECT_EQ(archived.error(), SOURCE_ARCHIVE_TOO_LARGE);
}

// The built program on tags mutagen wrote (fixtures/make_legacy_fixtures.py),
// each followed by audio bytes.
TEST(ReviewLegacyPlanProgram, MutagenTagsThroughTheProgram) {
  // The path comes from the build configuration, so the program has to be built before this test
  // runs.
  const std::string program = std::string(KESU_BINARY_DIR) + "/bin/kesu-inkwheel";
  const tags::testing::ScratchDir scratch("kesu_legacy_plan");
  ASSERT_FALSE(scratch.path().empty());
  const fs::path& folder = scratch.path();
  for (const std::string name : {"legacy_v22.id3", "legacy_v23_unsync.id3"}) {
    const std::string fixture = tags::read_fixture(name);
    const Bytes fixture_bytes(fixture.begin(), fixture.end());
    // Parsed directly by the library to get the expected facts: the source version, the source
    // bytes and the source frame IDs.
    const auto normalized = tags::parse_legacy_id3_tag(fixture_bytes);
    ASSERT_TRUE(normalized.ok()) << normalized.error();
    const std::string mp3 = (folder / (name + ".mp3")).string();
    // The 256 bytes after the tag stand for audio, so the program has to find the end of the tag
    // by itself.
    const std::string file = fixture + std::string(256, '\xFF');
    kesu::testing::write_whole_file(mp3, platform::as_bytes(file));
    // Contents and modification time are taken before the first run and compared at the end,
    // because converting a plan must leave the input file untouched.
    const auto before = kesu::testing::read_whole_file(mp3);
    const auto modified = fs::last_write_time(mp3);
    // Writes the plan over the same file on each call, so every run sees only the plan it was
    // given.
    const auto run_plan = [&](const std::string& plan_text) {
      const std::string plan = (folder / "plan.json").string();
      kesu::testing::write_whole_file(plan, platform::as_bytes(plan_text));
      return kesu::testing::run_program(program, {"legacy", mp3, plan});
    };

    // Undecided: exit 2, the two decisions open, every issue with its choices.
    auto run = run_plan(R"({"version":4})");
    EXPECT_EQ(run.exit_code, 2) << name << run.err;
    auto report = platform::parse_json(run.out);
    ASSERT_TRUE(report.ok()) << run.out;
    EXPECT_EQ(member(*report, "structuralUnresolved"), Json(2));
    EXPECT_EQ(member(*report, "sourceVersion"), Json(normalized->source_version));
    EXPECT_TRUE(member(*report, "target").is_null());
    // Collects JSON members such as "0":"archive","1":"archive", one for each issue in the report,
    // to be placed in the resolutions of the next plan.
    std::string resolutions;
    for (const Json& issue : member(*report, "issues").as_array()) {
      const auto& choices = member(issue, "choices").as_array();
      // Stops here if the list is too short, since the next line reads its first entry.
      ASSERT_GE(choices.size(), 2u);
      EXPECT_EQ(choices[0], Json("archive"));
      // The first entry opens with a quote alone and later ones with a comma before it, which
      // avoids a trailing comma that JSON would not allow.
      resolutions += (resolutions.empty() ? "\"" : ",\"") +
                     std::to_string(member(issue, "index").as_unsigned()) + "\":\"archive\"";
    }

    // Decided: exit 0 and the target with the source-tag archive last.
    const std::string decided = R"({"version":4,"normalize":true,"archiveSource":true,)"
                                R"("resolutions":{)" +
                                resolutions + "}}";
    run = run_plan(decided);
    EXPECT_EQ(run.exit_code, 0) << name << run.err;
    report = platform::parse_json(run.out);
    ASSERT_TRUE(report.ok()) << run.out;
    EXPECT_EQ(member(*report, "ready"), Json(true));
    EXPECT_EQ(member(*report, "sourceArchived"), Json(true));
    // The same plan is applied in process. The program prints a report, so its target is compared
    // with this result, and the tag bytes for the later checks are taken from here.
    const auto result = apply_legacy_plan(fixture_bytes, plan_of(decided));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(member(*report, "target"), member(result->report, "target"));
    // The archive is compared with the source bytes found by the parser, not with the whole file,
    // which also holds the audio.
    expect_source_archive(result->tag_bytes, normalized->source_bytes);

    // Converted back to 2.3, the archive still holds every source frame.
    const auto target = tags::parse_id3v2_tag(result->tag_bytes);
    ASSERT_TRUE(target.ok());
    std::string back_resolutions;
    // This first pass settles nothing and serves to learn which frames need a decision in version
    // 3; the second pass archives each of them.
    const auto first = apply_compatibility_plan(*target, plan_of(R"({"version":3})"));
    ASSERT_TRUE(first.ok()) << first.error();
    for (const Json& issue : member(first->report, "issues").as_array())
      back_resolutions += (back_resolutions.empty() ? "\"" : ",\"") +
                          std::to_string(member(issue, "index").as_unsigned()) + "\":\"archive\"";
    const auto back = apply_compatibility_plan(
        *target, plan_of(R"({"version":3,"resolutions":{)" + back_resolutions + "}}"));
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(member(back->report, "ready"), Json(true));
    const auto back_tag = tags::parse_id3v2_tag(back->tag_bytes);
    ASSERT_TRUE(back_tag.ok());
    // PRIV frames are copied unchanged and the frame order is kept, so the source archive is still
    // the last frame after a second conversion.
    const tags::Id3Frame& archive = back_tag->frames.back();
    ASSERT_EQ(archive.id(), "PRIV");
    const std::string_view body(reinterpret_cast<const char*>(archive.body().data()),
                                archive.body().size());
    ASSERT_TRUE(body.starts_with(SOURCE_ARCHIVE_PREFIX));
    // What follows the prefix is the source tag itself, so it can be parsed again as a legacy tag.
    const Bytes kept(archive.body().begin() + SOURCE_ARCHIVE_PREFIX.size(), archive.body().end());
    const auto again = tags::parse_legacy_id3_tag(kept);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->source_frame_ids, normalized->source_frame_ids);
    // Has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(again->target.frames.size(), normalized->target.frames.size());
    for (std::size_t i = 0; i < again->target.frames.size(); ++i) {
      const auto& a = again->target.frames[i].raw();
      const auto& b = normalized->target.frames[i].raw();
      // Compares the raw frames including their headers, so a change in flags or size would show
      // as well as one in the body.
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << name << " frame " << i;
    }

    EXPECT_EQ(kesu::testing::read_whole_file(mp3), before) << name;
    EXPECT_EQ(fs::last_write_time(mp3), modified) << name;
  }
}

}  // namespace
}  // namespace kesu::review
