// The report of an ASF header: every logical field with its first and all its
// values, what may be edited, custom items, the first 512 stored attributes,
// pictures, and a warning for every read-only decision.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "containers/asf/asf_layout.hpp"
#include "json.hpp"
#include "result.hpp"

namespace kesu::containers {

// The members of an ASF report, in their order.
inline constexpr std::array<std::string_view, 17> ASF_REPORT_KEYS = {"ok",
                                                                     "format",
                                                                     "tagType",
                                                                     "fields",
                                                                     "multiple",
                                                                     "writableFields",
                                                                     "multiWritableFields",
                                                                     "customNameStyle",
                                                                     "reservedCustomNames",
                                                                     "custom",
                                                                     "customWritable",
                                                                     "customMultiple",
                                                                     "artwork",
                                                                     "artworkWritable",
                                                                     "raw",
                                                                     "warnings",
                                                                     "sourceReadOnly"};

// Report bounds in characters (Unicode scalar values) and records.
inline constexpr std::size_t MAX_ASF_FIELD_CHARS = 65536;
inline constexpr std::size_t MAX_ASF_RECORD_VALUE_CHARS = 1024;
inline constexpr std::size_t MAX_ASF_RAW_RECORDS = 512;

// What a record shows as "value" for a value without text.
inline constexpr std::string_view ASF_NON_TEXT_VALUE = "[non-text]";

// The report of `layout` with the members of ASF_REPORT_KEYS. Pure. Message:
// "ASF exceeds 64 pictures", the only failure.
Result<platform::Json> build_asf_report(const AsfLayout& layout);

}  // namespace kesu::containers
