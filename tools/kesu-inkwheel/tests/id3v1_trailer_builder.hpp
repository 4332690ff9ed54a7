// ID3v1 trailers for tests, built byte by byte: "TAG", zeros, and whatever a
// test puts at given offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text.hpp"

namespace kesu::testing {

struct Id3v1Trailer {
  platform::Bytes bytes = platform::Bytes(128, 0);

  Id3v1Trailer() {
    bytes[0] = 'T';
    bytes[1] = 'A';
    bytes[2] = 'G';
  }
  // Writes the bytes of `text` (taken as bytes, not as UTF-8) at `offset`.
  Id3v1Trailer& put(std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      bytes.at(offset + i) = static_cast<std::uint8_t>(text[i]);
    return *this;
  }
  Id3v1Trailer& byte(std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return *this;
  }
  Id3v1Trailer& title(std::string_view text) { return put(3, text); }
  Id3v1Trailer& artist(std::string_view text) { return put(33, text); }
  Id3v1Trailer& album(std::string_view text) { return put(63, text); }
  Id3v1Trailer& year(std::string_view text) { return put(93, text); }
  Id3v1Trailer& comment(std::string_view text) { return put(97, text); }
  Id3v1Trailer& track(std::uint8_t number) { return byte(125, 0).byte(126, number); }
  Id3v1Trailer& genre(std::uint8_t code) { return byte(127, code); }
};

}  // namespace kesu::testing
