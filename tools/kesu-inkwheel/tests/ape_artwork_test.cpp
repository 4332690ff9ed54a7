/*
 * Checks how APE tag items become artwork records and how an edited array of records goes back
 * into a tag. One item is turned into a record first, then a whole tag into entries, and then
 * edits are applied to a tag in place, which yields an error or a flag telling whether it changed.
 * The helpers build both sides of that exchange: a record as the report gives it, with its index
 * and read-only flag, and a new picture as a plan gives it, without them. Many edit tests feed a
 * tag's own records back, so the report format and the edit rules must stay in step.
 */
#include "containers/ape/ape_artwork.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ape_fixtures.hpp"
#include "base64.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "picture_builder.hpp"

namespace kesu::containers {
namespace {

using platform::encode_base64;
using platform::JsonObject;
using platform::to_compact_json;
using tags::testing::jpeg;
using tags::testing::jpeg_frame_header;
using tags::testing::png_header;
using testing::binary_item;
using testing::keys_of;
using testing::picture_value;
using testing::tag_of;
using testing::text_item;

using Keys = std::vector<std::string>;

// Expected both for data that is no valid picture and for a picture whose format cannot be newly
// added, such as a GIF.
const char* const PICTURE_LIMITS =
    "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";

// Takes a view so that a caller can pass an explicit length; a plain literal would end at its
// first 0x00 and drop the bytes after it.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The index is set as an unsigned integer on purpose: the edit compares number types too, so a
// float here would no longer equal a reported record.
Json record(std::string_view mime, std::uint64_t type, std::string_view description,
            const Bytes& data, std::uint64_t source_index, bool read_only) {
  JsonObject out;
  out.set("mime", Json(mime));
  out.set("type", Json(type));
  out.set("description", Json(description));
  out.set("data", Json(encode_base64(data)));
  out.set("sourceIndex", Json(source_index));
  out.set("readOnly", Json(read_only));
  return Json(std::move(out));
}

// A new picture edit as a plan holds it.
Json picture_edit(std::string_view mime, std::uint64_t type, std::string_view description,
                  const Bytes& data) {
  // Without sourceIndex and readOnly the element cannot equal a reported record, so the edit has
  // to build a new item from it.
  JsonObject out;
  out.set("mime", Json(mime));
  out.set("type", Json(type));
  out.set("description", Json(description));
  out.set("data", Json(encode_base64(data)));
  return Json(std::move(out));
}

// Keeps just the JSON half of each entry, which is the array a host would see and send back as
// __artwork.
Json records_of(const ApeTag& tag) {
  Json::Array out;
  for (ApeArtworkEntry& entry : collect_ape_artwork(tag)) out.push_back(std::move(entry.record));
  return Json(std::move(out));
}

Json array_of(std::initializer_list<Json> elements) { return Json(Json::Array(elements)); }

const Bytes PNG = png_header(64, 32);
// Six signature characters and seven more bytes, four of them after an inner 0x00 pair, so the
// length 13 must be given. It serves as a picture that is recognised but read-only.
const Bytes GIF = bytes_of(std::string_view("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13));

// A picture value is a description, one 0x00 and the image. With a known signature the record
// splits these parts; without one it carries the whole value as data, with empty MIME and
// description, so no byte is lost. PNG and JPEG alone come out writable here, and a description
// that is not UTF-8 makes even a PNG read-only while its image data is still split off.
TEST(ApeArtworkRecord, Signatures) {
  const Bytes jpeg_image = jpeg({jpeg_frame_header(16, 8)});
  struct Case {
    const char* label;
    Bytes value;
    // True in every row, unknown formats included, so the record can be dereferenced once the
    // assertion below has passed.
    bool is_picture;
    const char* mime;
    const char* description;
    // The bytes expected behind the base64 text: the image alone where a signature matched,
    // otherwise the full value with description and 0x00.
    Bytes data;
    bool read_only;
  };
  const Case cases[] = {
      {"PNG with description", picture_value("Front", PNG), true, "image/png", "Front", PNG, false},
      {"JPEG", picture_value("", jpeg_image), true, "image/jpeg", "", jpeg_image, false},
      {"GIF89a", picture_value("g", GIF), true, "image/gif", "g", GIF, true},
      {"GIF87a", picture_value("", bytes_of(std::string_view("GIF87a\0\0", 8))), true, "image/gif",
       "", bytes_of(std::string_view("GIF87a\0\0", 8)), true},
      {"BMP", picture_value("", bytes_of("BM123456")), true, "image/bmp", "", bytes_of("BM123456"),
       true},
      {"TIFF little-endian", picture_value("", bytes_of(std::string_view("II*\0abcd", 8))), true,
       "image/tiff", "", bytes_of(std::string_view("II*\0abcd", 8)), true},
      {"TIFF big-endian", picture_value("", bytes_of(std::string_view("MM\0*abcd", 8))), true,
       "image/tiff", "", bytes_of(std::string_view("MM\0*abcd", 8)), true},
      // Fewer than 8 bytes after the 0x00: no signature counts.
      {"short BMP", picture_value("d", bytes_of("BM12345")), true, "", "",
       picture_value("d", bytes_of("BM12345")), true},
      {"GIF88a", picture_value("", bytes_of("GIF88a12")), true, "", "",
       picture_value("", bytes_of("GIF88a12")), true},
      // The first 0x00 lies inside the PNG header; what follows matches nothing.
      {"bare PNG", PNG, true, "", "", PNG, true},
      {"no 0x00 at all", bytes_of("abc"), true, "", "", bytes_of("abc"), true},
      {"empty value", {}, true, "", "", {}, true},
      {"description not UTF-8", picture_value("\xC3(", PNG), true, "image/png", "", PNG, true},
  };
  for (const Case& c : cases) {
    auto got = build_ape_artwork_report(binary_item("Cover Art (Front)", c.value));
    ASSERT_EQ(got.has_value(), c.is_picture) << c.label;
    // Type 3 follows from the key Cover Art (Front), not from the value, and index 0 is what an
    // item gets when it is reported on its own.
    EXPECT_JSON_EQ(*got, record(c.mime, 3, c.description, c.data, 0, c.read_only)) << c.label;
  }
}

// Both the key and the kind of item decide. Text and a locator under a picture key give no record,
// and neither does a real PNG under a key that is not in the table.
TEST(ApeArtworkRecord, OnlyBinaryItemsUnderPictureKeys) {
  EXPECT_FALSE(build_ape_artwork_report(text_item("Cover Art (Front)", "x")).has_value());
  EXPECT_FALSE(
      build_ape_artwork_report(testing::locator_item("Cover Art (Back)", "http://x")).has_value());
  EXPECT_FALSE(build_ape_artwork_report(binary_item("Cover", picture_value("", PNG))).has_value());

  // Covers two rules at once: keys match in any letter case, so this one still gives type 4, and
  // the item's own read-only flag reaches the record although a PNG would otherwise be writable.
  auto flagged =
      build_ape_artwork_report(binary_item("COVER ART (BACK)", picture_value("b", PNG), true));
  ASSERT_TRUE(flagged.has_value());
  EXPECT_JSON_EQ(*flagged, record("image/png", 4, "b", PNG, 0, true));
}

// The index counts reported pictures, not tag items. The text under Cover Art (Icon) is passed
// over, so items 0 and 3 get the indexes 0 and 1.
TEST(ApeArtworkCollect, SourceIndexCountsPicturesInTagOrder) {
  const ApeTag tag = tag_of({binary_item("Cover Art (Back)", picture_value("back", PNG)),
                             text_item("Title", "T"), text_item("Cover Art (Icon)", "not one"),
                             binary_item("Cover Art (Front)", picture_value("front", PNG))});
  const auto entries = collect_ape_artwork(tag);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].item, tag.items[0]);
  EXPECT_JSON_EQ(entries[0].record, record("image/png", 4, "back", PNG, 0, false));
  EXPECT_EQ(entries[1].item, tag.items[3]);
  EXPECT_JSON_EQ(entries[1].record, record("image/png", 3, "front", PNG, 1, false));
}

// An array that equals the report is no edit, so it must pass even where any change would be
// refused. That lets a host send back all it was given without first working out what is
// read-only.
TEST(ApeArtworkEdit, UnchangedArrays) {
  // One picture is read-only because of its format and the other through its item flag, so both
  // reasons are covered.
  const ApeTag pictures = tag_of({binary_item("Cover Art (Back)", picture_value("b", GIF)),
                                  binary_item("Cover Art (Front)", picture_value("f", PNG), true)});
  ApeTag read_only = pictures;
  read_only.read_only = true;
  const ApeTag none = tag_of({text_item("Title", "T")}, true);
  // Equal records whose members stand in another order.
  Json reordered = Json::array();
  const Json current = records_of(read_only);
  for (const Json& record : current.as_array()) {
    JsonObject members;
    // Walks the members backwards to get the same names and values in reverse order; JSON equality
    // must not depend on member order.
    for (auto it = record.as_object().members().rbegin(); it != record.as_object().members().rend();
         ++it)
      members.set(it->first, it->second);
    reordered.as_array().push_back(Json(std::move(members)));
  }
  const struct {
    const char* label;
    ApeTag tag;
    Json artwork;
  } cases[] = {
      {"report's array, a picture item read-only", pictures, records_of(pictures)},
      {"report's array, tag read-only", read_only, records_of(read_only)},
      {"[] without pictures, tag read-only", none, Json::array()},
      {"members in another order, tag read-only", read_only, reordered},
  };
  for (const auto& c : cases) {
    // The edit works in place, so it gets a copy and the case keeps the original to compare with.
    ApeTag tag = c.tag;
    auto changed = apply_ape_artwork_edit(tag, c.artwork);
    ASSERT_TRUE(changed.ok()) << c.label << ": " << changed.error();
    EXPECT_FALSE(*changed) << c.label;
    EXPECT_EQ(tag, c.tag) << c.label;
  }
}

// Each case fixes one message and, where several rules are broken, which is reported first. Checks
// run element by element: with bad data in the first element and a repeated type in the third, the
// data error wins.
TEST(ApeArtworkEdit, Failures) {
  const ApeTag gif = tag_of({binary_item("Cover Art (Front)", picture_value("g", GIF))});
  Json changed_gif = records_of(gif);
  // The new description breaks the match with the stored record, so the element counts as a new
  // picture, and a GIF is not accepted as one.
  changed_gif.as_array()[0].as_object().set("description", Json("other"));
  Json type_as_float = picture_edit("image/png", 3, "", PNG);
  type_as_float.as_object().set("type", Json(3.0));

  Json::Array twenty_two;
  // Types run from 0 to 20 and the last element is type 0 again, since 21 % 21 is 0. The array
  // therefore also repeats a type, and the count must be reported before the repetition.
  for (std::uint64_t type = 0; type < 22; ++type)
    twenty_two.push_back(picture_edit("image/png", type % 21, "", PNG));
  const Json png3 = picture_edit("image/png", 3, "", PNG);

  const ApeTag flagged_picture =
      tag_of({binary_item("Cover Art (Front)", picture_value("", PNG), true)});
  // The same number as a float is another value.
  Json float_index = records_of(flagged_picture);
  // 0.0 does not equal the integer 0, so the array counts as changed and runs into the read-only
  // flag instead of passing as a no-op.
  float_index.as_array()[0].as_object().set("sourceIndex", Json(0.0));
  const struct {
    const char* label;
    ApeTag tag;
    Json artwork;
    const char* message;
  } cases[] = {
      {"not an array", ApeTag{}, Json::object(), "Artwork must be an array"},
      {"picture item read-only", flagged_picture, Json::array(), "APE artwork is read-only"},
      {"sourceIndex 0.0, picture item read-only", flagged_picture, float_index,
       "APE artwork is read-only"},
      {"tag read-only", tag_of({}, true), array_of({png3}), "APE artwork is read-only"},
      {"22 elements", ApeTag{}, Json(twenty_two), "APE permits one picture per type (21 types)"},
      {"two of type 3", ApeTag{}, array_of({png3, png3}),
       "APE permits only one picture of each type"},
      {"type 21", ApeTag{}, array_of({picture_edit("image/png", 21, "", PNG)}),
       "Invalid picture type"},
      {"type 3.0", ApeTag{}, array_of({type_as_float}), "Invalid picture type"},
      {"not an object", ApeTag{}, array_of({Json("3")}), "Invalid picture type"},
      {"GIF record with a new description", gif, changed_gif, PICTURE_LIMITS},
      {"new picture without MIME", ApeTag{}, *platform::parse_json(R"([{"type": 0}])"),
       "Picture MIME required"},
      // The type rules come first, element by element.
      {"bad data then repeated type", ApeTag{},
       array_of({picture_edit("image/png", 5, "", bytes_of("x")), png3, png3}), PICTURE_LIMITS},
  };
  for (const auto& c : cases) {
    ApeTag tag = c.tag;
    auto changed = apply_ape_artwork_edit(tag, c.artwork);
    ASSERT_FALSE(changed.ok()) << c.label;
    EXPECT_EQ(changed.error(), c.message) << c.label;
    // A failed edit must not leave the tag half changed, even when the fault sits in a late
    // element.
    EXPECT_EQ(tag, c.tag) << c.label << ": tag untouched";
  }
}

// Removal goes by key alone, in any letter case. The text under "cover art (back)" is never
// reported as a picture but goes too, while the binary item under Other stays.
TEST(ApeArtworkEdit, EmptyArrayRemovesEveryPictureKeyItem) {
  ApeTag tag =
      tag_of({binary_item("Cover Art (Front)", picture_value("f", PNG)), text_item("Title", "T"),
              text_item("cover art (back)", "text"), binary_item("Other", {1, 2})});
  auto changed = apply_ape_artwork_edit(tag, Json::array());
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(keys_of(tag), (Keys{"Title", "Other"}));
}

TEST(ApeArtworkEdit, KeepsAndAddsInArrayOrder) {
  const Bytes jpeg_image = jpeg({jpeg_frame_header(16, 8)});
  // Kept pictures keep their key spelling and flag; new ones take the table's.
  const ApeTag before =
      tag_of({binary_item("cover art (front)", picture_value("f", PNG)), text_item("Title", "T"),
              binary_item("COVER ART (BACK)", picture_value("b", GIF))});
  const Json current = records_of(before);
  ApeTag tag = before;
  // Element 1 is the GIF and element 0 the PNG, so the plan swaps the two kept pictures behind the
  // new one. An unchanged GIF may be moved although it could not be added.
  const Json plan = array_of({picture_edit("image/jpeg", 7, "lead", jpeg_image),
                              current.as_array()[1], current.as_array()[0]});
  auto changed = apply_ape_artwork_edit(tag, plan);
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_TRUE(*changed);
  // Items that are no pictures keep their place at the front, and the pictures follow them in the
  // order of the array.
  ASSERT_EQ(keys_of(tag),
            (Keys{"Title", "Cover Art (Lead Artist)", "COVER ART (BACK)", "cover art (front)"}));
  EXPECT_EQ(tag.items[1],
            binary_item("Cover Art (Lead Artist)", picture_value("lead", jpeg_image)));
  EXPECT_EQ(tag.items[2], before.items[2]);
  EXPECT_EQ(tag.items[3], before.items[0]);
  // Indexes are counted afresh from the new order, so records read before an edit must not be used
  // for the next one.
  EXPECT_JSON_EQ(records_of(tag), array_of({record("image/jpeg", 7, "lead", jpeg_image, 0, false),
                                            record("image/gif", 4, "b", GIF, 1, true),
                                            record("image/png", 3, "f", PNG, 2, false)}));
}

TEST(ApeArtworkEdit, SourceIndexOfAnotherPictureMakesANewPicture) {
  const ApeTag before = tag_of({binary_item("cover art (front)", picture_value("f", PNG)),
                                binary_item("Cover Art (Back)", picture_value("b", PNG))});
  Json element = records_of(before).as_array()[0];
  // The content is still that of picture 0 while the index now names the back cover, so the
  // element equals neither stored record.
  element.as_object().set("sourceIndex", Json(1));
  ApeTag tag = before;
  auto changed = apply_ape_artwork_edit(tag, array_of({element}));
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_TRUE(*changed);
  // Rebuilt from the edit: the table's key spelling, the same value.
  EXPECT_EQ(tag, tag_of({binary_item("Cover Art (Front)", picture_value("f", PNG))}));

  // A sourceIndex past the entries is a new picture too; one that is no
  // integer as well.
  for (Json index : {Json(2), Json(0.0), Json(-1)}) {
    Json copy = records_of(before).as_array()[0];
    copy.as_object().set("sourceIndex", index);
    ApeTag edited = before;
    ASSERT_TRUE(apply_ape_artwork_edit(edited, array_of({copy})).ok());
    // The table's spelling proves the rebuild; a kept item would still read "cover art (front)".
    EXPECT_EQ(edited.items.back().key, "Cover Art (Front)") << to_compact_json(index);
  }
}

TEST(ApeArtworkEdit, TotalBound) {
  // Two pictures whose values (description, 0x00, data) add up to exactly 16 MiB.
  const Bytes big = png_header(100, 100, MAX_APE_ARTWORK_BYTES / 2 - 1 - 24);
  // Half the bound is 8388608 bytes, so the image has 8388607 and the 0x00 after the empty
  // description takes the last one.
  ASSERT_EQ(big.size() + 1, MAX_APE_ARTWORK_BYTES / 2);
  ApeTag tag;
  auto fits = apply_ape_artwork_edit(tag, array_of({picture_edit("image/png", 0, "", big),
                                                    picture_edit("image/png", 1, "", big)}));
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(tag.items.size(), 2u);

  // Keeping both and adding a third, small picture.
  Json plan = records_of(tag);
  plan.as_array().push_back(picture_edit("image/png", 2, "", PNG));
  const ApeTag before = tag;
  // Kept pictures count towards the total as well; the two already fill it, so even a tiny third
  // one must fail.
  auto over = apply_ape_artwork_edit(tag, plan);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Artwork exceeds 16 MiB");
  EXPECT_EQ(tag, before);

  ApeTag fresh;
  // The one-letter description alone makes the sum 8388609 + 8388608, one byte over, which shows
  // that descriptions are counted.
  auto over_new = apply_ape_artwork_edit(fresh, array_of({picture_edit("image/png", 0, "a", big),
                                                          picture_edit("image/png", 1, "", big)}));
  ASSERT_FALSE(over_new.ok());
  EXPECT_EQ(over_new.error(), "Artwork exceeds 16 MiB");
}

}  // namespace
}  // namespace kesu::containers
