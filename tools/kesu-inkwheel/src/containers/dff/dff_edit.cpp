/*
 * Applies an edit plan to a DSDIFF file through the caller's stream and returns the report of the
 * result. edit_dff parses the file, validates the plan against the current report, builds the new
 * ID3 tag and decides which chunks change. Changes travel as spans: a start and old length in the
 * file before the edit, plus the replacement bytes. write_dff_spans derives relocation edits from
 * them, patches stored offsets, writes from the highest start down, sets the form size and rereads
 * the file. Planning and checks come before the first write, so a refusal there leaves the file
 * untouched.
 */
#include "containers/dff/dff_edit.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "containers/dff/dff_report.hpp"
#include "tags/dff_relocation.hpp"
#include "tags/id3v2.hpp"
#include "tags/legacy.hpp"
#include "media/media_report.hpp"
#include "media/staged_span.hpp"
#include "tags/rich.hpp"
#include "tags/rich_rewrite.hpp"
#include "tags/rich_values.hpp"

namespace kesu::containers {

namespace {

using platform::Json;
using platform::JsonObject;

constexpr char PLAN_DFF[] = "__dff";
constexpr char POLICY_NATIVE[] = "native";
constexpr std::uint64_t FORM_SIZE_OFFSET = 4;
constexpr std::uint64_t FORM_SIZE_BYTES = 8;
constexpr std::uint64_t DST_INDEX_ENTRY_BYTES = 12;
constexpr std::uint8_t UTF8_ENCODING = 3;

// The native text pairs in their order.
struct NativePair {
  std::string_view name;
  std::string_view id;
};
constexpr NativePair NATIVE_PAIRS[] = {{"title", "DITI"}, {"artist", "DIAR"}};

constexpr std::string_view MULTI_VALUE_FIELDS[] = {
    "title",     "artist",   "album",     "genre",    "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle"};

// The members the readback compares with the expected inspection.
constexpr std::string_view READBACK_MEMBERS[] = {"fields", "artwork",  "multiple",
                                                 "custom", "chapters", "lyrics"};

const Json NULL_JSON;

const Json& member_or_null(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  return value != nullptr ? *value : NULL_JSON;
}

const Json& field_member(const Json& report, std::string_view group, std::string_view name) {
  return member_or_null(member_or_null(report, group), name);
}

const std::string* native_text_of(const DffNativeText& native_text, std::string_view name) {
  for (const auto& [key, text] : native_text)
    if (key == name) return &text;
  return nullptr;
}

// Printable ASCII only: a tab (0x09), 0x7F and the bytes of a non-ASCII UTF-8 character fail. An
// empty text passes, which lets build_dff_native_text carry a cleared title through as an empty
// update.
bool is_native_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

std::uint64_t read_be(ByteSpan bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

// High bytes come first and exactly `width` bytes are written: 300 at width 4 becomes 00 00 01 2C.
// A value too large for the width loses its high bytes.
void write_be(std::uint8_t* out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// The first test keeps the subtraction from wrapping, and subtracting avoids a sum of start and
// length that could overflow. For an edit at 100 with old length 20, offset 120 moves and 119 does
// not; with old length 0, offset 100 itself moves.
bool ends_at_or_before(const DffEdit& edit, std::uint64_t offset) {
  return offset >= edit.edit_start && offset - edit.edit_start >= edit.old_length;
}

Result<DffNativePolicy> read_policy(const Json& value) {
  if (!value.is_object()) return platform::fail(MSG_DFF_POLICY_OBJECT);
  const JsonObject& object = value.as_object();
  const Json* native = object.find(POLICY_NATIVE);
  if (object.size() != 1 || native == nullptr) return platform::fail(MSG_DFF_POLICY_KEY);
  if (!native->is_string()) return platform::fail(MSG_DFF_POLICY_ACTION);
  const std::string& text = native->as_string();
  if (text == "sync") return DffNativePolicy::Sync;
  if (text == "preserve") return DffNativePolicy::Preserve;
  if (text == "remove") return DffNativePolicy::Remove;
  return platform::fail(MSG_DFF_POLICY_NATIVE);
}

bool custom_unchanged(const Json& report, std::string_view name, const Json& values) {
  const Json* custom = report.get("custom");
  if (custom == nullptr || !custom->is_array()) return false;
  for (const Json& record : custom->as_array()) {
    const Json* key = record.get("key");
    if (key != nullptr && key->is_string() && key->as_string() == name &&
        member_or_null(record, "values") == values)
      return true;
  }
  return false;
}

// Validates every member of the working plan; true when one changes something.
Result<bool> scan_changes(const JsonObject& plan, const Json& report) {
  // Once `changed` is true only the comparisons are skipped; the shape and name checks still run
  // for the remaining members, so a bad entry after a real change fails the plan.
  bool changed = false;
  for (const auto& [name, value] : plan) {
    if (name == media::PLAN_LYRICS) {
      if (!value.is_array()) return platform::fail(MSG_DFF_LYRICS_ARRAY);
      changed = changed || value != member_or_null(report, "lyrics");
    } else if (name == media::PLAN_CUSTOM || name == media::PLAN_VALUES) {
      if (!value.is_object()) return platform::fail(MSG_DFF_VALUE_OBJECTS);
      const bool values_member = name == media::PLAN_VALUES;
      for (const auto& [key, values] : value.as_object()) {
        KESU_RETURN_IF_ERROR(tags::check_value_list(values));
        if (values_member) {
          if (std::ranges::find(MULTI_VALUE_FIELDS, key) == std::end(MULTI_VALUE_FIELDS))
            return platform::fail(MSG_DFF_VALUE_FIELD);
          changed = changed || values != field_member(report, "multiple", key);
        } else {
          KESU_RETURN_IF_ERROR(tags::check_custom_name(key));
          changed = changed || !custom_unchanged(report, key, values);
        }
      }
    } else if (name == media::PLAN_ARTWORK) {
      changed = changed || value != member_or_null(report, "artwork");
    } else if (name == media::PLAN_CHAPTERS) {
      if (!value.is_array()) return platform::fail(MSG_DFF_CHAPTERS_ARRAY);
      changed = changed || value != member_or_null(report, "chapters");
    } else if (name == media::PLAN_CHAPTER_REPAIR) {
      changed = true;
    } else {
      // Any other name is taken as a single-value field and must already be in the report's
      // fields, so this branch also rejects unknown plan members. "__dff" would end here too,
      // which is why edit_dff removes it first.
      const Json* fields = report.get("fields");
      const Json* current = fields != nullptr ? fields->get(name) : nullptr;
      if (current == nullptr || !value.is_string()) return platform::fail(MSG_DFF_FIELD);
      changed = changed || value != *current;
    }
  }
  return changed;
}

// The tag with a TIT2 and TPE1 frame for each non-empty native text, built as
// bytes and parsed so that its fields follow the frames.
Result<tags::Id3Tag> seed_native_frames(const DffNativeText& native_text) {
  Bytes frames;
  for (const auto& [name, frame_id] : {std::pair{"title", "TIT2"}, std::pair{"artist", "TPE1"}}) {
    const std::string* text = native_text_of(native_text, name);
    if (text == nullptr || text->empty()) continue;
    Bytes body{UTF8_ENCODING};
    body.insert(body.end(), text->begin(), text->end());
    const Bytes frame = tags::build_id3_frame(frame_id, body, 0, 4);
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  // An ID3v2.4 header: version 4, revision 0, no flags, then the size as four bytes of seven bits
  // each. 300 bytes of frames give 00 00 02 2C, since 2 * 128 + 44 = 300.
  Bytes tag = {'I', 'D', '3', 4, 0, 0};
  const std::size_t size = frames.size();
  for (int shift = 21; shift >= 0; shift -= 7)
    tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tags::parse_id3v2_tag(tag);
}

bool has_items(const Json& inspection, std::string_view key) {
  const Json* value = inspection.get(key);
  return value != nullptr && value->is_array() && !value->as_array().empty();
}

}  // namespace

// The text "Abc" gives the 7-byte payload 00 00 00 03 41 62 63. build_dff_native_text uses the
// empty case to drop a chunk: it counts as replaced while nothing is appended.
void append_dff_text_chunk(Bytes& buffer, std::string_view id, std::string_view text) {
  if (text.empty()) return;
  Bytes payload(4);
  write_be(payload.data(), text.size(), 4);
  payload.insert(payload.end(), text.begin(), text.end());
  const Bytes chunk = build_dff_chunk(id, payload);
  buffer.insert(buffer.end(), chunk.begin(), chunk.end());
}

Result<std::optional<DffSpan>> build_dff_native_text(const media::CallerStream& stream,
                                                     const DffLayout& layout, const Json& report,
                                                     const Json& new_inspection,
                                                     DffNativePolicy policy, bool explicit_policy) {
  if (!layout.native_container.has_value()) return std::optional<DffSpan>{};
  if (policy == DffNativePolicy::Preserve) return std::optional<DffSpan>{};
  if (policy == DffNativePolicy::Remove && layout.native_text.empty())
    return std::optional<DffSpan>{};

  std::vector<std::pair<std::string_view, std::string>> updates;
  if (policy == DffNativePolicy::Sync) {
    for (const NativePair& pair : NATIVE_PAIRS) {
      // Without an explicit policy, a pair the edit leaves alone is skipped, so changing the album
      // still works while the title holds Unicode or several values. An explicit "sync" checks
      // both pairs and can therefore fail on a title the plan never touched.
      if (!explicit_policy &&
          field_member(report, "fields", pair.name) ==
              field_member(new_inspection, "fields", pair.name) &&
          field_member(report, "multiple", pair.name) ==
              field_member(new_inspection, "multiple", pair.name))
        continue;
      const Json& value = field_member(new_inspection, "fields", pair.name);
      const Json& values = field_member(new_inspection, "multiple", pair.name);
      const std::string text = value.is_string() ? value.as_string() : std::string();
      if ((values.is_array() && values.as_array().size() > 1) || !is_native_ascii(text))
        return platform::fail(MSG_DFF_NATIVE_ASCII);
      const std::string* current = native_text_of(layout.native_text, pair.name);
      if (current != nullptr && *current == text) continue;
      updates.emplace_back(pair.name, text);
    }
    if (updates.empty()) return std::optional<DffSpan>{};
  }

  const DffChunk& diin = *layout.native_container;
  if (diin.chunk_size > MAX_DFF_METADATA_BYTES) return platform::fail(MSG_DFF_METADATA_SIZE);
  KESU_ASSIGN_OR_RETURN(
      Bytes old_payload,
      read_dff_bytes(stream, diin.chunk_offset + DFF_CHUNK_HEADER_BYTES, diin.chunk_size));
  std::vector<bool> taken(updates.size(), false);
  Bytes payload;
  std::size_t position = 0;
  while (position < old_payload.size()) {
    const std::size_t left = old_payload.size() - position;
    // The remainder is one piece with no id unless a complete header with a fitting size is found.
    // Malformed or trailing bytes thus match no pair and are copied verbatim.
    std::uint64_t extent = left;
    std::string_view id;
    if (left >= DFF_CHUNK_HEADER_BYTES) {
      const std::uint64_t size = read_be(old_payload, position + 4, 8);
      // Subtracting from `left` avoids an overflow from a huge stored size. The extent is then cut
      // to `left`, so a missing pad byte after the last chunk does not carry the copy past the
      // payload.
      if (size <= left - DFF_CHUNK_HEADER_BYTES) {
        extent = std::min<std::uint64_t>(dff_chunk_extent(size), left);
        id = std::string_view(reinterpret_cast<const char*>(old_payload.data() + position), 4);
      }
    }
    const NativePair* pair = nullptr;
    for (const NativePair& candidate : NATIVE_PAIRS)
      if (id == candidate.id) pair = &candidate;
    bool replaced = false;
    if (pair != nullptr && policy == DffNativePolicy::Remove) {
      replaced = true;
    } else if (pair != nullptr) {
      // `taken` lets an update replace only the first chunk with its id, in that chunk's place; a
      // further chunk with that id, or one without an update, is copied unchanged. An update with
      // empty text still sets `replaced` and so removes the chunk.
      for (std::size_t i = 0; i < updates.size(); ++i) {
        if (taken[i] || updates[i].first != pair->name) continue;
        taken[i] = true;
        append_dff_text_chunk(payload, pair->id, updates[i].second);
        replaced = true;
        break;
      }
    }
    if (!replaced)
      payload.insert(payload.end(), old_payload.begin() + static_cast<std::ptrdiff_t>(position),
                     old_payload.begin() + static_cast<std::ptrdiff_t>(position + extent));
    position += static_cast<std::size_t>(extent);
  }
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (taken[i]) continue;
    for (const NativePair& pair : NATIVE_PAIRS)
      if (pair.name == updates[i].first) append_dff_text_chunk(payload, pair.id, updates[i].second);
  }
  if (payload == old_payload) return std::optional<DffSpan>{};
  DffSpan span;
  span.span_start = diin.chunk_offset;
  span.old_length = dff_chunk_extent(diin.chunk_size);
  // With nothing left inside, `span_bytes` stays empty and the span deletes the whole DIIN chunk,
  // header included.
  if (!payload.empty()) span.span_bytes = build_dff_chunk(diin.id(), payload);
  return std::optional<DffSpan>{std::move(span)};
}

bool native_differs_from_fields(const Json& report, const DffNativeText& native_text) {
  for (const NativePair& pair : NATIVE_PAIRS) {
    const std::string* text = native_text_of(native_text, pair.name);
    if (field_member(report, "fields", pair.name) != Json(text != nullptr ? *text : std::string()))
      return true;
    const Json& values = field_member(report, "multiple", pair.name);
    if (values.is_array() && values.as_array().size() >= 2) return true;
  }
  return false;
}

bool has_fields_beyond_title_artist(const Json& inspection) {
  const Json* fields = inspection.get("fields");
  if (fields == nullptr || !fields->is_object()) return false;
  for (const auto& [name, value] : fields->as_object()) {
    if (name == "title" || name == "artist") continue;
    if (!(value.is_string() && value.as_string().empty())) return true;
  }
  return false;
}

bool has_multi_valued_title_artist(const Json& inspection) {
  for (const NativePair& pair : NATIVE_PAIRS) {
    const Json& values = field_member(inspection, "multiple", pair.name);
    if (values.is_array() && values.as_array().size() > 1) return true;
  }
  return false;
}

Result<DffSpan> build_dff_id3_span(const media::CallerStream& stream, const DffLayout& layout,
                                   ByteSpan new_tag) {
  Bytes payload(new_tag.begin(), new_tag.end());
  DffSpan span;
  if (!layout.id3_chunk.has_value()) {
    span.span_bytes = build_dff_chunk("ID3 ", payload);
    span.span_start = layout.file_length;
    span.old_length = 0;
    return span;
  }
  KESU_ASSIGN_OR_RETURN(std::size_t old_tag, tags::read_legacy_id3_tag_size(layout.id3_bytes));
  // The tag may declare more bytes than the chunk holds, so its size is cut to the chunk. Whatever
  // follows the tag is carried over: with a 500-byte payload and a 400-byte tag, the last 100
  // bytes go after the new tag.
  old_tag = std::min(old_tag, layout.id3_bytes.size());
  payload.insert(payload.end(), layout.id3_bytes.begin() + static_cast<std::ptrdiff_t>(old_tag),
                 layout.id3_bytes.end());
  const DffChunk& id3 = *layout.id3_chunk;
  Bytes id3_chunk = build_dff_chunk(id3.id(), payload);
  if (!layout.id3_in_prop) {
    span.span_bytes = std::move(id3_chunk);
    span.span_start = id3.chunk_offset;
    span.old_length = dff_chunk_extent(id3.chunk_size);
    return span;
  }
  // A tag inside PROP affects PROP's own size as well, so the whole PROP chunk is rebuilt around
  // it; replacing just the inner chunk would leave the outer size stale.
  const DffChunk& prop = layout.prop_chunk;
  if (prop.chunk_size > MAX_DFF_METADATA_BYTES) return platform::fail(MSG_DFF_METADATA_SIZE);
  KESU_ASSIGN_OR_RETURN(Bytes old_prop,
                        read_dff_payload(stream, prop.chunk_offset, prop.chunk_size));
  // Both are positions within the PROP payload. With PROP at 100, a 12-byte header and the ID3
  // chunk at 160, `before` is 48, and an extent of 40 makes `after` 88. The cap keeps `after`
  // inside the payload when the inner chunk's final pad byte is missing.
  const std::uint64_t before = id3.chunk_offset - (prop.chunk_offset + DFF_CHUNK_HEADER_BYTES);
  const std::uint64_t after =
      std::min<std::uint64_t>(before + dff_chunk_extent(id3.chunk_size), old_prop.size());
  Bytes new_prop(old_prop.begin(), old_prop.begin() + static_cast<std::ptrdiff_t>(before));
  new_prop.insert(new_prop.end(), id3_chunk.begin(), id3_chunk.end());
  new_prop.insert(new_prop.end(), old_prop.begin() + static_cast<std::ptrdiff_t>(after),
                  old_prop.end());
  span.span_bytes = build_dff_chunk(prop.id(), new_prop);
  span.span_start = prop.chunk_offset;
  span.old_length = dff_chunk_extent(prop.chunk_size);
  return span;
}

Result<std::uint64_t> relocate_dff_offset(std::span<const DffEdit> edits, std::uint64_t offset) {
  // Lengths stay far below 2^62, so the signed sum cannot wrap.
  std::int64_t moved = static_cast<std::int64_t>(offset);
  // Each edit is tested against the original offset, not the running sum, because edit starts
  // refer to the file before the edit. Offset 1000 with an edit at 200 growing from 50 to 80 bytes
  // becomes 1030; an edit at 990 with old length 20 ends at 1010 and adds nothing.
  for (const DffEdit& edit : edits)
    if (ends_at_or_before(edit, offset))
      moved +=
          static_cast<std::int64_t>(edit.new_length) - static_cast<std::int64_t>(edit.old_length);
  if (moved < 0 || static_cast<std::uint64_t>(moved) > MAX_DFF_FILE_BYTES)
    return platform::fail(MSG_DFF_RELOCATED_BOUNDS);
  return static_cast<std::uint64_t>(moved);
}

bool sound_payload_moves(std::span<const DffChunk> sound_chunks, std::span<const DffEdit> edits) {
  for (const DffChunk& sound : sound_chunks) {
    const std::uint64_t start = sound.chunk_offset + DFF_CHUNK_HEADER_BYTES;
    const Result<std::uint64_t> moved = relocate_dff_offset(edits, start);
    if (moved.ok() && *moved != start) return true;
  }
  return false;
}

Result<Json> write_dff_spans(const media::CallerStream& stream, const DffLayout& layout,
                             std::vector<DffSpan> spans, Bytes new_tag) {
  std::vector<DffEdit> edits;
  for (const DffSpan& span : spans)
    edits.push_back({span.span_start, span.old_length, span.span_bytes.size()});

  std::vector<DffChunk> sound_chunks;
  std::vector<tags::DffPayloadSpan> payloads;
  for (const DffChunk& chunk : layout.top_chunks) {
    if (!is_dff_sound_id(chunk.chunk_id)) continue;
    sound_chunks.push_back(chunk);
    payloads.push_back({chunk.chunk_offset, chunk.chunk_size});
  }
  KESU_ASSIGN_OR_RETURN(tags::Id3Tag planned, tags::parse_id3v2_tag(new_tag));
  const bool has_chapters = has_items(tags::inspect_id3_tag(planned), "chapters");
  // Chapter offsets are rewritten only when a sound payload really shifts. An edit behind the
  // audio, such as an ID3 chunk appended at the end, moves no payload start and leaves the tag as
  // built.
  if (has_chapters && sound_payload_moves(sound_chunks, edits)) {
    std::vector<tags::DffSpanChange> changes;
    for (const DffEdit& edit : edits)
      changes.push_back({edit.edit_start, edit.old_length, edit.new_length});
    Bytes relocated = new_tag;
    KESU_RETURN_IF_ERROR(tags::relocate_dff_chapter_offsets(relocated, payloads, changes));
    if (relocated != new_tag) {
      new_tag = std::move(relocated);
      KESU_ASSIGN_OR_RETURN(DffSpan id3_span, build_dff_id3_span(stream, layout, new_tag));
      // The relocated tag must take the place of an ID3 span already planned, matched by its
      // start, or the same range would be replaced twice. If none was planned, one is added now.
      auto same = std::ranges::find(spans, id3_span.span_start, &DffSpan::span_start);
      if (same != spans.end())
        *same = std::move(id3_span);
      else
        spans.push_back(std::move(id3_span));
    }
  }

  KESU_ASSIGN_OR_RETURN(tags::Id3Tag expected_tag, tags::parse_id3v2_tag(new_tag));
  const Json expected = tags::inspect_id3_tag(expected_tag);
  // The old file length is relocated like any other offset: appending 30 bytes to a 1000-byte file
  // is an insertion at 1000, so the new length is 1030.
  KESU_ASSIGN_OR_RETURN(std::uint64_t new_length, relocate_dff_offset(edits, layout.file_length));

  if (layout.dst_index.has_value()) {
    const DffChunk& index = *layout.dst_index;
    KESU_ASSIGN_OR_RETURN(Bytes old_payload,
                          read_dff_payload(stream, index.chunk_offset, index.chunk_size));
    Bytes payload = old_payload;
    const std::size_t entries =
        std::min(layout.dst_frames.size(), payload.size() / DST_INDEX_ENTRY_BYTES);
    for (std::size_t i = 0; i < entries; ++i) {
      KESU_ASSIGN_OR_RETURN(std::uint64_t moved,
                            relocate_dff_offset(edits, layout.dst_frames[i].frame_offset));
      // Only the leading 8-byte offset of a 12-byte entry is rewritten: entry 2 starts at byte 24,
      // so bytes 24 to 31 change and 32 to 35 stay. The payload keeps its size, so this span
      // shifts nothing and needs no entry in `edits`.
      write_be(payload.data() + i * DST_INDEX_ENTRY_BYTES, moved, 8);
    }
    if (payload != old_payload) {
      DffSpan span;
      span.span_bytes = build_dff_chunk(index.id(), payload);
      span.span_start = index.chunk_offset;
      span.old_length = dff_chunk_extent(index.chunk_size);
      spans.push_back(std::move(span));
    }
  }

  for (const DffSpan& span : spans)
    if (span.span_bytes.size() > MAX_DFF_METADATA_BYTES) return platform::fail(MSG_DFF_SPAN_BUDGET);
  // Span starts refer to the old file, so the highest must be written first. With spans at 200 and
  // 5000, growing the one at 200 by 30 bytes first would push the other to 5030 and its write
  // would hit the wrong bytes.
  std::ranges::stable_sort(spans, std::ranges::greater{}, &DffSpan::span_start);
  // After the first span, until the form size follows, the file is neither
  // the old one nor the new one.
  const bool resized = new_length != layout.file_length;
  bool changed = false;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const DffSpan& span = spans[i];
    bool written = false;
    platform::Result<void> put = media::replace_span_or_end(
        stream, span.span_start, span.old_length, span.span_bytes, &written);
    const bool more = i + 1 < spans.size() || resized;
    // A failure is marked as damage when an earlier span is already in, or when this one was
    // written and further spans or the form size are still due. If the last span was written and
    // the length is unchanged, the plain error stays.
    if (!put.ok() && (changed || (written && more))) put = media::fail_as_damaged(std::move(put));
    KESU_RETURN_IF_ERROR(put);
    changed = true;
  }
  Bytes form_size(FORM_SIZE_BYTES);
  // The form size does not count the form's own 12-byte header, so a 1030-byte file stores 1018.
  write_be(form_size.data(), new_length - DFF_CHUNK_HEADER_BYTES, FORM_SIZE_BYTES);
  bool written = false;
  platform::Result<void> form =
      media::replace_staged_span(stream, FORM_SIZE_OFFSET, FORM_SIZE_BYTES, form_size, &written);
  if (!form.ok() && changed && resized && !written) form = media::fail_as_damaged(std::move(form));
  KESU_RETURN_IF_ERROR(form);

  KESU_ASSIGN_OR_RETURN(DffLayout reread, parse_dff(stream));
  KESU_ASSIGN_OR_RETURN(media::MediaReport report, build_dff_report(reread));
  const Json* read_only = report.get("sourceReadOnly");
  // The new tag's inspection is the reference: the reread file must match it in each listed
  // member, have the planned length and not have become read only.
  bool matches = !(read_only != nullptr && read_only->is_bool() && read_only->as_bool()) &&
                 reread.file_length == new_length;
  for (std::string_view member : READBACK_MEMBERS)
    matches = matches && member_or_null(report, member) == member_or_null(expected, member);
  if (!matches) return platform::fail(MSG_DFF_READBACK);
  return report;
}

platform::Result<media::MediaReport> edit_dff(const media::CallerStream& stream,
                                              const std::optional<media::EditPlan>& plan) {
  KESU_ASSIGN_OR_RETURN(DffLayout layout, parse_dff(stream));
  KESU_ASSIGN_OR_RETURN(media::MediaReport report, build_dff_report(layout));
  if (!plan.has_value()) return report;
  KESU_ASSIGN_OR_RETURN(const JsonObject* members, media::edit_plan_object(*plan));

  JsonObject working = *members;
  const bool explicit_policy = working.contains(PLAN_DFF);
  DffNativePolicy policy = DffNativePolicy::Sync;
  if (explicit_policy) {
    KESU_ASSIGN_OR_RETURN(policy, read_policy(*working.find(PLAN_DFF)));
    working.swap_remove(PLAN_DFF);
  }
  // An explicit "sync" is a change in itself when DIIN and the report disagree, so a plan without
  // field edits can still bring the native texts into line.
  const bool explicit_sync = explicit_policy && policy == DffNativePolicy::Sync &&
                             layout.native_container.has_value() &&
                             native_differs_from_fields(report, layout.native_text);
  KESU_ASSIGN_OR_RETURN(bool changed, scan_changes(working, report));
  const bool removes_native = policy == DffNativePolicy::Remove && !layout.native_text.empty();
  // This return comes before the read-only check, so a plan that changes nothing gives the report
  // of a read-only file instead of an error. The plan has been validated by then, so an invalid
  // one still fails.
  if (!explicit_sync && !changed && !removes_native) return report;
  const Json* read_only = report.get("sourceReadOnly");
  if (read_only != nullptr && read_only->is_bool() && read_only->as_bool())
    return platform::fail(MSG_DFF_READ_ONLY);

  KESU_ASSIGN_OR_RETURN(tags::Id3Tag tag, tags::parse_id3v2_tag(layout.id3_bytes));
  // Without an ID3 chunk the edit would start from an empty tag and miss the native title and
  // artist. Seeding them also gives `frames_changed` a baseline that already contains both.
  if (!layout.id3_chunk.has_value() && !layout.native_text.empty()) {
    KESU_ASSIGN_OR_RETURN(tag, seed_native_frames(layout.native_text));
  }
  KESU_ASSIGN_OR_RETURN(Bytes new_tag, tags::apply_id3_edits(tag, working));
  KESU_ASSIGN_OR_RETURN(tags::Id3Tag edited, tags::parse_id3v2_tag(new_tag));
  const Json inspection = tags::inspect_id3_tag(edited);

  std::vector<DffSpan> spans;
  KESU_ASSIGN_OR_RETURN(
      std::optional<DffSpan> native,
      build_dff_native_text(stream, layout, report, inspection, policy, explicit_policy));
  if (native.has_value()) spans.push_back(std::move(*native));

  const bool frames_changed = !tags::same_record_keys(edited.frames, tag.frames);
  bool write_id3 = false;
  if (layout.id3_chunk.has_value()) {
    write_id3 = frames_changed;
  } else if (has_items(inspection, "artwork") || has_items(inspection, "custom") ||
             has_items(inspection, "chapters") || has_items(inspection, "lyrics") ||
             has_fields_beyond_title_artist(inspection) ||
             has_multi_valued_title_artist(inspection)) {
    // Content that DIIN's single title and artist texts cannot hold needs a new ID3 chunk,
    // whatever the policy.
    write_id3 = true;
  } else if (policy == DffNativePolicy::Sync) {
    // With native text present, the DIIN span carries the changed title or artist and no ID3 chunk
    // is created; without it, the changed frames go into a new tag.
    write_id3 = frames_changed && layout.native_text.empty();
  } else if (policy == DffNativePolicy::Remove) {
    // DIIN loses its title and artist here, so the seeded frames go into a new ID3 chunk even when
    // no field was edited; otherwise both texts would be lost.
    write_id3 = frames_changed || !layout.native_text.empty();
  } else {
    write_id3 = frames_changed;
  }
  if (write_id3) {
    KESU_ASSIGN_OR_RETURN(DffSpan id3_span, build_dff_id3_span(stream, layout, new_tag));
    spans.push_back(std::move(id3_span));
  }
  if (spans.empty()) return report;
  return write_dff_spans(stream, layout, std::move(spans), std::move(new_tag));
}

}  // namespace kesu::containers
