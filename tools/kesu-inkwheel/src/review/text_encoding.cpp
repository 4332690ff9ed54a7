/*
 * Encodes text for converted frames. One switch does the encoding, and the terminated and
 * frame-body forms wrap its result, so a failure there passes through both before they add a byte.
 */
#include "review/text_encoding.hpp"

#include <iterator>
#include <optional>

namespace kesu::review {
namespace {

using platform::fail;

constexpr char MSG_NOT_LATIN1[] = "Text is not representable in Latin-1";
constexpr char MSG_INVALID_ENCODING[] = "Invalid encoding";

}  // namespace

Result<Bytes> encode_frame_text(std::uint8_t encoding, std::string_view text) {
  switch (encoding) {
    case ENCODING_LATIN1: {
      std::optional<Bytes> bytes = platform::encode_latin1(text);
      if (!bytes) return fail(MSG_NOT_LATIN1);
      return std::move(*bytes);
    }
    case ENCODING_UTF16: {
      // Each call writes its own mark, so two encoded texts placed one after the other each carry
      // one.
      Bytes out(std::begin(platform::UTF16_LE_BOM), std::end(platform::UTF16_LE_BOM));
      const Bytes units = platform::encode_utf16(text, platform::Endian::kLittle);
      out.insert(out.end(), units.begin(), units.end());
      return out;
    }
    case ENCODING_UTF8: {
      const ByteSpan bytes = platform::as_bytes(text);
      return Bytes(bytes.begin(), bytes.end());
    }
    default:
      return fail(MSG_INVALID_ENCODING);
  }
}

Result<Bytes> encode_terminated_text(std::uint8_t encoding, std::string_view text) {
  KESU_ASSIGN_OR_RETURN(Bytes out, encode_frame_text(encoding, text));
  out.push_back(0);
  // A UTF-16 terminator is a full 16-bit unit: "A" becomes FF FE 41 00 00 00, where a single zero
  // could not be told from half a character.
  if (encoding == ENCODING_UTF16) out.push_back(0);
  return out;
}

Result<Bytes> build_text_frame_body(const ConversionTarget& target, std::string_view text) {
  KESU_ASSIGN_OR_RETURN(const Bytes encoded, encode_frame_text(target.encoding, text));
  Bytes body;
  body.reserve(encoded.size() + 1);
  // Latin-1 "Hi" gives 00 48 69.
  body.push_back(target.encoding);
  body.insert(body.end(), encoded.begin(), encoded.end());
  return body;
}

}  // namespace kesu::review
