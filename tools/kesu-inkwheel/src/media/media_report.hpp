// The vocabulary every media-adapter path shares: the edit plan's bounds and
// reserved members, the members of a report and each path's custom-name style.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "json.hpp"
#include "result.hpp"

namespace kesu::media {

// ---- Edit plan ----

// The decoded edit plan: one JSON value, which every path requires to be an
// object. Its members are logical field names and the reserved members below.
using EditPlan = platform::Json;

// Largest plan text the adapter decodes (JSON or GCF).
inline constexpr std::uint64_t MAX_EDIT_PLAN_BYTES = 32 * 1024 * 1024;

inline constexpr char MSG_EDITS_NOT_OBJECT[] = "Edits must be an object";

inline constexpr char PLAN_VALUES[] = "__values";
inline constexpr char PLAN_CUSTOM[] = "__custom";
inline constexpr char PLAN_ARTWORK[] = "__artwork";
inline constexpr char PLAN_LYRICS[] = "__lyrics";
inline constexpr char PLAN_CHAPTERS[] = "__chapters";
inline constexpr char PLAN_CHAPTER_REPAIR[] = "__chapterRepair";
inline constexpr char PLAN_DFF_NATIVE[] = "__dffnative";

// The plan's members. Message: MSG_EDITS_NOT_OBJECT for any other value.
platform::Result<const platform::JsonObject*> edit_plan_object(const EditPlan& plan);

// ---- Report ----

// The JSON object a path returns on success; each path fixes its own members
// and their order, spelled as below.
using MediaReport = platform::Json;

inline constexpr char REPORT_OK[] = "ok";
inline constexpr char REPORT_FORMAT[] = "format";
inline constexpr char REPORT_TAG_TYPE[] = "tagType";
inline constexpr char REPORT_FIELDS[] = "fields";
inline constexpr char REPORT_WRITABLE_FIELDS[] = "writableFields";
inline constexpr char REPORT_MULTI_WRITABLE_FIELDS[] = "multiWritableFields";
inline constexpr char REPORT_CUSTOM_NAME_STYLE[] = "customNameStyle";
inline constexpr char REPORT_RESERVED_CUSTOM_NAMES[] = "reservedCustomNames";
inline constexpr char REPORT_CUSTOM[] = "custom";
inline constexpr char REPORT_CUSTOM_WRITABLE[] = "customWritable";
inline constexpr char REPORT_CUSTOM_MULTIPLE[] = "customMultiple";
inline constexpr char REPORT_ARTWORK[] = "artwork";
inline constexpr char REPORT_ARTWORK_WRITABLE[] = "artworkWritable";
inline constexpr char REPORT_WARNINGS[] = "warnings";
inline constexpr char REPORT_MULTIPLE[] = "multiple";
inline constexpr char REPORT_RAW[] = "raw";

// Members of one custom item that every path writes.
inline constexpr char CUSTOM_ITEM_KEY[] = "key";
inline constexpr char CUSTOM_ITEM_VALUES[] = "values";
inline constexpr char CUSTOM_ITEM_READ_ONLY[] = "readOnly";

// A report that holds only "ok": true; the path appends the rest.
MediaReport start_media_report();

// The paths of the adapter that answer with a report.
enum class MediaPath : std::uint8_t {
  Package,  // the audio-metadata package (every package-read file but APEv2-tagged ones)
  Mp4,      // the MP4 item list
  Ape,      // APEv2 in APE, Musepack, WavPack and TAK
  Caf,
  Asf,
  Dsf,
  Dff,
};

// "customNameStyle" of `path`: "vorbis", "mp4", "ape", "caf", "asf", "id3".
std::string_view custom_name_style(MediaPath path);

// The reserved plan members that `path` reads, in the order above.
std::span<const std::string_view> reserved_plan_members(MediaPath path);

}  // namespace kesu::media
