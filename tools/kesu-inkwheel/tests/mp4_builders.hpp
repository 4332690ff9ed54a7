// MP4 boxes built byte by byte for tests and fuzz seeds: box headers of every
// size form, item-list items and a minimal file around an item list.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::media::testing {

using Mp4Bytes = std::vector<std::uint8_t>;

inline void put_be(Mp4Bytes& out, std::uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline Mp4Bytes join(std::initializer_list<Mp4Bytes> parts) {
  Mp4Bytes out;
  for (const Mp4Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Mp4Bytes raw(std::string_view text) { return Mp4Bytes(text.begin(), text.end()); }

// A box with a 32-bit size; `type` is four raw bytes ("\xA9nam").
inline Mp4Bytes box(std::string_view type, const Mp4Bytes& payload) {
  Mp4Bytes out;
  put_be(out, 8 + payload.size(), 4);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A box with the given 32-bit size field (and a 64-bit size when it is 1).
inline Mp4Bytes box_sized(std::string_view type, std::uint32_t size, const Mp4Bytes& payload,
                          std::uint64_t large = 0) {
  Mp4Bytes out;
  put_be(out, size, 4);
  out.insert(out.end(), type.begin(), type.end());
  if (size == 1) put_be(out, large, 8);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Mp4Bytes data_box(std::uint32_t code, const Mp4Bytes& value, std::uint8_t version = 0,
                         std::uint32_t locale = 0) {
  Mp4Bytes payload{version};
  put_be(payload, code, 3);
  put_be(payload, locale, 4);
  payload.insert(payload.end(), value.begin(), value.end());
  return box("data", payload);
}

inline Mp4Bytes text_item(std::string_view type, std::string_view text) {
  return box(type, data_box(1, raw(text)));
}

inline Mp4Bytes freeform_item(std::string_view mean, std::string_view name,
                              std::initializer_list<std::string_view> texts) {
  Mp4Bytes payload = join({box("mean", join({Mp4Bytes(4, 0), raw(mean)})),
                           box("name", join({Mp4Bytes(4, 0), raw(name)}))});
  for (const std::string_view text : texts) {
    const Mp4Bytes data = data_box(1, raw(text));
    payload.insert(payload.end(), data.begin(), data.end());
  }
  return box("----", payload);
}

inline Mp4Bytes ftyp_box() {
  using namespace std::literals;
  return box("ftyp", raw("M4A \0\0\0\0M4A mp42isom"sv));
}

// ftyp, moov > udta > meta > ilst(items), then an mdat.
inline Mp4Bytes mp4_file(const Mp4Bytes& items) {
  const Mp4Bytes meta = box("meta", join({Mp4Bytes(4, 0), box("ilst", items)}));
  return join({ftyp_box(), box("moov", join({box("mvhd", Mp4Bytes(100, 0)), box("udta", meta)})),
               box("mdat", Mp4Bytes(64, 0x55))});
}

}  // namespace kesu::media::testing
