// Standard Base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text.hpp"

namespace kesu::platform {

// The padded standard Base64 text of `bytes`.
std::string encode_base64(ByteSpan bytes);

// Length of encode_base64's text for `byte_count` bytes.
constexpr std::size_t base64_length(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

// Strict decoding: the length is a multiple of 4, padding only at the end and
// canonical (the unused trailing bits are zero), no other characters.
std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace kesu::platform
