/*
 * Pins which chapter IDs and record lists the chapter graph checks accept, and the exact message
 * for each refusal. Small builders turn IDs and child lists into JSON records, and table rows pass
 * these to check_chapter_id or validate_chapter_graph and expect either success or one message.
 * Several rows break two rules at once, so the tables fix the order of the checks as well as their
 * verdicts. The last tests cover the limits on child count and chains of nested TOCs too deep for
 * plain recursion.
 */
#include "tags/chapter_graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json_reader.hpp"

namespace kesu::tags {
namespace {

using platform::Bytes;
using platform::Json;
using platform::JsonObject;
using platform::parse_json;

// The tests compare these texts in full, so rewording a message in the validator fails here even
// when the verdict is unchanged.
const char* const LATIN1 = "Chapter IDs must use Latin-1 bytes";
const char* const ID_LENGTH = "Chapter IDs need 1\u2013255 non-NUL bytes";
const char* const OPAQUE = "Opaque chapter identities prevent graph editing";
const char* const UNIQUE = "Chapter and TOC IDs must be unique";
const char* const CHILD_COUNT = "Each TOC needs 1\u2013255 children";
const char* const REPEATED = "Repeated child or top-level TOC used as a child";
const char* const MISSING = "TOC references a missing chapter/TOC";
const char* const CYCLE = "TOC graph contains a cycle";

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Each record gets sourceIndex 0, so a list of two chapters passes only because the graph check
// does not require distinct ordinals.
Json chapter(std::string id) {
  JsonObject record;
  record.set("sourceIndex", Json(0));
  record.set("readOnly", Json(false));
  record.set("elementId", Json(std::move(id)));
  record.set("kind", Json("chapter"));
  return Json(std::move(record));
}

// Children are stored unchecked, which lets a row name a missing ID, the TOC itself or the same
// child twice. There is no sourceIndex or readOnly here, and the accepted rows show that leaving
// them out does not make a record opaque.
Json toc(std::string id, bool top_level, const std::vector<std::string>& children) {
  JsonObject record;
  record.set("elementId", Json(std::move(id)));
  record.set("kind", Json("toc"));
  record.set("topLevel", Json(top_level));
  Json::Array list;
  for (const std::string& child : children) list.emplace_back(child);
  record.set("children", Json(std::move(list)));
  return Json(std::move(record));
}

// Takes the record by value and returns the altered copy, so a row can break one field of an
// otherwise valid record.
Json with(Json record, std::string key, Json value) {
  record.as_object().set(std::move(key), std::move(value));
  return record;
}

std::vector<std::string> names(const char* prefix, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(ChapterId, Rules) {
  struct Case {
    // The row with a NUL passes an explicit length of 3, because a std::string made from the bare
    // literal would stop at "a", which is a valid ID.
    std::string text;
    const char* message;  // nullptr: accepted as `bytes`
    Bytes bytes;
  };
  const Case cases[] = {
      {"ch1", nullptr, {'c', 'h', '1'}},
      {"\xC3\xA9", nullptr, {0xE9}},                         // U+00E9: one byte
      {"\xC3\xBF\x01", nullptr, {0xFF, 0x01}},               // U+00FF and U+0001
      {"\xC4\x80", LATIN1, {}},                              // U+0100
      {"a\xF0\x9F\x8E\xA4", LATIN1, {}},                     // beyond the BMP
      {"\xFF", LATIN1, {}},                                  // not UTF-8
      {repeat("a", 255), nullptr, Bytes(255, 'a')},          //
      {repeat("\xC3\xA9", 255), nullptr, Bytes(255, 0xE9)},  // 510 UTF-8 bytes, 255 IDs bytes
      {repeat("a", 256), ID_LENGTH, {}},
      {repeat("a", 300) + "\xC4\x80", LATIN1, {}},  // the character rule comes first
      {"", ID_LENGTH, {}},
      {std::string("a\0b", 3), ID_LENGTH, {}},
  };
  for (const auto& c : cases) {
    auto bytes = check_chapter_id(c.text);
    if (c.message != nullptr) {
      // A fatal check leaves the test at once, so error() is not read from a result that holds a
      // value.
      ASSERT_FALSE(bytes.ok()) << c.text;
      EXPECT_EQ(bytes.error(), c.message) << c.text;
    } else {
      ASSERT_TRUE(bytes.ok()) << c.text << ": " << bytes.error();
      EXPECT_EQ(*bytes, c.bytes) << c.text;
    }
  }
}

TEST(ChapterGraph, Rules) {
  const auto protected_record =
      *parse_json(R"({"sourceIndex":3,"kind":"chapter","readOnly":true,"reason":"x"})");
  struct Case {
    const char* label;
    std::vector<Json> records;
    const char* message;  // nullptr: accepted
  };
  // In the shared subtree row, d is reached through both b and c; a search that took any node seen
  // before for a cycle would refuse it. In the late cycle row, a, b and e form a sound tree and x,
  // y, z a separate ring, so a search that stopped after the first root would miss it.
  const Case cases[] = {
      {"empty list", {}, nullptr},
      {"chapters only", {chapter("a"), chapter("b")}, nullptr},
      {"a protected record", {chapter("a"), protected_record}, OPAQUE},
      {"not an object", {Json(1)}, OPAQUE},
      {"numeric ID", {with(chapter("a"), "elementId", Json(7))}, OPAQUE},
      {"ID outside Latin-1", {chapter("\xC4\x80")}, LATIN1},
      {"empty ID", {chapter("")}, ID_LENGTH},
      {"chapter and TOC share an ID", {chapter("a"), toc("a", false, {"a"})}, UNIQUE},
      {"two top-level TOCs",
       {chapter("a"), toc("t1", true, {"a"}), toc("t2", true, {"a"})},
       "Only one top-level TOC is allowed"},
      {"no top-level TOC", {chapter("a"), toc("t1", false, {"a"})}, nullptr},
      {"topLevel not a boolean is not top-level",
       {chapter("a"), with(toc("t1", true, {"a"}), "topLevel", Json("true")),
        toc("t2", true, {"a"})},
       nullptr},
      {"a chapter marked top-level",
       {with(chapter("a"), "topLevel", Json(true)), toc("t", true, {"a"})},
       nullptr},
      {"children missing",
       {with(chapter("a"), "kind", Json("toc"))},
       "TOC children must be an array"},
      {"children not an array",
       {with(toc("t", false, {}), "children", Json("a"))},
       "TOC children must be an array"},
      {"no children", {toc("t", false, {})}, CHILD_COUNT},
      {"a child that is a number",
       {chapter("a"), with(toc("t", false, {}), "children", *parse_json(R"(["a", 1])"))},
       "TOC children must be IDs"},
      {"a chapter named twice", {chapter("a"), toc("t", false, {"a", "a"})}, REPEATED},
      {"the top-level TOC as a child",
       {chapter("a"), toc("top", true, {"a"}), toc("sub", false, {"top"})},
       REPEATED},
      {"two TOCs share a chapter",
       {chapter("a"), toc("top", true, {"a", "sub"}), toc("sub", false, {"a"})},
       nullptr},
      {"a dangling child", {chapter("a"), toc("t", false, {"a", "b"})}, MISSING},
      {"IDs compared exactly", {chapter("a"), toc("t", false, {"A"})}, MISSING},
      {"a kind differing in case is no TOC",
       {with(toc("t", false, {}), "kind", Json("TOC"))},
       nullptr},
      {"two TOCs naming each other", {toc("a", false, {"b"}), toc("b", false, {"a"})}, CYCLE},
      {"a TOC naming itself", {chapter("c"), toc("t", false, {"c", "t"})}, CYCLE},
      {"shared subtree is no cycle",
       {toc("a", false, {"b", "c"}), toc("b", false, {"d"}), toc("c", false, {"d"}),
        toc("d", false, {"e"}), chapter("e")},
       nullptr},
      {"a cycle reached late",
       {toc("a", false, {"b"}), toc("b", false, {"e"}), chapter("e"), toc("x", false, {"y"}),
        toc("y", false, {"z"}), toc("z", false, {"x"})},
       CYCLE},
      // Each pass covers every record before the next one starts.
      {"a repeated ID after a dangling child",
       {toc("t", false, {"missing"}), chapter("a"), chapter("a")},
       UNIQUE},
      {"an opaque record after a dangling child",
       {toc("t", false, {"missing"}), protected_record},
       OPAQUE},
      {"a dangling child after a cycle",
       {toc("a", false, {"b"}), toc("b", false, {"a"}), toc("c", false, {"missing"})},
       MISSING},
  };
  for (const auto& c : cases) {
    auto result = validate_chapter_graph(c.records);
    if (c.message != nullptr) {
      ASSERT_FALSE(result.ok()) << c.label;
      EXPECT_EQ(result.error(), c.message) << c.label;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(result.ok()) << c.label << ": " << result.error();
    }
  }
}

TEST(ChapterGraph, ChildCountBounds) {
  for (const std::size_t n : {1u, 255u, 256u}) {
    std::vector<Json> records;
    for (const std::string& id : names("c", n)) records.push_back(chapter(id));
    // The chapters and the child list come from the same names call, so nothing is missing or
    // repeated and 256 breaks the count rule alone.
    records.push_back(toc("t", true, names("c", n)));
    auto result = validate_chapter_graph(records);
    if (n <= 255) {
      EXPECT_TRUE(result.ok()) << n << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), CHILD_COUNT);
    }
  }
}

// A chain far deeper than any call stack would take: the search keeps its own.
TEST(ChapterGraph, DeepChains) {
  constexpr std::size_t DEPTH = 200000;
  const std::vector<std::string> ids = names("t", DEPTH);
  std::vector<Json> records;
  records.reserve(DEPTH + 1);
  // TOC t0 names t1, t1 names t2 and so on. The loop stops one short because the last TOC has no
  // successor and names the chapter "end" instead.
  for (std::size_t i = 0; i + 1 < DEPTH; ++i) records.push_back(toc(ids[i], false, {ids[i + 1]}));
  records.push_back(toc(ids[DEPTH - 1], false, {"end"}));
  records.push_back(chapter("end"));
  EXPECT_TRUE(validate_chapter_graph(records).ok());

  // Swaps the final chapter for a TOC with the same ID, which closes the ring t0, t1, ...,
  // t199999, end, t0. Keeping the ID means no child goes missing and none is duplicated, so the
  // cycle is the only rule broken. This relies on "end" being the last record pushed.
  records.back() = toc("end", false, {ids[0]});
  auto cycle = validate_chapter_graph(records);
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error(), CYCLE);
}

}  // namespace
}  // namespace kesu::tags
