// The report of an APEv2 tag: field values and value lists, custom items,
// every item, pictures, writability and warnings, as the APEv2 editor returns
// it after an inspection or an edit.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "media/ape_items.hpp"

namespace kesu::containers {

using platform::Json;

// The kind of file whose APEv2 tag is reported.
enum class ApeFileType { kApe, kMpc, kWavPack, kTak };

// "Ape", "Mpc" (Musepack), "WavPack" or "Tak", as reported in "format".
std::string_view ape_file_type_text(ApeFileType kind);

// The report object that the media adapter passes on unchanged.
using ApeReport = Json;

// The members of an ApeReport, in their order.
inline constexpr std::array<std::string_view, 16> APE_REPORT_KEYS = {
    "customNameStyle",
    "reservedCustomNames",
    "custom",
    "customWritable",
    "customMultiple",
    "multiWritableFields",
    "ok",
    "format",
    "tagType",
    "fields",
    "multiple",
    "raw",
    "warnings",
    "artwork",
    "writableFields",
    "artworkWritable",
};

// Report bounds: custom and item records, and the characters (Unicode scalar
// values) of a record's "value".
inline constexpr std::size_t MAX_APE_CUSTOM_RECORDS = 512;
inline constexpr std::size_t MAX_APE_RAW_RECORDS = 512;
inline constexpr std::size_t MAX_APE_RECORD_VALUE_CHARS = 1024;

// What a record shows as "value" for binary and locator items.
inline constexpr std::string_view APE_NON_TEXT_VALUE = "[binary/locator]";

// The report of `tag` in a file of `kind`: the 16 members of APE_REPORT_KEYS.
// "fields" maps all 22 field names to their first value (uncut) or "";
// "multiple" to their first 64 values, each cut to 4096 characters; "custom"
// and "raw" hold at most 512 records; "warnings" names each field with several
// values, then `read_only_reason` when given: the tag then reports as a
// read-only tag does. Never fails.
ApeReport build_ape_report(const ApeTag& tag, ApeFileType kind,
                           std::string_view read_only_reason = {});

// The custom records {key, value, values, readOnly} of the first 512 items
// whose key is not reserved, in tag order. "value" is a text item's whole
// text cut to 1024 characters, else "[binary/locator]"; "values" its first 64
// values cut to 4096 characters ([] for a binary item); "readOnly" is false
// only for a text item, itself and the tag not read-only, whose key passes
// check_custom_name and whose whole value list passes check_value_list.
Json::Array collect_ape_custom_records(const ApeTag& tag);

// The item records {key, value, readOnly (the item's own flag)} of the first
// 512 items, in tag order, whatever their key.
Json::Array collect_ape_raw_records(const ApeTag& tag);

// The item record of each of `items`, in order.
Json::Array collect_ape_item_records(std::span<const ApeItem> items);

// The first `n` values of the item's value list, each cut to its first 4096
// characters; [] for a binary item.
Json::Array collect_ape_values(const ApeItem& item, std::size_t n);

}  // namespace kesu::containers
