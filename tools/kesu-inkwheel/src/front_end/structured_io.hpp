// Structured input and output: every record entering or leaving the system
// as JSON or as a complete generic GCF snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

// Output format codes; the command-line words are "json", "gcf", "auto".
enum class StructuredFormat : std::uint32_t { kJson = 0, kGcf = 1, kAuto = 2 };

// The fixed output bound and the automation commands' input limit: 64 MiB.
inline constexpr std::uint64_t STRUCTURED_BYTE_LIMIT = 67'108'864;

inline constexpr char STRUCTURED_INPUT_TOO_LARGE[] = "Structured input exceeds byte limit";
inline constexpr char EXPECTED_GENERIC_SNAPSHOT[] = "Expected a complete generic GCF snapshot";
inline constexpr char DECODED_INPUT_TOO_LARGE[] = "Decoded input exceeds byte limit";
inline constexpr char UNKNOWN_STRUCTURED_FORMAT[] = "Unknown structured format";
inline constexpr char STRUCTURED_OUTPUT_TOO_LARGE[] = "Structured output exceeds byte limit";
inline constexpr char GCF_CANNOT_ROUND_TRIP[] = "GCF output cannot round-trip exactly";

// Reads `bytes` (at most `limit` of them) as one JSON document or, when the
// text after leading White_Space begins with "GCF", as a complete generic GCF
// snapshot whose value's compact JSON is at most `limit` bytes. Messages:
// STRUCTURED_INPUT_TOO_LARGE, the UTF-8 validation message, the JSON reader's
// message, EXPECTED_GENERIC_SNAPSHOT, the GCF decoder's message,
// DECODED_INPUT_TOO_LARGE.
platform::Result<platform::Json> read_structured_input(platform::ByteSpan bytes,
                                                       std::uint64_t limit);

// Writes `value` as compact JSON (kJson), GCF text (kGcf, only when it decodes
// back to an equal value) or the shorter of the two (kAuto; JSON on equal
// lengths and whenever GCF fails). No trailing line feed. Messages:
// UNKNOWN_STRUCTURED_FORMAT (any code above 2), STRUCTURED_OUTPUT_TOO_LARGE
// (compact JSON over 64 MiB, in every format), and for kGcf the encoder's
// message or GCF_CANNOT_ROUND_TRIP.
platform::Result<std::string> write_structured_output(const platform::Json& value,
                                                      StructuredFormat format);

inline constexpr char FORMAT_OPTION_REQUIRED[] = "--format requires json, gcf or auto";

// Removes the first "--format" pair from `arguments` and sets `format` from
// its value ("json", "gcf" or "auto"; anything else, or no value, fails with
// FORMAT_OPTION_REQUIRED). Later "--format" arguments stay in the list.
platform::Result<void> take_format_option(std::vector<std::string>& arguments,
                                          StructuredFormat& format);

}  // namespace kesu::tags
