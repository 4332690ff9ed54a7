// The package edit step over files built in memory: the plan checks and
// their order, field, list and picture edits, the ID3v2 writers of MPEG,
// WAV and AIFF files (in place, grown, new), unmodelled frames kept byte for
// byte, plans that change nothing writing nothing, the Vorbis comment sync,
// custom edits and budget on native lists, and every injected host fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "json_writer.hpp"
#include "media/generic_report.hpp"
#include "media/generic_tag_edit.hpp"
#include "media/id3v2_render.hpp"
#include "media/id3v2_writer.hpp"
#include "media/key_maps.hpp"
#include "media/padding_rule.hpp"
#include "media/vorbis_comment_writer.hpp"
#include "media/vorbis_comments.hpp"
#include "media/vorbis_edits.hpp"
#include "package_edit_builders.hpp"
#include "picture_builder.hpp"
#include "tag_builder.hpp"
#include "tags/id3v2.hpp"

namespace kesu::media {
namespace {

using platform::Json;
using platform::JsonObject;
using namespace kesu::media::testing;
using tags::testing::bytes_of;
using tags::testing::TagBuilder;

// Runs edit plans over small MP3, WAV, AIFF and FLAC files and checks the outcome text, the bytes
// left behind and the log of host calls. The file tests mostly go through edit_hosted, which reads
// the file from a MemoryStream, parses the plan and applies it to that same host; the host's bytes
// are then read again from scratch, so a value counts as stored when a new read finds it. The
// Vorbis tests also work directly on a VorbisCommentList. The fault tests split reading from
// applying, so that a fault can be placed on a chosen call of the edit.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes sample_tag(std::size_t padding, std::uint8_t version = 4) {
  return sample_id3_tag(padding, version);
}

// Three frames of 417 bytes, 1251 in all. Tests look for these exact bytes behind the tag to show
// that an edit left the audio alone.
const Bytes AUDIO = mpeg_audio(3);

Bytes mp3_with(const Bytes& tag) { return concat({tag, AUDIO}); }

// Returns an empty tag after a failed read, because the ASSERT macros cannot be used in a function
// that returns a value. The failure is still recorded, and the caller goes on with no frames.
tags::Id3Tag leading_tag(const Bytes& file) {
  auto size = tags::read_id3v2_tag_size(file);
  EXPECT_TRUE(size.ok());
  auto tag = tags::parse_id3v2_tag(ByteSpan(file).first(size.ok() ? *size : 0));
  EXPECT_TRUE(tag.ok()) << (tag.ok() ? "" : tag.error());
  return tag.ok() ? *tag : tags::Id3Tag{};
}

std::vector<std::string> frame_ids(const tags::Id3Tag& tag) {
  std::vector<std::string> out;
  for (const auto& frame : tag.frames) out.emplace_back(frame.id());
  return out;
}

// Returns the first frame with this id, or null. The pointer leads into tag.frames, so the tag
// must outlive it and its frames must not change meanwhile.
const tags::Id3Frame* find_frame(const tags::Id3Tag& tag, std::string_view id) {
  for (const auto& frame : tag.frames)
    if (frame.id() == id) return &frame;
  return nullptr;
}

// Looks at the calls and not at the bytes, so rewriting the file with identical content counts as
// writing, and so does a flush alone.
bool wrote_anything(const MemoryStream& host) {
  for (const auto& call : host.calls())
    if (call.op == CallerStreamOp::Write || call.op == CallerStreamOp::SetLength ||
        call.op == CallerStreamOp::Flush)
      return true;
  return false;
}

// Opens its own host over the bytes, so the result depends on what was written and not on anything
// an edit kept in memory. A file without a reported tag gives an empty object.
JsonObject fields_of(const Bytes& file) {
  MemoryStream host(file, false);
  auto read = read_hosted(host);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
  if (!read.ok()) return {};
  const GenericTag* tag = reported_tag(read->file);
  return tag ? build_field_values(*tag) : JsonObject{};
}

// The placeholder keeps a missing field apart from one that is present with an empty text.
std::string field(const Bytes& file, std::string_view name) {
  const JsonObject fields = fields_of(file);
  const Json* value = fields.find(name);
  return value && value->is_string() ? value->as_string() : "<none>";
}

// The description goes into the JSON unescaped, so it must not contain quotes or backslashes.
std::string png_record_json(std::uint8_t type, std::string_view description = "") {
  const Bytes png = tags::testing::png_header(2, 2);
  return "{\"mime\":\"image/png\",\"type\":" + std::to_string(type) + ",\"description\":\"" +
         std::string(description) + "\",\"data\":\"" + platform::encode_base64(png) + "\"}";
}

// Builds a JSON array of n equal elements: n = 2 gives [e,e], and n = 0 gives [].
std::string repeated(std::string_view element, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(element);
  return out + "]";
}

// 4 is the FLAC block type for Vorbis comments.
Bytes flac_with(const std::vector<std::pair<std::string, std::string>>& comments) {
  return flac_file({{4, vorbis_comment_block("vendor", comments)}});
}

// ---- Plan checks ----

struct PlanCase {
  const char* label;
  Bytes file;
  std::string plan;
  // The exact text edit_hosted returns. It would start with "read: " or "plan: " if the file or
  // the JSON itself were refused, so a match also shows that the edit step was reached.
  std::string outcome;
};

TEST(PackageEditsPlan, ChecksRunInOrderAndNothingIsWrittenOnFailure) {
  const Bytes mp3 = mp3_with(sample_tag(64));
  const Bytes flac = flac_with({{"TITLE", "t"}});
  // One byte more than a field may hold; FieldTextOf65536BytesIsStored covers the largest accepted
  // length.
  const std::string long_text(65537, 'a');
  // Some plans break two rules at once, and the expected message shows which check runs first. A
  // plan with both __custom and __values on an MP3 names the multiple values, and a numeric title
  // beside __custom names the container and not the field. An empty __values object asks for
  // nothing and passes its gate, so "custom on mp3" gets as far as the custom message.
  const std::vector<PlanCase> cases = {
      {"array plan", mp3, "[]", "Edits must be an object"},
      {"text plan", mp3, "\"x\"", "Edits must be an object"},
      {"lyrics member", mp3, R"({"title":"x","__lyrics":"x"})", "Unknown metadata field"},
      {"lyrics on flac", flac, R"({"__lyrics":"x"})", "Unknown metadata field"},
      {"field name case", mp3, R"({"Title":"x"})", "Unknown metadata field"},
      {"values not object", mp3, R"({"__values":[]})", "__values must be an object"},
      {"custom not object", flac, R"({"__custom":"x"})", "__custom must be an object"},
      {"values on mp3", mp3, R"({"__values":{"artist":["a"]}})",
       "Multiple-value editing unavailable for this container"},
      {"values gate first", mp3, R"({"__custom":{"X":["a"]},"__values":{"artist":["a"]}})",
       "Multiple-value editing unavailable for this container"},
      {"custom on mp3", mp3, R"({"__values":{},"__custom":{"X":["a"]}})",
       "Custom editing unavailable for this container"},
      {"gate before fields", mp3, R"({"title":5,"__custom":{"X":["a"]}})",
       "Custom editing unavailable for this container"},
      {"number field", mp3, R"({"title":5})", "Fields must be strings"},
      {"null field", flac, R"({"album":null})", "Fields must be strings"},
      {"nul in text", mp3, R"({"title":"a\u0000b"})", "Invalid metadata field"},
      {"65537 bytes", mp3, "{\"title\":\"" + long_text + "\"}", "Invalid metadata field"},
      {"unknown list field", flac, R"({"__values":{"year":["1"]}})",
       "Unknown multiple-value field"},
      {"list not array", flac, R"({"__values":{"artist":"a"}})", "Values must be an array"},
      {"list of numbers", flac, R"({"__values":{"artist":[1]}})", "Values must be strings"},
      {"artwork object", mp3, R"({"__artwork":{}})", "Artwork must be an array"},
      {"65 pictures", mp3, "{\"__artwork\":" + repeated(png_record_json(3), 65) + "}",
       "At most 64 pictures are supported"},
      {"picture without mime", mp3, R"({"__artwork":[{"type":3}]})", "Picture MIME required"},
      {"custom reserved", flac, R"({"__custom":{"ALBUM ARTIST":["a"]}})",
       "Invalid/reserved Vorbis custom name; use its dedicated field"},
      {"custom rating", flac, R"({"__custom":{"rating:me":["a"]}})",
       "Invalid/reserved Vorbis custom name; use its dedicated field"},
      {"custom duplicate", flac, R"({"__custom":{"Mine":["a"],"MINE":["b"]}})",
       "Duplicate custom names"},
      {"custom spaces", flac, R"({"__custom":{" X":["a"]}})",
       "Custom names must contain 1–128 characters without surrounding spaces or control "
       "characters"},
  };
  for (const PlanCase& c : cases) {
    // A new host per case keeps the call log free of earlier plans.
    MemoryStream host(c.file);
    EXPECT_EQ(edit_hosted(host, c.plan), c.outcome) << c.label;
    EXPECT_TRUE(host.holds(c.file)) << c.label;
    EXPECT_FALSE(wrote_anything(host)) << c.label;
  }
}

TEST(PackageEditsPlan, AtMost128CustomEditsEvenWhenNoneChanges) {
  std::string members;
  // Builds N0 to N128, one name more than the limit. Each has an empty value list and the comment
  // list is empty too, so no edit would change anything: the limit counts the names submitted, not
  // the changes.
  for (int i = 0; i < 129; ++i) members += (i ? "," : "") + ("\"N" + std::to_string(i) + "\":[]");
  VorbisCommentList list;
  auto plan = platform::parse_json("{" + members + "}");
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(apply_vorbis_custom_edits(list, plan->as_object()).error(),
            "At most 128 custom edits are supported");
}

TEST(PackageEditsPlan, PrimaryTagUnavailableWhereThePackageWritesNone) {
  MemoryStream host(ape_stream());
  for (FileType type : {FileType::Ape, FileType::Mp4}) {
    // The read result is made by hand with nothing but its type set, so the refusal must follow
    // from the type. Even the empty plan is refused, unlike on an MP3, where it succeeds without a
    // write.
    PackageRead read;
    read.file.type = type;
    auto plan = platform::parse_json("{}");
    EXPECT_EQ(apply_package_edits(read, host.stream(), *plan).error(), "Primary tag unavailable");
  }
  EXPECT_FALSE(wrote_anything(host));
}

// ---- Field edits on an MP3 ----

TEST(PackageEditsFields, TextsAreStoredAsTheTableSays) {
  // shown is the text a new read of the file reports, while items is what the edited tag holds in
  // memory. The two can differ: a plan of "/3" stores an empty number and a total of 3, but the
  // field reads back as an empty text.
  struct Case {
    const char* plan;
    const char* field;
    std::string shown;
    std::vector<std::string> items;  // key=text of the edited tag's field items
  };
  // Number pairs split at the first slash, so "1/2/3" gives the number 1 and the total 2/3, and
  // "5/" stores an empty total where "5" stores none. Spaces stay as typed, so " 2 / 4" becomes "
  // 2 " and " 4". An empty title leaves no item at all.
  const std::vector<Case> cases = {
      {R"({"track":"5/"})", "track", "5/", {"TrackNumber=5", "TrackTotal="}},
      {R"({"track":"5"})", "track", "5", {"TrackNumber=5"}},
      {R"({"track":"/3"})", "track", "", {"TrackNumber=", "TrackTotal=3"}},
      {R"({"track":"1/2/3"})", "track", "1/2/3", {"TrackNumber=1", "TrackTotal=2/3"}},
      {R"({"disc":" 2 / 4"})", "disc", " 2 / 4", {"DiscNumber= 2 ", "DiscTotal= 4"}},
      {R"({"title":""})", "title", "", {}},
      {R"({"bpm":"120"})", "bpm", "120", {"IntegerBpm=120"}},
      {R"({"catalog":"CAT-1"})", "catalog", "CAT-1", {"CatalogNumber=CAT-1"}},
      {R"({"year":"2001"})", "year", "2001", {"RecordingDate=2001"}},
  };
  // The base tag already holds a value for the track, disc, year and title, so a leftover would
  // show up in the items. The plan "5", for example, must also drop the old total of 12.
  TagBuilder base(4);
  base.add("TRCK", utf8_text("7/12")).add("TPOS", utf8_text("1/2")).add("TYER", utf8_text("1990"));
  base.add("TIT2", utf8_text("t"));
  for (const Case& c : cases) {
    MemoryStream host(mp3_with(base.build()));
    PackageRead edited;
    ASSERT_EQ(edit_hosted(host, c.plan, &edited), "ok") << c.plan;
    EXPECT_EQ(field(host.bytes(), c.field), c.shown) << c.plan;
    // The row names each key under which the field may be stored. Collecting the items of all of
    // them catches an old value that survives under a total or fallback key.
    const FieldItemKey* row = find_field_item_key(c.field);
    std::vector<std::string> items;
    for (const GenericItem& item : reported_tag(edited.file)->items) {
      if (!item.key) continue;
      const GenericItemKey key = *item.key;
      if (key == row->key || key == field_item_key(*row, TagType::Id3v2) ||
          (row->total_key && key == *row->total_key) ||
          (row->fallback_key && key == *row->fallback_key))
        items.push_back(std::string(generic_item_key_name(key)) + "=" + item.text);
    }
    EXPECT_EQ(items, c.items) << c.plan;
    // What was stored reads back the same from the written file.
    EXPECT_EQ(fields_of(host.bytes()), build_field_values(*reported_tag(edited.file))) << c.plan;
  }
}

// This is the upper end of the accepted range. The text is far longer than the 16 bytes of
// padding, so the tag has to grow as well.
TEST(PackageEditsFields, FieldTextOf65536BytesIsStored) {
  const std::string text(65536, 'b');
  MemoryStream host(mp3_with(sample_tag(16)));
  ASSERT_EQ(edit_hosted(host, "{\"title\":\"" + text + "\"}"), "ok");
  EXPECT_EQ(field(host.bytes(), "title"), text);
}

TEST(PackageEditsFields, ResubmittingTheReportedTextsChangesNothing) {
  TagBuilder tag(3);
  // The texts are stored in a version 3 tag with encoding byte 0. Unchanged file bytes therefore
  // also show that equal texts are not encoded anew.
  tag.add("TRCK", concat({Bytes{0}, bytes_of("7/12")}))
      .add("TIT2", concat({Bytes{0}, bytes_of("Song")}));
  tag.padding(8);
  const Bytes file = mp3_with(tag.build());
  MemoryStream host(file);
  // The tag holds no pictures, so an empty __artwork list equals what was reported and is no
  // deletion.
  ASSERT_EQ(edit_hosted(host, R"({"track":"7/12","title":"Song","__values":{},"__artwork":[]})"),
            "ok");
  EXPECT_TRUE(host.holds(file));
  EXPECT_FALSE(wrote_anything(host));
}

// ---- The ID3v2 writer on MPEG ----

TEST(PackageEditsMpeg, EmptyPlanWritesNothingWithOrWithoutATag) {
  for (const Bytes& file : {mp3_with(sample_tag(100)), AUDIO}) {
    MemoryStream host(file);
    PackageRead edited;
    ASSERT_EQ(edit_hosted(host, "{}", &edited), "ok");
    EXPECT_TRUE(host.holds(file));
    EXPECT_FALSE(wrote_anything(host));
    // The file without a tag also ends up with an ID3v2 tag in memory, although nothing reaches
    // the host until there is something to store.
    ASSERT_NE(reported_tag(edited.file), nullptr);
    EXPECT_EQ(reported_tag(edited.file)->type, TagType::Id3v2);
  }
}

TEST(PackageEditsMpeg, AFittingTagIsWrittenInPlaceAndKeepsUnmodelledFrames) {
  const Bytes original = mp3_with(sample_tag(200));
  const tags::Id3Tag before = leading_tag(original);
  MemoryStream host(original);
  ASSERT_EQ(edit_hosted(host, R"({"title":"New","artist":"Singer","track":"3/9"})"), "ok");
  const Bytes after = host.bytes();
  ASSERT_EQ(after.size(), original.size());
  // An edit in place must not touch the file's length, not even to set it to the same value.
  for (const auto& call : host.calls()) EXPECT_NE(call.op, CallerStreamOp::SetLength);
  EXPECT_TRUE(std::equal(AUDIO.begin(), AUDIO.end(), after.end() - AUDIO.size()));
  const tags::Id3Tag edited = leading_tag(after);
  EXPECT_EQ(edited.size, before.size);
  // Frames that stay keep their relative order, and the rewritten ones follow. TIT2 therefore
  // moves from the front to a place behind COMM.
  EXPECT_EQ(frame_ids(edited),
            (std::vector<std::string>{"PRIV", "GEOB", "TXXX", "COMM", "TIT2", "TPE1", "TRCK"}));
  for (std::string_view id : {"PRIV", "GEOB", "TXXX", "COMM"}) {
    // raw() takes in the frame header, so this comparison also covers the size and flags, such as
    // the format flag set on GEOB.
    const auto raw_before = find_frame(before, id)->raw();
    const auto raw_after = find_frame(edited, id)->raw();
    EXPECT_TRUE(std::ranges::equal(raw_before, raw_after)) << id;
  }
  EXPECT_EQ(field(after, "title"), "New");
  EXPECT_EQ(field(after, "artist"), "Singer");
  EXPECT_EQ(field(after, "track"), "3/9");
}

// Padding is kept up to 10 KiB + 1% of the data after the tag; more shrinks
// to 1 KiB + 0.1% of it, as does the padding of a grown tag.
TEST(PackageEditsMpeg, PaddingRule) {
  // Forty frames make 16680 bytes of audio, which lifts the percentage part of the limit above
  // zero.
  const Bytes audio = mpeg_audio(40);
  struct Case {
    std::size_t padding;
    std::uint64_t expected_padding;
  };
  // The division rounds down: 10240 + 166 = 10406. A padding of 10412 leaves exactly 10406 after
  // the longer title and is kept, while 10413 leaves 10407, one too many, and drops to
  // fresh_padding.
  const std::uint64_t limit = 10240 + audio.size() / 100;
  // The new title is 6 bytes longer than "Old".
  const Case cases[] = {
      {100, 100 - 6},
      {static_cast<std::size_t>(limit) + 6, limit},
      {static_cast<std::size_t>(limit) + 7, fresh_padding(audio.size())},
      {1200000, fresh_padding(audio.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    const Bytes original = concat({sample_tag(c.padding), audio});
    const std::size_t before = leading_tag(original).size;
    MemoryStream host(original);
    ASSERT_EQ(edit_hosted(host, R"({"title":"Old title"})"), "ok");
    const Bytes after = host.bytes();
    const tags::Id3Tag edited = leading_tag(after);
    std::size_t frames = 0;
    for (const auto& frame : edited.frames) frames += frame.raw().size();
    // A tag here is its 10-byte header, the frames and the padding, so whatever the first two do
    // not explain is padding.
    EXPECT_EQ(edited.size - 10 - frames, c.expected_padding);
    // The file may change its length exactly when the tag does. This holds for both kinds of case,
    // the kept padding and the shrunk one.
    EXPECT_EQ(after.size() == original.size(), edited.size == before);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.end() - audio.size()));
    EXPECT_EQ(field(after, "title"), "Old title");
  }
}

TEST(PackageEditsMpeg, AGrowingTagMovesTheAudioAndGetsPadding) {
  const Bytes original = mp3_with(sample_tag(4));
  MemoryStream host(original);
  // The comment text alone is 33 bytes, so it cannot fit into the 4 bytes of padding.
  const std::string plan = R"({"comment":"a longer comment than the padding"})";
  ASSERT_EQ(edit_hosted(host, plan), "ok");
  const Bytes after = host.bytes();
  const tags::Id3Tag edited = leading_tag(after);
  EXPECT_EQ(after.size(), edited.size + AUDIO.size());
  // The audio must start right where the tag's stated size ends; otherwise a reader that skips the
  // tag by its size would miss the first frame.
  EXPECT_TRUE(std::equal(AUDIO.begin(), AUDIO.end(), after.begin() + edited.size));
  std::size_t frames = 0;
  for (const auto& frame : edited.frames) frames += frame.raw().size();
  // A grown tag gets new padding measured by the audio behind it, so a later small edit can be
  // made in place.
  EXPECT_EQ(edited.size, 10 + frames + fresh_padding(AUDIO.size()));
  EXPECT_EQ(field(after, "comment"), "a longer comment than the padding");
  // The same plan again changes nothing.
  MemoryStream again(after);
  // Applying the plan to its own result must find the comment already stored and write nothing.
  ASSERT_EQ(edit_hosted(again, plan), "ok");
  EXPECT_FALSE(wrote_anything(again));
}

TEST(PackageEditsMpeg, ANewTagGoesBeforeTheAudio) {
  MemoryStream host(AUDIO);
  ASSERT_EQ(edit_hosted(host, R"({"title":"First"})"), "ok");
  const Bytes after = host.bytes();
  const tags::Id3Tag tag = leading_tag(after);
  // A file without a tag gets a version 4 tag. An existing version 3 tag keeps its version, as the
  // next test shows.
  EXPECT_EQ(tag.version, 4);
  EXPECT_EQ(frame_ids(tag), (std::vector<std::string>{"TIT2"}));
  EXPECT_TRUE(std::equal(AUDIO.begin(), AUDIO.end(), after.begin() + tag.size));
  EXPECT_EQ(field(after, "title"), "First");
}

TEST(PackageEditsMpeg, Version3TagsStayVersion3WithUtf16Texts) {
  MemoryStream host(mp3_with(sample_tag(300, 3)));
  ASSERT_EQ(edit_hosted(host, R"({"title":"Ünïcode","comment":"c","catalog":"K1"})"), "ok");
  const tags::Id3Tag tag = leading_tag(host.bytes());
  EXPECT_EQ(tag.version, 3);
  // Encoding 1 is UTF-16 with a byte order mark. ID3v2.3 has no UTF-8 encoding, so these letters
  // must not be written the way a version 4 tag would store them.
  EXPECT_EQ(find_frame(tag, "TIT2")->body()[0], 1);
  EXPECT_EQ(field(host.bytes(), "title"), "Ünïcode");
  EXPECT_EQ(field(host.bytes(), "comment"), "c");
  EXPECT_EQ(field(host.bytes(), "catalog"), "K1");
}

TEST(PackageEditsMpeg, ClearingEveryFieldKeepsTheTagInPlace) {
  TagBuilder tag(4);
  // The tag takes 10 + 12 + 10 = 32 bytes: header, TIT2 frame and padding. Once the frame is gone
  // the same 32 bytes hold 22 of padding, so the audio does not move.
  tag.add("TIT2", utf8_text("x")).padding(10);
  const Bytes original = mp3_with(tag.build());
  MemoryStream host(original);
  ASSERT_EQ(edit_hosted(host, R"({"title":""})"), "ok");
  EXPECT_EQ(host.size(), original.size());
  // Clearing the last field leaves a tag without frames; the tag itself is not removed.
  EXPECT_TRUE(leading_tag(host.bytes()).frames.empty());
}

TEST(PackageEditsMpeg, ATagOver16MiBIsRefusedBeforeWriting) {
  // Two 8 MiB pictures pass the artwork bound but not the tag bound.
  const Bytes big = tags::testing::png_header(2, 2, 8 * 1024 * 1024 - 24);
  const std::string data = platform::encode_base64(big);
  const std::string one =
      "{\"mime\":\"image/png\",\"type\":3,\"description\":\"\",\"data\":\"" + data + "\"}";
  // Each picture is 8 MiB, the most one may have, so two come to exactly 16 MiB of picture data.
  // The frame headers and the other frames then push the tag over its own limit.
  const std::string plan = "{\"__artwork\":[" + one + "," + one + "]}";
  MemoryStream host(mp3_with(sample_tag(4)));
  EXPECT_EQ(edit_hosted(host, plan), "ID3 tag exceeds the 16 MiB limit");
  EXPECT_FALSE(wrote_anything(host));
  // The host can be used again because the refused plan left it unchanged. Three pictures are 24
  // MiB, and that sum is refused before a tag size matters.
  const std::string three = "{\"__artwork\":[" + one + "," + one + "," + one + "]}";
  EXPECT_EQ(edit_hosted(host, three), "Artwork exceeds 16 MiB");
}

// ---- Pictures ----

TEST(PackageEditsArtwork, TheReportedListChangesNothingAndAChangedOneIsNew) {
  const Bytes png = tags::testing::png_header(2, 2);
  TagBuilder tag(4);
  tag.add("APIC",
          concat({Bytes{3}, bytes_of("image/png"), Bytes{0, 3}, bytes_of("front"), Bytes{0}, png}));
  tag.padding(64);
  const Bytes original = mp3_with(tag.build());
  MemoryStream host(original);
  auto read = read_hosted(host);
  ASSERT_TRUE(read.ok());
  // These are the records a caller would be shown. Sent back unchanged, they must be recognised as
  // the stored pictures and cause no write.
  const Json::Array records = build_artwork_records(reported_tag(read->file));
  const std::string listed = platform::to_compact_json(Json(records));
  ASSERT_EQ(edit_hosted(host, "{\"__artwork\":" + listed + "}"), "ok");
  EXPECT_FALSE(wrote_anything(host));

  Json::Array changed = records;
  // A readOnly member set in the plan does not keep the record from being applied. The new
  // description makes it a changed picture, and its bytes come from the record's data.
  changed[0].as_object().set("readOnly", Json(true));
  changed[0].as_object().set("description", Json("back"));
  PackageRead edited;
  ASSERT_EQ(edit_hosted(host, "{\"__artwork\":" + platform::to_compact_json(Json(changed)) + "}",
                        &edited),
            "ok");
  const auto& pictures = reported_tag(edited.file)->pictures;
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].description, std::optional<std::string>("back"));
  EXPECT_TRUE(std::ranges::equal(pictures[0].bytes(), png));
  // The second read is a temporary that lives until the end of this statement, so its tag pointer
  // must be used up within it.
  EXPECT_EQ(build_artwork_records(reported_tag(edited.file)),
            build_artwork_records(reported_tag(read_hosted(host)->file)));
}

TEST(PackageEditsArtwork, ARecordWithAnInvalidPictureFailsBeforeAnyChange) {
  const Bytes file = mp3_with(sample_tag(8));
  MemoryStream host(file);
  // The mime type and the other members are well formed, so the refusal comes from the picture
  // data. One message names all the picture bounds.
  EXPECT_EQ(edit_hosted(host, R"({"__artwork":[{"mime":"image/png","type":3,"description":"",)"
                              R"("data":"AAAA","sourceIndex":0,"readOnly":false}]})"),
            "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels");
  EXPECT_TRUE(host.holds(file));
}

// ---- WAV and AIFF ----

struct ChunkCase {
  const char* label;
  // Chooses RIFF or AIFF, and with that the chunk id of the tag and the byte order of the sizes.
  bool wav;
  Bytes tag;  // empty: no ID3 chunk
  const char* plan;
};

// The tag chunk stands before the extra chunk and the audio, so a tag that grows has to move both
// of them.
Bytes chunked_file(bool wav, const Bytes& tag, const Bytes& extra) {
  std::vector<Bytes> chunks;
  if (!tag.empty()) chunks.push_back(wav ? riff_chunk("id3 ", tag) : be_chunk("ID3 ", tag));
  chunks.push_back(extra);
  return wav ? wav_file(chunks) : aiff_file(chunks);
}

// The size field stands at offset 4, little-endian in RIFF and big-endian in AIFF. It leaves out
// the first 8 bytes of the file, which is why callers add 8.
std::uint32_t container_size(const Bytes& file, bool wav) {
  return wav ? read_u32_le(file.data() + 4) : read_u32_be(file.data() + 4);
}

TEST(PackageEditsChunks, TheId3ChunkAndTheContainerSizeFollowTheTag) {
  // A tag of 25 bytes needs a pad byte behind its chunk. Replacing it shows whether the old pad
  // byte is counted when the chunks behind it move.
  TagBuilder odd(4);
  odd.add("TIT2", utf8_text("odd")).padding(1);  // 10 + 14 + 1: an odd chunk
  // This chunk carries a title of its own, "ab", and the AIFF NAME chunk carries "nm". Both stay
  // in the file after the edit, so reading back the planned title shows that the ID3 tag takes
  // precedence.
  const Bytes wav_extra = riff_chunk(
      "LIST", concat({bytes_of("INFOINAM"), Bytes{3, 0, 0, 0}, bytes_of("ab"), Bytes{0, 0}}));
  const Bytes aiff_extra = be_chunk("NAME", bytes_of("nm"));
  const std::vector<ChunkCase> cases = {
      {"wav in place", true, sample_tag(300), R"({"title":"In place"})"},
      {"wav grows", true, sample_tag(0), R"({"title":"Grown title"})"},
      {"wav new chunk", true, {}, R"({"title":"New"})"},
      {"wav odd chunk", true, odd.build(), R"({"title":"Odd made longer"})"},
      {"aiff in place", false, sample_tag(300), R"({"title":"In place"})"},
      {"aiff grows", false, sample_tag(0), R"({"title":"Grown title"})"},
      {"aiff new chunk", false, {}, R"({"title":"New"})"},
      {"aiff odd chunk", false, odd.build(), R"({"title":"Odd made longer"})"},
  };
  for (const ChunkCase& c : cases) {
    const Bytes extra = c.wav ? wav_extra : aiff_extra;
    const Bytes original = chunked_file(c.wav, c.tag, extra);
    MemoryStream host(original);
    ASSERT_EQ(edit_hosted(host, c.plan), "ok") << c.label;
    const Bytes after = host.bytes();
    EXPECT_EQ(container_size(after, c.wav) + 8, after.size()) << c.label;
    auto parsed = platform::parse_json(c.plan);
    EXPECT_EQ(field(after, "title"), parsed->get("title")->as_string()) << c.label;
    // Every other chunk is the same, in the same order.
    if (c.tag.empty()) {
      // A new chunk goes to the end, so the old content stays where it was. The comparison starts
      // at byte 8 because the container size before it has changed.
      EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), after.begin() + 8)) << c.label;
    } else {
      // The data chunk is 8 + 8 bytes. The SSND chunk is 8 + 16 = 24, so 26 also takes in the last
      // two bytes of the NAME chunk before it.
      const std::size_t tail = c.wav ? 16 : 26;  // data / SSND chunk
      EXPECT_TRUE(std::equal(original.end() - tail, original.end(), after.end() - tail)) << c.label;
    }
    // Searches for the whole extra chunk, header included, since a tag that grew has moved it to
    // another offset.
    const auto at = std::search(after.begin(), after.end(), extra.begin(), extra.end());
    EXPECT_NE(at, after.end()) << c.label;
    if (c.label == std::string("wav in place") || c.label == std::string("aiff in place")) {
      EXPECT_EQ(after.size(), original.size()) << c.label;
    }
    // Running the plan on its own result shows that the next read finds the tag chunk and sees
    // nothing to change.
    MemoryStream again(after);
    ASSERT_EQ(edit_hosted(again, c.plan), "ok") << c.label;
    EXPECT_FALSE(wrote_anything(again)) << c.label;
  }
}

// An odd last chunk: its pad byte counted in the FORM size, left out of it
// (older tools), or missing from the stream. A new ID3 chunk follows the pad
// byte and the FORM size covers it, so the next read finds the tag.
TEST(PackageEditsChunks, NewChunkAfterTheOddLastChunksPadByte) {
  Bytes odd_ssnd(8, 0);
  // The sound chunk's body is 8 + 3 = 11 bytes, so it needs a pad byte.
  odd_ssnd.insert(odd_ssnd.end(), {1, 2, 3});
  Bytes counted;
  put_text(counted, "FORM");
  Bytes body;
  put_text(body, "AIFF");
  const Bytes comm =
      be_chunk("COMM", {0, 1, 0, 0, 0, 3, 0, 8, 0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
  const Bytes ssnd = be_chunk("SSND", odd_ssnd);  // with its pad byte
  body.insert(body.end(), comm.begin(), comm.end());
  body.insert(body.end(), ssnd.begin(), ssnd.end());
  put_be32(counted, static_cast<std::uint32_t>(body.size()));
  counted.insert(counted.end(), body.begin(), body.end());
  Bytes left_out = counted;
  // Byte 7 is the lowest byte of the big-endian FORM size. The size goes from 50 to 49 while the
  // file keeps its 58 bytes.
  left_out[7] -= 1;
  Bytes missing = left_out;
  // Without the pad byte the file has 57 bytes, which agrees with the size of 49.
  missing.pop_back();
  for (const Bytes& file : {counted, left_out, missing}) {
    MemoryStream host(file);
    ASSERT_EQ(edit_hosted(host, R"({"title":"T"})"), "ok") << file.size();
    const Bytes after = host.bytes();
    EXPECT_EQ(read_u32_be(after.data() + 4) + 8, after.size());
    // All three files are compared with the one that has its pad byte. For the file that lacks it,
    // the edit must therefore have added the byte before the new chunk.
    EXPECT_TRUE(std::equal(counted.begin() + 8, counted.end(), after.begin() + 8));
    EXPECT_EQ(field(after, "title"), "T") << file.size();
  }
}

// Bytes behind the container size, which is left as it was: a chunk there
// (a whole one, or a tag chunk's header) or the bytes behind an empty audio
// chunk that ends the size make the tags read only, with the size named, and
// a plan is refused before any write; other bytes (zero padding, an ID3v1
// trailer, a fragment, a header whose data the stream does not hold) stay
// behind the new chunk, which the size then covers.
TEST(PackageEditsChunks, WhatStandsBehindTheContainerSize) {
  const Bytes info = riff_chunk(
      "LIST", concat({bytes_of("INFOINAM"), Bytes{7, 0, 0, 0}, bytes_of("Behind"), Bytes{0, 0}}));
  // The chunk header still states the full size, but the stream ends 4 bytes early. The title
  // cannot be read then, yet the tags still become read only.
  Bytes cut_info = info;
  cut_info.resize(cut_info.size() - 4);
  // Keeps the 8-byte header and 12 of the 40 data bytes. Unlike the cut LIST chunk, this id holds
  // no tags, so the file stays editable.
  Bytes cut_junk = riff_chunk("junk", Bytes(40, 1));
  cut_junk.resize(20);
  // An ID3v1 trailer is 128 bytes long and starts with TAG.
  Bytes trailer = bytes_of("TAGTrailer title");
  trailer.resize(128, ' ');
  // "RIFF", "fmt " and a "data" chunk of none of its bytes.
  Bytes empty_data_wav = wav_file({});
  // Cutting the 8 sample bytes leaves the data chunk's size field as the last four bytes, and the
  // next line clears its lowest byte.
  empty_data_wav.resize(empty_data_wav.size() - 8);
  empty_data_wav[empty_data_wav.size() - 4] = 0;
  // Rewrites only the lowest byte of the RIFF size, which is enough while the file minus 8 fits in
  // one byte.
  empty_data_wav[4] = static_cast<std::uint8_t>(empty_data_wav.size() - 8);
  const Bytes behind_tag = TagBuilder(4).add("TIT2", utf8_text("Behind")).build();
  struct Case {
    const char* label;
    Bytes file;  // its container size ends where the tail begins
    Bytes tail;
    bool read_only;
    const char* title;  // as read
  };
  const Case cases[] = {
      {"wav, zero padding", wav_file({}), Bytes(64, 0), false, ""},
      {"wav, an ID3v1 trailer", wav_file({}), trailer, false, ""},
      {"wav, a fragment", wav_file({}), Bytes{'j', 'u', 'n', 'k', 1}, false, ""},
      {"wav, a junk header the stream cuts", wav_file({}), cut_junk, false, ""},
      {"wav, a junk chunk", wav_file({}), riff_chunk("junk", Bytes(40, 1)), true, ""},
      {"wav, a LIST chunk", wav_file({}), info, true, "Behind"},
      {"wav, a LIST chunk the stream cuts", wav_file({}), cut_info, true, ""},
      {"wav, an id3 chunk", wav_file({}), riff_chunk("id3 ", behind_tag), true, "Behind"},
      {"wav, audio behind an empty data chunk", empty_data_wav, Bytes(64, 0), true, ""},
      {"aiff, zero padding", aiff_file({}), Bytes(64, 0), false, ""},
      {"aiff, a NAME chunk", aiff_file({}), be_chunk("NAME", bytes_of("Behind")), true, "Behind"},
      {"aiff, an ID3 chunk", aiff_file({}), be_chunk("ID3 ", behind_tag), true, "Behind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // RIFF starts with R and FORM with F.
    const bool wav = c.file[0] == 'R';
    const Bytes original = concat({c.file, c.tail});
    MemoryStream host(original);
    const Result<PackageRead> read = read_hosted(host);
    ASSERT_TRUE(read.ok()) << read.error();
    // The size named is the one in the container header, which covers c.file without its tail.
    const std::string warning = std::string("Chunks run past the ") + (wav ? "RIFF" : "FORM") +
                                " size of " + std::to_string(c.file.size() - 8) +
                                " bytes; the tags are read only";
    EXPECT_EQ(read->file.warnings,
              c.read_only ? std::vector<std::string>{warning} : std::vector<std::string>{});
    EXPECT_EQ(field(original, "title"), *c.title ? c.title : "<none>");
    // The edit runs on the host that was just read. A read-only file must answer with the same
    // text as the warning, so a caller sees one reason in both places.
    const std::string edited = edit_hosted(host, R"({"title":"New"})");
    if (c.read_only) {
      EXPECT_EQ(edited, warning);
      EXPECT_FALSE(wrote_anything(host));
      continue;
    }
    ASSERT_EQ(edited, "ok");
    const Bytes after = host.bytes();
    EXPECT_EQ(field(after, "title"), "New");
    // The container size grows to cover the new chunk but still leaves out the tail, so the tail's
    // length is added separately.
    EXPECT_EQ(container_size(after, wav) + 8 + c.tail.size(), after.size());
    EXPECT_TRUE(std::equal(c.tail.begin(), c.tail.end(),
                           after.end() - static_cast<std::ptrdiff_t>(c.tail.size())));
  }
}

// A WAV file without a tag must not get an empty ID3 chunk just because a plan was applied.
TEST(PackageEditsChunks, AnEmptyPlanAddsNoChunk) {
  const Bytes original = chunked_file(true, {}, riff_chunk("junk", Bytes(4, 1)));
  MemoryStream host(original);
  ASSERT_EQ(edit_hosted(host, "{}"), "ok");
  EXPECT_TRUE(host.holds(original));
}

// ---- Faults ----

struct FaultFile {
  const char* label;
  Bytes file;
  const char* plan;
};

// First counts the host calls of a clean edit, then repeats the edit once for each call and kind
// of fault with the fault placed on that call. The rule throughout is that a reported success must
// leave exactly the file of the clean edit.
TEST(PackageEditsFaults, EveryInjectedFaultEndsInAnError) {
  const std::vector<FaultFile> files = {
      {"mp3 in place", mp3_with(sample_tag(200)), R"({"title":"T"})"},
      {"mp3 grows", mp3_with(sample_tag(0)), R"({"title":"A title that grows"})"},
      {"mp3 new", AUDIO, R"({"title":"T"})"},
      {"wav grows", chunked_file(true, sample_tag(0), riff_chunk("junk", Bytes(4, 1))),
       R"({"title":"A title that grows"})"},
      {"aiff grows", chunked_file(false, sample_tag(0), be_chunk("NAME", bytes_of("x"))),
       R"({"title":"A title that grows"})"},
      {"aiff new", chunked_file(false, {}, be_chunk("NAME", bytes_of("x"))), R"({"title":"T"})"},
  };
  const auto plan_of = [](const char* text) { return *platform::parse_json(text); };
  for (const FaultFile& f : files) {
    // The calls of a clean edit, after the read, and the file it leaves.
    std::size_t calls = 0;
    Bytes clean;
    {
      MemoryStream host(f.file);
      auto read = read_hosted(host);
      ASSERT_TRUE(read.ok()) << f.label;
      // Calls made while reading are left out of the count, as the faults are meant for the edit.
      const std::size_t before = host.calls().size();
      ASSERT_TRUE(apply_package_edits(*read, host.stream(), plan_of(f.plan)).ok()) << f.label;
      calls = host.calls().size() - before;
      ASSERT_GT(calls, 0u) << f.label;
      clean = host.bytes();
    }
    // The pairs hold plain function pointers. The lambda captures nothing, so it converts to one
    // and gives over_count_at the same one-argument form as the others.
    const std::vector<std::pair<const char*, Fault (*)(std::size_t)>> kinds = {
        {"fail", fail_at},
        {"cancel", cancel_at},
        {"refuse", refuse_at},
        {"over", [](std::size_t at) { return over_count_at(at); }}};
    for (const auto& [kind, make] : kinds) {
      for (std::size_t i = 0; i < calls; ++i) {
        MemoryStream host(f.file);
        auto read = read_hosted(host);
        ASSERT_TRUE(read.ok());
        const std::size_t before = host.calls().size();
        // Fault positions count from the host's first call, so the calls of the read are added to
        // i.
        host.inject(make(before + i));
        const Result<void> done = apply_package_edits(*read, host.stream(), plan_of(f.plan));
        // A refused read or write of no bytes and an over-count always break
        // the operation; so do failures.
        // Refusals and over-counts reach reads and writes only; a refused
        // transfer of no bytes is no fault.
        const bool fired = !host.fired().empty();
        // Up to the fault the edit makes the same calls as the clean run, so the log holds an
        // entry at this index even if the edit stopped there.
        const Call call = host.calls()[before + i];
        const bool moves = call.op == CallerStreamOp::Read || call.op == CallerStreamOp::Write;
        const bool fails = std::string(kind) == "fail" || std::string(kind) == "cancel";
        const bool harmless =
            !fails && (!moves || (std::string(kind) == "refuse" && call.length_or_whence == 0));
        // A read of the readback that the host ends early only blinds the
        // check; the file must then be the clean edit's.
        const bool blinded =
            std::string(kind) == "refuse" && call.op == CallerStreamOp::Read && host.holds(clean);
        if (fired && !harmless && !blinded) {
          EXPECT_FALSE(done.ok()) << f.label << " " << kind << " at " << i;
        }
        // Covers the faults excused above as well: an edit may survive one, but then the file must
        // be complete.
        if (done.ok()) {
          EXPECT_TRUE(host.holds(clean)) << f.label << " " << kind << " at " << i;
        }
      }
    }
    // Short host reads and writes still give the full edit.
    for (std::size_t i = 0; i < calls; ++i) {
      MemoryStream reference(f.file);
      ASSERT_EQ(edit_hosted(reference, f.plan), "ok");
      MemoryStream host(f.file);
      auto read = read_hosted(host);
      // The edit has made no call yet, so the log's length plus i is the position of its i-th
      // call.
      host.inject(short_at(host.calls().size() + i, 1));
      ASSERT_TRUE(apply_package_edits(*read, host.stream(), plan_of(f.plan)).ok())
          << f.label << " short at " << i;
      EXPECT_EQ(host.bytes(), reference.bytes()) << f.label << " short at " << i;
    }
  }
}

// ---- Vorbis comments: sync, custom edits, budget ----

GenericTag vorbis_tag(const VorbisCommentList& list) {
  // A list that yields no generic tag gives an empty one of the Vorbis type, so before and after
  // can be compared in any case.
  auto tag = vorbis_generic_tag(list);
  return tag ? *tag : GenericTag{TagType::VorbisComments, {}, {}};
}

std::vector<std::string> comment_texts(const VorbisCommentList& list) {
  std::vector<std::string> out;
  for (const auto& c : list.comments) out.push_back(c.name + "=" + c.value);
  return out;
}

TEST(PackageEditsVorbis, SyncReplacesOnlyTheChangedKeys) {
  VorbisCommentList list;
  list.vendor = "v";
  // The names mix upper and lower case, and the year is stored under two names, so the test shows
  // both the matching of names and the spelling that is kept.
  list.comments = {{"date", "1999"}, {"Title", "old"},     {"YEAR", "1998"},    {"MINE", "x"},
                   {"ARTIST", "a"},  {"tracknumber", "7"}, {"TOTALTRACKS", "9"}};
  list.has_comment_block = true;
  const GenericTag before = vorbis_tag(list);
  GenericTag after = before;
  // year: DATE and YEAR go, one DATE comes; track: number and total.
  remove_key_items(after, GenericItemKey::RecordingDate);
  remove_key_items(after, GenericItemKey::Year);
  store_item(after, GenericItemKey::RecordingDate, "2020");
  remove_key_items(after, GenericItemKey::TrackTotal);
  // Only the year and the track total differ between the two tags. "date", "YEAR" and
  // "TOTALTRACKS" go and DATE=2020 is added at the end, while "Title" and "tracknumber" keep their
  // spelling and place.
  ASSERT_TRUE(sync_vorbis_comments(list, before, after).ok());
  EXPECT_EQ(comment_texts(list), (std::vector<std::string>{"Title=old", "MINE=x", "ARTIST=a",
                                                           "tracknumber=7", "DATE=2020"}));
}

TEST(PackageEditsVorbis, SyncKeysAreTheFieldKeysAndThreeMore) {
  const auto keys = vorbis_sync_keys();
  // The positions are pinned. The three added keys stand at 22 to 24, and each key must have a
  // Vorbis name, or a change to it could not be written to the comments.
  EXPECT_EQ(keys[17], GenericItemKey::Bpm);
  EXPECT_EQ(keys[22], GenericItemKey::Year);
  EXPECT_EQ(keys[23], GenericItemKey::TrackTotal);
  EXPECT_EQ(keys[24], GenericItemKey::DiscTotal);
  for (const GenericItemKey key : keys)
    EXPECT_TRUE(has_native_name(TagType::VorbisComments, key)) << generic_item_key_name(key);
}

TEST(PackageEditsVorbis, PicturesKeepTheirInformationAndTypes1And2OnceEach) {
  const auto png = tags::testing::png_header(3, 5);
  auto picture = [&](std::uint8_t type, std::string description) {
    GenericPicture p;
    p.type = type;
    p.mime = "image/png";
    p.mime_kind = PictureMimeKind::kPng;
    p.description = std::move(description);
    p.data = std::make_shared<const Bytes>(png);
    return p;
  };
  VorbisCommentList list;
  // The image is 3 by 5, so the stored 7s cannot come from its bytes. If 7x7 appears in the
  // result, the stored information was kept and not computed again.
  list.pictures.push_back({picture(3, "front"), PictureInformation{7, 7, 7, 7}});
  const GenericTag before = vorbis_tag(list);
  GenericTag after = before;
  // Types 1 and 2 occur twice here, and each may stand in the list once. The later picture takes
  // the place of the earlier: "c" goes where "a" stood and "d" where "b" stood, around the
  // unchanged front picture.
  after.pictures = {picture(1, "a"), picture(3, "front"), picture(2, "b"), picture(1, "c"),
                    picture(2, "d")};
  ASSERT_TRUE(sync_vorbis_comments(list, before, after).ok());
  std::vector<std::string> got;
  for (const auto& p : list.pictures)
    got.push_back(std::to_string(p.picture.type) + *p.picture.description + ":" +
                  std::to_string(p.info.width) + "x" + std::to_string(p.info.height));
  EXPECT_EQ(got, (std::vector<std::string>{"1c:3x5", "3front:7x7", "2d:3x5"}));
  // Equal pictures: nothing moves.
  VorbisCommentList same = list;
  const GenericTag now = vorbis_tag(same);
  ASSERT_TRUE(sync_vorbis_comments(same, now, now).ok());
  EXPECT_EQ(same.pictures.size(), list.pictures.size());
}

TEST(PackageEditsVorbis, CustomEditsFollowTheStoredValues) {
  struct Case {
    const char* edits;
    std::vector<std::string> comments;
  };
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"Karaoke_Provider", "A"}, {"TITLE", "t"}, {"KARAOKE_PROVIDER", "B"}, {"ÄLT", "kept"}};
  // Names match without regard to ASCII case, and the values of all matching comments form one
  // list, here A then B. An equal list changes nothing, not even the spelling. A different order
  // removes both comments and appends the new ones under the edit's spelling. An empty list
  // removes the name, or does nothing when it is not stored.
  const std::vector<Case> cases = {
      {R"({"KARAOKE_PROVIDER":["A","B"]})",
       {"Karaoke_Provider=A", "TITLE=t", "KARAOKE_PROVIDER=B", "ÄLT=kept"}},
      {R"({"KARAOKE_PROVIDER":["B","A"]})",
       {"TITLE=t", "ÄLT=kept", "KARAOKE_PROVIDER=B", "KARAOKE_PROVIDER=A"}},
      {R"({"karaoke_provider":[]})", {"TITLE=t", "ÄLT=kept"}},
      {R"({"NEW":["1","2"],"Other":[]})",
       {"Karaoke_Provider=A", "TITLE=t", "KARAOKE_PROVIDER=B", "ÄLT=kept", "NEW=1", "NEW=2"}},
  };
  for (const Case& c : cases) {
    VorbisCommentList list;
    for (const auto& [n, v] : stored) list.comments.push_back({n, v});
    auto edits = platform::parse_json(c.edits);
    ASSERT_TRUE(apply_vorbis_custom_edits(list, edits->as_object()).ok()) << c.edits;
    EXPECT_EQ(comment_texts(list), c.comments) << c.edits;
  }
}

TEST(PackageEditsVorbis, BudgetCountsAsTheRuleSays) {
  VorbisCommentList list;
  list.vendor = "vendor";                         // 6
  list.comments = {{"TITLE", "abc"}, {"X", ""}};  // 4+5+3, 4+1
  GenericPicture picture;
  picture.description = "desc";  // 4
  picture.mime = "image/png";    // not counted
  picture.data = std::make_shared<const Bytes>(Bytes(10, 0));
  list.pictures.push_back({picture, {}});
  // The sum is 229. It has a fixed 64, the vendor's length, 4 plus name and value for each
  // comment, and 128 plus data and description for each picture.
  EXPECT_EQ(vorbis_metadata_budget(list), 64u + 6 + 12 + 5 + 128 + 10 + 4);
}

// A FLAC whose metadata budget after a title edit is 16 MiB plus `over`.
std::string budget_outcome(std::int64_t over) {
  const std::string vendor = "v";
  // 64 + 1 + (4 + 5 + title) + (128 + picture) == 16 MiB + over
  const std::size_t title = 1000;
  // The parts besides the picture come to 1202 bytes, so with over = 0 the picture needs 16777216
  // - 1202 = 16776014. It is part of the file because a picture in a plan may have 8 MiB at most.
  const std::uint64_t picture = MAX_VORBIS_METADATA_BYTES + over - 64 - 1 - 9 - title - 128;
  // png_header puts 24 bytes before the filler, so they are taken off to reach the exact length.
  Bytes data = tags::testing::png_header(2, 2, static_cast<std::size_t>(picture) - 24);
  const Bytes file = flac_file({{4, vorbis_comment_block(vendor, {{"TITLE", "t"}})},
                                {6, flac_picture(3, "image/png", "", data)}});
  MemoryStream host(file);
  // Before the edit the title is one byte long and the budget is 999 bytes lower, so it is the new
  // title that reaches the limit or passes it.
  return edit_hosted(host, "{\"title\":\"" + std::string(title, 'x') + "\"}");
}

// The two calls differ by a single byte of picture data, which pins the limit as inclusive.
TEST(PackageEditsVorbis, BudgetOf16MiBPassesAndOneByteMoreFails) {
  EXPECT_EQ(budget_outcome(1), "Vorbis metadata exceeds 16 MiB");
  const std::string exact = budget_outcome(0);
  EXPECT_EQ(exact, "ok");
}

TEST(PackageEditsVorbis, TheListWinsOverThePlainTextAndReachesTheNativeList) {
  // The year is stored under both YEAR and DATE, and the edit must leave one DATE in place of the
  // two.
  MemoryStream host(flac_with({{"ARTIST", "old"}, {"YEAR", "1990"}, {"DATE", "1991"}}));
  PackageRead edited;
  const std::string outcome = edit_hosted(
      host, R"({"artist":"plain","year":"2000","__values":{"artist":["one","two"]}})", &edited);
  EXPECT_EQ(outcome, "ok");
  ASSERT_TRUE(edited.vorbis.has_value());
  std::vector<std::string> got = comment_texts(*edited.vorbis);
  // Sorted because this test is about which comments exist, not about their order.
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<std::string>{"ARTIST=one", "ARTIST=two", "DATE=2000"}));
}

TEST(PackageEditsVorbis, AnUnchangedListIsNotWritten) {
  const Bytes file = flac_with({{"TITLE", "same"}, {"MINE", "x"}});
  MemoryStream host(file);
  // The plan names a field, a custom name and an empty value list, each matching what is stored.
  // Without a difference the file is not written again, not even with equal bytes.
  ASSERT_EQ(edit_hosted(host, R"({"title":"same","__custom":{"MINE":["x"]},"__values":{}})"), "ok");
  EXPECT_TRUE(host.holds(file));
  EXPECT_FALSE(wrote_anything(host));
}

TEST(PackageEditsVorbis, PictureInformationFromPngAndJpeg) {
  // With no filler the header stops after the height. The five bytes added next complete the IHDR
  // fields: bit depth, colour type, compression, filter and interlace. Three channels of 8 bits
  // give the depth of 24, and an image without a palette reports 0 colours.
  Bytes png = tags::testing::png_header(640, 480, 0);
  png.insert(png.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  const PictureInformation p = picture_information_of(png);
  EXPECT_EQ(std::vector<std::uint32_t>({p.width, p.height, p.color_depth, p.num_colors}),
            std::vector<std::uint32_t>({640, 480, 24, 0}));
  const auto jpeg = tags::testing::jpeg({tags::testing::jpeg_frame_header(33, 44)});
  const PictureInformation j = picture_information_of(jpeg);
  EXPECT_EQ(std::vector<std::uint32_t>({j.width, j.height, j.color_depth}),
            std::vector<std::uint32_t>({33, 44, 8}));
  // A format that is neither PNG nor JPEG gives a width of zero and no error.
  EXPECT_EQ(picture_information_of(bytes_of("GIF89a")).width, 0u);
}

}  // namespace
}  // namespace kesu::media
