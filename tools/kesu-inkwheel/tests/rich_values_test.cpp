/*
 * Table-driven GoogleTest checks of how tag values, pictures and ID3 text frames are validated,
 * decoded, compared and written. Most tests walk an array of cases in order and compare either the
 * result or the exact error text, so the wording of a message and the order of the checks behind
 * it are both pinned. Inputs are built in memory by small helpers that produce PNG headers, JPEG
 * segments, ID3 frames and JSON text, and no test reads a file or depends on another having run.
 * The later tests build on the earlier ones: text splitting and decoding come first, then the user
 * text frames that use them, then field matching, and last a write and read-back round trip.
 */
#include "tags/rich_values.hpp"

#include <gtest/gtest.h>

#include "base64.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "picture_builder.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::parse_json;
using platform::to_compact_json;
using testing::bytes_of;
using testing::cat;
using testing::jpeg;
using testing::jpeg_frame_header;
using testing::jpeg_segment;
using testing::png_header;
using testing::TagBuilder;

using Values = std::vector<std::string>;

// These messages are shared by several tables and compared in full, so a changed word or dash in
// the library has to be repeated here.
const char* const VALUE_TEXT = "Each value must contain 1\u20134096 characters and no NUL";
const char* const CUSTOM_NAME =
    "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
    "characters";
const char* const PICTURE_LIMITS =
    "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";
const char* const NO_BOM = "UTF-16 ID3 text requires a BOM";

// The piece is a view with its own length, so it can carry NUL bytes if the caller passes a
// std::string built with an explicit size. A bare literal such as "A\0" would be cut at the NUL.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

Json strings(const Values& values) {
  Json::Array out;
  for (const auto& v : values) out.emplace_back(v);
  return Json(std::move(out));
}

// The frame is built for version 4 whatever the test is about; tests that need version 3 go
// through TagBuilder or append_id3_frame instead.
Id3Frame make_frame(std::string_view id, const Bytes& body,
                    std::array<std::uint8_t, 2> flags = {0, 0}) {
  return Id3Frame::from_raw(testing::frame(id, body, 4, flags));
}

// A failed parse is recorded with EXPECT because ASSERT macros need a function returning void. The
// caller then goes on with an empty tag, so one parse failure can be followed by failures in its
// own checks.
Id3Tag parse(const Bytes& bytes) {
  auto tag = parse_id3v2_tag(bytes);
  EXPECT_TRUE(tag.ok()) << tag.error();
  return tag.ok() ? std::move(*tag) : Id3Tag{};
}

TEST(ValueList, Rules) {
  const std::string emoji = "\xF0\x9F\x8E\xA4";
  Values sixty_four(64, "v");
  Values sixty_five(65, "v");
  // An empty string is itself invalid, so this list breaks two rules at once. The expected message
  // is the one about the count, which proves that the size is checked before the elements.
  sixty_five[3] = "";
  struct Case {
    const char* label;
    Json value;
    const char* message;  // nullptr: accepted as the strings of `value`
  };
  // Lengths count code points, not bytes or UTF-16 units: 4096 emoji take 16384 bytes and 8192
  // UTF-16 units and still pass, while 4097 fail. Elements are judged one after the other, type
  // and content together, so ["", 1] reports the empty string and never gets to the number.
  const Case cases[] = {
      {"empty array", Json::array(), nullptr},
      {"not an array", Json("x"), "Values must be an array"},
      {"null", Json(), "Values must be an array"},
      {"64 values", strings(sixty_four), nullptr},
      {"65 values, one invalid", strings(sixty_five), "At most 64 values are supported"},
      {"a number", *parse_json(R"(["a", 1])"), "Values must be strings"},
      {"first failing element decides", *parse_json(R"(["", 1])"), VALUE_TEXT},
      {"empty value", strings({""}), VALUE_TEXT},
      {"NUL inside", strings({std::string("a\0b", 3)}), VALUE_TEXT},
      {"4096 two-byte characters", strings({repeat("\xC3\xA9", 4096)}), nullptr},
      {"4097 characters", strings({repeat("a", 4097)}), VALUE_TEXT},
      {"4096 emoji", strings({repeat(emoji, 4096)}), nullptr},
      {"4097 emoji", strings({repeat(emoji, 4097)}), VALUE_TEXT},
      {"blanks are kept", strings({" a ", "b"}), nullptr},
  };
  for (const auto& c : cases) {
    auto list = check_value_list(c.value);
    // ASSERT leaves the whole test at the first wrong outcome, so later rows do not run. It has to
    // come before the error or the value is read, since just one of the two exists.
    if (c.message != nullptr) {
      ASSERT_FALSE(list.ok()) << c.label;
      EXPECT_EQ(list.error(), c.message) << c.label;
    } else {
      ASSERT_TRUE(list.ok()) << c.label << ": " << list.error();
      // Turning the list back into JSON and comparing it with the input shows that nothing was
      // trimmed, reordered or dropped.
      EXPECT_EQ(strings(*list), c.value) << c.label;
    }
  }
}

TEST(CustomName, Rules) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The 128 limit counts code points too, since 128 emoji are 512 bytes. White space matters at
  // the ends, including non-ASCII space such as U+3000, while control characters are refused
  // anywhere, the C1 range U+0080 to U+009F included. The NUL row needs its explicit size of 4, or
  // the string would end before the NUL. The last row is not valid UTF-8.
  const Case cases[] = {
      {"KARAOKE_PROVIDER", true},
      {"two words", true},
      {repeat("x", 128), true},
      {repeat("\xF0\x9F\x8E\xA4", 128), true},
      {"in\xC2\xA0side", true},  // U+00A0 is white space but inner and no control
      {"", false},
      {repeat("x", 129), false},
      {" lead", false},
      {"trail ", false},
      {"\xE3\x80\x80wide", false},  // U+3000 leading
      {"tab\tinside", false},
      {std::string("nul\0", 4), false},
      {"del\x7F", false},
      {"next\xC2\x85line", false},  // U+0085
      {"c1\xC2\x9F", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    auto r = check_custom_name(c.name);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      // Every kind of rejection gives this one message, so a caller can't tell from it which rule
      // was broken.
      EXPECT_EQ(r.error(), CUSTOM_NAME);
    }
  }
}

TEST(ObjectMember, Optional) {
  // The plan must stay alive for the whole test, because the object below is a reference into it.
  const Json plan = *parse_json(R"({"__custom": {"A": []}, "__values": [], "__x": null})");
  const JsonObject& object = plan.as_object();
  auto custom = optional_object_member(object, "__custom");
  ASSERT_TRUE(custom.ok());
  ASSERT_NE(*custom, nullptr);
  EXPECT_TRUE((*custom)->contains("A"));
  // A missing member is a success holding a null pointer, so callers have to test the pointer as
  // well as ok(). A member that is present but JSON null is an error, as the "__x" check below
  // shows.
  auto absent = optional_object_member(object, "__artwork");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, nullptr);
  EXPECT_EQ(optional_object_member(object, "__values").error(), "__values must be an object");
  EXPECT_EQ(optional_object_member(object, "__x").error(), "__x must be an object");
}

// With a count, just that many leading entries are compared, byte for byte: case and a trailing
// space make a difference. Without a count the lengths have to agree as well.
TEST(ValueLists, Same) {
  const Values a = {"x", "y\xC3\xA9"};
  EXPECT_TRUE(same_value_lists(a, Values{"x", "y\xC3\xA9"}, 2));
  EXPECT_FALSE(same_value_lists(a, Values{"x", "Y\xC3\xA9"}, 2));
  EXPECT_FALSE(same_value_lists(a, Values{"x", "y\xC3\xA9 "}, 2));
  // The second entries differ, but a count of 1 stops before them.
  EXPECT_TRUE(same_value_lists(a, Values{"x", "other"}, 1));
  EXPECT_TRUE(same_value_lists(Values{}, Values{}, 0));
  EXPECT_FALSE(same_value_lists(a, Values{"x"}, 2));  // too short: no read past the end
  EXPECT_TRUE(same_value_lists(a, a));
  EXPECT_FALSE(same_value_lists(a, Values{"x"}));
}

TEST(PictureLimits, Png) {
  struct Case {
    Bytes data;
    std::string mime;
    bool fits;
  };
  // Bytes 12 to 15 hold the chunk type, after 8 signature bytes and 4 length bytes, so this turns
  // "IHDR" into "iHDR".
  Bytes bad_chunk = png_header(10, 10);
  bad_chunk[12] = 'i';
  Bytes bad_signature = png_header(10, 10);
  // Width and height end at byte 24, so this is the shortest header that can be measured. The
  // table also tries it with its last byte removed, which must fail.
  const Bytes short_png = png_header(10, 10, 0);
  bad_signature[7] = 0;
  // A megapixel is one million pixels here: 4096 x 3906 is 15,998,976 and fits, 4096 x 3907 is
  // 16,003,072 and does not. The 4097 x 1 row is caught by the side limit alone. With both sides
  // at 0xFFFFFFFF the product would wrap to 1 in 32-bit arithmetic, so the sides must be checked
  // or the product widened. The MIME type is matched by exact case and has to agree with the data.
  const Case cases[] = {
      {png_header(1, 1), "image/png", true},
      {png_header(4096, 3906), "image/png", true},
      {png_header(3906, 4096), "image/png", true},
      {png_header(4096, 3907), "image/png", false},
      {png_header(4096, 4096), "image/png", false},
      {png_header(0, 10), "image/png", false},
      {png_header(10, 0), "image/png", false},
      {png_header(4097, 1), "image/png", false},
      {png_header(0xFFFFFFFF, 0xFFFFFFFF), "image/png", false},
      {png_header(10, 10, 0), "image/png", true},  // 24 bytes, nothing more
      {Bytes(short_png.begin(), short_png.end() - 1), "image/png", false},
      {bad_chunk, "image/png", false},
      {bad_signature, "image/png", false},
      {png_header(10, 10), "image/PNG", false},
      {png_header(10, 10), "image/jpeg", false},
      {png_header(10, 10), "image/gif", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picture_fits_limits(c.data, c.mime), c.fits) << c.mime << " " << c.data.size();
}

// Dimensions are found by stepping from segment to segment by their length fields until a usable
// frame header turns up. Anything that stops the walk before that point means the picture does not
// fit.
TEST(PictureLimits, JpegWalk) {
  const Bytes app0 = jpeg_segment(0xE0, bytes_of("JFIF\0\x01\x01\0\0\x01\0\x01\0\0"));
  const Bytes dht = jpeg_segment(0xC4, Bytes(20, 0x01));
  struct Case {
    const char* label;
    Bytes data;
    bool fits;
  };
  Bytes fill = jpeg({app0, jpeg_frame_header(640, 480)});
  // Two start-of-image bytes and the whole APP0 segment come first, so the insertion point is
  // right before the frame header and its marker becomes FF FF FF C0.
  fill.insert(fill.begin() + 2 + static_cast<std::ptrdiff_t>(app0.size()), {0xFF, 0xFF});
  Bytes truncated_sof = jpeg({jpeg_frame_header(640, 480)});
  truncated_sof.resize(2 + 8);  // the length says 11 bytes, only 6 follow
  // The first usable frame header decides, so a good 10 x 10 header after a zero-sized CF one does
  // not help, whereas C4, C8 and CC are stepped over. In the length 8 row the height bytes 13 88
  // are 5000, above the side limit; one byte less of payload gives length 7 and the header is
  // passed over. Restart and TEM markers have no length field: reading one there would take the
  // next marker, FF C0, as 65472 and run off the end. A length counts its own two bytes, so 1 is
  // impossible.
  const Case cases[] = {
      {"SOF0 after APP0", jpeg({app0, jpeg_frame_header(640, 480)}), true},
      {"DHT before SOF0", jpeg({dht, jpeg_frame_header(640, 480)}), true},
      {"DHT before an oversized SOF0", jpeg({dht, jpeg_frame_header(4097, 480)}), false},
      {"progressive C2", jpeg({jpeg_frame_header(4096, 3906, 0xC2)}), true},
      {"C2 over the area", jpeg({jpeg_frame_header(4096, 3907, 0xC2)}), false},
      {"C8 is no frame header",
       jpeg({jpeg_frame_header(9999, 9999, 0xC8), jpeg_frame_header(10, 10)}), true},
      {"CC is no frame header", jpeg({jpeg_frame_header(0, 0, 0xCC), jpeg_frame_header(10, 10)}),
       true},
      {"CF is a frame header", jpeg({jpeg_frame_header(0, 10, 0xCF), jpeg_frame_header(10, 10)}),
       false},
      {"a frame header of length 8 is measured",
       jpeg({jpeg_segment(0xC0, {8, 0x13, 0x88, 0, 20, 1}), jpeg_frame_header(20, 20)}), false},
      {"a frame header shorter than 8 is skipped",
       jpeg({jpeg_segment(0xC0, {8, 0, 1, 0, 1}), jpeg_frame_header(20, 20)}), true},
      {"fill bytes before a marker", fill, true},
      {"restart marker stands alone", jpeg({Bytes{0xFF, 0xD0}, jpeg_frame_header(10, 10)}), true},
      {"TEM marker stands alone", jpeg({Bytes{0xFF, 0x01}, jpeg_frame_header(10, 10)}), true},
      {"scan before any frame header", jpeg({app0}), false},
      {"end of image first", cat({Bytes{0xFF, 0xD8, 0xFF, 0xD9}, jpeg_frame_header(10, 10)}),
       false},
      {"zero width", jpeg({jpeg_frame_header(0, 10)}), false},
      {"segment past the end", truncated_sof, false},
      {"length below 2", cat({Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, Bytes(8, 0)}), false},
      {"no FF at a segment start", cat({Bytes{0xFF, 0xD8, 0x00, 0xE0, 0x00, 0x04}, Bytes(8, 0)}),
       false},
      {"only fill bytes to the end", Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"fewer than 4 bytes after a segment",
       cat({Bytes{0xFF, 0xD8}, jpeg_segment(0xE0, {0, 0}), Bytes{0xFF, 0xC0, 0}}), false},
      {"too short", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0}, false},
      {"no SOI", cat({Bytes{0xFF, 0xD9}, jpeg_frame_header(10, 10)}), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picture_fits_limits(c.data, "image/jpeg"), c.fits) << c.label;
  // The data is a good JPEG, so the refusal comes from the MIME spelling alone.
  EXPECT_FALSE(picture_fits_limits(jpeg({jpeg_frame_header(10, 10)}), "image/jpg"));
}

// Arguments are raw JSON text, not values: a string has to bring its own quotes. This lets a test
// put a number, null or a malformed value in any position.
std::string picture_json(std::string_view mime, std::string_view type, std::string_view description,
                         std::string_view data) {
  std::string out = "{";
  const auto add = [&](std::string_view key, std::string_view value) {
    // An empty argument leaves the member out altogether, which is different from passing a quoted
    // empty string: for the description the first is an error and the second is accepted.
    if (value.empty()) return;
    // The text starts as a single brace, so more than one character means a member is already
    // there and a comma is due.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + std::string(value);
  };
  add("mime", mime);
  add("type", type);
  add("description", description);
  add("data", data);
  return out + "}";
}

// The checks run in the order MIME, type, description, presence and length of the base64 text, its
// encoding, and finally the decoded picture. The rows follow that order, each valid up to the
// check whose message it expects.
TEST(PictureEdit, ChecksInOrder) {
  const std::string png = "\"" + platform::encode_base64(png_header(300, 300)) + "\"";
  const std::string jpg = "\"" + platform::encode_base64(jpeg({jpeg_frame_header(9, 9)})) + "\"";
  const std::string long_description = "\"" + repeat("d", 4097) + "\"";
  // 12 MiB of "A" decodes to 9 MiB of zero bytes: within the text bound, over the data bound.
  const std::string text_bound = "\"" + repeat("A", 12582912) + "\"";
  // Four characters more than the bound keep the length a multiple of 4, so the text is still
  // well-formed base64 and nothing but its size can be the reason for the refusal.
  const std::string over_text_bound = "\"" + repeat("A", 12582916) + "\"";
  struct Case {
    std::string json;
    const char* message;  // nullptr: accepted
  };
  // A value that isn't an object gets the MIME message, as there is no separate one for it. The
  // type must be written as an integer from 0 to 20, so 3.0 fails although it equals 3. "QR==" is
  // refused because R stands for 17, whose low four bits are leftover and not zero; "AAA" lacks
  // its padding. A JPEG announced as PNG passes the encoding check and fails at the limits.
  const Case cases[] = {
      {"[]", "Picture MIME required"},
      {"{}", "Picture MIME required"},
      {picture_json("1", "3", "\"\"", png), "Picture MIME required"},
      {picture_json("\"image/png\"", "", "\"\"", png), "Invalid picture type"},
      {picture_json("\"image/png\"", "3.0", "\"\"", png), "Invalid picture type"},
      {picture_json("\"image/png\"", "-1", "\"\"", png), "Invalid picture type"},
      {picture_json("\"image/png\"", "21", "\"\"", png), "Invalid picture type"},
      {picture_json("\"image/png\"", "\"3\"", "\"\"", png), "Invalid picture type"},
      {picture_json("\"image/png\"", "3", "", png), "Picture description required"},
      {picture_json("\"image/png\"", "3", "null", png), "Picture description required"},
      {picture_json("\"image/png\"", "3", long_description, png), "Invalid picture description"},
      {picture_json("\"image/png\"", "3", "\"a\\u0000b\"", png), "Invalid picture description"},
      {picture_json("\"image/png\"", "3", "\"\"", ""), "Picture exceeds bounds"},
      {picture_json("\"image/png\"", "3", "\"\"", "7"), "Picture exceeds bounds"},
      {picture_json("\"image/png\"", "3", "\"\"", over_text_bound), "Picture exceeds bounds"},
      {picture_json("\"image/png\"", "3", "\"\"", "\"QR==\""), "Invalid picture encoding"},
      {picture_json("\"image/png\"", "3", "\"\"", "\"AAA\""), "Invalid picture encoding"},
      {picture_json("\"image/png\"", "3", "\"\"", text_bound), PICTURE_LIMITS},
      {picture_json("\"image/jpg\"", "3", "\"\"", jpg), PICTURE_LIMITS},
      {picture_json("\"image/png\"", "3", "\"\"", jpg), PICTURE_LIMITS},
      {picture_json("\"image/jpeg\"", "3", "\"\"", jpg), nullptr},
      {picture_json("\"image/png\"", "0", "\"\"", png), nullptr},
      {picture_json("\"image/png\"", "20", "\"Cover \\u00e9\"", png), nullptr},
  };
  for (const auto& c : cases) {
    auto json = parse_json(c.json);
    // Some rows hold more than 12 million characters, so failure messages show just the start of
    // the JSON.
    ASSERT_TRUE(json.ok()) << c.json.substr(0, 200);
    auto edit = parse_picture_edit(*json);
    const std::string label = c.json.substr(0, 120);
    if (c.message != nullptr) {
      ASSERT_FALSE(edit.ok()) << label;
      EXPECT_EQ(edit.error(), c.message) << label;
    } else {
      EXPECT_TRUE(edit.ok()) << label << ": " << edit.error();
    }
  }
}

// Members are set in an unusual order and with an unknown one among them, which shows that they
// are looked up by name and that extras are ignored.
TEST(PictureEdit, Result) {
  const Bytes data = png_header(64, 32);
  JsonObject object;
  object.set("data", Json(platform::encode_base64(data)));
  object.set("extra", Json(true));
  object.set("description", Json("Front \xC3\xA9"));
  object.set("type", Json(3));
  object.set("mime", Json("image/png"));
  auto edit = parse_picture_edit(Json(std::move(object)));
  ASSERT_TRUE(edit.ok()) << edit.error();
  EXPECT_EQ(edit->mime, "image/png");
  EXPECT_EQ(edit->description, "Front \xC3\xA9");
  EXPECT_EQ(edit->type, 3);
  EXPECT_EQ(edit->data, data);
}

TEST(PictureRecord, MembersAndReadOnly) {
  const Bytes small_jpeg = jpeg({jpeg_frame_header(640, 480)});
  const Json record = build_picture_record("image/jpeg", 3, "Cover", small_jpeg, 7);
  // Comparing the compact text pins the member order as well as the values, which an equality
  // check on the JSON objects would not do.
  EXPECT_EQ(to_compact_json(record),
            R"({"mime":"image/jpeg","type":3,"description":"Cover","data":")" +
                platform::encode_base64(small_jpeg) + R"(","sourceIndex":7,"readOnly":false})");

  struct Case {
    const char* label;
    std::string mime;
    Bytes data;
    bool read_only;
  };
  // The third argument of png_header counts the bytes after the first 24, so 8 MiB - 24 gives
  // exactly 8 MiB and is still editable, and one byte more is read-only. A record is read-only
  // whenever its picture breaks the limits for its MIME type, including an empty or unsupported
  // type and empty data.
  const Case cases[] = {
      {"8 MiB PNG", "image/png", png_header(100, 100, 8 * 1024 * 1024 - 24), false},
      {"8 MiB + 1 PNG", "image/png", png_header(100, 100, 8 * 1024 * 1024 - 23), true},
      {"9 MiB PNG", "image/png", png_header(100, 100, 9 * 1024 * 1024), true},
      {"GIF", "image/gif", bytes_of("GIF89a\x01\x00\x01\x00"), true},
      {"empty MIME", "", png_header(1, 1), true},
      {"oversized sides", "image/png", png_header(5000, 10), true},
      {"empty data", "image/png", {}, true},
  };
  for (const auto& c : cases) {
    const Json r = build_picture_record(c.mime, 0, "", c.data, 0);
    EXPECT_EQ(*r.get("readOnly"), Json(c.read_only)) << c.label;
    // A picture over the limits is marked read-only but its data is still there in full, not cut
    // or left out.
    EXPECT_EQ(r.get("data")->as_string().size(), platform::base64_length(c.data.size())) << c.label;
  }
}

TEST(Artwork, EditDiffers) {
  const Json record = build_picture_record("image/png", 3, "", png_header(2, 2), 4);
  Json::Array list = {record};
  JsonObject inspection;
  inspection.set("ok", Json(true));
  inspection.set("artwork", Json(list));
  const Json with_artwork(std::move(inspection));
  // The same record with its members in another order is equal.
  JsonObject reordered;
  for (auto it = record.as_object().members().rbegin(); it != record.as_object().members().rend();
       ++it)
    reordered.set(it->first, it->second);
  // Equality of records ignores member order, so a client that writes the same members back in
  // another order does not cause an edit.
  EXPECT_FALSE(artwork_edit_differs(with_artwork, Json(Json::Array{Json(reordered)})));
  EXPECT_TRUE(artwork_edit_differs(with_artwork, Json::array()));
  // The lists are compared with their repeats: a second copy of the same record counts as a
  // change.
  EXPECT_TRUE(artwork_edit_differs(with_artwork, Json(Json::Array{record, record})));

  const Json without = *parse_json(R"({"ok": true})");
  // A missing artwork member compares as JSON null. A null edit is therefore no change, but an
  // empty array is one, although both describe no pictures.
  EXPECT_FALSE(artwork_edit_differs(without, Json()));
  EXPECT_TRUE(artwork_edit_differs(without, Json::array()));
  EXPECT_FALSE(artwork_edit_differs(*parse_json(R"({"artwork": []})"), Json::array()));
}

TEST(Artwork, PackagePictures) {
  const Bytes png = png_header(5, 5);
  // The known kinds map to a fixed MIME type, kOther passes its own string through, and kNone
  // gives an empty type even when a string is supplied. Types are copied without a range check:
  // 255 and 21 survive here, although parse_picture_edit refuses 21.
  const std::vector<PackagePicture> pictures = {
      {PictureMimeKind::kPng, "", 3, "Front", png},
      {PictureMimeKind::kJpeg, "", 4, std::nullopt, {}},
      {PictureMimeKind::kTiff, "", 0, std::nullopt, {}},
      {PictureMimeKind::kBmp, "", 0, std::nullopt, {}},
      {PictureMimeKind::kGif, "", 0, std::nullopt, {}},
      {PictureMimeKind::kOther, "image/webp", 255, "", {}},
      {PictureMimeKind::kNone, "ignored", 21, std::nullopt, {}},
  };
  // The second argument is the index of the first picture, so the seven records get source indexes
  // 5 to 11.
  const auto records = collect_package_picture_records(pictures, 5);
  ASSERT_EQ(records.size(), pictures.size());
  const char* const mimes[] = {
      "image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif", "image/webp", ""};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].get("mime")->as_string(), mimes[i]);
    EXPECT_EQ(records[i].get("sourceIndex")->as_unsigned(), 5 + i);
    EXPECT_EQ(records[i].get("type")->as_unsigned(), pictures[i].type);
  }
  EXPECT_EQ(records[0], build_picture_record("image/png", 3, "Front", png, 5));
  // A picture with no description gets an empty string, so the member is there in either case.
  EXPECT_EQ(records[1].get("description")->as_string(), "");
  EXPECT_TRUE(collect_package_picture_records({}, 0).empty());
}

TEST(TextList, SplitTerminated) {
  struct Case {
    Bytes bytes;
    std::uint8_t encoding;
    std::optional<std::pair<Bytes, Bytes>> parts;  // nothing: "Missing text terminator"
  };
  // Encodings 1 and 2 end at a zero pair on an even offset. In 41 00 00 42 00 00 43 00 the zeros
  // at offsets 1 and 2 belong to two different units, so the split is at offset 4, leaving 41 00
  // 00 42 and 43 00. Other numbers use a single zero byte, even the unknown 9, because the
  // encoding isn't validated at this stage. The terminator belongs to neither part, and both parts
  // may be empty.
  const Case cases[] = {
      {bytes_of("ab\0cd"), 0, {{bytes_of("ab"), bytes_of("cd")}}},
      {bytes_of("\0"), 3, {{{}, {}}}},
      {bytes_of("abc"), 3, std::nullopt},
      {{}, 0, std::nullopt},
      {bytes_of("a\0b"), 9, {{bytes_of("a"), bytes_of("b")}}},
      {{0x41, 0, 0, 0x42, 0, 0, 0x43, 0}, 1, {{{0x41, 0, 0, 0x42}, {0x43, 0}}}},
      {{0x41, 0, 0, 0x42, 0, 0}, 2, {{{0x41, 0, 0, 0x42}, {}}}},
      {{0x41, 0, 0}, 1, std::nullopt},  // odd last byte is not scanned
      {{0}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto split = split_terminated_text(c.bytes, c.encoding);
    if (!c.parts) {
      ASSERT_FALSE(split.ok());
      EXPECT_EQ(split.error(), "Missing text terminator");
      continue;
    }
    ASSERT_TRUE(split.ok());
    EXPECT_EQ(Bytes(split->text.begin(), split->text.end()), c.parts->first);
    EXPECT_EQ(Bytes(split->rest.begin(), split->rest.end()), c.parts->second);
  }
}

TEST(TextList, DecodeValue) {
  const Bytes le_start = {0xFF, 0xFE, 'X', 0};
  const Bytes be_start = {0xFE, 0xFF, 0, 'X'};
  struct Case {
    Bytes item;
    std::uint8_t encoding;
    // Bytes at the start of the list the item came from. If they open with a byte order mark, an
    // item without one can borrow it.
    Bytes list_start;
    std::optional<std::string> text;
    const char* message = nullptr;
  };
  // The encoding is checked before anything else, so an empty item fails for encoding 4 but is an
  // empty string for 1, where it needs no mark. Borrowing takes a full two-byte mark: a lone FF or
  // plain text gives the BOM error. Encoding 2 is big-endian without a mark and pays no attention
  // to the list start. A trailing NUL is dropped, while blanks stay.
  const Case cases[] = {
      {{}, 4, {}, {}, "Unsupported ID3 text encoding"},
      {bytes_of("a"), 7, {}, {}, "Unsupported ID3 text encoding"},
      {{}, 1, {}, ""},
      {{}, 3, {}, ""},
      {{'B', 0}, 1, le_start, "B"},
      {{0, 'B'}, 1, be_start, "B"},
      {{0xFE, 0xFF, 0, 'B'}, 1, le_start, "B"},  // its own mark wins
      {{'B', 0}, 1, {'B', 0}, {}, NO_BOM},
      {{'B', 0}, 1, {0xFF}, {}, NO_BOM},
      {{'B'}, 1, le_start, {}, "Odd-length UTF-16 ID3 text"},
      {{0, 'B'}, 2, le_start, "B"},  // only encoding 1 borrows
      {bytes_of(" x \0"), 0, {}, " x "},
      {{0xC3}, 3, {}, {}, "Invalid UTF-8 ID3 text"},
  };
  for (const auto& c : cases) {
    auto text = decode_text_value(c.item, c.encoding, c.list_start);
    if (c.message != nullptr) {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error(), c.message);
    } else {
      ASSERT_TRUE(text.ok()) << text.error();
      // The optional is read without a test, so every row without a message must supply a text.
      EXPECT_EQ(*text, *c.text);
    }
  }
}

TEST(TextList, Decode) {
  struct Case {
    Bytes bytes;
    std::uint8_t encoding;
    std::optional<Values> items;
    const char* message = nullptr;
  };
  // A final terminator ends the last item and does not start another, so "A\0B\0" has two items,
  // yet two terminators in a row enclose an empty one. No bytes at all still make one empty item.
  // Later UTF-16 items borrow the mark of the first unless they have their own, as in the row that
  // changes from big-endian to little-endian. One bad item fails the whole list.
  const Case cases[] = {
      {bytes_of("A\0B\0"), 0, Values{"A", "B"}},
      {bytes_of("A\0\0B"), 0, Values{"A", "", "B"}},
      {{}, 0, Values{""}},
      {bytes_of("\0"), 3, Values{""}},
      {bytes_of("A"), 3, Values{"A"}},
      {{0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}, 1, Values{"A", "B"}},
      {{0xFE, 0xFF, 0, 'A', 0, 0, 0xFF, 0xFE, 'B', 0}, 1, Values{"A", "B"}},
      {{0xFF, 0xFE, 'A', 0, 0, 0, 0, 0, 'B', 0}, 1, Values{"A", "", "B"}},
      {{'A', 0, 0, 0}, 1, {}, NO_BOM},
      {{0, 'A', 0, 0, 0, 'B'}, 2, Values{"A", "B"}},
      {bytes_of("ok\0\xC3"), 3, {}, "Invalid UTF-8 ID3 text"},
      {bytes_of("A\0B"), 4, {}, "Unsupported ID3 text encoding"},
  };
  for (const auto& c : cases) {
    auto items = decode_text_list(c.bytes, c.encoding);
    if (c.message != nullptr) {
      ASSERT_FALSE(items.ok());
      EXPECT_EQ(items.error(), c.message);
    } else {
      ASSERT_TRUE(items.ok()) << items.error();
      EXPECT_EQ(*items, *c.items);
    }
  }
}

TEST(TextList, ItemBound) {
  // Builds the given number of terminated "A" items, plus an unterminated one if asked for. The
  // explicit size of 2 keeps the NUL in the repeated piece.
  const auto list = [](std::size_t terminated, bool tail) {
    std::string bytes = repeat(std::string("A\0", 2), terminated);
    if (tail) bytes += "A";
    return bytes_of(bytes);
  };
  // The limit is 65537 items, counted after the final terminator is dealt with: 65536 terminators
  // and a tail give 65537, and so do 65537 terminators without a tail. The last list has 65538 and
  // is refused.
  auto at_bound = decode_text_list(list(65536, true), 0);
  ASSERT_TRUE(at_bound.ok());
  EXPECT_EQ(at_bound->size(), 65537u);
  auto trailing_terminator = decode_text_list(list(65537, false), 0);
  ASSERT_TRUE(trailing_terminator.ok());
  EXPECT_EQ(trailing_terminator->size(), 65537u);
  auto over = decode_text_list(list(65537, true), 0);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Too many text values");
}

// The third argument is the encoded description in front of the values. Its mark serves as a
// fallback for values that bring none, which decode_text_list has no way to know about.
TEST(TextList, ValueListBorrowsDifferently) {
  // Values without a mark after a marked TXXX description.
  const Bytes values = {'A', 0, 0, 0, 'B', 0};
  const Bytes description_le = {0xFF, 0xFE, 'D', 0};
  EXPECT_EQ(*decode_value_list(values, 1, description_le), (Values{"A", "B"}));
  // The mark alone is enough to set the byte order; the description needs no text after it.
  EXPECT_EQ(*decode_value_list(Bytes{0, 'A', 0, 0, 0, 'B'}, 1, Bytes{0xFE, 0xFF}),
            (Values{"A", "B"}));
  // The plain list has no mark of its own to share.
  EXPECT_EQ(decode_text_list(values, 1).error(), NO_BOM);
  EXPECT_EQ(decode_value_list(values, 1, Bytes{'D', 0}).error(), NO_BOM);
  // A list with its own mark keeps it.
  EXPECT_EQ(*decode_value_list(Bytes{0xFE, 0xFF, 0, 'A'}, 1, description_le), (Values{"A"}));
  // An empty value part is one empty value.
  EXPECT_EQ(*decode_value_list({}, 1, description_le), (Values{""}));
  EXPECT_EQ(*decode_value_list({}, 0, {}), (Values{""}));
  EXPECT_EQ(*decode_value_list(bytes_of("A\0B"), 0, description_le), (Values{"A", "B"}));
}

TEST(UserText, Parse) {
  struct Case {
    const char* label;
    Bytes body;
    std::optional<std::pair<std::string, std::string>> text;
    const char* message = nullptr;
  };
  // A body is an encoding byte, a description, a terminator and then the values, which are joined
  // with NUL into one string: "a\0b\0" becomes "a\0b", its final terminator dropped. In the
  // big-endian row the value bytes 30 42 have no mark, take the description's order and give
  // U+3042, E3 81 82 in UTF-8. An empty description needs no mark, but one with text does, even if
  // the value has its own.
  const Case cases[] = {
      {"empty body", {}, {}, "Empty user text"},
      {"encoding byte only", {3}, {}, "Missing text terminator"},
      {"Latin-1", cat({Bytes{0}, bytes_of("KARAOKE_PROVIDER\0SF")}), {{"KARAOKE_PROVIDER", "SF"}}},
      {"UTF-8 list", cat({Bytes{3}, bytes_of("MOOD\0a\0b\0")}), {{"MOOD", std::string("a\0b", 3)}}},
      {"not trimmed", cat({Bytes{3}, bytes_of(" K \0 v ")}), {{" K ", " v "}}},
      {"empty value", cat({Bytes{3}, bytes_of("K\0")}), {{"K", ""}}},
      {"empty description", cat({Bytes{3}, bytes_of("\0v")}), {{"", "v"}}},
      {"UTF-16 values borrow the description's little-endian mark",
       {1, 0xFF, 0xFE, 'K', 0, 0, 0, 'A', 0, 0, 0, 'B', 0},
       {{"K", std::string("A\0B", 3)}}},
      {"UTF-16 values borrow the description's big-endian mark",
       {1, 0xFE, 0xFF, 0, 'K', 0, 0, 0x30, 0x42},
       {{"K", "\xE3\x81\x82"}}},
      {"UTF-16 empty description without mark", {1, 0, 0, 0xFF, 0xFE, 'v', 0}, {{"", "v"}}},
      {"UTF-16 description without mark", {1, 'K', 0, 0, 0, 0xFF, 0xFE, 'v', 0}, {}, NO_BOM},
      {"unknown encoding", cat({Bytes{4}, bytes_of("K\0v")}), {}, "Unsupported ID3 text encoding"},
  };
  for (const auto& c : cases) {
    auto text = parse_txxx_frame(make_frame("TXXX", c.body));
    if (c.message != nullptr) {
      ASSERT_FALSE(text.ok()) << c.label;
      EXPECT_EQ(text.error(), c.message) << c.label;
    } else {
      ASSERT_TRUE(text.ok()) << c.label << ": " << text.error();
      EXPECT_EQ(text->description, c.text->first) << c.label;
      EXPECT_EQ(text->value, c.text->second) << c.label;
    }
  }
}

TEST(UserText, SplitJoined) {
  EXPECT_EQ(split_nul_joined(""), Values{""});
  EXPECT_EQ(split_nul_joined("a"), Values{"a"});
  EXPECT_EQ(split_nul_joined(std::string("a\0\0b", 4)), (Values{"a", "", "b"}));
  // Unlike decode_text_list, this keeps the empty string after a final NUL. The joined form has
  // already lost its terminator, so a NUL at the end really separates two values.
  EXPECT_EQ(split_nul_joined(std::string("a\0", 2)), (Values{"a", ""}));
}

TEST(UserText, CollectCustomValues) {
  // Matching frames add their values in tag order, and a frame with several values adds them one
  // by one. The frame with encoding 7 can't be decoded and is passed over without failing the
  // collection, the title frame doesn't count though its text is "MOOD", and a nonzero flag byte
  // does not exclude a frame. The last frame adds an empty value.
  const Id3Tag tag = parse(TagBuilder(4)
                               .add("TXXX", cat({Bytes{3}, bytes_of("MOOD\0calm\0dark")}))
                               .add("TXXX", cat({Bytes{3}, bytes_of("mood\0other")}))
                               .add("TXXX", Bytes{7, 'M', 'O', 'O', 'D', 0, 'x'})
                               .add("TIT2", cat({Bytes{3}, bytes_of("MOOD")}))
                               .add("TXXX", cat({Bytes{0}, bytes_of("MOOD\0late")}), {0, 1})
                               .add("TXXX", cat({Bytes{3}, bytes_of("MOOD\0")}))
                               .build());
  EXPECT_EQ(collect_custom_values(tag, "MOOD"), (Values{"calm", "dark", "late", ""}));
  EXPECT_EQ(collect_custom_values(tag, "mood"), (Values{"other"}));
  // The name is compared exactly, with no trimming and no case folding.
  EXPECT_TRUE(collect_custom_values(tag, "MOOD ").empty());
}

TEST(FieldRule, Matches) {
  const Id3Frame tyer = make_frame("TYER", {0, '1', '9'});
  const Id3Frame tdrc = make_frame("TDRC", {0, '1', '9'});
  const Id3Frame catalog = make_frame("TXXX", cat({Bytes{0}, bytes_of("CATALOGNUMBER\0X1")}));
  const Id3Frame catalog_lower = make_frame("TXXX", cat({Bytes{0}, bytes_of("catalognumber\0X")}));
  const Id3Frame broken_txxx = make_frame("TXXX", {0, 'C'});
  const Id3Frame tit2 = make_frame("TIT2", {0, 'T'});
  struct Case {
    // Points at the frames declared above, which therefore have to outlive the table.
    const Id3Frame* frame;
    const char* name;
    const char* second;
    bool matches;
  };
  // For most fields the second name is a frame id, but for catalog it is the description inside a
  // TXXX frame, compared by exact case. The year field also takes TYER although the rule names
  // TDRC. A TXXX frame without a terminator has no readable description and so matches nothing,
  // without raising an error.
  const Case cases[] = {
      {&tyer, "year", "TDRC", true},
      {&tdrc, "year", "TDRC", true},
      {&tyer, "title", "TIT2", false},
      {&tit2, "title", "TIT2", true},
      {&catalog, "catalog", "CATALOGNUMBER", true},
      {&catalog, "barcode", "BARCODE", false},
      {&catalog, "title", "TIT2", false},
      {&catalog_lower, "catalog", "CATALOGNUMBER", false},
      {&broken_txxx, "catalog", "CATALOGNUMBER", false},
      {&catalog, "catalog", "TXXX", false},  // only the description names these two
      {&tit2, "catalog", "TIT2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_matches_field(*c.frame, c.name, c.second), c.matches)
        << c.frame->id() << " " << c.name << " " << c.second;

  const FieldRow rows[] = {{"title", "TIT2"}, {"year", "TDRC"}};
  EXPECT_TRUE(frame_matches_any_field(tyer, rows));
  EXPECT_FALSE(frame_matches_any_field(catalog, rows));
  EXPECT_FALSE(frame_matches_any_field(tit2, {}));
}

TEST(Chapters, HasChapterFrames) {
  EXPECT_FALSE(has_chapter_frames(Id3Tag{}));
  EXPECT_FALSE(has_chapter_frames(parse(TagBuilder(4).add("TIT2", {3, 'x'}).build())));
  // Either id is enough, wherever it stands in the tag. The bodies are a single zero byte, so the
  // answer comes from the frame being there and not from its contents.
  EXPECT_TRUE(
      has_chapter_frames(parse(TagBuilder(4).add("TIT2", {3, 'x'}).add("CTOC", {0}).build())));
  EXPECT_TRUE(has_chapter_frames(parse(TagBuilder(3).add("CHAP", {0}).build())));
}

TEST(FrameWriter, Append) {
  const Bytes body(200, 0x5A);
  for (std::uint8_t version : {3, 4}) {
    // The byte already in the buffer must still be in front afterwards: the writer appends and
    // does not clear.
    Bytes buffer = {0xEE};
    append_id3_frame(buffer, "TXXX", body, version);
    // Version 4 stores sizes with 7 bits per byte, version 3 as a plain 32-bit number. 200 is 1 x
    // 128 + 72, so it becomes 01 48 in the first form and C8 in the second. Any size below 128
    // would look the same in both and prove nothing.
    const Bytes size = version == 4 ? Bytes{0, 0, 0x01, 0x48} : Bytes{0, 0, 0, 0xC8};
    EXPECT_EQ(buffer, cat({Bytes{0xEE}, bytes_of("TXXX"), size, Bytes{0, 0}, body}));
  }
  // Frames written for either version read back as written.
  for (std::uint8_t version : {3, 4}) {
    Bytes area;
    append_id3_frame(area, "TIT2", encode_id3_text("Title", version), version);
    // 300 bytes is again above 127. In version 4 it is written as 02 2C, which a reader taking it
    // for a plain number would see as 556, so writer and parser have to agree on the version.
    append_id3_frame(area, "PRIV", Bytes(300, 1), version);
    auto tag = parse_id3v2_tag(TagBuilder(version).raw(area).build());
    ASSERT_TRUE(tag.ok()) << tag.error();
    // The count is asserted first because the next check indexes the second frame.
    ASSERT_EQ(tag->frames.size(), 2u);
    EXPECT_EQ(tag->frames[1].body().size(), 300u);
    EXPECT_EQ(tag->fields.find("title")->as_string(), "Title");
  }
}

}  // namespace
}  // namespace kesu::tags
