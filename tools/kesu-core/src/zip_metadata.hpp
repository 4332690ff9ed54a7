// The karaoke ZIP package check: whether a .zip file is a sound package that
// pairs exactly one MP3 member with one CD+G member of the same folded name.
// Only metadata is read (end record, central directory, local headers, data
// descriptors), each part once and within the file; nothing is extracted or
// decompressed. Accepted: one disk, no ZIP64, stored or deflate, no
// encryption, UTF-8 or plain ASCII names. All numbers are little-endian.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "files.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::core {

inline constexpr std::uint64_t ZIP_MIN_PACKAGE_BYTES = 22;
inline constexpr std::uint64_t ZIP_MAX_PACKAGE_BYTES = 512 * 1024 * 1024;
// The end record (22 bytes) plus the longest comment (65,535 bytes).
inline constexpr std::uint64_t ZIP_END_SEARCH_BYTES = 65557;
inline constexpr std::uint64_t ZIP_MAX_DIRECTORY_BYTES = 8 * 1024 * 1024;
inline constexpr std::uint32_t ZIP_MIN_ENTRIES = 2;
inline constexpr std::uint32_t ZIP_MAX_ENTRIES = 4096;
inline constexpr std::size_t ZIP_MAX_NAME_BYTES = 1024;
inline constexpr std::uint16_t ZIP_MAX_VERSION_NEEDED = 20;
// Sum of the uncompressed sizes of all members.
inline constexpr std::uint64_t ZIP_MAX_EXPANDED_BYTES = 512 * 1024 * 1024;
// Sum of the local extra field lengths of all members.
inline constexpr std::uint64_t ZIP_MAX_LOCAL_EXTRA_BYTES = 8 * 1024 * 1024;
// The member limits the index manifest records as "zipMemberLimits".
inline constexpr std::uint64_t ZIP_AUDIO_MEMBER_LIMIT = 256 * 1024 * 1024;
inline constexpr std::uint64_t ZIP_GRAPHICS_MEMBER_LIMIT = 64 * 1024 * 1024;

// Where the central directory lies, as the end record states it.
struct ZipEndRecord {
  std::uint32_t directory_offset = 0;
  std::uint32_t directory_size = 0;
  std::uint16_t entry_count = 0;
};

// One central directory entry. `name` holds the stored bytes (valid UTF-8,
// not folded).
struct ZipMember {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// The members in directory order and the chosen pair.
struct ZipDirectoryScan {
  std::vector<ZipMember> members;
  std::size_t mp3_index = 0;
  std::size_t cdg_index = 0;
};

// A member's local header as checked against its directory entry. The data
// starts at local header offset + 30 + name length + extra length.
struct ZipLocalHeader {
  std::uint64_t data_start = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
};

// The file bytes one member occupies: from its local header to the end of its
// data, data descriptor included.
struct ZipMemberExtent {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The whole check of the package at `path`; nothing is returned on success.
// Fails with the first failing check's fixed message (those of the functions
// below, and "ZIP must be a regular non-symlink file" for a link, a folder or
// any other non-regular file, "ZIP size exceeds bounds" outside 22 bytes to
// 512 MiB, "ZIP local extra fields exceed metadata limit", "Truncated ZIP data
// descriptor"), or with the system's text when metadata, open or read fail.
platform::Result<void> scan_karaoke_zip(const std::filesystem::path& path);

// Exactly `length` bytes at `offset`. Fails with "ZIP read exceeds bounds" when
// the range leaves a file of `file_size` bytes, else with the system's text
// ("failed to fill whole buffer" when the file has shrunk).
platform::Result<platform::Bytes> read_zip_range(const platform::ReadOnlyFile& file,
                                                 std::uint64_t offset, std::uint64_t length,
                                                 std::uint64_t file_size);

// The end record found in `tail`, the last min(file size, 65,557) bytes of the
// file: the one nearest the end whose comment ends exactly at the file's end.
// Fails with "Invalid ZIP end-record buffer/size" (inconsistent arguments),
// "ZIP end record is missing or truncated", "Split/ZIP64 archive is
// unsupported" and "Invalid ZIP end-record directory geometry" (2 to 4,096
// entries, 1 byte to 8 MiB, ending exactly where the record begins).
platform::Result<ZipEndRecord> parse_zip_end_record(platform::ByteSpan tail,
                                                    std::uint64_t file_size);

// Checks every entry of the central directory (`directory`, read at
// `directory_offset`) and chooses the MP3 and CD+G pair, then holds the pair
// to the two member limits. Fails with "ZIP directory exceeds package bounds"
// (inconsistent arguments) or the first failing entry or pairing check's
// message, from "Invalid ZIP directory signature/count" to "ZIP graphics
// exceeds the 64 MiB CDG input limit".
platform::Result<ZipDirectoryScan> scan_zip_directory(
    platform::ByteSpan directory, std::uint64_t directory_offset, std::uint64_t file_size,
    std::uint16_t entry_count, std::uint64_t audio_limit, std::uint64_t graphics_limit);

// The 30-byte local header of `member` checked against its directory entry.
// Fails with "ZIP local header disagrees with directory", "ZIP local member
// geometry exceeds data region", or "Truncated ZIP directory" for fewer bytes.
platform::Result<ZipLocalHeader> check_local_header(const ZipMember& member,
                                                    platform::ByteSpan header,
                                                    std::uint64_t directory_offset);

// The local name and extra fields, and the local sizes and CRC, checked
// against the directory; `extra_total` is the running sum of local extra
// lengths, this member's included. Fails with "ZIP local extra fields exceed
// metadata limit", the three extra field messages, "ZIP local filename
// disagrees with directory", "ZIP local sizes/CRC disagree with directory"
// (no descriptor) or "ZIP descriptor local fields disagree with directory".
platform::Result<void> check_local_name_and_extras(const ZipMember& member,
                                                   const ZipLocalHeader& local,
                                                   platform::ByteSpan local_name,
                                                   platform::ByteSpan local_extra,
                                                   std::uint64_t extra_total);

// The end of the member's data, its data descriptor included (`descriptor`:
// the up to 16 bytes after the data; unused without flag bit 3). Fails with
// "Truncated ZIP data descriptor", "ZIP data descriptor disagrees with
// directory", or "Truncated ZIP directory" for fewer than 12 bytes.
platform::Result<std::uint64_t> check_data_descriptor(const ZipMember& member,
                                                      const ZipLocalHeader& local,
                                                      std::uint64_t directory_offset,
                                                      platform::ByteSpan descriptor);

// Fails with "Overlapping ZIP members" when two extents share a byte; touching
// extents pass.
platform::Result<void> check_member_overlap(std::vector<ZipMemberExtent> extents);

}  // namespace kesu::core
