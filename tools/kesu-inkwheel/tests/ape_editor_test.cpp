/*
 * Runs whole tag edits on files held in memory and checks both the report and the bytes left
 * behind. A file is put together from audio, an optional tag and an optional ID3v1 trailer; the
 * edit then inspects it when the plan is null, or applies the plan and writes the tag. The stream
 * records its calls, so a test can tell an edit that wrote nothing from one that wrote the same
 * bytes again. Results are parsed anew from the stream's bytes instead of being taken from the
 * report. TAK has its own way of locating the tag, so many tests loop over all four file types.
 */
#include "containers/ape/ape_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ape_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "containers/ape/ape_store.hpp"
#include "containers/ape/tak.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/ape_tag_codec.hpp"
#include "tak_builder.hpp"

namespace kesu::containers {
namespace {

using media::CallerStreamOp;
using media::testing::MemoryStream;
using platform::parse_json;
using platform::to_compact_json;
using testing::ape_tag_bytes;
using testing::append;
using testing::id3v1_trailer;
using testing::item_record;
using testing::tak_with_audio;

// The start of an APE, Musepack or WavPack file: its magic and some audio.
Bytes family_audio(ApeFileType kind) {
  Bytes out;
  // The resize below counts the four magic bytes, so the result is 300 bytes long in total. TAK
  // must not come here, as it would get the WavPack magic; file_of builds it separately.
  append(out, kind == ApeFileType::kApe ? "MAC " : kind == ApeFileType::kMpc ? "MPCK" : "wvpk");
  out.resize(300, 0x5A);
  return out;
}

// The order matters: an ID3v1 trailer is the last 128 bytes of a file, so the APE tag has to stand
// before it. Empty tag bytes give a file without a tag.
Bytes file_of(ApeFileType kind, const Bytes& tag, bool trailer) {
  Bytes out = kind == ApeFileType::kTak ? tak_with_audio(300) : family_audio(kind);
  append(out, tag);
  if (trailer) append(out, id3v1_trailer());
  return out;
}

Json plan_of(const std::string& text) {
  auto plan = parse_json(text);
  EXPECT_TRUE(plan.ok()) << text;
  return std::move(plan).value();
}

// Counts the two calls that can change the stored bytes. Reads and flushes are left out, so zero
// means that the file was not touched.
std::size_t writes(const MemoryStream& host) {
  return host.count_of(CallerStreamOp::Write) + host.count_of(CallerStreamOp::SetLength);
}

// Parses a read-only copy, which leaves the call counts of the original host as they were. If
// parsing fails, the test is marked as failed and an empty tag comes back, so the caller can go on
// without reading a missing value.
ApeTag reread(const MemoryStream& host, ApeFileType kind) {
  MemoryStream copy(host.bytes(), false);
  if (kind == ApeFileType::kTak) {
    auto layout = locate_tak_ape_tag(copy.stream());
    EXPECT_TRUE(layout.ok()) << layout.error();
    return layout.ok() ? ApeTag{layout->items, layout->readOnly} : ApeTag{};
  }
  auto family = read_ape_family_file(copy.stream(), kind);
  EXPECT_TRUE(family.ok()) << family.error();
  return family.ok() ? family->tag : ApeTag{};
}

const std::vector<ApeFileType> ALL_KINDS = {ApeFileType::kApe, ApeFileType::kMpc,
                                            ApeFileType::kWavPack, ApeFileType::kTak};

// Inspection has to work on a stream that cannot be written, and a file without a tag must report
// the same as an empty tag.
TEST(ApeEditor, InspectWithoutTag) {
  for (ApeFileType kind : ALL_KINDS) {
    MemoryStream host(file_of(kind, {}, false), false);
    auto report = edit_ape(host.stream(), kind, nullptr);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_JSON_EQ(*report, build_ape_report(ApeTag{}, kind));
    // Stays true although this stream is read-only: the value tells about the tag, not about the
    // stream.
    EXPECT_EQ(report->as_object().find("customWritable")->as_bool(), true);
    EXPECT_EQ(report->as_object().find("format")->as_string(), ape_file_type_text(kind));
  }
}

// An empty plan is not a null plan, yet it must end in the same report as an inspection and leave
// a writable file alone.
TEST(ApeEditor, EmptyPlanWritesNothing) {
  const Bytes file =
      file_of(ApeFileType::kWavPack, ape_tag_bytes({item_record("Title", "A")}), true);
  MemoryStream host(file);
  const Json plan = plan_of("{}");
  auto report = edit_ape(host.stream(), ApeFileType::kWavPack, &plan);
  ASSERT_TRUE(report.ok()) << report.error();
  MemoryStream inspect(file, false);
  EXPECT_JSON_EQ(*report, *edit_ape(inspect.stream(), ApeFileType::kWavPack, nullptr));
  EXPECT_EQ(writes(host), 0u);
  EXPECT_TRUE(host.holds(file));
}

struct RefusedPlan {
  const char* name;
  std::string plan;
  std::string message;
};

// Names differ by their number, so no duplicate rule gets in the way: two members give Name0 and
// Name1, each with the value "v". 128 members are accepted and 129 refused.
std::string custom_plan(std::size_t members) {
  std::string out = R"({"__custom":{)";
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) out += ",";
    out += "\"Name" + std::to_string(i) + "\":[\"v\"]";
  }
  return out + "}}";
}

// Every plan must be turned down before the first write. The case with mood in a list also carries
// a valid artist, which shows that one bad member stops the whole plan.
TEST(ApeEditor, RefusedPlansWriteNothing) {
  const std::vector<RefusedPlan> cases = {
      {"array", "[]", "Edits must be an object"},
      {"lyrics", R"({"title":"X","__lyrics":[]})", "Unknown metadata field"},
      {"chapters", R"({"__chapters":[]})", "Unknown metadata field"},
      {"unknown", R"({"mood":"x"})", "Unknown metadata field"},
      {"values not object", R"({"__values":[]})", "__values must be an object"},
      {"custom not object", R"({"__custom":1})", "__custom must be an object"},
      {"track as a list", R"({"__values":{"track":["1"]}})",
       "Multiple-value editing unavailable for this field"},
      {"mood as a list", R"({"artist":"New","__values":{"mood":["x"]}})",
       "Unknown multiple-value field"},
      {"number", R"({"title":5})", "Fields must be strings"},
      {"too long", "{\"title\":\"" + std::string(65537, 'a') + "\"}", "Invalid metadata field"},
      {"NUL", R"({"title":"a\u0000b"})", "Invalid metadata field"},
      {"bad list", R"({"__values":{"title":[""]}})",
       "Each value must contain 1–4096 characters and no NUL"},
      {"duplicate custom", R"({"__custom":{"KaraokeProvider":["a"],"karaokeprovider":["b"]}})",
       "Duplicate/reserved custom name; use its dedicated field"},
      {"reserved custom", R"({"__custom":{"yEAR":["1999"]}})",
       "Duplicate/reserved custom name; use its dedicated field"},
      {"one-character custom", R"({"__custom":{"X":["a"]}})",
       "item key has an invalid length (< 2 || > 255)"},
      {"custom name spaces", R"({"__custom":{" Name":["a"]}})",
       "Custom names must contain 1–128 characters without surrounding spaces or control "
       "characters"},
      {"129 custom", custom_plan(129), "At most 128 custom edits are supported"},
      {"binary custom", R"({"__custom":{"Blob":["a"]}})", "Custom item is read-only or non-text"},
      {"read-only title", R"({"title":"Other"})", "title is read-only"},
      {"artwork not array", R"({"__artwork":{}})", "Artwork must be an array"},
  };
  // Flag 1 marks Title as read-only and flag 2 makes Blob binary. Several plans give the read-only
  // title a malformed value and still expect the message about the value, so the form of a plan is
  // checked before write access.
  const Bytes tag = ape_tag_bytes({item_record("Title", "A", 1), item_record("Blob", "xy", 2)});
  for (ApeFileType kind : ALL_KINDS) {
    const Bytes file = file_of(kind, tag, true);
    for (const RefusedPlan& c : cases) {
      // A new host for each plan keeps the write count and the bytes of one case from hiding a
      // fault in the next.
      MemoryStream host(file);
      const Json plan = plan_of(c.plan);
      auto report = edit_ape(host.stream(), kind, &plan);
      ASSERT_FALSE(report.ok()) << c.name;
      EXPECT_EQ(report.error(), c.message) << c.name;
      EXPECT_EQ(writes(host), 0u) << c.name;
      EXPECT_TRUE(host.holds(file)) << c.name;
    }
  }
}

TEST(ApeEditor, ValuesListWinsOverTopLevelMember) {
  MemoryStream host(file_of(ApeFileType::kApe, {}, false));
  // As a top-level member the number 5 would be refused with "Fields must be strings"; the list
  // for the same field makes the edit ignore it.
  const Json plan = plan_of(R"({"title":5,"__values":{"title":["A","B"]}})");
  auto report = edit_ape(host.stream(), ApeFileType::kApe, &plan);
  ASSERT_TRUE(report.ok()) << report.error();
  // Several values are stored in one item with 0x00 between them, so the explicit length 3 is
  // needed to get past the inner 0x00.
  EXPECT_EQ(reread(host, ApeFileType::kApe).items,
            std::vector<ApeItem>{testing::text_item("Title", std::string("A\0B", 3))});
}

// 65536 bytes is the longest value accepted; the refused plans above hold the other side with
// 65537.
TEST(ApeEditor, FieldLengthLimitIsInclusive) {
  MemoryStream host(file_of(ApeFileType::kMpc, {}, false));
  const Json plan = plan_of("{\"comment\":\"" + std::string(65536, 'c') + "\"}");
  ASSERT_TRUE(edit_ape(host.stream(), ApeFileType::kMpc, &plan).ok());
  EXPECT_EQ(reread(host, ApeFileType::kMpc).items.at(0).value.bytes.size(), 65536u);
}

// A single value is compared with the first stored value. Sending "A" back against A and B is
// therefore no change and must not drop B, while "C" replaces the whole list.
TEST(ApeEditor, SingleEditAgainstSeveralValues) {
  const Bytes tag = ape_tag_bytes(
      {item_record("Title", std::string("A\0B", 3)), item_record("Artist", "Singer")});
  for (ApeFileType kind : ALL_KINDS) {
    const Bytes file = file_of(kind, tag, true);
    {
      MemoryStream host(file);
      const Json plan = plan_of(R"({"title":"A"})");
      ASSERT_TRUE(edit_ape(host.stream(), kind, &plan).ok());
      EXPECT_EQ(writes(host), 0u);
      EXPECT_TRUE(host.holds(file));
    }
    MemoryStream host(file);
    const Json plan = plan_of(R"({"title":"C"})");
    auto report = edit_ape(host.stream(), kind, &plan);
    ASSERT_TRUE(report.ok()) << report.error();
    const ApeTag after = reread(host, kind);
    // The edited item goes behind the untouched ones, so Artist now comes first although Title was
    // first in the file.
    EXPECT_EQ(after.items, (std::vector<ApeItem>{testing::text_item("Artist", "Singer"),
                                                 testing::text_item("Title", "C")}));
    EXPECT_JSON_EQ(*report, build_ape_report(after, kind));
    // The trailer stays byte for byte at the end.
    const Bytes bytes = host.bytes();
    EXPECT_EQ(Bytes(bytes.end() - 128, bytes.end()), id3v1_trailer());
  }
}

TEST(ApeEditor, ReadOnlyTagAndItems) {
  // Here the tag as a whole is read-only, while in the next one only the Title item is flagged.
  // Both must refuse a change and let equal values pass.
  const Bytes ro_tag =
      ape_tag_bytes({item_record("Title", "A"), item_record("Mine", "x")}, true, 1);
  const Bytes ro_item = ape_tag_bytes({item_record("Title", std::string("A\0B", 3), 1)});
  struct Case {
    const Bytes* tag;
    std::string plan;
    std::string message;  // empty: succeeds without writing
  };
  // The plans that succeed ask for what is already there: the same values, an empty artist where
  // none is stored, or "A" against a list that begins with A.
  const std::vector<Case> cases = {
      {&ro_tag, R"({"title":"A","__custom":{"Mine":["x"]}})", ""},
      {&ro_tag, R"({"artist":"","__values":{"title":["A"]}})", ""},
      {&ro_tag, R"({"artist":"New"})", "artist is read-only"},
      {&ro_tag, R"({"__custom":{"Mine":["y"]}})", "Custom item is read-only or non-text"},
      {&ro_item, R"({"title":"A"})", ""},
      {&ro_item, R"({"title":"B"})", "title is read-only"},
  };
  for (const Case& c : cases) {
    const Bytes file = file_of(ApeFileType::kTak, *c.tag, false);
    MemoryStream host(file);
    const Json plan = plan_of(c.plan);
    auto report = edit_ape(host.stream(), ApeFileType::kTak, &plan);
    if (c.message.empty()) {
      EXPECT_TRUE(report.ok()) << c.plan << ": " << (report.ok() ? "" : report.error());
    } else {
      ASSERT_FALSE(report.ok()) << c.plan;
      EXPECT_EQ(report.error(), c.message);
    }
    // Holds for both outcomes: a refused plan must not write, and an accepted one has nothing to
    // write.
    EXPECT_EQ(writes(host), 0u) << c.plan;
  }
}

TEST(ApeEditor, CustomEdits) {
  const Bytes tag = ape_tag_bytes({item_record("Mine", "x"), item_record("Title", "T")});
  struct Case {
    std::string plan;
    // Left empty for the plan with 128 names, where the number of items is checked instead of the
    // key order.
    std::vector<std::string> keys;
    bool writes;
  };
  // Names match in any letter case. An empty list removes an item, or does nothing if there is
  // none. Equal values keep the stored spelling and position without a write, while changed values
  // move the item to the end.
  const std::vector<Case> cases = {
      {R"({"__custom":{"mine":[]}})", {"Title"}, true},
      {R"({"__custom":{"Absent":[]}})", {"Mine", "Title"}, false},
      {R"({"__custom":{"MINE":["x"]}})", {"Mine", "Title"}, false},
      {R"({"__custom":{"Mine":["x","y"]}})", {"Title", "Mine"}, true},
      {custom_plan(128), {}, true},
  };
  for (const Case& c : cases) {
    MemoryStream host(file_of(ApeFileType::kWavPack, tag, false));
    const Json plan = plan_of(c.plan);
    auto report = edit_ape(host.stream(), ApeFileType::kWavPack, &plan);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(writes(host) > 0, c.writes) << c.plan;
    const ApeTag after = reread(host, ApeFileType::kWavPack);
    if (!c.keys.empty()) {
      EXPECT_EQ(testing::keys_of(after), c.keys) << c.plan;
    } else {
      // The 128 new items join Mine and Title, which the plan does not name and which must
      // survive.
      EXPECT_EQ(after.items.size(), 130u);
    }
    EXPECT_JSON_EQ(*report, build_ape_report(after, ApeFileType::kWavPack));
  }
}

TEST(ApeEditor, WrittenSizeBound) {
  // Title "A" (1 + 5 + 9) and BigOne (value + 6 + 9) add up to the bound; a
  // title one byte longer passes it.
  for (const auto& [extra, ok] :
       std::vector<std::pair<std::uint64_t, bool>>{{0, true}, {1, false}}) {
    // Each item costs its value, its key and 9 more bytes: a 4-byte size, 4-byte flags and the
    // 0x00 after the key. That is 15 for Title with "A" and 15 for BigOne without its value, hence
    // 30.
    const std::uint64_t big = MAX_APE_WRITTEN_ITEM_BYTES - 30;
    ApeTag tag;
    tag.items.push_back(testing::text_item("Title", "A"));
    tag.items.push_back(testing::binary_item("BigOne", Bytes(big, 7)));
    // The stored tag can hold the bound itself: build it directly.
    auto encoded = encode_ape_tag(tag);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    MemoryStream host(file_of(ApeFileType::kTak, *encoded, false));
    // "B" is as long as the stored "A", so the sum stays on the bound and passes; "BC" adds one
    // byte and must be refused before any write.
    const Json plan = plan_of(extra == 0 ? R"({"title":"B"})" : R"({"title":"BC"})");
    auto report = edit_ape(host.stream(), ApeFileType::kTak, &plan);
    EXPECT_EQ(report.ok(), ok) << (report.ok() ? "" : report.error());
    if (!ok) {
      EXPECT_EQ(report.error(), "APE metadata exceeds 16 MiB");
      EXPECT_EQ(writes(host), 0u);
    }
  }
}

TEST(ApeEditor, ArtworkInspectionBound) {
  ApeTag tag;
  tag.items.push_back(testing::binary_item("Cover Art (Front)", Bytes(8 * 1024 * 1024, 1)));
  // The 200 bytes left free make room for what surrounds the values, such as the two keys with 17
  // and 16 characters and 9 bytes for each item. The tag thus stays large but within 16 MiB, and
  // inspecting it has to succeed.
  tag.items.push_back(testing::binary_item("Cover Art (Back)", Bytes(8 * 1024 * 1024 - 200, 1)));
  auto encoded = encode_ape_tag(tag);
  ASSERT_TRUE(encoded.ok()) << encoded.error();
  MemoryStream host(file_of(ApeFileType::kApe, *encoded, false), false);
  EXPECT_TRUE(edit_ape(host.stream(), ApeFileType::kApe, nullptr).ok());
}

// Inserting a tag and then removing it must bring back the very same file, with the trailer moved
// out and back again.
TEST(ApeEditor, TakInsertBeforeTrailerAndRemove) {
  const Bytes file = file_of(ApeFileType::kTak, {}, true);
  MemoryStream host(file);
  MemoryStream before_host(file, false);
  // Taken from a separate stream before the edit. Even without a tag the layout names an offset,
  // which is where the new tag has to begin.
  const TakLayout before = *locate_tak_ape_tag(before_host.stream());
  const Json plan = plan_of(R"({"title":"Song","__custom":{"Mine":["a","b"]}})");
  ASSERT_TRUE(edit_ape(host.stream(), ApeFileType::kTak, &plan).ok());
  auto after = locate_tak_ape_tag(host.stream());
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after->secondaryId3v1Present);
  EXPECT_EQ(after->apeOffset, before.apeOffset);
  // Encoding the items that were read back gives the size to expect; an empty encoding stands for
  // no tag and so for size 0.
  EXPECT_EQ(after->apeSize, *encode_ape_tag(ApeTag{after->items, false}) == Bytes{}
                                ? 0u
                                : encode_ape_tag(ApeTag{after->items, false})->size());
  EXPECT_EQ(host.size(), file.size() + after->apeSize);
  // The plain report lacks the TAK layout values; they are added in a second step from the layout
  // that was located.
  ApeReport report =
      add_tak_report_fields(build_ape_report(ApeTag{after->items}, ApeFileType::kTak), *after);
  EXPECT_EQ(report.as_object().find("apeSize")->as_unsigned(), after->apeSize);

  // An empty string removes a field and an empty list a custom item. Both go in one plan, so no
  // item is left and the tag itself has to vanish.
  const Json clear = plan_of(R"({"title":"","__custom":{"Mine":[]}})");
  ASSERT_TRUE(edit_ape(host.stream(), ApeFileType::kTak, &clear).ok());
  auto cleared = locate_tak_ape_tag(host.stream());
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_EQ(cleared->apeSize, 0u);
  EXPECT_TRUE(cleared->items.empty());
  EXPECT_TRUE(host.holds(file));
}

// Calls the writer directly with the offset and size of the old tag. The item grows from 17 to 23
// bytes, so what follows the span cannot simply stay where it is.
TEST(ApeEditor, StagedWriteReplacesSpan) {
  Bytes file = file_of(ApeFileType::kTak, ape_tag_bytes({item_record("Title", "Old")}), true);
  MemoryStream host(file);
  auto layout = locate_tak_ape_tag(host.stream());
  ASSERT_TRUE(layout.ok());
  const ApeTag tag{{testing::text_item("Album", "New album")}, false};
  ASSERT_TRUE(write_ape_tag_staged(host.stream(), tag, layout->apeOffset, layout->apeSize).ok());
  auto again = locate_tak_ape_tag(host.stream());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->items, tag.items);
  MemoryStream ro(file, false);
  // The layout from the first host still fits, since this stream starts from the same bytes; only
  // the missing write access can make it fail.
  EXPECT_EQ(write_ape_tag_staged(ro.stream(), tag, layout->apeOffset, layout->apeSize).error(),
            media::MSG_READ_ONLY_STREAM);
}

TEST(ApeEditor, EncoderOutputReadsBack) {
  // Text, binary and locator items with both an item flag and the tag flag set, so that a loss of
  // any of them in encoding or parsing breaks the comparison.
  const ApeTag tag{{testing::text_item("Title", std::string("A\0B", 3), true),
                    testing::binary_item("Cover Art (Front)", Bytes{0, 1, 2}),
                    testing::locator_item("Link", "http://x")},
                   true};
  auto encoded = encode_ape_tag(tag);
  ASSERT_TRUE(encoded.ok());
  auto parsed = parse_ape_tag_bytes(*encoded);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->tag, tag);
  EXPECT_EQ(parsed->offset, 0u);
  EXPECT_EQ(parsed->size, encoded->size());
  // Without items there is nothing to write, and the read-only flag alone must not bring forth an
  // empty tag.
  EXPECT_TRUE(encode_ape_tag(ApeTag{{}, true})->empty());
  // Keys that differ only in letter case count as the same key, so the encoder refuses the pair.
  EXPECT_EQ(encode_ape_tag(ApeTag{{testing::text_item("Ab", "1"), testing::text_item("aB", "2")}})
                .error(),
            MSG_APE_DUPLICATE_KEY);
}

// One run without faults counts the stream calls, then the same edit is repeated with each kind of
// fault placed at each of those calls in turn.
TEST(ApeEditor, EveryStreamFaultIsAnError) {
  using media::testing::FaultKind;
  for (ApeFileType kind : {ApeFileType::kWavPack, ApeFileType::kTak}) {
    const Bytes file = file_of(kind, ape_tag_bytes({item_record("Title", "Old")}), true);
    // The title grows from 3 to 23 characters, so the edit really has to write and the new tag
    // does not fit the old span.
    const Json plan = plan_of(R"({"title":"A much longer new title"})");
    MemoryStream probe(file);
    ASSERT_TRUE(edit_ape(probe.stream(), kind, &plan).ok());
    const std::size_t calls = probe.calls().size();
    for (FaultKind fault : {FaultKind::Fail, FaultKind::Cancel, FaultKind::OverCount,
                            FaultKind::Refuse, FaultKind::Corrupt}) {
      for (std::size_t at = 0; at < calls; ++at) {
        MemoryStream host(file);
        host.inject(media::testing::make_fault(at, fault, 1));
        auto report = edit_ape(host.stream(), kind, &plan);
        // If the fault never fired, Flush stands in as the operation. It is neither a read nor a
        // write, so for OverCount, Refuse and Corrupt no failure is then demanded.
        const auto op = host.fired().empty() ? CallerStreamOp::Flush : host.fired()[0].op;
        // A corrupted read may simply look like another file; a corrupted
        // write must never pass.
        const bool must_fail = fault == FaultKind::Corrupt
                                   ? op == CallerStreamOp::Write
                                   : fault == FaultKind::Fail || fault == FaultKind::Cancel ||
                                         op == CallerStreamOp::Read || op == CallerStreamOp::Write;
        // Fail and Cancel must surface at any call, OverCount and Refuse at reads and writes,
        // Corrupt at writes alone. In the remaining combinations either result is accepted.
        if (must_fail) {
          EXPECT_FALSE(report.ok()) << static_cast<int>(fault) << " at " << at << " op "
                                    << static_cast<int>(op) << " kind " << static_cast<int>(kind);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kesu::containers
