// Small audio files built in memory from the published layouts: FLAC metadata
// blocks, Vorbis comment blocks, FLAC pictures, RIFF chunks and the headers
// of APE, Musepack and WavPack streams, for package-read tests, fuzz seeds
// and benchmarks; and the package report of such a stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caller_stream_harness.hpp"
#include "media/generic_report.hpp"
#include "media/package_reader.hpp"
#include "media/stream_reader.hpp"
#include "media/vorbis_comment_codec.hpp"
#include "tag_builder.hpp"
#include "text.hpp"

namespace kesu::media::testing {

using platform::Bytes;

inline void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// A comment block: vendor, count, "name=value" entries.
inline Bytes vorbis_comment_block(
    std::string_view vendor, const std::vector<std::pair<std::string, std::string>>& comments) {
  Bytes out;
  put_le32(out, static_cast<std::uint32_t>(vendor.size()));
  put_text(out, vendor);
  put_le32(out, static_cast<std::uint32_t>(comments.size()));
  for (const auto& [name, value] : comments) {
    put_le32(out, static_cast<std::uint32_t>(name.size() + 1 + value.size()));
    put_text(out, name);
    out.push_back('=');
    put_text(out, value);
  }
  return out;
}

// A FLAC picture structure with `data`.
inline Bytes flac_picture(std::uint32_t type, std::string_view mime, std::string_view description,
                          const Bytes& data) {
  Bytes out;
  put_be32(out, type);
  put_be32(out, static_cast<std::uint32_t>(mime.size()));
  put_text(out, mime);
  put_be32(out, static_cast<std::uint32_t>(description.size()));
  put_text(out, description);
  for (int i = 0; i < 4; ++i) put_be32(out, 1);
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A FLAC file: "fLaC", STREAMINFO, then `blocks` (type, body); the last block
// carries the last-block flag. No audio frames follow.
inline Bytes flac_file(const std::vector<std::pair<std::uint8_t, Bytes>>& blocks) {
  Bytes out;
  put_text(out, "fLaC");
  std::vector<std::pair<std::uint8_t, Bytes>> all = {{0, Bytes(34, 0)}};
  all.insert(all.end(), blocks.begin(), blocks.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [type, body] = all[i];
    out.push_back(static_cast<std::uint8_t>(type | (i + 1 == all.size() ? 0x80 : 0)));
    const auto size = static_cast<std::uint32_t>(body.size());
    out.push_back(static_cast<std::uint8_t>(size >> 16));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// A RIFF chunk: id, little-endian size, body, pad byte.
inline Bytes riff_chunk(std::string_view id, const Bytes& body) {
  Bytes out;
  put_text(out, id);
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}

// A WAV file: "RIFF" size "WAVE", a PCM "fmt " chunk, `chunks`, a short "data".
inline Bytes wav_file(const std::vector<Bytes>& chunks) {
  Bytes body;
  put_text(body, "WAVE");
  Bytes fmt = {1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0};
  Bytes part = riff_chunk("fmt ", fmt);
  body.insert(body.end(), part.begin(), part.end());
  for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
  part = riff_chunk("data", Bytes(8, 0));
  body.insert(body.end(), part.begin(), part.end());
  Bytes out;
  put_text(out, "RIFF");
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The stream headers of the APEv2-tagged formats (Monkey's Audio descriptor,
// Musepack SV8 stream header packet, WavPack block header), zero-padded.
inline Bytes ape_stream() {
  Bytes out;
  put_text(out, "MAC ");
  out.push_back(0x96);  // version 3990, little-endian
  out.push_back(0x0F);
  out.resize(64, 0);
  return out;
}
inline Bytes musepack_stream() {
  Bytes out;
  put_text(out, "MPCKSH");
  out.resize(64, 0);
  return out;
}
inline Bytes wavpack_stream() {
  Bytes out;
  put_text(out, "wvpk");
  put_le32(out, 24);
  out.push_back(0x10);  // version 0x410
  out.push_back(0x04);
  out.resize(64, 0);
  return out;
}

// An Ogg stream of one logical stream: `packets` laid out in pages of at most
// 255 segments (the first page alone carries the first packet), each page
// with its sequence number and CRC. `crc` is the page CRC function.
template <class Crc>
Bytes ogg_stream(const std::vector<Bytes>& packets, Crc crc) {
  Bytes out;
  std::uint32_t sequence = 0;
  auto emit = [&](const std::vector<std::uint8_t>& lacing, const Bytes& body, std::uint8_t flags) {
    Bytes page;
    put_text(page, "OggS");
    page.push_back(0);
    page.push_back(flags);
    page.resize(page.size() + 8, 0);  // granule position
    put_le32(page, 0x4B455355);       // serial
    put_le32(page, sequence++);
    put_le32(page, 0);  // CRC, filled below
    page.push_back(static_cast<std::uint8_t>(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), body.begin(), body.end());
    const std::uint32_t sum = crc(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    out.insert(out.end(), page.begin(), page.end());
  };
  for (std::size_t p = 0; p < packets.size(); ++p) {
    const Bytes& packet = packets[p];
    std::size_t at = 0;
    bool continued = false;
    for (;;) {
      std::vector<std::uint8_t> lacing;
      Bytes body;
      bool done = false;
      while (lacing.size() < 255) {
        const std::size_t piece = std::min<std::size_t>(255, packet.size() - at);
        lacing.push_back(static_cast<std::uint8_t>(piece));
        body.insert(body.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                    packet.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
        if (piece < 255) {
          done = true;
          break;
        }
      }
      emit(lacing, body, static_cast<std::uint8_t>((p == 0 ? 2 : 0) | (continued ? 1 : 0)));
      continued = true;
      if (done) break;
    }
  }
  return out;
}

// The package path's report of a stream: probe, read, report.
inline Result<MediaReport> package_report_of(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  CallerStreamReader reader(host.stream());
  KESU_ASSIGN_OR_RETURN(PackageRead read, probe_and_read_package_file(reader));
  return build_generic_report(read.file, read.vorbis ? &*read.vorbis : nullptr);
}

// A leading ID3v2.4 tag with one UTF-8 TXXX frame per (description, value).
inline Bytes id3v2_tag(const std::vector<std::pair<std::string, std::string>>& user_texts) {
  tags::testing::TagBuilder tag(4);
  for (const auto& [description, value] : user_texts) {
    Bytes body(description.begin(), description.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
    tag.text("TXXX", 3, body);
  }
  return tag.build();
}

// Whether two native lists hold the same vendor, comments and pictures (an
// empty description and none are the same, as the picture structure stores).
inline bool same_comment_lists(const VorbisCommentList& a, const VorbisCommentList& b) {
  if (a.vendor != b.vendor || a.comments.size() != b.comments.size() ||
      a.pictures.size() != b.pictures.size())
    return false;
  for (std::size_t i = 0; i < a.comments.size(); ++i)
    if (a.comments[i].name != b.comments[i].name || a.comments[i].value != b.comments[i].value)
      return false;
  for (std::size_t i = 0; i < a.pictures.size(); ++i) {
    const VorbisPicture& x = a.pictures[i];
    const VorbisPicture& y = b.pictures[i];
    if (x.picture.type != y.picture.type || x.picture.mime != y.picture.mime ||
        x.picture.description.value_or("") != y.picture.description.value_or("") ||
        !std::ranges::equal(x.picture.bytes(), y.picture.bytes()) || x.info.width != y.info.width ||
        x.info.height != y.info.height || x.info.color_depth != y.info.color_depth ||
        x.info.num_colors != y.info.num_colors)
      return false;
  }
  return true;
}

}  // namespace kesu::media::testing
