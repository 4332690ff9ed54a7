// The text encoder of converted frames: every text a version conversion writes
// goes out in the one ID3 text encoding the target chose.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.hpp"
#include "review/conversion_types.hpp"

namespace kesu::review {

// `text` (valid UTF-8, as the ID3 decoders give it) in `encoding`, without terminator: 0 Latin-1,
// one byte per character; 1 the mark FF FE and UTF-16 little-endian, the mark even for an empty
// text; 3 UTF-8 as it stands. The encoder adds and drops no U+0000. Messages: "Text is not
// representable in Latin-1" (a character above U+00FF), "Invalid encoding" (any other encoding
// byte, 2 included).
Result<Bytes> encode_frame_text(std::uint8_t encoding, std::string_view text);

// encode_frame_text followed by the encoding's terminator: 00 00 after UTF-16,
// 00 otherwise. Messages: those of encode_frame_text.
Result<Bytes> encode_terminated_text(std::uint8_t encoding, std::string_view text);

// The body of a plain text frame: the target's encoding byte, then
// encode_frame_text of `text` in it (a list of values joined by U+0000 stays
// one text). Messages: those of encode_frame_text.
Result<Bytes> build_text_frame_body(const ConversionTarget& target, std::string_view text);

}  // namespace kesu::review
