// The DSDIFF editor: plan checks, the native DIIN title and artist that
// follow the ID3 tag under the "__dff" policy, the chunks an edit replaces,
// the stored offsets that move with them, the staged writes from the end of
// the file towards its start and the readback that decides success.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "containers/dff/dff_layout.hpp"
#include "json.hpp"
#include "media/caller_stream.hpp"

namespace kesu::containers {

inline constexpr char MSG_DFF_POLICY_OBJECT[] = "DFF policy must be an object";
inline constexpr char MSG_DFF_POLICY_KEY[] = "Unknown DFF policy key";
inline constexpr char MSG_DFF_POLICY_ACTION[] = "DFF policy needs a native action";
inline constexpr char MSG_DFF_POLICY_NATIVE[] = "Unknown DFF native policy";
inline constexpr char MSG_DFF_LYRICS_ARRAY[] = "Lyrics edits must be an array";
inline constexpr char MSG_DFF_VALUE_OBJECTS[] = "Value edits must be objects";
inline constexpr char MSG_DFF_VALUE_FIELD[] = "Unknown DFF value field";
inline constexpr char MSG_DFF_CHAPTERS_ARRAY[] = "Chapter edits must be an array";
inline constexpr char MSG_DFF_FIELD[] = "Unknown/invalid DFF field";
inline constexpr char MSG_DFF_READ_ONLY[] =
    "DFF metadata is read only; unchanged copies preserve exact bytes";
inline constexpr char MSG_DFF_NATIVE_ASCII[] =
    "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text "
    "before using Unicode/lists";
inline constexpr char MSG_DFF_RELOCATED_BOUNDS[] = "DFF relocated offset exceeds bounds";
inline constexpr char MSG_DFF_SPAN_BUDGET[] =
    "DFF changed metadata exceeds the complete 16 MiB span budget";
inline constexpr char MSG_DFF_READBACK[] = "DFF complete metadata/index readback failed";

// The native text policies of "__dff": {"native": policy}.
enum class DffNativePolicy { Sync, Preserve, Remove };

// One replaced range of the file before the edit, for offset relocation.
struct DffEdit {
  std::uint64_t edit_start = 0;
  std::uint64_t old_length = 0;
  std::uint64_t new_length = 0;
};

// Appends a DITI or DIAR chunk (4-byte count, text, pad) for a non-empty
// text; an empty text appends nothing.
void append_dff_text_chunk(Bytes& buffer, std::string_view id, std::string_view text);

// The rewritten DIIN chunk that makes the native title and artist follow
// `new_inspection` under `policy`, or none when DIIN needs no change (always
// none without a DIIN chunk). `explicit_policy`: the plan held "__dff".
// Messages: MSG_DFF_NATIVE_ASCII, MSG_DFF_METADATA_SIZE, the stream's.
Result<std::optional<DffSpan>> build_dff_native_text(const media::CallerStream& stream,
                                                     const DffLayout& layout,
                                                     const platform::Json& report,
                                                     const platform::Json& new_inspection,
                                                     DffNativePolicy policy, bool explicit_policy);

// Whether the report's title or artist differs from the native text of that
// name (empty when absent) or holds two or more values.
bool native_differs_from_fields(const platform::Json& report, const DffNativeText& native_text);
// Whether a field other than title and artist holds a non-empty text.
bool has_fields_beyond_title_artist(const platform::Json& inspection);
// Whether title or artist holds more than one value.
bool has_multi_valued_title_artist(const platform::Json& inspection);

// The span that puts `new_tag` into the file: the ID3 chunk rewritten with
// the old bytes after its tag kept, the whole PROP chunk when the tag lies in
// it, or a new "ID3 " chunk appended at the end. Messages: those of
// read_legacy_id3_tag_size, MSG_DFF_METADATA_SIZE, the stream's.
Result<DffSpan> build_dff_id3_span(const media::CallerStream& stream, const DffLayout& layout,
                                   ByteSpan new_tag);

// `offset` moved by the growth of every edit that ends at or before it (an
// insertion at `offset` moves it). MSG_DFF_RELOCATED_BOUNDS above 4 GiB.
Result<std::uint64_t> relocate_dff_offset(std::span<const DffEdit> edits, std::uint64_t offset);

// Whether the payload start of some sound chunk moves to another offset
// within 4 GiB.
bool sound_payload_moves(std::span<const DffChunk> sound_chunks, std::span<const DffEdit> edits);

// Relocates the stored offsets (chapters, DST index) for `spans`, checks the
// span budget, writes the spans highest start first, then the form size, and
// reads the file back. The result is the report of the re-read file.
// Messages: MSG_DFF_RELOCATED_BOUNDS, MSG_DFF_SPAN_BUDGET, MSG_DFF_READBACK,
// those of relocate_dff_chapter_offsets, replace_staged_span, the parsers and
// the stream's. A failure after the first write leaves an unverified edit.
Result<platform::Json> write_dff_spans(const media::CallerStream& stream, const DffLayout& layout,
                                       std::vector<DffSpan> spans, Bytes new_tag);

}  // namespace kesu::containers
