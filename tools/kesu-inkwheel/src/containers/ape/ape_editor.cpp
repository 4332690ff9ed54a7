/*
 * Applies a plan of edits to an in-memory ApeTag and stores that copy only after every step has
 * accepted it. edit_ape gets the tag from the TAK locator or the APE family reader, then runs
 * field, custom and artwork edits in that order on the same copy. Each step sees the items as the
 * steps before it left them and reports whether it changed anything. A step that fails returns
 * before the write, so a half-applied plan exists in memory alone.
 */
#include "containers/ape/ape_editor.hpp"

#include <string>
#include <unordered_set>

#include "containers/ape/ape_artwork.hpp"
#include "containers/ape/ape_store.hpp"
#include "containers/ape/tak.hpp"
#include "media/ape_tag_codec.hpp"
#include "tags/rich_values.hpp"

namespace kesu::containers {

namespace {

using platform::JsonObject;

constexpr char MSG_ARTWORK_BOUNDS[] = "Artwork exceeds 16 MiB inspection bounds";
constexpr char MSG_EDITS_OBJECT[] = "Edits must be an object";
constexpr char MSG_UNKNOWN_FIELD[] = "Unknown metadata field";
constexpr char MSG_VALUES_OBJECT[] = "__values must be an object";
constexpr char MSG_MULTI_UNAVAILABLE[] = "Multiple-value editing unavailable for this field";
constexpr char MSG_FIELDS_STRINGS[] = "Fields must be strings";
constexpr char MSG_INVALID_FIELD[] = "Invalid metadata field";
constexpr char MSG_READ_ONLY_SUFFIX[] = " is read-only";
constexpr char MSG_UNKNOWN_MULTI[] = "Unknown multiple-value field";
constexpr char MSG_TOO_MANY_CUSTOM[] = "At most 128 custom edits are supported";
constexpr char MSG_RESERVED_CUSTOM[] = "Duplicate/reserved custom name; use its dedicated field";
constexpr char MSG_CUSTOM_READ_ONLY[] = "Custom item is read-only or non-text";

constexpr char VALUES_MEMBER[] = "__values";
constexpr char CUSTOM_MEMBER[] = "__custom";
constexpr char ARTWORK_MEMBER[] = "__artwork";
// An APEv2 item holds a 4-byte value length, 4 bytes of flags and a zero byte after the key,
// besides key and value.
constexpr std::uint64_t ITEM_OVERHEAD_BYTES = 9;

// Names match exactly, case included. Callers take null to mean an unknown field.
const ApeFieldRow* find_field_row(std::string_view name) {
  for (const ApeFieldRow& row : APE_FIELD_TABLE)
    if (row.name == name) return &row;
  return nullptr;
}

// Changes A to Z alone and leaves other bytes as they are, so UTF-8 text survives and the locale
// plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The limit is on the sum, so two pictures can fail together though each would pass alone. A sum
// equal to the limit passes.
Result<void> check_artwork_bound(const ApeTag& tag) {
  std::uint64_t total = 0;
  for (const ApeItem& item : tag.items)
    if (item.value.is_binary() && cover_art_type(item.key)) total += item.value.bytes.size();
  if (total > MAX_APE_ARTWORK_BYTES) return platform::fail(MSG_ARTWORK_BOUNDS);
  return {};
}

// Checks names and the two object members only; the values are checked by the step that applies
// them. apply_field_edits relies on this having run, since it calls as_object() on "__values"
// without a test of its own.
Result<void> check_plan_shape(const JsonObject& plan) {
  for (const auto& [name, value] : plan) {
    if (find_field_row(name) == nullptr && name != VALUES_MEMBER && name != CUSTOM_MEMBER &&
        name != ARTWORK_MEMBER)
      return platform::fail(MSG_UNKNOWN_FIELD);
  }
  const Json* values = plan.find(VALUES_MEMBER);
  if (values != nullptr && !values->is_object()) return platform::fail(MSG_VALUES_OBJECT);
  KESU_RETURN_IF_ERROR(tags::optional_object_member(plan, CUSTOM_MEMBER));
  return {};
}

// Gives the stored text that an edit must differ from to count as a change. A list edit is held
// against the whole text, a plain edit against the first value. With stored values A and B, a
// plain "A" changes nothing and keeps B, while the list ["A"] is a change that drops B.
std::string comparison_text(const ApeItem* item, bool list_edit) {
  if (item == nullptr) return {};
  if (list_edit) return item->value.is_text() ? std::string(item->value.as_text()) : std::string();
  if (item->value.is_binary()) return {};
  std::vector<std::string> first = first_ape_item_values(*item, 1);
  return first.empty() ? std::string() : first.front();
}

// Replaces (or with an empty text removes) the item under `key`.
Result<void> store_text(ApeTag& tag, std::string_view key, const std::string& text) {
  // Removal comes first, so an empty text ends as a deletion. If new_ape_item then refuses the
  // item, the copy has already lost the old one; the error must therefore be passed up so that the
  // copy is dropped.
  remove_ape_items(tag, key);
  if (text.empty()) return {};
  KESU_ASSIGN_OR_RETURN(ApeItem item, new_ape_item(key, ApeValue::text(text)));
  insert_ape_item(tag, std::move(item));
  return {};
}

// Walks the field table, not the plan, so edits and the first error follow table order whatever
// the order of the JSON members. A field named in "__values" takes its list from there, and its
// plain member is not looked at.
Result<bool> apply_field_edits(ApeTag& tag, const JsonObject& plan) {
  const Json* values_member = plan.find(VALUES_MEMBER);
  const JsonObject* values = values_member != nullptr ? &values_member->as_object() : nullptr;
  bool changed = false;
  for (const ApeFieldRow& row : APE_FIELD_TABLE) {
    std::string text;
    bool list_edit = false;
    if (const Json* list = values != nullptr ? values->find(row.name) : nullptr) {
      if (!row.multi_value) return platform::fail(MSG_MULTI_UNAVAILABLE);
      KESU_ASSIGN_OR_RETURN(const std::vector<std::string> parts, tags::check_value_list(*list));
      text = join_ape_values(parts);
      list_edit = true;
    } else if (const Json* single = plan.find(row.name)) {
      if (!single->is_string()) return platform::fail(MSG_FIELDS_STRINGS);
      text = single->as_string();
      // The size counts bytes, not characters, and 65536 itself passes. A zero byte separates
      // values in APEv2 text, so one inside a plain text would turn it into several values.
      if (text.size() > MAX_APE_FIELD_BYTES || text.find('\0') != std::string::npos)
        return platform::fail(MSG_INVALID_FIELD);
    } else {
      continue;
    }
    // Looked up afresh for each row, because store_text on an earlier row may have removed and
    // inserted items.
    const ApeItem* current = find_ape_item(tag, row.key);
    // Compared before the writability test, so a caller can send back every field it was shown and
    // fail only on those it really altered.
    if (text == comparison_text(current, list_edit)) continue;
    if (tag.read_only || (current != nullptr && (current->read_only || !current->value.is_text())))
      return platform::fail(std::string(row.name) + MSG_READ_ONLY_SUFFIX);
    KESU_RETURN_IF_ERROR(store_text(tag, row.key, text));
    changed = true;
  }
  if (values != nullptr) {
    // The loop above asks only for names in the table, so a name that matches no row would be
    // dropped in silence without this second pass. It may run after edits to the copy, but still
    // before the write.
    for (const auto& [name, value] : *values) {
      const ApeFieldRow* row = find_field_row(name);
      if (row == nullptr || !row->multi_value) return platform::fail(MSG_UNKNOWN_MULTI);
    }
  }
  return changed;
}

// Takes members in plan order, each with a value list, and compares the joined text with the whole
// stored text. An empty joined text removes the item.
Result<bool> apply_custom_edits(ApeTag& tag, const JsonObject& custom) {
  if (custom.size() > MAX_APE_CUSTOM_EDITS) return platform::fail(MSG_TOO_MANY_CUSTOM);
  std::unordered_set<std::string> seen;
  bool changed = false;
  for (const auto& [name, value] : custom) {
    KESU_RETURN_IF_ERROR(tags::check_custom_name(name));
    // The lower-cased name goes into the set, so "Mood" and "MOOD" in one plan count as duplicates
    // instead of the second overwriting the first.
    if (!seen.insert(ascii_lower(name)).second || is_ape_reserved_key(name))
      return platform::fail(MSG_RESERVED_CUSTOM);
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> parts, tags::check_value_list(value));
    const std::string text = join_ape_values(parts);
    // Called for its checks alone and the item is discarded; a bad name or text is thus refused
    // even where the edit would change nothing.
    KESU_RETURN_IF_ERROR(new_ape_item(name, ApeValue::text(text)));
    // An unchanged item passes even when read-only, as an unchanged field does.
    const ApeItem* current = find_ape_item(tag, name);
    const bool writable =
        !tag.read_only && (current == nullptr || (!current->read_only && current->value.is_text()));
    if (current != nullptr && current->value.is_text() && text == current->value.as_text())
      continue;
    // Removing an item that does not exist is no change, so it passes on a read-only tag too.
    if (current == nullptr && text.empty()) continue;
    if (!writable) return platform::fail(MSG_CUSTOM_READ_ONLY);
    KESU_RETURN_IF_ERROR(store_text(tag, name, text));
    changed = true;
  }
  return changed;
}

// Counts all items, not only the edited ones. A key of 5 bytes with a value of 3 adds 5 + 3 + 9 =
// 17. The tag's own header and footer are outside the sum.
Result<void> check_written_size(const ApeTag& tag) {
  std::uint64_t total = 0;
  for (const ApeItem& item : tag.items)
    total += item.value.bytes.size() + item.key.size() + ITEM_OVERHEAD_BYTES;
  if (total > MAX_APE_WRITTEN_ITEM_BYTES) return platform::fail(MSG_APE_TOO_LARGE);
  return {};
}

}  // namespace

Result<ApeReport> edit_ape(const media::CallerStream& stream, ApeFileType kind,
                           const platform::Json* plan) {
  KESU_RETURN_IF_ERROR(media::rewind_caller_stream(stream));
  ApeTag tag;
  // Used for TAK only. For the other kinds both stay 0, since save_ape_tag finds the place again
  // itself.
  std::uint64_t ape_offset = 0;
  std::uint64_t ape_size = 0;
  std::string read_only_reason;
  if (kind == ApeFileType::kTak) {
    KESU_ASSIGN_OR_RETURN(TakLayout layout, locate_tak_ape_tag(stream));
    tag.items = std::move(layout.items);
    tag.read_only = layout.readOnly;
    ape_offset = layout.apeOffset;
    ape_size = layout.apeSize;
    read_only_reason = std::move(layout.read_only_reason);
  } else {
    KESU_ASSIGN_OR_RETURN(ApeFamilyTag family, read_ape_family_file(stream, kind));
    tag = std::move(family.tag);
    read_only_reason = std::move(family.read_only_reason);
  }
  KESU_RETURN_IF_ERROR(check_artwork_bound(tag));
  if (plan == nullptr) return build_ape_report(tag, kind, read_only_reason);

  if (!plan->is_object()) return platform::fail(MSG_EDITS_OBJECT);
  const JsonObject& edits = plan->as_object();
  // Comes before the read-only refusal below, so a malformed plan gets its own message in either
  // case.
  KESU_RETURN_IF_ERROR(check_plan_shape(edits));
  // Where the tag cannot be placed, no plan is taken, not even one that
  // would change nothing.
  if (!read_only_reason.empty()) return platform::fail(read_only_reason);
  KESU_ASSIGN_OR_RETURN(bool changed, apply_field_edits(tag, edits));
  KESU_ASSIGN_OR_RETURN(const JsonObject* custom,
                        tags::optional_object_member(edits, CUSTOM_MEMBER));
  if (custom != nullptr) {
    KESU_ASSIGN_OR_RETURN(const bool custom_changed, apply_custom_edits(tag, *custom));
    changed = changed || custom_changed;
  }
  if (const Json* artwork = edits.find(ARTWORK_MEMBER)) {
    KESU_ASSIGN_OR_RETURN(const bool artwork_changed, apply_ape_artwork_edit(tag, *artwork));
    changed = changed || artwork_changed;
  }
  if (changed) {
    // Done only for a changed tag, and before the stream is moved, so a tag that is too large
    // leaves the file untouched.
    KESU_RETURN_IF_ERROR(check_written_size(tag));
    KESU_RETURN_IF_ERROR(media::seek_caller_stream(stream, media::SeekFrom::from_start(0)));
    if (kind == ApeFileType::kTak) {
      KESU_RETURN_IF_ERROR(write_ape_tag_staged(stream, tag, ape_offset, ape_size));
    } else {
      KESU_RETURN_IF_ERROR(save_ape_tag(tag, stream, kind));
    }
  }
  // No reason is passed because a file that has one was refused above when a plan was given.
  return build_ape_report(tag, kind);
}

}  // namespace kesu::containers
