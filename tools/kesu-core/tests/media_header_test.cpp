/*
 * Tests two format checks, looks_like_mp4 and looks_like_mpeg_audio, on byte strings built in
 * memory, so no media file is needed. The helpers assemble length-prefixed boxes, if need be with
 * a false size, and operator+ joins them into longer inputs. Tables then pair each input with the
 * expected answer. The MPEG audio tests go from single frame headers to the reach of the scan and
 * on to input that opens with an ID3v2 tag.
 */
#include "media_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesu::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A box: 32-bit big-endian size (the real size unless given), type, body.
Bytes box(std::string_view type, std::string_view body, std::uint32_t size = 0) {
  // Zero stands for "work it out", so a box that states size 0 cannot be made here; the table
  // spells that one out byte by byte. The 8 bytes of ftyp("isom") give a size of 16.
  if (size == 0 && body.size() + 8 > 8) size = static_cast<std::uint32_t>(body.size() + 8);
  if (size == 0) size = 8;
  Bytes out = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The left operand is a copy that gets extended, so named operands such as zeros and frame stay
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An ftyp body: major brand, minor version, compatible brands.
std::string ftyp(std::string_view major, std::string_view compatible = "") {
  // The length 4 is needed: a string made from the bare literal would stop at the first NUL and be
  // empty, and the compatible brands would slide into the minor version.
  return std::string(major) + std::string("\0\0\0\0", 4) + std::string(compatible);
}

TEST(MediaHeader, Mp4) {
  struct Case {
    const char* name;
    Bytes data;
    bool mp4;
  };
  // Padding, so that the cases using it cannot be refused merely for being short.
  const Bytes zeros(64, 0);
  const Bytes whole = box("ftyp", ftyp("isom"));
  // In "brand across the box end" mp42 fills bytes 20 to 23 but the box stops at 22, so only half
  // of it is inside. In the size 1 case the one accepted brand is mp41 at offset 24, so a true
  // answer means the search got that far.
  const Case cases[] = {
      {"isom major", box("ftyp", ftyp("isom")), true},
      {"mp42 major", box("ftyp", ftyp("mp42")), true},
      {"iso6 major", box("ftyp", ftyp("iso6")), true},
      {"M4A major", box("ftyp", ftyp("M4A ")), true},
      {"qt major", box("ftyp", ftyp("qt  ")), true},
      {"dash major", box("ftyp", ftyp("dash")), true},
      {"free then isom", box("free", "") + box("ftyp", ftyp("isom")), true},
      {"skip with body then ftyp", box("skip", "abcd") + box("ftyp", ftyp("avc1")), true},
      {"3gp5 with mp42", box("ftyp", ftyp("3gp5", "mp42")), true},
      {"3gp5 alone", box("ftyp", ftyp("3gp5")), false},
      {"3gp5, 3gp4 then MSNV", box("ftyp", ftyp("3gp5", "3gp4MSNV")), true},
      {"brand across the box end", box("ftyp", ftyp("3gp5", "abcdmp42"), 22), false},
      {"qt without its spaces", box("ftyp", ftyp(std::string("qt\0\0", 4))), false},
      {"moov first", box("moov", ftyp("isom")), false},
      {"mdat first", box("mdat", ftyp("isom")), false},
      {"ftyp of size 0 stated", Bytes{0, 0, 0, 0} + bytes("ftypisom") + zeros, false},
      {"ftyp of size 1 reads to the end",
       Bytes{0, 0, 0, 1} + bytes("ftyp") + Bytes(8, 0) + bytes("3gp5") + Bytes(4, 0) +
           bytes("mp41"),
       true},
      {"ftyp smaller than 16", box("ftyp", ftyp("isom"), 12) + zeros, false},
      {"free box of size 4", box("free", "", 4) + box("ftyp", ftyp("isom")), false},
      {"free box past the end", box("free", "", 200) + box("ftyp", ftyp("isom")), false},
      {"fewer than 16 left after free", box("free", "") + Bytes{0, 0, 0, 16} + bytes("ftypiso"),
       false},
      {"15 bytes", Bytes(whole.begin(), whole.begin() + 15), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_mp4(c.data), c.mp4) << c.name;
}

TEST(MediaHeader, MpegAudioFrameHeaders) {
  struct Case {
    Bytes data;
    bool mpeg;
  };
  // The second byte 0xFB is 111 11 01 1: the rest of the sync, version, layer and protection bits.
  // In the third, 0x9C is 1001 11 00, bitrate index 9 with sampling-rate index 3.
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true},   // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
      {{0xFF, 0xFB, 0xF0, 0x64}, false},  // bitrate index 15
      {{0xFF, 0xFB, 0x00, 0x64}, false},  // bitrate index 0
      {{0xFF, 0xFB, 0x9C, 0x64}, false},  // sampling-rate index 3
      {{0xFF, 0xEB, 0x90, 0x64}, false},  // version bits 01
      {{0xFF, 0xF9, 0x90, 0x64}, false},  // layer bits 00
      {{0xFF, 0xDB, 0x90, 0x64}, false},  // sync bits incomplete
      {{0xFF, 0xE3, 0x90, 0x64}, true},   // MPEG 2.5
      {{0xFF, 0xFB, 0x90}, false},        // fewer than 4 bytes
      {{0x00, 0xFF, 0xFB, 0x90, 0x00}, true},
      {{0x00, 0xFF, 0xFB, 0x90}, false},  // the frame header must leave a byte after it
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_mpeg_audio(c.data), c.mpeg);
}

TEST(MediaHeader, MpegAudioScanBoundary) {
  // A header at 1024 takes bytes 1024 to 1026 and needs 1027 after it, so 1028 is the shortest
  // length that lets it pass. In 4096 bytes the one at 1025 has ample room, so its refusal comes
  // from the scan limit.
  for (std::size_t length : {1028u, 1029u, 4096u}) {
    for (std::size_t at : {1023u, 1024u, 1025u}) {
      Bytes data(length, 0);
      data[at] = 0xFF;
      data[at + 1] = 0xFB;
      data[at + 2] = 0x90;
      EXPECT_EQ(looks_like_mpeg_audio(data), at <= 1024) << length << " " << at;
    }
  }
}

TEST(MediaHeader, MpegAudioAfterId3v2) {
  // The size is stored as four groups of 7 bits with the top bits clear: 100000 becomes 0, 6, 13,
  // 32. It does not count the 10 header bytes, so after id3(6) the tag ends at offset 16.
  const auto id3 = [](std::uint32_t size) {
    return Bytes{'I',
                 'D',
                 '3',
                 4,
                 0,
                 0,
                 static_cast<std::uint8_t>((size >> 21) & 0x7F),
                 static_cast<std::uint8_t>((size >> 14) & 0x7F),
                 static_cast<std::uint8_t>((size >> 7) & 0x7F),
                 static_cast<std::uint8_t>(size & 0x7F)};
  };
  const Bytes frame = {0xFF, 0xFB, 0x90, 0x64};
  struct Case {
    const char* name;
    Bytes data;
    bool mpeg;
  };
  // A tag that reaches or passes the end of the data is enough for a yes. One that ends earlier
  // must be followed at once by a valid frame, and 8 zero bytes in between are enough for a no.
  const Case cases[] = {
      {"frame right after the tag", id3(6) + Bytes(6, 0) + frame, true},
      {"tag beyond the bytes", id3(100000) + Bytes(4086, 0), true},
      {"tag ends exactly at the end", id3(6) + Bytes(6, 0), true},
      {"fewer than 4 bytes after the tag", id3(6) + Bytes(6, 0) + Bytes{0xFF, 0xFB, 0x90}, false},
      {"junk after the tag, frame later", id3(6) + Bytes(6, 0) + Bytes(8, 0) + frame, false},
      {"flag byte not examined", Bytes{'I', 'D', '3', 4, 0, 0xFF, 0, 0, 0, 2} + Bytes(2, 0) + frame,
       true},
      // Not an ID3v2 header: the bytes are scanned instead.
      {"version FF", Bytes{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0} + frame, true},
      {"size byte 80", Bytes{'I', 'D', '3', 4, 0, 0, 0x80, 0, 0, 0} + frame, true},
      {"size byte 80, no frame", Bytes{'I', 'D', '3', 4, 0, 0, 0x80, 0, 0, 0} + Bytes(8, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_mpeg_audio(c.data), c.mpeg) << c.name;
}

}  // namespace
}  // namespace kesu::core
