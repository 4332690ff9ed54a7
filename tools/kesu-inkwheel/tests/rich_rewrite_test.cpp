/*
 * Builds small ID3 tags in memory, applies JSON edit plans to them through apply_id3_edits and
 * checks the rewritten tag or the error message. Most results pass through describe(), which
 * parses the new bytes again and names each frame either by its index in the old tag or by its new
 * body. One short string thus shows what was kept, dropped, moved and written. Where a plan has to
 * repeat existing pictures, lyrics or chapters, the tests take the records from an inspection of
 * the same tag and then change them. Further tests stand at the limits for sizes, counts and
 * padding.
 */
#include "tags/rich_rewrite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "tags/chapter_repair.hpp"
#include "tags/chapters.hpp"
#include "edit_fixtures.hpp"
#include "json_writer.hpp"
#include "tags/lyrics.hpp"
#include "picture_builder.hpp"
#include "tags/rich.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::JsonObject;
using testing::bytes_of;
using testing::cat;
using testing::chap;
using testing::ctoc;
using testing::hex;
using testing::json;
using testing::outcome;
using testing::parse;
using testing::TagBuilder;

// The plan must be a JSON object, since its members are handed on as the edits.
Result<Bytes> rewrite_json(const Id3Tag& tag, const Json& plan) {
  return apply_id3_edits(tag, plan.as_object());
}
Result<Bytes> rewrite(const Id3Tag& tag, std::string_view plan) {
  return rewrite_json(tag, json(plan));
}

// The frames of a rewritten tag in order: "#i" for a frame byte-equal to
// frame i of `old`, "ID[body hex]" for any other; or the failure message.
std::string describe(const Id3Tag& old, const Result<Bytes>& bytes) {
  // A refused edit and an unreadable result both turn into text, so tables can hold frame lists
  // and error messages in the same column.
  if (!bytes.ok()) return bytes.error();
  auto again = parse_id3v2_tag(*bytes);
  if (!again.ok()) return "unreadable: " + again.error();
  std::string out;
  for (const Id3Frame& frame : again->frames) {
    if (!out.empty()) out += ' ';
    // The whole raw frame is compared, header and flags included, so a frame with the same body
    // but other flags does not count as kept. The first match wins: equal frames in the old tag
    // all show the lowest index among them.
    const auto same = std::find_if(old.frames.begin(), old.frames.end(), [&](const Id3Frame& f) {
      return std::ranges::equal(f.raw(), frame.raw());
    });
    if (same != old.frames.end()) {
      out += "#" + std::to_string(same - old.frames.begin());
    } else {
      out += std::string(frame.id()) + "[" + hex(frame.body()) + "]";
    }
  }
  return out;
}

// "#0 #1 ..." for the `n` frames of a tag, leaving out `dropped`.
std::string kept(std::size_t n, std::initializer_list<std::size_t> dropped = {}) {
  // For example, kept(4, {1}) gives "#0 #2 #3". The indexes are those of the old tag and are not
  // renumbered after a drop.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
    if (!out.empty()) out += ' ';
    out += "#" + std::to_string(i);
  }
  return out;
}

// A new frame as describe() shows it.
std::string fresh(std::string_view id, const Bytes& body) {
  // The leading space lets the result be appended to kept(...) directly. It would not match
  // describe() at the very start of a list.
  return " " + std::string(id) + "[" + hex(body) + "]";
}

Bytes latin1(std::string_view text) { return cat({Bytes{0}, bytes_of(text)}); }

// Encoding byte, description, one zero byte, value: the TXXX body in Latin-1, which has a one-byte
// terminator.
Bytes user_text(std::string_view description, std::string_view value) {
  return cat({Bytes{0}, bytes_of(description), Bytes{0}, bytes_of(value)});
}

// Frames: 0 TIT2, 1 TPE1 of two values, 2 TDRC, 3 TYER, 4 COMM without and 5
// with a descriptor, 6 TXXX CATALOGNUMBER, 7 TXXX MOOD, 8 TXXX mood, 9 TCOM,
// 10 an unknown frame.
constexpr std::size_t FIELD_FRAMES = 11;
// Both versions get the same frames, including TDRC and TYER together, so one set of indexes
// serves every case. The padding at the end must not appear in the rewritten tag.
Id3Tag field_tag(std::uint8_t version) {
  TagBuilder builder(version);
  builder.add("TIT2", latin1("Same"))
      .add("TPE1", latin1(std::string_view("P\0Q", 3)))
      .add("TDRC", latin1("2001"))
      .add("TYER", latin1("1999"))
      .add("COMM", cat({Bytes{0}, bytes_of("eng"), Bytes{0}, bytes_of("old")}))
      .add("COMM", cat({Bytes{0}, bytes_of("eng"), bytes_of("desc"), Bytes{0}, bytes_of("keep")}))
      .add("TXXX", user_text("CATALOGNUMBER", "C1"))
      .add("TXXX", user_text("MOOD", "calm"))
      .add("TXXX", user_text("mood", "low"))
      .add("TCOM", latin1("Comp"))
      .add("ZZZZ", Bytes{1, 2, 3})
      .padding(32);
  return parse(builder);
}

TEST(RichRewrite, EmptyPlanRebuildsTheSameFrames) {
  for (std::uint8_t version : {3, 4}) {
    const Id3Tag tag = field_tag(version);
    auto out = rewrite(tag, "{}");
    ASSERT_TRUE(out.ok()) << out.error();
    // The expected frame area is the old raw frames joined in order, so an empty plan may neither
    // re-encode nor reorder anything.
    Bytes area;
    for (const Id3Frame& frame : tag.frames)
      area.insert(area.end(), frame.raw().begin(), frame.raw().end());
    // Header of the tag's version, flags 0, the frames without the old padding.
    const auto n = static_cast<std::uint32_t>(area.size());
    // The size is stored with seven bits in each byte, highest first: 200 bytes would be 00 00 01
    // 48, as 200 = 1 * 128 + 72. The first byte needs no mask because this small area is far below
    // 2^28.
    const Bytes header = {'I',
                          'D',
                          '3',
                          version,
                          0,
                          0,
                          std::uint8_t(n >> 21),
                          std::uint8_t((n >> 14) & 0x7F),
                          std::uint8_t((n >> 7) & 0x7F),
                          std::uint8_t(n & 0x7F)};
    EXPECT_EQ(hex(*out), hex(cat({header, area}))) << int(version);
  }
  // No tag at all gives an empty version 4 tag.
  auto empty = apply_id3_edits(Id3Tag{}, JsonObject());
  ASSERT_TRUE(empty.ok());
  // Ten bytes of header with a size of zero, and no frame or padding behind it.
  EXPECT_EQ(hex(*empty), "49 44 33 04 00 00 00 00 00 00");
}

TEST(RichRewrite, FieldEdits) {
  const std::string all = kept(FIELD_FRAMES);
  struct Case {
    std::string plan;
    std::string v4;
    std::string v3;
  } cases[] = {
      {R"({"title":"Same"})", all, all},
      {R"({"title":" \tSame\u3000"})", all, all},
      {R"({"title":"   "})", kept(FIELD_FRAMES, {0}), kept(FIELD_FRAMES, {0})},
      {R"({"title":"New"})",
       kept(FIELD_FRAMES, {0}) + fresh("TIT2", cat({Bytes{3}, bytes_of("New")})),
       kept(FIELD_FRAMES, {0}) + " TIT2[01 FF FE 4E 00 65 00 77 00]"},
      // The inspection's text of a two-valued artist is its first value.
      {R"({"artist":"P"})", all, all},
      {R"({"artist":" X "})", kept(FIELD_FRAMES, {1}) + " TPE1[03 58]",
       kept(FIELD_FRAMES, {1}) + " TPE1[01 FF FE 58 00]"},
      {R"({"year":"2024"})",
       kept(FIELD_FRAMES, {2, 3}) + fresh("TDRC", cat({Bytes{3}, bytes_of("2024")})),
       kept(FIELD_FRAMES, {2, 3}) + " TYER[01 FF FE 32 00 30 00 32 00 34 00]"},
      // Only the comment without a descriptor is the field's.
      {R"({"comment":"New"})", kept(FIELD_FRAMES, {4}) + " COMM[03 65 6E 67 00 4E 65 77]",
       kept(FIELD_FRAMES, {4}) + " COMM[01 65 6E 67 FF FE 00 00 FF FE 4E 00 65 00 77 00]"},
      {R"({"comment":""})", kept(FIELD_FRAMES, {4}), kept(FIELD_FRAMES, {4})},
      {R"({"catalog":"C2"})",
       kept(FIELD_FRAMES, {6}) +
           fresh("TXXX", cat({Bytes{3}, bytes_of("CATALOGNUMBER"), Bytes{0}, bytes_of("C2")})),
       kept(FIELD_FRAMES, {6}) +
           " TXXX[01 FF FE 43 00 41 00 54 00 41 00 4C 00 4F 00 47 00 4E 00 55 00 4D 00 42 00 "
           "45 00 52 00 00 00 FF FE 43 00 32 00]"},
      // Field frames follow the kept ones in plan order.
      {R"({"album":"L","title":"T"})", kept(FIELD_FRAMES, {0}) + " TALB[03 4C] TIT2[03 54]",
       kept(FIELD_FRAMES, {0}) + " TALB[01 FF FE 4C 00] TIT2[01 FF FE 54 00]"},
      {R"({"__values":{"artist":["A","B"]}})", kept(FIELD_FRAMES, {1}) + " TPE1[03 41 00 42]",
       "artist: multiple-value editing unavailable for this tag"},
      {R"({"__values":{"artist":["P","Q"]}})", all,
       "artist: multiple-value editing unavailable for this tag"},
      {R"({"__values":{"artist":[]}})", kept(FIELD_FRAMES, {1}),
       "artist: multiple-value editing unavailable for this tag"},
      // A changed list replaces the single value; the current list leaves it.
      {R"({"artist":"X","__values":{"artist":["A","B"]}})",
       kept(FIELD_FRAMES, {1}) + " TPE1[03 41 00 42]",
       "artist: multiple-value editing unavailable for this tag"},
      {R"({"__values":{"artist":["P","Q"]},"artist":"X"})",
       kept(FIELD_FRAMES, {1}) + " TPE1[03 58]",
       "artist: multiple-value editing unavailable for this tag"},
      // Custom names are matched exactly.
      {R"({"__custom":{"MOOD":[]}})", kept(FIELD_FRAMES, {7}), kept(FIELD_FRAMES, {7})},
      {R"({"__custom":{"MOOD":["calm"]}})", all, all},
      {R"({"__custom":{"MOOD":["a","b"]}})",
       kept(FIELD_FRAMES, {7}) + " TXXX[03 4D 4F 4F 44 00 61 00 62]",
       "ID3v2.3 custom fields support one value; explicit conversion is required for lists"},
      {R"({"__custom":{"New":["x"]},"bpm":"120"})",
       all + " TBPM[03 31 32 30] TXXX[03 4E 65 77 00 78]",
       all +
           " TBPM[01 FF FE 31 00 32 00 30 00] TXXX[01 FF FE 4E 00 65 00 77 00 00 00 FF FE 78 00]"},
  };
  // Both calls of field_tag() build the same bytes, so describe() can match the rewritten frames
  // against a second copy of the tag.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(field_tag(4), rewrite(field_tag(4), c.plan)), c.v4) << c.plan;
    EXPECT_EQ(describe(field_tag(3), rewrite(field_tag(3), c.plan)), c.v3) << c.plan;
  }
}

TEST(RichRewrite, PlanChecks) {
  // Gives a plan with n distinct custom names, K0 and up, each with one valid value, so that the
  // count alone decides between 128 and 129.
  const auto custom_members = [](std::size_t n) {
    JsonObject custom;
    for (std::size_t i = 0; i < n; ++i) custom.set("K" + std::to_string(i), json(R"(["v"])"));
    JsonObject plan;
    plan.set("__custom", Json(std::move(custom)));
    return Json(std::move(plan));
  };
  // Sets the text directly instead of writing JSON source, which suits titles of 65536 and 65537
  // letters.
  const auto title_of = [](std::string text) {
    JsonObject plan;
    plan.set("title", Json(std::move(text)));
    return Json(std::move(plan));
  };
  // Each record lacks its picture data, yet the expected message is the one about the count: the
  // length of the list is judged before its pictures.
  JsonObject sixty_five;
  sixty_five.set("__artwork", Json(Json::Array(65, json(R"({"mime":"image/png"})"))));
  // The word "ok" stands for success. Each plan yields one message, so a plan with two faults also
  // fixes which check comes first. The names reserved for catalog and barcode are refused in
  // another letter case too, and even with an empty list.
  struct Case {
    Json plan;
    std::string message;
  } cases[] = {
      {json(R"({"bogus":"x"})"), "Unknown metadata field: bogus"},
      {json(R"({"__dffnative":{}})"), "Unknown metadata field: __dffnative"},
      {json(R"({"Title":"x"})"), "Unknown metadata field: Title"},
      {json(R"({"title":1})"), "Metadata fields must be strings"},
      {json(R"({"title":null})"), "Metadata fields must be strings"},
      {json(R"({"title":"a\u0000b"})"), "Invalid metadata text"},
      {title_of(std::string(65536, 'x')), "ok"},
      {title_of(std::string(65537, 'x')), "Invalid metadata text"},
      // Plan order decides among top-level members; they come before "__values".
      {json(R"({"__values":null,"title":1})"), "Metadata fields must be strings"},
      {json(R"({"__values":null})"), "__values must be an object"},
      {json(R"({"__values":[]})"), "__values must be an object"},
      {json(R"({"__values":{"artist":"A"}})"), "Values must be an array"},
      {json(R"({"__values":{"artist":[""]}})"),
       "Each value must contain 1\u20134096 characters and no NUL"},
      {json(R"({"__values":{"year":["1"]}})"),
       "year: multiple-value editing unavailable for this tag"},
      {json(R"({"__values":{"bogus":["1"]}})"),
       "bogus: multiple-value editing unavailable for this tag"},
      {json(R"({"__custom":[]})"), "__custom must be an object"},
      {custom_members(128), "ok"},
      {custom_members(129), "At most 128 custom edits are supported"},
      {json(R"({"__custom":{" X":["a"]}})"),
       "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
       "characters"},
      {json(R"({"__custom":{"Barcode":["1"]}})"), "Use the dedicated field for catalog/barcode"},
      {json(R"({"__custom":{"catalogNumber":[]}})"), "Use the dedicated field for catalog/barcode"},
      {json(R"({"__custom":{"MOOD":"x"}})"), "Values must be an array"},
      {json(R"({"__artwork":{}})"), "Artwork must be an array"},
      {json(R"({"__artwork":null})"), "Artwork must be an array"},
      {Json(std::move(sixty_five)), "At most 64 pictures are supported"},
      {json(R"({"__artwork":[{"sourceIndex":0}]})"), "Picture MIME required"},
      {json(R"({"__lyrics":{}})"), "__lyrics must be an array"},
      {json(R"({"__chapters":1})"), "__chapters must be an array"},
      {json(R"({"__chapterRepair":{}})"), "Chapter repair requires its complete approved target"},
      {json(R"({"__chapterRepair":1,"__chapters":[]})"), "Chapter repair must be an object"},
      // The lyrics are judged before the chapters.
      {json(R"({"__chapters":1,"__lyrics":1})"), "__lyrics must be an array"},
  };
  // Version 4 is used because version 3 refuses multiple values for the artist before it looks at
  // them, which would hide the checks on the values.
  const Id3Tag tag = field_tag(4);
  for (const Case& c : cases)
    EXPECT_EQ(outcome(rewrite_json(tag, c.plan)), c.message)
        << platform::to_compact_json(c.plan).substr(0, 80);
}

// Flags keep a frame from being read as text. Setting a field that such a frame may hold is
// refused, whereas an empty value for it is accepted because the field already shows as empty.
TEST(RichRewrite, FlaggedFramesProtectTheirFields) {
  TagBuilder builder(4);
  builder.add("TIT2", latin1("T"))
      .add("TCOM", latin1("C"), {0x40, 0})
      .add("TXXX", user_text("OTHER", "o"), {0, 0x01});
  // TCOM has a bit set in its first flag byte and the TXXX in its second, so both bytes are
  // covered. TIT2 has none and stays editable.
  const Id3Tag tag = parse(builder);
  const struct {
    const char* plan;
    const char* message;
  } cases[] = {
      {R"({"composer":"X"})", "Flagged TCOM cannot be edited"},
      // The inspection shows no text for a flagged frame, so its own text is an edit.
      {R"({"composer":"C"})", "Flagged TCOM cannot be edited"},
      {R"({"composer":""})", "ok"},
      // Any flagged user text might be the catalog's.
      {R"({"catalog":"1"})", "Flagged CATALOGNUMBER cannot be edited"},
      {R"({"barcode":"1"})", "Flagged BARCODE cannot be edited"},
      {R"({"barcode":""})", "ok"},
      {R"({"title":"New"})", "ok"},
      // Custom edits need every user text readable, even an edit that changes nothing.
      {R"({"__custom":{"X":[]}})",
       "Opaque/flagged user text prevents custom editing; original preserved"},
      {R"({"__custom":{}})", "ok"},
      // The custom checks come before the protection of fields.
      {R"({"__custom":{"X":[]},"composer":"X"})",
       "Opaque/flagged user text prevents custom editing; original preserved"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(rewrite(tag, c.plan)), c.message) << c.plan;
  // The untouched flagged frames stay as they are.
  EXPECT_EQ(describe(tag, rewrite(tag, R"({"title":"N"})")), "#1 #2 TIT2[03 4E]");
}

TEST(RichRewrite, UnreadableCommentOfAnEditedComment) {
  // Tags that did not come through the parser may hold comments it refuses.
  const auto tag_with = [](Bytes body) {
    // The tag is put together by hand from one raw frame, without parse_id3v2_tag, which would
    // turn such a comment away.
    Id3Tag tag;
    tag.version = 3;
    Bytes raw;
    append_id3_frame(raw, "COMM", body, 3);
    tag.frames.push_back(Id3Frame::from_raw(std::move(raw)));
    return tag;
  };
  // The body claims UTF-16, but its descriptor starts with 'A' 00 where the byte order mark
  // belongs.
  const Id3Tag no_bom =
      tag_with(cat({Bytes{1}, bytes_of("eng"), Bytes{'A', 0, 0, 0}, bytes_of("x")}));
  EXPECT_EQ(outcome(rewrite(no_bom, R"({"comment":"y"})")), "UTF-16 ID3 text requires a BOM");
  // The same comment does not hinder a title edit, as its content matters just when the comment
  // itself is edited.
  EXPECT_EQ(outcome(rewrite(no_bom, R"({"title":"y"})")), "ok");
  // Three bytes hold the encoding and two of the three language letters, too few for a comment.
  const Id3Tag short_body = tag_with(Bytes{0, 'e', 'n'});
  EXPECT_EQ(outcome(rewrite(short_body, R"({"comment":"y"})")), "Truncated ID3 comment");
  // After the language "eng" the descriptor "desc" runs to the end of the body without a zero
  // byte.
  const Id3Tag open = tag_with(cat({Bytes{0}, bytes_of("engdesc")}));
  EXPECT_EQ(outcome(rewrite(open, R"({"comment":"y"})")),
            "Missing ID3 comment descriptor terminator");
}

TEST(RichRewrite, CommentWithABareUtf16DescriptorIsTheField) {
  // 00 00 for the empty description, the mark only before the text.
  auto tag = parse_id3v2_tag(
      TagBuilder(3)
          .add("COMM", cat({Bytes{1}, bytes_of("eng"), Bytes{0, 0}, Bytes{0xFF, 0xFE, 'x', 0}}))
          .build());
  ASSERT_TRUE(tag.ok()) << tag.error();
  // The old frame counts as having no descriptor and is replaced, not joined by a second comment.
  // The new one carries a mark before the empty descriptor as well as before the text.
  EXPECT_EQ(describe(*tag, rewrite(*tag, R"({"comment":"y"})")),
            "COMM[01 65 6E 67 FF FE 00 00 FF FE 79 00]");
  // An edit elsewhere leaves the comment exactly as it was, with its unmarked descriptor.
  EXPECT_EQ(describe(*tag, rewrite(*tag, R"({"title":"t"})")),
            "#0 TIT2[01 FF FE 74 00]");
}

TEST(RichRewrite, OnlyReadableUserTextsCarryTheCatalog) {
  // A catalog description over values that do not decode is no catalog frame.
  TagBuilder builder(4);
  // The byte FF cannot occur in UTF-8, so the value of this first frame does not decode even
  // though its description does.
  builder.add("TXXX", cat({Bytes{3}, bytes_of("CATALOGNUMBER"), Bytes{0, 0xFF}}))
      .add("TXXX", user_text("CATALOGNUMBER", "C1"))
      .add("TXXX", user_text("CATALOG", "x"));
  const Id3Tag tag = parse(builder);
  // Frame 1 alone is replaced. Frame 0 stays because it is unreadable, and frame 2 because
  // "CATALOG" is a different description.
  EXPECT_EQ(describe(tag, rewrite(tag, R"({"catalog":"C2"})")),
            "#0 #2" + fresh("TXXX",
                            cat({Bytes{3}, bytes_of("CATALOGNUMBER"), Bytes{0}, bytes_of("C2")})));
}

// ---- Pictures ----

Bytes png(std::uint32_t side, std::size_t filler = 8) {
  // A square PNG header followed by filler bytes. The side sets the pixel size, the filler the
  // amount of data, so both limits can be tested without real images.
  return testing::png_header(side, side, filler);
}

Bytes apic(std::uint8_t type, std::string_view description, const Bytes& data) {
  // The zero in Bytes{0, type} ends the MIME text. The type byte follows it, then the description
  // with its own terminator and the data.
  return cat(
      {Bytes{0}, bytes_of("image/png"), Bytes{0, type}, bytes_of(description), Bytes{0}, data});
}

// The record has no "sourceIndex", which marks it as a new picture rather than one kept from the
// tag.
Json new_picture(std::uint64_t type, std::string_view description, const Bytes& data) {
  JsonObject picture;
  picture.set("mime", Json("image/png"));
  picture.set("type", Json(type));
  picture.set("description", Json(description));
  picture.set("data", Json(platform::encode_base64(data)));
  return Json(std::move(picture));
}

// The list is the complete set of pictures wanted: an existing picture that is left out of it is
// removed.
Json artwork_plan(Json::Array pictures) {
  JsonObject plan;
  plan.set("__artwork", Json(std::move(pictures)));
  return Json(std::move(plan));
}

// Frames: 0 TIT2, 1 APIC front cover "Cover", 2 APIC back cover "Back", 3 TALB.
Id3Tag picture_tag(std::uint8_t version) {
  // A text frame stands on each side of the pictures, so a test can tell a picture that stayed in
  // place (#1 between #0 and #3) from one that moved behind the kept frames.
  TagBuilder builder(version);
  builder.add("TIT2", latin1("S"))
      .add("APIC", apic(3, "Cover", png(2)))
      .add("APIC", apic(4, "Back", png(3)))
      .add("TALB", latin1("A"));
  return parse(builder);
}

TEST(RichRewrite, Pictures) {
  const Id3Tag tag = picture_tag(4);
  // The array is held by value, because the inspection it comes from is a temporary that ends with
  // this statement.
  const Json::Array artwork = inspect_id3_tag(tag).get("artwork")->as_array();
  ASSERT_EQ(artwork.size(), 2u);
  const Json& cover = artwork[0];
  const Json& back = artwork[1];
  const Bytes data = png(1);
  // The front cover as version 4 writes it: encoding 3, then MIME, type 3, description and the new
  // data.
  const std::string new_cover =
      fresh("APIC",
            cat({Bytes{3}, bytes_of("image/png"), Bytes{0, 3}, bytes_of("Cover"), Bytes{0}, data}));
  // The record still has the old cover's data, but the new description no longer agrees with the
  // frame. It is therefore written anew instead of being kept byte for byte.
  Json changed_cover = cover;
  changed_cover.as_object().set("description", Json("Other"));
  // A list equal to the inspection leaves the pictures between the other frames. Any accepted
  // change moves them all behind "#0 #3", in the order of the list. A new picture may not share
  // both type and description with another in the list; the description is compared after trimming
  // but with letter case, so " Cover " clashes with "Cover" and "cover" does not.
  struct Case {
    const char* label;
    Json::Array list;
    std::string expected;
  } cases[] = {
      {"echo", {cover, back}, "#0 #1 #2 #3"},
      {"reordered", {back, cover}, "#0 #3 #2 #1"},
      {"removed", {back}, "#0 #3 #2"},
      {"none", {}, "#0 #3"},
      // A kept picture stands where the list puts it, byte for byte.
      {"new first",
       {new_picture(5, "Band", data), cover},
       "#0 #3" +
           fresh("APIC", cat({Bytes{3}, bytes_of("image/png"), Bytes{0, 5}, bytes_of("Band"),
                              Bytes{0}, data})) +
           " #1"},
      // A changed record is a new picture; the old cover goes, so its type and
      // description are free.
      {"replaced", {new_picture(3, "Cover", data), back}, "#0 #3" + new_cover + " #2"},
      {"changed record",
       {changed_cover},
       "#0 #3" + fresh("APIC", cat({Bytes{3}, bytes_of("image/png"), Bytes{0, 3}, bytes_of("Other"),
                                    Bytes{0}, png(2)}))},
      {"only a source", {json(R"({"sourceIndex":1})")}, "Picture MIME required"},
      {"kept twice", {cover, back, cover}, "Repeated picture source index"},
      {"repeats a kept one",
       {cover, new_picture(3, "Cover", data)},
       "Duplicate picture type/description"},
      {"kept one after it",
       {new_picture(3, " Cover ", data), cover},
       "Duplicate picture type/description"},
      {"two new alike",
       {new_picture(7, "X", data), new_picture(7, "X", data)},
       "Duplicate picture type/description"},
      {"other type",
       {cover, new_picture(4, "Cover", data)},
       "#0 #3 #1" + fresh("APIC", cat({Bytes{3}, bytes_of("image/png"), Bytes{0, 4},
                                       bytes_of("Cover"), Bytes{0}, data}))},
      {"other case",
       {cover, new_picture(3, "cover", data)},
       "#0 #3 #1" + fresh("APIC", cat({Bytes{3}, bytes_of("image/png"), Bytes{0, 3},
                                       bytes_of("cover"), Bytes{0}, data}))},
      {"bad picture",
       {cover, new_picture(3, "Big", png(5000))},
       "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels"},
  };
  // The loop variable is not const because each list is moved into its plan; a case can therefore
  // be used once.
  for (Case& c : cases)
    EXPECT_EQ(describe(tag, rewrite_json(tag, artwork_plan(std::move(c.list)))), c.expected)
        << c.label;

  // Version 3 writes UTF-16 descriptions.
  const Id3Tag v3 = picture_tag(3);
  // The encoding byte 01 covers the description alone: the MIME text stays at one byte per letter
  // with a single zero, while "Ab" takes a mark, two bytes per letter and a double zero. The
  // picture type 00 stands between them.
  EXPECT_EQ(
      describe(v3, rewrite_json(v3, artwork_plan({new_picture(0, "Ab", data)}))),
      "#0 #3 APIC[01 69 6D 61 67 65 2F 70 6E 67 00 00 FF FE 41 00 62 00 00 00 " + hex(data) + "]");
}

TEST(RichRewrite, PicturesAlreadySharingADescriptionStay) {
  TagBuilder builder(4);
  // Both pictures have type 3 and an empty description, a pair that could not be added through a
  // plan.
  builder.add("APIC", apic(3, "", png(2))).add("APIC", apic(3, "", png(3)));
  const Id3Tag tag = parse(builder);
  const Json::Array artwork = inspect_id3_tag(tag).get("artwork")->as_array();
  // Swapping them is a real change, yet it passes: two kept pictures are not held against each
  // other.
  EXPECT_EQ(describe(tag, rewrite_json(tag, artwork_plan({artwork[1], artwork[0]}))), "#1 #0");
  // A new picture is compared with the kept ones, so the clash that was tolerated between old
  // frames is refused here.
  EXPECT_EQ(outcome(rewrite_json(tag, artwork_plan({artwork[1], new_picture(3, "", png(1))}))),
            "Duplicate picture type/description");
}

TEST(RichRewrite, ArtworkEqualToTheInspectionChangesNothing) {
  // 65 pictures: a changed list of that length is refused, an echo is not.
  TagBuilder builder(4);
  // The descriptions P0 to P64 make the frames differ. With equal frames describe() would show #0
  // for each of them.
  for (int i = 0; i < 65; ++i) builder.add("APIC", apic(0, "P" + std::to_string(i), png(1)));
  const Id3Tag tag = parse(builder);
  const Json artwork = *inspect_id3_tag(tag).get("artwork");
  EXPECT_EQ(describe(tag, rewrite_json(tag, artwork_plan(artwork.as_array()))), kept(65));
  Json::Array changed = artwork.as_array();
  // One swap is enough to make the list differ from the inspection, and from then on the limit of
  // 64 applies to its whole length.
  std::swap(changed[0], changed[1]);
  EXPECT_EQ(outcome(rewrite_json(tag, artwork_plan(changed))), "At most 64 pictures are supported");
}

TEST(RichRewrite, PictureDataBounds) {
  const Id3Tag tag = picture_tag(4);
  // Each picture is below the 8 MiB allowed for one, but three of them come to 18 MiB, over the 16
  // MiB allowed together.
  const Bytes six = png(1, 6 * 1024 * 1024);
  EXPECT_EQ(
      outcome(rewrite_json(tag, artwork_plan({new_picture(0, "a", six), new_picture(0, "b", six),
                                              new_picture(0, "c", six)}))),
      "Artwork exceeds 16 MiB");
  // Two pictures of 8 MiB pass the data bound, but not the tag's.
  const Bytes eight = png(1, MAX_PICTURE_BYTES - 24);
  // The data comes to exactly 16 MiB, which the picture limit still accepts. Frame headers, MIME
  // texts and descriptions then push the frame area over its own limit of the same size.
  EXPECT_EQ(outcome(rewrite_json(
                tag, artwork_plan({new_picture(0, "a", eight), new_picture(0, "b", eight)}))),
            "Rewritten tag exceeds 16 MiB");
}

// ---- Bounds of the new tag ----

TEST(RichRewrite, FrameAreaOf16MiB) {
  // One opaque frame, then a 12-byte title frame.
  constexpr std::size_t TITLE_FRAME = 12;
  for (std::size_t extra : {0, 1}) {
    // The opaque frame takes a 10-byte frame header plus its body, and the title frame 12 bytes:
    // 10 for the header, one for the encoding and one for "T". Together they fill MAX_TAG_BYTES
    // exactly when extra is 0 and pass it by one byte when extra is 1.
    const std::size_t body = MAX_TAG_BYTES - ID3_HEADER_BYTES - TITLE_FRAME + extra;
    TagBuilder builder(4);
    builder.add("ZZZZ", Bytes(body, 7));
    const Id3Tag tag = parse(builder);
    auto out = rewrite(tag, R"({"title":"T"})");
    if (extra == 1) {
      EXPECT_EQ(outcome(out), "Rewritten tag exceeds 16 MiB");
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error();
    // The limit covers the frame area without the tag header, so the complete tag may be longer
    // than MAX_TAG_BYTES by those ten bytes.
    EXPECT_EQ(out->size(), ID3_HEADER_BYTES + MAX_TAG_BYTES);
    EXPECT_EQ(describe(tag, out), "#0 TIT2[03 54]");
  }
}

TEST(RichRewrite, NoMoreFramesThanTheParserReads) {
  // The title comes on top of the opaque frames, so tag_of(n) holds n + 1 frames.
  const auto tag_of = [](std::size_t opaque) {
    TagBuilder builder(4);
    builder.add("TIT2", latin1("A"));
    for (std::size_t i = 0; i < opaque; ++i) builder.add("ZZZZ", Bytes{1});
    return parse(builder);
  };
  // 65,536 frames with one title replaced: still 65,536.
  const Id3Tag full = tag_of(MAX_TAG_FRAMES - 1);
  // The old title is dropped before the total is judged; counting the new frame on top of the old
  // ones would give 65,537 and a refusal.
  auto replaced = rewrite(full, R"({"title":"T"})");
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  auto again = parse_id3v2_tag(*replaced);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->frames.size(), MAX_TAG_FRAMES);
  // The title was the first frame and is now the last, since new content follows what is kept.
  EXPECT_EQ(again->frames.back().id(), "TIT2");
  // The tag has no album frame to replace, so this edit would raise the count to 65,537.
  EXPECT_EQ(outcome(rewrite(full, R"({"album":"L"})")), "Rewritten tag exceeds 65536 frames");
  EXPECT_EQ(outcome(rewrite(full, "{}")), "ok");
}

// ---- Padding, lyrics and chapters ----

TEST(RichRewrite, TagsWithChaptersKeepTheirLength) {
  // A tag with chapters is filled up to its old size, for a table of contents as well as for a
  // chapter frame. If the new frames do not fit, it grows and gets no padding: "A longer title"
  // adds 9 bytes to "Title", more than the 4 available. A tag without chapters loses its padding.
  struct Case {
    const char* label;
    const char* frame_id;
    std::size_t padding;
    const char* plan;
    bool padded;
  } cases[] = {
      {"chapter, no edit", "CHAP", 40, "{}", true},
      {"toc, no edit", "CTOC", 40, "{}", true},
      {"chapter, shorter", "CHAP", 0, R"({"title":""})", true},
      {"chapter, longer than the padding", "CHAP", 4, R"({"title":"A longer title"})", false},
      {"no chapters", "ZZZZ", 40, "{}", false},
  };
  for (const Case& c : cases) {
    TagBuilder builder(4);
    builder.add("TIT2", latin1("Title"));
    // The table of contents needs a body of its own kind; the same chapter body goes under both
    // CHAP and ZZZZ, where it is just opaque data.
    builder.add(c.frame_id,
                std::string_view(c.frame_id) == "CTOC" ? ctoc("toc", 3, {"c"}) : chap("c", 0, 5));
    builder.padding(c.padding);
    const Id3Tag tag = parse(builder);
    auto out = rewrite(tag, c.plan);
    ASSERT_TRUE(out.ok()) << c.label << ": " << out.error();
    auto again = parse_id3v2_tag(*out);
    ASSERT_TRUE(again.ok()) << c.label << ": " << again.error();
    // Adds up the raw frames, headers included. With the tag header this is the shortest possible
    // size, so equality with it proves that no padding was written.
    std::size_t frames = 0;
    for (const Id3Frame& frame : again->frames) frames += frame.raw().size();
    if (c.padded) {
      EXPECT_EQ(out->size(), tag.size) << c.label;
    } else {
      // This size is compared with the frames that were read back, not with the old tag, because
      // the result may be longer or shorter than the old one.
      EXPECT_EQ(out->size(), ID3_HEADER_BYTES + frames) << c.label;
    }
  }
  // A tag built in memory, with no size, has no old length to keep.
  Id3Tag loose;
  Bytes raw;
  append_id3_frame(raw, "CHAP", chap("c", 0, 5), 4);
  loose.frames.push_back(Id3Frame::from_raw(raw));
  auto out = apply_id3_edits(loose, JsonObject());
  ASSERT_TRUE(out.ok());
  // Without a recorded size there is no target to fill up to, so even a tag with a chapter gets no
  // padding.
  EXPECT_EQ(out->size(), ID3_HEADER_BYTES + raw.size());
}

TEST(RichRewrite, NewContentOrder) {
  TagBuilder builder(4);
  builder.add("TIT2", latin1("Old"))
      .add("USLT", cat({Bytes{0}, bytes_of("eng"), Bytes{0}, bytes_of("words")}))
      .add("CHAP", chap("c1", 0, 1000))
      .add("APIC", apic(3, "Cover", png(2)))
      .add("TALB", latin1("Album"));
  const Id3Tag tag = parse(builder);
  const TagInspection inspection = inspect_id3_tag(tag);

  // Works on a copy of the inspected records, so the tag and its inspection stay unchanged.
  Json lyrics = *inspection.get("lyrics");
  lyrics.as_array()[0].as_object().set("text", Json("new words"));
  Json chapters = *inspection.get("chapters");
  // The existing c1 stays in the list as inspected and c2 is added after it. One chapter is thus
  // kept and one is new, which puts them at different places in the result.
  chapters.as_array().push_back(json(
      R"({"kind":"chapter","elementId":"c2","startTime":1000,"endTime":2000,"startOffset":null,)"
      R"("endOffset":null,"title":"Two","titlePresent":true,"extraFrames":""})"));
  JsonObject plan;
  plan.set("__lyrics", lyrics);
  plan.set("__chapters", chapters);
  // The new picture is listed before the kept cover, so the list counts as changed and both
  // pictures move behind the kept frames.
  plan.set("__artwork", Json(Json::Array{new_picture(4, "Back", png(1)),
                                         (*inspection.get("artwork")).as_array()[0]}));
  plan.set("__custom", json(R"({"NOTE":["n"]})"));
  // The title is set last in the plan but written first among the new content, so the order of
  // kinds does not follow the order of the plan.
  plan.set("title", Json("New"));
  auto out = apply_id3_edits(tag, plan);
  ASSERT_TRUE(out.ok()) << out.error();
  auto again = parse_id3v2_tag(*out);
  ASSERT_TRUE(again.ok()) << again.error();
  // Frame ids are enough here. The first CHAP is the kept c1 and the second the new c2, and TALB
  // moves up because the old title before it is gone.
  std::string ids;
  for (const Id3Frame& frame : again->frames) ids += std::string(frame.id()) + " ";
  // Kept frames, then fields, custom items, pictures, chapters, lyrics.
  EXPECT_EQ(ids, "CHAP TALB TIT2 TXXX APIC APIC CHAP USLT ");
  // The tag is inspected once more because the ids prove the order but not the content.
  const TagInspection after = inspect_id3_tag(*again);
  EXPECT_EQ(*after.get("fields")->get("title"), Json("New"));
  EXPECT_EQ(after.get("lyrics")->as_array()[0].get("text")->as_string(), "new words");
  EXPECT_EQ(after.get("chapters")->as_array().size(), 2u);
  EXPECT_EQ(*after.get("custom")->as_array()[0].get("key"), Json("NOTE"));
}

TEST(RichRewrite, ReviewedChapterRepair) {
  // A TOC naming a missing chapter makes the chapters writable only by repair.
  TagBuilder builder(4);
  builder.add("TIT2", latin1("Song"))
      .add("CHAP", chap("a", 0, 1000))
      .add("CHAP", chap("b", 1000, 2000))
      .add("CTOC", ctoc("toc", 3, {"a", "gone"}));
  const Id3Tag tag = parse(builder);
  // The records are copied out of the inspection, as they are needed three times: to compute the
  // target, as the repair's "source", and as a wrong target at the end.
  const Json source = *inspect_chapters(tag).get("records");
  // The number 3 is the index of the CTOC among all frames of the tag. The last argument repeats
  // the "rebuildContents" value that the plan carries below.
  auto target = compute_chapter_repair(source.as_array(), json("[3]"), false);
  ASSERT_TRUE(target.ok()) << target.error();
  JsonObject repair;
  repair.set("source", source);
  repair.set("remove", json("[3]"));
  repair.set("rebuildContents", Json(false));
  repair.set("reviewed", Json(true));
  JsonObject plan;
  plan.set("__chapterRepair", Json(repair));
  // The repair needs its complete result beside it: the plan names both what to remove and the
  // records that must remain.
  plan.set("__chapters", *target->get("records"));
  auto out = apply_id3_edits(tag, plan);
  // The removed TOC's frame goes; the tag keeps its length.
  EXPECT_EQ(describe(tag, out), "#0 #1 #2");
  ASSERT_TRUE(out.ok());
  // The two chapters are still there, so the room of the removed table of contents is filled with
  // padding.
  EXPECT_EQ(out->size(), tag.size);
  // The unrepaired records take the place of the target. They do not match what the repair yields
  // from "source" and "remove", so the whole plan is refused.
  plan.set("__chapters", source);
  EXPECT_EQ(outcome(apply_id3_edits(tag, plan)),
            "Chapter repair differs from the approved complete target");
}

}  // namespace
}  // namespace kesu::tags
