/*
 * Checks how an edited JSON list of lyric records becomes a rewrite of an ID3v2 tag: the indices
 * of frames to drop plus the new frames to write, or an error message. Tests on existing lyrics
 * build a tag, inspect it into records, change a copy of that list and pass it to
 * apply_lyrics_edits with the untouched tag. The sourceIndex in a record ties it to its frame,
 * while a record without one is new. Accepted edits are compared as exact frame bodies and dropped
 * indices, rejected ones by their full message. The tests share constants and builders but no
 * mutable state, so they can run in any order.
 */
#include "tags/lyrics_edits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "edit_fixtures.hpp"
#include "json_writer.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::to_compact_json;
using testing::bytes_of;
using testing::cat;
using testing::hex;
using testing::json;
using testing::outcome;
using testing::parse;
using testing::TagBuilder;

// The error texts are compared whole, so rewording one in the implementation breaks the cases that
// expect it.
const char* const TOO_MANY = "At most 64 lyrics records may be edited; original preserved";
const char* const DUPLICATE = "Duplicate lyric language/description";
const char* const OPAQUE =
    "Opaque lyric records prevent adding or renaming records; their identities cannot be verified";
const char* const PROPERTIES = "Unknown or protected lyrics record properties";

// A UTF-8 (encoding 3) USLT body.
Bytes uslt(std::string_view language, std::string_view description, std::string_view text) {
  // The language has no terminator, so it must be exactly three bytes for the description to start
  // at offset 4. The zero byte ends the description, and the text runs to the end of the body.
  return cat({Bytes{3}, bytes_of(language), bytes_of(description), Bytes{0}, bytes_of(text)});
}

// A UTF-8 SYLT body with one cue "a" at time 0.
Bytes sylt(std::string_view language, std::string_view description, std::uint8_t format) {
  // After the language come the timestamp format and a content type of 1. Of the five closing
  // zeros, the first ends the cue text "a" and the other four are its 32-bit time.
  return cat({Bytes{3}, bytes_of(language), Bytes{format, 1}, bytes_of(description), Bytes{0},
              bytes_of("a"), Bytes{0, 0, 0, 0, 0}});
}

// Frame 0 a title, then plain "eng"/"" (1), plain "deu"/"Strophe" (2), SYLT
// in milliseconds "eng"/"Karaoke" (3), SYLT in MPEG frames (4, read-only).
Id3Tag sample_tag() {
  // The title takes index 0, so here record i in the inspected list comes from frame i + 1. The
  // tests below rely on that shift when they compare positions in the list with dropped frame
  // indices.
  TagBuilder builder(4);
  builder.text("TIT2", 3, bytes_of("Song"))
      .add("USLT", uslt("eng", "", "Hello"))
      .add("USLT", uslt("deu", "Strophe", "Hallo"))
      .add("SYLT", sylt("eng", "Karaoke", 2))
      .add("SYLT", sylt("fra", "Accords", 1));
  return parse(builder);
}

// Returned by value because the inspection result is a temporary: a reference into it would dangle
// once this statement ends.
Json records_of(const Id3Tag& tag) { return *inspect_lyrics(tag).get("records"); }

// The inspected records with `change` applied to the array.
template <class F>
Json edited(const Id3Tag& tag, F change) {
  // The change works on a fresh copy, so one tag can serve many cases without an edit leaking into
  // the next.
  Json records = records_of(tag);
  change(records.as_array());
  return records;
}

// Pins the exact bytes written for new records. Version 3 tags get encoding 1, UTF-16 with a byte
// order mark on every string, and version 4 tags get encoding 3, UTF-8.
TEST(LyricsEdits, NewFrameBodies) {
  const char* const PLAIN = R"([{"kind":"plain","language":"eng","description":"","text":"Hi"}])";
  // Two cues at time 5 show that equal times are accepted, and an empty cue text still gets its
  // terminator. Time 258 is 0x0102, so it must end the body as 00 00 01 02, high byte first even
  // where the UTF-16 text is low byte first. The mixed case of "Eng" must survive.
  const char* const SYNCED =
      R"([{"kind":"synchronized","language":"Eng","description":"K","timestampFormat":2,)"
      R"("contentType":1,"cues":[{"time":5,"text":"a"},{"time":5,"text":""},{"time":258,"text":"b"}]}])";
  // With no cues the body is just the header and an empty description: a single zero byte in
  // UTF-8, but a byte order mark and a two-byte terminator in UTF-16.
  const char* const NO_CUES =
      R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
      R"("contentType":0,"cues":[]}])";
  struct Case {
    std::uint8_t version;
    const char* edits;
    const char* id;
    const char* body;
  } cases[] = {
      {3, PLAIN, "USLT", "01 65 6E 67 FF FE 00 00 FF FE 48 00 69 00"},
      {4, PLAIN, "USLT", "03 65 6E 67 00 48 69"},
      {4, SYNCED, "SYLT",
       "03 45 6E 67 02 01 4B 00 61 00 00 00 00 05 00 00 00 00 05 62 00 00 00 01 02"},
      {3, SYNCED, "SYLT",
       "01 45 6E 67 02 01 FF FE 4B 00 00 00 FF FE 61 00 00 00 00 00 00 05 FF FE 00 00 00 00 00 05 "
       "FF FE 62 00 00 00 00 00 01 02"},
      {4, NO_CUES, "SYLT", "03 65 6E 67 02 00 00"},
      {3, NO_CUES, "SYLT", "01 65 6E 67 02 00 FF FE 00 00"},
  };
  for (const Case& c : cases) {
    // The tag has a version and no frames, so there is nothing to drop and the one output frame
    // must come from the new record.
    Id3Tag tag;
    tag.version = c.version;
    auto rewrite = apply_lyrics_edits(tag, json(c.edits));
    ASSERT_TRUE(rewrite.ok()) << rewrite.error();
    EXPECT_TRUE(rewrite->dropped.empty());
    ASSERT_EQ(rewrite->frames.size(), 1u);
    EXPECT_EQ(rewrite->frames[0].id, c.id);
    // The version is cast to int because a std::uint8_t would be streamed as a character, not a
    // number.
    EXPECT_EQ(hex(rewrite->frames[0].body), c.body) << int(c.version) << " " << c.edits;
  }
}

// An unedited list must give an empty rewrite, with no frame dropped or written again. This
// includes the read-only record, which is accepted as long as it comes back unchanged.
TEST(LyricsEdits, UnchangedListsChangeNothing) {
  const Id3Tag tag = sample_tag();
  auto same = apply_lyrics_edits(tag, records_of(tag));
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_TRUE(same->empty());

  // Kept records stay where they are, whatever their order in the list.
  auto reversed = apply_lyrics_edits(
      tag, edited(tag, [](Json::Array& r) { std::reverse(r.begin(), r.end()); }));
  ASSERT_TRUE(reversed.ok()) << reversed.error();
  EXPECT_TRUE(reversed->empty());

  // Members in another order are the same record.
  Json shuffled = Json::array();
  // Held in a named variable because the loop below walks a reference into it; looping directly
  // over the array of a temporary would leave that reference dangling.
  const Json records = records_of(tag);
  for (const Json& record : records.as_array()) {
    platform::JsonObject members;
    const auto& object = record.as_object();
    // Walks the members from last to first. The test reads i before lowering it, so five members
    // give 4 down to 0 and an empty object gives no pass, with no unsigned wrap-around.
    for (std::size_t i = object.size(); i-- > 0;)
      members.set(object.at(i).first, object.at(i).second);
    shuffled.as_array().emplace_back(std::move(members));
  }
  auto reordered = apply_lyrics_edits(tag, shuffled);
  ASSERT_TRUE(reordered.ok()) << reordered.error();
  EXPECT_TRUE(reordered->empty());
}

// A tag already over the limit of 64 can be passed back unchanged but not edited. The descriptions
// d0 to d69 keep the identities distinct, so duplicates play no part in the result.
TEST(LyricsEdits, SeventyFramesOnlyEchoed) {
  TagBuilder builder(4);
  for (int i = 0; i < 70; ++i) builder.add("USLT", uslt("eng", "d" + std::to_string(i), "x"));
  const Id3Tag tag = parse(builder);
  ASSERT_EQ(tag.frames.size(), 70u);
  auto echo = apply_lyrics_edits(tag, records_of(tag));
  ASSERT_TRUE(echo.ok()) << echo.error();
  EXPECT_TRUE(echo->empty());
  // The frames already in the tag count towards the limit, not just the submitted list: an empty
  // list fails, and so does one cut from 70 records to 69.
  EXPECT_EQ(outcome(apply_lyrics_edits(tag, json("[]"))), TOO_MANY);
  EXPECT_EQ(outcome(apply_lyrics_edits(tag, edited(tag, [](Json::Array& r) { r.pop_back(); }))),
            TOO_MANY);
}

TEST(LyricsEdits, ChangedRemovedAndAdded) {
  const Id3Tag tag = sample_tag();
  // Text of record 1 changed, record 2 removed, one record added.
  Json edits = edited(tag, [](Json::Array& r) {
    // The record keeps its sourceIndex, so this is a replacement of frame 1 and not an addition.
    r[0].as_object().set("text", Json("Bye"));
    // Position 1 holds the record of frame 2. Leaving a record out of the list is how its removal
    // is requested.
    r.erase(r.begin() + 1);
    // There is no sourceIndex, so this is a new record. It does not clash with the "eng" record
    // with the same empty description, because language codes are compared with their case.
    r.push_back(json(R"({"kind":"plain","language":"ENG","description":"","text":"New"})"));
  });
  auto rewrite = apply_lyrics_edits(tag, edits);
  ASSERT_TRUE(rewrite.ok()) << rewrite.error();
  // Frame 1 is dropped because its replacement is written anew, frame 2 because its record is
  // gone. Frames 3 and 4 are unchanged and must not appear.
  EXPECT_EQ(rewrite->dropped, (std::set<std::size_t>{1, 2}));
  ASSERT_EQ(rewrite->frames.size(), 2u);
  // New frames follow the order of the edited list: the changed record first, then the one
  // appended at the end.
  EXPECT_EQ(rewrite->frames[0], (RewriteFrame{"USLT", uslt("eng", "", "Bye")}));
  EXPECT_EQ(rewrite->frames[1], (RewriteFrame{"USLT", uslt("ENG", "", "New")}));

  // A changed synchronised record is written in milliseconds with its cues.
  Json synced = edited(tag, [](Json::Array& r) { r[2].as_object().set("contentType", Json(2)); });
  // Record 2 comes from frame 3, so that is the one index dropped, although only a single member
  // changed.
  auto resync = apply_lyrics_edits(tag, synced);
  ASSERT_TRUE(resync.ok()) << resync.error();
  EXPECT_EQ(resync->dropped, (std::set<std::size_t>{3}));
  Bytes body = sylt("eng", "Karaoke", 2);
  // Offset 5 is the content type: one encoding byte, three language bytes and the timestamp format
  // come before it. The rest of the body must match the original, cue included.
  body[5] = 2;
  ASSERT_EQ(resync->frames.size(), 1u);
  EXPECT_EQ(resync->frames[0], (RewriteFrame{"SYLT", body}));
}

TEST(LyricsEdits, Removal) {
  // Everything goes unless a record is read-only.
  TagBuilder plain(4);
  // This tag has no title frame, so the lyrics sit at indices 0 and 1.
  plain.add("USLT", uslt("eng", "", "a")).add("SYLT", sylt("eng", "", 2));
  auto removed = apply_lyrics_edits(parse(plain), json("[]"));
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(removed->dropped, (std::set<std::size_t>{0, 1}));
  EXPECT_TRUE(removed->frames.empty());

  const Id3Tag tag = sample_tag();
  // The cues timed in MPEG frames make the last record read-only, so an empty list is refused as a
  // whole and the editable records are not removed either.
  EXPECT_EQ(outcome(apply_lyrics_edits(tag, json("[]"))),
            "Protected lyric record cannot be removed");
  // Removing just the first record works because the read-only one is still in the list.
  auto kept = apply_lyrics_edits(tag, edited(tag, [](Json::Array& r) { r.erase(r.begin()); }));
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->dropped, (std::set<std::size_t>{1}));
}

TEST(LyricsEdits, SourceIndexAndProtection) {
  const Id3Tag tag = sample_tag();
  struct Case {
    const char* label;
    // A plain function pointer is enough since the lambdas capture nothing. Each one gets its own
    // copy of the records through edited().
    void (*change)(Json::Array&);
    const char* message;
  } cases[] = {
      {"float index", [](Json::Array& r) { r[0].as_object().set("sourceIndex", Json(1.0)); },
       "Invalid lyric source index"},
      {"negative index", [](Json::Array& r) { r[0].as_object().set("sourceIndex", Json(-1)); },
       "Invalid lyric source index"},
      {"text index", [](Json::Array& r) { r[0].as_object().set("sourceIndex", Json("1")); },
       "Invalid lyric source index"},
      {"repeated", [](Json::Array& r) { r[1].as_object().set("sourceIndex", Json(1)); },
       "Repeated lyric source index"},
      {"not lyrics", [](Json::Array& r) { r[0].as_object().set("sourceIndex", Json(0)); },
       "Unknown lyric source index"},
      {"MPEG cues changed",
       [](Json::Array& r) { r[3].as_object().set("timestampFormat", Json(2)); },
       "Protected lyric record cannot be edited"},
      {"readOnly true on a kept one",
       [](Json::Array& r) { r[0].as_object().set("readOnly", Json(true)); }, PROPERTIES},
      {"reason on a changed one", [](Json::Array& r) { r[0].as_object().set("reason", Json("x")); },
       PROPERTIES},
      {"renamed onto an earlier kept one",
       [](Json::Array& r) {
         // Both parts are changed to "eng" and an empty description, the identity that the record
         // before it still holds.
         r[1].as_object().set("language", Json("eng"));
         r[1].as_object().set("description", Json(""));
       },
       DUPLICATE},
      {"renamed onto a later kept one",
       [](Json::Array& r) {
         // The clash is with a record further down the list, so the check must know the kept
         // identities before it reaches them. The next case changes the language alone and passes,
         // because "deu" with an empty description is still free.
         r[0].as_object().set("language", Json("deu"));
         r[0].as_object().set("description", Json("Strophe"));
       },
       DUPLICATE},
      {"renamed", [](Json::Array& r) { r[0].as_object().set("language", Json("deu")); }, "ok"},
      {"float time",
       [](Json::Array& r) {
         // A whole number stored as a float is still refused: 1000.0 is in range, but it is not an
         // integer value.
         r[2].as_object().find("cues")->as_array()[0].as_object().set("time", Json(1000.0));
       },
       "Lyrics time must be a 32-bit unsigned integer"},
      {"float format", [](Json::Array& r) { r[2].as_object().set("timestampFormat", Json(2.0)); },
       "New or edited lyrics require millisecond timestamps"},
  };
  // The label is printed on failure because several cases expect the same message and could not be
  // told apart by it.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(apply_lyrics_edits(tag, edited(tag, c.change))), c.message) << c.label;
  // No lyrics at all: any index is unknown.
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{},
                                       json(R"([{"sourceIndex":0,"kind":"plain","language":"eng",)"
                                            R"("description":"","text":""}])"))),
            "Unknown lyric source index");
}

// One new record against an empty tag of `version`.
std::string new_record(std::string_view record, std::uint8_t version = 4) {
  // The version has to be set because some limits depend on it: in the table below, content type 7
  // is refused for version 3 while 8 is accepted for version 4.
  Id3Tag tag;
  tag.version = version;
  return outcome(apply_lyrics_edits(tag, json("[" + std::string(record) + "]")));
}

TEST(LyricsEdits, NewRecordChecks) {
  // One byte over the limit for a single text. Two of the halves below make exactly 65536 bytes,
  // which passes as a total over all cues, and a third cue of one byte exceeds it.
  const std::string big(65537, 'a');
  const std::string half(32768, 'a');
  // Both arguments are pasted in as raw JSON, so a string value must bring its own quotes. That
  // lets cue("0", "1") produce a numeric text, and lets times outside the 32-bit range be written
  // literally.
  auto cue = [](std::string_view time, std::string_view text) {
    return R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
           R"("contentType":0,"cues":[{"time":)" +
           std::string(time) + R"(,"text":)" + std::string(text) + "}]}";
  };
  struct Case {
    std::string record;
    std::string message;
    // Applies to the cases that leave the version out, which is all but the one for content type
    // 7.
    std::uint8_t version = 4;
  } cases[] = {
      {"3", "Lyrics records must be objects"},
      {R"({"language":"eng"})", "Lyrics kind must be a string"},
      {R"({"kind":"Plain"})", "Unknown lyrics kind"},
      {R"({"kind":"plain","language":"eng","description":"","text":"","extra":1})", PROPERTIES},
      {R"({"kind":"plain","language":"eng","description":"","text":"","cues":[]})", PROPERTIES},
      {R"({"kind":"plain","language":"eng","description":"","text":"","readOnly":null})",
       PROPERTIES},
      {R"({"kind":"plain","language":"eng","description":"","text":"","readOnly":false})", "ok"},
      {R"({"kind":"plain","description":"","text":""})", "Lyrics language must be a string"},
      {R"({"kind":"plain","language":"en","description":"","text":""})",
       "Use a three-letter language code, or XXX for unknown"},
      {R"({"kind":"plain","language":"e1g","description":"","text":""})",
       "Use a three-letter language code, or XXX for unknown"},
      {R"({"kind":"plain","language":"eng","text":""})", "Lyrics description must be a string"},
      {R"({"kind":"plain","language":"eng","description":")" + std::string(1025, 'd') +
           R"(","text":""})",
       "Lyrics text must be at most 1024 UTF-8 bytes with no NUL"},
      {R"({"kind":"plain","language":"eng","description":")" + std::string(1024, 'd') +
           R"(","text":""})",
       "ok"},
      {R"({"kind":"plain","language":"eng","description":"a\u0000","text":""})",
       "Lyrics text must be at most 1024 UTF-8 bytes with no NUL"},
      {R"({"kind":"plain","language":"eng","description":""})", "Lyrics text must be a string"},
      {R"({"kind":"plain","language":"eng","description":"","text":")" + big + R"("})",
       "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
      {R"({"kind":"synchronized","language":"eng","description":"","contentType":0,"cues":[]})",
       "New or edited lyrics require millisecond timestamps"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":1,)"
       R"("contentType":0,"cues":[]})",
       "New or edited lyrics require millisecond timestamps"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"cues":[]})",
       "Invalid lyrics content type"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":7,"cues":[]})",
       "Invalid lyrics content type", 3},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":8,"cues":[]})",
       "ok"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":9,"cues":[]})",
       "Invalid lyrics content type"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":0})",
       "Lyrics cues must be an array"},
      {cue("-1", R"("")"), "Lyrics time must be a 32-bit unsigned integer"},
      {cue("4294967296", R"("")"), "Lyrics time must be a 32-bit unsigned integer"},
      {cue("4294967295", R"("")"), "ok"},
      {cue("0", "1"), "Lyrics text must be a string"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":0,"cues":[{"time":0}]})",
       "Each cue requires only time and text"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":0,"cues":[{"time":0,"text":"","x":1}]})",
       "Each cue requires only time and text"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":0,"cues":[[0,""]]})",
       "Each cue requires only time and text"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":0,"cues":[{"time":5,"text":""},{"time":4,"text":""}]})",
       "Lyrics cues must be chronological"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":0,"cues":[{"time":0,"text":")" +
           half + R"("},{"time":1,"text":")" + half + R"("},{"time":2,"text":"a"}]})",
       "Lyrics exceed 65536 text bytes"},
      {R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
       R"("contentType":0,"cues":[{"time":0,"text":")" +
           half + R"("},{"time":1,"text":")" + half + R"("}]})",
       "ok"},
  };
  for (const Case& c : cases) {
    // The record is cut to 200 characters in failure output because some of them hold more than
    // 65536 bytes of text.
    EXPECT_EQ(new_record(c.record, c.version), c.message) << c.record.substr(0, 200);
  }

  // Builds exactly 4096 cues and leaves the array open, so the same prefix can be closed at the
  // limit or given one more cue. Equal times and empty texts keep the order and byte checks from
  // failing first.
  std::string cues;
  for (int i = 0; i < 4096; ++i) cues += std::string(i ? "," : "") + R"({"time":1,"text":""})";
  const std::string many = R"({"kind":"synchronized","language":"eng","description":"",)"
                           R"("timestampFormat":2,"contentType":0,"cues":[)" +
                           cues;
  EXPECT_EQ(new_record(many + "]}"), "ok");
  EXPECT_EQ(new_record(many + R"(,{"time":1,"text":""}]})"),
            "At most 4096 lyrics cues are supported");
}

// The limit of 64 also applies to new records on an empty tag. The 65 descriptions, "0" to "64",
// all differ, so the duplicate check cannot be what rejects the list.
TEST(LyricsEdits, ListChecks) {
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{}, json("{}"))), "__lyrics must be an array");
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{}, Json())), "__lyrics must be an array");
  std::string list = "[";
  for (int i = 0; i < 65; ++i)
    list += std::string(i ? "," : "") + R"({"kind":"plain","language":"eng","description":")" +
            std::to_string(i) + R"(","text":""})";
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{}, json(list + "]"))), TOO_MANY);
}

// A record is identified by kind, language with its case, and description. The text is not part of
// it, so A and B clash although their texts differ, while UPPER and SYNCED can stand beside A.
TEST(LyricsEdits, Identities) {
  const char* const A = R"({"kind":"plain","language":"eng","description":"","text":"1"})";
  const char* const B = R"({"kind":"plain","language":"eng","description":"","text":"2"})";
  const char* const UPPER = R"({"kind":"plain","language":"ENG","description":"","text":"2"})";
  const char* const SYNCED =
      R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
      R"("contentType":0,"cues":[]})";
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{}, json("[" + std::string(A) + "," + B + "]"))),
            DUPLICATE);
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{}, json("[" + std::string(A) + "," + A + "]"))),
            DUPLICATE);
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{}, json("[" + std::string(A) + "," + UPPER + "]"))),
            "ok");
  EXPECT_EQ(outcome(apply_lyrics_edits(Id3Tag{}, json("[" + std::string(A) + "," + SYNCED + "]"))),
            "ok");

  // A duplicate pair, both read-only, can be kept; a third of their identity
  // fails before or after them.
  TagBuilder builder(4);
  builder.add("USLT", uslt("eng", "", "x")).add("USLT", uslt("eng", "", "y"));
  const Id3Tag pair = parse(builder);
  const Json records = records_of(pair);
  // Two frames with the same identity in the tag are reported as read-only, which is why this pair
  // can be passed back but not edited.
  ASSERT_EQ(*records.as_array()[0].get("readOnly"), Json(true));
  auto kept = apply_lyrics_edits(pair, records);
  ASSERT_TRUE(kept.ok()) << kept.error();
  // Each variation starts from a copy of the original pair, so the additions do not pile up.
  Json after = records;
  after.as_array().push_back(json(A));
  EXPECT_EQ(outcome(apply_lyrics_edits(pair, after)), DUPLICATE);
  Json before = records;
  // Placed first, the new record is met before the pair it clashes with, so the check cannot
  // depend on list order.
  before.as_array().insert(before.as_array().begin(), json(A));
  EXPECT_EQ(outcome(apply_lyrics_edits(pair, before)), DUPLICATE);
  Json other = records;
  other.as_array().push_back(json(UPPER));
  auto added = apply_lyrics_edits(pair, other);
  ASSERT_TRUE(added.ok()) << added.error();
  // Adding an unrelated record must leave the duplicate pair where it is: nothing is dropped and
  // one frame is written.
  EXPECT_TRUE(added->dropped.empty());
  EXPECT_EQ(added->frames.size(), 1u);
}

TEST(LyricsEdits, OpaqueRecords) {
  // Frame 0 flagged (opaque), frame 1 a plain record.
  TagBuilder builder(4);
  builder.add("USLT", uslt("eng", "", "x"), {0x40, 0}).add("USLT", uslt("deu", "d", "y"));
  // Calls the parser directly because a refusal is an accepted result here. Either branch must
  // leave a tag whose first lyric record is the opaque one.
  auto parsed = parse_id3v2_tag(builder.build());
  Id3Tag tag;
  if (parsed.ok()) {
    tag = *parsed;
  } else {
    // The parser refuses flagged editable frames; build the tag by hand.
    tag.version = 4;
    tag.frames.push_back(
        Id3Frame::from_raw(testing::frame("USLT", uslt("eng", "", "x"), 4, {0x40, 0})));
    tag.frames.push_back(Id3Frame::from_raw(testing::frame("USLT", uslt("deu", "d", "y"), 4)));
  }
  const Json records = records_of(tag);
  // The cases below depend on this: without an identity for the first record, there is no way to
  // tell whether an added or renamed record would duplicate it.
  ASSERT_FALSE(lyrics_identity(records.as_array()[0]).has_value());

  // Static storage lets the lambdas use it without a capture, which they need to convert to the
  // function pointers in the table.
  static constexpr char NEW[] = R"({"kind":"plain","language":"fra","description":"","text":""})";
  struct Case {
    const char* label;
    // Edits that leave the other identities alone, such as a new text or a removal, still pass.
    // Adding or renaming is refused, even with a language and description that no visible record
    // uses.
    void (*change)(Json::Array&);
    const char* message;
  } cases[] = {
      {"added", [](Json::Array& r) { r.push_back(json(NEW)); }, OPAQUE},
      // The opaque test comes before the object test.
      {"added non-object", [](Json::Array& r) { r.push_back(Json(3)); }, OPAQUE},
      {"renamed", [](Json::Array& r) { r[1].as_object().set("language", Json("fra")); }, OPAQUE},
      {"text changed", [](Json::Array& r) { r[1].as_object().set("text", Json("z")); }, "ok"},
      {"removed", [](Json::Array& r) { r.pop_back(); }, "ok"},
      {"opaque removed", [](Json::Array& r) { r.erase(r.begin()); },
       "Protected lyric record cannot be removed"},
      {"opaque changed", [](Json::Array& r) { r[0].as_object().set("reason", Json("")); },
       "Protected lyric record cannot be edited"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since the change alters the list in place.
    Json edits = records;
    c.change(edits.as_array());
    EXPECT_EQ(outcome(apply_lyrics_edits(tag, edits)), c.message) << c.label;
  }
}

TEST(LyricsEdits, RequireString) {
  // The text is a number on purpose, so one record covers both a successful lookup and a wrong
  // type.
  const Json record = json(R"({"kind":"plain","text":1})");
  auto kind = require_lyrics_string(record, "kind");
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(*kind, "plain");
  // The member name goes into the message, "text" here and "kind" below. A value that is not an
  // object gives the same kind of error and not a crash.
  EXPECT_EQ(require_lyrics_string(record, "text").error(), "Lyrics text must be a string");
  EXPECT_EQ(require_lyrics_string(Json(1), "kind").error(), "Lyrics kind must be a string");
}

}  // namespace
}  // namespace kesu::tags
