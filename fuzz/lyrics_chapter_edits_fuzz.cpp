// Lyrics and chapter edit lists, and chapter repairs, against fixture tags.
// Input: one byte picks the fixture (bit 0 version 4, else 3; bit 1 adds an
// MPEG-timed SYLT, bit 2 a duplicate USLT pair, bit 3 a flagged USLT, bit 4 a
// TOC naming a missing chapter, bit 5 a chapter ending before its start); one
// byte picks the chapter path (bit 0 repair, else edits; bit 1 the repair's
// rebuild choice); then operations of 4 bytes each that change the inspected
// record lists (or, on the repair path, pick removals): op, a, b, c.
//
// Every accepted edit, assembled the way the rewrite assembles a tag (kept
// frames byte for byte, chapter frames, lyrics frames), parses again and
// inspects to the planned records; an echo of the inspection changes
// nothing; an accepted repair preview is applied as approved.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tags/chapter_edits.hpp"
#include "tags/chapter_repair.hpp"
#include "tags/chapters.hpp"
#include "fuzz_tags.hpp"
#include "json_reader.hpp"
#include "tags/lyrics.hpp"
#include "tags/lyrics_edits.hpp"

using namespace kesu::tags;
using kesu::fuzz::require;
using kesu::platform::Json;

namespace {

// Parses one of the fixed literals below; a literal that does not parse stops the run at once
// rather than leaving an empty pool behind.
Json json(std::string_view text) {
  auto value = kesu::platform::parse_json(text);
  require(value.ok());
  return std::move(*value);
}

std::vector<Json> json_list(std::string_view text) {
  const Json list = json(text);
  return std::vector<Json>(list.as_array().begin(), list.as_array().end());
}

// Pool of replacement values, picked by a byte modulo its length, so adding or removing an entry
// changes what existing inputs select. It mixes wrong types, unsorted and equal cue times, and
// edges such as 4294967295 and 4294967296 on either side of the 32-bit limit. Built once and
// shared by later runs.
const std::vector<Json>& values() {
  static const std::vector<Json> list = json_list(
      R"([null,true,false,0,1,2,3,6,7,8,9,1000,1024,4096,4294967295,4294967296,-1,1.5,2.0,"",)"
      R"("eng","ENG","XXX","en","x","Karaoke","ch1","ch2","toc","new","plain","synchronized",)"
      R"("chapter","\u00e9t\u00e9",[],["ch1"],["ch1","ch2"],["new"],["toc"],)"
      R"([{"time":0,"text":"a"}],[{"time":5,"text":""},{"time":5,"text":"b"}],)"
      R"([{"time":9,"text":"a"},{"time":1,"text":"b"}],{},"QUJD","AAA=","VElUMwAAAAIAAAN4"])");
  return list;
}

// Members of lyrics and chapter records share one table, so a record can also be given a member of
// the other kind. The last name belongs to neither.
constexpr std::string_view KEYS[] = {
    "kind",         "language",    "description",     "sourceIndex",
    "readOnly",     "text",        "timestampFormat", "contentType",
    "cues",         "reason",      "elementId",       "title",
    "titlePresent", "extraFrames", "startTime",       "endTime",
    "startOffset",  "endOffset",   "topLevel",        "ordered",
    "children",     "bogus"};

// Records to insert as new, hence without a sourceIndex. They cover plain and synchronized lyrics,
// an empty cue text and an empty cue list.
const std::vector<Json>& lyrics_templates() {
  static const std::vector<Json> list = json_list(
      R"([{"kind":"plain","language":"eng","description":"","text":"Hi"},)"
      R"({"kind":"plain","language":"fra","description":"d","text":"t\u00e9","readOnly":false},)"
      R"({"kind":"synchronized","language":"eng","description":"S","timestampFormat":2,)"
      R"("contentType":1,"cues":[{"time":0,"text":"la"},{"time":300,"text":""}]},)"
      R"({"kind":"synchronized","language":"jpn","description":"","timestampFormat":2,)"
      R"("contentType":0,"cues":[]}])");
  return list;
}

// New chapter records, again without a sourceIndex. The second starts and ends at 7, a chapter of
// no length; the contents record names ch1, which the fixture holds but an earlier operation may
// have removed.
const std::vector<Json>& chapter_templates() {
  static const std::vector<Json> list = json_list(
      R"([{"kind":"chapter","elementId":"new","startTime":0,"endTime":10,"startOffset":null,)"
      R"("endOffset":null,"title":"N","titlePresent":true,"extraFrames":""},)"
      R"({"kind":"chapter","elementId":"ch9","startTime":7,"endTime":7,"startOffset":null,)"
      R"("endOffset":null,"title":"","titlePresent":false,"extraFrames":""},)"
      R"({"kind":"toc","elementId":"t2","topLevel":false,"ordered":true,"children":["ch1"],)"
      R"("title":"Part","titlePresent":true,"extraFrames":""}])");
  return list;
}

// Most significant byte first, as ID3 stores chapter times: 1000 becomes 00 00 03 E8.
Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

void append(Bytes& out, std::initializer_list<Bytes> parts) {
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Lays out a CHAP body: NUL-terminated ID, start and end time, start and end byte offset, then
// subframes. An offset of 0xFFFFFFFF means that none is given, so the end offset is absent in each
// fixture chapter.
Bytes chap(std::string_view id, std::uint32_t start, std::uint32_t end, std::uint32_t offset,
           const Bytes& subframes) {
  Bytes body;
  append(body,
         {text(id), Bytes{0}, be32(start), be32(end), be32(offset), be32(0xFFFFFFFF), subframes});
  return body;
}

// Lays out a CTOC body: NUL-terminated ID, flags, a one-byte child count, then each child ID with
// its own NUL. The count comes from the list, so the two cannot disagree for the short lists used
// here.
Bytes ctoc(std::string_view id, std::uint8_t flags, std::initializer_list<std::string_view> kids) {
  Bytes body;
  append(body, {text(id), Bytes{0, flags, std::uint8_t(kids.size())}});
  for (std::string_view kid : kids) append(body, {text(kid), Bytes{0}});
  return body;
}

// The six unconditional frames come first, so their indexes 0 to 5 stay the same whatever options
// are set; optional frames are appended after them. TIT2 at index 0 is neither lyrics nor chapter,
// which keeps record positions and frame indexes from coinciding.
Id3Tag fixture(std::uint8_t options) {
  Id3Tag tag;
  tag.version = (options & 1) ? 4 : 3;
  auto add = [&](std::string_view id, const Bytes& body, std::uint8_t flags = 0) {
    tag.frames.push_back(kesu::fuzz::make_frame(id, body, flags, tag.version));
  };
  // Subframes are built in the tag's own version because ID3v2.3 and ID3v2.4 encode frame sizes
  // differently.
  auto sub = [&](std::string_view id, const Bytes& payload) {
    Bytes raw;
    append_id3_frame(raw, id, payload, tag.version);
    return raw;
  };
  add("TIT2", Bytes{0, 'S'});
  add("USLT", Bytes{0, 'e', 'n', 'g', 0, 'H', 'e', 'y'});
  // The title subframe TIT2 comes second, behind a TIT3, so reading the title must not depend on
  // it being first.
  add("CHAP", chap("ch1", 0, 1000, 0xFFFFFFFF, [&] {
        Bytes subframes;
        append(subframes, {sub("TIT3", Bytes{0, 'x'}), sub("TIT2", Bytes{0, 'O'})});
        return subframes;
      }()));
  // Time format 2 is milliseconds: descriptor "K", then one cue "a" whose last four bytes give
  // time 5.
  add("SYLT", Bytes{0, 'e', 'n', 'g', 2, 1, 'K', 0, 'a', 0, 0, 0, 0, 5});
  // This chapter has a start offset but no end offset, and its subframe area is two zero bytes,
  // too short to be a frame.
  add("CHAP", chap("ch2", 1000, 2000, 1024, Bytes{0, 0}));
  add("CTOC", ctoc("toc", 3, {"ch1", "ch2"}));
  if (options & 2) add("SYLT", Bytes{0, 'f', 'r', 'a', 1, 5, 0, 'C', 0, 0, 0, 0, 0});
  if (options & 4) {
    // Both frames share language "deu" and descriptor "x" and differ only in text.
    add("USLT", Bytes{0, 'd', 'e', 'u', 'x', 0, '1'});
    add("USLT", Bytes{0, 'd', 'e', 'u', 'x', 0, '2'});
  }
  if (options & 8) add("USLT", Bytes{0, 'i', 't', 'a', 0, 'f'}, 0x80);
  if (options & 16) add("CTOC", ctoc("lost", 0, {"gone"}));
  if (options & 32) add("CHAP", chap("bad", 9, 1, 0xFFFFFFFF, {}));
  return tag;
}

// Changes `list` by one operation.
void mutate(Json::Array& list, std::uint8_t op, std::uint8_t a, std::uint8_t b, std::uint8_t c,
            const std::vector<Json>& templates) {
  // Operations that pick an existing record do nothing on an empty list, which also avoids a
  // modulo by zero. Chapter operations arrive with the top bit still set, so the numbering shifts:
  // op 0 erases a lyrics record, while 0x80 is 128, 128 % 7 is 2, and swaps two chapter records.
  const std::size_t n = list.size();
  switch (op % 7) {
    case 0:
      if (n) list.erase(list.begin() + a % n);
      break;
    case 1:
      // Duplicates the record whole, sourceIndex included, so two entries can claim the same
      // frame.
      if (n) list.push_back(Json(list[a % n]));
      break;
    case 2:
      if (n) std::swap(list[a % n], list[b % n]);
      break;
    case 3:
      // Setting or erasing a member needs an object; an earlier default operation may have put a
      // number or a string in this place.
      if (n && list[a % n].is_object())
        list[a % n].as_object().set(std::string(KEYS[b % std::size(KEYS)]),
                                    values()[c % values().size()]);
      break;
    case 4:
      if (n && list[a % n].is_object()) list[a % n].as_object().erase(KEYS[b % std::size(KEYS)]);
      break;
    case 5:
      list.push_back(templates[a % templates.size()]);
      break;
    default:
      if (n) list[a % n] = values()[c % values().size()];
      break;
  }
}

// A record as it must read back: no sourceIndex, readOnly false unless given.
Json comparable(Json record) {
  if (auto* object = record.if_object()) {
    // Frame indexes move when frames are dropped or appended, so the old and new sourceIndex
    // cannot be compared.
    object->erase("sourceIndex");
    if (!object->contains("readOnly")) object->set("readOnly", Json(false));
  }
  return record;
}

// The records the new tag must show: kept records in tag order, then `added`.
std::vector<Json> planned(const Id3Tag& tag, const std::vector<Json>& kept,
                          const std::vector<Json>& added, const FrameRewrite& a,
                          const FrameRewrite& b) {
  std::vector<Json> out;
  // Walking the frames rather than the list gives tag order even if the edit listed kept records
  // in another order. A frame dropped by either rewrite contributes nothing.
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    if (a.dropped.contains(i) || b.dropped.contains(i)) continue;
    for (const Json& record : kept)
      if (*record.get("sourceIndex") == Json(i)) out.push_back(comparable(record));
  }
  for (const Json& record : added) out.push_back(comparable(record));
  return out;
}

void require_records(const Json& inspection, const std::vector<Json>& expected) {
  const Json::Array& records = inspection.get("records")->as_array();
  // Equal counts are required first, so that indexing expected below stays in range.
  require(records.size() == expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) require(comparable(records[i]) == expected[i]);
}

// Splits an accepted list into records kept (equal to their current record)
// and records written anew, in list order.
void split_kept(const Json::Array& list, const Json::Array& current, std::vector<Json>& kept,
                std::vector<Json>& added) {
  for (const Json& record : list) {
    // Equality covers the whole record. One that keeps its sourceIndex but has a new title
    // therefore counts as added, since it is written as a new frame at the end.
    const bool same = std::find(current.begin(), current.end(), record) != current.end();
    (same ? kept : added).push_back(record);
  }
}

// Both rewrites refer to frame indexes of the same original tag, so their dropped sets are applied
// together in one pass before new frames are appended.
Bytes assemble(const Id3Tag& tag, const FrameRewrite& chapters, const FrameRewrite& lyrics) {
  Bytes area;
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    if (chapters.dropped.contains(i) || lyrics.dropped.contains(i)) continue;
    const ByteSpan raw = tag.frames[i].raw();
    area.insert(area.end(), raw.begin(), raw.end());
  }
  for (const FrameRewrite* rewrite : {&chapters, &lyrics})
    for (const RewriteFrame& frame : rewrite->frames)
      append_id3_frame(area, frame.id, frame.body, tag.version);
  // The size leaves out the ten header bytes and is stored seven bits to a byte: 300 is 2 * 128 +
  // 44, giving 00 00 02 2C. Header bytes 4 and 5, revision and flags, stay zero.
  const auto n = static_cast<std::uint32_t>(area.size());
  Bytes out(ID3_HEADER_BYTES, 0);
  out[0] = 'I';
  out[1] = 'D';
  out[2] = '3';
  out[3] = tag.version;
  out[6] = std::uint8_t((n >> 21) & 0x7F);
  out[7] = std::uint8_t((n >> 14) & 0x7F);
  out[8] = std::uint8_t((n >> 7) & 0x7F);
  out[9] = std::uint8_t(n & 0x7F);
  out.insert(out.end(), area.begin(), area.end());
  return out;
}

}  // namespace

// Edits the lyrics and the chapters independently against one fixture, then applies both rewrites
// to it together and inspects the result. A refused edit is no failure: its list counts as
// unchanged and its rewrite stays empty, so the other half is still checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Id3Tag tag = fixture(data[0]);
  const bool repair = data[1] & 1;
  const bool rebuild = data[1] & 2;
  // The inspection is a temporary that ends with the statement, so the records are taken as a
  // value, not by reference.
  const Json lyrics_now = *inspect_lyrics(tag).get("records");
  const Json chapters_now = *inspect_chapters(tag).get("records");

  // An echo is always accepted and changes nothing.
  auto echo = apply_lyrics_edits(tag, lyrics_now);
  require(echo.ok() && echo->empty());
  auto chapter_echo = apply_chapter_edits(tag, chapters_now);
  require(chapter_echo.ok() && chapter_echo->empty());

  Json lyrics = lyrics_now;
  Json chapters = chapters_now;
  Json remove = Json::array();
  // Only whole operations are read; one to three bytes left at the end are ignored.
  for (std::size_t pos = 2; pos + 4 <= size; pos += 4) {
    const std::uint8_t op = data[pos];
    const std::uint8_t a = data[pos + 1], b = data[pos + 2], c = data[pos + 3];
    // The top bit of op chooses the list: clear for lyrics, set for chapters. Lyrics are thus
    // edited on the repair path too.
    if (!(op & 0x80)) {
      mutate(lyrics.as_array(), op, a, b, c, lyrics_templates());
    } else if (!repair) {
      mutate(chapters.as_array(), op, a, b, c, chapter_templates());
    } else {
      const auto& records = chapters_now.as_array();
      // Usually names a real record by its sourceIndex. Bit 0x40, or a tag without records, picks
      // from the value pool instead, so removals may be of the wrong type or out of range.
      remove.as_array().push_back(records.empty() || (op & 0x40)
                                      ? values()[c % values().size()]
                                      : *records[a % records.size()].get("sourceIndex"));
    }
  }

  auto lyrics_result = apply_lyrics_edits(tag, lyrics);
  LyricsRewrite lyrics_rewrite;
  if (lyrics_result.ok()) {
    lyrics_rewrite = std::move(*lyrics_result);
  } else {
    // Restoring the inspected list makes each record count as kept and none as added, matching the
    // empty rewrite.
    lyrics = lyrics_now;
  }
  std::vector<Json> lyrics_kept, lyrics_added;
  split_kept(lyrics.as_array(), lyrics_now.as_array(), lyrics_kept, lyrics_added);
  // Each new or changed record must cost exactly one written frame.
  require(lyrics_added.size() == lyrics_rewrite.frames.size());

  ChapterRewrite chapter_rewrite;
  std::vector<Json> chapters_kept, chapters_added;
  if (repair) {
    auto target = compute_chapter_repair(chapters_now.as_array(), remove, rebuild);
    if (target.ok()) {
      kesu::platform::JsonObject plan;
      // The plan repeats the records, removals and rebuild choice that the preview was computed
      // from, and the preview's records are passed as the approved result. With the tag unchanged,
      // applying it must succeed.
      plan.set("source", chapters_now);
      plan.set("remove", remove);
      plan.set("rebuildContents", Json(rebuild));
      plan.set("reviewed", Json(true));
      auto applied = apply_chapter_repair(Json(std::move(plan)), tag, *target->get("records"));
      require(applied.ok());
      chapter_rewrite = std::move(*applied);
      // Here a sourceIndex marks a record as kept and its absence marks one the repair writes
      // anew, so split_kept is not needed.
      for (const Json& record : target->get("records")->as_array())
        (record.get("sourceIndex") ? chapters_kept : chapters_added).push_back(record);
      // Each removal listed in the preview must match one dropped frame.
      require(chapter_rewrite.dropped.size() == target->get("removed")->as_array().size());
    } else {
      chapters_kept.assign(chapters_now.as_array().begin(), chapters_now.as_array().end());
    }
  } else {
    auto edited = apply_chapter_edits(tag, chapters);
    if (edited.ok()) {
      chapter_rewrite = std::move(*edited);
    } else {
      chapters = chapters_now;
    }
    split_kept(chapters.as_array(), chapters_now.as_array(), chapters_kept, chapters_added);
  }
  // Holds on both paths, including a refusal, where both sides are zero.
  require(chapters_added.size() == chapter_rewrite.frames.size());

  auto again = parse_id3v2_tag(assemble(tag, chapter_rewrite, lyrics_rewrite));
  require(again.ok());
  // Each inspection is checked against both rewrites, so a chapter edit that disturbed a lyrics
  // frame, or the reverse, would show up here.
  require_records(inspect_lyrics(*again),
                  planned(tag, lyrics_kept, lyrics_added, chapter_rewrite, lyrics_rewrite));
  require_records(inspect_chapters(*again),
                  planned(tag, chapters_kept, chapters_added, chapter_rewrite, lyrics_rewrite));
  return 0;
}
