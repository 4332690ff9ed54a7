// Hand-built ASF objects, headers and streams for the ASF tests. Every piece
// is assembled byte by byte here, not through the writer, so tests can hold
// sizes, counts and fields that the writer would never produce.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "containers/asf/asf_layout.hpp"
#include "text.hpp"

namespace kesu::containers::testing {

inline Bytes le(std::uint64_t value, std::size_t width) {
  Bytes out;
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes guid_bytes(const AsfGuid& guid) { return Bytes(guid.begin(), guid.end()); }

// The Padding Object, which the reader keeps as it keeps every object it does
// not model.
inline constexpr AsfGuid ASF_PADDING_GUID = asf_guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");

// The payloads of the Padding objects among `objects` and in their Header
// Extensions, in file order.
inline std::vector<Bytes> padding_payloads(const std::vector<AsfObject>& objects) {
  std::vector<Bytes> out;
  for (const AsfObject& object : objects) {
    if (const auto* extension = std::get_if<AsfObject::HeaderExtension>(&object.body)) {
      const std::vector<Bytes> inner = padding_payloads(extension->children);
      out.insert(out.end(), inner.begin(), inner.end());
    } else if (object.guid == ASF_PADDING_GUID) {
      out.push_back(std::get<AsfObject::Raw>(object.body).payload);
    }
  }
  return out;
}

// UTF-16LE of `text` without a terminator; utf16z adds one zero unit.
inline Bytes utf16(std::string_view text) {
  return platform::encode_utf16(text, platform::Endian::kLittle);
}
inline Bytes utf16z(std::string_view text) { return cat({utf16(text), Bytes{0, 0}}); }

// An object: GUID, size (payload + 24 unless given), payload.
inline Bytes object(const AsfGuid& guid, const Bytes& payload,
                    std::optional<std::uint64_t> size = std::nullopt) {
  return cat({guid_bytes(guid), le(size.value_or(payload.size() + 24), 8), payload});
}

inline const Bytes FILE_ID = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

// A File Properties object (80-byte payload unless `extra` adds or removes).
inline Bytes file_properties(std::uint64_t file_size, std::uint64_t packets = 3,
                             std::uint32_t flags = 2, const Bytes& file_id = FILE_ID) {
  Bytes payload = cat({file_id, le(file_size, 8), le(0, 8), le(packets, 8), Bytes(24, 0),
                       le(flags, 4), le(3200, 4), le(3200, 4), le(128000, 4)});
  return object(ASF_FILE_PROPERTIES_GUID, payload);
}

// A Header Object around `children`, declaring `count` children (their number
// unless given) and the reserved bytes 01 02.
inline Bytes header(const std::vector<Bytes>& children, std::optional<std::uint32_t> count = {},
                    Bytes reserved = {0x01, 0x02}) {
  const Bytes body = concat(children);
  return cat({guid_bytes(ASF_HEADER_GUID), le(body.size() + 30, 8),
              le(count.value_or(static_cast<std::uint32_t>(children.size())), 4), reserved, body});
}

// The first 50 bytes of a Data Object (size 50 + `extra` bytes of packets).
inline Bytes data_object(std::uint64_t packets = 3, Bytes reserved = {0x01, 0x01},
                         std::size_t extra = 0, const Bytes& file_id = FILE_ID) {
  Bytes out =
      cat({guid_bytes(ASF_DATA_GUID), le(50 + extra, 8), file_id, le(packets, 8), reserved});
  out.resize(out.size() + extra, 0xA5);
  return out;
}

// Extended Content Description descriptor and Metadata (Library) record.
inline Bytes descriptor(const Bytes& name, std::uint16_t type, const Bytes& value) {
  return cat({le(name.size(), 2), name, le(type, 2), le(value.size(), 2), value});
}
inline Bytes record(const Bytes& name, std::uint16_t type, const Bytes& value,
                    std::uint16_t language = 0, std::uint16_t stream = 0) {
  return cat({le(language, 2), le(stream, 2), le(name.size(), 2), le(type, 2), le(value.size(), 4),
              name, value});
}

// An attribute-list object of `guid` with its entries (count their number
// unless given).
inline Bytes attribute_list(const AsfGuid& guid, const std::vector<Bytes>& entries,
                            std::optional<std::uint16_t> count = {}) {
  return object(guid, cat({le(count.value_or(static_cast<std::uint16_t>(entries.size())), 2),
                           concat(entries)}));
}

inline Bytes content_description(const std::vector<Bytes>& slots) {
  Bytes payload;
  for (const Bytes& slot : slots) payload = cat({payload, le(slot.size(), 2)});
  return object(ASF_CONTENT_DESCRIPTION_GUID, cat({payload, concat(slots)}));
}

inline Bytes header_extension(const std::vector<Bytes>& children, std::uint16_t word = 6,
                              const AsfGuid& reserved = ASF_HEADER_EXTENSION_RESERVED_GUID) {
  const Bytes body = concat(children);
  return object(ASF_HEADER_EXTENSION_GUID,
                cat({guid_bytes(reserved), le(word, 2), le(body.size(), 4), body}));
}

// A whole stream: a header with a File Properties object (file size right
// unless `size_delta` shifts it) followed by `children`, a 50-byte Data Object
// and `trailing` objects.
struct StreamShape {
  std::vector<Bytes> children = {};
  std::vector<Bytes> trailing = {};
  std::uint32_t flags = 2;
  std::int64_t size_delta = 0;
  Bytes data = data_object();
};

inline Bytes header_of(const StreamShape& shape, std::uint64_t file_size) {
  std::vector<Bytes> children = {file_properties(file_size, 3, shape.flags)};
  children.insert(children.end(), shape.children.begin(), shape.children.end());
  return header(children);
}

inline Bytes asf_stream(const StreamShape& shape) {
  const std::uint64_t length =
      header_of(shape, 0).size() + shape.data.size() + concat(shape.trailing).size();
  return cat({header_of(shape, static_cast<std::uint64_t>(static_cast<std::int64_t>(length) +
                                                          shape.size_delta)),
              shape.data, concat(shape.trailing)});
}

}  // namespace kesu::containers::testing
