#include "front_end/structured_io.hpp"

#include <array>
#include <string_view>

#include "decode.hpp"
#include "generic.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"

namespace kesu::tags {

namespace {

using platform::Json;
using platform::Result;

// Header fields that mark a document as something other than a complete snapshot.
constexpr std::array<std::string_view, 5> REFUSED_HEADER_PREFIXES = {
    "delta=", "unchanged=", "session=", "base_root=", "new_root="};

// The header line of `text` (which starts at its first non-white character):
// up to the first line feed, without one carriage return before it.
std::string_view header_line(std::string_view text) {
  const std::size_t lf = text.find('\n');
  std::string_view line = lf == std::string_view::npos ? text : text.substr(0, lf);
  if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_complete_generic_header(std::string_view line) {
  bool first = true;
  bool first_is_gcf = false;
  bool generic = false;
  std::size_t pos = 0;
  while (pos < line.size()) {
    // Skip a run of White_Space, then take the token up to the next one.
    std::size_t next = pos;
    if (platform::is_white_space(platform::next_code_point(line, next))) {
      pos = next;
      continue;
    }
    std::size_t end = pos;
    while (end < line.size()) {
      std::size_t after = end;
      if (platform::is_white_space(platform::next_code_point(line, after))) break;
      end = after;
    }
    const std::string_view token = line.substr(pos, end - pos);
    if (first) first_is_gcf = token == "GCF";
    first = false;
    if (token == "profile=generic") generic = true;
    for (std::string_view prefix : REFUSED_HEADER_PREFIXES)
      if (token.substr(0, prefix.size()) == prefix) return false;
    pos = end;
  }
  return first_is_gcf && generic;
}

}  // namespace

Result<Json> read_structured_input(platform::ByteSpan bytes, std::uint64_t limit) {
  if (bytes.size() > limit) return platform::fail(STRUCTURED_INPUT_TOO_LARGE);
  KESU_RETURN_IF_ERROR(platform::validate_utf8(bytes));
  const std::string_view text = platform::as_text(bytes);
  const std::string_view trimmed = platform::trim_white_space_start(text);
  if (trimmed.substr(0, 3) != "GCF") return platform::parse_json(text);

  if (!is_complete_generic_header(header_line(trimmed)))
    return platform::fail(EXPECTED_GENERIC_SNAPSHOT);
  // The decoder counts the compact JSON it builds and stops at the limit.
  KESU_ASSIGN_OR_RETURN(Json decoded, gcf::decode_gcf(trimmed, limit));
  const std::string compact = platform::to_compact_json(decoded);
  if (compact.size() > limit) return platform::fail(DECODED_INPUT_TOO_LARGE);
  // The caller always gets a value the JSON reader accepts.
  return platform::parse_json(compact);
}

Result<std::string> write_structured_output(const Json& value, StructuredFormat format) {
  if (static_cast<std::uint32_t>(format) > 2) return platform::fail(UNKNOWN_STRUCTURED_FORMAT);
  // Measure before writing, so an oversized value is refused without building
  // it; the JSON text itself is built only when it is the answer.
  const std::uint64_t json_size = platform::compact_json_size(value);
  if (json_size > STRUCTURED_BYTE_LIMIT) return platform::fail(STRUCTURED_OUTPUT_TOO_LARGE);
  if (format == StructuredFormat::kJson) return platform::to_compact_json(value);

  const bool strict = format == StructuredFormat::kGcf;
  // The encoder stops as soon as its text passes the bound; that is the
  // same outcome as the round-trip check refusing an oversized text.
  auto gcf_text = gcf::encode_gcf(value, STRUCTURED_BYTE_LIMIT);
  const bool oversized =
      !gcf_text.ok() && gcf_text.error() == gcf::STRUCTURED_OUTPUT_EXCEEDS_LIMIT;
  if (!gcf_text.ok() && !oversized) {
    if (strict) return std::move(gcf_text).take_error();
    return platform::to_compact_json(value);
  }
  bool round_trips = !oversized && gcf_text->size() <= STRUCTURED_BYTE_LIMIT;
  if (round_trips) {
    auto decoded = gcf::decode_gcf(*gcf_text);
    round_trips = decoded.ok() && *decoded == value;
  }
  if (!round_trips) {
    if (strict) return platform::fail(GCF_CANNOT_ROUND_TRIP);
    return platform::to_compact_json(value);
  }
  if (strict || gcf_text->size() < json_size) return std::move(gcf_text).value();
  return platform::to_compact_json(value);
}

Result<void> take_format_option(std::vector<std::string>& arguments, StructuredFormat& format) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--format") continue;
    if (i + 1 >= arguments.size()) return platform::fail(FORMAT_OPTION_REQUIRED);
    const std::string& word = arguments[i + 1];
    if (word == "json") {
      format = StructuredFormat::kJson;
    } else if (word == "gcf") {
      format = StructuredFormat::kGcf;
    } else if (word == "auto") {
      format = StructuredFormat::kAuto;
    } else {
      return platform::fail(FORMAT_OPTION_REQUIRED);
    }
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                    arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return {};
  }
  return {};
}

}  // namespace kesu::tags
