// The GCF decoder's entry: reads the header line, chooses the profile and
// hands the body to the profile's decoder.
#pragma once

#include <cstdint>
#include <string_view>

#include "decode_generic.hpp"

namespace kesu::gcf {

// Decodes a whole GCF document into a JSON value. The text must be UTF-8
// (else the UTF-8 validation message) and begin with the header line
// "GCF profile=..." (leading white space is the caller's to remove).
// Header messages: "missing_header: empty input", "missing_header: first line
// does not begin with GCF", "missing_profile", "malformed_header_field: " +
// token, "duplicate_header_field: " + key, "unknown_profile: " + profile;
// then the body messages of decode_generic_body, or for the graph profile
// the display text of decode_graph_profile's error (graph_profile.hpp) and
// graph_document_to_value of its document. Values nest at most GCF_MAX_DEPTH
// deep.
Result<Json> decode_gcf(std::string_view text);

// As decode_gcf(text), failing with DECODED_INPUT_EXCEEDS_LIMIT as soon as the
// compact JSON of the value being built passes `max_decoded_bytes`. A value
// whose compact JSON is at most that long decodes exactly as without a limit.
Result<Json> decode_gcf(std::string_view text, std::uint64_t max_decoded_bytes);

}  // namespace kesu::gcf
