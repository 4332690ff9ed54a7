// Builds DSDIFF test files byte by byte from the published chunk layout,
// independently of the reader under test: big-endian sizes, a pad byte after
// odd payloads, a "FRM8" form of type "DSD " around the top-level chunks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::containers::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes dff_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `value` as `width` big-endian bytes.
inline Bytes be_bytes(std::uint64_t value, int width) {
  Bytes out;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  return out;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One chunk; an odd payload gets the pad byte `pad`.
inline Bytes chunk(std::string_view id, const Bytes& payload, std::uint8_t pad = 0) {
  Bytes out = join({dff_text(id), be_bytes(payload.size(), 8), payload});
  if (payload.size() % 2 != 0) out.push_back(pad);
  return out;
}

// A chunk header claiming `size` payload bytes, nothing after it.
inline Bytes chunk_header(std::string_view id, std::uint64_t size) {
  return join({dff_text(id), be_bytes(size, 8)});
}

// The form around `chunks`; the form size is the true one unless given.
inline Bytes form(const std::vector<Bytes>& chunks, std::int64_t form_size = -1) {
  const Bytes body = join(chunks);
  const std::uint64_t size =
      form_size < 0 ? body.size() + 4 : static_cast<std::uint64_t>(form_size);
  return join({dff_text("FRM8"), be_bytes(size, 8), dff_text("DSD "), body});
}

inline Bytes fver(std::uint8_t a = 1, std::uint8_t b = 5, std::uint8_t c = 0, std::uint8_t d = 0) {
  return chunk("FVER", Bytes{a, b, c, d});
}

inline Bytes fs(std::uint32_t rate = 2822400) { return chunk("FS  ", be_bytes(rate, 4)); }

inline Bytes chnl(std::uint16_t channels = 2) {
  Bytes payload = be_bytes(channels, 2);
  static const char* const IDS[] = {"SLFT", "SRGT", "MLFT", "MRGT", "LS  ", "RS  "};
  for (std::uint16_t i = 0; i < channels; ++i) {
    const Bytes id = dff_text(i < 6 ? IDS[i] : "C000");
    payload.insert(payload.end(), id.begin(), id.end());
  }
  return chunk("CHNL", payload);
}

// The name padded to an even length, as real files write it.
inline Bytes cmpr(std::string_view type = "DSD ", std::string_view name = "not compressed") {
  Bytes padding;
  if (name.size() % 2 == 0) padding.push_back(0);
  return chunk("CMPR", join({dff_text(type), Bytes{static_cast<std::uint8_t>(name.size())},
                             dff_text(name), padding}));
}

// PROP of type "SND " around `inner`.
inline Bytes prop(const std::vector<Bytes>& inner) {
  return chunk("PROP", join({dff_text("SND "), join(inner)}));
}

// The usual property chunks: 2.8224 MHz, `channels` channels, `compression`.
inline Bytes standard_prop(std::string_view compression = "DSD ", std::uint16_t channels = 2,
                           const std::vector<Bytes>& extra = {}) {
  std::vector<Bytes> inner = {
      fs(), chnl(channels),
      cmpr(compression, compression == "DST " ? "DST Encoded" : "not compressed")};
  inner.insert(inner.end(), extra.begin(), extra.end());
  return prop(inner);
}

// Interleaved DSD data of `size` bytes (a simple ramp).
inline Bytes dsd(std::size_t size = 64) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(0x69 + i);
  return chunk("DSD ", payload);
}

inline Bytes frte(std::uint32_t frames, std::uint16_t rate = 75) {
  return chunk("FRTE", join({be_bytes(frames, 4), be_bytes(rate, 2)}));
}
inline Bytes dstf(std::size_t size = 5) { return chunk("DSTF", Bytes(size, 0xA5)); }
inline Bytes dstc() { return chunk("DSTC", Bytes{1, 2, 3, 4}); }

// A "DST " chunk of the given sub-chunks.
inline Bytes dst(const std::vector<Bytes>& sub_chunks) { return chunk("DST ", join(sub_chunks)); }

// A DITI or DIAR payload: count then text.
inline Bytes native_payload(std::string_view text) {
  return join({be_bytes(text.size(), 4), dff_text(text)});
}
inline Bytes diti(std::string_view text) { return chunk("DITI", native_payload(text)); }
inline Bytes diar(std::string_view text) { return chunk("DIAR", native_payload(text)); }
inline Bytes diin(const std::vector<Bytes>& items) { return chunk("DIIN", join(items)); }

// An ID3 chunk ("ID3 " or "id3 ") holding `tag` and `tail` bytes after it.
inline Bytes id3_chunk(const Bytes& tag, std::string_view id = "ID3 ", const Bytes& tail = {}) {
  return chunk(id, join({tag, tail}));
}

// A small valid stereo DSD file: FVER, PROP, DSD, then `after`.
inline Bytes dsd_file(const std::vector<Bytes>& after = {}) {
  std::vector<Bytes> chunks = {fver(), standard_prop(), dsd()};
  chunks.insert(chunks.end(), after.begin(), after.end());
  return form(chunks);
}

// DST sound data of `frames` frames, each followed by its CRC.
inline Bytes dst_sound(std::uint32_t frames) {
  std::vector<Bytes> sub = {frte(frames)};
  for (std::uint32_t i = 0; i < frames; ++i) {
    sub.push_back(dstf(5 + i));
    sub.push_back(dstc());
  }
  return dst(sub);
}

}  // namespace kesu::containers::testing
