// The report of a CAF file's Information chunk, as the CAF editor returns it
// after an inspection or an edit: field values and lists, writability, custom
// items, every entry, warnings.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "containers/caf/caf_layout.hpp"
#include "json.hpp"

namespace kesu::containers {

using platform::Json;

// Report bounds (characters are Unicode scalar values).
inline constexpr std::size_t MAX_CAF_RECORDS = 512;
inline constexpr std::size_t MAX_CAF_RECORD_VALUE_CHARS = 1024;
inline constexpr std::size_t MAX_CAF_FIELD_CHARS = 65536;

inline constexpr char CAF_INVALID_KEY[] = "[invalid key]";
inline constexpr char CAF_INVALID_VALUE[] = "[invalid UTF-8]";
inline constexpr char CAF_PRIVATE_VALUE[] = "[private CAF value retained]";

// The report object: "ok", "format" ("Caf"), "tagType" ("CafInfo"), "fields"
// (first value cut to 65,536 characters), "multiple" (first 64 values, each
// cut to 4,096), "writableFields", "multiWritableFields", "customNameStyle",
// "reservedCustomNames", "custom", "customWritable", "customMultiple",
// "artwork", "artworkWritable", "artworkWarning", "raw", "warnings" (the
// layout's notes, then per-field warnings), "sourceReadOnly" and
// "valueSeparator", in that order. "raw" and "custom" come from the first 512
// entries. Never fails.
Json build_caf_report(const CafLayout& layout);

// The first `n` values, each cut to its first 4,096 characters.
Json::Array collect_capped_values(std::span<const std::string> values, std::size_t n);

}  // namespace kesu::containers
