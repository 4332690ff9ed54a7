// A small in-memory ZIP writer for tests. add() fills every record field
// from a few choices, layout() works out the offsets, sizes and counts, and
// serialize() writes the records exactly as they then stand, so a test can
// break any field between layout() and serialize().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::core::testing {

inline std::uint32_t crc32_of(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

enum class Descriptor { kNone, kUnsigned, kSigned };

struct LocalRecord {
  std::uint32_t signature = 0x04034b50;
  std::uint16_t version_needed = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0x5A21;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::string name;
  std::string extra;
  // The member data as stored (for deflate any bytes do: nothing inflates).
  std::string data;
  // The bytes right after the data: the descriptor, or whatever a test wants.
  std::string descriptor;
  // Length fields that differ from the bytes written, when set.
  std::optional<std::uint16_t> stated_name_length;
  std::optional<std::uint16_t> stated_extra_length;
  // Set by layout().
  std::uint32_t offset = 0;
};

struct CentralRecord {
  std::uint32_t signature = 0x02014b50;
  std::uint16_t version_made_by = 0x031E;  // Unix, 3.0
  std::uint16_t version_needed = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0x5A21;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::string name;
  std::string extra;
  std::string comment;
  std::uint16_t disk_start = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;  // set by layout()
  // A comment length field that differs from the bytes written, when set.
  std::optional<std::uint16_t> stated_comment_length;
};

struct EndRecord {
  std::uint32_t signature = 0x06054b50;
  std::uint16_t this_disk = 0;
  std::uint16_t directory_disk = 0;
  std::uint16_t disk_entries = 0;      // set by layout()
  std::uint16_t total_entries = 0;     // set by layout()
  std::uint32_t directory_size = 0;    // set by layout()
  std::uint32_t directory_offset = 0;  // set by layout()
  std::uint16_t comment_length = 0;    // set by layout()
  std::string comment;
};

struct MemberOptions {
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  Descriptor descriptor = Descriptor::kNone;
  // For deflate: the size the data would inflate to (the data's size if 0).
  std::uint32_t uncompressed_size = 0;
};

class ZipWriter {
 public:
  std::vector<LocalRecord> locals;
  std::vector<CentralRecord> centrals;
  // Where the archive begins in its file (a test writes it there), bytes
  // before the first local header (a self-extractor stub, say), between the
  // last member and the directory, and between the directory and the end record.
  std::uint64_t prefix = 0;
  std::string stub;
  std::string before_directory;
  std::string before_end;
  EndRecord end;
  // Bytes after the end record that its comment length does not cover.
  std::string trailing;

  // Adds a member; a name ending in "/" is a folder. Returns its index.
  std::size_t add(std::string name, std::string data = "", MemberOptions options = {}) {
    const bool folder = !name.empty() && name.back() == '/';
    LocalRecord local;
    local.version_needed = options.method == 8 || folder ? 20 : 10;
    local.flags = options.flags;
    if (options.descriptor != Descriptor::kNone) local.flags |= 1u << 3;
    local.method = options.method;
    local.crc32 = crc32_of(data);
    local.compressed_size = static_cast<std::uint32_t>(data.size());
    local.uncompressed_size =
        options.uncompressed_size != 0 ? options.uncompressed_size : local.compressed_size;
    local.name = name;
    local.data = std::move(data);

    CentralRecord central;
    central.version_needed = local.version_needed;
    central.flags = local.flags;
    central.method = local.method;
    central.crc32 = local.crc32;
    central.compressed_size = local.compressed_size;
    central.uncompressed_size = local.uncompressed_size;
    central.name = std::move(name);
    central.external_attributes = (folder ? 0x41EDu : 0x81A4u) << 16;

    if (options.descriptor != Descriptor::kNone) {
      std::string d;
      if (options.descriptor == Descriptor::kSigned) put32(d, 0x08074b50);
      put32(d, local.crc32);
      put32(d, local.compressed_size);
      put32(d, local.uncompressed_size);
      local.descriptor = d;
      local.crc32 = local.compressed_size = local.uncompressed_size = 0;
    }
    locals.push_back(std::move(local));
    centrals.push_back(std::move(central));
    return locals.size() - 1;
  }

  // Offsets, the directory's place and size, the counts and the comment
  // length, from the records as they stand.
  ZipWriter& layout() {
    std::uint64_t at = prefix + stub.size();
    for (std::size_t i = 0; i < locals.size(); ++i) {
      locals[i].offset = static_cast<std::uint32_t>(at);
      if (i < centrals.size()) centrals[i].local_header_offset = locals[i].offset;
      at += local_bytes(locals[i]).size();
    }
    at += before_directory.size();
    end.directory_offset = static_cast<std::uint32_t>(at);
    std::uint64_t directory = 0;
    for (const auto& c : centrals) directory += central_bytes(c).size();
    end.directory_size = static_cast<std::uint32_t>(directory);
    end.total_entries = end.disk_entries = static_cast<std::uint16_t>(centrals.size());
    end.comment_length = static_cast<std::uint16_t>(end.comment.size());
    return *this;
  }

  // The archive without its prefix bytes.
  std::string serialize() const {
    std::string out = stub;
    for (const auto& l : locals) out += local_bytes(l);
    out += before_directory;
    for (const auto& c : centrals) out += central_bytes(c);
    out += before_end;
    put32(out, end.signature);
    put16(out, end.this_disk);
    put16(out, end.directory_disk);
    put16(out, end.disk_entries);
    put16(out, end.total_entries);
    put32(out, end.directory_size);
    put32(out, end.directory_offset);
    put16(out, end.comment_length);
    out += end.comment;
    out += trailing;
    return out;
  }

  std::string build() { return layout().serialize(); }

  static void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  static void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
  }
  // One extra field: id, data size, data.
  static std::string extra_field(std::uint16_t id, std::string_view data) {
    std::string out;
    put16(out, id);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
    return out;
  }

  static std::string local_bytes(const LocalRecord& l) {
    std::string out;
    put32(out, l.signature);
    put16(out, l.version_needed);
    put16(out, l.flags);
    put16(out, l.method);
    put16(out, l.time);
    put16(out, l.date);
    put32(out, l.crc32);
    put32(out, l.compressed_size);
    put32(out, l.uncompressed_size);
    put16(out, l.stated_name_length.value_or(static_cast<std::uint16_t>(l.name.size())));
    put16(out, l.stated_extra_length.value_or(static_cast<std::uint16_t>(l.extra.size())));
    return out + l.name + l.extra + l.data + l.descriptor;
  }

  static std::string central_bytes(const CentralRecord& c) {
    std::string out;
    put32(out, c.signature);
    put16(out, c.version_made_by);
    put16(out, c.version_needed);
    put16(out, c.flags);
    put16(out, c.method);
    put16(out, c.time);
    put16(out, c.date);
    put32(out, c.crc32);
    put32(out, c.compressed_size);
    put32(out, c.uncompressed_size);
    put16(out, static_cast<std::uint16_t>(c.name.size()));
    put16(out, static_cast<std::uint16_t>(c.extra.size()));
    put16(out, c.stated_comment_length.value_or(static_cast<std::uint16_t>(c.comment.size())));
    put16(out, c.disk_start);
    put16(out, c.internal_attributes);
    put32(out, c.external_attributes);
    put32(out, c.local_header_offset);
    return out + c.name + c.extra + c.comment;
  }
};

}  // namespace kesu::core::testing
