/*
 * Tests the two halves of chapter repair: computing a target from inspected records, a removal
 * list and a rebuild choice, and then applying a reviewed plan to a tag. Most tests build a tag
 * from frames, parse it and inspect it, so the records come from the real reader, and single
 * fields are then altered to provoke refusals. The computed target lists the records that would
 * remain and those removed, with a cause for each. Applying needs the source records, the choices
 * and the approved records to agree with the tag, and yields the frame ordinals to drop and the
 * new frames to write.
 */
#include "tags/chapter_repair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tags/chapters.hpp"
#include "edit_fixtures.hpp"
#include "json_writer.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::to_compact_json;
using testing::bytes_of;
using testing::cat;
using testing::chap;
using testing::ctoc;
using testing::json;
using testing::outcome;
using testing::parse;
using testing::TagBuilder;

// One message covers a reviewed value of false, a missing member and an extra member.
const char* const APPROVAL =
    "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval";
const char* const SOURCE_CHANGED = "Chapter repair source is incomplete or changed; review again";
const char* const REBUILT_LIMIT = "Rebuilt contents would exceed the 512-record limit";
const char* const CAUSE_REBUILD =
    "Contents reconstruction replaces the complete old TOC, including its nested metadata";

// Chapters "c0", "c1", ... with the given start times, each one long.
Id3Tag chapters_at(const std::vector<std::uint32_t>& starts) {
  TagBuilder builder(4);
  // The end is start + 1, so starts must stay below 4294967295; there the sum would wrap to 0 and
  // put the end before the start, which makes a chapter protected.
  for (std::size_t i = 0; i < starts.size(); ++i)
    builder.add("CHAP", chap("c" + std::to_string(i), starts[i], starts[i] + 1));
  return parse(builder);
}

// Returns a copy, because the inspection result that owns the records is a temporary and is gone
// once this returns.
Json records_of(const Id3Tag& tag) { return *inspect_chapters(tag).get("records"); }

// The generated TOCs' IDs and child counts, and how many records there are.
std::string shape(const Json& target) {
  const Json::Array& records = target.get("records")->as_array();
  std::string out = std::to_string(records.size()) + " records";
  for (const Json& record : records) {
    // Records taken from the tag carry a sourceIndex and generated TOCs do not, which is how the
    // two are told apart.
    if (record.get("sourceIndex") != nullptr) continue;
    out += "; " + record.get("elementId")->as_string() +
           (record.get("topLevel")->as_bool() ? " top " : " sub ") +
           std::to_string(record.get("children")->as_array().size());
  }
  return out;
}

// Dereferences elementId on each record, so it suits rebuilt targets, where each record has one,
// and not lists that may hold a record without it.
std::vector<std::string> element_ids(const Json& records) {
  std::vector<std::string> out;
  for (const Json& record : records.as_array()) out.push_back(record.get("elementId")->as_string());
  return out;
}

// Builds the exact four members that applying accepts; the removal list is given as JSON text,
// such as "[1]".
Json repair_plan(const Json& source, std::string_view remove, bool rebuild) {
  platform::JsonObject plan;
  plan.set("source", source);
  plan.set("remove", json(remove));
  plan.set("rebuildContents", Json(rebuild));
  plan.set("reviewed", Json(true));
  return Json(std::move(plan));
}

TEST(ChapterRepair, RebuildSortsByStartTime) {
  const Id3Tag tag = chapters_at({3000, 1000, 2000});
  auto target = compute_chapter_repair(records_of(tag).as_array(), json("[]"), true);
  ASSERT_TRUE(target.ok()) << target.error();
  const Json& records = *target->get("records");
  EXPECT_EQ(element_ids(records),
            (std::vector<std::string>{"c1", "c2", "c0", "tonequarry-contents-1"}));
  EXPECT_EQ(to_compact_json(records.as_array()[3]),
            R"({"kind":"toc","elementId":"tonequarry-contents-1","title":"Contents",)"
            R"("titlePresent":true,"extraFrames":"","topLevel":true,"ordered":true,)"
            R"("children":["c1","c2","c0"]})");
  EXPECT_EQ(*target->get("removed"), Json::array());
  EXPECT_EQ(*target->get("rebuildContents"), Json(true));
  // Checks members by position, so the order of the target's keys is part of what is fixed here.
  EXPECT_EQ(target->as_object().at(0).first, "records");
  EXPECT_EQ(target->as_object().at(1).first, "removed");

  // A retained chapter that holds the first candidate pushes the TOC to the next.
  TagBuilder builder(4);
  builder.add("CHAP", chap("tonequarry-contents-1", 5, 6)).add("CHAP", chap("a", 1, 2));
  auto taken = compute_chapter_repair(records_of(parse(builder)).as_array(), json("[]"), true);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(element_ids(*taken->get("records")),
            (std::vector<std::string>{"a", "tonequarry-contents-1", "tonequarry-contents-2"}));

  // Equal start times keep their inspected order.
  auto equal =
      compute_chapter_repair(records_of(chapters_at({7, 3, 7, 3})).as_array(), json("[]"), true);
  ASSERT_TRUE(equal.ok()) << equal.error();
  // c1 and c3 both start at 3, c0 and c2 both at 7, so an unstable sort could swap either pair.
  EXPECT_EQ(element_ids(*equal->get("records")),
            (std::vector<std::string>{"c1", "c3", "c0", "c2", "tonequarry-contents-1"}));
}

TEST(ChapterRepair, RunsOf255AndTheRecordLimit) {
  // Up to 255 chapters fit under a single top-level TOC. With 256, runs of 255 and 1 each get a
  // sub-TOC and a top-level TOC names the two, giving 256 + 3 = 259 records. With 509 the same
  // three TOCs reach 512 exactly, while 510 would need 513 and is refused.
  struct Case {
    std::size_t chapters;
    std::string shape;
  } cases[] = {
      {255, "256 records; tonequarry-contents-1 top 255"},
      {256,
       "259 records; tonequarry-contents-1 sub 255; tonequarry-contents-2 sub 1; "
       "tonequarry-contents-3 top 2"},
      {509,
       "512 records; tonequarry-contents-1 sub 255; tonequarry-contents-2 sub 254; "
       "tonequarry-contents-3 top 2"},
      {510, REBUILT_LIMIT},
  };
  for (const Case& c : cases) {
    const Id3Tag tag = chapters_at(std::vector<std::uint32_t>(c.chapters, 0));
    auto target = compute_chapter_repair(records_of(tag).as_array(), json("[]"), true);
    EXPECT_EQ(target.ok() ? shape(*target) : target.error(), c.shape) << c.chapters;
  }
  auto target = compute_chapter_repair(
      records_of(chapters_at(std::vector<std::uint32_t>(256, 0))).as_array(), json("[]"), true);
  ASSERT_TRUE(target.ok());
  const Json::Array& records = target->get("records")->as_array();
  // The 256 chapters fill indexes 0 to 255, so the generated TOCs start at 256, sub-TOCs first and
  // the top-level one last. The first run ends with c254, which leaves c255 alone in the second.
  EXPECT_EQ(*records[256].get("children")->as_array().begin(), Json("c0"));
  EXPECT_EQ(*records[257].get("children"), json(R"(["c255"])"));
  EXPECT_EQ(*records[258].get("children"),
            json(R"(["tonequarry-contents-1","tonequarry-contents-2"])"));
}

TEST(ChapterRepair, RemovalsAndCauses) {
  // c0, a protected chapter (end before start), c2, a TOC of c0 and c2.
  TagBuilder builder(4);
  builder.add("CHAP", chap("c0", 10, 20))
      .add("CHAP", chap("bad", 9, 1))
      .add("CHAP", chap("c2", 0, 5))
      .add("CTOC", ctoc("toc", 3, {"c0", "c2"}));
  const Id3Tag tag = parse(builder);
  const Json records = records_of(tag);
  ASSERT_EQ(*inspect_chapters(tag).get("writable"), Json(false));

  // Without a rebuild: the rest stays as inspected, and only that frame goes.
  auto target = compute_chapter_repair(records.as_array(), json("[1]"), false);
  ASSERT_TRUE(target.ok()) << target.error();
  // Only the element is erased; the later records keep their sourceIndex values 2 and 3, since
  // ordinals refer to the tag and are not renumbered.
  Json expected = records;
  expected.as_array().erase(expected.as_array().begin() + 1);
  EXPECT_EQ(*target->get("records"), expected);
  EXPECT_EQ(to_compact_json(*target->get("removed")), R"([{"sourceIndex":1,"record":)" +
                                                          to_compact_json(records.as_array()[1]) +
                                                          R"(,"cause":"Explicit removal"}])");
  auto rewrite =
      apply_chapter_repair(repair_plan(records, "[1]", false), tag, *target->get("records"));
  ASSERT_TRUE(rewrite.ok()) << rewrite.error();
  EXPECT_EQ(rewrite->dropped, (std::set<std::size_t>{1}));
  // Nothing was generated, so the rewrite consists of the drop alone.
  EXPECT_TRUE(rewrite->frames.empty());

  // With a rebuild the protected chapter must go first; the TOC goes anyway.
  EXPECT_EQ(outcome(compute_chapter_repair(records.as_array(), json("[]"), true)),
            "Remove or resolve protected chapter records before rebuilding contents");
  auto rebuilt = compute_chapter_repair(records.as_array(), json("[1]"), true);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
  EXPECT_EQ(element_ids(*rebuilt->get("records")),
            (std::vector<std::string>{"c2", "c0", "tonequarry-contents-1"}));
  const Json::Array& removed = rebuilt->get("removed")->as_array();
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(*removed[0].get("cause"), Json("Explicit removal"));
  EXPECT_EQ(*removed[1].get("sourceIndex"), Json(3));
  EXPECT_EQ(*removed[1].get("cause"), Json(CAUSE_REBUILD));

  // Removing a listed chapter without a rebuild breaks the TOC.
  EXPECT_EQ(outcome(compute_chapter_repair(records.as_array(), json("[1, 0]"), false)),
            "TOC references a missing chapter/TOC");
  // Removing everything generates nothing.
  auto all = compute_chapter_repair(records.as_array(), json("[0,1,2,3]"), true);
  // With no chapters left, the rebuild adds no TOC, as a TOC needs at least one child.
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all->get("records"), Json::array());
  EXPECT_EQ(all->get("removed")->as_array().size(), 4u);
}

TEST(ChapterRepair, ProtectedTocIsReplaced) {
  // A TOC whose flags byte is 4 reads as a protected record.
  TagBuilder builder(4);
  builder.add("CHAP", chap("c0", 0, 1)).add("CTOC", Bytes{'t', 0, 4, 1, 'c', '0', 0});
  const Id3Tag tag = parse(builder);
  const Json records = records_of(tag);
  ASSERT_EQ(*records.as_array()[1].get("readOnly"), Json(true));
  // Unlike a protected chapter, a protected TOC does not block a rebuild, because the rebuild
  // discards the old TOCs anyway and needs nothing from them.
  auto target = compute_chapter_repair(records.as_array(), json("[]"), true);
  ASSERT_TRUE(target.ok()) << target.error();
  EXPECT_EQ(element_ids(*target->get("records")),
            (std::vector<std::string>{"c0", "tonequarry-contents-1"}));
  EXPECT_EQ(*target->get("removed")->as_array()[0].get("cause"), Json(CAUSE_REBUILD));
}

TEST(ChapterRepair, InputChecks) {
  const Json records = records_of(chapters_at({0, 1}));
  // A null value means "erase this key", except for sourceIndex, where null would be stored as a
  // value. That is why the row with a missing sourceIndex erases it by hand.
  auto with = [&](std::size_t i, const char* key, Json value) {
    Json copy = records;
    if (value.is_null() && std::string_view(key) != "sourceIndex")
      copy.as_array()[i].as_object().erase(key);
    else
      copy.as_array()[i].as_object().set(key, std::move(value));
    return copy;
  };
  // The rows also fix which check wins. Removing 2.0 reports a wrong type although no record 2
  // exists, so types are checked before lookup. Duplicate IDs give one message when rebuilding and
  // the graph's own message when not. A record without a kind blocks a rebuild, yet passes when
  // the records are merely kept.
  struct Case {
    const char* label;
    Json records;
    const char* remove;
    bool rebuild;
    const char* message;
  } cases[] = {
      {"sourceIndex missing",
       [&] {
         Json copy = records;
         copy.as_array()[0].as_object().erase("sourceIndex");
         return copy;
       }(),
       "[]", false, "Invalid inspected chapter ordinal"},
      {"sourceIndex 65536", with(0, "sourceIndex", Json(65536)), "[]", false,
       "Invalid inspected chapter ordinal"},
      {"sourceIndex 65535", with(0, "sourceIndex", Json(65535)), "[]", false, "ok"},
      {"sourceIndex float", with(0, "sourceIndex", Json(0.0)), "[]", false,
       "Invalid inspected chapter ordinal"},
      {"sourceIndex repeated", with(1, "sourceIndex", Json(0)), "[]", false,
       "Invalid inspected repair source"},
      {"readOnly missing", with(1, "readOnly", Json()), "[]", false,
       "Invalid inspected repair source"},
      {"remove not array", records, "{}", false,
       "Repair removals must be an array of at most 512 source ordinals"},
      {"remove -1", records, "[-1]", false, "Repair removals must be source ordinals"},
      {"remove 2.0", records, "[2.0]", false, "Repair removals must be source ordinals"},
      {"remove text", records, R"(["1"])", false, "Repair removals must be source ordinals"},
      {"remove twice", records, "[1,1]", false, "Unknown or repeated repair removal ordinal"},
      {"remove unknown", records, "[2]", false, "Unknown or repeated repair removal ordinal"},
      {"duplicate IDs", with(1, "elementId", Json("c0")), "[]", true,
       "Choose which duplicate chapter ID to retain before rebuilding contents"},
      {"duplicate IDs kept", with(1, "elementId", Json("c0")), "[]", false,
       "Chapter and TOC IDs must be unique"},
      {"bad start", with(1, "startTime", Json(-5)), "[]", true,
       "Chapter startTime must be a uint32"},
      {"bad end", with(1, "endTime", Json("5")), "[]", true, "Chapter endTime must be a uint32"},
      {"bad ID", with(1, "elementId", Json("")), "[]", true,
       "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {"no ID", with(1, "elementId", Json()), "[]", true, "Chapter elementId must be a string"},
      {"no kind", with(1, "kind", Json()), "[]", true,
       "Remove or resolve protected chapter records before rebuilding contents"},
      {"no kind kept", with(1, "kind", Json()), "[]", false, "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(compute_chapter_repair(c.records.as_array(), json(c.remove), c.rebuild)),
              c.message)
        << c.label;
  EXPECT_EQ(outcome(compute_chapter_repair(records.as_array(), Json(), false)),
            "Repair removals must be an array of at most 512 source ordinals");
  std::string many = "[0";
  // Gives 513 zeros in all. They are also repeats, so the expected message shows that length is
  // checked before repetition.
  for (int i = 0; i < 512; ++i) many += ",0";
  EXPECT_EQ(outcome(compute_chapter_repair(records.as_array(), json(many + "]"), false)),
            "Repair removals must be an array of at most 512 source ordinals");
  // All 513 copies share one sourceIndex, so the record limit has to be checked before repeated
  // ordinals.
  const std::vector<Json> too_many(513, records.as_array()[0]);
  EXPECT_EQ(outcome(compute_chapter_repair(too_many, json("[]"), false)),
            "Repair requires all chapter records within the 512-record limit");
}

TEST(ChapterRepair, ReviewedExchange) {
  // A TOC naming a missing chapter makes the set unwritable.
  TagBuilder builder(3);
  builder.text("TIT2", 0, bytes_of("Song"))
      .add("CHAP", chap("b", 3000, 4000))
      .add("CHAP", chap("a", 1000, 2000))
      .add("CTOC", ctoc("toc", 3, {"a", "gone"}));
  const Id3Tag tag = parse(builder);
  const Json source = records_of(tag);
  // The preview supplies the records that stand in for the user's approval below; applying
  // computes the target again and compares the two.
  auto preview = compute_chapter_repair(source.as_array(), json("[]"), true);
  ASSERT_TRUE(preview.ok()) << preview.error();
  const Json approved = *preview->get("records");

  auto rewrite = apply_chapter_repair(repair_plan(source, "[]", true), tag, approved);
  ASSERT_TRUE(rewrite.ok()) << rewrite.error();
  // Ordinals count all frames of the tag, not just chapter frames: TIT2 is 0, b is 1, a is 2 and
  // the TOC is 3. This is also why removing 0 is an unknown ordinal in the table below.
  EXPECT_EQ(rewrite->dropped, (std::set<std::size_t>{3}));
  ASSERT_EQ(rewrite->frames.size(), 1u);
  // The title is UTF-16 text: encoding byte 1, the byte order mark FF FE, then "Contents" with the
  // low byte first.
  const Bytes title = testing::frame(
      "TIT2", Bytes{1, 0xFF, 0xFE, 'C', 0, 'o', 0, 'n', 0, 't', 0, 'e', 0, 'n', 0, 't', 0, 's', 0},
      3);
  // The children follow start time, a at 1000 before b at 3000, although the tag stores b first.
  // The reordered chapters need no new frames of their own.
  EXPECT_EQ(rewrite->frames[0],
            (ChapterFrame{"CTOC", ctoc("tonequarry-contents-1", 3, {"a", "b"}, title)}));

  auto plan_with = [&](const char* key, Json value) {
    Json plan = repair_plan(source, "[]", true);
    if (value.is_null())
      plan.as_object().erase(key);
    else
      plan.as_object().set(key, std::move(value));
    return plan;
  };
  Json reordered = approved;
  // The same records in another order count as a different target, so approval covers the order
  // too.
  std::swap(reordered.as_array()[0], reordered.as_array()[1]);
  Json stale = source;
  // Changes one field of the source, so it no longer equals what inspecting the tag gives.
  stale.as_array()[0].as_object().set("title", Json("x"));
  // In the last row the old TOC is kept and still names "gone", so computing the target fails
  // before it can be compared with the approved records.
  struct Case {
    const char* label;
    Json plan;
    Json approved;
    const char* message;
  } cases[] = {
      {"not an object", Json::array(), approved, "Chapter repair must be an object"},
      {"not reviewed", plan_with("reviewed", Json(false)), approved, APPROVAL},
      {"reviewed missing", plan_with("reviewed", Json()), approved, APPROVAL},
      {"fifth member", plan_with("note", Json("x")), approved, APPROVAL},
      {"source changed", plan_with("source", stale), approved, SOURCE_CHANGED},
      {"rebuild not boolean", plan_with("rebuildContents", Json(1)), approved,
       "Rebuild choice must be boolean"},
      {"remove unknown", plan_with("remove", json("[0]")), approved,
       "Unknown or repeated repair removal ordinal"},
      {"approved in another order", plan_with("reviewed", Json(true)), reordered,
       "Chapter repair differs from the approved complete target"},
      {"approved without the rebuild", plan_with("rebuildContents", Json(false)), approved,
       "TOC references a missing chapter/TOC"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(apply_chapter_repair(c.plan, tag, c.approved)), c.message) << c.label;

  // More than 512 chapter frames: the source can never be complete.
  const Id3Tag limited = chapters_at(std::vector<std::uint32_t>(513, 0));
  EXPECT_EQ(outcome(apply_chapter_repair(repair_plan(records_of(limited), "[]", false), limited,
                                         records_of(limited))),
            SOURCE_CHANGED);
}

TEST(ChapterRepair, NextContentsId) {
  // The counter holds the last number tried and carries over between calls. The first call takes
  // 1; the second tries 2 and 3, finds both used and takes 4. Each chosen ID joins the used set,
  // so later IDs cannot clash with it.
  std::uint64_t counter = 0;
  std::set<std::string> used = {"tonequarry-contents-2", "tonequarry-contents-3"};
  EXPECT_EQ(next_contents_id(counter, used), "tonequarry-contents-1");
  EXPECT_EQ(next_contents_id(counter, used), "tonequarry-contents-4");
  EXPECT_EQ(counter, 4u);
  EXPECT_TRUE(used.contains("tonequarry-contents-4"));
}

}  // namespace
}  // namespace kesu::tags
