/*
 * Applies an edit plan to a CAF file's Information entries. The plan's shape is checked first;
 * field edits and then custom edits change only the layout in memory, so a plan that fails in any
 * of these steps leaves the stream untouched. Only if the entries or trailing bytes really differ
 * is the chunk rebuilt and written. The stream is then parsed again, compared with the intended
 * layout, and reported from what was read.
 */
#include "containers/caf/caf_editor.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "containers/caf/caf_info.hpp"
#include "containers/caf/caf_report.hpp"
#include "media/staged_span.hpp"
#include "tags/rich_values.hpp"

namespace kesu::containers {

using media::CallerStream;
using platform::JsonObject;

namespace {

constexpr char VALUES_MEMBER[] = "__values";
constexpr char CUSTOM_MEMBER[] = "__custom";
constexpr char ARTWORK_MEMBER[] = "__artwork";

// Writes the high byte first: 0x0102 in 4 bytes gives 00 00 01 02.
void append_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Borrowed pointers into the plan, which has to outlive them. Null means that the plan has no
// edits of that kind.
struct PlanParts {
  const JsonObject* values = nullptr;
  const JsonObject* custom = nullptr;
};

// Rejects unknown names and wrong member types before any edit is applied. The values themselves
// are checked later, field by field.
Result<PlanParts> check_plan_shape(const JsonObject& plan) {
  for (const auto& [name, value] : plan)
    if (find_caf_field(name) == nullptr && name != VALUES_MEMBER && name != CUSTOM_MEMBER &&
        name != ARTWORK_MEMBER)
      return platform::fail(MSG_CAF_UNKNOWN_FIELD);
  // An empty list is accepted because it asks for no picture; anything else under this name is an
  // error.
  if (const Json* artwork = plan.find(ARTWORK_MEMBER);
      artwork != nullptr && !(artwork->is_array() && artwork->as_array().empty()))
    return platform::fail(MSG_CAF_NO_PICTURES);
  PlanParts parts;
  KESU_ASSIGN_OR_RETURN(parts.values, tags::optional_object_member(plan, VALUES_MEMBER));
  KESU_ASSIGN_OR_RETURN(parts.custom, tags::optional_object_member(plan, CUSTOM_MEMBER));
  // A field that holds a single value may not appear here, so later code can rely on such a field
  // having at most one planned value.
  if (parts.values != nullptr)
    for (const auto& [name, value] : *parts.values)
      if (const CafFieldRow* row = find_caf_field(name); row == nullptr || !row->multi)
        return platform::fail(MSG_CAF_UNKNOWN_MULTI_FIELD);
  return parts;
}

// True even when the entry's value is empty, which the list of values read from it cannot show.
bool holds_any_key(const CafLayout& layout, const CafFieldRow& row) {
  return !caf_field_entries(layout.entries, row).empty();
}

// The new values a plan gives a field, or nothing when it leaves it alone.
Result<std::optional<std::vector<std::string>>> planned_field_values(const JsonObject& plan,
                                                                     const PlanParts& parts,
                                                                     const CafFieldRow& row,
                                                                     const Json& shown_fields,
                                                                     bool& from_values) {
  // Tells the caller whether the result came from "__values", because an explicit empty list there
  // also removes an entry with an empty value.
  from_values = false;
  if (parts.values != nullptr) {
    // The list wins over a plain member of the same field; the plain one is then neither read nor
    // checked.
    if (const Json* list = parts.values->find(row.name)) {
      from_values = true;
      KESU_ASSIGN_OR_RETURN(std::vector<std::string> values, tags::check_value_list(*list));
      return std::optional(std::move(values));
    }
  }
  const Json* member = plan.find(row.name);
  if (member == nullptr) return std::optional<std::vector<std::string>>();
  if (!member->is_string()) return platform::fail(MSG_CAF_FIELD_STRING);
  const std::string& text = member->as_string();
  if (text.size() > MAX_CAF_FIELD_BYTES || text.find('\0') != std::string::npos)
    return platform::fail(MSG_CAF_INVALID_FIELD);
  // Text equal to what the report shows means no edit, so sending a report's fields back changes
  // nothing. The test comes before the text rules, so stored text that would break them can still
  // be sent back unchanged.
  if (*shown_fields.get(row.name) == Json(text)) return std::optional<std::vector<std::string>>();
  KESU_RETURN_IF_ERROR(tags::check_field_text(text));
  std::vector<std::string> values;
  // Empty text gives an empty list, the request to remove the field.
  if (!text.empty()) values.push_back(text);
  return std::optional(std::move(values));
}

Result<void> apply_field_edits(CafLayout& layout, const JsonObject& plan, const PlanParts& parts) {
  // Built once, before the first edit, so each plain text is compared with the state at the start
  // and not with the result of an earlier row.
  const Json shown = build_caf_report(layout);
  const Json& shown_fields = *shown.get("fields");
  for (const CafFieldRow& row : CAF_FIELD_TABLE) {
    bool from_values = false;
    KESU_ASSIGN_OR_RETURN(const std::optional<std::vector<std::string>> planned,
                          planned_field_values(plan, parts, row, shown_fields, from_values));
    if (!planned) continue;
    // Read only for fields the plan names, so an unreadable value in another field does not stop
    // the edit.
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> current,
                          read_caf_field_values(layout, row));
    // An entry with an empty value reads as no values; an explicit empty
    // list still removes it.
    const bool remove_empty_entry = from_values && planned->empty() && holds_any_key(layout, row);
    if (tags::same_value_lists(*planned, current) && !remove_empty_entry) continue;
    // Tested only after a real difference is found, which lets a plan without changes succeed on a
    // read-only source.
    if (layout.read_only) return platform::fail(MSG_CAF_SOURCE_READ_ONLY);
    std::string text;
    if (row.multi) {
      KESU_ASSIGN_OR_RETURN(text, join_caf_list(*planned));
    } else if (!planned->empty()) {
      // Nothing is lost by taking the front: a field that is not multi-valued has at most one
      // planned value. With none, the text stays empty.
      text = planned->front();
    }
    const std::vector<const CafInfoEntry*> found = caf_field_entries(layout.entries, row);
    // An existing entry keeps its key spelling; a new one takes the row's first key. The key is
    // copied because `found` points into the entries that the next call changes.
    const std::string key = found.empty() ? std::string(row.keys.front()) : found.front()->key;
    set_caf_info_entry(layout, key, text);
  }
  return {};
}

// Runs after the field edits on the same layout, so it sees their results, and each name sees
// those of the names before it.
Result<void> apply_custom_edits(CafLayout& layout, const JsonObject& custom) {
  if (custom.size() > MAX_CAF_CUSTOM_EDITS) return platform::fail(MSG_CAF_CUSTOM_EDITS);
  for (const auto& [name, value] : custom) {
    KESU_RETURN_IF_ERROR(check_caf_custom_name(name));
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> planned, tags::check_value_list(value));
    const CafInfoEntry* existing = nullptr;
    // Keys are compared byte for byte, so letter case matters, and the first match is used.
    for (const CafInfoEntry& entry : layout.entries)
      if (entry.key == name && platform::is_valid_utf8(entry.key)) {
        existing = &entry;
        break;
      }
    std::vector<std::string> current;
    if (existing != nullptr) {
      KESU_ASSIGN_OR_RETURN(const std::string text, decode_caf_text(existing->value));
      current = split_caf_value(text, true);
    }
    // An existing entry with an empty value may read as no values and so equal an empty plan; the
    // second test still makes that a removal.
    const bool differs =
        !tags::same_value_lists(planned, current) || (planned.empty() && existing != nullptr);
    if (!differs) continue;
    // The stored values must pass the list rules too before they may be replaced. An unchanged
    // entry never gets this far and is left as it is.
    KESU_RETURN_IF_ERROR(check_caf_value_list(current));
    if (layout.read_only) return platform::fail(MSG_CAF_SOURCE_READ_ONLY);
    KESU_ASSIGN_OR_RETURN(const std::string text, join_caf_list(planned));
    set_caf_info_entry(layout, name, text);
  }
  return {};
}

Result<void> write_info_chunk(const CallerStream& stream, const CafLayout& layout) {
  KESU_ASSIGN_OR_RETURN(const Bytes chunk, build_caf_info_chunk(layout));
  // Without an Information chunk the new one is inserted where the audio chunk starts, replacing
  // zero bytes. With audio at offset 60 and a chunk of 40 bytes, the audio then starts at 100.
  if (!layout.info_index) {
    // parse_caf guarantees an Audio Data chunk.
    std::uint64_t offset = 0;
    for (const CafChunk& c : layout.chunks)
      if (c.type == CAF_DATA) offset = c.offset;
    return media::replace_staged_span(stream, offset, 0, chunk);
  }
  // The chunk alone is replaced: a free chunk beside it keeps its size and
  // bytes, and a chunk of another size moves the rest of the stream. One that
  // ends the stream is written before the length changes.
  const CafChunk& info = layout.chunks[*layout.info_index];
  return media::replace_span_or_end(stream, info.offset, CAF_CHUNK_HEADER_BYTES + info.size, chunk);
}

}  // namespace

// Covers only what an edit can change; chunk offsets and sizes are left out because they may move
// when the chunk is written.
bool same_caf_info(const CafLayout& a, const CafLayout& b) {
  return a.entries == b.entries && a.trailing == b.trailing;
}

Result<Bytes> build_caf_info_chunk(const CafLayout& layout) {
  if (layout.entries.size() > MAX_CAF_INFO_ENTRIES) return platform::fail(MSG_CAF_INFO_COUNT);
  // The 4 bytes are the entry count, and the 2 for each entry are the zero bytes that end key and
  // value. One entry "title" with "Sun" gives 4 + 5 + 3 + 2 = 14.
  std::uint64_t payload = 4 + layout.trailing.size();
  for (const CafInfoEntry& entry : layout.entries)
    payload += entry.key.size() + entry.value.size() + 2;
  // Checked before memory is reserved, and before anything reaches the stream.
  if (payload > MAX_CAF_INFO_PAYLOAD_BYTES) return platform::fail(MSG_CAF_INFO_TOTAL);
  Bytes out;
  out.reserve(static_cast<std::size_t>(CAF_CHUNK_HEADER_BYTES + payload));
  out.insert(out.end(), CAF_INFO.begin(), CAF_INFO.end());
  // The stored size leaves out the chunk header, so the payload of 14 above makes a chunk of 26
  // bytes.
  append_be(out, payload, 8);
  append_be(out, layout.entries.size(), 4);
  for (const CafInfoEntry& entry : layout.entries) {
    out.insert(out.end(), entry.key.begin(), entry.key.end());
    out.push_back(0);
    out.insert(out.end(), entry.value.begin(), entry.value.end());
    out.push_back(0);
  }
  out.insert(out.end(), layout.trailing.begin(), layout.trailing.end());
  return out;
}

Result<Json> edit_caf(const CallerStream& stream, const std::optional<Json>& plan) {
  KESU_ASSIGN_OR_RETURN(CafLayout layout, parse_caf(stream));
  if (!plan) return build_caf_report(layout);
  if (!plan->is_object()) return platform::fail(MSG_CAF_EDITS_OBJECT);
  const JsonObject& edits = plan->as_object();
  KESU_ASSIGN_OR_RETURN(const PlanParts parts, check_plan_shape(edits));
  // Copies of the state before the edits. Comparing the end results, not the single edits, means
  // that edits which cancel out write nothing.
  const std::vector<CafInfoEntry> original_entries = layout.entries;
  const Bytes original_trailing = layout.trailing;

  KESU_RETURN_IF_ERROR(apply_field_edits(layout, edits, parts));
  if (parts.custom != nullptr) KESU_RETURN_IF_ERROR(apply_custom_edits(layout, *parts.custom));
  if (layout.entries == original_entries && layout.trailing == original_trailing)
    return build_caf_report(layout);

  // The stream changes here. The checks below run on the written state, so their errors do not
  // mean that the stream is as it was before.
  KESU_RETURN_IF_ERROR(write_info_chunk(stream, layout));
  KESU_ASSIGN_OR_RETURN(const CafLayout written, parse_caf(stream));
  if (!same_caf_info(written, layout)) return platform::fail(MSG_CAF_READBACK);
  // Reports the layout read back, so offsets and sizes are those of the new stream.
  return build_caf_report(written);
}

}  // namespace kesu::containers
