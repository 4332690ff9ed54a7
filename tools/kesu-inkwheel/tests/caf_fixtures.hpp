// Hand-built CAF files for the reader, report and editor tests: a file is a
// list of chunks after the 8-byte header, each chunk given as type, payload
// and (when a test needs a lie) a raw size field.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/caf/caf_layout.hpp"
#include "json_reader.hpp"

namespace kesu::containers::testing {

inline void put_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The free chunk, which the reader records as it records every chunk type it
// does not read.
inline constexpr CafChunkType CAF_FREE = {'f', 'r', 'e', 'e'};

struct CafChunkSpec {
  std::string type;
  Bytes payload;
  std::optional<std::uint64_t> size_field;  // the size as written, when not the payload's
};

struct CafDescSpec {
  double rate = 44100.0;
  std::uint32_t bytes_per_packet = 4;
  std::uint32_t frames_per_packet = 1;
  std::uint32_t channels = 2;
};

inline Bytes desc_payload(const CafDescSpec& d = {}) {
  Bytes out;
  put_be(out, std::bit_cast<std::uint64_t>(d.rate), 8);
  out.insert(out.end(), {'l', 'p', 'c', 'm'});
  put_be(out, 2, 4);  // little-endian integer samples
  put_be(out, d.bytes_per_packet, 4);
  put_be(out, d.frames_per_packet, 4);
  put_be(out, d.channels, 4);
  put_be(out, 16, 4);
  return out;
}

inline CafChunkSpec desc_chunk(const CafDescSpec& d = {}) { return {"desc", desc_payload(d), {}}; }

// Edit count 0, then `audio` bytes of a counting pattern.
inline CafChunkSpec data_chunk(std::size_t audio = 0, std::optional<std::uint64_t> size = {}) {
  Bytes payload(4, 0);
  for (std::size_t i = 0; i < audio; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return {"data", std::move(payload), size};
}

inline CafChunkSpec pakt_chunk(std::int64_t packets = 1, std::int64_t frames = 1,
                               std::int32_t priming = 0, std::int32_t remainder = 0) {
  Bytes payload;
  put_be(payload, static_cast<std::uint64_t>(packets), 8);
  put_be(payload, static_cast<std::uint64_t>(frames), 8);
  put_be(payload, static_cast<std::uint32_t>(priming), 4);
  put_be(payload, static_cast<std::uint32_t>(remainder), 4);
  return {"pakt", std::move(payload), {}};
}

using CafPairs = std::vector<std::pair<std::string, std::string>>;

// An Information payload: the count (the pairs' number unless given), the
// pairs with their terminators, then `trailing`.
inline Bytes info_payload(const CafPairs& pairs, std::optional<std::uint32_t> count = {},
                          std::string_view trailing = {}) {
  Bytes out;
  put_be(out, count.value_or(static_cast<std::uint32_t>(pairs.size())), 4);
  for (const auto& [key, value] : pairs) {
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
  }
  out.insert(out.end(), trailing.begin(), trailing.end());
  return out;
}

inline CafChunkSpec info_chunk(const CafPairs& pairs, std::optional<std::uint32_t> count = {},
                               std::string_view trailing = {}) {
  return {"info", info_payload(pairs, count, trailing), {}};
}

inline CafChunkSpec chunk_of(std::string type, Bytes payload) {
  return {std::move(type), std::move(payload), {}};
}

inline Bytes caf_file(const std::vector<CafChunkSpec>& chunks, std::uint16_t flags = 0,
                      std::uint16_t version = 1) {
  Bytes out = {'c', 'a', 'f', 'f'};
  put_be(out, version, 2);
  put_be(out, flags, 2);
  for (const CafChunkSpec& chunk : chunks) {
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    put_be(out, chunk.size_field.value_or(chunk.payload.size()), 8);
    out.insert(out.end(), chunk.payload.begin(), chunk.payload.end());
  }
  return out;
}

// The usual file: description, optional Information pairs, a little audio.
inline Bytes caf_with_info(const CafPairs& pairs, std::uint16_t flags = 0) {
  return caf_file({desc_chunk(), info_chunk(pairs), data_chunk(16)}, flags);
}

// Every chunk of `layout` but the Information chunks, as its type and its
// bytes in `file` (header and payload), in file order.
inline std::vector<std::pair<CafChunkType, Bytes>> chunks_besides_info(const Bytes& file,
                                                                       const CafLayout& layout) {
  std::vector<std::pair<CafChunkType, Bytes>> out;
  for (const CafChunk& c : layout.chunks) {
    if (c.type == CAF_INFO) continue;
    const auto start = file.begin() + static_cast<std::ptrdiff_t>(c.offset);
    out.emplace_back(c.type, Bytes(start, start + static_cast<std::ptrdiff_t>(12 + c.size)));
  }
  return out;
}

inline platform::Json json_of(std::string_view text) {
  auto parsed = platform::parse_json(text);
  return parsed.ok() ? *parsed : platform::Json("unparsable test JSON");
}

}  // namespace kesu::containers::testing
