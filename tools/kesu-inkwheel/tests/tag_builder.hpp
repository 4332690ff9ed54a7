// Builds ID3v2 test tags byte by byte, independently of the code under test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::tags::testing {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text written as it stands (no terminator).
inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
// The bytes of a literal, inner zero bytes included (not the final one).
template <std::size_t N>
Bytes bytes_of(const char (&literal)[N]) {
  return Bytes(literal, literal + N - 1);
}

// Bytes as upper-case hex pairs separated by blanks, for test labels.
inline std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Concatenation of byte pieces.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Four size bytes: syncsafe for version 4, plain big-endian otherwise.
inline Bytes size_bytes(std::uint32_t size, std::uint8_t version) {
  if (version == 4)
    return {std::uint8_t((size >> 21) & 0x7F), std::uint8_t((size >> 14) & 0x7F),
            std::uint8_t((size >> 7) & 0x7F), std::uint8_t(size & 0x7F)};
  return {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
          std::uint8_t(size)};
}

// One frame: identifier, size, flags, body.
inline Bytes frame(std::string_view id, const Bytes& body, std::uint8_t version,
                   std::array<std::uint8_t, 2> flags = {0, 0}) {
  return cat({bytes_of(id), size_bytes(static_cast<std::uint32_t>(body.size()), version),
              Bytes{flags[0], flags[1]}, body});
}

// A tag of the given frames and padding, with a header of `version`.
class TagBuilder {
 public:
  explicit TagBuilder(std::uint8_t version) : version_(version) {}

  TagBuilder& add(std::string_view id, const Bytes& body,
                  std::array<std::uint8_t, 2> flags = {0, 0}) {
    return raw(frame(id, body, version_, flags));
  }
  // A text frame: encoding byte then the payload bytes.
  TagBuilder& text(std::string_view id, std::uint8_t encoding, const Bytes& payload) {
    return add(id, cat({Bytes{encoding}, payload}));
  }
  // Bytes appended to the frame area as they stand.
  TagBuilder& raw(const Bytes& bytes) {
    area_.insert(area_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TagBuilder& padding(std::size_t n) { return raw(Bytes(n, 0)); }

  std::size_t area_size() const { return area_.size(); }

  // Header (size = the frame area) and frame area.
  Bytes build() const {
    const auto n = static_cast<std::uint32_t>(area_.size());
    return cat({bytes_of("ID3"), Bytes{version_, 0, 0}, size_bytes(n, 4), area_});
  }

 private:
  std::uint8_t version_;
  Bytes area_;
};

}  // namespace kesu::tags::testing
