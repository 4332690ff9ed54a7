// APEv2 item lists edited step by step and reported after every step. The
// first byte's low bit sets the tag's read-only flag; then operations, each
// one byte: low two bits pick it, the rest are its arguments.
//   0, 1  insert: bits 2-3 the kind (3 reads as text), bit 5 the read-only
//         flag, then a key, a 2-byte big-endian length and the value (text and
//         locator values that are not UTF-8 become binary ones, as readers
//         refuse them);
//   2     remove: a key;
//   3     artwork edit, bits 2-3 the plan: 0 JSON text (length and bytes as a
//         value), 1 the current records chosen by a mask byte (bit 7 reverses
//         them), 2 the current records with the first description changed,
//         3 the current records and a new PNG picture of a given type and size.
// A key is a byte: below 0x80 the length of the key bytes that follow, else an
// entry of KEYS.
//
// Every accepted edit keeps one item per key ignoring case and the order of
// the items it does not touch; a refused one changes nothing; the report keeps
// its members, bounds and order and reads back equal from its JSON text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "containers/ape/ape_artwork.hpp"
#include "containers/ape/ape_report.hpp"
#include "fuzz_tags.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"

using namespace kesu::containers;
using kesu::fuzz::require;
using kesu::platform::JsonObject;

namespace {

constexpr std::string_view KEYS[] = {
    "Title",
    "TITLE",
    "title",
    "Artist",
    "Album Artist",
    "language",
    "Year",
    "Comment",
    "KaraokeProvider",
    "karaokeprovider",
    "Feeling",
    "Cover Art (Front)",
    "COVER ART (FRONT)",
    "Cover Art (Back)",
    "cover art (other)",
    "Cover Art (Fish)",
    "OggS",
    "mp+",
    "A",
    "ALBUMARTIST",
};

constexpr std::string_view KEY_MESSAGES[] = {"item key has an invalid length (< 2 || > 255)",
                                             "item key contains invalid characters"};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  std::string_view take(std::size_t n) {
    n = std::min(n, size_ - pos_);
    const std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::string key() {
    const std::uint8_t choice = byte();
    if (choice >= 0x80) return std::string(KEYS[choice % std::size(KEYS)]);
    return std::string(take(choice));
  }
  std::string_view value() {
    const std::size_t length = (std::size_t{byte()} << 8) | byte();
    return take(length);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

bool picture_key(std::string_view key) { return cover_art_type(key).has_value(); }

void require_unique_keys(const ApeTag& tag) {
  std::set<std::string> seen;
  for (const ApeItem& item : tag.items)
    require(seen.insert(kesu::platform::ascii_lower(item.key)).second);
}

// `before` without the items whose keys match `key`.
std::vector<ApeItem> without(const ApeTag& before, std::string_view key) {
  std::vector<ApeItem> out;
  for (const ApeItem& item : before.items)
    if (!ape_keys_match(item.key, key)) out.push_back(item);
  return out;
}

void insert(ApeTag& tag, Input& in, std::uint8_t op) {
  const std::string key = in.key();
  const std::string_view text = in.value();
  ApeValue value;
  switch ((op >> 2) & 3) {
    case 1:
      value = ApeValue::binary(Bytes(text.begin(), text.end()));
      break;
    case 2:
      value = ApeValue::locator(text);
      break;
    default:
      value = ApeValue::text(text);
  }
  if (!value.is_binary() && !kesu::platform::is_valid_utf8(text))
    value = ApeValue::binary(Bytes(text.begin(), text.end()));

  auto item = new_ape_item(key, value);
  if (!item.ok()) {
    const std::string& message = item.error();
    require(message == ("key '" + key + "' is illegal") ||
            std::find(std::begin(KEY_MESSAGES), std::end(KEY_MESSAGES), message) !=
                std::end(KEY_MESSAGES));
    return;
  }
  require(item->key == key && item->value == value && !item->read_only);
  item->read_only = (op & 0x20) != 0;
  const ApeItem made = *item;
  std::vector<ApeItem> expected = without(tag, key);
  expected.push_back(made);
  insert_ape_item(tag, std::move(*item));
  require(tag.items == expected);
}

void remove(ApeTag& tag, Input& in) {
  const std::string key = in.key();
  const std::vector<ApeItem> expected = without(tag, key);
  remove_ape_items(tag, key);
  require(tag.items == expected);
  require(find_ape_item(tag, key) == nullptr);
}

Json current_records(const ApeTag& tag) {
  Json::Array out;
  for (ApeArtworkEntry& entry : collect_ape_artwork(tag)) out.push_back(std::move(entry.record));
  return Json(std::move(out));
}

Json artwork_plan(const ApeTag& tag, Input& in, std::uint8_t op) {
  Json records = current_records(tag);
  Json::Array& list = records.as_array();
  switch ((op >> 2) & 3) {
    case 0: {
      auto parsed = kesu::platform::parse_json(in.value());
      return parsed.ok() ? std::move(*parsed) : Json();
    }
    case 1: {
      const std::uint8_t mask = in.byte();
      Json::Array chosen;
      for (std::size_t i = 0; i < list.size(); ++i)
        if (i >= 7 || (mask >> i) & 1) chosen.push_back(list[i]);
      if (mask & 0x80) std::reverse(chosen.begin(), chosen.end());
      return Json(std::move(chosen));
    }
    case 2:
      if (!list.empty()) list[0].as_object().set("description", Json(std::string(in.value())));
      return records;
    default: {
      const std::uint8_t type = in.byte();
      const std::uint8_t side = in.byte();
      Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                   'I',  'H', 'D', 'R', 0,    0,    0,    side, 0, 0, 0, side};
      JsonObject edit;
      edit.set("mime", Json("image/png"));
      edit.set("type", Json(type % 24));
      edit.set("description", Json(std::string(in.take(in.byte() & 7))));
      edit.set("data", Json(kesu::platform::encode_base64(png)));
      list.push_back(Json(std::move(edit)));
      return records;
    }
  }
}

void edit_artwork(ApeTag& tag, Input& in, std::uint8_t op) {
  const Json plan = artwork_plan(tag, in, op);
  const ApeTag before = tag;
  auto changed = apply_ape_artwork_edit(tag, plan);
  if (!changed.ok() || !*changed) {
    require(tag == before);
    return;
  }
  require(!before.read_only);
  // Items under other keys keep their order, ahead of the pictures.
  std::vector<ApeItem> others;
  for (const ApeItem& item : before.items)
    if (!picture_key(item.key)) others.push_back(item);
  require(tag.items.size() >= others.size());
  require(std::equal(others.begin(), others.end(), tag.items.begin()));
  std::set<std::uint8_t> types;
  std::size_t total = 0;
  for (std::size_t i = others.size(); i < tag.items.size(); ++i) {
    const ApeItem& item = tag.items[i];
    require(item.value.is_binary() && types.insert(*cover_art_type(item.key)).second);
    total += item.value.bytes.size();
  }
  require(types.size() == plan.as_array().size() && total <= MAX_APE_ARTWORK_BYTES);
  // The report's own list asks for no change.
  ApeTag again = tag;
  auto repeat = apply_ape_artwork_edit(again, current_records(tag));
  require(repeat.ok() && !*repeat && again == tag);
}

std::vector<std::string_view> member_keys(const Json& object) {
  std::vector<std::string_view> out;
  for (const auto& member : object.as_object()) out.push_back(member.first);
  return out;
}

bool within(const Json& text, std::size_t max_chars) {
  return kesu::platform::count_code_points(text.as_string()) <= max_chars;
}

void check_report(const ApeTag& tag) {
  const Json report = build_ape_report(tag, ApeFileType::kTak);
  require(member_keys(report) ==
          std::vector<std::string_view>(APE_REPORT_KEYS.begin(), APE_REPORT_KEYS.end()));

  const auto& raw = report.get("raw")->as_array();
  require(raw.size() == std::min(tag.items.size(), MAX_APE_RAW_RECORDS));
  for (std::size_t i = 0; i < raw.size(); ++i) {
    require(raw[i].get("key")->as_string() == tag.items[i].key);
    require(within(*raw[i].get("value"), MAX_APE_RECORD_VALUE_CHARS));
  }

  // Custom records follow the unreserved items in order.
  std::size_t next = 0;
  for (const Json& record : report.get("custom")->as_array()) {
    while (next < tag.items.size() && (is_ape_reserved_key(tag.items[next].key) ||
                                       tag.items[next].key != record.get("key")->as_string()))
      ++next;
    require(next < tag.items.size());
    const ApeItem& item = tag.items[next++];
    require(within(*record.get("value"), MAX_APE_RECORD_VALUE_CHARS));
    require(record.get("values")->as_array().size() <= kesu::tags::MAX_LIST_VALUES);
    if (tag.read_only || item.read_only || !item.value.is_text())
      require(record.get("readOnly")->as_bool());
  }

  const auto& fields = report.get("fields")->as_object();
  const auto& multiple = report.get("multiple")->as_object();
  require(fields.size() == APE_FIELD_TABLE.size() && multiple.size() == APE_FIELD_TABLE.size());
  std::size_t several = 0;
  for (std::size_t r = 0; r < APE_FIELD_TABLE.size(); ++r) {
    require(fields.at(r).first == APE_FIELD_TABLE[r].name);
    require(multiple.at(r).first == APE_FIELD_TABLE[r].name);
    const auto& values = multiple.at(r).second.as_array();
    require(values.size() <= kesu::tags::MAX_LIST_VALUES);
    for (const Json& value : values) require(within(value, kesu::tags::MAX_VALUE_CHARS));
    if (values.size() > 1) ++several;
  }
  require(report.get("warnings")->as_array().size() == several);

  const auto& writable = report.get("writableFields")->as_array();
  const auto& multi = report.get("multiWritableFields")->as_array();
  require(!tag.read_only || (writable.empty() && multi.empty()));
  for (const Json& name : multi) {
    require(std::find(writable.begin(), writable.end(), name) != writable.end());
    require(std::any_of(
        APE_FIELD_TABLE.begin(), APE_FIELD_TABLE.end(),
        [&](const ApeFieldRow& row) { return row.name == name.as_string() && row.multi_value; }));
  }

  const auto& artwork = report.get("artwork")->as_array();
  require(artwork.size() <= tag.items.size());
  for (std::size_t i = 0; i < artwork.size(); ++i)
    require(artwork[i].get("sourceIndex")->as_unsigned() == i);

  auto again = kesu::platform::parse_json(kesu::platform::to_compact_json(report));
  require(again.ok() && *again == report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Input in(data, size);
  ApeTag tag;
  tag.read_only = (in.byte() & 1) != 0;
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    const std::uint8_t op = in.byte();
    switch (op & 3) {
      case 0:
      case 1:
        insert(tag, in, op);
        break;
      case 2:
        remove(tag, in);
        break;
      default:
        edit_artwork(tag, in, op);
    }
    require_unique_keys(tag);
    check_report(tag);
  }
  return 0;
}
