// Small media libraries built on disk for the walk, detection and build tests:
// a temporary folder, ID3v2 tags with TXXX frames, MPEG audio frames, CD+G
// packets, stored ZIP packages and UltraStar texts, all made byte by byte
// here, independently of the code under test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/index_paths.hpp"
#include "scratch_folder.hpp"
#include "whole_file.hpp"

namespace kesu::index::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A test folder's path as the programs store and print it: on Windows the
// extended-length form of the canonical path.
inline std::string stored_path(const std::string& path) {
#ifdef _WIN32
  return "\\\\?\\" + path;
#else
  return path;
#endif
}

// A folder under the system's temporary folder, removed with everything in it
// at the end of the test.
class TempDir {
 public:
  TempDir() {
    // Canonical, so paths compare equal to what the build makes of them.
    path_ = fs::canonical(kesu::testing::fresh_test_folder("kesu_ix"));
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
#ifdef _WIN32
  // With backslashes, as the programs join paths on Windows.
  std::string at(std::string relative) const {
    std::ranges::replace(relative, '/', '\\');
    return (path_ / relative).string();
  }
#else
  std::string at(const std::string& relative) const { return (path_ / relative).string(); }
#endif

  // Writes `bytes` at `relative`, making the folders on the way.
  std::string write(const std::string& relative, const Bytes& bytes) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
  std::string write(const std::string& relative, std::string_view text) const {
    return write(relative, bytes_of(text));
  }

 private:
  fs::path path_;
};

// The whole file as text; a file that cannot be opened fails the test.
inline std::string read_text(const fs::path& path) {
  return std::string(platform::as_text(kesu::testing::read_whole_file(path)));
}

inline Bytes syncsafe(std::uint32_t n) {
  return {std::uint8_t((n >> 21) & 0x7F), std::uint8_t((n >> 14) & 0x7F),
          std::uint8_t((n >> 7) & 0x7F), std::uint8_t(n & 0x7F)};
}

// An ID3v2.4 frame with a syncsafe size.
inline Bytes id3_frame(std::string_view id, const Bytes& body,
                       std::array<std::uint8_t, 2> flags = {0, 0}) {
  return cat({bytes_of(id), syncsafe(static_cast<std::uint32_t>(body.size())),
              Bytes{flags[0], flags[1]}, body});
}

// A TXXX frame in UTF-8: description, NUL, value.
inline Bytes txxx(std::string_view description, std::string_view value,
                  std::array<std::uint8_t, 2> flags = {0, 0}) {
  return id3_frame("TXXX", cat({Bytes{3}, bytes_of(description), Bytes{0}, bytes_of(value)}),
                   flags);
}

// A UTF-8 text frame such as TIT2.
inline Bytes text_frame(std::string_view id, std::string_view value) {
  return id3_frame(id, cat({Bytes{3}, bytes_of(value)}));
}

// An ID3v2 tag of the given frames (version 4 unless told).
inline Bytes id3_tag(std::initializer_list<Bytes> frames, std::uint8_t version = 4) {
  const Bytes area = cat(frames);
  return cat({bytes_of("ID3"), Bytes{version, 0, 0},
              syncsafe(static_cast<std::uint32_t>(area.size())), area});
}

// `count` MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz): 417 bytes each.
inline Bytes mpeg_frames(std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes frame = {0xFF, 0xFB, 0x90, 0x64};
    out.insert(out.end(), frame.begin(), frame.end());
    out.insert(out.end(), 413, 0);
  }
  return out;
}

// `count` CD+G packets: every packet a CD+G command, most of them memory or
// border presets and tile blocks.
inline Bytes cdg_packets(std::size_t count) {
  static constexpr std::uint8_t INSTRUCTIONS[] = {1, 2, 6, 38, 30};
  Bytes out(count * 24, 0);
  for (std::size_t i = 0; i < count; ++i) {
    out[i * 24] = 9;
    out[i * 24 + 1] = INSTRUCTIONS[i % 5];
  }
  return out;
}

inline std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
inline void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A ZIP file of stored members.
inline Bytes stored_zip(const std::vector<std::pair<std::string, Bytes>>& members) {
  Bytes out;
  Bytes directory;
  for (const auto& [name, data] : members) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034b50);
    put16(out, 10);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 10);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory.insert(directory.end(), name.begin(), name.end());
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// A playable UltraStar song text that refers to `audio` beside it.
inline std::string ultrastar_text(std::string_view title, std::string_view artist,
                                  std::string_view audio) {
  std::string text;
  text += "#TITLE:";
  text += title;
  text += "\n#ARTIST:";
  text += artist;
  text += "\n#MP3:";
  text += audio;
  text += "\n#BPM:300\n#GAP:0\n: 0 4 5 la\n: 4 4 5 la\n- 8\n: 10 4 5 la\nE\n";
  return text;
}

}  // namespace kesu::index::testing
