// Byte builders for APEv2 tags and TAK streams, laid out field by field so
// that tests can also build what the readers must refuse.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "containers/ape/tak.hpp"
#include "le_fields.hpp"

namespace kesu::containers::testing {

inline void append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
inline void append(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// One item record: value size, flags, key, 0x00, value.
inline Bytes item_record(std::string_view key, std::string_view value, std::uint32_t flags = 0) {
  Bytes out;
  put_le(out, value.size(), 4);
  put_le(out, flags, 4);
  append(out, key);
  out.push_back(0);
  append(out, value);
  return out;
}

// A header or footer; tag size counts the items and the footer.
inline Bytes ape_frame(std::uint32_t tag_size, std::uint32_t count, std::uint32_t flags,
                       std::uint32_t version = 2000, std::uint64_t reserved = 0) {
  Bytes out;
  append(out, "APETAGEX");
  put_le(out, version, 4);
  put_le(out, tag_size, 4);
  put_le(out, count, 4);
  put_le(out, flags, 4);
  put_le(out, reserved, 8);
  return out;
}

// A tag: header (when `header`), the records, footer.
inline Bytes ape_tag_bytes(const std::vector<Bytes>& records, bool header = true,
                           std::uint32_t tag_flags = 0) {
  Bytes items;
  for (const Bytes& record : records) append(items, record);
  const auto size = static_cast<std::uint32_t>(items.size() + 32);
  const auto count = static_cast<std::uint32_t>(records.size());
  const std::uint32_t flags = tag_flags | (header ? 0x80000000u : 0u);
  Bytes out;
  if (header) append(out, ape_frame(size, count, flags + 0x20000000u));
  append(out, items);
  append(out, ape_frame(size, count, flags));
  return out;
}

// A metadata block whose body ends in its CRC-24 (low byte first).
inline Bytes crc_block(std::uint8_t type, Bytes content) {
  const std::uint32_t crc = tak_crc24(content);
  put_le(content, crc, 3);
  Bytes out;
  out.push_back(type);
  put_le(out, content.size(), 3);
  append(out, content);
  return out;
}

inline Bytes raw_block(std::uint8_t type, const Bytes& body) {
  Bytes out;
  out.push_back(type);
  put_le(out, body.size(), 3);
  append(out, body);
  return out;
}

inline Bytes stream_info_block(std::size_t content_bytes = 10) {
  return crc_block(1, Bytes(content_bytes, 0x11));
}

// Last-frame location: 40-bit position, 24-bit size.
inline Bytes last_frame_block(std::uint64_t position, std::uint32_t size) {
  Bytes content;
  put_le(content, position, 5);
  put_le(content, size, 3);
  return crc_block(7, content);
}

inline Bytes end_block() { return Bytes{0, 0, 0, 0}; }

// "tBaK", the blocks, then the audio bytes.
inline Bytes tak_stream(const std::vector<Bytes>& blocks, std::size_t audio_bytes) {
  Bytes out;
  append(out, "tBaK");
  for (const Bytes& block : blocks) append(out, block);
  out.insert(out.end(), audio_bytes, 0xA5);
  return out;
}

// Stream information, last frame covering `audio` bytes, end block, audio.
inline Bytes tak_with_audio(std::size_t audio = 100) {
  return tak_stream({stream_info_block(), last_frame_block(audio - 20, 20), end_block()}, audio);
}

// A 128-byte ID3v1 trailer.
inline Bytes id3v1_trailer(std::string_view title = "Trailer") {
  Bytes out;
  append(out, "TAG");
  append(out, title);
  out.resize(128, 0);
  out[127] = 12;
  return out;
}

// A Lyrics3v2 block: LYRICSBEGIN, an IND and a LYR field of `lyrics`, the
// 6-digit size of all that, LYRICS200.
inline Bytes lyrics3v2_block(std::string_view lyrics = "[00:01]la!") {
  std::string body =
      "LYRICSBEGININD00003110LYR" +
      std::string(5 - std::min<std::size_t>(5, std::to_string(lyrics.size()).size()), '0') +
      std::to_string(lyrics.size()) + std::string(lyrics);
  const std::string size = std::to_string(body.size());
  body += std::string(6 - std::min<std::size_t>(6, size.size()), '0') + size + "LYRICS200";
  return Bytes(body.begin(), body.end());
}

}  // namespace kesu::containers::testing
