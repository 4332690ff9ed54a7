/*
 * Checks edit_dsf from plan to stored bytes on in-memory streams: what its JSON report says, which
 * plans it refuses and what it writes. Without a plan the call only reports; with one, the stream
 * is written only if the tag would change. Several tests keep the built file and compare it with
 * host.bytes() afterwards, so that an unwanted change shows up. The fault test first records the
 * calls of a successful edit, then repeats that edit with one fault at a time.
 */
#include "containers/dsf/dsf_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "dsf_builder.hpp"
#include "json.hpp"
#include "json_reader.hpp"
#include "tag_builder.hpp"

namespace kesu::containers {
namespace {

using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;
using platform::JsonObject;
using tags::testing::bytes_of;
using tags::testing::TagBuilder;
using testing::build_dsf;
using testing::DsfSpec;

Bytes title_tag(std::uint8_t version, std::string_view title) {
  return TagBuilder(version).text("TIT2", 3, bytes_of(title)).build();
}

// Takes the value without checking the result, so text must be valid JSON.
Json plan_of(std::string_view text) { return *platform::parse_json(text); }

// Keeps the keys in report order, because tests check which key follows "ok" and which ones come
// last.
std::vector<std::string> keys_of(const Json& report) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.as_object().members()) keys.push_back(key);
  return keys;
}

// Builds the value from the highest byte down, so at + 7 must lie inside bytes. The bytes 5C 20
// followed by six zeros give 0x205C, which is 8284.
std::uint64_t le64(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

TEST(DsfReport, OrdinaryTagMembers) {
  DsfSpec spec;
  spec.tag = title_tag(4, "A");
  MemoryStream host(build_dsf(spec), false);
  const platform::Result<Json> report = edit_dsf(host.stream(), std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("format"), Json("Dsf"));
  EXPECT_EQ(*report->get("tagType"), Json("Id3v2"));
  EXPECT_EQ(*report->get("sourceReadOnly"), Json(false));
  EXPECT_EQ(*report->get("requiresConversion"), Json(false));
  EXPECT_EQ(*report->get("artworkWritable"), Json(true));
  // A missing member yields nullptr, so this asks for the key to be absent, not merely null.
  EXPECT_EQ(report->get("audioOffset"), nullptr);
  const std::vector<std::string> keys = keys_of(*report);
  // "artworkWritable" took the place of "audioOffset", right after "ok".
  const auto ok = std::find(keys.begin(), keys.end(), "ok");
  // Has to stop the test on failure, since the next check reads the element after ok.
  ASSERT_NE(ok, keys.end());
  EXPECT_EQ(*(ok + 1), "artworkWritable");
  EXPECT_EQ(
      std::vector<std::string>(keys.end() - 4, keys.end()),
      (std::vector<std::string>{"format", "tagType", "sourceReadOnly", "requiresConversion"}));
  EXPECT_EQ(*report->get("fields")->get("title"), Json("A"));
}

Bytes v22_tag() {
  // ID3v2.2 with one TT2 frame "Old".
  Bytes frame = {'T', 'T', '2', 0, 0, 4, 0, 'O', 'l', 'd'};
  // The frame's size of 4 counts the encoding byte and "Old"; its 6 header bytes bring it to 10. A
  // tag size is stored with 7 bits per byte, so filling only the last byte works while the frame
  // stays under 128 bytes.
  Bytes tag = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(frame.size())};
  tag.insert(tag.end(), frame.begin(), frame.end());
  return tag;
}

TEST(DsfReport, OlderTagIsReadOnly) {
  DsfSpec spec;
  spec.tag = v22_tag();
  const Bytes file = build_dsf(spec);
  MemoryStream host(file);
  const platform::Result<Json> report = edit_dsf(host.stream(), std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("sourceReadOnly"), Json(true));
  EXPECT_EQ(*report->get("requiresConversion"), Json(false));
  EXPECT_EQ(report->get("warnings")->as_array().back(), Json(WARN_DSF_OLDER_ID3));
  const std::vector<std::string> keys = keys_of(*report);
  // For a read-only source "sourceReadOnly" moves up to the place right after "ok", where an
  // ordinary tag has "artworkWritable".
  EXPECT_EQ(*(std::find(keys.begin(), keys.end(), "ok") + 1), "sourceReadOnly");
  EXPECT_EQ(*report->get("writableFields"), Json::array());
  // Taking the title from the report makes the first plan repeat the present value, so it asks for
  // no change.
  const std::string title = report->get("fields")->get("title")->as_string();

  const platform::Result<Json> same =
      edit_dsf(host.stream(), plan_of(R"({"title":")" + title + "\"}"));
  ASSERT_TRUE(same.ok()) << same.error();
  const platform::Result<Json> change = edit_dsf(host.stream(), plan_of(R"({"title":"New"})"));
  // Being read-only refuses only a real change; the plan above, which changes nothing, succeeds.
  // Neither may touch the bytes.
  ASSERT_FALSE(change.ok());
  EXPECT_EQ(change.error(), MSG_DSF_READ_ONLY);
  EXPECT_EQ(host.bytes(), file);
}

TEST(DsfReport, WrongTotalSizeMarksEverythingReadOnly) {
  DsfSpec spec;
  // The explicit length of 10 keeps the text behind the zero byte: one encoding byte, "MOOD", the
  // zero and "calm".
  spec.tag = TagBuilder(4)
                 .text("TIT2", 3, bytes_of("A"))
                 .raw(tags::testing::frame("TXXX", bytes_of(std::string("\x03MOOD\0calm", 10)), 4))
                 .build();
  // The tag itself is an ordinary version 4 one, so the wrong total alone must lock the fields and
  // the custom records.
  spec.total_size = 7;
  MemoryStream host(build_dsf(spec));
  const platform::Result<Json> report = edit_dsf(host.stream(), std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("writableFields"), Json::array());
  EXPECT_EQ(*report->get("customWritable"), Json(false));
  const Json::Array& custom = report->get("custom")->as_array();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(custom.empty());
  for (const Json& record : custom) EXPECT_EQ(*record.get("readOnly"), Json(true));
}

struct PlanCase {
  std::string plan;
  std::string message;  // empty: succeeds without writing
};

TEST(DsfReport, PlansThatWriteNothingOrFail) {
  DsfSpec spec;
  spec.tag = title_tag(4, "A");
  const Bytes file = build_dsf(spec);
  // Plans with an empty message ask for nothing or for what the tag already holds. The last plan
  // pairs a real change with an unknown field, and the bad field must stop the good one from being
  // written.
  const std::vector<PlanCase> cases = {
      {R"({})", ""},
      {R"({"title":"A"})", ""},
      {R"({"title":" A "})", ""},  // the rewrite keeps every frame
      {R"({"__values":{"title":["A"]}})", ""},
      {R"({"__lyrics":[],"__chapters":[]})", ""},
      {R"([])", "Edits must be an object"},
      {R"({"track2":"1"})", MSG_DSF_FIELD_EDIT},
      {R"({"title":1})", MSG_DSF_FIELD_EDIT},
      {R"({"__values":{"track":["1"]}})", MSG_DSF_VALUE_FIELD},
      {R"({"__values":[]})", MSG_DSF_VALUE_EDITS},
      {R"({"__custom":{" x":["1"]}})",
       "Custom names must contain 1–128 characters without surrounding spaces or control "
       "characters"},
      {R"({"__custom":{"X":"1"}})", "Values must be an array"},
      {R"({"__lyrics":{}})", MSG_DSF_LYRICS_EDITS},
      {R"({"__chapters":1})", MSG_DSF_CHAPTER_EDITS},
      // Validated even after a change was found.
      {R"({"title":"B","track2":"1"})", MSG_DSF_FIELD_EDIT},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.plan);
    MemoryStream host(file);
    const platform::Result<Json> report = edit_dsf(host.stream(), plan_of(c.plan));
    if (c.message.empty()) {
      ASSERT_TRUE(report.ok()) << report.error();
    } else {
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error(), c.message);
    }
    EXPECT_EQ(host.bytes(), file);
    // Counting writes also catches a rewrite with identical bytes, which the comparison above
    // cannot see.
    EXPECT_EQ(host.count_of(media::CallerStreamOp::Write), 0u);
  }
}

TEST(DsfReport, JsonEquality) {
  // A null member equals a missing one and member order is ignored, but 1 differs from 1.0 and the
  // order of array elements counts.
  EXPECT_TRUE(same_dsf_json(plan_of(R"({"a":1,"b":null})"), plan_of(R"({"a":1})")));
  EXPECT_TRUE(same_dsf_json(plan_of(R"({"a":1,"b":2})"), plan_of(R"({"b":2,"a":1})")));
  EXPECT_FALSE(same_dsf_json(plan_of(R"({"a":1})"), plan_of(R"({"a":1.0})")));
  EXPECT_FALSE(same_dsf_json(plan_of(R"([1,2])"), plan_of(R"([2,1])")));
}

TEST(DsfReport, FileWithoutTagGetsOne) {
  DsfSpec spec;
  const Bytes file = build_dsf(spec);
  const std::uint64_t data_end = 80 + testing::dsf_data_size(spec);
  MemoryStream host(file);
  const platform::Result<Json> report = edit_dsf(host.stream(), plan_of(R"({"title":"X"})"));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("fields")->get("title"), Json("X"));
  const Bytes after = host.bytes();
  // The pointer was zero and must now name the data end, 8284 for the default spec, while the
  // total size at 12 must follow the new length.
  EXPECT_EQ(le64(after, 20), data_end);
  EXPECT_EQ(le64(after, 12), after.size());
  EXPECT_GT(after.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin() + 28, file.end(), after.begin() + 28));
}

TEST(DsfReport, GrowAndShrinkKeepTheZeroTail) {
  // The first title is longer than "Medium" and the second is empty, so the tag grows once and
  // shrinks once.
  for (std::string_view title : {"A much longer title than before", ""}) {
    SCOPED_TRACE(title);
    DsfSpec spec;
    spec.tag = title_tag(4, "Medium");
    spec.tail = Bytes(64, 0);
    const Bytes file = build_dsf(spec);
    const std::uint64_t data_end = 80 + testing::dsf_data_size(spec);
    MemoryStream host(file);
    const platform::Result<Json> report =
        edit_dsf(host.stream(), plan_of(R"({"title":")" + std::string(title) + "\"}"));
    ASSERT_TRUE(report.ok()) << report.error();
    const Bytes after = host.bytes();
    EXPECT_EQ(le64(after, 20), data_end);
    EXPECT_EQ(le64(after, 12), after.size());
    EXPECT_TRUE(std::equal(file.begin() + 28, file.begin() + data_end, after.begin() + 28));
    // The tail has to move with the end of the tag: a longer tag must not eat into it, and a
    // shorter one must not drop it.
    EXPECT_EQ(Bytes(after.end() - 64, after.end()), Bytes(64, 0));
    EXPECT_EQ(*report->get("fields")->get("title"), Json(std::string(title)));
  }
}

TEST(DsfReport, EveryInjectedFaultFails) {
  DsfSpec spec;
  spec.tag = title_tag(4, "A");
  const Bytes file = build_dsf(spec);
  const Json plan = plan_of(R"({"title":"Changed title"})");
  MemoryStream clean(file);
  // The clean run must succeed, because its recorded calls define the positions at which faults
  // are placed below.
  ASSERT_TRUE(edit_dsf(clean.stream(), plan).ok());
  using media::CallerStreamOp;
  using media::testing::Fault;
  std::vector<Fault> faults;
  // Here positions run over the calls of every kind, so opening, closing or sizing steps, if the
  // edit makes such calls, are hit too.
  for (std::size_t at = 0; at < clean.calls().size(); ++at) {
    faults.push_back(media::testing::fail_at(at));
    faults.push_back(media::testing::cancel_at(at));
  }
  // Faults that only reads and writes feel.
  for (CallerStreamOp op : {CallerStreamOp::Read, CallerStreamOp::Write}) {
    // Here positions run only up to the number of calls of one kind, so 0 with Write stands for
    // the first write.
    for (std::size_t at = 0; at < clean.count_of(op); ++at) {
      faults.push_back(media::testing::refuse_at(at).on(op));
      faults.push_back(media::testing::corrupt_at(at).on(op));
      faults.push_back(media::testing::over_count_at(at).on(op));
    }
  }
  // Keeps the test from passing on a fault list too short to prove much.
  ASSERT_GT(faults.size(), 40u);
  for (const Fault& fault : faults) {
    // Each fault gets a fresh copy of the file, since an edit that stops midway may leave the
    // stream changed.
    MemoryStream host(file);
    host.inject(fault);
    const platform::Result<Json> report = edit_dsf(host.stream(), plan);
    EXPECT_FALSE(report.ok()) << "kind " << static_cast<int>(fault.kind) << " at " << fault.at
                              << (fault.only ? " of one op" : "");
  }
}

TEST(DsfReport, ChapterRepairAloneTriesARewrite) {
  DsfSpec spec;
  // The same tag accepts an empty plan in PlansThatWriteNothingOrFail, so a failure here must come
  // from the repair member alone.
  spec.tag = title_tag(4, "A");
  MemoryStream host(build_dsf(spec));
  const platform::Result<Json> report =
      edit_dsf(host.stream(), plan_of(R"({"__chapterRepair":{}})"));
  // The rewrite is attempted: the tag model answers, not the no-change path.
  EXPECT_FALSE(report.ok());
}

}  // namespace
}  // namespace kesu::containers
