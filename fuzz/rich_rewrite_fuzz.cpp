// Random edit plans against fixture tags. Input: one byte picks the fixture
// (bit 0 version 4, else 3; bit 1 a flagged TCOM, bit 2 a flagged TXXX, bit 3
// chapter frames, bit 4 two pictures of one type and description, bit 5 a
// two-valued artist, bit 6 padding); then operations of 3 bytes each (kind,
// a, b) that add plan members or change the inspected picture, lyrics and
// chapter lists sent back.
//
// Every accepted plan gives a tag that parses again, keeps every frame of a
// kind no plan member names byte for byte and in order, and inspects to the
// planned fields, value lists, custom items, pictures, lyrics and chapters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "fuzz_tags.hpp"
#include "json_reader.hpp"
#include "tags/rich.hpp"
#include "tags/rich_rewrite.hpp"
#include "tags/rich_values.hpp"
#include "tag_builder.hpp"

using namespace kesu::tags;
using kesu::fuzz::require;
using kesu::platform::Json;
using kesu::platform::JsonObject;

namespace {

Json json(std::string_view text) {
  auto value = kesu::platform::parse_json(text);
  require(value.ok());
  return std::move(*value);
}

// Names are picked by a % 12. A plan name that find_id3_field does not know is passed over by the
// field checks at the end.
constexpr std::string_view FIELDS[] = {"title",   "artist",   "album",   "year",
                                       "comment", "composer", "catalog", "barcode",
                                       "bpm",     "subtitle", "genre",   "bogus"};
// "MOOD" and "mood" both stand in the fixture as TXXX descriptions that differ only in case, so an
// edit that mixes them up shows in the custom check.
constexpr std::string_view CUSTOM_NAMES[] = {"MOOD", "mood", "New", "Barcode", " x", "KEEP"};

// Values are picked by b % 13. Some repeat what the fixture holds ("Same", "Comp", "2001") to give
// edits without a change; the number, the null and the text with a zero character try the
// refusals.
const Json& texts() {
  static const Json list = json(
      R"(["Same","  Same ","","   ","New","P","Comp","C1","2001",1,null,"a\u0000b","\u00e9t\u00e9"])");
  return list;
}

const Json& lists() {
  static const Json list =
      json(R"([[],["A"],["A","B"],["P","Q"],["calm"],["calm","warm"],"x",[""],[1],["Same"]])");
  return list;
}

// The adjacent literals join into one JSON array. The third entry has no data and the fourth only
// a position, so incomplete records are sent as well.
const Json& picture_templates() {
  static const Json list = json(
      R"([{"mime":"image/png","type":4,"description":"Back","data":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNoaGgAAAMEAYFL09IQAAAAAElFTkSuQmCC"},)"
      R"({"mime":"image/png","type":3,"description":"Cover","data":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNoaGgAAAMEAYFL09IQAAAAAElFTkSuQmCC"},)"
      R"({"mime":"image/png","type":3,"description":" Cover "},{"sourceIndex":1},)"
      R"({"mime":"image/gif","type":0,"description":"","data":""}])");
  return list;
}

using kesu::tags::testing::cat;
using kesu::tags::testing::TagBuilder;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Decoded from the first template, so the fixture's picture and the templates share the same
// bytes. The template list is a function-local static, so it is ready whenever this initialiser
// runs.
const Bytes PNG = [] {
  auto data =
      kesu::platform::decode_base64(picture_templates().as_array()[0].get("data")->as_string());
  require(data.has_value());
  return *data;
}();

// Every body is given with its length because it holds zero bytes; a view made from the bare
// literal would stop at the first one. Options 0x21, for example, give a version 4 tag whose
// artist body is "\0P\0Q". Keep each length in step with its literal.
Bytes fixture(std::uint8_t options) {
  const std::uint8_t version = (options & 1) ? 4 : 3;
  TagBuilder tag(version);
  auto add = [&](std::string_view id, std::string_view body, std::uint8_t flags = 0) {
    tag.add(id, text(body), {flags, 0});
  };
  // 18 bytes before the image: encoding 0, the 9-byte MIME type and its zero, picture type 3, then
  // "Cover" and its zero.
  const Bytes apic = cat({text(std::string_view("\0image/png\0\3Cover\0", 18)), PNG});
  add("TIT2", std::string_view("\0Same", 5));
  add("TPE1", (options & 32) ? std::string_view("\0P\0Q", 4) : std::string_view("\0P", 2));
  // The literal is split because an octal escape takes up to three digits: written as one,
  // "\02001" would be the byte 020 followed by "01".
  add(version == 4 ? "TDRC" : "TYER", std::string_view("\0"
                                                       "2001",
                                                       5));
  add("COMM", std::string_view("\0engdesc\0keep", 13));
  add("COMM", std::string_view("\0eng\0old", 8));
  add("TCOM", std::string_view("\0Comp", 5), (options & 2) ? 0x40 : 0);
  add("TXXX", std::string_view("\0CATALOGNUMBER\0C1", 17));
  add("TXXX", std::string_view("\0MOOD\0calm", 10), (options & 4) ? 0x40 : 0);
  add("TXXX", std::string_view("\0mood\0low", 9));
  tag.add("APIC", apic);
  if (options & 16) tag.add("APIC", apic);
  add("USLT", std::string_view("\0eng\0words", 10));
  if (options & 8) {
    // The element ID is followed by start time 0, end time 0x3E8 (1000 ms) and two 4-byte offsets
    // of all ones, which mark the offsets as unused.
    tag.add("CHAP", cat({text(std::string_view("ch1\0", 4)), Bytes{0, 0, 0, 0, 0, 0, 3, 0xE8},
                         Bytes(8, 0xFF)}));
    add("CTOC", std::string_view("toc\0\3\1ch1\0", 10));
  }
  add("PRIV", std::string_view("owner\0\1\2", 8));
  if (options & 64) tag.padding(64);
  return tag.build();
}

// Changes one record list: drop, repeat, add a template, or change a member.
void mutate(Json::Array& list, std::uint8_t a, std::uint8_t b, const Json& templates,
            std::string_view member) {
  // The count is taken before any change and tested for zero ahead of each b % n, so dropping,
  // repeating or editing in an empty list does nothing.
  const std::size_t n = list.size();
  switch (a % 4) {
    case 0:
      if (n) list.erase(list.begin() + b % n);
      break;
    case 1:
      // The copy keeps its sourceIndex, so the list then names one current record twice.
      if (n) list.push_back(Json(list[b % n]));
      break;
    case 2:
      list.push_back(templates.as_array()[b % templates.as_array().size()]);
      break;
    default:
      // With one record and b = 3 the member becomes "X"; b = 2 gives "Cover", which can leave a
      // record as it was and so still a kept one.
      if (n && list[b % n].is_object())
        list[b % n].as_object().set(std::string(member), Json(b & 1 ? "X" : "Cover"));
      break;
  }
}

// A record as read back: without its position and read-only mark.
Json comparable(Json record) {
  // A rewrite can move frames, so positions may differ between the two inspections, and the
  // templates carry no read-only mark.
  if (auto* object = record.if_object()) {
    object->erase("sourceIndex");
    object->erase("readOnly");
  }
  return record;
}

// The records a list edit must leave: kept records in tag order, then the
// others in list order.
std::vector<Json> planned(const Json::Array& list, const Json::Array& current) {
  // A record counts as kept only if it equals a current one in full, position included; one
  // changed member moves it to the added ones. With current records r0 and r1, the list r1, new,
  // r0 gives r0, r1, new. A repeated record is expected twice.
  std::vector<std::pair<std::uint64_t, Json>> kept;
  std::vector<Json> added;
  for (const Json& record : list) {
    if (std::find(current.begin(), current.end(), record) != current.end()) {
      kept.emplace_back(record.get("sourceIndex")->as_unsigned(), comparable(record));
    } else {
      added.push_back(comparable(record));
    }
  }
  std::sort(kept.begin(), kept.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Json> out;
  for (auto& [index, record] : kept) out.push_back(std::move(record));
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

void require_records(const Json& records, const std::vector<Json>& expected) {
  const Json::Array& list = records.as_array();
  // The sizes are compared first, so expected[i] below stays in range.
  require(list.size() == expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) require(comparable(list[i]) == expected[i]);
}

// The frame IDs a plan member may change.
void touched_ids(std::string_view member, std::vector<std::string_view>& ids) {
  if (member == "__custom") ids.push_back("TXXX");
  if (member == "__artwork") ids.push_back("APIC");
  if (member == "__lyrics") ids.insert(ids.end(), {"USLT", "SYLT"});
  if (member == "__chapters") ids.insert(ids.end(), {"CHAP", "CTOC"});
  if (const FieldRow* row = find_id3_field(member)) {
    // For the catalogue and barcode fields the row's second value is a TXXX description, not a
    // frame ID, so the whole TXXX kind counts as touched.
    const bool user_text = row->second == CATALOG_DESCRIPTION || row->second == BARCODE_DESCRIPTION;
    ids.push_back(user_text ? std::string_view("TXXX") : row->second);
    // The fixture keeps the year in TYER on version 3 and in TDRC on version 4, so TYER is excused
    // besides the row's own ID.
    if (member == "year") ids.push_back("TYER");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Bytes bytes = fixture(data[0]);
  auto parsed = parse_id3v2_tag(bytes);
  require(parsed.ok());
  const Id3Tag& tag = *parsed;
  const TagInspection before = inspect_id3_tag(tag);

  JsonObject plan;
  JsonObject values;
  JsonObject custom;
  // These copies take the edits while the first inspection stays unchanged as the baseline for the
  // checks.
  Json artwork = *before.get("artwork");
  Json lyrics = *before.get("lyrics");
  Json chapters = *before.get("chapters");
  // Set by any operation on the list, even one that changes nothing, so lists equal to the current
  // ones are sent too.
  bool has_artwork = false, has_lyrics = false, has_chapters = false;
  // One or two bytes left at the end are ignored: with size 6 only the operation at bytes 1 to 3
  // runs.
  for (std::size_t pos = 1; pos + 3 <= size; pos += 3) {
    const std::uint8_t kind = data[pos], a = data[pos + 1], b = data[pos + 2];
    switch (kind % 6) {
      case 0:
        plan.set(std::string(FIELDS[a % std::size(FIELDS)]),
                 texts().as_array()[b % texts().as_array().size()]);
        break;
      case 1:
        values.set(std::string(FIELDS[a % std::size(FIELDS)]),
                   lists().as_array()[b % lists().as_array().size()]);
        break;
      case 2:
        custom.set(std::string(CUSTOM_NAMES[a % std::size(CUSTOM_NAMES)]),
                   lists().as_array()[b % lists().as_array().size()]);
        break;
      case 3:
        mutate(artwork.as_array(), a, b, picture_templates(), "description");
        has_artwork = true;
        break;
      case 4:
        mutate(lyrics.as_array(), a, b,
               json(R"([{"kind":"plain","language":"deu","description":"",)"
                    R"("text":"neu"}])"),
               "text");
        has_lyrics = true;
        break;
      default:
        mutate(chapters.as_array(), a, b,
               json(R"([{"kind":"chapter","elementId":"ch9","startTime":5,"endTime":9,)"
                    R"("startOffset":null,"endOffset":null,"title":"Nine","titlePresent":true,)"
                    R"("extraFrames":""}])"),
               "title");
        has_chapters = true;
        break;
    }
  }
  if (!values.empty()) plan.set("__values", Json(values));
  if (!custom.empty()) plan.set("__custom", Json(custom));
  if (has_artwork) plan.set("__artwork", artwork);
  if (has_lyrics) plan.set("__lyrics", lyrics);
  if (has_chapters) plan.set("__chapters", chapters);

  auto out = apply_id3_edits(tag, plan);
  // Random plans often hold malformed values, so a refusal is a valid outcome; the promises below
  // bind accepted plans only.
  if (!out.ok()) return 0;
  // The size test must come first, as it makes the two header reads valid. Byte 3 is the major
  // version, and a zero flag byte means no unsynchronisation, extended header or footer.
  require(out->size() >= ID3_HEADER_BYTES && (*out)[3] == tag.version && (*out)[5] == 0);
  auto again = parse_id3v2_tag(*out);
  require(again.ok());
  const TagInspection after = inspect_id3_tag(*again);

  // Frames of kinds no member names: all there, byte for byte, in order.
  std::vector<std::string_view> touched;
  for (const auto& [member, value] : plan) touched_ids(member, touched);
  // "__values" names no frame kind by itself, so its member names are passed one by one.
  for (const auto& [field, list] : values) touched_ids(field, touched);
  // One forward walk finds the old frames as a subsequence of the new ones. For old B, C and new
  // B, X, C, B matches at 0, X is skipped and C matches at 2. Stepping past each match makes two
  // identical frames need two matches.
  std::size_t next = 0;
  for (const Id3Frame& frame : tag.frames) {
    if (std::find(touched.begin(), touched.end(), frame.id()) != touched.end()) continue;
    while (next < again->frames.size() &&
           !std::ranges::equal(again->frames[next].raw(), frame.raw()))
      ++next;
    require(next < again->frames.size());
    ++next;
  }

  // Fields: a changed list wins over a text; a text reads back trimmed.
  const JsonObject& old_multiple = before.get("multiple")->as_object();
  for (const auto& [name, value] : plan) {
    // Passes over the "__" members and unknown names before the lookups below, which dereference
    // their result and so need a real field.
    if (find_id3_field(name) == nullptr) continue;
    const Json* list = values.find(name);
    if (list != nullptr && !(*list == *old_multiple.find(name))) continue;
    const std::string_view trimmed = kesu::platform::trim_white_space(value.as_string());
    const Json& now = *after.get("fields")->get(name);
    // "  Same " against the title "Same" trims to the current text, so the field must read back
    // exactly as before.
    if (*before.get("fields")->get(name) == value ||
        trimmed == before.get("fields")->get(name)->as_string()) {
      require(now == *before.get("fields")->get(name));
    } else {
      require(now.as_string() == trimmed);
    }
  }
  // A list equal to the current one is no edit; a text of the same field stays.
  for (const auto& [name, list] : values)
    if (!(list == *old_multiple.find(name))) require(*after.get("multiple")->get(name) == list);
  for (const auto& [name, list] : custom) {
    // The stored values are compared with the checked form of the list, so an accepted plan must
    // hold only lists that check_value_list accepts too.
    auto expected = check_value_list(list);
    require(expected.ok() && collect_custom_values(*again, name) == *expected);
  }

  // Pictures: kept records as they were, new ones as planned.
  if (artwork_edit_differs(before, artwork)) {
    // An artwork edit that differs is expected in list order, with kept and new pictures mixed as
    // sent, unlike lyrics and chapters, where planned() puts kept records first.
    std::vector<Json> expected;
    for (const Json& element : artwork.as_array()) {
      const bool kept = std::find(before.get("artwork")->as_array().begin(),
                                  before.get("artwork")->as_array().end(),
                                  element) != before.get("artwork")->as_array().end();
      Json record = comparable(element);
      // Only new pictures have their description trimmed, so " Cover " is expected as "Cover". The
      // lookup relies on an accepted new picture having a description.
      if (!kept) {
        JsonObject& object = record.as_object();
        object.set("description",
                   Json(kesu::platform::trim_white_space(object.find("description")->as_string())));
      }
      expected.push_back(std::move(record));
    }
    require_records(*after.get("artwork"), expected);
  } else {
    // With the same list on both sides every record is kept, so the pictures must read back
    // unchanged and in tag order.
    require_records(*after.get("artwork"),
                    planned(before.get("artwork")->as_array(), before.get("artwork")->as_array()));
  }
  // Needs no has_lyrics test: an untouched copy still equals the current list, so planned() then
  // expects the old records. The same holds for the chapters.
  require_records(*after.get("lyrics"),
                  planned(lyrics.as_array(), before.get("lyrics")->as_array()));
  require_records(*after.get("chapters"),
                  planned(chapters.as_array(), before.get("chapters")->as_array()));
  return 0;
}
