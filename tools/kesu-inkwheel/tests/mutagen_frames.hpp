// Checks one frame against mutagen's reading of it, as the fixture scripts
// record it: identifier, flags, body bytes (hex) and the decoded values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.hpp"
#include "tags/id3v2.hpp"
#include "json.hpp"
#include "tags/rich_values.hpp"

namespace kesu::tags {

// Compares one parsed ID3v2 frame with its JSON record: first the parts that every frame has, with
// the body as lowercase hex, then the decoded values by frame id. TXXX, COMM and APIC each have a
// branch, and any other id is treated as a text frame. A failed decode ends the check of that
// frame, while a wrong value is reported and the check goes on.
inline std::string hex(ByteSpan bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::vector<std::string> string_list(const Json& array) {
  std::vector<std::string> out;
  for (const Json& item : array.as_array()) out.push_back(item.as_string());
  return out;
}

inline void check_frame(const Id3Frame& frame, const Json& expected, const std::string& label) {
  EXPECT_EQ(frame.id(), expected.get("id")->as_string()) << label;
  const auto& flags = expected.get("flags")->as_array();
  EXPECT_EQ(frame.flags()[0], flags[0].as_unsigned()) << label;
  EXPECT_EQ(frame.flags()[1], flags[1].as_unsigned()) << label;
  EXPECT_EQ(hex(frame.body()), expected.get("body")->as_string()) << label;

  const ByteSpan body = frame.body();
  // Text, comment and picture frames start with an encoding byte, so a frame passed here must have
  // a body of at least one byte.
  const std::uint8_t encoding = body[0];
  if (frame.id() == "TXXX") {
    auto text = parse_txxx_frame(frame);
    ASSERT_TRUE(text.ok()) << label << ": " << text.error();
    EXPECT_EQ(text->description, expected.get("description")->as_string()) << label;
    // The frame's value is one string with NUL between its parts, so it is split before it is
    // compared with the list.
    EXPECT_EQ(split_nul_joined(text->value), string_list(*expected.get("values"))) << label;
  } else if (frame.id() == "COMM") {
    auto parts = split_comment_body(body);
    ASSERT_TRUE(parts.ok()) << label << ": " << parts.error();
    // The three bytes after the encoding byte are the language code.
    EXPECT_EQ(platform::as_text(body.subspan(1, 3)), expected.get("language")->as_string());
    auto description = decode_text_value(parts->descriptor, encoding, parts->descriptor);
    ASSERT_TRUE(description.ok()) << label << ": " << description.error();
    EXPECT_EQ(*description, expected.get("description")->as_string()) << label;
    auto values = decode_value_list(parts->text, encoding, parts->descriptor);
    ASSERT_TRUE(values.ok()) << label << ": " << values.error();
    EXPECT_EQ(*values, string_list(*expected.get("values"))) << label;
  } else if (frame.id() == "APIC") {
    auto data = platform::decode_base64(expected.get("data")->as_string());
    ASSERT_TRUE(data.has_value()) << label;
    // last() below needs a body at least as long as the picture data.
    ASSERT_GE(body.size(), data->size()) << label;
    // The picture bytes end an APIC body, so they are compared from the back without parsing the
    // mime type and description before them.
    EXPECT_EQ(hex(body.last(data->size())), hex(*data)) << label;
    const Json record =
        build_picture_record(expected.get("mime")->as_string(), expected.get("type")->as_unsigned(),
                             expected.get("description")->as_string(), *data, 0);
    EXPECT_EQ(*record.get("readOnly"), Json(false)) << label;
  } else {
    // What follows the encoding byte is the list of values.
    auto values = decode_text_list(body.subspan(1), encoding);
    ASSERT_TRUE(values.ok()) << label << ": " << values.error();
    EXPECT_EQ(*values, string_list(*expected.get("values"))) << label;
  }
}

}  // namespace kesu::tags
