/*
 * Checks the text made from JSON values and the rules of the values themselves. Documents are
 * built in memory, written in compact or indented form and, where possible, parsed back to show
 * nothing was lost. The remaining tests cover equality and the ordered object, whose positions and
 * key lookups must agree after members are removed or a list with a repeated key is adopted. These
 * use a small and a larger object, so both sizes must behave alike.
 */
#include "json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_reader.hpp"

namespace kesu::platform {
namespace {

// Holds every kind of value, a string needing escapes, and empty containers both nested and at the
// top level.
Json mixed_document() {
  Json::Object inner;
  inner.set("x", Json(-5));
  inner.set("y", Json::array());
  Json::Object root;
  root.set("name", "Caf\xC3\xA9 \"quoted\"\n\x01");
  root.set("n", Json(std::uint64_t{42}));
  root.set("f", Json(0.5));
  root.set("ok", Json(true));
  root.set("none", Json());
  root.set("list", Json(Json::Array{Json(1), Json("two"), Json(inner)}));
  root.set("empty", Json::object());
  return Json(std::move(root));
}

TEST(JsonWriter, CompactAndPretty) {
  const Json doc = mixed_document();
  const std::string compact =
      "{\"name\":\"Caf\xC3\xA9 \\\"quoted\\\"\\n\\u0001\",\"n\":42,\"f\":0.5,\"ok\":true,"
      "\"none\":null,\"list\":[1,\"two\",{\"x\":-5,\"y\":[]}],\"empty\":{}}";
  EXPECT_EQ(to_compact_json(doc), compact);
  // The size is in bytes, so the two-byte é counts as 2 and each escape at its written length.
  EXPECT_EQ(compact_json_size(doc), compact.size());
  const std::string pretty =
      "{\n"
      "  \"name\": \"Caf\xC3\xA9 \\\"quoted\\\"\\n\\u0001\",\n"
      "  \"n\": 42,\n"
      "  \"f\": 0.5,\n"
      "  \"ok\": true,\n"
      "  \"none\": null,\n"
      "  \"list\": [\n"
      "    1,\n"
      "    \"two\",\n"
      "    {\n"
      "      \"x\": -5,\n"
      "      \"y\": []\n"
      "    }\n"
      "  ],\n"
      "  \"empty\": {}\n"
      "}";
  EXPECT_EQ(to_pretty_json(doc), pretty);
  // Holds only if each number returns as the same kind, since equality tells kinds apart.
  EXPECT_EQ(*parse_json(pretty), doc);
}

TEST(JsonWriter, ControlCharacterEscapes) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  // DEL and the slash need no escape in JSON and must pass through unchanged.
  all += "\x7F/";
  EXPECT_EQ(to_compact_json(Json(all)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7F/\"");
}

// Finite values get the shortest digits that read back to the same double. Plain notation runs
// from 0.00001 up to below 1e16, with ".0" added to whole numbers so they stay floats; outside
// that range an exponent is used. JSON has no infinity, so it becomes null.
TEST(JsonWriter, FloatTexts) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "1e-6"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {1234567890123456.7, "1234567890123456.8"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_float(c.value), c.text);
    if (std::isfinite(c.value)) {
      auto back = parse_json(c.text);
      ASSERT_TRUE(back.ok()) << c.text;
      // Zero and negative zero compare equal here, so only the text check above guards the sign.
      EXPECT_EQ(back->as_float(), c.value) << c.text;
    }
  }
}

TEST(JsonValue, EqualityKeepsNumberKindsApart) {
  EXPECT_NE(Json(1), Json(1.0));
  EXPECT_NE(Json(std::uint64_t{1}), Json(std::int64_t{-1}));
  EXPECT_EQ(Json(std::int64_t{5}), Json(std::uint64_t{5}));  // non-negative is unsigned
  // Member order does not matter for objects, while element order does for arrays.
  EXPECT_EQ(*parse_json(R"({"a":1,"b":[true,null]})"), *parse_json(R"({"b":[true,null],"a":1})"));
  EXPECT_NE(*parse_json(R"([1,2])"), *parse_json(R"([2,1])"));
  EXPECT_NE(*parse_json(R"({"a":1})"), *parse_json(R"({"a":1,"b":2})"));
  EXPECT_NE(Json("1"), Json(1));
}

TEST(JsonObject, EraseKeepsOrderAndSwapRemoveMovesLast) {
  for (int size : {4, 40}) {
    Json::Object o;
    for (int i = 0; i < size; ++i) o.set("k" + std::to_string(i), Json(i));
    // A copy, so that the erase leaves the original whole for the swap below.
    Json::Object kept = o;
    ASSERT_TRUE(kept.erase("k1"));
    EXPECT_EQ(kept.at(1).first, "k2");
    EXPECT_EQ(kept.find("k1"), nullptr);
    ASSERT_TRUE(o.swap_remove("k1"));
    // With 4 members k3 fills the gap at position 1, and lookup by its key must follow it there.
    EXPECT_EQ(o.at(1).first, "k" + std::to_string(size - 1));
    EXPECT_EQ(o.size(), static_cast<std::size_t>(size - 1));
    EXPECT_NE(o.find("k" + std::to_string(size - 1)), nullptr);
    EXPECT_FALSE(o.swap_remove("missing"));
  }
}

}  // namespace
}  // namespace kesu::platform

namespace kesu::platform {
namespace {

TEST(JsonObject, AdoptedMembersKeepFirstPositionAndLastValue) {
  for (int size : {3, 30}) {
    JsonObject::Members members;
    for (int i = 0; i < size; ++i) members.emplace_back("k" + std::to_string(i), Json(i));
    // With size 3 the list is k0, k1, k2, k1: four entries become three members, and k1 stays
    // second with the later value.
    members.emplace_back("k1", Json("again"));
    const JsonObject o(std::move(members));
    ASSERT_EQ(o.size(), static_cast<std::size_t>(size));
    EXPECT_EQ(o.at(1).first, "k1");
    EXPECT_EQ(*o.find("k1"), Json("again"));
    EXPECT_EQ(*o.find("k" + std::to_string(size - 1)), Json(size - 1));
  }
}

}  // namespace
}  // namespace kesu::platform
